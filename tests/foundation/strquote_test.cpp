/*
 * Exercises comma and single-character separated lists whose items may stand in double quotes,
 * along with the backslash escaping that goes with them. The helpers turn heap results into
 * std::string values and release the memory, so a case only has to compare values. Tokenizers cut
 * the text they are given and keep their place in a caller's pointer, while splitters fill a count
 * and an array the caller must free. Several cases run a result back through the opposite
 * function, so quoting and unquoting, or joining and splitting, have to stay in step.
 */
#include "foundation/strquote.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/strsplit.h"
#include "nomemory.h"

namespace {

using Strings = std::vector<std::string>;

// Takes ownership of s and frees it. A null result becomes "<NULL>", so it cannot be mistaken for
// an empty string.
std::string take(char *s) {
  if (s == nullptr) return "<NULL>";
  std::string r(s);
  free(s);
  return r;
}

// Collects the tokens of one tokenizer. Only the first call passes the text; later calls pass
// nullptr and go on from pos, so pos must live across the whole loop. The tokenizers write into
// the text, hence the private copy.
Strings tokens(const std::string &text, char separator, bool comma) {
  char *copy = static_cast<char *>(malloc(text.size() + 1));  // exact size for ASan
  memcpy(copy, text.c_str(), text.size() + 1);
  Strings out;
  char *pos = nullptr;
  for (char *t = comma ? strTokenizeComma(copy, &pos) : strTokenizeChar(copy, &pos, separator); t != nullptr;
       t = comma ? strTokenizeComma(nullptr, &pos) : strTokenizeChar(nullptr, &pos, separator)) {
    out.push_back(t);
    // A tokenizer that never reaches its end stops here after 101 tokens and fails the comparison
    // instead of hanging the test.
    if (out.size() > 100) break;
  }
  // The tokens point into copy, so it may go only now that out holds its own strings.
  free(copy);
  return out;
}

// Runs a splitter into a fresh array and returns its items.
template <typename F>
Strings split(F splitter) {
  int32_t count = 0;
  char **array = nullptr;
  if (!splitter(&count, &array)) return {"<FAILED>"};
  Strings out;
  for (int32_t i = 0; i < count; ++i) out.push_back(array[i]);
  // With a count of 0 strArrayFree leaves the array untouched, and the free below then releases
  // it. Otherwise the pointer is already null and that free does nothing.
  strArrayFree(&count, &array);
  free(array);
  return out;
}

}  // namespace

TEST(QuotedList, QuoteAndUnquote) {
  // A comma, quote, tab, line end or backslash makes an item need quotes. The empty item and the
  // sigils $ and @ do not.
  struct Case {
    const char *in, *quoted;
  } cases[] = {
      {"plain", "plain"},          {"b,c", "\"b,c\""},        {"x\"y", "\"x\\\"y\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""}, {"back\\slash", "\"back\\\\slash\""}, {"", ""},
      {"$@", "$@"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(take(strQuoteListItem(c.in)), c.quoted) << c.in;
    // unquoting what was quoted gives the item back
    std::string q = c.quoted;
    // Only entries that came out quoted are unquoted again, because strUnquote answers 0 for text
    // without surrounding quotes.
    if (q.size() >= 2 && q.front() == '"') {
      char *copy = strdup(q.c_str());
      EXPECT_EQ(strUnquote(copy), 1);
      EXPECT_EQ(std::string(copy), c.in);
      free(copy);
    }
  }
  EXPECT_EQ(strQuoteListItem(nullptr), nullptr);

  // Unquoting needs an opening and a closing quote that are two different characters: a lone quote
  // is refused, while two quotes give an empty text. An escape without a special meaning just
  // loses its backslash, so \q becomes q. Refused text stays as it was.
  struct Unq {
    const char *in;
    int result;
    const char *out;
  } unq[] = {
      {"\"a\\tb\"", 1, "a\tb"}, {"no quotes", 0, "no quotes"}, {"\"", 0, "\""}, {"\"\"", 1, ""},
      {"\"a\"b\"", 1, "ab"},   // every unescaped quote goes
      {"\"a\\\"\"", 1, "a\""}, {"\"\\q\"", 1, "q"}, {"x\"", 0, "x\""},
  };
  for (const Unq &c : unq) {
    // strUnquote rewrites the text in place, so it gets a writable copy and not the literal.
    char *copy = strdup(c.in);
    EXPECT_EQ(strUnquote(copy), c.result) << c.in;
    EXPECT_STREQ(copy, c.out);
    free(copy);
  }
  EXPECT_EQ(strUnquote(nullptr), 0);
}

TEST(QuotedList, Tokenizers) {
  // An opening quote without a closing one counts as an ordinary character, so the comma after
  // "unterminated still separates. Empty text is one empty token, and a trailing comma adds
  // another.
  struct Case {
    std::string text;
    Strings comma, semicolon;  // strTokenizeComma, strTokenizeChar with ';' (same text, ',' -> ';')
  } cases[] = {
      {"a,\"b,c\",,d", {"a", "b,c", "", "d"}, {}},
      {"\"a\" ,b", {"a"}, {}},  // a byte after the closing quote ends a comma list
      {"", {""}, {}},
      {"a,", {"a", ""}, {}},
      {"\"unterminated,x", {"\"unterminated", "x"}, {}},
      {"\"esc\\\"aped\",z", {"esc\"aped", "z"}, {}},
      {"\"tab\\there\"", {"tab\there"}, {}},
      {"\"x\\", {"\"x\\"}, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(tokens(c.text, ',', true), c.comma) << c.text;

  // Unlike the comma tokenizer, this one does not end the list at a byte that follows a closing
  // quote.
  EXPECT_EQ(tokens("a;\"b;c\";;d", ';', false), (Strings{"a", "b;c", "", "d"}));
  EXPECT_EQ(tokens("\"a\"x;b", ';', false), (Strings{"a", "x", "b"}));  // the next call begins at x
  EXPECT_EQ(tokens("a,b", ';', false), (Strings{"a,b"}));
  char *pos = nullptr;
  // Without a text and without a saved position there is nothing to continue.
  EXPECT_EQ(strTokenizeComma(nullptr, &pos), nullptr);
  EXPECT_EQ(strTokenizeComma(nullptr, nullptr), nullptr);
}

TEST(QuotedList, SplitJoinAndMembership) {
  int32_t count = 0;
  char **array = nullptr;
  EXPECT_EQ(split([&](int32_t *c, char ***a) { return strSplitComma("a,\"b,c\",,d", c, a); }), (Strings{"a", "b,c", "", "d"}));
  // The comma splitter refuses empty text, whereas strSplitByChar below answers it with one empty
  // item.
  EXPECT_EQ(strSplitComma("", &count, &array), 0);
  EXPECT_EQ(strSplitComma(nullptr, &count, &array), 0);
  EXPECT_EQ(split([&](int32_t *c, char ***a) { return strSplitByChar("", c, a, ';'); }), (Strings{""}));
  EXPECT_EQ(split([&](int32_t *c, char ***a) { return strSplitByChar("x;\"y;z\"", c, a, ';'); }), (Strings{"x", "y;z"}));
  EXPECT_EQ(split([&](int32_t *c, char ***a) { return strSplitByChar("\"a\"b;c", c, a, ';'); }), (Strings{"a", "b", "c"}));
  EXPECT_EQ(strSplitByChar(nullptr, &count, &array, ';'), 0);
  EXPECT_EQ(strSplitByChar("a", &count, &array, 0), 0);

  char a[] = "a", bc[] = "b,c", xy[] = "x\"y";
  char *items[] = {a, bc, xy};
  char *joined = nullptr;
  EXPECT_EQ(strJoinComma(3, items, &joined), 1);
  EXPECT_EQ(take(joined), "a,\"b,c\",\"x\\\"y\"");
  char *withNull[] = {a, nullptr, bc};
  // A NULL between other items adds neither text nor a comma, so three entries give two items with
  // one comma.
  EXPECT_EQ(strJoinComma(3, withNull, &joined), 1);
  EXPECT_EQ(take(joined), "a,\"b,c\"");
  char *lastNull[] = {a, nullptr};
  EXPECT_EQ(strJoinComma(2, lastNull, &joined), 1);
  EXPECT_EQ(take(joined), "a,");  // a NULL last item leaves a trailing comma
  // take freed the block, but joined still holds the old address. Clearing it lets the check below
  // prove that refused joins store nothing.
  joined = nullptr;
  EXPECT_EQ(strJoinComma(0, items, &joined), 0);
  EXPECT_EQ(strJoinComma(2, nullptr, &joined), 0);
  EXPECT_EQ(joined, nullptr);

  // joining and splitting again gives the items back
  char *items2[] = {a, bc, xy};
  EXPECT_EQ(strJoinComma(3, items2, &joined), 1);
  EXPECT_EQ(split([&](int32_t *c, char ***a) { return strSplitComma(joined, c, a); }), (Strings{"a", "b,c", "x\"y"}));
  free(joined);

  // The word is compared with whole items after unquoting, so PO,ST is found and GE does not match
  // GET. A nonzero cs makes the comparison case-sensitive.
  struct In {
    const char *list, *word;
    int cs, expected;
  } ins[] = {
      {"GET,\"PO,ST\",Put", "PO,ST", 1, 1}, {"GET,Put", "put", 1, 0}, {"GET,Put", "put", 0, 1},
      {"GET", "GE", 0, 0},                   {"", "a", 0, 0},         {"a", "", 0, 0},
      {nullptr, "a", 0, 0},                  {"a", nullptr, 0, 0},
  };
  for (const In &c : ins) EXPECT_EQ(strInCommaList(c.list, c.word, c.cs), c.expected) << (c.list ? c.list : "NULL");
}

TEST(QuotedList, BackslashEscapes) {
  // Both functions escape tabs, line ends, quotes and backslashes; only the Sigils variant also
  // puts a backslash before $ and @.
  EXPECT_EQ(take(strEscapeBackslash("a\tb\nc\rd\"e\\f$g@")), "a\\tb\\nc\\rd\\\"e\\\\f$g@");
  EXPECT_EQ(take(strEscapeBackslashSigils("a\tb$c@d")), "a\\tb\\$c\\@d");
  EXPECT_EQ(take(strEscapeBackslash("")), "");
  EXPECT_EQ(take(strEscapeBackslash(nullptr)), "<NULL>");
  EXPECT_EQ(take(strEscapeBackslashSigils(nullptr)), "<NULL>");
  std::string worst(100, '"');  // every byte doubles: room of 2 x length + 4 suffices
  EXPECT_EQ(take(strEscapeBackslashSigils(worst.c_str())).size(), 200u);
  std::string sigils(100, '$');
  EXPECT_EQ(take(strEscapeBackslashSigils(sigils.c_str())).size(), 200u);
}

// Exhausted memory while joining answers 0, leaves the holder alone and loses
// nothing on the way (the leak checker sees a quoted item that is dropped).
TEST(QuotedList, JoinWithoutMemory) {
  char first[] = "a first item, long enough", second[] = "second \"quoted\" item";
  char *items[] = {first, second};
  char *joined = nullptr;
  int rc = -1;
  {
    // The scope ends before the checks, so the second join below has memory again and shows that
    // the items were left usable.
    nomemory::Scope scope;
    rc = strJoinComma(2, items, &joined);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(joined, nullptr);
  EXPECT_EQ(strJoinComma(2, items, &joined), 1);
  EXPECT_EQ(take(joined), "\"a first item, long enough\",\"second \\\"quoted\\\" item\"");
}
