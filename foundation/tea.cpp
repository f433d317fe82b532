/*
 * Turns text into an enciphered, printable blob and back. Encryption compresses the text behind a
 * fixed mark, pads it to whole words, enciphers it, puts the length in front and encodes the lot
 * as Base64; decryption undoes these steps in reverse and checks the length and the mark on the
 * way. The configuration functions add a conversion to or from text around the string functions.
 * The static Checked functions do the work and may throw, so callers go through the public
 * wrappers, which turn exhausted memory into a result code.
 */
#include "foundation/tea.h"

#include <zlib.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <vector>

#include "foundation/base64.h"
#include "foundation/str.h"
#include "service/config.h"
#include "service/configparse.h"
#include "service/configsave.h"

namespace {

constexpr uint32_t kTeaDelta = 0x9E3779B9u;
constexpr char kTeaMagic[] = "VORN:";
// Leaves out the terminating zero of the array, which is not part of the block.
constexpr size_t kTeaMagicLength = 5;
// The file name a deciphered configuration object carries (it was never a
// file; saving it would write this name in the current directory).
constexpr char kTeaConfigName[] = "teablob.cfg";

bool teaHostIsLittleEndian() { return std::endian::native == std::endian::little; }

// Clears memory that held key words or plain text, in a way the compiler
// does not drop.
void teaWipe(void *p, size_t n) {
  volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
  while (n--) *b++ = 0;
}

// Base64 of bytes without line breaks; empty on failure.
std::string teaBase64Encode(const unsigned char *data, size_t length) {
  char *out = nullptr;
  // An empty string can stand for failure because the framed input holds at least a length and
  // '|', so a real encoding is not empty.
  if (length > static_cast<size_t>(BASE64_MAX_ENCODE_LENGTH)) return std::string();  // refused, never cut
  base64Encode(data, static_cast<int64_t>(length), &out, 0);
  std::unique_ptr<char, decltype(&free)> owned(out, &free);  // freed also when the copy throws
  return std::string(out ? out : "");
}

// Decoded bytes of a Base64 text.
std::vector<unsigned char> teaBase64Decode(const char *text) {
  char *out = nullptr;
  int32_t n = base64Decode(text, &out);
  std::unique_ptr<char, decltype(&free)> owned(out, &free);  // freed also when the copy throws
  std::vector<unsigned char> v;
  if (out && n > 0) v.assign(out, out + n);
  return v;
}

// Runs the cipher over a block of bytes (a multiple of 4) as little-endian
// words, whatever the host's byte order.
int teaCipherBytes(unsigned char *block, size_t length, const TeaKey *key, bool encipher) {
  // The bytes are copied into words because block may be unaligned: behind a "16|" prefix the
  // cipher bytes begin at offset 3 of the decoded buffer.
  std::vector<uint32_t> words(length / 4);
  memcpy(words.data(), block, words.size() * 4);
  if (!teaHostIsLittleEndian()) swapWordBytes(words.data(), words.size() * 4);
  int32_t n = static_cast<int32_t>(words.size());
  int rc = encipher ? teaEncipherBlock(words.data(), n, key) : teaDecipherBlock(words.data(), n, key);
  if (!teaHostIsLittleEndian()) swapWordBytes(words.data(), words.size() * 4);
  memcpy(block, words.data(), words.size() * 4);
  // After deciphering, this copy holds plain text too, so it is cleared before the vector releases
  // it.
  teaWipe(words.data(), words.size() * 4);
  return rc;
}

}  // namespace

int teaKeyCreate(TeaKey **ppKey, const uint32_t words[4]) {
  if (!ppKey || *ppKey || !words) return 0;
  for (int i = 0; i < 4; i++)
    if (words[i] == 0) return 0;
  TeaKey *key = static_cast<TeaKey *>(calloc(1, sizeof(TeaKey)));
  if (!key) return 0;
  memcpy(key->words, words, sizeof key->words);
  *ppKey = key;
  return 1;
}

void teaKeyDestroy(TeaKey **ppKey) {
  if (!ppKey || !*ppKey) return;
  teaWipe((*ppKey)->words, sizeof((*ppKey)->words));
  free(*ppKey);
  *ppKey = nullptr;
}

int teaEncipherBlock(uint32_t *v, int32_t n, const TeaKey *key) {
  if (!v || !key || n < 2) return TEA_BAD_PARAMETER;
  const uint32_t *k = key->words;
  // z holds the word before v[p], with the block taken as a ring: the last word comes before the
  // first. The inner loop ends on v[n - 1], so z is already right for the next round.
  uint32_t z = v[n - 1], sum = 0;
  // Short blocks get more rounds: 2 words give 32, 16 words give 9, and 53 or more give 6.
  // teaDecipherBlock must use the same formula.
  int32_t rounds = 6 + 52 / n;
  while (rounds-- > 0) {
    sum += kTeaDelta;
    // Two bits of the sum change the order in which the key words are used. In the first round e
    // is 2, so words 0, 1, 2, 3 of the block take k[2], k[3], k[0], k[1].
    uint32_t e = (sum >> 2) & 3;
    for (int32_t p = 0; p < n; p++) {
      v[p] += (((z >> 5) ^ (z << 4)) + z) ^ (k[(p & 3) ^ e] + sum);
      z = v[p];
    }
  }
  return TEA_OK;
}

int teaDecipherBlock(uint32_t *v, int32_t n, const TeaKey *key) {
  if (!v || !key || n < 2) return TEA_BAD_PARAMETER;
  const uint32_t *k = key->words;
  uint32_t rounds = static_cast<uint32_t>(6 + 52 / n);
  // Starts at the sum the last enciphering round used, modulo 2^32. The delta is odd, so the sum
  // first returns to 0 after exactly this many subtractions, and the loop needs no counter.
  uint32_t sum = rounds * kTeaDelta;
  while (sum != 0) {
    uint32_t e = (sum >> 2) & 3;
    // Goes from the end backwards because each word was enciphered with the new value of the word
    // before it, which must still be unrestored when it is read here.
    for (int32_t p = n - 1; p > 0; p--) {
      uint32_t z = v[p - 1];
      v[p] -= (((z >> 5) ^ (z << 4)) + z) ^ (k[(p & 3) ^ e] + sum);
    }
    // The first word was enciphered with the last word as it stood before the round, so it comes
    // after the loop has restored v[n - 1].
    uint32_t z = v[n - 1];
    v[0] -= (((z >> 5) ^ (z << 4)) + z) ^ (k[e] + sum);
    sum -= kTeaDelta;
  }
  return TEA_OK;
}

void swapWordBytes(void *buffer, size_t length) {
  if (!buffer) return;
  unsigned char *b = static_cast<unsigned char *>(buffer);
  // The bytes 11 22 33 44 become 44 33 22 11. With a length of 10 the words at 0 and 4 are swapped
  // and the last two bytes stay.
  for (size_t i = 0; i + 4 <= length; i += 4) {
    std::swap(b[i], b[i + 3]);
    std::swap(b[i + 1], b[i + 2]);
  }
}

static int teaEncryptBytesChecked(const TeaKey *key, const char *text, size_t length,
                                  char **ppResult) {
  if (!key || !text || !ppResult || *ppResult) return TEA_BAD_PARAMETER;
  // Input that does not compress comes out slightly larger; the fixed 30 bytes cover the stream
  // overhead of very short texts.
  uLongf compressedLength = static_cast<uLongf>(30 + length + length / 2);
  std::vector<unsigned char> block;
  // A resize can throw length_error as well as bad_alloc, and the public wrapper catches only the
  // latter.
  try {
    // "VORN:", the compressed text and room for the padding.
    block.resize(kTeaMagicLength + compressedLength + 4);
  } catch (...) {
    return TEA_NO_MEMORY;
  }
  // Writes directly behind the space kept for the mark. compressedLength goes in as the room
  // available and comes back as the size used.
  int zrc = compress2(block.data() + kTeaMagicLength, &compressedLength,
                      reinterpret_cast<const Bytef *>(text), static_cast<uLong>(length),
                      Z_DEFAULT_COMPRESSION);
  if (zrc == Z_MEM_ERROR) return TEA_NO_MEMORY;
  if (zrc != Z_OK || compressedLength == 0 || block[kTeaMagicLength] == 0)
    return TEA_COMPRESSION_FAILED;
  memcpy(block.data(), kTeaMagic, kTeaMagicLength);

  // 1 to 4 zero bytes up to the next multiple of 4.
  size_t used = kTeaMagicLength + compressedLength;
  // Adds a full word when the size is already a multiple of 4: 12 becomes 16, and so does 15. The
  // result is at least 8, the two words the cipher needs.
  size_t padded = (used / 4 + 1) * 4;
  memset(block.data() + used, 0, padded - used);
  block.resize(padded);

  if (teaCipherBytes(block.data(), padded, key, true) != TEA_OK) return TEA_ENCRYPTION_FAILED;

  // The length counts the padded cipher bytes, not the text: a block of 16 bytes is framed as
  // "16|" and those bytes.
  std::string framed = std::to_string(padded) + "|";
  framed.append(reinterpret_cast<const char *>(block.data()), padded);
  std::string encoded =
      teaBase64Encode(reinterpret_cast<const unsigned char *>(framed.data()), framed.size());
  if (encoded.empty()) return TEA_BASE64_ENCODE_FAILED;
  char *result = strDup(encoded.c_str());
  if (!result) return TEA_NO_MEMORY;
  *ppResult = result;
  return TEA_OK;
}

static int teaDecryptBytesChecked(const TeaKey *key, const char *blob, char **ppResult,
                                  size_t *pLength) {
  if (!key || !blob || !ppResult || *ppResult) return TEA_BAD_PARAMETER;
  std::vector<unsigned char> framed = teaBase64Decode(blob);
  if (framed.empty()) return TEA_BASE64_DECODE_FAILED;

  // The decimal cipher length, then '|'.
  size_t at = 0;
  uint64_t n = 0;
  // Stopping after 12 digits keeps n far below the limit of 64 bits.
  while (at < framed.size() && framed[at] >= '0' && framed[at] <= '9' && at < 12)
    n = n * 10 + static_cast<unsigned>(framed[at++] - '0');
  if (at == 0) return TEA_BASE64_DECODE_FAILED;
  const unsigned char *bar =
      static_cast<const unsigned char *>(memchr(framed.data(), '|', framed.size()));
  if (!bar) return TEA_BASE64_DECODE_FAILED;
  size_t cipherStart = static_cast<size_t>(bar - framed.data()) + 1;
  // The cipher bytes must fill the rest of the buffer exactly, which also keeps the cipher and the
  // decompression below within it.
  if (framed.size() - cipherStart != n) return TEA_LENGTH_MISMATCH;
  // A block we could have written: whole words, at least two of them.
  if (n < 8 || n % 4 != 0) return TEA_DECRYPTION_FAILED;

  unsigned char *block = framed.data() + cipherStart;
  if (teaCipherBytes(block, n, key, false) != TEA_OK) return TEA_DECRYPTION_FAILED;
  // A wrong key still deciphers without an error, into noise; the missing mark is what reveals it.
  if (memcmp(block, kTeaMagic, kTeaMagicLength) != 0) {
    teaWipe(block, n);
    return TEA_DECRYPTION_FAILED;
  }

  const Bytef *source = block + kTeaMagicLength;
  uLong sourceLength = static_cast<uLong>(n - kTeaMagicLength);
  // Only a first guess, as the blob does not carry the plain size: 16 cipher bytes start with room
  // for 24, then 48, and so on.
  size_t capacity = static_cast<size_t>(n + n / 2);
  char *out = nullptr;
  int rc = TEA_OK;
  for (;;) {
    // The extra byte holds the terminator even when the output fills the capacity exactly.
    char *grown = static_cast<char *>(realloc(out, capacity + 1));
    if (!grown) {
      rc = TEA_NO_MEMORY;
      break;
    }
    out = grown;
    memset(out, 0, capacity + 1);
    // Set anew on each pass because uncompress overwrites it. The zero padding behind the stream
    // does no harm, since inflating stops at the end of the stream.
    uLongf outLength = static_cast<uLongf>(capacity);
    int zrc = uncompress(reinterpret_cast<Bytef *>(out), &outLength, source, sourceLength);
    if (zrc == Z_OK) {
      out[outLength] = '\0';
      if (pLength) *pLength = static_cast<size_t>(outLength);
      break;
    }
    if (zrc == Z_MEM_ERROR) {
      rc = TEA_NO_MEMORY;
      break;
    }
    if (zrc != Z_BUF_ERROR) {
      rc = TEA_DECOMPRESS_FAILED;
      break;
    }
    // Z_BUF_ERROR: the output did not fit; a stream that ends early is a
    // data error, not a size problem, and would otherwise double forever.
    if (outLength < capacity) {
      rc = TEA_DECOMPRESS_FAILED;
      break;
    }
    capacity *= 2;
  }
  teaWipe(block, n);
  if (rc != TEA_OK) {
    if (out) teaWipe(out, capacity + 1);
    free(out);
    return rc;
  }
  *ppResult = out;
  return TEA_OK;
}

int teaEncryptConfig(const TeaKey *key, ConfigFile *cfg, char **ppResult) {
  if (!key || !cfg || !ppResult || *ppResult) return TEA_BAD_PARAMETER;
  char *text = configToText(cfg);
  if (!text) return TEA_NO_MEMORY;
  int rc = teaEncryptString(key, text, ppResult);
  // The text form is a plain copy of the configuration, so it is cleared whether or not the
  // encryption succeeded.
  teaWipe(text, strlen(text));
  free(text);
  return rc;
}

int teaDecryptConfig(const TeaKey *key, const char *blob, ConfigFile **ppCfg, int copy) {
  if (!key || !blob || !ppCfg || *ppCfg) return TEA_BAD_PARAMETER;
  char *text = nullptr;
  int rc = teaDecryptString(key, blob, &text);
  if (rc != TEA_OK) return rc;
  ConfigFile *cfg = nullptr;
  if (configCreateEmpty(&cfg, kTeaConfigName) != CONFIG_OK) {
    free(text);
    return TEA_NO_MEMORY;
  }
  if (copy) {
    rc = configParseCopy(cfg, text);
    free(text);
  } else {
    // The empty object takes the text over; names and values point into it.
    rc = configParseInPlace(cfg, text);
  }
  // From the parse on, rc holds a CONFIG_ code, so it is turned into a TEA_ code instead of being
  // returned.
  if (rc != CONFIG_OK) {
    configFree(&cfg);
    return TEA_PARSE_FAILED;
  }
  *ppCfg = cfg;
  return TEA_OK;
}

int teaDecryptConfigInPlace(const TeaKey *key, const char *blob, ConfigFile **ppCfg) {
  return teaDecryptConfig(key, blob, ppCfg, 0);
}

int teaErrorText(int code, char **ppText) {
  if (!ppText || *ppText) return 0;
  const char *text = nullptr;
  switch (code) {
    case -13: text = "Length Mismatch"; break;
    case -12: text = "Failed to parse buffer"; break;
    case -11: text = "Failed to decompress"; break;
    case -10: text = "Base64 Decoding Failed"; break;
    case -9: text = "Memory Allocation failed"; break;
    case -8: text = "Encryption Failed"; break;
    case -7: text = "Base64 Encoding Failed"; break;
    case -6: text = "Compression Failed"; break;
    case -5: text = "Decryption Failed"; break;
    case -4: text = "Not implemented"; break;
    case -3: text = "Bad Parameter"; break;
    case 0: text = "Unknown Error"; break;
    default: return 0;
  }
  char *copy = strDup(text);
  if (!copy) return 0;
  *ppText = copy;
  return 1;
}

// The public forms: exhausted memory inside the C++ containers is a result,
// never an exception that leaves the module.
int teaEncryptBytes(const TeaKey *key, const char *bytes, size_t length, char **ppResult) {
  try {
    return teaEncryptBytesChecked(key, bytes, length, ppResult);
  } catch (const std::bad_alloc &) {
    return TEA_NO_MEMORY;
  }
}

int teaEncryptString(const TeaKey *key, const char *text, char **ppResult) {
  // A NULL text is passed on with length 0 and comes back as TEA_BAD_PARAMETER.
  return teaEncryptBytes(key, text, text ? strlen(text) : 0, ppResult);
}

int teaDecryptBytes(const TeaKey *key, const char *blob, char **ppResult, size_t *pLength) {
  try {
    return teaDecryptBytesChecked(key, blob, ppResult, pLength);
  } catch (const std::bad_alloc &) {
    return TEA_NO_MEMORY;
  }
}

int teaDecryptString(const TeaKey *key, const char *blob, char **ppResult) {
  // Without the length, a caller cannot tell a zero byte inside the text from its end;
  // teaDecryptBytes reports it.
  return teaDecryptBytes(key, blob, ppResult, nullptr);
}
