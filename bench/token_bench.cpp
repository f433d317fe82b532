// Tokens per second of tokenNext over a mail text (tests/data/text/mail.txt,
// repeated to about 1 MiB) with the indexing profiles, against a plain split
// at white space of the same text as the floor. The counters give the token
// rate of each and the ratio (tokenizer_vs_split < 1: slower than the
// split, as a tokenizer that classifies, folds and stems must be).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"
#include "text/token.h"

namespace {

std::string sourceRoot() {
  std::string file = __FILE__;
  return file.substr(0, file.rfind("/bench/"));
}

const std::string &mailText() {
  static const std::string text = [] {
    std::ifstream in(sourceRoot() + "/tests/data/text/mail.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string one = s.str(), all;
    while (!one.empty() && all.size() < (1u << 20)) all += one;
    return all;
  }();
  return text;
}

// Words of a plain split at blanks, tabs and line ends.
long splitWords(const std::string &text) {
  long words = 0;
  bool inWord = false;
  for (char c : text) {
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  return words;
}

struct Fixture {
  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
  Fixture() {
    langInitialise();
    langCreateTextContext(&tc);
    langConceptParserCreate(&parser, tc);
    langConceptParserSetLanguage(parser, "ENG", 0);
    langSetProperNames(tc, "ENG", 0, 1, nullptr);
  }
  ~Fixture() {
    langConceptParserDestroy(&parser);
    langDestroyTextContext(&tc);
  }
};

void tokenizeWithProfile(benchmark::State &state, int number) {
  static Fixture fixture;
  const std::string &text = mailText();
  TextOptionProfile profile{};
  textoptFillProfile(&profile, number);
  profile.flags[TEXTOPT_KEEP_STATE] = 1;
  TokenizerState *st = nullptr;
  TokenRecord record;
  long tokens = 0, splits = 0;
  double tokenSeconds = 0, splitSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    while (tokenNext(fixture.parser, &profile, text.c_str(), &record, &st) == 0) ++tokens;
    auto t1 = std::chrono::steady_clock::now();
    long words = splitWords(text);
    benchmark::DoNotOptimize(words);
    auto t2 = std::chrono::steady_clock::now();
    splits += words;
    tokenSeconds += std::chrono::duration<double>(t1 - t0).count();
    splitSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  tokenDestroyState(&st);
  double tokenRate = tokens / tokenSeconds, splitRate = splits / splitSeconds;
  state.counters["tokens_per_s"] = tokenRate;
  state.counters["split_words_per_s"] = splitRate;
  state.counters["tokenizer_vs_split"] = tokenRate / splitRate;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Document indexing: proper names, hyphen parts, sentences, positions, raw surface forms.
void BM_TokenizeIndexing(benchmark::State &state) { tokenizeWithProfile(state, 17); }
// Plain indexing of terms with sentences.
void BM_TokenizePlain(benchmark::State &state) { tokenizeWithProfile(state, 20); }
BENCHMARK(BM_TokenizeIndexing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizePlain)->Unit(benchmark::kMillisecond);

}  // namespace
