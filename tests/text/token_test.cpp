#include "text/token.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/heaptext.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"
#include "text/stoplist.h"

namespace {

class TokenTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
    ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
    ASSERT_EQ(langConceptParserSetLanguage(parser, "ENG", 0), 0);
  }
  void TearDown() override {
    langConceptParserDestroy(&parser);
    langDestroyTextContext(&tc);
  }
  static TextOptionProfile profile(int number) {
    TextOptionProfile p{};
    textoptFillProfile(&p, number);
    return p;
  }
  // One line per token: term, then markers.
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
  std::string run(const std::string &text, const TextOptionProfile &p, int *rcOut = nullptr,
                  std::vector<TokenRecord> *records = nullptr) {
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
    if (rcOut != nullptr) *rcOut = rc;
    EXPECT_TRUE(rc == 1 || rcOut != nullptr) << rc;
    tokenDestroyState(&st);
    return out;
  }
  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
};

TEST_F(TokenTest, Smoke) {
  TextOptionProfile p = profile(8);
  printf("[%s]\n", run("cat AND dog NEAR5 mouse NEARBY near5 (x OR y) \"a b\":TITLE cat:TITLE :TITLE data-base New York 1999 R2D2", p).c_str());
  p = profile(17);
  printf("[%s]\n", run("Mr. Smith went to Paris. Then etc. And USA. Then he left.", p).c_str());
}

}  // namespace
