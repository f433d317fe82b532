/*
 * Checks the scrambling of request paths and of stored values through round trips, hand-written
 * expectations and a separate Python reader. Path tests run a request through the encoder and then
 * the in-place decoder; value tests build the stored form from the byte scrambler and Base64, then
 * decode it. The helpers free the C strings they receive and give the decoders writable,
 * terminated copies, so the tests can compare plain strings. The two XOR bytes outlive a single
 * call, so a test that sets them must restore the defaults before it ends.
 */
#include "foundation/scramble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "support/testutil.h"

namespace {

// A null result becomes an empty string, which cannot pass for an encoded path because even an
// empty path encodes to text starting with "/VORN".
std::string encodePath(const std::string &path) {
  char *s = scrambleEncodePath(path.c_str());
  std::string r = s ? s : "";
  free(s);
  return r;
}

// Null is turned into the marker "<null>" so that a test can tell it from an empty result.
std::string requestPath(const int *mode, const std::string &request) {
  char *s = scrambleRequestPath(mode, request.c_str());
  std::string r = s ? s : "<null>";
  free(s);
  return r;
}

// Decodes a request in place in a buffer of exactly its size.
std::string decodeRequest(int mode, const std::string &request, int *result = nullptr) {
  std::vector<char> buf(request.begin(), request.end());
  buf.push_back('\0');
  int rc = scrambleDecodeRequestPath(&mode, buf.data());
  if (result) *result = rc;
  // Stops at the first zero byte, so a request the decoder shortened or emptied compares as just
  // the text that is left.
  return std::string(buf.data());
}

// The scrambled stored form of a value: Base64 of '[' value ']' under the
// value byte, optionally without its pad characters.
std::string storedValue(const std::string &value, bool keepPad) {
  std::string plain = "[" + value + "]";
  scrambleBytes(plain.data(), plain.size());
  char *out = nullptr;
  base64Encode(reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size()), &out, 0);
  std::string s = out ? out : "";
  free(out);
  // Base64 pads to a multiple of four: "abc" with its brackets is 5 bytes, giving 8 characters of
  // which the last is '='.
  if (!keepPad)
    while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

int decodeValue(std::string &text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  int rc = scrambleDecodeConfigValue(buf.data());
  text = buf.data();
  return rc;
}

}  // namespace

// Every byte value, also blanks and line ends inside the path, comes back
// after "/VORN"; the text after the scrambled path is dropped by the reader.
TEST(ScramblePath, RoundTripsEveryByteValue) {
  // Zero is left out because the path travels as a C string and would end there.
  for (int b = 1; b < 256; b++) {
    std::string path = std::string("/docs/") + static_cast<char>(b) + "x.idx";
    std::string request = "ZELADD " + encodePath(path) + " HTTP/1.0";
    int rc = 0;
    EXPECT_EQ(decodeRequest(SCRAMBLE_MODE_REQUIRED, request, &rc), "ZELADD /VORN" + path) << b;
    EXPECT_EQ(rc, 1);
  }
  std::string all;
  for (int b = 255; b >= 1; b--) all.push_back(static_cast<char>(b));
  EXPECT_EQ(decodeRequest(SCRAMBLE_MODE_OPTIONAL, encodePath(all)), "/VORN" + all);
  EXPECT_EQ(decodeRequest(SCRAMBLE_MODE_REQUIRED, encodePath("")), "/VORN");
}

// Paths of UTF-8 text sum to negative checksums, also beyond the modulus;
// an independent reading of the format (Python) agrees with the encoder.
TEST(ScramblePath, NegativeChecksumsMatchAnIndependentReader) {
  std::string dir = testMakeDir("scramble");
  std::vector<std::string> paths = {
      "/\xc3\x84\xc3\x96\xc3\x9c\xc3\xa4\xc3\xb6\xc3\xbc.idx",
      "/\xe6\x96\x87\xe6\xa1\xa3/\xe6\x96\x87\xe4\xbb\xb6.xml",
      std::string("/") + std::string(3000, '\x80'),  // sum well below -99991
      std::string("/") + std::string(2000, 'z'),    // sum well above 99991
  };
  for (size_t i = 0; i < paths.size(); i++) {
    const std::string &path = paths[i];
    // Bytes above 127 count as negative. The third path sums to 47 - 3000 * 128 = -383953, which
    // reduces to -83980 and still fills exactly six characters. The path of 'z' stays positive:
    // 244047 reduces to 44065, stored as "044065".
    if (i < 3) {
      EXPECT_LT(scrambleChecksum(path.data(), path.size()), 0);
    }
    std::string encoded = encodePath(path);
    ASSERT_EQ(encoded.compare(0, 5, "/VORN"), 0);
    EXPECT_EQ(decodeRequest(SCRAMBLE_MODE_REQUIRED, "ZELADD " + encoded), "ZELADD /VORN" + path);

    std::string in = dir + "/p" + std::to_string(i);
    // The encoded text goes first because the script splits at the first line end only; the raw
    // path after it may then hold any byte.
    ASSERT_TRUE(testWriteFile(in, encoded + "\n" + path));
    // Python yields bytes as 0 to 255, so the script subtracts 256 to get signed values. It uses
    // fmod because Python's % would take the sign of the modulus and turn a negative sum positive.
    std::string script =
        "import base64,math,sys\n"
        "enc,path=open(sys.argv[1],'rb').read().split(b'\\n',1)\n"
        "raw=base64.b64decode(enc[5:],validate=True)\n"
        "s=0\n"
        "for b in path:\n"
        "  s=int(math.fmod(s+(b-256 if b>127 else b),int(sys.argv[2])))\n"
        "assert raw[:6]==(b'%06d'%s), (raw[:6],s)\n"
        "assert bytes(c^int(sys.argv[3]) for c in raw[6:])==path\n";
    ASSERT_TRUE(testWriteFile(in + ".py", script));
    // The modulus and the XOR byte are passed in, so the script follows the values in use; a
    // failed assert in it gives a nonzero exit status.
    EXPECT_EQ(testRunCommand("python3 '" + in + ".py' '" + in + "' " + std::to_string(SCRAMBLE_PATH_CHECKSUM_MODULUS) +
                             " " + std::to_string(scrambleGetPathByte())),
              0)
        << i;
  }
}

// The table shows how a path is found: it starts at the first slash outside a scheme's "//" and
// runs to the next blank or line end. A request without a slash has its first word scrambled
// instead.
TEST(ScramblePath, RequestPathIsFoundAndReplacedInMode1Only) {
  int one = 1, two = 2;
  const char *request = "ZELADD c:/docs/a.idx PRIORITY=1";
  EXPECT_EQ(requestPath(nullptr, request), request);
  EXPECT_EQ(requestPath(&two, request), request);
  EXPECT_EQ(requestPath(&one, ""), "<null>");
  char *none = scrambleRequestPath(&one, nullptr);
  EXPECT_EQ(none, nullptr);

  struct Case {
    const char *request, *before, *path, *after;
  } cases[] = {
      {"ZELADD c:/docs/a.idx PRIORITY=1", "ZELADD c:", "/docs/a.idx", " PRIORITY=1"},
      {"GET http://host:80/index/x.idx HTTP/1.0", "GET http://host:80", "/index/x.idx", " HTTP/1.0"},
      {"ZELDELETEREF nothing here", "", "ZELDELETEREF", " nothing here"},
      {"ZELADD /a/b.idx\r\nHost: x", "ZELADD ", "/a/b.idx", "\r\nHost: x"},
      {"ZELADD /only", "ZELADD ", "/only", ""},
      // A "//" inside the path is part of it; only a scheme's "//" is skipped.
      {"ZELADD c:/docs//a.idx PRIORITY=1", "ZELADD c:", "/docs//a.idx", " PRIORITY=1"},
      {"ZELADD //server/share/a.idx", "ZELADD ", "//server/share/a.idx", ""},
      {"GET http://host:80/a//b.idx HTTP/1.0", "GET http://host:80", "/a//b.idx", " HTTP/1.0"},
      {"ZELADD a.idx x//y", "ZELADD a.idx x", "//y", ""},
      {"/a//b.idx x/y", "", "/a//b.idx", " x/y"},
  };
  for (const Case &c : cases) {
    std::string scrambled = requestPath(&one, c.request);
    EXPECT_EQ(scrambled, std::string(c.before) + encodePath(c.path) + c.after) << c.request;
    // The text in "after" is missing from the expectation because decoding cuts the request off
    // behind the path.
    EXPECT_EQ(decodeRequest(1, scrambled), std::string(c.before) + "/VORN" + c.path) << c.request;
  }
}

TEST(ScramblePath, ModesAndDamagedPaths) {
  int rc = -1;
  // Mode 2 accepts a plain path unchanged, while mode 1 empties the request and returns 0.
  EXPECT_EQ(decodeRequest(2, "ZELADD /plain/a.idx", &rc), "ZELADD /plain/a.idx");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(decodeRequest(1, "ZELADD /plain/a.idx", &rc), "");
  EXPECT_EQ(rc, 0);
  std::string scrambled = "ZELADD " + encodePath("/a/b.idx") + " X";
  // Modes 0 and 3, like a null mode below, leave even a scrambled path as it is and still return
  // nonzero.
  EXPECT_EQ(decodeRequest(0, scrambled, &rc), scrambled);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(decodeRequest(3, scrambled, &rc), scrambled);
  EXPECT_NE(rc, 0);
  std::vector<char> buf(scrambled.begin(), scrambled.end());
  buf.push_back('\0');
  EXPECT_NE(scrambleDecodeRequestPath(nullptr, buf.data()), 0);
  EXPECT_EQ(std::string(buf.data()), scrambled);

  // One Base64 character changed: the checksum no longer matches.
  std::string damaged = scrambled;
  // Skips the five characters of "/VORN" and two of Base64. The third carries bits of the second
  // and third checksum characters, so the path bytes themselves stay intact.
  size_t at = damaged.find("/VORN") + 7;
  // Both replacements are valid Base64, so the decoder gets as far as comparing checksums.
  damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
  EXPECT_EQ(decodeRequest(1, damaged, &rc), "ZELADD /VORN/ERR");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(decodeRequest(1, "ZELADD /VORNnotbase64!! x"), "ZELADD /VORN/ERR");
  // Too short to hold "/ERR": emptied, never written past its end.
  EXPECT_EQ(decodeRequest(2, "ZELADD /VORNab", &rc), "");
  EXPECT_EQ(rc, 0);
}

TEST(ScrambleBytes, IsItsOwnInverseAndXorsEveryByte) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; i++) all[i] = static_cast<char>(i);
  std::string once = all;
  EXPECT_EQ(scrambleBytes(once.data(), once.size()), 1);
  // The cast keeps bytes above 127 from being sign-extended before the comparison with an int.
  for (int i = 0; i < 256; i++)
    EXPECT_EQ(static_cast<unsigned char>(once[i]), i ^ SCRAMBLE_VALUE_BYTE_DEFAULT);
  std::string twice = once;
  scrambleBytes(twice.data(), twice.size());
  EXPECT_EQ(twice, all);
  EXPECT_EQ(scrambleBytes(nullptr, 5), 1);
}

TEST(ScrambleBytes, SettersChangeTheBytesInUse) {
  EXPECT_EQ(scrambleGetValueByte(), SCRAMBLE_VALUE_BYTE_DEFAULT);
  EXPECT_EQ(scrambleGetPathByte(), SCRAMBLE_PATH_BYTE_DEFAULT);
  std::string path = "/x/y.idx";
  std::string before = encodePath(path);
  scrambleSetValueByte(0x11);
  scrambleSetPathByte(0x22);
  unsigned char b = 'A';
  scrambleBytes(&b, 1);
  EXPECT_EQ(b, 'A' ^ 0x11);
  std::string after = encodePath(path);
  EXPECT_NE(after, before);
  // Decoding works because reader and writer both use the path byte set above; text encoded before
  // the change would need the old one.
  EXPECT_EQ(decodeRequest(1, after), "/VORN" + path);
  std::string stored = storedValue("secret", false);
  EXPECT_EQ(decodeValue(stored), 1);
  EXPECT_EQ(stored, "secret");
  // Later tests in the same process expect the default bytes.
  scrambleSetValueByte(SCRAMBLE_VALUE_BYTE_DEFAULT);
  scrambleSetPathByte(SCRAMBLE_PATH_BYTE_DEFAULT);
  EXPECT_EQ(encodePath(path), before);
}

// Stored values of every length remainder decode, with or without their pad
// characters; plain values are left alone.
TEST(ScrambleConfigValue, DecodesScrambledValuesOnly) {
  std::string value;
  // With two brackets the encoded length is n + 2, so all three remainders occur. For n = 1 that
  // is 3 bytes and no padding, which makes both variants equal.
  for (int n = 0; n < 24; n++) {
    for (bool keepPad : {true, false}) {
      std::string text = storedValue(value, keepPad);
      EXPECT_EQ(decodeValue(text), 1) << n;
      EXPECT_EQ(text, value);
    }
    // Alternates bytes above 127 with lower-case letters, so values cover both halves of the byte
    // range.
    value.push_back(static_cast<char>(n % 2 ? 'a' + n : 0xe0 + n));
  }
  // "1234" is well-formed Base64, which shows that decoding alone does not make a value count as
  // scrambled.
  for (const char *plain : {"hello", "[bracketed]", "ab", "", "C:\\Program Files\\x", "1234"}) {
    std::string text = plain;
    EXPECT_EQ(decodeValue(text), 0) << plain;
    EXPECT_EQ(text, plain);
  }
  EXPECT_EQ(scrambleDecodeConfigValue(nullptr), 0);

  // Right first and last characters, but not brackets inside: left alone.
  std::string stored = storedValue("abc", true);
  // One, four and three characters keep the length at 8. The last three still yield the closing
  // bracket, but the first fixes only the top six bits of the opening one.
  std::string forged = stored.substr(0, 1) + "AAAA" + stored.substr(stored.size() - 3);
  std::string text = forged;
  EXPECT_EQ(decodeValue(text), 0);
  EXPECT_EQ(text, forged);
}
