/*
 * Tests the string helpers in groups: copies, searches, white space, replacement, hashing, NULL
 * arguments and exhausted memory. Functions that return new text go through take, which frees it;
 * functions that change text in place go through inPlace, which runs them on a heap copy of exact
 * size so that ASan notices an access outside it. Many cases are rows of a table, where "<NULL>"
 * stands for a NULL result as distinct from an empty string. The last tests make allocations fail
 * and check that callers keep what they held.
 */
#include "foundation/str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "allocfail.h"
#include "heaptext.h"
#include "nomemory.h"

namespace {

// Takes over a new string; "<NULL>" for NULL.
std::string take(char *s) {
  if (s == nullptr) return "<NULL>";
  std::string r(s);
  free(s);
  return r;
}

// Runs an in-place function over an exact-size copy and returns the result.
template <typename F>
std::string inPlace(const std::string &in, F f) {
  HeapText t(in);
  char *r = f(t.p);
  // Holds for each function run this way: it must return the start of the buffer, so trimming on
  // the left has to move the text instead of returning a pointer further in.
  EXPECT_EQ(r, t.p);
  return std::string(t.p);
}

}  // namespace

TEST(StrCopies, NullEmptyAndLengthRules) {
  EXPECT_EQ(take(strDup(nullptr)), "<NULL>");
  EXPECT_EQ(take(strDup("")), "");
  EXPECT_EQ(take(strDup("abc")), "abc");

  EXPECT_EQ(take(strDupN(nullptr, 0)), "");  // n = 0: new empty string even for NULL
  EXPECT_EQ(take(strDupN(nullptr, 2)), "<NULL>");
  EXPECT_EQ(take(strDupN("abc", -1)), "<NULL>");
  const char raw[] = "abc\0de";  // copies n bytes whatever they are
  // A buffer of n + 1 bytes: the zero inside the data is copied like any byte, and a terminator
  // follows at index n.
  char *five = strDupN(raw, 5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(memcmp(five, "abc\0d", 5), 0);
  EXPECT_EQ(five[5], 0);
  free(five);

  HeapText abc("abc");
  EXPECT_EQ(take(strDupMax(abc.p, 10)), "abc");  // stops at the terminator
  EXPECT_EQ(take(strDupMax(abc.p, 2)), "ab");
  EXPECT_EQ(take(strDupMax(abc.p, 0)), "");
  EXPECT_EQ(take(strDupMax(nullptr, 3)), "<NULL>");

  struct Case {
    const char *text;
    int32_t n;
    const char *left, *right;
  } cases[] = {
      {"hello", 2, "he", "lo"},   {"hello", 9, "hello", "hello"}, {"hello", 0, "<NULL>", "<NULL>"},
      {"", 3, "<NULL>", "<NULL>"}, {nullptr, 3, "<NULL>", "<NULL>"}, {"hello", -1, "<NULL>", "<NULL>"},
  };
  // A count beyond the length gives the whole text. A count of zero or less, or an empty text,
  // gives NULL and not an empty string.
  for (const Case &c : cases) {
    EXPECT_EQ(take(strLeft(c.text, c.n)), c.left);
    EXPECT_EQ(take(strRight(c.text, c.n)), c.right);
  }
  EXPECT_EQ(take(strMid("hello", 1, 3)), "ell");
  // The count is cut to what is left: from index 3 only two characters remain.
  EXPECT_EQ(take(strMid("hello", 3, 10)), "lo");
  EXPECT_EQ(take(strMid("hello", 5, 1)), "<NULL>");  // start at the length
  EXPECT_EQ(take(strMid("hello", 0, 0)), "<NULL>");
  EXPECT_EQ(take(strMid("", 0, 1)), "<NULL>");
  EXPECT_EQ(take(strMid(nullptr, 0, 1)), "<NULL>");
  EXPECT_EQ(take(strMid("hello", -1, 2)), "<NULL>");
}

TEST(StrCopies, CopyNPadsAndTerminates) {
  char target[8];
  memset(target, 'x', sizeof target);
  // Writes n + 1 bytes: two letters, then zeros up to and including target[5]. The target
  // therefore needs room for n + 1.
  EXPECT_EQ(strCopyN(target, "ab", 5), target);
  EXPECT_EQ(memcmp(target, "ab\0\0\0\0", 6), 0);
  EXPECT_EQ(target[6], 'x');  // nothing beyond target[n]
  strCopyN(target, "abcdefgh", 3);
  EXPECT_STREQ(target, "abc");
  // A NULL source counts as empty text.
  strCopyN(target, nullptr, 2);
  EXPECT_STREQ(target, "");
  EXPECT_EQ(strCopyN(nullptr, "a", 1), nullptr);
}

TEST(StrCopies, AppendAndPrependReplaceTheHeldString) {
  char *s = nullptr;
  strAppend(&s, "mid");  // NULL held string becomes a copy
  strAppend(&s, "-end");
  strPrepend(&s, "start-");
  // Appending NULL leaves the held text alone, and a NULL holder is ignored.
  strAppend(&s, nullptr);
  strAppend(nullptr, "x");
  EXPECT_EQ(take(s), "start-mid-end");
  char *t = nullptr;
  strPrepend(&t, "only");
  EXPECT_EQ(take(t), "only");
}

TEST(StrCopies, Cuts) {
  EXPECT_EQ(inPlace("key=value", [](char *t) { return strCutAt(t, "="); }), "key");
  EXPECT_EQ(inPlace("key", [](char *t) { return strCutAt(t, "="); }), "key");
  EXPECT_EQ(inPlace("line one\r\nline two", strCutAtLineEnd), "line one");
  EXPECT_EQ(inPlace("line\nx", strCutAtLineEnd), "line");
  // strCutAtSpace looks for a blank only at indexes 0 to 30. With 30 letters the blank is at index
  // 30 and is cut; with 31 it is just out of reach.
  std::string blank30 = std::string(30, 'a') + " tail";
  std::string blank31 = std::string(31, 'a') + " tail";
  EXPECT_EQ(inPlace(blank30, strCutAtSpace), std::string(30, 'a'));
  EXPECT_EQ(inPlace(blank31, strCutAtSpace), blank31);  // index 31: unchanged
  EXPECT_EQ(inPlace(" lead", strCutAtSpace), "");
  EXPECT_EQ(inPlace("", strCutAtSpace), "");
  EXPECT_EQ(strCutAtSpace(nullptr), nullptr);
}

TEST(StrSearch, FindFamily) {
  HeapText t("abcABCabc");
  EXPECT_EQ(strFind(t.p, "ABC"), t.p + 3);
  EXPECT_EQ(strFind(t.p, "zz"), nullptr);
  EXPECT_EQ(strFind(t.p, ""), t.p);
  EXPECT_EQ(strFindOrNull(nullptr, "a"), nullptr);
  EXPECT_EQ(strFindOrNull(t.p, nullptr), nullptr);
  // The match begins at index 2 and has two bytes, so the result points just behind it, at 4.
  EXPECT_EQ(strFindAfter(t.p, "cA"), t.p + 4);
  EXPECT_EQ(strFindAfter(t.p, "q"), nullptr);
  // The earlier match in the text wins, not the first pattern: "Ca" is at 5 and "BC" at 4.
  EXPECT_EQ(strFindEither(t.p, "Ca", "BC"), t.p + 4);
  EXPECT_EQ(strFindEither(t.p, "zz", "Ca"), t.p + 5);
  EXPECT_EQ(strFindEither(t.p, "zz", "yy"), nullptr);

  // case-insensitive search
  EXPECT_EQ(strFindNoCase(t.p, "bca"), t.p + 1);
  EXPECT_EQ(strFindNoCase(t.p, "CAB"), t.p + 2);
  EXPECT_EQ(strFindNoCase(t.p, ""), t.p);
  EXPECT_EQ(strFindNoCase(t.p, nullptr), t.p);
  EXPECT_EQ(strFindNoCase("", "a"), nullptr);
  EXPECT_EQ(strFindNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(strFindNoCase(t.p, "abcd"), nullptr);
  HeapText tail("xxA");
  EXPECT_EQ(strFindNoCase(tail.p, "ab"), nullptr);  // candidate at the end: no overread

  // last occurrence
  HeapText abca("abca"), upper("ABCA");
  // The last argument is 1 for a search that respects case and 0 for one that ignores it.
  EXPECT_EQ(strFindLast(abca.p, "ab", 1), abca.p);
  EXPECT_EQ(strFindLast(upper.p, "ab", 0), upper.p);
  EXPECT_EQ(strFindLast(upper.p, "ab", 1), nullptr);
  EXPECT_EQ(strFindLast(t.p, "abc", 1), t.p + 6);
  EXPECT_EQ(strFindLast(t.p, "abc", 0), t.p + 6);
  // The first six characters match from index 3, but the text ends before the X.
  EXPECT_EQ(strFindLast(t.p, "ABCabcX", 1), nullptr);
  // An empty pattern is not found here, whereas strFind answers with the start of the text.
  EXPECT_EQ(strFindLast(t.p, "", 1), nullptr);
  EXPECT_EQ(strFindLast("", "a", 1), nullptr);
  EXPECT_EQ(strFindLast(nullptr, "a", 1), nullptr);
  EXPECT_EQ(strFindLast("a", "abc", 0), nullptr);

  // The second argument is a set of characters: B is last seen at 4 and a at 6, so 6 is the
  // answer.
  EXPECT_EQ(strFindLastOf(t.p, "aB"), t.p + 6);
  EXPECT_EQ(strFindLastOf(t.p, "xyz"), nullptr);
  EXPECT_EQ(strFindLastOf("", "a"), nullptr);
  EXPECT_EQ(strFindLastOf(nullptr, "a"), nullptr);

  HeapText sp("ab\vcd");
  // The helpers use two notions of white space: this search accepts the vertical tab, while
  // strSkipWhitespace below and the trims stop at it.
  EXPECT_EQ(strFindSpace(sp.p), sp.p + 2);  // vertical tab is C white space
  EXPECT_EQ(strFindSpace("abc"), nullptr);
  EXPECT_EQ(strFindSpace(""), nullptr);
  HeapText ws(" \t\r\nx");
  EXPECT_EQ(strSkipWhitespace(ws.p), ws.p + 4);
  HeapText vt("\vx");
  EXPECT_EQ(strSkipWhitespace(vt.p), vt.p);  // vertical tab is not skipped
  HeapText allWhite("  ");
  // Text of blanks alone gives a pointer to the terminator, not NULL.
  EXPECT_EQ(strSkipWhitespace(allWhite.p), allWhite.p + 2);
  EXPECT_EQ(strSkipWhitespace(nullptr), nullptr);
}

TEST(StrSearch, CountsAndTests) {
  EXPECT_EQ(strCountChar("a,b,,c", ','), 3);
  EXPECT_EQ(strCountChar("", ','), 0);
  EXPECT_EQ(strCountChar(nullptr, ','), 0);

  struct Words {
    const char *text;
    int32_t length;
    int32_t expected;
  } words[] = {
      {"one two, three", -1, 3}, {"  a1 b2  ", -1, 2}, {"one two", 5, 2},  // run beginning within 5
      {"one two", 4, 1},         {"one two", 3, 1},    {"one", 0, 0},      {"", -1, 0},
      {nullptr, -1, 0},          {"--", -1, 0},        {"x\xe9y", -1, 2},  // 0xE9 is no ASCII letter
      {"abc", 100, 1},
  };
  // A word is a run of ASCII letters and digits. The length limits where a run may begin, not
  // where it ends: in "one two" the second word starts at index 4, so it counts with length 5 but
  // not with 4. A length of -1 means the whole text.
  for (const Words &w : words) EXPECT_EQ(strCountWords(w.text, w.length), w.expected) << (w.text ? w.text : "NULL");

  struct Ends {
    const char *text, *suffix;
    int cs, ci;
  } ends[] = {
      {"file.IDX", ".IDX", 1, 1}, {"file.idx", ".IDX", 0, 1}, {"idx", "file.idx", 0, 0},
      {"", "a", 0, 0},            {"a", "", 0, 0},             {nullptr, "a", 0, 0},
      {"a", nullptr, 0, 0},       {"abc", "abc", 1, 1},
  };
  // An empty suffix gives 0, although every text could be said to end with it.
  for (const Ends &e : ends) {
    EXPECT_EQ(strEndsWith(e.text, e.suffix), e.cs);
    EXPECT_EQ(strEndsWithNoCase(e.text, e.suffix), e.ci);
  }
  EXPECT_EQ(strEndsWithChar("path/", "/"), 1);
  EXPECT_EQ(strEndsWithChar("path", "/x"), 0);
  EXPECT_EQ(strEndsWithChar("", "/"), 0);
  EXPECT_EQ(strEndsWithChar(nullptr, "/"), 0);
  EXPECT_EQ(strEndsWithChar("a", ""), 0);

  char a0[] = "Alpha", a2[] = "gamma";
  // The NULL entry in the middle must be passed over, since the match in the first table lookup
  // comes after it.
  char *array[] = {a0, nullptr, a2};
  EXPECT_EQ(strArrayContains(array, 3, "gamma", 1), 1);
  EXPECT_EQ(strArrayContains(array, 3, "ALPHA", 1), 0);
  EXPECT_EQ(strArrayContains(array, 3, "ALPHA", 0), 1);
  // Entries are compared as a whole; a prefix does not count.
  EXPECT_EQ(strArrayContains(array, 3, "alph", 0), 0);
  EXPECT_EQ(strArrayContains(array, 0, "gamma", 1), 0);
  EXPECT_EQ(strArrayContains(nullptr, 3, "gamma", 1), 0);
  EXPECT_EQ(strArrayContains(array, 3, nullptr, 1), 0);

  for (char c : std::string("\n\r \"='.,/;:!-{}()")) EXPECT_EQ(strIsWordBreak(c), 1) << c;
  // The tab and the question mark do not break words, unlike the blank and the full stop.
  for (char c : std::string("aZ0_\t?&[]")) EXPECT_EQ(strIsWordBreak(c), 0) << c;
  EXPECT_EQ(strIsWordBreak(0xE9), 0);
}

// The lead byte gives the length, and each following byte must be a continuation byte. The
// terminator is none, so a cut sequence ends the check there and gives 0. The old five and six
// byte forms are accepted.
TEST(StrSearch, Utf8SequenceLength) {
  struct Case {
    std::string bytes;
    int expected;
  } cases[] = {
      {"A", 1},
      {"\xC3\xA9", 2},
      {"\xE3\x81\x82", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xF8\x88\x80\x80\x80", 5},
      {"\xFC\x84\x80\x80\x80\x80", 6},
      {"\x80", 0},            // continuation byte
      {"\xFE", 0},            // never a lead byte
      {"\xFF", 0},
      {"\xC3", 0},            // truncated by the terminator
      {"\xE3\x81", 0},
      {"\xE3\x41\x82", 0},    // not a continuation byte
      {"\xF0\x9F\x98", 0},
  };
  for (const Case &c : cases) {
    HeapText t(c.bytes);  // exact size: ASan proves nothing past the terminator is read
    EXPECT_EQ(strUtf8CharLength(t.p), c.expected) << c.bytes.size();
  }
  EXPECT_EQ(strUtf8CharLength(nullptr), 0);
}

// The variant without tabs removes blanks and line ends on the right but stops at a tab: "  a b
// \t\r\n" loses only its line end. The vertical tab counts as text in all four.
TEST(StrWhitespace, Trims) {
  struct Case {
    const char *in, *trim, *left, *right, *noTabs;
  } cases[] = {
      {"  a b \t\r\n", "a b", "a b \t\r\n", "  a b", "  a b \t"},
      {"\t\n", "", "", "", "\t"},
      {"", "", "", "", ""},
      {"x", "x", "x", "x", "x"},
      {"\vx\v", "\vx\v", "\vx\v", "\vx\v", "\vx\v"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(inPlace(c.in, strTrim), c.trim);
    EXPECT_EQ(inPlace(c.in, strTrimLeft), c.left);
    EXPECT_EQ(inPlace(c.in, strTrimRight), c.right);
    EXPECT_EQ(inPlace(c.in, strTrimRightNoTabs), c.noTabs);
  }
  EXPECT_EQ(strTrim(nullptr), nullptr);
  EXPECT_EQ(strTrimLeft(nullptr), nullptr);

  char buf[] = "  ab\0  cd  ";  // the length rules, not the terminator
  int32_t len = 11;
  strTrimWithLength(buf, &len);
  // Two blanks go at each end, 11 - 4 = 7, and the zero in the middle is kept as data. The
  // comparison of 8 bytes also covers the new terminator at index 7.
  EXPECT_EQ(len, 7);
  EXPECT_EQ(memcmp(buf, "ab\0  cd", 8), 0);
  char same[] = " x ";
  // Without a length there is nothing to go by, so the text stays as it is.
  EXPECT_EQ(strTrimWithLength(same, nullptr), same);
  EXPECT_STREQ(same, " x ");
}

TEST(StrWhitespace, CollapseTidyAndSqueeze) {
  EXPECT_EQ(take(strCollapseWhitespace("  a \t\r\n b  c ")), "a b c");
  // White space alone gives an empty string, whereas empty input gives NULL.
  EXPECT_EQ(take(strCollapseWhitespace(" \t ")), "");
  EXPECT_EQ(take(strCollapseWhitespace("")), "<NULL>");
  EXPECT_EQ(take(strCollapseWhitespace(nullptr)), "<NULL>");

  struct Case {
    const char *in, *out;
  } tidy[] = {
      {"a\r\n\r\nb", "a\n\nb"}, {"a \r\nb", "a \nb"}, {"a  b", "a b"},     {"a\n\n\n\nb", "a\n\nb"},
      {"  x", "x"},             {"a\nb", "a\nb"},     {"a\rb", "a\nb"},    {"a\r\rb", "a\nb"},
      {"a\n\rb", "a\nb"},       {"a\r\n\nb", "a\n\nb"}, {"a\t\nb", "a \nb"}, {"a \n \n \nb", "a \n\nb"},
      {"a b  ", "a b "},        {"a\r\n", "a\n"},     {" \r\n ", ""},      {"", ""},
  };
  // CR LF counts as one line end, at most two line ends in a row survive, and blanks following a
  // line end are dropped, so "a \n \n \nb" becomes "a \n\nb". White space at the start goes
  // completely, but one blank or line end may remain at the end.
  for (const Case &c : tidy) EXPECT_EQ(inPlace(c.in, strTidyWhitespace), c.out) << c.in;
  EXPECT_EQ(strTidyWhitespace(nullptr), nullptr);

  struct Squeeze {
    const char *in, *set, *out;
  } squeeze[] = {
      {"a--b--", "-", "a-b"}, {"a-_b", "-_", "a_b"}, {"--a", "-", "-a"},
      {"----", "-", ""},      {"abc", "-", "abc"},   {"a-b", "", "a-b"},
  };
  // A character of the set survives only if a character outside the set follows it. So a run
  // shrinks to its last character, "a-_b" giving "a_b", and a run at the end disappears.
  for (const Squeeze &s : squeeze)
    EXPECT_EQ(inPlace(s.in, [&](char *t) { return strSqueezeChars(t, s.set); }), s.out) << s.in;
}

TEST(StrWhitespace, RemoveAndReplaceBytes) {
  EXPECT_EQ(inPlace("a,b,,c", [](char *t) { return strRemoveChar(t, ','); }), "abc");
  EXPECT_EQ(inPlace("a-b_c", [](char *t) { return strRemoveChars(t, "-_"); }), "abc");
  EXPECT_EQ(inPlace("a-b-c", [](char *t) { return strReplaceChar(t, '-', '+'); }), "a+b+c");
  EXPECT_EQ(strReplaceChar(nullptr, 'a', 'b'), nullptr);

  HeapText t("xaXbxx");
  // The search respects case: the X stays and three x are replaced.
  EXPECT_EQ(strReplaceSameLength(t.p, "x", "y"), 3);
  EXPECT_STREQ(t.p, "yaXbyy");
  HeapText u("aaaa");
  // Hits at 0 and 2. Going on one byte after a hit would match the "a" just written and give
  // three.
  EXPECT_EQ(strReplaceSameLength(u.p, "aa", "ba"), 2);  // scanning goes on after the replacement
  EXPECT_STREQ(u.p, "baba");
  EXPECT_EQ(strReplaceSameLength(u.p, "ba", "c"), 0);  // lengths differ
  EXPECT_EQ(strReplaceSameLength(u.p, "", ""), 0);
  EXPECT_EQ(strReplaceSameLength(nullptr, "a", "b"), 0);
}

TEST(StrWhitespace, UnspaceDoubleByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a \x82\xA0 b", "a\x82\xA0 b"},       // blank before a two-byte character followed by a blank
      {"a \x82\xA0", "a\x82\xA0"},           // followed by the end
      {" \x82", " \x82"},                    // the last two bytes are copied as they are
      {"a \x82\xA0x", "a \x82\xA0x"},        // followed by neither blank nor end
      {"x \x82\xA0\x20\x82\xA1 y", "x\x82\xA0\x82\xA1 y"},
      {" \x82\xA0", "\x82\xA0"},
      {"", ""},
      {"a", "a"},
  };
  // The blank before a two-byte character goes only if that character is followed by a blank or
  // the end. In the row with two such characters the blank between them first ends the one and
  // then goes as the blank before the other; the blank before y stays.
  for (const Case &c : cases) {
    HeapText t(c.in);
    char *out = nullptr;
    ASSERT_EQ(strUnspaceDoubleByte(t.p, &out), 0);
    EXPECT_EQ(take(out), c.out) << c.in;
  }
  char *out = nullptr;
  EXPECT_EQ(strUnspaceDoubleByte(nullptr, &out), -1);
  // A refusal leaves the holder as it was.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(strUnspaceDoubleByte("a", nullptr), -1);
}

TEST(StrReplace, ReplaceAllAndEach) {
  struct Case {
    const char *text, *pattern, *replacement;
    int cs;
    const char *out;
  } cases[] = {
      {"a.b.c", ".", "::", 1, "a::b::c"},
      {"aaa", "aa", "b", 1, "ba"},  // non-overlapping, left to right
      {"Hello hello", "HELLO", "x", 0, "x x"},
      {"Hello hello", "HELLO", "x", 1, "Hello hello"},
      {"abc", "b", "", 1, "ac"},
      {"abc", "abc", "", 1, ""},
      {"abc", "", "x", 1, "abc"},  // empty pattern: nothing
      {"abc", "z", "x", 1, "abc"},
  };
  // strReplaceAllEx may put a new string into the holder, so each text starts as a heap copy.
  for (const Case &c : cases) {
    char *s = strdup(c.text);
    strReplaceAllEx(&s, c.pattern, c.replacement, c.cs);
    EXPECT_EQ(take(s), c.out) << c.text << " " << c.pattern;
  }
  char *s = strdup(std::string(300, 'a').c_str());  // grows past the first capacity
  strReplaceAll(&s, "a", "bc");
  std::string expect;
  for (int i = 0; i < 300; ++i) expect += "bc";
  EXPECT_EQ(take(s), expect);
  // A holder with NULL in it stays NULL; there is no text to search.
  char *n = nullptr;
  strReplaceAll(&n, "a", "b");
  EXPECT_EQ(n, nullptr);
  strReplaceAll(nullptr, "a", "b");

  const char *pats[] = {"CAT", "dog", "cat"};
  const char *reps[] = {"dog", "bird", "fish"};
  // The pairs run in order over the result so far, and each replaces one occurrence. CAT turns the
  // first cat into dog, the second pair turns that dog into bird, and the third finds the
  // remaining Cat and makes it fish.
  EXPECT_EQ(take(strReplaceEachNoCase("a cat and a Cat", 3, pats, reps)), "a bird and a fish");
  // A negative count gives a plain copy, a count of zero gives NULL.
  EXPECT_EQ(take(strReplaceEachNoCase("plain", -1, pats, reps)), "plain");
  EXPECT_EQ(take(strReplaceEachNoCase("plain", 0, pats, reps)), "<NULL>");
  EXPECT_EQ(take(strReplaceEachNoCase(nullptr, 1, pats, reps)), "<NULL>");
  EXPECT_EQ(take(strReplaceEachNoCase("x", 1, nullptr, reps)), "<NULL>");
}

// The first character has stricter rules than the rest: digits, the hyphen and the full stop are
// replaced there but kept further on. Bytes of 0x80 and above are replaced one by one.
TEST(StrReplace, MakeXmlName) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"1a b", "_a_b"}, {"", ""}, {"ok_name-1.x:y", "ok_name-1.x:y"}, {"-a", "_a"},
      {"_\xe9t\xe9", "__t_"}, {".", "_"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(inPlace(c.in, [](char *t) { return strMakeXmlName(t, '_'); }), c.out) << c.in;
}

TEST(StrHash, SignedBytesAndTableSizes) {
  EXPECT_EQ(strHash("", 1), 0u);
  EXPECT_EQ(strHash("", 977), 0u);
  EXPECT_EQ(strHash("a", 1000), 97u);
  // Each step multiplies by 131 and adds the byte: 97 * 131 + 98 = 12805, which is below the table
  // size and so comes out unreduced.
  EXPECT_EQ(strHash("ab", 100000), 97u * 131 + 98);
  // bytes of 0x80 and above count as negative: 0xE9 is -23
  EXPECT_EQ(strHash("\xe9", 0xFFFFFFFFu), static_cast<uint32_t>(-23) % 0xFFFFFFFFu);
  EXPECT_EQ(strHash("a\xe9", 100000), 97u * 131 - 23);
  // Tells signed from unsigned bytes: 12707 - 23 = 12684 is less than 12707 + 105 = 12812, whereas
  // 0xE9 taken as 233 would give 12940.
  EXPECT_LT(strHash("a\xe9", 100000), strHash("ai", 100000));
  // reference computed independently, in 64-bit arithmetic reduced mod 2^32
  const char *word = "Stra\xdf" "e und Gr\xfc\xdf" "e";
  // The word is written as several literals because the e after \xdf would otherwise be read as
  // another hex digit.
  uint64_t h = 0;
  // The cast through int64_t extends the sign, and the mask brings the sum back to 32 bits, so a
  // negative byte wraps as it does in 32-bit arithmetic.
  for (const char *s = word; *s; ++s) h = (h * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)))) & 0xFFFFFFFFu;
  for (uint32_t n : {1u, 7u, 1024u, 65521u, 4294967295u}) {
    EXPECT_EQ(strHash(word, n), static_cast<uint32_t>(h) % n);
    EXPECT_EQ(strHash(word, n), strHash(word, n));
  }
  EXPECT_EQ(strHash(nullptr, 10), 0u);
  // A table size of zero is answered with 0, because the remainder would divide by it.
  EXPECT_EQ(strHash("abc", 0), 0u);
}

TEST(StrStubs, AnswerZeroAndDoNothing) {
  EXPECT_EQ(platReturnZero(), 0);
  platNoOp("Starting query action");
  platNoOp(nullptr);
  // Callers may store it as a plain function pointer, so its signature has to stay int without
  // arguments.
  int (*hook)() = platReturnZero;  // stored as a callback
  EXPECT_EQ(hook(), 0);
}

TEST(StrNullArguments, AreAnsweredWithoutTouchingAnything) {
  EXPECT_EQ(strFind(nullptr, "a"), nullptr);
  EXPECT_EQ(strFind("a", nullptr), nullptr);
  EXPECT_EQ(strFindAfter(nullptr, "a"), nullptr);
  EXPECT_EQ(strFindEither(nullptr, "a", "b"), nullptr);
  EXPECT_EQ(strCutAt(nullptr, "a"), nullptr);
  EXPECT_EQ(strCutAtLineEnd(nullptr), nullptr);
  EXPECT_EQ(strTrimRight(nullptr), nullptr);
  EXPECT_EQ(strTrimRightNoTabs(nullptr), nullptr);
  EXPECT_EQ(strTrimWithLength(nullptr, nullptr), nullptr);
  EXPECT_EQ(strSqueezeChars(nullptr, "-"), nullptr);
  EXPECT_EQ(strRemoveChar(nullptr, 'a'), nullptr);
  EXPECT_EQ(strRemoveChars(nullptr, "a"), nullptr);
  EXPECT_EQ(strMakeXmlName(nullptr, '_'), nullptr);
  EXPECT_EQ(strFindSpace(nullptr), nullptr);
  EXPECT_EQ(strEndsWithNoCase(nullptr, nullptr), 0);
  // A writable array, since these functions work in place. A NULL set or pattern must leave the
  // text as it is.
  char text[] = "keep";
  EXPECT_STREQ(strCutAt(text, nullptr), "keep");
  EXPECT_STREQ(strSqueezeChars(text, nullptr), "keep");
  EXPECT_STREQ(strRemoveChars(text, nullptr), "keep");
  // Asking for character 0 must not match the terminator: replacing it would leave the text
  // without an end. The count below follows the same rule.
  EXPECT_STREQ(strReplaceChar(text, 0, 'x'), "keep");
  EXPECT_EQ(strCountChar(text, 0), 0);
  char *held = nullptr;
  strReplaceAllEx(&held, "a", "b", 0);
  strPrepend(nullptr, "x");
  EXPECT_EQ(held, nullptr);
}

// Exhausted memory gives NULL, never an exception out of the function.
TEST(StrNoMemory, NewStringsAreNull) {
  // Long enough that std::string cannot keep it inside the object, so the functions do have to
  // allocate.
  const std::string text = "  a long enough text \t to need a heap copy  ";
  const char *pats[] = {"long"}, *reps[] = {"short"};
  {
    // The block ends before the calls below, which need memory again; that they succeed shows that
    // the NULL results came from the scope.
    nomemory::Scope scope;
    EXPECT_EQ(strCollapseWhitespace(text.c_str()), nullptr);
    EXPECT_EQ(strReplaceEachNoCase(text.c_str(), 1, pats, reps), nullptr);
  }
  EXPECT_EQ(take(strCollapseWhitespace(text.c_str())), "a long enough text to need a heap copy");
  EXPECT_EQ(take(strReplaceEachNoCase(text.c_str(), 1, pats, reps)),
            "  a short enough text \t to need a heap copy  ");
}

// A growth that fails at any point of a replacement leaves the held text as
// it was (never a truncated result), and the failure is reported. The shapes
// make the growth fall on the text between the hits as well as on the
// replacement.
TEST(StrNoMemory, ReplaceAllKeepsTheTextWhenAGrowthFails) {
  int failures = 0;
  // Twelve shapes, four distances with replacements of 1, 5 and 9 bytes. Each shape is run with
  // the failure at a later allocation every time, until k lies beyond the last allocation and the
  // replacement succeeds.
  for (int between : {1, 12, 25, 40}) {
    for (int replaced = 1; replaced <= 9; replaced += 4) {
      std::string original, expected;
      for (int i = 0; i < 300; ++i) {
        original += std::string(static_cast<size_t>(between), 'x') + "a";
        expected += std::string(static_cast<size_t>(between), 'x') + std::string(static_cast<size_t>(replaced), 'b');
      }
      const std::string replacement(static_cast<size_t>(replaced), 'b');
      for (long k = 0;; ++k) {
        // Made outside the scope, so that only allocations inside strReplaceAll count towards k.
        char *held = strdup(original.c_str());
        bool fired;
        int rc;
        {
          allocfail::Scope fail(k, true);
          rc = strReplaceAll(&held, "a", replacement.c_str());
          // Read while the scope exists. The comparisons come after it, because they allocate as
          // well.
          fired = fail.failed();
        }
        std::string got = take(held);
        // No allocation failed in this round, so all points of failure of this shape have been
        // tried and the result must be complete.
        if (!fired) {
          EXPECT_EQ(rc, STR_OK);
          EXPECT_TRUE(got == expected) << between << " " << replaced;
          break;
        }
        ++failures;
        EXPECT_EQ(rc, STR_ERR_MEMORY) << between << " " << replaced << " allocation " << k;
        EXPECT_TRUE(got == original) << between << " " << replaced << " allocation " << k;
      }
    }
  }
  // Guards against a test that passes without failing anything. More than 15 failures over 12
  // shapes also mean that at least one shape failed at more than one point.
  EXPECT_GT(failures, 15);
}
