/*
 * Checks MD5 against published digests, against itself with the input cut into pieces, and against
 * the system's md5sum. The one-shot functions return a hex string that the caller frees. The
 * stepwise form runs md5Init, then md5Update as often as needed, then md5Final, which writes 16
 * raw bytes. Random inputs use fixed seeds, so a failure repeats.
 */
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "support/testutil.h"

namespace {

// Passes the length along, so zero bytes inside the data are hashed too. A NULL result becomes "",
// which can never equal a 32-digit digest.
std::string hexOf(const std::string &data) {
  char *hex = md5Hex(data.data(), data.size());
  std::string s = hex ? hex : "";
  free(hex);
  return s;
}

}  // namespace

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, MatchesEveryRfc1321TestVector) {
  struct Case {
    const char *text;
    const char *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case &c : cases) {
    char *hex = md5HexString(c.text);
    ASSERT_NE(hex, nullptr);
    EXPECT_STREQ(hex, c.digest) << "text: \"" << c.text << "\"";
    free(hex);
  }
}

TEST(Md5, NullInputGivesNull) {
  EXPECT_EQ(md5Hex(nullptr, 3), nullptr);
  EXPECT_EQ(md5HexString(nullptr), nullptr);
}

// Feeding the same bytes in pieces of every size gives the one-shot digest,
// and the context is cleared by the final step.
TEST(Md5, PiecewiseUpdatesAgreeWithOneShot) {
  std::string data(1000, '\0');
  std::mt19937 rng(7);
  for (char &c : data) c = static_cast<char>(rng());
  std::string whole = hexOf(data);
  // 63, 64 and 65 leave the first 64-byte block one byte short, exactly full and one byte over.
  // 999 leaves a last piece of a single byte.
  for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 999u}) {
    Md5Context ctx;
    md5Init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece) {
      size_t n = std::min(piece, data.size() - at);
      md5Update(&ctx, reinterpret_cast<const unsigned char *>(data.data() + at), n);
    }
    unsigned char digest[16];
    md5Final(digest, &ctx);
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites. The last
    // terminator lands in hex[32], hence 33 bytes.
    for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(std::string(hex), whole) << "piece " << piece;
    Md5Context zero{};
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
  }
}

TEST(Md5, EncodeAndDecodeAreLittleEndian) {
  // All eight bytes differ, so any swap would show: 0x04030201 is stored as 01 02 03 04. The
  // length passed below counts bytes, not words.
  uint32_t words[2] = {0x04030201u, 0xddccbbaau};
  unsigned char bytes[8];
  md5Encode(bytes, words, 8);
  const unsigned char expected[8] = {1, 2, 3, 4, 0xaa, 0xbb, 0xcc, 0xdd};
  EXPECT_EQ(memcmp(bytes, expected, 8), 0);
  uint32_t back[2] = {0, 0};
  md5Decode(back, bytes, 8);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}

// Random files around the block and padding boundaries, and a few MiB,
// checked against the system's md5sum.
TEST(Md5, AgreesWithMd5sumOnRandomFiles) {
  std::string dir = testMakeDir("md5");
  std::mt19937 rng(12345);
  // Padding needs at least 9 bytes: 55 + 9 fills one block of 64, while 56 spills into a second.
  // 119 and 120 repeat this one block later, as 119 + 9 = 128.
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 3u * 1024 * 1024 + 17}) {
    std::string data(size, '\0');
    for (char &c : data) c = static_cast<char>(rng());
    std::string path = dir + "/f" + std::to_string(size);
    ASSERT_TRUE(testWriteFile(path, data));
    std::string out;
    ASSERT_EQ(testRunCommand("md5sum '" + path + "'", &out), 0);
    // md5sum prints the 32 digits first and the file name after them.
    EXPECT_EQ(hexOf(data), out.substr(0, 32)) << "size " << size;
  }
}
