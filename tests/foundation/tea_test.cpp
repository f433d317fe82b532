/*
 * Checks a block cipher over 32-bit words and the text blobs built on it. A blob is the text
 * compressed with zlib, put behind a marker, zero-padded to whole words, enciphered, prefixed with
 * its byte count and a bar, and encoded in Base64. The helpers peel off or rebuild these layers by
 * hand, so the tests can look inside a good blob and damage one layer at a time. A Python script
 * and Python's zlib serve as second readers, and allocation failures are forced to check result
 * codes and holders.
 */
#include "foundation/tea.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "allocfail.h"
#include "nomemory.h"
#include "service/config.h"
#include "service/configparse.h"
#include "support/testutil.h"

namespace {

// Every word is nonzero, because teaKeyCreate refuses a key that has a zero word.
const uint32_t kWords[4] = {0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u};
// The key of the committed blob tests/data/tea/frozen.blob.
const uint32_t kFrozenWords[4] = {123456789u, 987654321u, 555555555u, 4000000000u};
// Must match the deciphered blob byte for byte, including the \r\n line ends. The bytes outside
// ASCII are written as escapes, so the encoding of the source cannot change them.
const char kFrozenText[] =
    "[Frozen]\r\nText=Blob made once and committed; never compare fresh cipher bytes.\r\n"
    "Bytes=\xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac\r\n";

// Owns a TeaKey for the length of a test. The holder must start out null, since teaKeyCreate
// refuses one that is already filled. A failed creation is reported with EXPECT, because the
// ASSERT macros return from the function and cannot be used in a constructor.
struct Key {
  TeaKey *key = nullptr;
  explicit Key(const uint32_t w[4]) { EXPECT_EQ(teaKeyCreate(&key, w), 1); }
  Key(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t w[4] = {a, b, c, d};
    EXPECT_EQ(teaKeyCreate(&key, w), 1);
  }
  // Also fine after a failed creation, as teaKeyDestroy accepts a holder that is null inside.
  ~Key() { teaKeyDestroy(&key); }
};

// The text is passed as a C string, so it must not contain a zero byte. A failure is recorded and
// gives an empty string, and the calling test runs on.
std::string encrypt(const TeaKey *key, const std::string &text) {
  char *blob = nullptr;
  EXPECT_EQ(teaEncryptString(key, text.c_str(), &blob), TEA_OK);
  std::string s = blob ? blob : "";
  free(blob);
  return s;
}

// The length comes from the return value and not from a terminator, since cipher bytes may include
// zeros.
std::string rawBase64Decode(const std::string &text) {
  char *out = nullptr;
  int32_t n = base64Decode(text.c_str(), &out);
  std::string s(reinterpret_cast<char *>(out), n > 0 ? static_cast<size_t>(n) : 0);
  free(out);
  return s;
}

std::string rawBase64Encode(const std::string &bytes) {
  char *out = nullptr;
  base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()), &out, 0);
  std::string s = out ? out : "";
  free(out);
  return s;
}

// Opens a blob with the public block cipher only: the plain block.
std::string openBlock(const TeaKey *key, const std::string &blob) {
  // The decoded blob reads as a decimal count, a bar and the cipher bytes. The first bar is the
  // right one: digits cannot contain it, while the cipher bytes may.
  std::string framed = rawBase64Decode(blob);
  size_t bar = framed.find('|');
  EXPECT_NE(bar, std::string::npos);
  EXPECT_EQ(std::to_string(framed.size() - bar - 1), framed.substr(0, bar));
  std::string block = framed.substr(bar + 1);
  EXPECT_EQ(block.size() % 4, 0u);
  std::vector<uint32_t> words(block.size() / 4);
  for (size_t i = 0; i < words.size(); i++) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(block.data()) + 4 * i;
    // Words are stored with the low byte first: bytes 1, 2, 3, 4 give 0x04030201. The cast keeps a
    // top byte of 0x80 or more from being shifted out of the range of int.
    words[i] = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  EXPECT_EQ(teaDecipherBlock(words.data(), static_cast<int32_t>(words.size()), key), 0);
  for (size_t i = 0; i < words.size(); i++)
    for (int j = 0; j < 4; j++) block[4 * i + j] = static_cast<char>((words[i] >> (8 * j)) & 0xff);
  return block;
}

// Records a failure but still returns, with an empty string, so callers compare the text as well.
std::string decryptOk(const TeaKey *key, const std::string &blob) {
  char *text = nullptr;
  EXPECT_EQ(teaDecryptString(key, blob.c_str(), &text), TEA_OK);
  std::string s = text ? text : "";
  free(text);
  return s;
}

// Returns the result code and checks on the way that a failed call left the holder null.
int decryptCode(const TeaKey *key, const std::string &blob) {
  char *text = nullptr;
  int rc = teaDecryptString(key, blob.c_str(), &text);
  if (rc != TEA_OK) {
    EXPECT_EQ(text, nullptr);
  }
  free(text);
  return rc;
}

// Reframes cipher bytes as a blob with the given length prefix.
std::string frame(const std::string &prefix, const std::string &cipher) {
  // The prefix is a string and not a number, so tests can also pass a wrong count or none.
  return rawBase64Encode(prefix + "|" + cipher);
}

// Draws from four letters for text that compresses well, otherwise from the byte values 1 to 255.
// Zero is left out because the text is later passed as a C string. The callers use fixed seeds,
// which makes the texts repeatable.
std::string randomText(std::mt19937 &rng, size_t n, bool compressible) {
  std::string s(n, 'a');
  for (char &c : s) c = compressible ? static_cast<char>('a' + rng() % 4) : static_cast<char>(1 + rng() % 255);
  return s;
}

}  // namespace

TEST(TeaKey, CreateRefusesZeroWordsAndFullHolders) {
  TeaKey *key = nullptr;
  // Puts the zero in each of the four positions in turn, so a check of only the first word would
  // not pass.
  for (int i = 0; i < 4; i++) {
    uint32_t w[4] = {1, 2, 3, 4};
    w[i] = 0;
    EXPECT_EQ(teaKeyCreate(&key, w), 0);
    EXPECT_EQ(key, nullptr);
  }
  EXPECT_EQ(teaKeyCreate(nullptr, kWords), 0);
  EXPECT_EQ(teaKeyCreate(&key, kWords), 1);
  ASSERT_NE(key, nullptr);
  TeaKey *held = key;
  // A filled holder is refused and keeps its key; overwriting it would lose the only pointer to
  // that key.
  EXPECT_EQ(teaKeyCreate(&key, kWords), 0);
  EXPECT_EQ(key, held);
  teaKeyDestroy(&key);
  EXPECT_EQ(key, nullptr);
  teaKeyDestroy(&key);
  teaKeyDestroy(nullptr);
}

TEST(TeaBlock, RoundTripsAndRefusesBadArguments) {
  Key k(kWords), other(1, 2, 3, 4);
  std::mt19937 rng(1);
  // Two words are the smallest block the cipher takes; the checks below show that 1 and 0 are
  // refused.
  for (int n = 2; n <= 70; n++) {
    std::vector<uint32_t> v(n), original;
    for (auto &w : v) w = static_cast<uint32_t>(rng());
    original = v;
    ASSERT_EQ(teaEncipherBlock(v.data(), n, k.key), 0);
    EXPECT_NE(v, original);
    // Deciphering works in place, so the cipher words are saved first for the attempt with the
    // wrong key.
    std::vector<uint32_t> wrong = v;
    ASSERT_EQ(teaDecipherBlock(v.data(), n, k.key), 0);
    EXPECT_EQ(v, original) << n;
    // The return value is not checked here. What matters is that another key does not bring the
    // original words back.
    teaDecipherBlock(wrong.data(), n, other.key);
    EXPECT_NE(wrong, original);
  }
  uint32_t v[2] = {1, 2};
  EXPECT_EQ(teaEncipherBlock(v, 1, k.key), TEA_BAD_PARAMETER);
  EXPECT_EQ(teaEncipherBlock(nullptr, 2, k.key), TEA_BAD_PARAMETER);
  EXPECT_EQ(teaEncipherBlock(v, 2, nullptr), TEA_BAD_PARAMETER);
  EXPECT_EQ(teaDecipherBlock(v, 0, k.key), TEA_BAD_PARAMETER);
  EXPECT_EQ(teaDecipherBlock(nullptr, 2, k.key), TEA_BAD_PARAMETER);
}

// The cipher agrees with a separate reading of the published algorithm.
TEST(TeaBlock, AgreesWithAnIndependentImplementation) {
  Key k(kWords);
  std::mt19937 rng(2);
  for (int n : {2, 3, 4, 5, 7, 13, 52, 53}) {
    std::vector<uint32_t> v(n);
    std::ostringstream cmd;
    cmd << "python3 '" << testDataPath("tea/btea.py") << "' encipher";
    for (uint32_t w : kWords) cmd << ' ' << w;
    // Each random word goes into the vector and the command line in the same pass, so both
    // implementations get identical input after the four key words.
    for (auto &w : v) {
      w = static_cast<uint32_t>(rng());
      cmd << ' ' << w;
    }
    std::string out;
    ASSERT_EQ(testRunCommand(cmd.str(), &out), 0);
    teaEncipherBlock(v.data(), n, k.key);
    std::ostringstream ours;
    // Builds the output format of the script: decimal words separated by single spaces, with the
    // newline added in the comparison.
    for (int i = 0; i < n; i++) ours << (i ? " " : "") << v[i];
    EXPECT_EQ(out, ours.str() + "\n") << "n " << n;
  }
}

TEST(TeaBlock, SwapWordBytesReversesEachWholeWord) {
  unsigned char b[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  swapWordBytes(b, sizeof b);
  // Ten bytes hold two whole words, which are reversed. The remaining 9 and 10 are not a whole
  // word and stay in place.
  const unsigned char expected[10] = {4, 3, 2, 1, 8, 7, 6, 5, 9, 10};
  EXPECT_EQ(memcmp(b, expected, sizeof b), 0);
}

// Texts of many lengths, compressible and not, come back unchanged; the
// plain block is "VORN:", the zlib stream and 1 to 4 zero bytes, and a
// stream that ends on a word boundary gets four.
TEST(TeaBlob, RoundTripsManyLengthsWithTheLayoutAndPadding) {
  Key k(kWords);
  std::mt19937 rng(3);
  // The flags prove that the lengths tried really reached both ends of the padding range; without
  // them a run could miss either case unnoticed.
  bool sawFourZeros = false, sawOneZero = false;
  std::vector<size_t> lengths;
  for (size_t n = 0; n < 200; n++) lengths.push_back(n);
  for (size_t n : {1000u, 4096u, 65537u, 300000u}) lengths.push_back(n);
  for (size_t n : lengths) {
    for (bool compressible : {true, false}) {
      std::string text = randomText(rng, n, compressible);
      std::string blob = encrypt(k.key, text);
      // A blob is a single line, without the line breaks that Base64 encoders sometimes insert.
      EXPECT_EQ(blob.find_first_of("\r\n"), std::string::npos);
      ASSERT_EQ(decryptOk(k.key, blob), text) << n;

      std::string block = openBlock(k.key, blob);
      ASSERT_EQ(block.compare(0, 5, "VORN:"), 0);
      z_stream zs;
      memset(&zs, 0, sizeof zs);
      ASSERT_EQ(inflateInit(&zs), Z_OK);
      // The spare 16 bytes let a single Z_FINISH call reach the end of the stream, and they keep
      // the buffer from being empty when n is 0.
      std::string inflated(n + 16, '\0');
      zs.next_in = reinterpret_cast<Bytef *>(block.data() + 5);
      // The input includes the padding. inflate stops at the end of the stream, so total_in gives
      // the true stream length and the rest is padding.
      zs.avail_in = static_cast<uInt>(block.size() - 5);
      zs.next_out = reinterpret_cast<Bytef *>(inflated.data());
      zs.avail_out = static_cast<uInt>(inflated.size());
      ASSERT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
      size_t stream = zs.total_in;
      inflateEnd(&zs);
      size_t pad = block.size() - 5 - stream;
      // The marker takes 5 bytes. A stream of 10 makes 15, which needs 1 zero; a stream of 11
      // makes 16, already whole words, and still gets 4.
      EXPECT_EQ(pad, 4 - (5 + stream) % 4) << n;
      EXPECT_EQ(block.substr(5 + stream), std::string(pad, '\0'));
      sawFourZeros |= pad == 4;
      sawOneZero |= pad == 1;
    }
  }
  EXPECT_TRUE(sawFourZeros);
  EXPECT_TRUE(sawOneZero);
}

// The inner compressed stream of a fresh blob is read by Python's zlib.
TEST(TeaBlob, InnerStreamDecodesWithPythonZlib) {
  Key k(kWords);
  std::mt19937 rng(4);
  std::string dir = testMakeDir("tea");
  for (size_t n : {0u, 1u, 77u, 5000u}) {
    std::string text = randomText(rng, n, true);
    std::string block = openBlock(k.key, encrypt(k.key, text));
    std::string in = dir + "/stream" + std::to_string(n), out = in + ".out";
    // Skips the five marker bytes. The zero padding goes along, as Python's decompress stops at
    // the end of the stream.
    ASSERT_TRUE(testWriteFile(in, block.substr(5)));
    ASSERT_EQ(testRunCommand("python3 -c \"import sys,zlib; open(sys.argv[2],'wb').write("
                             "zlib.decompress(open(sys.argv[1],'rb').read()))\" '" +
                             in + "' '" + out + "'"),
              0);
    EXPECT_EQ(testReadFile(out), text);
  }
}

// The committed blob (made once by the independent reader's enciphering
// half, tests/data/tea/btea.py) opens with our reader and with that one.
TEST(TeaBlob, FrozenBlobDecodes) {
  Key k(kFrozenWords);
  std::string blob = testReadFile(testDataPath("tea/frozen.blob"));
  // Stops here if no blob could be read, so a missing file does not show up as a cipher error.
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(decryptOk(k.key, blob), kFrozenText);

  std::string out = testMakeDir("frozen") + "/plain";
  std::ostringstream cmd;
  cmd << "python3 '" << testDataPath("tea/btea.py") << "' blob";
  for (uint32_t w : kFrozenWords) cmd << ' ' << w;
  cmd << " '" << testDataPath("tea/frozen.blob") << "' '" << out << "'";
  ASSERT_EQ(testRunCommand(cmd.str()), 0);
  EXPECT_EQ(testReadFile(out), kFrozenText);
}

TEST(TeaBlob, FreshBlobsPassTheIndependentReader) {
  Key k(kWords);
  std::mt19937 rng(5);
  std::string dir = testMakeDir("fresh");
  for (size_t n : {0u, 3u, 100u, 20000u}) {
    // The even lengths use compressible text, and the length 3 uses arbitrary bytes.
    std::string text = randomText(rng, n, n % 2 == 0);
    std::string blobPath = dir + "/b" + std::to_string(n), out = blobPath + ".out";
    ASSERT_TRUE(testWriteFile(blobPath, encrypt(k.key, text)));
    std::ostringstream cmd;
    cmd << "python3 '" << testDataPath("tea/btea.py") << "' blob";
    for (uint32_t w : kWords) cmd << ' ' << w;
    cmd << " '" << blobPath << "' '" << out << "'";
    ASSERT_EQ(testRunCommand(cmd.str()), 0) << n;
    EXPECT_EQ(testReadFile(out), text);
  }
}

TEST(TeaBlob, BadBlobsGiveTheirCodes) {
  Key k(kWords), other(5, 6, 7, 8);
  std::string blob = encrypt(k.key, "some request text");
  // A wrong key is noticed at blob level and gets its own code.
  EXPECT_EQ(decryptCode(other.key, blob), TEA_DECRYPTION_FAILED);

  std::string framed = rawBase64Decode(blob);
  std::string cipher = framed.substr(framed.find('|') + 1);
  // Both wrong counts remain multiples of four, so it is the disagreement with the real size that
  // is reported and not a partial word.
  EXPECT_EQ(decryptCode(k.key, frame(std::to_string(cipher.size() + 4), cipher)), TEA_LENGTH_MISMATCH);
  EXPECT_EQ(decryptCode(k.key, frame(std::to_string(cipher.size() - 4), cipher)), TEA_LENGTH_MISMATCH);
  EXPECT_EQ(decryptCode(k.key, rawBase64Encode(std::to_string(cipher.size()) + cipher)),
            TEA_BASE64_DECODE_FAILED);  // no '|'
  EXPECT_EQ(decryptCode(k.key, frame("", cipher)), TEA_BASE64_DECODE_FAILED);  // no number
  EXPECT_EQ(decryptCode(k.key, ""), TEA_BASE64_DECODE_FAILED);
  EXPECT_EQ(decryptCode(k.key, "!!!!"), TEA_BASE64_DECODE_FAILED);
  EXPECT_EQ(decryptCode(k.key, frame("4", "abcd")), TEA_DECRYPTION_FAILED);  // one word only
  // The count agrees with the ten bytes, but they do not form whole words.
  EXPECT_EQ(decryptCode(k.key, frame("10", "abcdefghij")), TEA_DECRYPTION_FAILED);

  // "VORN:" and a broken zlib stream, enciphered with the right key.
  std::string plain = std::string("VORN:") + "\x78\x9c" + " garbage garbage";
  // Pads by the same rule as a real blob: 5 + 2 + 16 = 23 bytes get one zero, which makes 24 bytes
  // or six words. Decryption and the marker check then succeed, and only decompression can fail.
  plain.append(4 - plain.size() % 4, '\0');
  std::vector<uint32_t> words(plain.size() / 4);
  memcpy(words.data(), plain.data(), plain.size());
  teaEncipherBlock(words.data(), static_cast<int32_t>(words.size()), k.key);
  std::string enciphered(reinterpret_cast<char *>(words.data()), plain.size());
  EXPECT_EQ(decryptCode(k.key, frame(std::to_string(enciphered.size()), enciphered)), TEA_DECOMPRESS_FAILED);

  char *out = nullptr;
  EXPECT_EQ(teaDecryptString(nullptr, blob.c_str(), &out), TEA_BAD_PARAMETER);
  EXPECT_EQ(teaDecryptString(k.key, nullptr, &out), TEA_BAD_PARAMETER);
  EXPECT_EQ(teaEncryptString(k.key, nullptr, &out), TEA_BAD_PARAMETER);
  EXPECT_EQ(teaEncryptString(nullptr, "x", &out), TEA_BAD_PARAMETER);
  EXPECT_EQ(teaEncryptString(k.key, "x", nullptr), TEA_BAD_PARAMETER);
  char held[] = "held";
  // A filled holder is refused before anything is stored. The pointer here is to a local array, so
  // it must come back unchanged and must not be freed.
  out = held;
  EXPECT_EQ(teaEncryptString(k.key, "x", &out), TEA_BAD_PARAMETER);
  EXPECT_EQ(out, held);
}

TEST(TeaBlob, ErrorTextsFollowTheTable) {
  // Code 0 has a text of its own, while codes outside the table, including -1 and -2, give 0 and
  // leave the holder null. A text that is returned belongs to the caller.
  struct Row {
    int code;
    const char *text;
  } rows[] = {{-13, "Length Mismatch"}, {-12, "Failed to parse buffer"}, {-11, "Failed to decompress"},
              {-10, "Base64 Decoding Failed"}, {-9, "Memory Allocation failed"}, {-8, "Encryption Failed"},
              {-7, "Base64 Encoding Failed"}, {-6, "Compression Failed"}, {-5, "Decryption Failed"},
              {-4, "Not implemented"}, {-3, "Bad Parameter"}, {0, "Unknown Error"}};
  for (const Row &r : rows) {
    char *text = nullptr;
    EXPECT_EQ(teaErrorText(r.code, &text), 1);
    EXPECT_STREQ(text, r.text);
    free(text);
  }
  for (int code : {-14, -2, -1, 1}) {
    char *text = nullptr;
    EXPECT_EQ(teaErrorText(code, &text), 0);
    EXPECT_EQ(text, nullptr);
  }
}

TEST(TeaBlob, ConfigurationObjectsRoundTrip) {
  Key k(kWords);
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configCreateEmpty(&cfg, "reply.cfg"), 0);
  ASSERT_EQ(configParseCopy(cfg, "[Status]\nState=Running\nCount=42\n[Other]\nKey=Value with = sign\n"), 0);
  char *blob = nullptr;
  ASSERT_EQ(teaEncryptConfig(k.key, cfg, &blob), TEA_OK);
  // The blob does not depend on the object it was made from, which can go before the blob is read
  // back.
  configFree(&cfg);

  // Without the copy flag the object that comes back is marked read-only; with it, it is not.
  for (int copy : {0, 1}) {
    ConfigFile *back = nullptr;
    ASSERT_EQ(teaDecryptConfig(k.key, blob, &back, copy), TEA_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->readOnly != 0, copy == 0);
    // Section and key names are found regardless of case, and each value returned is freed by the
    // caller. The second lookup also shows that only the first = of a line separates key and
    // value.
    char *v = configLookup(back, "Status", "COUNT");
    EXPECT_STREQ(v, "42");
    free(v);
    v = configLookup(back, "other", "key");
    EXPECT_STREQ(v, "Value with = sign");
    free(v);
    configFree(&back);
  }
  ConfigFile *back = nullptr;
  ASSERT_EQ(teaDecryptConfigInPlace(k.key, blob, &back), TEA_OK);
  configFree(&back);

  Key other(9, 9, 9, 9);
  // The holder is null again after configFree, so the check below shows that the failed call
  // stored nothing in it.
  EXPECT_EQ(teaDecryptConfig(other.key, blob, &back, 1), TEA_DECRYPTION_FAILED);
  EXPECT_EQ(back, nullptr);
  free(blob);
}

TEST(TeaBlob, ExhaustedMemoryIsAResultNotAnException) {
  Key k(kWords);
  // Made before the scope starts, because enciphering needs memory too.
  std::string blob = encrypt(k.key, "some text to keep");
  char *out = nullptr;
  {
    nomemory::Scope scope;
    EXPECT_EQ(teaEncryptString(k.key, "some text", &out), TEA_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(teaDecryptString(k.key, blob.c_str(), &out), TEA_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
  }
  // The leak checker of the sanitizer build sees a buffer lost on the way.
  EXPECT_EQ(decryptOk(k.key, blob), "some text to keep");
}

// A deciphered text that cannot be parsed into a configuration object (the
// parser runs out of memory part way) gives -12, and no object: every
// allocation of the call is made to fail in turn.
TEST(TeaBlob, AConfigurationThatCannotBeParsedIsMinus12) {
  Key k(kWords);
  std::string blob = encrypt(k.key, "[Status]\nState=Running\nCount=42\n[Other]\nKey=Value\n");
  int parseFailures = 0;
  // Each round lets one more allocation succeed before the failure. The loop ends with the first
  // round in which the call finishes before the failure is reached, so the number of allocations
  // need not be known.
  for (long n = 0;; ++n) {
    ConfigFile *cfg = nullptr;
    int rc;
    bool fired;
    {
      // The inner block limits the failure to the one call, and fired is read before the scope
      // ends, so the checks below run with normal allocation.
      allocfail::Scope fail(n, true);
      rc = teaDecryptConfig(k.key, blob.c_str(), &cfg, 1);
      fired = fail.failed();
    }
    if (!fired) {
      EXPECT_EQ(rc, TEA_OK);
      EXPECT_NE(cfg, nullptr);
      configFree(&cfg);
      break;
    }
    // The Base64 decoding reports a block it could not allocate as nothing decoded.
    EXPECT_TRUE(rc == TEA_NO_MEMORY || rc == TEA_PARSE_FAILED || rc == TEA_BASE64_DECODE_FAILED)
        << n << ": " << rc;
    EXPECT_EQ(cfg, nullptr) << n;
    if (rc == TEA_PARSE_FAILED) ++parseFailures;
  }
  // Shows that the failures also reached the parser and did not all strike in the decoding steps
  // before it.
  EXPECT_GT(parseFailures, 3);  // sections, keys and their names
}
