// Conversion throughput against glibc's iconv(3) on a few MiB of real text
// (the iso-codes country and language names of tests/data/charset, repeated):
// UTF-8 to Windows-1252 and Shift-JIS to UTF-8. Each iteration runs both
// converters on the same input (each allocating its output); the counters
// give both rates and their ratio (ours_vs_iconv > 1: faster than iconv).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/charset.h"

namespace {

std::string sourceRoot() {
  std::string file = __FILE__;
  return file.substr(0, file.rfind("/bench/"));
}

std::string tableDir() { return sourceRoot() + "/foundation/tables"; }

std::string readText(const std::string &name) {
  std::ifstream in(sourceRoot() + "/tests/data/charset/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Converts with iconv into a new buffer; returns the output length, or -1.
long iconvOnce(iconv_t cd, const std::string &in, size_t outSize) {
  char *out = static_cast<char *>(malloc(outSize));
  char *src = const_cast<char *>(in.data());
  size_t srcLeft = in.size();
  char *dst = out;
  size_t dstLeft = outSize;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  long n = r == static_cast<size_t>(-1) ? -1 : static_cast<long>(outSize - dstLeft);
  benchmark::DoNotOptimize(out);
  free(out);
  return n;
}

// Text of at least 4 MiB in the given encoding, made of whole lines of the
// sample that iconv represents there.
std::string bigText(const char *sample, const char *charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  std::istringstream lines(readText(sample));
  std::string line, chunk;
  while (std::getline(lines, line)) {
    line += "\n";
    std::string out(line.size() * 4, '\0');
    char *src = line.data();
    size_t srcLeft = line.size();
    char *dst = out.data();
    size_t dstLeft = out.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
      chunk.append(out.data(), out.size() - dstLeft);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  std::string text;
  while (!chunk.empty() && text.size() < (4u << 20))
    text += chunk;
  return text;
}

void runComparison(benchmark::State &state, int from, int to, const char *iconvFrom,
                   const char *iconvTo, const std::string &input, size_t outFactor) {
  std::string dir = tableDir();
  ConversionContext ctx{dir.data(), -1};
  iconv_t cd = iconv_open(iconvTo, iconvFrom);
  if (cd == reinterpret_cast<iconv_t>(-1) || input.empty()) {
    state.SkipWithError("no iconv converter or no sample text");
    return;
  }
  char *out = nullptr;
  int outLength = 0;
  if (charsetConvert(from, to, input.data(), static_cast<int>(input.size()), &out, &outLength, &ctx) != 0) {
    state.SkipWithError("conversion failed (tables missing?)");
    iconv_close(cd);
    return;
  }
  long iconvLength = iconvOnce(cd, input, input.size() * outFactor + 16);
  free(out);
  if (iconvLength != outLength) {
    state.SkipWithError("the converters disagree on the output length");
    iconv_close(cd);
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    out = nullptr;
    charsetConvert(from, to, input.data(), static_cast<int>(input.size()), &out, &outLength, &ctx);
    benchmark::DoNotOptimize(out);
    free(out);
    auto t1 = std::chrono::steady_clock::now();
    iconvOnce(cd, input, input.size() * outFactor + 16);
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  iconv_close(cd);
  double mib = static_cast<double>(input.size()) * static_cast<double>(state.iterations()) / (1 << 20);
  state.counters["ours_MiB/s"] = mib / ours;
  state.counters["iconv_MiB/s"] = mib / theirs;
  state.counters["ours_vs_iconv"] = theirs / ours;
  state.SetBytesProcessed(static_cast<int64_t>(input.size()) * state.iterations());
}

void BM_Utf8ToWindows1252(benchmark::State &state) {
  static const std::string text = [] {
    std::string de = bigText("text_de.txt", "CP1252");
    std::string s;
    // bigText gave CP1252 bytes; the input of this benchmark is UTF-8.
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    std::string out(de.size() * 3, '\0');
    char *src = de.data();
    size_t srcLeft = de.size();
    char *dst = out.data();
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
  }();
  runComparison(state, CHARSET_UTF8, CHARSET_WESTERNEUROPEAN, "UTF-8", "CP1252", text, 1);
}

void BM_ShiftJisToUtf8(benchmark::State &state) {
  static const std::string text = bigText("text_ja.txt", "CP932");
  runComparison(state, CHARSET_SHIFTJIS, CHARSET_UTF8, "CP932", "UTF-8", text, 3);
}

} // namespace

BENCHMARK(BM_Utf8ToWindows1252)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJisToUtf8)->UseManualTime()->Unit(benchmark::kMillisecond);
