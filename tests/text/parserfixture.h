// parserfixture: the fixture of the tokenizer's tests: the library started,
// a text context and a concept parser bound to one language and encoding
// (English 8-bit unless the test's constructor names another). A test binds
// another language with bind(); both are freed after every test.
#pragma once

#include <gtest/gtest.h>

#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"

class TextParserTest : public testing::Test {
 protected:
  explicit TextParserTest(const char *language = "ENG", int encoding = 0)
      : language_(language), encoding_(encoding) {}
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
    ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
    bind(language_, encoding_);
  }
  void TearDown() override {
    langConceptParserDestroy(&parser);
    langDestroyTextContext(&tc);
  }
  void bind(const char *language, int encoding) {
    ASSERT_EQ(langConceptParserSetLanguage(parser, language, encoding), 0);
  }
  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;

 private:
  const char *language_;
  int encoding_;
};
