#include "text/token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/heaptext.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"
#include "text/stem.h"
#include "text/stoplist.h"

namespace {

constexpr int kAscii = 0;
constexpr int kUtf8 = 1;

// A profile of a number with flags switched on (+n) or off (-n-1 in off).
TextOptionProfile makeProfile(int number, std::initializer_list<int> on = {}, std::initializer_list<int> off = {}) {
  TextOptionProfile p{};
  textoptFillProfile(&p, number);
  for (int f : on) p.flags[f] = 1;
  for (int f : off) p.flags[f] = 0;
  return p;
}

class TokenTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
    ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
    bind("ENG", kAscii);
  }
  void TearDown() override {
    langConceptParserDestroy(&parser);
    langDestroyTextContext(&tc);
  }
  void bind(const char *language, int encoding) {
    ASSERT_EQ(langConceptParserSetLanguage(parser, language, encoding), 0);
  }
  EncodingEntry *entry() { return parser->entry; }
  void loadStopWords(const char *words) {
    StoplistLoadOptions options{0, 0, 0, STOPLIST_FORMAT, 0};
    ASSERT_EQ(stoplistReadLines(tc, &options, parser->language, parser->entry, nullptr, words, "test"), 0);
  }

  // One word per token: the term, then markers for what is set.
  static std::string render(const TokenRecord &r) {
    std::string s = r.term;
    if (r.isOperator) s += "<" + std::to_string(r.operatorCode) + "," + std::to_string(r.distance) + ">";
    if (r.kind != 0) s += "[k" + std::to_string(r.kind) + "]";
    if (r.hasFieldName) s += std::string(":") + r.fieldName;
    if (r.joined) s += "+";
    if (r.hyphenPart) s += "-";
    if (r.sentenceBreakAfter) s += "|" + std::to_string(r.sentenceBreakAfter);
    return s;
  }

  // Tokenizes an exact-size copy of the text; the tokens rendered and, when
  // asked, their records. The state must be gone (or finished) at the end.
  std::string run(const std::string &text, const TextOptionProfile &p, std::vector<TokenRecord> *records = nullptr,
                  int *result = nullptr) {
    HeapText t(text);
    TokenizerState *st = nullptr;
    TokenRecord r;
    std::string out;
    int rc = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      rc = tokenNext(parser, &p, t.p, &r, &st);
      if (rc != 0) break;
      if (!out.empty()) out += " ";
      out += render(r);
      if (records != nullptr) records->push_back(r);
    }
    if (result != nullptr) *result = rc;
    else EXPECT_EQ(rc, 1) << text;
    if (rc == 1) {
      if (p.flags[TEXTOPT_KEEP_STATE]) {
        EXPECT_TRUE(st != nullptr && st->finished) << text;
      } else {
        EXPECT_EQ(st, nullptr) << text;
      }
    }
    tokenDestroyState(&st);
    return out;
  }

  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
};

struct StreamCase {
  int profile;
  std::vector<int> on;
  const char *text;
  const char *tokens;
};

// Query texts and document texts through the profiles the engine uses.
// IndexNumbers is 1 here (all numbers kept) unless a case says otherwise.
const StreamCase kStreams[] = {
    // Query parsing and re-parse (8): operators, fields, weights, parts, wildcards.
    {8, {}, "cat AND dog", "CAT AND<1,-1> DOG"},
    {8, {}, "cat and dog", "CAT AND DOG"},
    {8, {}, "a OR b XOR c EOR d NOT e LOR f", "A OR<2,-1> B XOR<3,-1> C EOR<3,-1> D NOT<4,-1> E LOR<5,-1> F"},
    {8, {}, "a BEFORE b AFTER c", "A BEFORE<13,-1> B AFTER<14,-1> C"},
    {8, {}, "And Or", "AND OR"},
    {8, {}, "\"x AND y\"", "\"<15,-1> X AND Y \"<15,-1>"},
    {8, {}, "NEAR5 x", "NEAR5<10,5> X"},
    {8, {}, "a NEAR b", "A NEAR<10,-1> B"},
    {8, {}, "NEARBY near5", "NEARBI NEAR5"},
    {8, {}, "WNEAR3 DNEAR3", "WNEAR3<11,3> DNEAR3<12,3>"},
    {8, {}, "NEAR-5 NEAR5x", "NEAR-5<10,-1> NEAR5X"},
    {8, {}, "cat:TITLE", "CAT:TITLE"},
    {8, {}, "\"a b\":TITLE", "\"<15,-1> A B \"<15,-1>:TITLE"},
    {8, {}, ":TITLE", "[k4]:TITLE"},
    {8, {}, "cat:TI'LE", "CAT[k2]:TI'LE"},
    {8, {}, "(x OR y)", "(<6,-1> X OR<2,-1> Y )<7,-1>"},
    {8, {}, "SOUNDEX(smith)", "SOUNDEX(<8,-1> SMITH )<7,-1>"},
    {8, {}, "VUZEVUZE (smith)", "VUZEVUZE(<9,-1> SMITH )<7,-1>"},
    {8, {}, "SOUNDEX smith", "SOUNDEX<8,-1>[k7] SMITH"},
    {8, {}, "data-base", "DATABAS DATA- BASE-"},
    {8, {}, "\"data-base\"", "\"<15,-1> DATABAS \"<15,-1>"},
    {8, {}, "-well-known-", "WELLKNOWN WELL- KNOWN-"},
    {8, {}, "rock-and-roll ROCK-AND-ROLL", "ROCKANDROL ROCK- AND- ROLL- ROCKANDROL ROCK- AND<1,-1>- ROLL-"},
    {8, {}, "comput* te?t", "COMPUT* TE?T"},
    {8, {}, "word~ AND~", "WORD AND"},
    {8, {}, "VEKTMOD", "VEKTMOD[k9]"},
    {8, {}, "abc[5] [5]", "ABC [k4]"},
    // Field text parsing (7): brace groups.
    {7, {}, "{a b} c", "{A B} C"},
    {7, {}, "x {a b", "X {A B[k6]"},
    {7, {}, "{a {b} c} d", "{A {B} C} D"},
    // Query text parsing with ignorespecials (9): no operators.
    {9, {}, "cat AND (dog)", "CAT AND DOG"},
    {9, {}, "cat:TITLE", "CAT TITL"},
    // Field-text value tests (3): every kind reaches the caller.
    {3, {}, "The cats", "THE CAT"},
    // Terms of a text (14): numbers kept, only kind 0.
    {14, {}, "1999 R2D2 x-1", "1999 R2D2 X1 X- 1-"},
    // Term extraction (15) and highlighting (23).
    {15, {}, "Running dogs", "RUN DOG"},
    {23, {}, "Hello, world.", "HELLO|3 WORLD|2"},
    // Indexing profiles.
    {17, {}, "one", "ON"},
    {20, {}, "Hello world", "HELLO WORLD"},
    {27, {}, "line\nbreak", "LINEBREAK"},  // newline is no separator
    {20, {}, "line\nbreak", "LINE BREAK"},
};

TEST_F(TokenTest, StreamsOfTheEngineProfiles) {
  ASSERT_EQ(langSetIndexNumbers(tc, "ENG", kAscii, 1), 0);
  for (const StreamCase &c : kStreams) {
    TextOptionProfile p = makeProfile(c.profile);
    for (int f : c.on) p.flags[f] = 1;
    EXPECT_EQ(run(c.text, p), c.tokens) << "profile " << c.profile << ": " << c.text;
  }
}

TEST_F(TokenTest, KindsOtherThanZeroReachTheCallerOnlyWithoutFlag17) {
  ASSERT_EQ(langSetIndexNumbers(tc, "ENG", kAscii, 1), 0);
  EXPECT_EQ(run(":TITLE x", makeProfile(8)), "[k4]:TITLE X");
  EXPECT_EQ(run(":TITLE x", makeProfile(8, {TEXTOPT_KIND0_ONLY})), "X");
  EXPECT_EQ(run("SOUNDEX x", makeProfile(8, {TEXTOPT_KIND0_ONLY})), "X");
}

TEST_F(TokenTest, IndexNumbersAgainstYearsAndMixedWords) {
  struct Case {
    int indexNumbers, keepAll;
    const char *tokens;
  } cases[] = {
      {0, 0, "1999[k1] R2D2[k1] ABC"}, {1, 0, "1999 R2D2 ABC"}, {2, 0, "1999[k1] R2D2 ABC"},
      {0, 1, "1999 R2D2 ABC"},         {2, 1, "1999 R2D2 ABC"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(langSetIndexNumbers(tc, "ENG", kAscii, c.indexNumbers), 0);
    TextOptionProfile p = makeProfile(3, {}, {TEXTOPT_STOP_WORDS});
    p.flags[TEXTOPT_KEEP_NUMBERS] = c.keepAll;
    EXPECT_EQ(run("1999 R2D2 abc", p), c.tokens) << c.indexNumbers << "/" << c.keepAll;
  }
  // Hyphen parts: with IndexNumbers 2 the digit-only part is dropped.
  ASSERT_EQ(langSetIndexNumbers(tc, "ENG", kAscii, 2), 0);
  EXPECT_EQ(run("abc-123", makeProfile(8)), "ABC123 ABC-");
}

TEST_F(TokenTest, ProperNamesJoinAndTheirLimits) {
  ASSERT_EQ(langSetProperNames(tc, "ENG", kAscii, 1, nullptr), 0);
  TextOptionProfile p = makeProfile(15);
  struct Case {
    const char *text, *tokens;
  } cases[] = {
      {"New York", "NEW NEWYORK+ YORK"},
      {"new York", "NEW YORK"},                 // both must be capitalised
      {"New _ York", "NEW YORK"},               // a skipped item between them
      {"New York~", "NEW YORK"},                // tilde: taken literally
      {"New[*2] York", "NEW YORK"},             // a weight
      {"New York City", "NEW NEWYORK+ YORK YORKCITI+ CITI"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.text, p), c.tokens) << c.text;
  // Different field names never join.
  TextOptionProfile q = makeProfile(8);
  EXPECT_EQ(run("New:A York:B", q), "NEW:A YORK:B");
  EXPECT_EQ(run("New:A York:A", q), "NEW:A NEWYORK:A+ YORK:A");
  // The joined token's fields.
  std::vector<TokenRecord> r;
  run("New York", p, &r);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].termOrdinal, 0);
  EXPECT_EQ(r[1].termOrdinal, -1);
  EXPECT_EQ(r[1].distance, -1);
  EXPECT_EQ(r[1].bracketValue, -1);
  EXPECT_EQ(r[1].weight, 1.0);
  EXPECT_EQ(r[2].termOrdinal, 1);
  EXPECT_EQ(r[1].position, r[2].position);
}

TEST_F(TokenTest, HyphenPartsFollowTheirWord) {
  std::vector<TokenRecord> r;
  run("data-base x", makeProfile(8, {TEXTOPT_SURFACE_LEVEL}), &r);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_STREQ(r[0].term, "DATABAS");
  EXPECT_EQ(r[0].hyphenated, 1);
  EXPECT_EQ(r[0].hyphenPart, 0);
  EXPECT_STREQ(r[1].term, "DATA");
  EXPECT_EQ(r[1].hyphenPart, 1);
  EXPECT_EQ(r[1].termOrdinal, -1);
  EXPECT_STREQ(r[1].surfaceForm, "data");
  EXPECT_STREQ(r[2].term, "BASE");
  EXPECT_STREQ(r[2].surfaceForm, "base");
  EXPECT_EQ(r[2].position, r[0].position);
  EXPECT_EQ(r[3].termOrdinal, 1);
}

TEST_F(TokenTest, WeightRegionsAndBracketGroups) {
  TextOptionProfile p = makeProfile(8, {TEXTOPT_KIND0_ONLY});
  std::vector<TokenRecord> r;
  run("x VEKTMOD[*2.5] a VEKTMOD[7] b VEKTMOD c VEKTMOD d", p, &r);
  ASSERT_EQ(r.size(), 5u);
  // The word before a region is outside it, the word behind its close too.
  EXPECT_EQ(r[0].weight, 1.0);
  EXPECT_EQ(r[1].weight, 2.5);
  EXPECT_EQ(r[1].bracketValue, -1);
  EXPECT_EQ(r[2].bracketValue, 7);
  EXPECT_EQ(r[2].weight, 1.0);
  EXPECT_EQ(r[3].weight, 2.5);
  EXPECT_EQ(r[3].bracketValue, -1);
  EXPECT_EQ(r[4].weight, 1.0);
  EXPECT_EQ(r[4].bracketValue, -1);
  // Five nested regions open, the sixth is refused.
  std::string deep;
  for (int i = 1; i <= 6; ++i) deep += "VEKTMOD[" + std::to_string(i) + "] ";
  EXPECT_EQ(run(deep + "x", makeProfile(8)), "VEKTMOD[k10] X");
  r.clear();
  run(deep + "x", makeProfile(8, {TEXTOPT_KIND0_ONLY}), &r);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].bracketValue, 5);
  // A word's own bracket group and weight.
  r.clear();
  run("abc[5] def[*2] ghi[-3]", makeProfile(8), &r);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].bracketValue, 5);
  EXPECT_EQ(r[1].weight, 2.0);
  EXPECT_EQ(r[2].bracketValue, -1);
}

TEST_F(TokenTest, SentenceEndsAndTheAbbreviationRule) {
  struct Case {
    int mode;
    const char *text, *tokens;
  } cases[] = {
      {1, "Mr. Smith", "MR|2 SMITH"},        {1, "Paris. Then", "PARI|1 THEN"},
      {1, "etc. Then", "ETC|1 THEN"},        {1, "USA. Then", "USA|1 THEN"},
      {1, "Mr. smith", "MR|2 SMITH"},        {1, "Paris. then", "PARI|2 THEN"},
      {1, "etc. then", "ETC|2 THEN"},        {1, "USA. then", "USA|2 THEN"},
      {1, "Why? Then", "WHY|1 THEN"},        {1, "(see). Then", "SEE|1 THEN"},
      {1, "NBC. Then", "NBC|1 THEN"},        {1, "Hello, world", "HELLO|3 WORLD"},
      {1, "end .\nNext", "END|1 NEXT"},        {0, "Paris. Then", "PARI|2 THEN"},
      {0, "Mr. Smith", "MR|2 SMITH"},        {2, "Why? Then", "WHY|2 THEN"},
      {1, "He said \"Go.\" Then", "HE SAID|3 GO|1 THEN"},
      {1, "last word .", "LAST WORD|1"},     {1, "last word", "LAST WORD"},
  };
  TextOptionProfile p = makeProfile(17);  // surface level 2, sentences, kind 0 only
  for (const Case &c : cases) {
    ASSERT_EQ(langSetSentenceEndMode(tc, "ENG", kAscii, c.mode), 0);
    EXPECT_EQ(run(c.text, p), c.tokens) << c.mode << ": " << c.text;
  }
  // Punctuation standing alone gives the next word a break before it.
  ASSERT_EQ(langSetSentenceEndMode(tc, "ENG", kAscii, 1), 0);
  std::vector<TokenRecord> r;
  run("end . Next", p, &r);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].sentenceBreakAfter, 1);
  EXPECT_EQ(r[0].sentenceCloses, 1);
  EXPECT_EQ(r[1].sentenceCloses, 0);
  // Any other mode fails.
  ASSERT_EQ(langSetSentenceEndMode(tc, "ENG", kAscii, 3), 0);
  int rc = 0;
  run("a. B", p, nullptr, &rc);
  EXPECT_EQ(rc, TOKEN_BAD_MODE);
}

TEST_F(TokenTest, StopWordsAndTermOrdinals) {
  loadStopWords("the of\n");
  std::vector<TokenRecord> r;
  run("the cats of it", makeProfile(20), &r);  // stop words not counted
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].stopWord, 1);
  EXPECT_STREQ(r[0].term, "THE");
  EXPECT_EQ(r[0].termOrdinal, -1);
  EXPECT_EQ(r[1].termOrdinal, 0);
  EXPECT_STREQ(r[1].term, "CAT");
  EXPECT_STREQ(r[1].unstemmedTerm, "CATS");
  EXPECT_EQ(r[2].termOrdinal, -1);
  EXPECT_EQ(r[3].termOrdinal, 1);
  r.clear();
  run("the cats of it", makeProfile(3), &r);  // counted
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].termOrdinal, 0);
  EXPECT_EQ(r[3].termOrdinal, 3);
  // A stop word is not stemmed.
  loadStopWords("cats\n");
  r.clear();
  run("cats", makeProfile(20), &r);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_STREQ(r[0].term, "CATS");
}

TEST_F(TokenTest, StemmingFollowsTheEntrysStemmerId) {
  TextOptionProfile p = makeProfile(20);
  EncodingEntry *e = entry();
  struct Case {
    int stemmerId, stemmerIdForEncoding, transliteration, stemming, noStemmingFlag;
    const char *tokens;
  } cases[] = {
      {6, STEM_ID_NONE, 1, 1, 0, "CAT RUN"},   // transliterated: the first id
      {STEM_ID_NONE, 6, 1, 1, 0, "CATS RUNNING"},
      {STEM_ID_NONE, 6, 0, 1, 0, "CAT RUN"},   // not transliterated: the second id
      {6, STEM_ID_NONE, 0, 1, 0, "CATS RUNNING"},
      {6, 6, 1, 0, 0, "CATS RUNNING"},               // Stemming off in the entry
      {6, 6, 1, 1, 1, "CATS RUNNING"},               // profile flag 2
  };
  for (const Case &c : cases) {
    e->stemmerId = c.stemmerId;
    e->stemmerIdForEncoding = c.stemmerIdForEncoding;
    e->transliteration = c.transliteration;
    e->stemming = c.stemming;
    p.flags[TEXTOPT_NO_STEMMING] = c.noStemmingFlag;
    EXPECT_EQ(run("cats running", p), c.tokens) << c.stemmerId << "/" << c.stemmerIdForEncoding << "/"
                                                 << c.transliteration << "/" << c.stemming;
  }
}

TEST_F(TokenTest, ExactLimits) {
  TextOptionProfile p = makeProfile(3, {TEXTOPT_NO_STEMMING}, {TEXTOPT_STOP_WORDS});
  // A raw word of 770 bytes is read (the dots are dropped), 771 is refused
  // and the text goes on behind it.
  std::string dots770 = "ab" + std::string(768, '.');
  EXPECT_EQ(run(dots770 + " c", p), "AB C");
  EXPECT_EQ(run(dots770 + ". c", p), "[k3] C");
  // A term of 255 bytes fits, 256 does not.
  EXPECT_EQ(run(std::string(255, 'x'), p), std::string(255, 'X'));
  EXPECT_EQ(run(std::string(256, 'x'), p), "[k3]");
  // A field name of 511 bytes fits, 512 does not.
  TextOptionProfile f = makeProfile(8, {TEXTOPT_NO_STEMMING});
  std::vector<TokenRecord> r;
  run("a:" + std::string(511, 'T'), f, &r);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, 0);
  EXPECT_EQ(r[0].fieldNameLength, 511);
  r.clear();
  run("a:" + std::string(512, 'T') + " b", f, &r);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, TOKEN_KIND_TOO_LONG);
  EXPECT_EQ(r[0].hasFieldName, 0);
  EXPECT_STREQ(r[1].term, "B");
}

TEST_F(TokenTest, LifeCycleOfTheState) {
  TextOptionProfile p = makeProfile(3);
  TokenRecord r;
  TokenizerState *st = nullptr;
  // An empty text and one of separators only: 1 at once, no state.
  EXPECT_EQ(tokenNext(parser, &p, "", &r, &st), 1);
  EXPECT_EQ(st, nullptr);
  EXPECT_EQ(tokenNext(parser, &p, " ,;! ", &r, &st), 1);
  EXPECT_EQ(st, nullptr);
  // With flag 21 the state is kept, finished, and serves the next text.
  TextOptionProfile keep = makeProfile(3, {TEXTOPT_KEEP_STATE});
  EXPECT_EQ(tokenNext(parser, &keep, "", &r, &st), 1);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->finished, 1);
  TokenizerState *kept = st;
  EXPECT_EQ(tokenNext(parser, &keep, "one", &r, &st), 0);
  EXPECT_STREQ(r.term, "ON");
  EXPECT_EQ(st, kept);
  // Later calls go on in the first text whatever they pass.
  EXPECT_EQ(tokenNext(parser, &keep, "other text", &r, &st), 1);
  EXPECT_EQ(st, kept);
  EXPECT_EQ(tokenResetState(&st), 0);  // already finished
  EXPECT_EQ(tokenNext(parser, &keep, "two three", &r, &st), 0);
  EXPECT_EQ(tokenResetState(&st), 0);  // ends the run early
  EXPECT_EQ(st->finished, 1);
  EXPECT_EQ(tokenNext(parser, &keep, "four", &r, &st), 0);
  EXPECT_STREQ(r.term, "FOUR");
  EXPECT_EQ(tokenDestroyState(&st), 0);
  EXPECT_EQ(st, nullptr);
  EXPECT_EQ(tokenDestroyState(&st), 0);
  EXPECT_EQ(tokenDestroyState(nullptr), TOKEN_BAD_ARGUMENT);
  EXPECT_EQ(tokenResetState(nullptr), TOKEN_BAD_ARGUMENT);
  EXPECT_EQ(tokenResetState(&st), TOKEN_BAD_ARGUMENT);
  // A state whose buffer went missing is freed by the reset.
  EXPECT_EQ(tokenNext(parser, &keep, "a b", &r, &st), 0);
  free(st->converted);
  st->converted = nullptr;
  EXPECT_EQ(tokenResetState(&st), TOKEN_MISSING_BUFFER);
  EXPECT_EQ(st, nullptr);
}

TEST_F(TokenTest, ArgumentAndProfileErrors) {
  TextOptionProfile p = makeProfile(3);
  TokenRecord r;
  TokenizerState *st = nullptr;
  EXPECT_EQ(tokenNext(nullptr, &p, "a", &r, &st), TOKEN_BAD_PARSER);
  ConceptParser *unbound = nullptr;
  ASSERT_EQ(langConceptParserCreate(&unbound, tc), 0);
  EXPECT_EQ(tokenNext(unbound, &p, "a", &r, &st), TOKEN_BAD_PARSER);
  langConceptParserDestroy(&unbound);
  EXPECT_EQ(tokenNext(parser, nullptr, "a", &r, &st), TOKEN_BAD_ARGUMENT);
  EXPECT_EQ(tokenNext(parser, &p, nullptr, &r, &st), TOKEN_BAD_ARGUMENT);
  EXPECT_EQ(tokenNext(parser, &p, "a", nullptr, &st), TOKEN_BAD_ARGUMENT);
  EXPECT_EQ(tokenNext(parser, &p, "a", &r, nullptr), TOKEN_BAD_ARGUMENT);
  // Sentence detection with operators, field names or wildcards.
  for (int other : {TEXTOPT_OPERATORS, TEXTOPT_FIELD_NAMES, TEXTOPT_WILDCARDS}) {
    TextOptionProfile bad = makeProfile(3, {TEXTOPT_SENTENCES, other});
    EXPECT_EQ(tokenNext(parser, &bad, "a", &r, &st), TOKEN_BAD_FLAGS) << other;
    EXPECT_EQ(st, nullptr);
  }
  // A finished state handed in is freed by a failing start.
  TextOptionProfile keep = makeProfile(3, {TEXTOPT_KEEP_STATE});
  EXPECT_EQ(tokenNext(parser, &keep, "", &r, &st), 1);
  ASSERT_NE(st, nullptr);
  TextOptionProfile bad = makeProfile(3, {TEXTOPT_SENTENCES, TEXTOPT_OPERATORS});
  EXPECT_EQ(tokenNext(parser, &bad, "a", &r, &st), TOKEN_BAD_FLAGS);
  EXPECT_EQ(st, nullptr);
  // Only the 8-bit and UTF-8 tables exist.
  int saved = entry()->encodingId;
  entry()->encodingId = 5;
  EXPECT_EQ(tokenNext(parser, &p, "a", &r, &st), TOKEN_BAD_ENCODING);
  EXPECT_EQ(st, nullptr);
  entry()->encodingId = saved;
  // High-bit word characters only in 8-bit text.
  TextOptionProfile high = makeProfile(3, {TEXTOPT_HIGH_BIT_WORD_CHARS});
  ASSERT_EQ(langSetTransliteration(tc, "ENG", kAscii, 0), 0);
  EXPECT_EQ(run("caf\xE9", high), "CAF\xE9");
  EXPECT_EQ(run("caf\xE9", p), "CAF");
  bind("ENG", kUtf8);
  EXPECT_EQ(tokenNext(parser, &high, "a", &r, &st), TOKEN_BAD_HIGH_BIT);
  EXPECT_EQ(st, nullptr);
}

TEST_F(TokenTest, InvalidUtf8IsRefusedAtTheStart) {
  bind("ENG", kUtf8);
  TextOptionProfile p = makeProfile(3);
  const char *bad[] = {"caf\xC3", "a \xC3(", "\xED\xA0\x80", "\xC0\xAF", "\xF5\x80\x80\x80", "\x80", "\xE2\x82"};
  for (const char *text : bad) {
    int rc = 0;
    run(text, p, nullptr, &rc);
    EXPECT_EQ(rc, TOKEN_INVALID_UTF8) << text;
  }
  // Valid text, four-byte characters included.
  EXPECT_EQ(run("caf\xC3\xA9 \xF0\x9F\x98\x80 na\xC3\xAFve", p).substr(0, 4), "CAFE");
  // The same bytes are ordinary 8-bit text.
  bind("ENG", kAscii);
  int rc = 0;
  run("caf\xC3", p, nullptr, &rc);
  EXPECT_EQ(rc, 1);
}

TEST_F(TokenTest, WordPositionsPointIntoTheCallersText) {
  TextOptionProfile p = makeProfile(23);
  HeapText t("  Hello, wide-world!");
  TokenizerState *st = nullptr;
  TokenRecord r;
  ASSERT_EQ(tokenNext(parser, &p, t.p, &r, &st), 0);
  EXPECT_EQ(r.wordStart, t.p + 2);
  EXPECT_EQ(r.wordEnd, t.p + 6);
  EXPECT_EQ(r.position, t.p + 8);
  EXPECT_STREQ(r.surfaceForm, "Hello,");
  ASSERT_EQ(tokenNext(parser, &p, t.p, &r, &st), 0);
  EXPECT_EQ(r.wordStart, t.p + 9);
  EXPECT_EQ(r.wordEnd, t.p + 18);
  EXPECT_EQ(tokenNext(parser, &p, t.p, &r, &st), 1);
  EXPECT_EQ(st, nullptr);
  // Word positions cannot be found with operators.
  TextOptionProfile ops = makeProfile(23, {TEXTOPT_OPERATORS}, {TEXTOPT_SENTENCES});
  EXPECT_EQ(tokenNext(parser, &ops, t.p, &r, &st), TOKEN_BAD_LOCATE);
  tokenDestroyState(&st);
}

TEST_F(TokenTest, RecordResetValuesAndTheExtraMarks) {
  std::vector<TokenRecord> r;
  run("plain~ word", makeProfile(8), &r);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].tilde, 1);
  EXPECT_EQ(r[0].finalMarker, 1);
  EXPECT_STREQ(r[0].term, "PLAIN");
  const TokenRecord &w = r[1];
  EXPECT_EQ(w.tilde, 0);
  EXPECT_EQ(w.finalMarker, 0);
  EXPECT_EQ(w.encodingId, 0);
  EXPECT_EQ(w.distance, -1);
  EXPECT_EQ(w.bracketValue, -1);
  EXPECT_EQ(w.weight, 1.0);
  EXPECT_EQ(w.numberClass, 0);
  EXPECT_EQ(w.hidden + w.exactForm + w.conditionalExactForm + w.boost + w.skipped, 0);
  EXPECT_EQ(w.sentenceEndPosition, nullptr);
  // Operator keywords marked (flag 13) are taken literally.
  r.clear();
  run("AND NEAR5 cat", makeProfile(26), &r);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].isOperator, 0);
  EXPECT_EQ(r[0].tilde, 1);
  EXPECT_EQ(r[1].tilde, 1);
  EXPECT_EQ(r[1].finalMarker, 0);
  // Skipped material before a word.
  r.clear();
  run("a & b", makeProfile(3), &r);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].skipped, 0);  // '&' is a separator here: nothing skipped
  r.clear();
  run("a _ b", makeProfile(3), &r);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].skipped, 1);
  // Number classes and character counts.
  r.clear();
  ASSERT_EQ(langSetIndexNumbers(tc, "ENG", kAscii, 1), 0);
  run("12 a1 (", makeProfile(8), &r);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].numberClass, 1);
  EXPECT_EQ(r[1].numberClass, 2);
  EXPECT_EQ(r[2].numberClass, -1);
  EXPECT_EQ(r[1].charCount, 2);
}

TEST_F(TokenTest, Utf8TextIsFoldedAndUpperCased) {
  bind("ENG", kUtf8);
  TextOptionProfile p = makeProfile(3, {TEXTOPT_NO_STEMMING}, {TEXTOPT_STOP_WORDS});
  EXPECT_EQ(run("caf\xC3\xA9 \xEF\xBC\xA1\xEF\xBC\xA2", p), "CAFE \xEF\xBC\xA1\xEF\xBC\xA2");
  // A word the transliteration folds away entirely (the Russian hard sign).
  bind("RUS", kUtf8);
  EXPECT_EQ(run("\xD1\x8A x", p), "[k8] X");
  EXPECT_EQ(run("\xD1\x8A x", makeProfile(20)), "X");
}

// Random bytes and random UTF-8 through every profile family: each run ends
// (1 or an error code), reads nothing past the text (exact-size copies under
// the sanitizers) and leaks nothing.
TEST_F(TokenTest, RandomTextEndsCleanly) {
  std::mt19937 rng(18);
  const int profiles[] = {3, 4, 7, 8, 9, 12, 13, 14, 15, 17, 19, 20, 23, 26, 27};
  const char alphabet[] = "aZ09 -:\"()[]{}*?~.!,;'\n\t\\#VEKTMODNEAR5";
  const char *pieces[] = {"\xC3\xA9", "\xEF\xBC\xA1", "\xEF\xBD\xB6\xEF\xBE\x9E", "\xE2\x80\x94", "\xF0\x9F\x98\x80",
                          "\xD0\x96", "\xCE\xA3", "\xC2\xA0", "\xE3\x80\x82"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 60);
    int form = round % 3;
    for (int i = 0; i < n; ++i) {
      if (form == 0) text += static_cast<char>(1 + rng() % 255);
      else if (form == 1 || rng() % 3 != 0) text += alphabet[rng() % (sizeof alphabet - 1)];
      else text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    }
    bind("ENG", form == 2 ? kUtf8 : kAscii);
    for (int number : profiles) {
      TextOptionProfile p = makeProfile(number);
      int rc = 0;
      run(text, p, nullptr, &rc);
      EXPECT_TRUE(rc == 1 || rc == TOKEN_BAD_FLAGS || rc == TOKEN_BAD_LOCATE) << rc << " profile " << number;
    }
  }
}

}  // namespace
