// Exhausted memory in the text library's client helpers: the n-th C
// allocation of the test's thread fails (allocfail.h). For each n until
// a run succeeds, the operation must fail cleanly (a result code, no output,
// nothing leaked: the sanitizer checks leaks at exit) and never crash.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "text/concept.h"
#include "text/langreg.h"
#include "text/langsettings.h"
#include "text/langstart.h"
#include "text/termtable.h"
#include "text/token.h"
#include "text/translit.h"
#include "text/translitterm.h"
#include "text/wordlist.h"

#include "allocfail.h"

namespace {

// Runs op with the n-th allocation failing, n = 0, 1, ... until op reports
// success; op returns true on success. Returns the number of failing runs.
template <typename Op>
int runUntilSuccess(Op op) {
  for (long n = 0; n < 10000; ++n) {
    bool ok, failed;
    {
      allocfail::Scope scope(n, true);
      ok = op();
      failed = scope.failed();  // the n-th allocation was refused
    }
    if (!failed) {
      EXPECT_TRUE(ok) << "succeeded allocations, failed result at " << n;
      return static_cast<int>(n);
    }
  }
  ADD_FAILURE() << "never succeeded";
  return -1;
}

TEST(TextAllocFail, WordListBuildText) {
  int failures = runUntilSuccess([] {
    WordList *list = nullptr;
    if (tokenWordListCreate(&list) != 0) {
      EXPECT_EQ(list, nullptr);
      return false;
    }
    bool ok = true;
    std::string big(20000, 'w');  // makes the pool grow
    for (const char *w : {"beta", "alpha", big.c_str(), "gamma"})
      ok = tokenWordListAdd(list, w) == 0 && ok;
    char *text = nullptr;
    int rc = tokenWordListBuildText(list, "<", ">", " ", &text, WORDLIST_SORT_UNIQUE | WORDLIST_PAIR_TERMS);
    if (rc != 0) {
      EXPECT_EQ(text, nullptr);
    }
    ok = ok && rc == 0 && text != nullptr;
    free(text);
    tokenWordListFree(&list);
    return ok;
  });
  EXPECT_GT(failures, 3);
}

TEST(TextAllocFail, SettingsAndTransliteration) {
  runUntilSuccess([] {
    LanguageSettings s;
    langSettingsInit(&s);
    bool ok = langSettingsSetVariant(&s, "SWEDISH") == 0;
    ok = langSettingsSetLibrary(&s, "lib") == 0 && ok;
    ok = langSettingsSetVariantByType(&s, 8) == 0 && ok;
    langSettingsFree(&s);
    return ok;
  });
  runUntilSuccess([] {
    char *out = nullptr;
    int rc = translitConvertWithSettings("Stra\xDF" "e", &out, "SWEDISH", "AND,OR");
    if (rc != 0) {
      EXPECT_EQ(out, nullptr);
    }
    bool ok = rc == 0 && out != nullptr && std::string(out) == "Strasse";
    free(out);
    return ok;
  });
  runUntilSuccess([] {
    char *out = nullptr;
    int size = 0;
    translitLatin1WithSettings("\xF6", &out, &size, "SWEDISH", nullptr, nullptr);
    // No output, or the Swedish folding: never the plain one.
    bool ok = out != nullptr;
    if (ok) {
      EXPECT_STREQ(out, "x");
    }
    free(out);
    return ok;
  });
  runUntilSuccess([] {
    char *out = nullptr;
    int size = 0;
    translitFoldUtf8Accents("\xC3\x86" "ble", &out, &size, TRANSLIT_TYPE_LATIN, 9);
    bool ok = out != nullptr;
    if (ok) {
      EXPECT_STREQ(out, "Aeble");
    }
    if (!ok) {
      EXPECT_EQ(size, 0);
    }
    free(out);
    return ok;
  });
}


// The tokenizer under exhausted memory: arming (state, buffers, separator
// set, transliteration settings) and the growth of the converted word by
// the transliteration fail cleanly with TOKEN_NO_MEMORY; a state kept for
// reuse serves the next text without any allocation.
class TokenizerAllocFail : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
    ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
    ASSERT_EQ(langConceptParserSetLanguage(parser, "SWE", 0), 0);
  }
  void TearDown() override {
    langConceptParserDestroy(&parser);
    langDestroyTextContext(&tc);
  }
  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
};

TEST_F(TokenizerAllocFail, ArmingAndTransliterationGrowth) {
  TextOptionProfile p{};
  textoptFillProfile(&p, 8);
  // A word long enough to make the transliteration grow its buffer.
  std::string text = "Stockholm AND (data-base) " + std::string(700, 'w') + " sista";
  int failures = runUntilSuccess([&] {
    TokenizerState *st = nullptr;
    TokenRecord r;
    int rc = 0, tokens = 0;
    while ((rc = tokenNext(parser, &p, text.c_str(), &r, &st)) == 0) ++tokens;
    if (rc != TOKEN_END) {
      EXPECT_EQ(rc, TOKEN_NO_MEMORY);
      tokenDestroyState(&st);
      return false;
    }
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(tokens, 9);
    return tokens == 9;
  });
  EXPECT_GT(failures, 5);
}

TEST_F(TokenizerAllocFail, AKeptStateServesTheNextTextWithoutAllocating) {
  TextOptionProfile keep{};
  textoptFillProfile(&keep, 20);
  ASSERT_EQ(keep.flags[TEXTOPT_KEEP_STATE], 1);
  TokenizerState *st = nullptr;
  TokenRecord r;
  while (tokenNext(parser, &keep, "first text, with words.", &r, &st) == 0) {
  }
  ASSERT_NE(st, nullptr);
  int rc = 0, tokens = 0;
  bool allocated;
  {
    allocfail::Scope scope;  // any allocation from here on fails
    while ((rc = tokenNext(parser, &keep, "Second text. New words here", &r, &st)) == 0) ++tokens;
    allocated = scope.failed();
  }
  EXPECT_FALSE(allocated);
  EXPECT_EQ(rc, TOKEN_END);
  EXPECT_GE(tokens, 5);
  tokenDestroyState(&st);
}

TEST_F(TokenizerAllocFail, TermExtraction) {
  TextOptionProfile p{};
  textoptFillProfile(&p, 15);
  TermExtractOptions o{&p, 0, 50, 0, 0};
  int failures = runUntilSuccess([&] {
    TermTable *table = nullptr;
    int rc = tokenExtractTermsOnce(parser, &o, "alfa beta alfa gamma delta epsilon beta", &table);
    bool ok = rc == 0 && table != nullptr && table->entryCount == 5;
    if (rc != 0) {
      EXPECT_EQ(rc, TERMTABLE_NO_MEMORY);
    }
    tokenDestroyTermTable(&table);
    return ok;
  });
  EXPECT_GT(failures, 3);
}

}  // namespace
