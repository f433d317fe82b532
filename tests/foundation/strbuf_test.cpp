/*
 * Pins down how a string buffer with a visible data pointer, length and capacity grows, copies,
 * cuts and compares its text. Exact capacities are asserted, so changing a growth condition or
 * formula breaks tests even where the text stays right. Appends that outgrow the storage follow
 * (capacity + added length) * 2 + 20. A buffer can also exist without storage, with null data and
 * zero capacity, and this state is tested apart from empty text. The tests share no buffers: each
 * one builds its own and ends it with a free, destroy or detach call.
 */
#include "foundation/strbuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes the length from the buffer, not from a terminator, so zero bytes inside the data take part
// in comparisons.
std::string content(const StringBuffer *b) { return std::string(b->data, static_cast<size_t>(b->length)); }

}  // namespace

TEST(StrbufCreate, CapacitiesOfEachForm) {
  StringBuffer *none = strbufCreate(nullptr);  // no storage
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->data, nullptr);
  EXPECT_EQ(none->capacity, 0);
  EXPECT_EQ(none->length, 0);
  // With no storage there is nothing to hand over, so the result is null. The detach stands in
  // place of strbufFree here; none is not released again.
  EXPECT_EQ(strbufDetach(none), nullptr);

  StringBuffer *first = strbufCreate(nullptr);
  strbufAppend(first, "x");  // a first append gives it storage: (0 + 1) * 2 + 20
  EXPECT_EQ(first->capacity, 22);
  EXPECT_EQ(content(first), "x");
  strbufFree(first);

  StringBuffer *empty = strbufCreate("");
  EXPECT_EQ(empty->capacity, 20);
  EXPECT_EQ(empty->length, 0);
  EXPECT_STREQ(empty->data, "");
  strbufAppend(empty, "12345");  // 0 + 5 + 10 < 20: no growth
  EXPECT_EQ(empty->capacity, 20);
  // Clearing resets the length but keeps the 20 bytes, so the next growth check starts from length
  // 0 and capacity 20.
  strbufClear(empty);
  strbufAppend(empty, "12345678901234567890");  // 0 + 20 + 10 >= 20: (20 + 20) * 2 + 20
  EXPECT_EQ(empty->capacity, 100);
  EXPECT_EQ(empty->length, 20);
  strbufFree(empty);

  StringBuffer *sized = strbufCreateCapacity(8, "ab");
  ASSERT_NE(sized, nullptr);  // 0 + 2 + 10 >= 8: (8 + 2) * 2 + 20
  EXPECT_EQ(sized->capacity, 40);
  EXPECT_EQ(content(sized), "ab");
  strbufFree(sized);
  // 0 + 2 + 10 = 12 stays below 100, so the requested capacity survives the initial text.
  StringBuffer *big = strbufCreateCapacity(100, "ab");
  EXPECT_EQ(big->capacity, 100);
  strbufFree(big);
  // A capacity of zero or less yields null instead of a buffer, whether or not text is given.
  EXPECT_EQ(strbufCreateCapacity(0, "x"), nullptr);
  EXPECT_EQ(strbufCreateCapacity(-5, nullptr), nullptr);
  EXPECT_EQ(strbufCreateSized(0, nullptr), nullptr);
  StringBuffer *s = strbufCreateSized(5, nullptr);
  EXPECT_EQ(s->capacity, 5);
  EXPECT_EQ(s->length, 0);
  EXPECT_STREQ(s->data, "");
  strbufDestroy(s);

  StringBuffer *noBytes = strbufCreateBytes(nullptr, 4);  // nothing appended: no storage
  ASSERT_NE(noBytes, nullptr);
  EXPECT_EQ(noBytes->data, nullptr);
  strbufFree(noBytes);

  StringBuffer *bytes = strbufCreateBytes("a\0b", 3);
  EXPECT_EQ(bytes->capacity, 26);  // 0 + 3 + 1 > 0: (0 + 3) * 2 + 20
  EXPECT_EQ(content(bytes), std::string("a\0b", 3));
  EXPECT_EQ(bytes->data[3], 0);
  // The clone must own separate storage, because both buffers are freed below; a shared pointer
  // would be released twice.
  StringBuffer *clone = strbufClone(bytes);
  EXPECT_EQ(clone->capacity, 26);
  EXPECT_EQ(content(clone), std::string("a\0b", 3));
  EXPECT_NE(clone->data, bytes->data);
  strbufFree(bytes);
  strbufFree(clone);
  EXPECT_EQ(strbufClone(nullptr), nullptr);
  StringBuffer *noStore = strbufCreate(nullptr);
  StringBuffer *noStoreClone = strbufClone(noStore);
  EXPECT_EQ(noStoreClone->data, nullptr);
  strbufFree(noStore);
  strbufFree(noStoreClone);

  StringBuffer *held = strbufCreate("x");
  // The first call frees the buffer and nulls the caller's pointer. A repeated call therefore
  // finds null and reports -1 instead of freeing again.
  EXPECT_EQ(strbufFreeAndNull(&held), 0);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(strbufFreeAndNull(&held), -1);
  EXPECT_EQ(strbufFreeAndNull(nullptr), -1);
  strbufFree(nullptr);

  StringBuffer *d = strbufCreate("detach me");
  // Ownership of the characters passes to the caller, who releases them with free; d itself must
  // not be used or freed after this.
  char *text = strbufDetach(d);
  EXPECT_STREQ(text, "detach me");
  free(text);
  EXPECT_EQ(strbufDetach(nullptr), nullptr);
}

TEST(StrbufAppend, GrowthRulesOfEachAppend) {
  struct Case {
    const char *name;
    int32_t startCapacity;  // strbufCreateCapacity
    const char *start;
    // Stays 20 when the addition fits. Otherwise 7 added bytes give (20 + 7) * 2 + 20 = 74, and 17
    // give (20 + 17) * 2 + 20 = 94.
    int32_t expectedCapacity;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*append)(StringBuffer *);
    const char *expected;
  } cases[] = {
      // strbufAppend grows when length + a + 10 >= capacity
      {"append fits", 20, "abc", 20, [](StringBuffer *b) { strbufAppend(b, "123456"); }, "abc123456"},
      {"append boundary", 20, "abc", 74, [](StringBuffer *b) { strbufAppend(b, "1234567"); }, "abc1234567"},
      {"appendString", 20, "abc", 74, [](StringBuffer *b) { strbufAppendString(b, "1234567"); }, "abc1234567"},
      {"append NULL", 20, "abc", 20, [](StringBuffer *b) { strbufAppend(b, nullptr); }, "abc"},
      // strbufAppendN: a = min(n, length), grows when capacity <= length + a + 10
      {"appendN cut", 20, "abc", 20, [](StringBuffer *b) { strbufAppendN(b, "123456789", 6); }, "abc123456"},
      {"appendN boundary", 20, "abc", 74, [](StringBuffer *b) { strbufAppendN(b, "1234567", 99); }, "abc1234567"},
      {"appendN n<1", 20, "abc", 20, [](StringBuffer *b) { strbufAppendN(b, "xyz", 0); }, "abc"},
      {"appendN empty", 20, "abc", 20, [](StringBuffer *b) { strbufAppendN(b, "", 3); }, "abc"},
      // strbufAppendBytes grows when length + n + 1 > capacity
      {"bytes fill", 20, "abc", 20, [](StringBuffer *b) { strbufAppendBytes(b, "1234567890123456", 16); },
       "abc1234567890123456"},
      {"bytes over", 20, "abc", 94, [](StringBuffer *b) { strbufAppendBytes(b, "12345678901234567", 17); },
       "abc12345678901234567"},
      {"bytes NULL", 20, "abc", 20, [](StringBuffer *b) { strbufAppendBytes(b, nullptr, 3); }, "abc"},
      {"bytes n<1", 20, "abc", 20, [](StringBuffer *b) { strbufAppendBytes(b, "x", 0); }, "abc"},
      // strbufAppendBuffer grows when length + source length >= capacity
      {"buffer fits", 20, "abc",  20,
       [](StringBuffer *b) {
         // 3 + 16 = 19 is below 20, which leaves exactly one byte for the terminator.
         StringBuffer *s = strbufCreateBytes("1234567890123456", 16);
         strbufAppendBuffer(b, s);
         strbufFree(s);
       },
       "abc1234567890123456"},
      {"buffer boundary", 20, "abc", 94,
       [](StringBuffer *b) {
         // 3 + 17 = 20 reaches the capacity; without growth the terminator would land one past the
         // end.
         StringBuffer *s = strbufCreateBytes("12345678901234567", 17);
         strbufAppendBuffer(b, s);
         strbufFree(s);
       },
       "abc12345678901234567"},
      {"buffer NULL", 20, "abc", 20, [](StringBuffer *b) { strbufAppendBuffer(b, nullptr); }, "abc"},
      {"buffer self", 20, "abc", 20, [](StringBuffer *b) { strbufAppendBuffer(b, b); }, "abcabc"},
      {"format", 20, "abc", 20, [](StringBuffer *b) { strbufAppendFormat(b, "-%d-", 42); }, "abc-42-"},
      {"format NULL", 20, "abc", 20, [](StringBuffer *b) { strbufAppendFormat(b, nullptr); }, "abc"},
  };
  for (const Case &c : cases) {
    // Placing "abc" needs 0 + 3 + 10 = 13, below 20, so any capacity change seen later comes from
    // the append under test.
    StringBuffer *b = strbufCreateCapacity(c.startCapacity, c.start);
    ASSERT_NE(b, nullptr);
    c.append(b);
    EXPECT_EQ(b->capacity, c.expectedCapacity) << c.name;
    EXPECT_EQ(content(b), c.expected) << c.name;
    // content() stops at the length, so the terminator behind it needs its own check.
    EXPECT_EQ(b->data[b->length], 0) << c.name;
    strbufFree(b);
  }
  // NULL buffers are ignored by every append
  strbufAppend(nullptr, "x");
  strbufAppendN(nullptr, "x", 1);
  strbufAppendBytes(nullptr, "x", 1);
  strbufAppendBuffer(nullptr, nullptr);
  strbufAppendFormat(nullptr, "%d", 1);
}

TEST(StrbufAppend, RawBytesKeepZerosAndManyAppendsStayConsistent) {
  StringBuffer *b = strbufCreate(nullptr);
  std::string expect;
  for (int i = 0; i < 2000; ++i) {
    // The middle byte is always zero and the last one sometimes is, so an append that stopped at a
    // terminator would lose data. For example, i = 27 gives 'b', 0, 27.
    char chunk[3] = {static_cast<char>('a' + i % 26), 0, static_cast<char>(i & 0x7f)};
    strbufAppendBytes(b, chunk, 3);
    expect.append(chunk, 3);
    // Must come before the next check: only a length below the capacity makes data[length] a
    // readable byte. ASSERT ends the test before a bad read.
    ASSERT_LT(b->length, b->capacity);
    ASSERT_EQ(b->data[b->length], 0);
  }
  EXPECT_EQ(content(b), expect);
  strbufFree(b);
}

TEST(StrbufAppend, TextFromTheBufferItselfSurvivesGrowth) {
  StringBuffer *b = strbufCreateCapacity(12, "abcdef");  // capacity 52 after the first append
  // The source pointer lies in the very storage that growth may replace, so the append has to keep
  // the text usable while it grows. Six doublings turn 6 characters into 6 * 64 = 384.
  for (int i = 0; i < 6; ++i) strbufAppend(b, b->data);  // each append doubles the content
  EXPECT_EQ(b->length, 6 * 64);
  EXPECT_EQ(std::string(b->data, 6), "abcdef");
  // Offset 6 * 63 = 378 is the start of the last copy. Reading up to the terminator also proves
  // that the text ends there.
  EXPECT_EQ(std::string(b->data + 6 * 63), "abcdef");
  strbufAppendN(b, b->data + 2, 3);
  // The length is read before the call, so n is 384 + 3 = 387 and the result holds 774 bytes.
  strbufAppendBytes(b, b->data, b->length);
  EXPECT_EQ(b->length, 2 * (6 * 64 + 3));
  EXPECT_EQ(std::string(b->data + b->length - 3), "cde");
  strbufFree(b);
}

TEST(StrbufOps, TruncateReserveTrimBlank) {
  StringBuffer *b = strbufCreateCapacity(10, "abcdef");  // 0+6+10 >= 10: capacity 52
  ASSERT_EQ(b->capacity, 52);
  EXPECT_EQ(strbufTruncate(b, 3), 3);
  EXPECT_EQ(content(b), "abc");
  // Writes past the current length of 3 without updating it. The truncate call below then sets the
  // length to 8 and ends the text there, so it can lengthen the content as well as cut it.
  memcpy(b->data, "0123456789", 10);  // storage filled directly
  EXPECT_EQ(strbufTruncate(b, 8), 8);  // beyond the old length
  EXPECT_EQ(content(b), "01234567");
  // The terminator goes to index n, so 51 is the largest length that 52 bytes can hold. A refusal
  // returns 0 and leaves the length alone.
  EXPECT_EQ(strbufTruncate(b, 52), 0);  // n equal to the capacity is refused
  EXPECT_EQ(strbufTruncate(b, -1), 0);
  EXPECT_EQ(b->length, 8);
  StringBuffer *none = strbufCreate(nullptr);
  EXPECT_EQ(strbufTruncate(none, 0), 0);
  EXPECT_EQ(strbufTruncate(nullptr, 0), 0);

  EXPECT_EQ(strbufReserve(b, 200), b);
  EXPECT_EQ(b->capacity, 200);
  EXPECT_EQ(content(b), "01234567");
  // Four bytes hold three characters and the terminator, so "01234567" becomes "012".
  EXPECT_EQ(strbufReserve(b, 4), b);  // content cut to fit the storage
  EXPECT_EQ(b->capacity, 4);
  EXPECT_EQ(content(b), "012");
  // A refused size returns null but leaves the buffer and its storage as they were, so the caller
  // still owns b.
  EXPECT_EQ(strbufReserve(b, 0), nullptr);
  EXPECT_EQ(b->capacity, 4);
  EXPECT_EQ(strbufReserve(none, 16), none);
  EXPECT_EQ(none->capacity, 16);
  EXPECT_STREQ(none->data, "");
  strbufFree(none);

  strbufClear(b);
  EXPECT_EQ(b->length, 0);
  EXPECT_EQ(b->capacity, 4);
  EXPECT_STREQ(b->data, "");
  strbufClear(nullptr);
  strbufFree(b);

  // Four blanks in front and two behind are removed, 11 - 6 = 5 bytes. The zero byte in the middle
  // neither ends the scan nor counts as blank.
  StringBuffer *t = strbufCreateBytes(" \t\r\nab\0cd \n", 11);
  strbufTrim(t);
  EXPECT_EQ(content(t), std::string("ab\0cd", 5));
  strbufTrim(nullptr);
  EXPECT_EQ(strbufIsBlank(t), 0);
  strbufFree(t);

  struct Blank {
    const char *text;
    int expected;
  } blanks[] = {{"", 1}, {" \t\r\n", 1}, {" x ", 0}, {"\v", 0}};
  // Only space, tab, carriage return and line feed appear as blanks in the table; the vertical tab
  // counts as content.
  for (const Blank &c : blanks) {
    StringBuffer *x = strbufCreate(c.text);
    EXPECT_EQ(strbufIsBlank(x), c.expected) << c.text;
    strbufFree(x);
  }
  EXPECT_EQ(strbufIsBlank(nullptr), 1);
  StringBuffer *nostore = strbufCreate(nullptr);
  EXPECT_EQ(strbufIsBlank(nostore), 1);
  strbufFree(nostore);
}

TEST(StrbufOps, CompareAndEquals) {
  struct Case {
    std::string a, b;
    // A compare result of 0 does not mean equality. "abc" against "ab" gives 0, while the reverse
    // gives -1, so swapping the arguments does not just flip the sign; equals also requires the
    // same length.
    int compare, equals;
  } cases[] = {
      {"abc", "ab", 0, 0},  // equal over the shorter length, a not shorter
      {"ab", "abc", -1, 0}, {"abc", "abc", 0, 1}, {"abd", "abc", 1, 0}, {"ab\xe9", "abz", 1, 0},  // unsigned bytes
      {std::string("a\0b", 3), std::string("a\0c", 3), -1, 0},
      {"", "", 0, 1},
  };
  for (const Case &c : cases) {
    StringBuffer *a = strbufCreateBytes(c.a.data(), static_cast<int32_t>(c.a.size()));
    StringBuffer *b = strbufCreateBytes(c.b.data(), static_cast<int32_t>(c.b.size()));
    // Creating from zero bytes leaves no storage. Appending "" supplies it, as 0 + 0 + 10 >= 0, so
    // the last row compares empty texts rather than buffers without data.
    if (c.a.empty()) strbufAppend(a, "");
    if (c.b.empty()) strbufAppend(b, "");
    EXPECT_EQ(strbufCompare(a, b), c.compare) << c.a << " / " << c.b;
    EXPECT_EQ(strbufEquals(a, b), c.equals) << c.a << " / " << c.b;
    strbufFree(a);
    strbufFree(b);
  }
  StringBuffer *x = strbufCreate("x"), *none = strbufCreate(nullptr);
  // A null buffer or one without storage also compares as 0, which callers cannot tell from a
  // match.
  EXPECT_EQ(strbufCompare(x, nullptr), 0);
  EXPECT_EQ(strbufCompare(x, none), 0);
  EXPECT_EQ(strbufCompare(nullptr, x), 0);
  strbufFree(x);
  strbufFree(none);
}

TEST(StrbufFormat, BuffersGrowPastTheirFirstCapacity) {
  StringBuffer *small = strbufCreateFormat("%s=%d", "key", 7);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->capacity, 128);
  EXPECT_EQ(content(small), "key=7");
  strbufFree(small);

  std::string fill(127, 'x');  // 127 fits below the capacity of 128
  // 127 characters and the terminator fill the 128 bytes exactly.
  StringBuffer *edge = strbufCreateFormat("%s", fill.c_str());
  EXPECT_EQ(edge->capacity, 128);
  EXPECT_EQ(edge->length, 127);
  strbufFree(edge);
  fill.push_back('y');  // 128 does not: the storage becomes needed + 1
  StringBuffer *over = strbufCreateFormat("%s", fill.c_str());
  EXPECT_EQ(over->capacity, 129);
  EXPECT_EQ(content(over), fill);
  strbufFree(over);

  std::string long300(300, 'z');
  // Returns a bare heap string, here 302 characters long, which the caller releases with free.
  char *s = strFormatAlloc("[%s]", long300.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s), "[" + long300 + "]");
  free(s);
  char *empty = strFormatAlloc("%s", "");
  EXPECT_STREQ(empty, "");
  free(empty);

  StringBuffer *b = strbufCreate("n=");
  // 2.25 is exact in binary, so one decimal is a tie that rounds to the even digit, 2.2; the width
  // of 5 pads it to 002.2.
  strbufAppendFormat(b, "%d,%s,%05.1f", -3, "x", 2.25);
  EXPECT_EQ(content(b), "n=-3,x,002.2");
  strbufFree(b);
}
