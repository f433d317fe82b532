/*
 * Checks the wildcard matcher in three ways: tables of chosen pattern and text pairs, long inputs
 * that must finish, and an exhaustive comparison with a recursive reference on short strings. The
 * list tests build on the same rules: patterns joined by AND, separator lists, and parsed
 * PatternList objects, which are matched in upper case unless caseSensitive is set. The last two
 * tests make allocations fail during a parse and check that the caller's list stays as it was.
 */
#include "foundation/wildcard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "heaptext.h"
#include "nomemory.h"
#include "allocfail.h"

namespace {

int match(const std::string &pattern, const std::string &text) {
  HeapText p(pattern), t(text);  // exact sizes: no read past either
  return strWildcardMatch(p.p, t.p);
}

}  // namespace

TEST(Wildcard, PatternSemantics) {
  // A '*' directly before '*' or '?' is an escape for that character, so "a**" matches "a*" but
  // not "ab", and "***" is a literal star followed by a wildcard star. The trailing "*?*" is the
  // one exception, shown in the last rows.
  struct Case {
    const char *pattern, *text;
    int expected;
  } cases[] = {
      {"*.idx", "a.idx", 1},   {"*.idx", ".idx", 1},   {"*.idx", "a.idx.bak", 0}, {"*.idx", "a.IDX", 0},
      {"a?c", "abc", 1},       {"a?", "a", 0},         {"a?", "ab", 1},           {"?", "", 0},
      {"a**", "a*", 1},        {"a**", "ab", 0},       {"a*?", "a?", 1},          {"a*?", "ab", 0},
      {"*", "", 1},            {"*", "anything", 1},   {"", "", 1},               {"", "a", 0},
      {"abc", "abc", 1},       {"abc", "abcd", 0},     {"abc", "ab", 0},          {"a*c", "ac", 1},
      {"a*c", "abbbc", 1},     {"a*c", "abbbcd", 0},   {"a*b*c", "aXbYbZc", 1},   {"a*b*c", "acb", 0},
      {"*ab", "aab", 1},       {"*ab", "abab", 1},     {"*a?c", "xabcaxc", 1},    {"***", "*", 1},
      {"***", "*abc", 1},      {"***", "abc", 0},      {"x*", "x", 1},            {"*x*", "abc", 0},
      {"*x*", "abxc", 1},      {"?*", "", 0},          {"?*", "q", 1},            {"*\xe9*", "caf\xe9!", 1},
      // the trailing "*?*" rule: a '?' anywhere since the last '?' of the pattern
      {"ab*?*", "ab?x", 1},    {"ab*?*", "abc?d", 1},  {"ab*?*", "abcd", 0},      {"*?*", "no", 0},
      {"*?*", "a?b", 1},       {"*?*", "", 0},         {"?b*?*", "?bcd", 0},      {"?b*?*", "xbc?", 1},
      {"a*?x", "a?x", 1},      {"a*?x", "abx", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(match(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
  EXPECT_EQ(strWildcardMatch(nullptr, "a"), 0);
  EXPECT_EQ(strWildcardMatch("a", nullptr), 0);
}

TEST(Wildcard, PathologicalPatternsFinish) {
  // an exponential backtracking matcher would never finish these
  std::string as(10000, 'a');
  EXPECT_EQ(match("*a*a*a*a*a*a*a*a*b", as), 0);
  EXPECT_EQ(match("*a*a*a*a*a*a*a*a*a", as), 1);
  EXPECT_EQ(match("*a*a*a*a*a*a*a*a*b", as + "b"), 1);
  std::string star;
  for (int i = 0; i < 200; ++i) star += "*a";
  EXPECT_EQ(match(star + "*b", as), 0);
  EXPECT_EQ(match(std::string(2000, '?') + "*b", as), 0);
  // The first letter is not a '?', so the trailing rule has to search all 10000 letters before it
  // can answer 0.
  EXPECT_EQ(match("*?*", as), 0);
  std::string questions(2000, '?');
  EXPECT_EQ(match(questions + "*", as), 1);
  EXPECT_EQ(match("*" + questions, as), 0);  // "*?" is a literal '?'
  // Here the star stands before 'a', so the '?' are ordinary ones: the star takes 7999 letters,
  // 'a' one and the '?' the last 2000.
  EXPECT_EQ(match("*a" + questions, as), 1);
}

TEST(Wildcard, ConjunctionsAndLists) {
  // Each part between the AND words has to match the whole text by itself, so the order of the
  // parts does not matter.
  struct All {
    const char *pattern, *text;
    int expected;
  } all[] = {
      {"*a* AND *b*", "cab", 1}, {"*a* AND *x*", "cab", 0}, {"c* AND *b AND *a*", "cab", 1},
      {"*a* AND ", "cab", 0},    // an empty part matches only an empty text
      {"plain", "plain", 1},
  };
  for (const All &c : all) EXPECT_EQ(strWildcardMatchAll(c.pattern, c.text), c.expected) << c.pattern;
  EXPECT_EQ(strWildcardMatchAll(nullptr, "a"), 0);
  EXPECT_EQ(strWildcardMatchAll("a", nullptr), 0);

  // expected is the answer with case respected, noCase the answer without. A null text is accepted
  // by a null, empty or "*" list, but not by a list of other patterns. An item may itself be a
  // conjunction, as in the last row.
  struct List {
    const char *list, *text;
    int expected, noCase;
  } lists[] = {
      {nullptr, "", 1, 1},          {nullptr, nullptr, 1, 1},   {"", "x", 0, 0},
      {"", nullptr, 1, 1},          {"*", "anything", 1, 1},    {"*", nullptr, 1, 1},
      {"*.idx,*.xml", "a.xml", 1, 1}, {"*.idx,*.xml", "a.XML", 0, 1}, {"*.idx,*.xml", "a.txt", 0, 0},
      {"QUERY,SUGGEST", "query", 0, 1}, {"a*, *b", "xb", 0, 0},  // the blank is part of the item
      {"*.idx,*.xml", nullptr, 0, 0}, {",,", "x", 0, 0},
      {"*a* AND *b*,zz", "ab", 1, 1},
  };
  for (const List &c : lists) {
    EXPECT_EQ(strMatchList(c.list, c.text, ","), c.expected) << (c.list ? c.list : "NULL");
    EXPECT_EQ(strMatchListNoCase(c.list, c.text, ","), c.noCase) << (c.list ? c.list : "NULL");
  }
  // The last argument is a set of separator characters, not one separator string: the list splits
  // at the blank and at the semicolon.
  EXPECT_EQ(strMatchList("a b;c", "c", " ;"), 1);
}

TEST(Wildcard, PatternLists) {
  // A null pointer makes the first parse create the holder; the later calls reuse it together with
  // its caseSensitive setting.
  PatternList *list = nullptr;
  EXPECT_EQ(strPatternListParse("foo*,BAR", ",", &list), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2);
  EXPECT_STREQ(list->patterns[0], "FOO*");
  struct Case {
    const char *text;
    int expected;
  } cases[] = {{"Foobar", 1}, {"bar", 1}, {"BAR", 1}, {"baz", 0}, {"", 0}, {nullptr, 0}};
  for (const Case &c : cases) EXPECT_EQ(strMatchPatternList(list, c.text), c.expected) << (c.text ? c.text : "NULL");

  // UTF-8 aware upper-casing on both sides
  EXPECT_EQ(strPatternListParse("caf\xC3\xA9*", ",", &list), 1);  // reused: the old patterns freed
  EXPECT_EQ(list->count, 1);
  EXPECT_EQ(strMatchPatternList(list, "CAF\xC3\x89 noir"), 1);
  EXPECT_EQ(strMatchPatternList(list, "caf\xC3\xA9"), 1);

  // Has to be set before the parse, because that is when the patterns are upper-cased: "Ab?" is
  // now kept as written.
  list->caseSensitive = 1;
  EXPECT_EQ(strPatternListParse("Ab?", ",", &list), 1);
  EXPECT_STREQ(list->patterns[0], "Ab?");
  EXPECT_EQ(strMatchPatternList(list, "Abc"), 1);
  EXPECT_EQ(strMatchPatternList(list, "abc"), 0);

  EXPECT_EQ(strPatternListParse(",,", ",", &list), 1);  // no items
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->patterns, nullptr);
  // A holder without patterns accepts an empty or null text, which the holder with two patterns
  // above refused.
  EXPECT_EQ(strMatchPatternList(list, ""), 1);
  EXPECT_EQ(strMatchPatternList(list, nullptr), 1);
  EXPECT_EQ(strMatchPatternList(list, "x"), 0);

  EXPECT_EQ(strPatternListParse("", ",", &list), 0);  // nothing changed
  EXPECT_EQ(strPatternListParse(nullptr, ",", &list), 0);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(strPatternListParse("*,x", ",", &list), 1);
  EXPECT_EQ(strMatchPatternList(list, "whatever"), 1);
  strPatternListFree(&list);
  EXPECT_EQ(list, nullptr);
  // The first call set the pointer to null, so a second free has nothing to do.
  strPatternListFree(&list);
  strPatternListFree(nullptr);
  EXPECT_EQ(strMatchPatternList(nullptr, "x"), 0);
  EXPECT_EQ(strPatternListParse("a", ",", nullptr), 0);
}

namespace {

// The matching rules written as plain recursion (exponential, for small
// inputs only): the reference the bounded matcher must agree with.
int referenceMatch(const char *p, const char *t, const char *runStart) {
  // runStart is the place in the text just after the character taken by the pattern's latest '?',
  // and the trailing "*?*" rule searches from there. With "?b*?*" and "?bcd" the leading '?' moves
  // runStart past the text's own '?', none is left in "bcd", and the answer is 0.
  for (;;) {
    if (*p == 0 && *t == 0) return 1;
    if (*p == '?') {
      if (*t == 0) return 0;
      ++p;
      ++t;
      runStart = t;
      continue;
    }
    // The escape pairs must be tested before the general star case below, which would read "*?" as
    // a wildcard followed by a literal.
    if (*p == '*' && (p[1] == '*' || p[1] == '?')) {
      if (*t != p[1]) {
        // A mismatch can still succeed when the rest of the pattern is exactly "*?*": "ab*?*" with
        // "abc?d" fails on 'c', but a '?' lies further on in the run.
        if (strcmp(p, "*?*") == 0) return strchr(runStart, '?') != nullptr;
        return 0;
      }
      p += 2;
      ++t;
      continue;
    }
    if (*p == '*' && p[1] == 0) return 1;
    if (*p == '*') {
      // Tries each place where the character after the star occurs. That character is not the
      // terminator, which the case above has taken, so s + 1 stays inside the string.
      for (const char *s = strchr(t, p[1]); s != nullptr; s = strchr(s + 1, p[1])) {
        if (referenceMatch(p + 1, s, runStart)) return 1;
      }
      return 0;
    }
    // This also covers a string that ends before the other, so neither pointer moves past its
    // terminator.
    if (*p != *t) return 0;
    ++p;
    ++t;
  }
}

}  // namespace

TEST(Wildcard, AgreesWithTheRecursiveRulesOnEveryShortInput) {
  // every pattern up to 5 bytes over {a, b, ?, *} against every text up to 5
  // bytes over {a, b, ?}
  const char patAlphabet[] = {'a', 'b', '?', '*'};
  const char textAlphabet[] = {'a', 'b', '?'};
  std::vector<std::string> patterns{""}, texts{""};
  // The strings from start to end are those of length len - 1, and each is extended by every
  // letter. end is fixed before the loop because push_back grows the vector. This gives 1 + 4 + 16
  // + 64 + 256 + 1024 = 1365 patterns, and the loop below 364 texts.
  for (size_t len = 1, start = 0; len <= 5; ++len) {
    size_t end = patterns.size();
    for (size_t i = start; i < end; ++i)
      for (char c : patAlphabet) patterns.push_back(patterns[i] + c);
    start = end;
  }
  for (size_t len = 1, start = 0; len <= 5; ++len) {
    size_t end = texts.size();
    for (size_t i = start; i < end; ++i)
      for (char c : textAlphabet) texts.push_back(texts[i] + c);
    start = end;
  }
  int disagreements = 0;
  for (const std::string &p : patterns) {
    for (const std::string &t : texts) {
      int expected = referenceMatch(p.c_str(), t.c_str(), t.c_str());
      // The counter rises only on a disagreement; the first nine are printed, the rest just
      // counted.
      if (strWildcardMatch(p.c_str(), t.c_str()) != expected && ++disagreements < 10)
        ADD_FAILURE() << "pattern '" << p << "' text '" << t << "' expected " << expected;
    }
  }
  EXPECT_EQ(disagreements, 0);
}

// Exhausted memory while parsing a pattern list answers 0 and leaves the
// holder as it was (the leak checker sees any item lost on the way).
TEST(Wildcard, PatternListParseWithoutMemory) {
  PatternList *list = nullptr;
  {
    nomemory::Scope scope;
    EXPECT_EQ(strPatternListParse("a*,b?,c", ",", &list), 0);
  }
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(strPatternListParse("a*,b?,c", ",", &list), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 3);
  strPatternListFree(&list);
}

// A list parsed again keeps its old patterns whichever allocation of the new
// parse fails (C or C++), and gets the new ones when none fails.
TEST(Wildcard, ReparsingWithoutMemoryKeepsTheOldPatterns) {
  auto patterns = [](const PatternList *l) {
    std::string out;
    for (int32_t i = 0; i < l->count; ++i) out.append(l->patterns[i]).append("|");
    return out;
  };
  int failures = 0;
  // Each round starts with a fresh list and lets the failure come one allocation later, until a
  // parse runs through without meeting one.
  for (long succeed = 0; succeed < 1000; ++succeed) {
    PatternList *list = nullptr;
    ASSERT_EQ(strPatternListParse("old*,keep?", ",", &list), 1);
    int rc;
    bool reached;
    {
      allocfail::Scope scope(succeed, true);
      rc = strPatternListParse("new1,new2*,new3", ",", &list);
      reached = scope.failed();
    }
    ASSERT_NE(list, nullptr);
    if (rc == 1) {
      EXPECT_EQ(patterns(list), "NEW1|NEW2*|NEW3|") << succeed;
    } else {
      ++failures;
      EXPECT_EQ(patterns(list), "OLD*|KEEP?|") << succeed;
      EXPECT_EQ(strMatchPatternList(list, "oldies"), 1);
    }
    strPatternListFree(&list);
    if (!reached) break;
  }
  // At least three rounds must have failed, so the sweep got beyond the first allocation of the
  // parse.
  EXPECT_GT(failures, 2);
}
