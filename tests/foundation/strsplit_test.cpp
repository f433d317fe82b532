/*
 * Exercises the functions that cut text into pieces, and the freeing and copying of string arrays.
 * They differ mainly in who owns the pieces: the tokenizer and the line splitter hand out pointers
 * into the caller's text, whereas the other splitters give the caller an array or a StringList to
 * release with its own function. They also differ on empty pieces, which the first two skip and
 * the others report. Text is copied into writable memory wherever a function cuts it in place.
 */
#include "foundation/strsplit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/strlist.h"

namespace {

// Shows a NULL entry as "<NULL>", since a std::string cannot be built from a null pointer. With a
// count of 0 the array is not touched and may be null.
std::vector<std::string> toVector(int32_t count, char **array) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < count; ++i) v.push_back(array[i] == nullptr ? "<NULL>" : array[i]);
  return v;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(StrTokenize, ReentrantTokens) {
  // Any character of delims separates, and a run of them counts as one, so "a,b;;c" has three
  // tokens and ";;;" has none.
  struct Case {
    const char *text, *delims;
    Strings tokens;
  } cases[] = {
      {"  a bb  ccc ", " ", {"a", "bb", "ccc"}},
      {"a,b;;c", ",;", {"a", "b", "c"}},
      {";;;", ";", {}},
      {"", ",", {}},
      {"single", ",", {"single"}},
  };
  for (const Case &c : cases) {
    size_t n = strlen(c.text) + 1;
    char *text = static_cast<char *>(malloc(n));  // exact size for ASan
    memcpy(text, c.text, n);
    char *pos = nullptr;
    Strings got;
    // The text goes in once; nullptr then continues from pos.
    for (char *t = strTokenize(text, c.delims, &pos); t != nullptr; t = strTokenize(nullptr, c.delims, &pos))
      got.push_back(t);
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_EQ(strTokenize(nullptr, c.delims, &pos), nullptr);  // stays at the end
    free(text);
  }
  char text[] = "ab cd";
  char *pos = nullptr;
  EXPECT_STREQ(strTokenize(text, " ", &pos), "ab");
  // The space at index 2 was overwritten by the terminator of "ab", so the search resumes at index
  // 3.
  EXPECT_EQ(pos, text + 3);  // just after the terminator
  EXPECT_STREQ(strTokenize(nullptr, " ", &pos), "cd");
  // The last token ends at the terminator at index 5. The position stays on it and does not step
  // past, which is why further calls keep answering null.
  EXPECT_EQ(pos, text + 5);  // at the end of the text
  EXPECT_EQ(strTokenize(text, " ", nullptr), nullptr);
  char *none = nullptr;
  EXPECT_EQ(strTokenize(nullptr, " ", &none), nullptr);
}

TEST(StrSplit, LinesPointIntoTheText) {
  // Any run of \r and \n ends one line, so the blank line between "one" and "two" is not reported
  // and the final \r adds nothing.
  char text[] = "one\r\n\r\ntwo\nthree\r";
  char *held = text;
  int32_t count = -1;
  char **lines = nullptr;
  strSplitLines(&held, &count, &lines);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(toVector(count, lines), (Strings{"one", "two", "three"}));
  // The lines are not copies: the first one is the start of the text itself. Only the pointer
  // array is freed, and the text must outlive it.
  EXPECT_EQ(lines[0], text);
  char **again = lines;
  strSplitLines(&held, &count, &again);  // holder already holds an array: nothing
  EXPECT_EQ(again, lines);
  free(lines);

  std::string many;
  for (int i = 0; i < 50; ++i) many += "line" + std::to_string(i) + "\n";
  char *big = strdup(many.c_str());
  lines = nullptr;
  strSplitLines(&big, &count, &lines);
  EXPECT_EQ(count, 50);
  EXPECT_STREQ(lines[49], "line49");
  free(lines);
  free(big);

  char blank[] = "\r\n\n";
  held = blank;
  lines = nullptr;
  // Starting at 7 proves that the call itself writes the 0 when the text has no lines. The array
  // holder stays null, so nothing has to be freed.
  count = 7;
  strSplitLines(&held, &count, &lines);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(lines, nullptr);
  char *nullText = nullptr;
  strSplitLines(&nullText, &count, &lines);
  EXPECT_EQ(lines, nullptr);
}

TEST(StrSplit, ByStringKeepsEmptyPieces) {
  // Each separator found adds one piece, even an empty one: "x,y," has two separators and gives
  // three pieces. Empty text and an empty separator are refused with 0.
  struct Case {
    const char *text, *sep;
    int ok;
    Strings pieces;
  } cases[] = {
      {"a AND  AND b", " AND ", 1, {"a", "", "b"}},
      {"a AND AND b", " AND ", 1, {"a", "AND b"}},  // separators do not overlap
      {"x,y,", ",", 1, {"x", "y", ""}},
      {",", ",", 1, {"", ""}},
      {"a,b,c,d,e,f,g,h,i", ",", 1, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},  // past 4 entries
      {"plain", "::", 1, {"plain"}},
      {"", ",", 0, {}},
      {"a", "", 0, {}},
  };
  for (const Case &c : cases) {
    int32_t count = 0;
    char **array = nullptr;
    EXPECT_EQ(strSplitByString(c.text, c.sep, &count, &array), c.ok) << c.text;
    EXPECT_EQ(toVector(count, array), c.pieces) << c.text;
    // This also runs for the refused cases, where the count is 0 and the array null.
    strSplitFree(&count, &array);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
  }
  int32_t count = 0;
  char **array = nullptr;
  EXPECT_EQ(strSplitByString(nullptr, ",", &count, &array), 0);
  EXPECT_EQ(strSplitByString("a", nullptr, &count, &array), 0);
  EXPECT_EQ(strSplitByString("a", ",", nullptr, &array), 0);
  EXPECT_EQ(strSplitByString("a", ",", &count, nullptr), 0);
}

TEST(StrSplit, ExtractBetweenMarks) {
  // With keep set, a piece retains its opening mark but still loses the closing one. nocase
  // applies to both marks. The list is created only once a piece has been found, so text without a
  // complete pair leaves the holder null.
  struct Case {
    const char *text, *open, *close;
    int keep, nocase;
    bool created;
    Strings pieces;
  } cases[] = {
      {"x<b>one</b>y<b>two</b>", "<b>", "</b>", 0, 0, true, {"one", "two"}},
      {"x<b>one</b>y<b>two</b>", "<b>", "</b>", 1, 0, true, {"<b>one", "<b>two"}},
      {"<B>one</b><b>two</B>", "<b>", "</b>", 0, 1, true, {"one", "two"}},
      {"<B>one</b><b>two</B>", "<b>", "</b>", 0, 0, false, {}},  // case-sensitive: no closing mark
      {"[a][b][", "[", "]", 0, 0, true, {"a", "b"}},  // last opening without closing ends it
      {"[][x]", "[", "]", 0, 0, true, {"<NULL>", "x"}},  // an empty piece is stored as NULL
      {"no marks", "[", "]", 0, 0, false, {}},
      {"only [open", "[", "]", 0, 0, false, {}},
  };
  for (const Case &c : cases) {
    StringList *list = nullptr;
    strExtractBetween(c.text, c.open, c.close, c.keep, c.nocase, &list);
    EXPECT_EQ(list != nullptr, c.created) << c.text;
    if (list != nullptr) {
      EXPECT_EQ(toVector(list->count, list->strings), c.pieces) << c.text;
    }
    // Cases without a match reach this with a null list, which strlistFree accepts.
    strlistFree(list);
  }
  // One holder serves all the refused calls, so the single check at the end covers each of them.
  StringList *list = nullptr;
  strExtractBetween("", "[", "]", 0, 0, &list);
  strExtractBetween("[a]", "", "]", 0, 0, &list);
  strExtractBetween("[a]", "[", nullptr, 0, 0, &list);
  strExtractBetween("[a]", "[", "]", 0, 0, nullptr);
  EXPECT_EQ(list, nullptr);
}

TEST(StrArray, FreeAndCopy) {
  int32_t count = 3;
  // calloc leaves entry 1 null, so the copy has to carry a gap through and not treat it as the
  // end.
  char **array = static_cast<char **>(calloc(3, sizeof(char *)));
  array[0] = strdup("a");
  array[2] = strdup("c");
  char **copy = strArrayCopy(count, array);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy[0], array[0]);
  EXPECT_EQ(toVector(3, copy), (Strings{"a", "<NULL>", "c"}));
  // strArrayFree sets the count it is given to 0. A separate count keeps the original 3 for
  // freeing the first array later.
  int32_t copyCount = 3;
  strArrayFree(&copyCount, &copy);
  EXPECT_EQ(copyCount, 0);
  EXPECT_EQ(copy, nullptr);

  int32_t zero = 0;
  // A second pointer to the same array shows that a count of 0 neither frees it nor clears the
  // holder; the real release follows through array.
  char **kept = array;
  strArrayFree(&zero, &kept);  // count 0: the array is left untouched
  EXPECT_EQ(kept, array);
  strArrayFree(&count, &array);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  strArrayFree(nullptr, nullptr);
  strSplitFree(nullptr, nullptr);
  EXPECT_EQ(strArrayCopy(0, kept), nullptr);
  EXPECT_EQ(strArrayCopy(2, nullptr), nullptr);
}
