/*
 * Checks the base64 encoder and decoder against fixed vectors, hand-built edge cases and the
 * coreutils base64 command. Both functions hand back a buffer through an out pointer, which the
 * caller frees. Two wrappers turn that into std::string values, so most tests compare plain
 * strings; tests that care about the pointer itself call the functions directly.
 */
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/testutil.h"

namespace {

// Reads the result up to its NUL terminator. A null result is recorded as a failure and becomes an
// empty string, so the test can go on.
std::string encode(const std::string &data, int lineBreaks) {
  char *out = nullptr;
  base64Encode(data.data(), int32_t(data.size()), &out, lineBreaks);
  EXPECT_NE(out, nullptr);
  std::string s = out ? out : "";
  free(out);
  return s;
}

// Takes the length from the return value, not from a terminator, because decoded data may contain
// zero bytes.
std::string decode(const std::string &text) {
  char *out = nullptr;
  int32_t n = base64Decode(text.c_str(), &out);
  EXPECT_NE(out, nullptr);
  std::string s(out ? out : "", out ? size_t(n) : 0);
  free(out);
  return s;
}

std::string randomBytes(std::mt19937 &rng, size_t n) {
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

}  // namespace

TEST(Base64, Rfc4648TestVectors) {
  struct { const char *plain, *coded; } vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto &v : vectors) {
    EXPECT_EQ(encode(v.plain, 0), v.coded);
    EXPECT_EQ(decode(v.coded), v.plain);
    char *out = nullptr;
    base64EncodeString(v.plain, &out, 0);
    EXPECT_STREQ(out, v.coded);
    free(out);
  }
  // Eight characters are far short of a full line, yet the text still ends in a newline when line
  // breaks are on.
  EXPECT_EQ(encode("foobar", 1), "Zm9vYmFy\n");
}

TEST(Base64, LinesOf68CharactersFrom51Bytes) {
  // 51 bytes are 17 groups of three and give 17 * 4 = 68 characters without padding; the newline
  // makes 69. The 52nd byte adds a second line of four characters and a newline, 5 more.
  std::string b51(51, 'x'), b52(52, 'x');
  std::string one = encode(b51, 1);
  ASSERT_EQ(one.size(), 69u);
  EXPECT_EQ(one.find('='), std::string::npos);
  EXPECT_EQ(one.back(), '\n');
  std::string two = encode(b52, 1);
  ASSERT_EQ(two.size(), 69u + 5u);
  EXPECT_EQ(two.substr(69), "eA==\n");
  EXPECT_EQ(encode(b52, 0), one.substr(0, 68) + "eA==");
  EXPECT_EQ(encode("", 1), "");
}

TEST(Base64, DecodeSkipsLineEndsAndIgnoresAShortLastGroup) {
  EXPECT_EQ(decode("Zm9v\r\nYm Fy\n"), "foobar");
  EXPECT_EQ(decode("Zm9"), "");          // three significant characters
  EXPECT_EQ(decode("Zm9vYmF"), "foo");   // trailing partial group ignored
  EXPECT_EQ(decode("Zg==Zm9v"), "f");    // padding ends the data
  EXPECT_EQ(decode("!!Zg=="), "f");      // bytes outside the alphabet skipped
  EXPECT_EQ(decode(""), "");
  // The non-null start value proves that the call itself clears the pointer.
  char *out = reinterpret_cast<char *>(1);
  EXPECT_EQ(base64Decode(nullptr, &out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST(Base64, DecodeCharTable) {
  std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); i++)
    EXPECT_EQ(base64DecodeChar(static_cast<unsigned char>(alphabet[i])), int(i));
  EXPECT_EQ(base64DecodeChar('='), -1);
  // Padding has its own code, -1, while these bytes give -2. 45 and 95 are '-' and '_', so the
  // URL-safe alphabet is not accepted.
  for (int c : {0, 10, 32, 45, 95, 0x80, 0xFF}) EXPECT_EQ(base64DecodeChar(c), -2);
}

// Random binary inputs through coreutils base64 with the same line width, in
// both directions.
TEST(Base64, AgreesWithCoreutilsBase64) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(1234);
  std::string dir = testMakeDir("b64");
  // 1, 2 and 3 cover each padding case; the sizes around 51 and 102 fall just before, on and after
  // a line end.
  for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(50), size_t(51), size_t(52),
                   size_t(101), size_t(102), size_t(103), size_t(1000), size_t(4099)}) {
    std::string data = randomBytes(rng, n);
    std::string bin = dir + "/data.bin", txt = dir + "/data.txt";
    ASSERT_TRUE(testWriteFile(bin, data));
    std::string theirs;
    ASSERT_EQ(testRunCommand("base64 -w 68 " + bin, &theirs), 0);
    EXPECT_EQ(encode(data, 1), theirs) << n;
    EXPECT_EQ(decode(theirs), data) << n;
    ASSERT_TRUE(testWriteFile(txt, encode(data, 1)));
    std::string back;
    // Hex text from od lets binary data be compared through captured command output.
    ASSERT_EQ(testRunCommand("base64 -d " + txt + " | od -An -v -tx1", &back), 0);
    std::string ours;
    ASSERT_EQ(testRunCommand("od -An -v -tx1 " + bin, &ours), 0);
    EXPECT_EQ(back, ours) << n;
  }
}

// Lengths the encoder cannot take (its text would not fit the 32-bit lengths
// the rest of the system uses) are refused before a byte is read: no result,
// never the encoding of a wrapped, shorter length.
TEST(Base64, RefusesLengthsItCannotTake) {
  const char small[4] = {'a', 'b', 'c', 'd'};
  // Cut to 32 bits, the first two lengths would be 0 and 3, which fit the small array and would
  // give a believable result.
  for (int64_t length : {int64_t(1) << 32, (int64_t(1) << 32) + 3, int64_t(BASE64_MAX_ENCODE_LENGTH) + 1,
                         int64_t(INT32_MAX) + 1}) {
    char *out = reinterpret_cast<char *>(1);
    base64Encode(small, length, &out, 0);
    EXPECT_EQ(out, nullptr) << length;
  }
  char *out = nullptr;
  base64Encode(small, 3, &out, 0);
  EXPECT_STREQ(out, "YWJj");
  free(out);
}
