// MD5 throughput of foundation/md5 against OpenSSL's MD5 on a 64 MiB buffer.
// BM_Md5Ratio measures both on the same data in one run and reports the
// ratio (ours / OpenSSL, in throughput) as a counter.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <random>
#include <vector>

#include "foundation/md5.h"

namespace {

// Hashes one shared buffer with both implementations, each behind a wrapper of the same shape. The
// buffer is built on first use and only read afterwards. Two benchmarks time each digest alone;
// the third alternates them within an iteration, so both meet similar machine conditions, and also
// checks that the results agree.
constexpr size_t kSize = 64u * 1024 * 1024;

// The benchmarks call this before their loops, so filling the buffer is not timed. The seed is
// fixed, which gives the same bytes in every run.
const std::vector<unsigned char> &benchData() {
  static std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(kSize);
    std::mt19937 rng(1);
    for (auto &b : d) b = static_cast<unsigned char>(rng());
    return d;
  }();
  return data;
}

void digestOurs(const std::vector<unsigned char> &d, unsigned char out[16]) {
  Md5Context ctx;
  md5Init(&ctx);
  md5Update(&ctx, d.data(), d.size());
  md5Final(out, &ctx);
}

void digestOpenSsl(const std::vector<unsigned char> &d, unsigned char out[16]) {
  unsigned int n = 0;
  // One call does the work of init, update and final; out must have room for the 16 bytes of an
  // MD5 digest.
  EVP_Digest(d.data(), d.size(), out, &n, EVP_md5(), nullptr);
}

void BM_Md5Ours(benchmark::State &state) {
  const auto &d = benchData();
  unsigned char out[16];
  for (auto _ : state) {
    digestOurs(d, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Md5OpenSsl(benchmark::State &state) {
  const auto &d = benchData();
  unsigned char out[16];
  for (auto _ : state) {
    digestOpenSsl(d, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Md5Ratio(benchmark::State &state) {
  const auto &d = benchData();
  unsigned char a[16], b[16];
  double oursSec = 0, sslSec = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    digestOurs(d, a);
    // t1 ends the first interval and starts the second, so no time between the two digests goes
    // uncounted.
    auto t1 = std::chrono::steady_clock::now();
    digestOpenSsl(d, b);
    auto t2 = std::chrono::steady_clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    sslSec += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  // Comparing the last round is enough, since each round hashes the same data.
  if (memcmp(a, b, 16) != 0) state.SkipWithError("digests differ");
  double mib = static_cast<double>(kSize) * state.iterations() / (1024.0 * 1024.0);
  state.counters["ours_MiBps"] = mib / oursSec;
  state.counters["openssl_MiBps"] = mib / sslSec;
  // Throughput is the inverse of time, so the seconds are divided the other way round: 0.10 s for
  // ours and 0.08 s for OpenSSL give 0.8.
  state.counters["ratio"] = sslSec / oursSec;
}

}  // namespace

BENCHMARK(BM_Md5Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5Ratio)->Unit(benchmark::kMillisecond);
