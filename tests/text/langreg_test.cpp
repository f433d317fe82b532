/*
 * Checks the registry of languages that a text context owns: lookup by name and encoding, adding
 * languages and entries, and the setters and getters that work on one entry. Most tests share a
 * fixture that starts the library and gives each test a context of its own, so changes made to ENG
 * or GER in one test do not reach the next. Calls name a language and an encoding number, where -2
 * picks the default entry. Setters change the entry in place, and the tests then read it back
 * through a getter or directly from the struct.
 */
#include "text/langreg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/heaptext.h"
#include "foundation/rbmap.h"
#include "text/langstart.h"

namespace {

class LangRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
  }
  void TearDown() override {
    EXPECT_EQ(langDestroyTextContext(&tc), 0);
    EXPECT_EQ(tc, nullptr);
  }
  // Looks up with fresh null holders, as the lookup requires. A failed lookup is reported but does
  // not stop the test, so the result may then be null.
  EncodingEntry *entry(const char *name, int enc) {
    LanguageType *l = nullptr;
    EncodingEntry *e = nullptr;
    EXPECT_EQ(langLookup(tc, name, enc, &l, &e), 0) << name;
    return e;
  }
  std::string separators(const char *name, int enc) {
    char *copy = nullptr;
    EXPECT_EQ(langGetSeparators(tc, name, enc, &copy), 0);
    std::string s = copy != nullptr ? copy : "<none>";
    free(copy);
    return s;
  }
  TextContext *tc = nullptr;
};

TEST_F(LangRegTest, ContextDefaults) {
  EXPECT_STREQ(tc->openBracket, "[");
  EXPECT_STREQ(tc->closeBracket, "]");
  EXPECT_STREQ(tc->wildcards, "*?");
  EXPECT_STREQ(tc->fieldSeparator, ":");
  EXPECT_STREQ(tc->fieldTermChars, "*?/:_-.%");
  EXPECT_STREQ(tc->tilde, "~");
  EXPECT_STREQ(tc->openParen, "(");
  EXPECT_STREQ(tc->closeParen, ")");
  EXPECT_STREQ(tc->quote, "\"");
  EXPECT_STREQ(tc->star, "*");
  EXPECT_STREQ(tc->openBrace, "{");
  EXPECT_STREQ(tc->closeBrace, "}");
  EXPECT_STREQ(tc->booleanOperators, "AND,OR,NOT,EOR,XOR,LOR");
  EXPECT_STREQ(tc->selfDelimiting, "()\"");
  EXPECT_STREQ(tc->bracketGroupChars, ".*");
  EXPECT_EQ(tc->initialised, 1);
  ASSERT_NE(tc->languages, nullptr);
  EXPECT_GT(tc->languages->names->count, 72);
  EXPECT_EQ(tc->languages->stoplists->count, 0);
}

TEST_F(LangRegTest, LookupLimitsAndCodes) {
  LanguageType *l = nullptr;
  EncodingEntry *e = nullptr;
  // The limit lies between these two lengths: a name of 62 characters is searched for and not
  // found, while one of 63 is refused before it can count as unknown.
  std::string name62(62, 'X'), name63(63, 'X');
  HeapText t62(name62), t63(name63);
  EXPECT_EQ(langLookup(tc, t62.p, -2, &l, &e), LANG_NOT_FOUND);
  EXPECT_EQ(langLookup(tc, t63.p, -2, &l, &e), LANG_NAME_TOO_LONG);
  EXPECT_EQ(langLookup(tc, "", -2, &l, &e), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langLookup(tc, nullptr, -2, &l, &e), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langLookup(nullptr, "ENG", -2, &l, &e), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langLookup(tc, "ENG", -2, nullptr, &e), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langLookup(tc, "ENG", -2, &l, nullptr), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langLookup(tc, "KLINGON", -2, &l, &e), LANG_NOT_FOUND);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(langLookup(tc, "English", 1, &l, &e), 0);
  EXPECT_EQ(e->encodingId, 1);
  // Keeps the language pointer so that the next call gets two filled holders. The call after it
  // fills only the entry holder, which is enough to be refused.
  LanguageType *again = l;
  EncodingEntry *set = e;
  EXPECT_EQ(langLookup(tc, "English", 1, &again, &e), LANG_BAD_ARGUMENT);  // holders already set
  l = nullptr;
  EXPECT_EQ(langLookup(tc, "English", 1, &l, &set), LANG_BAD_ARGUMENT);
  e = nullptr;
  // A language that lacks the encoding: the language is still handed back.
  EXPECT_EQ(langLookup(tc, "english", 5, &l, &e), LANG_NOT_FOUND);
  EXPECT_NE(l, nullptr);
  EXPECT_EQ(e, nullptr);

  EXPECT_EQ(langExists(tc, "ENGLISH", 0), LANG_PRESENT);
  EXPECT_EQ(langExists(tc, "ENGLISH", 5), LANG_ABSENT);
  EXPECT_EQ(langExists(tc, "KLINGON", -2), LANG_ABSENT);
  EXPECT_EQ(langExists(tc, t63.p, -2), LANG_NAME_TOO_LONG);
  int id = 0;
  EXPECT_EQ(langGetLanguageId(tc, "JAPANESE", &id), 0);
  EXPECT_EQ(id, 19);
  EXPECT_EQ(langGetLanguageId(tc, "KLINGON", &id), LANG_ABSENT);
  // An unknown name also overwrites the id with -1, so the 19 from the previous call does not
  // linger.
  EXPECT_EQ(id, -1);
  EXPECT_EQ(langGetLanguageId(tc, "", &id), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langGetLanguageId(tc, "ENG", nullptr), LANG_BAD_ARGUMENT);
}

TEST_F(LangRegTest, AddingLanguagesRefusesTakenNames) {
  // The counts are taken first to show that a refused addition leaves nothing behind, even when
  // only its second name is taken.
  LanguageTable *t = tc->languages;
  int before = t->languageCount;
  int names = t->names->count;
  EXPECT_EQ(langAddLanguage(t, 70, 2, "KLI", "english"), LANG_DUPLICATE);
  EXPECT_EQ(langAddLanguage(t, 70, 2, "KLI", "kli"), LANG_DUPLICATE);  // twice in itself
  EXPECT_EQ(langAddLanguage(t, 70, 0), LANG_NOT_FOUND);
  EXPECT_EQ(langAddLanguage(nullptr, 70, 1, "KLI"), LANG_BAD_ARGUMENT);
  EXPECT_EQ(t->languageCount, before);
  EXPECT_EQ(t->names->count, names);
  ASSERT_EQ(langAddLanguage(t, 70, 2, "kli", "Klingon"), 0);
  EXPECT_EQ(t->languageCount, before + 1);
  // A new language is appended, so its index is the old count. Its names are stored in upper case,
  // whatever case they were given in.
  LanguageType *l = t->languages[before];
  EXPECT_STREQ(l->names[0], "KLI");
  EXPECT_STREQ(l->names[1], "KLINGON");
  // Entries: only for present languages, one per encoding.
  EXPECT_EQ(langAddEncodingEntry(tc, t, "VULCAN", 1, 2, 2, -1, "", "-", "", ".", ",", 1), LANG_DUPLICATE);
  ASSERT_EQ(langAddEncodingEntry(tc, t, "klingon", 1, 2, 2, -1, "-/", "-", "!", ".", ",", 1), 0);
  EXPECT_EQ(langAddEncodingEntry(tc, t, "KLI", 1, 2, 2, -1, "", "-", "", ".", ",", 1), LANG_DUPLICATE);
  EXPECT_EQ(langExists(tc, "klingon", 1), LANG_PRESENT);
  // Space and newline come first, then the given characters, then carriage return and tab.
  EXPECT_EQ(separators("kli", 1), " \n-/\r\t");
  // Joined from three of the arguments above: the extra sentence end "!", the sentence end "." and
  // the clause mark ",".
  EXPECT_STREQ(entry("kli", 1)->sentencePunctuation, "!.,");
  // An entry in an encoding without character operations keeps what was set.
  EXPECT_EQ(langAddEncodingEntry(tc, t, "KLI", 5, 2, 2, -1, "", "-", "", ".", ",", 1), LANG_NOT_FOUND);
  // The entry is there although the call that added it failed, so the return code alone does not
  // tell whether the table changed.
  EXPECT_EQ(langExists(tc, "klingon", 5), LANG_PRESENT);
}

TEST_F(LangRegTest, SeparatorSetsAreBuiltCharacterByCharacter) {
  ASSERT_EQ(langSetSeparators(tc, "ENG", 1, "-/"), 0);
  EXPECT_EQ(separators("ENG", 1), " \n-/\r\t");
  // Repeats are dropped and each character keeps its first place. The space and newline given here
  // are already in the fixed part, so the result equals that of "-/".
  ASSERT_EQ(langSetSeparators(tc, "ENG", 1, "--// \n"), 0);
  EXPECT_EQ(separators("ENG", 1), " \n-/\r\t");
  ASSERT_EQ(langSetAugmentSeparators(tc, "ENG", 1, "/"), 0);
  EXPECT_EQ(separators("ENG", 1), " \n-/\r\t");
  // Multi-byte separators: an en dash and a no-break space are added once,
  // and a copyright sign that shares the no-break space's lead byte does
  // not take the no-break space out with it.
  ASSERT_EQ(langSetAugmentSeparators(tc, "ENG", 1, "\xE2\x80\x93\xC2\xA0\xE2\x80\x93"), 0);
  EXPECT_EQ(separators("ENG", 1), " \n-/\r\t\xE2\x80\x93\xC2\xA0");
  ASSERT_EQ(langSetDiminishSeparators(tc, "ENG", 1, "\xC2\xA9\xE2\x80\x93"), 0);
  EXPECT_EQ(separators("ENG", 1), " \n-/\r\t\xC2\xA0");
  // Even one of the fixed four can be taken out, and it stays out until the set is built or
  // augmented again.
  ASSERT_EQ(langSetDiminishSeparators(tc, "ENG", 1, " "), 0);
  EXPECT_EQ(separators("ENG", 1), "\n-/\r\t\xC2\xA0");
  // Augmenting puts the fixed four back.
  ASSERT_EQ(langSetAugmentSeparators(tc, "ENG", 1, ""), 0);
  EXPECT_EQ(separators("ENG", 1), " \n-/\r\t\xC2\xA0");
  // In the 8-bit entry every byte is a separator of its own.
  ASSERT_EQ(langSetSeparators(tc, "ENG", 0, "\xC2\xA0\xA0"), 0);
  EXPECT_EQ(separators("ENG", 0), " \n\xC2\xA0\r\t");
  ASSERT_EQ(langSetDiminishSeparators(tc, "ENG", 0, "\xA0"), 0);
  EXPECT_EQ(separators("ENG", 0), " \n\xC2\r\t");
  // The UTF-8 French entry splits at the apostrophe, the 8-bit one does not.
  EXPECT_NE(separators("FRE", 1).find('\''), std::string::npos);
  EXPECT_EQ(separators("FRE", 0).find('\''), std::string::npos);
  char held[] = "x";
  char *copy = held;
  EXPECT_EQ(langGetSeparators(tc, "ENG", 1, &copy), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langSetSeparators(tc, "ENG", 1, nullptr), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langSetSeparators(tc, "KLINGON", 1, "-"), LANG_NOT_FOUND);
  EXPECT_EQ(langSetAugmentSeparators(tc, "ENG", 7, "-"), LANG_NOT_FOUND);
}

// Modes 0 to 7 are presets. From 8 up, the values 8, 16, 32, 64 and 128 switch on flags 1 to 5,
// flag 0 is on as well, and the lowest three bits are ignored. So 100 is 64 + 32 + 4, sets flags 3
// and 4, and reads back as 96. A combination that equals a preset reads back as that preset: 56 is
// 8 + 16 + 32, the same flags as mode 1, and 255 gives mode 4.
TEST_F(LangRegTest, ProperNamesModesAndTheirBits) {
  struct Case {
    int mode;
    int flags[6];
    int readBack;
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0}, 0},   {1, {1, 1, 1, 1, 0, 0}, 1},   {2, {1, 1, 0, 1, 0, 0}, 2},
      {3, {1, 1, 1, 1, 0, 1}, 3},   {4, {1, 1, 1, 1, 1, 1}, 4},   {5, {1, 0, 1, 1, 0, 1}, 5},
      {6, {1, 0, 1, 1, 1, 1}, 6},   {7, {1, 0, 1, 0, 1, 1}, 7},   {8, {1, 1, 0, 0, 0, 0}, 8},
      {56, {1, 1, 1, 1, 0, 0}, 1},  {136, {1, 1, 0, 0, 0, 1}, 136}, {255, {1, 1, 1, 1, 1, 1}, 4},
      {9, {1, 1, 0, 0, 0, 0}, 8},   {100, {1, 0, 0, 1, 1, 0}, 96},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(langSetProperNames(tc, "ENG", 1, c.mode, nullptr), 0) << c.mode;
    EncodingEntry *e = entry("ENG", 1);
    // The entry keeps flag 0 in a field of its own and flags 1 to 5 in an array, hence the shift
    // by one in the next check.
    EXPECT_EQ(e->properNames, c.flags[0]) << c.mode;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(e->properNameFlags[i], c.flags[i + 1]) << c.mode << " flag " << i + 1;
    int mode = -100;
    EXPECT_EQ(langGetProperNames(tc, "ENG", 1, &mode, nullptr), 0);
    EXPECT_EQ(mode, c.readBack) << c.mode;
    // The nines show that all six flags are written. The tag has to be in place before the call,
    // since an untagged record is refused even when it is only to be filled.
    ProperNameFlags record{{9, 9, 9, 9, 9, 9}, LANG_PROPER_NAMES_TAG};
    EXPECT_EQ(langGetProperNames(tc, "ENG", 1, nullptr, &record), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(record.flags[i], c.flags[i]) << c.mode;
  }
  for (int bad : {256, 300, -2, -100}) {
    EXPECT_EQ(langSetProperNames(tc, "ENG", 1, bad, nullptr), LANG_NOT_FOUND) << bad;
    EXPECT_EQ(langSetProperNames(tc, "KLINGON", 1, bad, nullptr), LANG_NOT_FOUND) << bad;
  }
}

TEST_F(LangRegTest, ProperNamesRecordsAreTaggedAndNeverContradictory) {
  ProperNameFlags record{{1, 0, 1, 0, 1, 0}, LANG_PROPER_NAMES_TAG};
  ASSERT_EQ(langSetProperNames(tc, "GER", 0, LANG_PROPER_NAMES_FROM_RECORD, &record), 0);
  int mode = 0;
  EXPECT_EQ(langGetProperNames(tc, "GER", 0, &mode, nullptr), 0);
  // Flag 2 counts 16 and flag 4 counts 64. No preset has just these flags, so the sum itself is
  // the mode.
  EXPECT_EQ(mode, 16 + 64);
  // Joining off while ways of joining are asked for: refused, nothing changes.
  ProperNameFlags contradictory{{0, 1, 0, 0, 0, 0}, LANG_PROPER_NAMES_TAG};
  EXPECT_EQ(langSetProperNames(tc, "GER", 0, LANG_PROPER_NAMES_FROM_RECORD, &contradictory), LANG_NOT_FOUND);
  EXPECT_EQ(langGetProperNames(tc, "GER", 0, &mode, nullptr), 0);
  EXPECT_EQ(mode, 16 + 64);
  // With flag 0 off, the other five must be off too, and then the record is accepted.
  ProperNameFlags off{{0, 0, 0, 0, 0, 0}, LANG_PROPER_NAMES_TAG};
  EXPECT_EQ(langSetProperNames(tc, "GER", 0, LANG_PROPER_NAMES_FROM_RECORD, &off), 0);
  EXPECT_EQ(entry("GER", 0)->properNames, 0);
  ProperNameFlags untagged{{1, 1, 1, 1, 1, 1}, 0};
  EXPECT_EQ(langSetProperNames(tc, "GER", 0, LANG_PROPER_NAMES_FROM_RECORD, &untagged), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langSetProperNames(tc, "GER", 0, LANG_PROPER_NAMES_FROM_RECORD, nullptr), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langGetProperNames(tc, "GER", 0, nullptr, &untagged), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langGetProperNames(tc, "GER", 0, nullptr, nullptr), LANG_BAD_ARGUMENT);
}

TEST_F(LangRegTest, FlagAndStringSetters) {
  // The value 3 is out of range for this setting, while 2 is accepted below.
  EXPECT_EQ(langSetIndexNumbers(tc, "ENG", 0, 3), LANG_NOT_FOUND);
  EXPECT_EQ(langSetIndexNumbers(tc, "KLINGON", 0, 3), LANG_NOT_FOUND);
  EXPECT_EQ(langSetIndexNumbers(tc, "KLINGON", 0, 1), LANG_NOT_FOUND);
  EXPECT_EQ(langSetIndexNumbers(nullptr, "ENG", 0, 1), LANG_BAD_ARGUMENT);
  ASSERT_EQ(langSetIndexNumbers(tc, "ENG", 0, 2), 0);
  EXPECT_EQ(entry("ENG", 0)->indexNumbers, 2);
  // The default entry of ENG is the one with encoding 0, so only that one changes and the entry
  // for encoding 1 keeps its stemming.
  ASSERT_EQ(langSetStemming(tc, "ENG", -2, 0), 0);
  ASSERT_EQ(langSetTransliteration(tc, "ENG", 1, 0), 0);
  EXPECT_EQ(entry("ENG", 0)->stemming, 0);
  EXPECT_EQ(entry("ENG", 1)->stemming, 1);
  EXPECT_EQ(entry("ENG", 1)->transliteration, 0);
  ASSERT_EQ(langSetHyphenChars(tc, "ENG", 1, "-\xE2\x80\x90"), 0);
  EXPECT_STREQ(entry("ENG", 1)->hyphenChars, "-\xE2\x80\x90");
  ASSERT_EQ(langSetDecimalMarks(tc, "ENG", 1, ".,"), 0);
  EXPECT_STREQ(entry("ENG", 1)->decimalMarks, ".,");
  ASSERT_EQ(langSetApostrophes(tc, "ENG", 1, "'\xE2\x80\x99"), 0);
  EXPECT_STREQ(entry("ENG", 1)->apostrophes, "'\xE2\x80\x99");
  ASSERT_EQ(langSetExtraSentenceEnds(tc, "ENG", 1, "\xE3\x80\x82"), 0);
  ASSERT_EQ(langSetSentenceEnds(tc, "ENG", 1, ".!"), 0);
  ASSERT_EQ(langSetClausePunctuation(tc, "ENG", 1, ";"), 0);
  // The joined text is rebuilt by each of the three setters, in the fixed order of extra ends,
  // sentence ends and clause marks. Emptying the sentence ends below removes only the middle part.
  EXPECT_STREQ(entry("ENG", 1)->sentencePunctuation, "\xE3\x80\x82.!;");
  ASSERT_EQ(langSetSentenceEnds(tc, "ENG", 1, ""), 0);
  EXPECT_STREQ(entry("ENG", 1)->sentencePunctuation, "\xE3\x80\x82;");
  ASSERT_EQ(langSetSentenceEndMode(tc, "ENG", 1, 2), 0);
  EXPECT_EQ(entry("ENG", 1)->sentenceEndMode, 2);
  EXPECT_EQ(langSetHyphenChars(tc, "ENG", 1, nullptr), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langSetSentenceEnds(tc, nullptr, 1, "."), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langSetDecimalMarks(tc, "ENG", 9, "."), LANG_NOT_FOUND);
}

TEST(LangRegEntry, NewEntryDefaultsAndDestroy) {
  EncodingEntry *e = nullptr;
  ASSERT_EQ(langCreateEncodingEntry(&e), 0);
  // A new entry holds empty strings rather than null pointers, so its texts can be read before
  // they are set.
  for (const char *s : {e->hyphenChars, e->separators, e->decimalMarks, e->extraTokenChars, e->secondExtraChars,
                        e->extraSentenceEnds, e->sentenceEnds, e->clausePunctuation, e->sentencePunctuation}) {
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
  }
  EXPECT_STREQ(e->apostrophes, "'");
  EXPECT_EQ(e->stemming, 1);
  EXPECT_EQ(e->transliteration, 1);
  EXPECT_EQ(e->pluginEncoding, -1);
  EXPECT_EQ(e->pluginLibrary, nullptr);
  EncodingEntry *held = e;
  EXPECT_EQ(langCreateEncodingEntry(&held), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langCreateEncodingEntry(nullptr), LANG_BAD_ARGUMENT);
  langDestroyEncodingEntry(&e);
  EXPECT_EQ(e, nullptr);
  // Destroying an empty holder, or passing none, does nothing for an entry. For a context the same
  // two cases return an error code.
  langDestroyEncodingEntry(&e);
  langDestroyEncodingEntry(nullptr);
  TextContext *tc = nullptr;
  EXPECT_EQ(langDestroyTextContext(&tc), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langDestroyTextContext(nullptr), LANG_BAD_ARGUMENT);
}

// Stoplists in the table's map are released with the table.
int gReleased = 0;
// Stands in for the real release function: it counts its calls and frees the plain malloc blocks
// that the test stores as lists.
void releaseList(Stoplist **ppList) {
  ++gReleased;
  free(*ppList);
  *ppList = nullptr;
}

TEST(LangRegStoplists, TheTableReleasesItsStoplists) {
  ASSERT_EQ(langInitialise(), 0);
  TextContext *tc = nullptr;
  ASSERT_EQ(langCreateTextContext(&tc), 0);
  // The keys are static, so they outlive the map that is given them.
  static char keyA[] = "a.txt ENG ASCII PRE", keyB[] = "a.txt ENG ASCII POST";
  tc->languages->releaseStoplist = releaseList;
  ASSERT_NE(rbmapInsert(tc->languages->stoplists, keyA, malloc(16)), nullptr);
  ASSERT_NE(rbmapInsert(tc->languages->stoplists, keyB, malloc(16)), nullptr);
  // Set to zero just before the destruction, so the count of 2 means one release for each of the
  // two lists.
  gReleased = 0;
  EXPECT_EQ(langDestroyTextContext(&tc), 0);
  EXPECT_EQ(gReleased, 2);
}

}  // namespace
