/*
 * Checks the numbered option profiles against a table of expected flags, and the binding of a
 * concept parser to a language and one of its encoding entries. The profile tests work on their
 * own; the parser tests share a fixture that starts the library, makes a text context and creates
 * a parser on it, in that order. Setting a language looks it up through that context and fills the
 * parser's language and entry pointers, which the getters then read. Refused calls are checked by
 * their return code and, in several places, by what they leave in the holder.
 */
#include "text/concept.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "text/langreg.h"
#include "text/langstart.h"

namespace {

// The profiles as documented: the flags each number sets to 1, and the
// values it gives flag 17 (only kind-0 tokens) and flag 19 (surface level).
struct ProfileCase {
  int number;
  std::set<int> on;
  int kind0Only, surface;
};

// Row 6, for example, expects flags 6, 8, 9, 10, 12 and 14 to be 1, flag 17 to be 0, flag 19 to be
// 1 and the rest to be 0.
const ProfileCase kProfiles[] = {
    {1, {14, 16}, 1, 0},
    {2, {14, 16}, 1, 1},
    {3, {14, 16}, 0, 1},
    {4, {14, 16, 21}, 0, 1},
    {5, {9, 10}, 1, 1},
    {6, {6, 8, 9, 10, 12, 14}, 0, 1},
    {7, {2, 6, 7, 8, 9, 10, 12, 14}, 0, 1},
    {8, {0, 3, 5, 6, 8, 9, 10, 12, 14, 18}, 0, 1},
    {9, {0, 3, 9, 10, 14, 18}, 0, 1},
    {10, {9, 10}, 1, 1},
    {11, {0, 3, 9, 10, 14}, 1, 1},
    {12, {0, 3, 9, 10, 14, 21}, 1, 1},
    {13, {0, 3, 10, 14, 21}, 1, 1},
    {14, {0, 1, 3, 5, 9, 10, 14, 18}, 1, 1},
    {15, {0, 3, 9, 10, 14}, 1, 1},
    {16, {2}, 1, 0},
    {17, {0, 3, 10, 11, 14, 15}, 1, 2},
    {18, {2}, 1, 0},
    {19, {1, 11, 14, 21}, 1, 3},
    {20, {0, 11, 14, 21}, 1, 1},
    {21, {0, 14}, 1, 0},
    {22, {14}, 1, 0},
    {23, {0, 11, 14, 15, 16}, 1, 2},
    {24, {14}, 1, 0},
    {25, {0, 14}, 1, 0},
    {26, {1, 2, 13}, 1, 0},
    {27, {11, 14, 16, 20}, 0, 2},
    // Numbers outside 1 to 27: the bare profile.
    {0, {}, 1, 0},
    {28, {}, 1, 0},
    {-1, {}, 1, 0},
    {1000, {}, 1, 0},
};

TEST(TextOptionProfiles, EveryNumberGivesItsFlags) {
  for (const ProfileCase &c : kProfiles) {
    TextOptionProfile *p = nullptr;
    ASSERT_EQ(textoptCreateProfile(&p, c.number), 0);
    // Goes through the whole array, so a flag that a row does not list is checked to be 0 and a
    // stray one fails. Flags 17 and 19 take their values from their own columns instead of the
    // set.
    for (int f = 0; f < TEXTOPT_FLAG_COUNT; ++f) {
      int expected = c.on.count(f) ? 1 : 0;
      if (f == TEXTOPT_KIND0_ONLY) expected = c.kind0Only;
      if (f == TEXTOPT_SURFACE_LEVEL) expected = c.surface;
      EXPECT_EQ(p->flags[f], expected) << "profile " << c.number << " flag " << f;
    }
    EXPECT_EQ(p->flags[TEXTOPT_PLUGIN_ALIGNMENT], 0);  // no numbered profile sets it
    EXPECT_EQ(p->alignBase, nullptr);
    EXPECT_EQ(textoptDestroyProfile(&p), 0);
    EXPECT_EQ(p, nullptr);
  }
}

// Creation wants an empty holder and refuses one that already points somewhere, so an existing
// profile is not overwritten. Destruction wants the opposite, a filled holder, and answers with a
// different code.
TEST(TextOptionProfiles, HoldersAreChecked) {
  TextOptionProfile held{};
  TextOptionProfile *p = &held;
  EXPECT_EQ(textoptCreateProfile(&p, 3), CONCEPT_BAD_ARGUMENT);
  EXPECT_EQ(textoptCreateProfile(nullptr, 3), CONCEPT_BAD_ARGUMENT);
  p = nullptr;
  EXPECT_EQ(textoptDestroyProfile(&p), CONCEPT_BAD_PARSER);
  EXPECT_EQ(textoptDestroyProfile(nullptr), CONCEPT_BAD_PARSER);
}

class ConceptParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
    ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
  }
  // The parser goes first because it holds a pointer to the context. GoogleTest runs this even
  // after a fatal failure in SetUp.
  void TearDown() override {
    EXPECT_EQ(langConceptParserDestroy(&parser), 0);
    EXPECT_EQ(parser, nullptr);
    langDestroyTextContext(&tc);
  }
  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
};

TEST_F(ConceptParserTest, BindsLanguageAndEncoding) {
  EXPECT_EQ(parser->language, nullptr);
  EXPECT_EQ(parser->context, tc);
  char *name = nullptr;
  int enc = -5;
  EXPECT_EQ(langConceptParserGetLanguage(parser, &name, &enc), CONCEPT_NO_LANGUAGE);
  EXPECT_EQ(langConceptParserGetEncoding(parser, nullptr), CONCEPT_NO_LANGUAGE);
  ASSERT_EQ(langConceptParserSetLanguage(parser, "french", 1), 0);
  ASSERT_EQ(langConceptParserGetLanguage(parser, &name, &enc), 0);
  EXPECT_STREQ(name, "FRE");
  EXPECT_EQ(enc, 1);
  // The name is a heap copy that the caller frees. The holder must also be set back to null, since
  // a filled one is refused by the next call.
  free(name);
  name = nullptr;
  EXPECT_EQ(langConceptParserGetEncoding(parser, nullptr), 1);
  // Encoding -2 asks for the language's default entry. The name read back is "GER" whichever
  // accepted name was used to bind.
  ASSERT_EQ(langConceptParserSetLanguage(parser, "Deutsch", -2), 0);
  EXPECT_EQ(langConceptParserGetEncoding(parser, &name), 0);  // the default entry is the 8-bit one
  EXPECT_STREQ(name, "GER");
  free(name);
  name = nullptr;
  EXPECT_EQ(parser->entry->stemmerId, 9);
}

TEST_F(ConceptParserTest, AFailedBindingLeavesNoLanguage) {
  ASSERT_EQ(langConceptParserSetLanguage(parser, "ENG", 1), 0);
  // The language is known but has no entry for encoding 5. The earlier binding to encoding 1 is
  // dropped, not kept, so a caller must bind again after a failure.
  EXPECT_EQ(langConceptParserSetLanguage(parser, "ENG", 5), LANG_NOT_FOUND);
  EXPECT_EQ(parser->language, nullptr);
  EXPECT_EQ(parser->entry, nullptr);
  EXPECT_EQ(langConceptParserGetEncoding(parser, nullptr), CONCEPT_NO_LANGUAGE);
  ASSERT_EQ(langConceptParserSetLanguage(parser, "ENG", 1), 0);
  EXPECT_EQ(langConceptParserSetLanguage(parser, nullptr, 1), CONCEPT_BAD_ARGUMENT);
  EXPECT_EQ(parser->language, nullptr);
  EXPECT_EQ(langConceptParserSetLanguage(parser, std::string(63, 'A').c_str(), 1), LANG_NAME_TOO_LONG);
  EXPECT_EQ(langConceptParserSetLanguage(nullptr, "ENG", 1), CONCEPT_BAD_PARSER);
}

TEST_F(ConceptParserTest, ArgumentsAreChecked) {
  ConceptParser *other = nullptr;
  EXPECT_EQ(langConceptParserCreate(&other, nullptr), CONCEPT_BAD_ARGUMENT);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(langConceptParserCreate(&parser, tc), CONCEPT_BAD_PARSER);  // holder already set
  EXPECT_EQ(langConceptParserCreate(nullptr, tc), CONCEPT_BAD_PARSER);
  EXPECT_EQ(langConceptParserDestroy(&other), CONCEPT_BAD_PARSER);
  ASSERT_EQ(langConceptParserSetLanguage(parser, "ENG", 0), 0);
  char held[] = "x";
  char *name = held;
  int enc = 0;
  EXPECT_EQ(langConceptParserGetLanguage(parser, &name, &enc), CONCEPT_BAD_ARGUMENT);
  EXPECT_EQ(langConceptParserGetLanguage(parser, nullptr, &enc), CONCEPT_BAD_ARGUMENT);
  // Emptied so that the next refusal can only come from the null encoding pointer.
  name = nullptr;
  EXPECT_EQ(langConceptParserGetLanguage(parser, &name, nullptr), CONCEPT_BAD_ARGUMENT);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(langConceptParserGetLanguage(nullptr, &name, &enc), CONCEPT_BAD_PARSER);
  // A parser whose context has no table cannot bind.
  TextContext bare{};
  // Creation accepts this context; the refusal comes only when a language is bound.
  ASSERT_EQ(langConceptParserCreate(&other, &bare), 0);
  EXPECT_EQ(langConceptParserSetLanguage(other, "ENG", 0), CONCEPT_BAD_PARSER);
  langConceptParserDestroy(&other);
}

}  // namespace
