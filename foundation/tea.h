// tea: the TEA message blob, the enciphered form in which action requests,
// replies, configuration texts and log lines travel between the programs.
// The cipher is Block TEA in its first published form (not XXTEA). A blob is
// the Base64 (no line breaks) of: the cipher length written in decimal, '|',
// then the cipher bytes; the plain block is "VORN:", the zlib-compressed text
// and 1 to 4 zero bytes up to a multiple of 4, enciphered as little-endian
// 32-bit words.
//
// Keys belong to the caller and are never written anywhere by this module;
// teaKeyDestroy wipes the key words before freeing them. All functions are
// re-entrant. Results are 0 or one of the TEA_ codes below; texts handed out
// are new strings allocated with malloc (release with free). Result holders
// must hold NULL on entry and stay NULL on failure.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConfigFile;

// Four 32-bit key words, none of them 0.
struct TeaKey {
  uint32_t words[4];
};

// Result codes of the blob functions (texts through teaErrorText).
constexpr int TEA_OK = 0;                    // success ("Unknown Error" as a text)
constexpr int TEA_BAD_PARAMETER = -3;        // "Bad Parameter"
constexpr int TEA_NOT_IMPLEMENTED = -4;      // "Not implemented"
constexpr int TEA_DECRYPTION_FAILED = -5;    // "Decryption Failed" (also: wrong key)
constexpr int TEA_COMPRESSION_FAILED = -6;   // "Compression Failed"
constexpr int TEA_BASE64_ENCODE_FAILED = -7; // "Base64 Encoding Failed"
constexpr int TEA_ENCRYPTION_FAILED = -8;    // "Encryption Failed"
constexpr int TEA_NO_MEMORY = -9;            // "Memory Allocation failed"
constexpr int TEA_BASE64_DECODE_FAILED = -10;// "Base64 Decoding Failed" (also: no '|' or length)
constexpr int TEA_DECOMPRESS_FAILED = -11;   // "Failed to decompress"
constexpr int TEA_PARSE_FAILED = -12;        // "Failed to parse buffer"
constexpr int TEA_LENGTH_MISMATCH = -13;     // "Length Mismatch"

// Creates a key from four words into *ppKey (which must hold NULL).
// 1 on success; 0 when ppKey is NULL or full, memory fails or a word is 0
// (*ppKey then stays NULL).
int teaKeyCreate(TeaKey **ppKey, const uint32_t words[4]);

// Wipes and frees the key and clears the holder; accepts NULL.
void teaKeyDestroy(TeaKey **ppKey);

// Enciphers n words in place with Block TEA. -3 for NULL arguments or n < 2;
// else 0.
int teaEncipherBlock(uint32_t *v, int32_t n, const TeaKey *key);

// The inverse of teaEncipherBlock. -3 for NULL arguments or n < 2; else 0.
int teaDecipherBlock(uint32_t *v, int32_t n, const TeaKey *key);

// Reverses the bytes of every whole 32-bit word of the buffer (length in
// bytes; a partial last word is left). The blob functions use it around the
// cipher on a big-endian host.
void swapWordBytes(void *buffer, size_t length);

// Builds the TEA message blob of a text into *ppResult.
int teaEncryptString(const TeaKey *key, const char *text, char **ppResult);

// Builds the blob of the text form of a configuration object.
int teaEncryptConfig(const TeaKey *key, ConfigFile *cfg, char **ppResult);

// Reverses teaEncryptString: the plain text into *ppResult.
int teaDecryptString(const TeaKey *key, const char *blob, char **ppResult);

// The byte forms, for texts that may hold zero bytes: teaEncryptBytes
// enciphers exactly length bytes; teaDecryptBytes hands out the plain bytes
// (with a terminator after them) and their number in *pLength (may be NULL).
int teaEncryptBytes(const TeaKey *key, const char *bytes, size_t length, char **ppResult);
int teaDecryptBytes(const TeaKey *key, const char *blob, char **ppResult, size_t *pLength);

// Reverses teaEncryptConfig and parses the text into a new configuration
// object in *ppCfg: read-only, pointing into its own text, when copy is 0;
// writable with copied names and values otherwise. The object carries the
// file name "teablob.cfg". -12 when parsing fails.
int teaDecryptConfig(const TeaKey *key, const char *blob, ConfigFile **ppCfg, int copy);

// teaDecryptConfig with copy 0.
int teaDecryptConfigInPlace(const TeaKey *key, const char *blob, ConfigFile **ppCfg);

// Puts a new copy of the code's text into *ppText (which must hold NULL);
// codes outside the table leave it untouched. 1 when a text was given, else 0.
int teaErrorText(int code, char **ppText);
