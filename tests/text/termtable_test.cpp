/*
 * Checks that a text is turned into a table of upper-cased terms with counts, bounded by three
 * limits, and that the term hash is exact. The fixture holds one English parser, one profile and
 * one table; most tests extract into that table and compare a printed form of it. Extraction
 * refuses a table holder that is already set, so the table has to be destroyed between runs.
 */
#include "text/termtable.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"
#include "text/concept.h"
#include "text/langhash.h"
#include "text/langreg.h"
#include "text/langstart.h"
#include "text/langutil.h"
#include "text/stoplist.h"
#include "text/token.h"

namespace {

class TermTableTest : public testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the parser is created from the context, and binding the language gives it
    // the entry that extraction needs.
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
    ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
    ASSERT_EQ(langConceptParserSetLanguage(parser, "ENG", 0), 0);
    textoptFillProfile(&profile, 15);
    // Stemming would shorten expected terms, for example "one" to ON. The flag is set after the
    // fill so that the profile's defaults cannot replace it.
    profile.flags[TEXTOPT_NO_STEMMING] = 1;
  }
  void TearDown() override {
    tokenDestroyTermTable(&table);
    langConceptParserDestroy(&parser);
    langDestroyTextContext(&tc);
  }
  TermExtractOptions options(int perTerm, int terms, int tokens, int skipStops = 0) {
    // Keeps the address of the fixture's profile, so flags changed later still take effect.
    return TermExtractOptions{&profile, perTerm, terms, tokens, skipStops};
  }
  // The table as "TERM=count" words in order.
  std::string dump() const {
    std::string s;
    for (int i = 0; i < table->entryCount; ++i) {
      if (!s.empty()) s += " ";
      s += std::string(table->entries[i].term) + "=" + std::to_string(table->entries[i].count);
    }
    return s;
  }
  int extract(const std::string &text, const TermExtractOptions &o) {
    // On the first run the holder is empty and this returns an error code, which is ignored.
    tokenDestroyTermTable(&table);
    HeapText t(text);
    return tokenExtractTermsOnce(parser, &o, t.p, &table);
  }
  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
  TextOptionProfile profile{};
  TermTable *table = nullptr;
};

// A limit of 0 means no limit. With perTerm 2, five x count as X=2. With three terms, "a b c d a
// d" drops D but still counts the second A. With ten tokens, eleven a stop at A=10 and b is never
// reached.
TEST_F(TermTableTest, LimitsOnCountsTermsAndTokens) {
  struct Case {
    const char *text;
    int perTerm, terms, tokens;
    const char *result;
  } cases[] = {
      {"", 0, 10, 0, ""},
      {", ; !", 0, 10, 0, ""},
      {"a b a c a", 0, 10, 0, "A=3 B=1 C=1"},
      {"x x x x x y", 2, 10, 0, "X=2 Y=1"},
      {"a b c d a d", 0, 3, 0, "A=2 B=1 C=1"},
      {"t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12", 0, 0, 10, "T1=1 T2=1 T3=1 T4=1 T5=1 T6=1 T7=1 T8=1 T9=1 T10=1"},
      {"a a a a a a a a a a b", 0, 0, 10, "A=10"},
      {"Word WORD word", 0, 5, 0, "WORD=3"},
      {"a b c", 0, 10, 2, "A=1 B=1"},
  };
  // Mode 1 keeps words with digits, which the row from t1 to t12 needs.
  ASSERT_EQ(langSetIndexNumbers(tc, "ENG", 0, 1), 0);
  for (const Case &c : cases) {
    ASSERT_EQ(extract(c.text, options(c.perTerm, c.terms, c.tokens)), 0) << c.text;
    EXPECT_EQ(dump(), c.result) << c.text;
  }
}

TEST_F(TermTableTest, StopWordsCanBeSkipped) {
  StoplistLoadOptions load{0, 0, 0, STOPLIST_FORMAT, 0};
  ASSERT_EQ(stoplistReadLines(tc, &load, parser->language, parser->entry, nullptr, "the\n", "test"), 0);
  ASSERT_EQ(extract("the cat the dog", options(0, 10, 0)), 0);
  EXPECT_EQ(dump(), "THE=2 CAT=1 DOG=1");
  ASSERT_EQ(extract("the cat the dog", options(0, 10, 0, 1)), 0);
  EXPECT_EQ(dump(), "CAT=1 DOG=1");
  // Stop words count towards the maximum of tokens even when skipped.
  ASSERT_EQ(extract("the cat the dog", options(0, 0, 3, 1)), 0);
  EXPECT_EQ(dump(), "CAT=1");
}

TEST_F(TermTableTest, ArgumentsAndTheLookupHash) {
  TermExtractOptions o = options(0, 10, 0);
  TokenizerState *st = nullptr;
  HeapText t("alpha beta alpha");
  EXPECT_EQ(tokenExtractTerms(nullptr, &o, &st, t.p, &table, nullptr), TERMTABLE_BAD_PARSER);
  EXPECT_EQ(tokenExtractTerms(parser, nullptr, &st, t.p, &table, nullptr), TERMTABLE_BAD_ARGUMENT);
  EXPECT_EQ(tokenExtractTerms(parser, &o, nullptr, t.p, &table, nullptr), TERMTABLE_BAD_ARGUMENT);
  EXPECT_EQ(tokenExtractTerms(parser, &o, &st, nullptr, &table, nullptr), TERMTABLE_BAD_ARGUMENT);
  EXPECT_EQ(tokenExtractTerms(parser, &o, &st, t.p, nullptr, nullptr), TERMTABLE_BAD_ARGUMENT);
  // Terms and tokens both 0 would leave the table unbounded; at least one must be set.
  TermExtractOptions none = options(0, 0, 0);
  EXPECT_EQ(tokenExtractTerms(parser, &none, &st, t.p, &table, nullptr), TERMTABLE_BAD_LIMITS);
  TermExtractOptions noProfile = o;
  noProfile.profile = nullptr;
  EXPECT_EQ(tokenExtractTerms(parser, &noProfile, &st, t.p, &table, nullptr), TERMTABLE_BAD_ARGUMENT);
  // Refused calls must leave the holder empty, or the next call would be refused for a set table.
  EXPECT_EQ(table, nullptr);

  LangHash *lookup = nullptr;
  ASSERT_EQ(tokenExtractTerms(parser, &o, &st, t.p, &table, &lookup), 0);
  ASSERT_NE(lookup, nullptr);
  uint32_t slot = 0;
  EXPECT_EQ(langHashFind(lookup, "ALPHA", &slot), LANGHASH_FOUND);
  // The find yields an index into slots, whose pointer leads to the entry with its count.
  EXPECT_EQ(static_cast<TermEntry *>(lookup->slots[slot])->count, 2);
  EXPECT_EQ(langHashFind(lookup, "GAMMA", &slot), LANGHASH_ABSENT);
  // A set table or lookup holder is refused.
  EXPECT_EQ(tokenExtractTerms(parser, &o, &st, t.p, &table, nullptr), TERMTABLE_BAD_ARGUMENT);
  TermTable *other = nullptr;
  // Here the table holder is empty, so the set lookup alone causes the refusal.
  EXPECT_EQ(tokenExtractTerms(parser, &o, &st, t.p, &other, &lookup), TERMTABLE_BAD_ARGUMENT);
  // The lookup is released separately; the table stays for TearDown.
  EXPECT_EQ(langFreeHolder(&lookup), 0);
  tokenDestroyState(&st);

  EXPECT_EQ(tokenCreateTermTable(nullptr, 1), TERMTABLE_BAD_ARGUMENT);
  EXPECT_EQ(tokenCreateTermTable(&other, 0), TERMTABLE_BAD_LIMITS);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(tokenDestroyTermTable(&other), TERMTABLE_BAD_ARGUMENT);
  EXPECT_EQ(tokenDestroyTermTable(nullptr), TERMTABLE_BAD_ARGUMENT);
}

// An extraction cut short by the maximum of tokens leaves the caller's
// state ready for the next text instead of inside the old one.
TEST_F(TermTableTest, ACutShortRunDoesNotLeakIntoTheNextText) {
  profile.flags[TEXTOPT_KEEP_STATE] = 1;
  // Two tokens end the run before "three". A state still inside the first text would give THREE
  // and FOUR on the next call, whatever text is passed.
  TermExtractOptions o = options(0, 0, 2);
  TokenizerState *st = nullptr;
  HeapText first("one two three four");
  HeapText second("five six");
  ASSERT_EQ(tokenExtractTerms(parser, &o, &st, first.p, &table, nullptr), 0);
  EXPECT_EQ(dump(), "ONE=1 TWO=1");
  tokenDestroyTermTable(&table);
  ASSERT_EQ(tokenExtractTerms(parser, &o, &st, second.p, &table, nullptr), 0);
  EXPECT_EQ(dump(), "FIVE=1 SIX=1");
  tokenDestroyState(&st);
}

TEST(TermHash, ShortTermsReadNothingPastTheirEnd) {
  // Exact-size copies: an empty term has only its terminator.
  HeapText empty("");
  HeapText one("Q");
  EXPECT_EQ(tokenHashTerm(empty.p, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(tokenHashTerm(one.p, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(tokenHashTerm(nullptr, 7u), 0u);
  // Longer terms: the second byte on, the terminator included, bytes signed.
  struct Case {
    // Each step multiplies the hash by 131 and adds the next byte, skipping the first. For "ab"
    // that gives 98, then 98 * 131 + 0 = 12838 at the terminator; mask 1023 leaves 550.
    const char *term;
    uint32_t mask, hash;
  } cases[] = {
      {"ab", 0xFFFFFFFFu, 98u * 131u},
      {"ab", 1023u, (98u * 131u) & 1023u},
      {"xab", 0xFFFFFFFFu, (97u * 131u + 98u) * 131u},
      {"a\xE9", 0xFFFFFFFFu, static_cast<uint32_t>(-23) * 131u},
      {"a\xE9", 63u, ((static_cast<uint32_t>(-23) & 63u) * 131u) & 63u},
  };
  for (const Case &c : cases) {
    HeapText t(c.term);
    EXPECT_EQ(tokenHashTerm(t.p, c.mask), c.hash) << c.term << " " << c.mask;
  }
}

}  // namespace
