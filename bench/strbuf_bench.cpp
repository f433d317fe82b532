// Throughput of the StringBuffer appends and formatting and of the string
// hash, each beside the standard library or a plain loop doing the same work,
// as a baseline for the hot paths built on them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/str.h"
#include "foundation/strbuf.h"

namespace {

// Sets each StringBuffer or hash routine beside a rival given the same input. The append and
// format benchmarks start from an empty container in each iteration, so allocation and growth are
// part of the cost, while the hash benchmarks prepare their text before the loop. The word is ten
// bytes without its terminator, hence the sizeof kWord - 1 in the byte counts: 1024 appends make
// 10,240 bytes.
const char kWord[] = "retrieval ";

void BM_StrbufAppend(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    StringBuffer *b = strbufCreate("");
    for (int64_t i = 0; i < n; ++i) strbufAppend(b, kWord);
    benchmark::DoNotOptimize(b->data);
    strbufFree(b);
  }
  state.SetBytesProcessed(state.iterations() * n * (sizeof kWord - 1));
}

void BM_StdStringAppend(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += kWord;
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * n * (sizeof kWord - 1));
}

void BM_StrbufAppendBytes(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    StringBuffer *b = strbufCreate(nullptr);
    // The length is given here, while strbufAppend receives only the pointer.
    for (int64_t i = 0; i < n; ++i) strbufAppendBytes(b, kWord, sizeof kWord - 1);
    benchmark::DoNotOptimize(b->data);
    strbufFree(b);
  }
  state.SetBytesProcessed(state.iterations() * n * (sizeof kWord - 1));
}

void BM_StrbufAppendFormat(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    StringBuffer *b = strbufCreate("");
    // For i = 2 this appends <hit id="2" score="2.500">term</hit>.
    for (int64_t i = 0; i < n; ++i) strbufAppendFormat(b, "<hit id=\"%d\" score=\"%.3f\">%s</hit>", static_cast<int>(i), 0.5 + i, "term");
    benchmark::DoNotOptimize(b->data);
    strbufFree(b);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SnprintfStdString(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::string s;
    // snprintf returns the full length even when it cuts the text short, and that length is passed
    // to append, so a line must fit in tmp. With n up to 1024 the longest is 42 characters.
    char tmp[128];
    for (int64_t i = 0; i < n; ++i) {
      int len = snprintf(tmp, sizeof tmp, "<hit id=\"%d\" score=\"%.3f\">%s</hit>", static_cast<int>(i), 0.5 + i, "term");
      s.append(tmp, static_cast<size_t>(len));
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StrFormatAlloc(benchmark::State &state) {
  int i = 0;
  for (auto _ : state) {
    ++i;
    // i changes each time, so the text does too: 17 gives 17/00000011/x. The caller owns the
    // result and frees it.
    char *s = strFormatAlloc("%d/%08x/%s", i, static_cast<unsigned>(i), "x");
    benchmark::DoNotOptimize(s);
    free(s);
  }
}

std::string makeText(size_t n) {
  std::string s;
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // e of enbahn would become part of \xdf. That byte is above 127, so the hashes also meet a
  // negative signed char.
  for (size_t i = 0; s.size() < n; ++i) s += "Stra\xdf" "enbahn term" + std::to_string(i) + " ";
  // Cuts the text to exactly n bytes, which the byte counters rely on; n = 8 ends after "enb".
  s.resize(n);
  return s;
}

void BM_StrHash(benchmark::State &state) {
  std::string text = makeText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(strHash(text.c_str(), 1000003));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same sum as a plain loop over the bytes, without the function's checks.
void BM_PlainHashLoop(benchmark::State &state) {
  std::string text = makeText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t h = 0;
    // The cast through signed char matters for bytes above 127: 0xdf adds -33, not 223. Unsigned
    // arithmetic wraps at 32 bits, and the modulus is taken once, after the loop.
    for (const char *s = text.c_str(); *s; ++s) h = h * 131u + static_cast<uint32_t>(static_cast<signed char>(*s));
    benchmark::DoNotOptimize(h % 1000003);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StdHash(benchmark::State &state) {
  std::string text = makeText(static_cast<size_t>(state.range(0)));
  std::hash<std::string> hasher;
  // Works from the string's stored length, with no search for a terminator and no modulus, so its
  // values are not comparable with the other two.
  for (auto _ : state) benchmark::DoNotOptimize(hasher(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_StrbufAppend)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdStringAppend)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StrbufAppendBytes)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StrbufAppendFormat)->Arg(16)->Arg(1024);
BENCHMARK(BM_SnprintfStdString)->Arg(16)->Arg(1024);
BENCHMARK(BM_StrFormatAlloc);
// The three hash benchmarks use the same sizes so that their rates can be compared line by line;
// change them together.
BENCHMARK(BM_StrHash)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(BM_PlainHashLoop)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(BM_StdHash)->Arg(8)->Arg(64)->Arg(4096);
