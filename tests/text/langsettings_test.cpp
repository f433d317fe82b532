/*
 * Checks two small groups of owned strings, the language settings and the sentence break context.
 * Both follow the same course: init first, then setters in which an empty text becomes null, then
 * a free that leaves null pointers behind.
 */
#include "text/langsettings.h"

#include <gtest/gtest.h>

namespace {

TEST(LangSettings, SettersCopyAndEmptyMeansNull) {
  LanguageSettings s;
  langSettingsInit(&s);
  EXPECT_EQ(langSettingsSetVariant(&s, "SWEDISH"), 0);
  EXPECT_EQ(langSettingsSetProtected(&s, "AND,OR"), 0);
  EXPECT_EQ(langSettingsSetLibrary(&s, "breaker"), 0);
  EXPECT_EQ(langSettingsSetWildcards(&s, "*?"), 0);
  EXPECT_EQ(langSettingsSetDirectory(&s, "/lang"), 0);
  EXPECT_STREQ(s.variant, "SWEDISH");
  EXPECT_STREQ(s.protect, "AND,OR");
  EXPECT_STREQ(s.library, "breaker");
  EXPECT_STREQ(s.wildcards, "*?");
  EXPECT_STREQ(s.directory, "/lang");
  // The buffer is changed after the call to show that the setter made its own copy. A setter that
  // kept the pointer would read "Y".
  char changing[] = "X";
  langSettingsSetVariant(&s, changing);
  changing[0] = 'Y';
  EXPECT_STREQ(s.variant, "X");
  langSettingsSetVariant(&s, "");
  langSettingsSetLibrary(&s, nullptr);
  EXPECT_EQ(s.variant, nullptr);
  EXPECT_EQ(s.library, nullptr);
  langSettingsFree(&s);
  EXPECT_EQ(s.protect, nullptr);
  langSettingsFree(&s);  // a second free is harmless
}

// Adding 0x8000 to types 4, 5 and 6 gives the same variant with " REMOVESPACE" after it. This does
// not carry over to 7: type 7 clears the library and keeps the variant, while 0x8007 changes
// neither. Unknown types also return 0, so the code does not show whether anything was set.
TEST(LangSettings, VariantByTransliterationType) {
  struct Case {
    int type;
    const char *variant;  // NULL: unchanged ("OLD")
    bool libraryCleared;
  } cases[] = {
      {4, "SIMPLIFIED", false},
      {5, "TRADITIONAL", false},
      {6, "TRADITIONAL2SIMP", false},
      {7, nullptr, true},
      {8, "WINANSI", true},
      {9, "KOI8", true},
      {12, "SWEDISH", false},
      {0x8004, "SIMPLIFIED REMOVESPACE", false},
      {0x8005, "TRADITIONAL REMOVESPACE", false},
      {0x8006, "TRADITIONAL2SIMP REMOVESPACE", false},
      {11, nullptr, false},
      {-1, nullptr, false},
      {0x8007, nullptr, false},
  };
  for (const Case &c : cases) {
    LanguageSettings s;
    langSettingsInit(&s);
    langSettingsSetVariant(&s, "OLD");
    // Both fields start with a known text, so an untouched field can be told from a cleared one.
    langSettingsSetLibrary(&s, "lib");
    EXPECT_EQ(langSettingsSetVariantByType(&s, c.type), 0);
    EXPECT_STREQ(s.variant, c.variant == nullptr ? "OLD" : c.variant) << c.type;
    if (c.libraryCleared) {
      EXPECT_EQ(s.library, nullptr) << c.type;
    } else {
      EXPECT_STREQ(s.library, "lib") << c.type;
    }
    langSettingsFree(&s);
  }
}

TEST(SentenceBreakContext, ThreeFields) {
  SentenceBreakContext c;
  sentenceBreakContextInit(&c);
  sentenceBreakContextSetVariant(&c, "SIMPLIFIED");
  sentenceBreakContextSetSecond(&c, "~");
  sentenceBreakContextSetDirectory(&c, "");
  EXPECT_STREQ(c.variant, "SIMPLIFIED");
  EXPECT_STREQ(c.second, "~");
  EXPECT_EQ(c.directory, nullptr);
  sentenceBreakContextFree(&c);
  EXPECT_EQ(c.variant, nullptr);
}

}  // namespace
