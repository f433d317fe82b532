/*
 * Folds single-byte text to ASCII through two 256-entry tables that the compiler builds from short
 * range lists, so a conversion is one lookup per byte with no start-up step. The Latin-1 path adds
 * a second letter for some bytes in a switch after the lookup, while the Greek path is strictly
 * one byte for one. Both size the caller's buffer first through the same reserve step and then
 * write without further bounds checks. The remaining entry points wrap the Latin-1 path: they
 * build a temporary settings record, start from an empty buffer, or both, and turn a missing
 * buffer into an error code.
 */
#include "text/translit.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Both ends are inclusive, so a single byte has first equal to last. Should two rows overlap, the
// later one wins, because the table is filled in row order.
struct FoldRange {
  unsigned char first, last;
  char letter;
};

// Latin-1 (Windows-1252) bytes from 127 up and their ASCII letter; any byte
// not listed becomes a space.
constexpr FoldRange kLatin1Ranges[] = {
    {0x80, 0x80, 'C'},  {0x82, 0x82, 'e'},  {0x83, 0x83, 'f'},  {0x89, 0x89, '%'},
    {0x8A, 0x8A, 's'},  {0x9A, 0x9A, 's'},  {0x8C, 0x8C, 'E'},  {0x91, 0x92, '\''},
    {0x93, 0x94, '"'},  {0x96, 0x97, '-'},  {0x98, 0x98, 'y'},  {0x9C, 0x9C, 'e'},
    {0xA1, 0xA1, 'i'},  {0xA2, 0xA2, 'o'},  {0xA3, 0xA3, 'u'},  {0xA5, 0xA5, 'Y'},
    {0xA6, 0xA6, 'S'},  {0xAC, 0xAC, 'Z'},  {0xAF, 0xAF, 'Z'},  {0xB1, 0xB1, 'a'},
    {0xB3, 0xB3, 'l'},  {0xBE, 0xBE, 'l'},  {0xB6, 0xB6, 's'},  {0xBC, 0xBC, 'z'},
    {0xBF, 0xBF, 'z'},  {0xC0, 0xC6, 'A'},  {0xC7, 0xC7, 'C'},  {0xC8, 0xCB, 'E'},
    {0xCC, 0xCF, 'I'},  {0xD0, 0xD0, 'D'},  {0xD1, 0xD1, 'N'},  {0xD2, 0xD6, 'O'},
    {0xD8, 0xD8, 'O'},  {0xD9, 0xDC, 'U'},  {0xDD, 0xDD, 'Y'},  {0xDE, 0xDE, 'p'},
    {0xFE, 0xFE, 'p'},  {0xDF, 0xDF, 's'},  {0xE0, 0xE6, 'a'},  {0xE7, 0xE7, 'c'},
    {0xE8, 0xEB, 'e'},  {0xEC, 0xEF, 'i'},  {0xF0, 0xF0, 'o'},  {0xF2, 0xF6, 'o'},
    {0xF8, 0xF8, 'o'},  {0xF1, 0xF1, 'n'},  {0xF7, 0xF7, 'x'},  {0xF9, 0xFC, 'u'},
    {0xFD, 0xFD, 'y'},  {0xFF, 0xFF, 'y'},
};

// ISO 8859-7 bytes from 127 up and the Latin letter of the Greek keyboard
// layout; any byte not listed becomes a space.
constexpr FoldRange kGreekRanges[] = {
    {0xA2, 0xA2, 'A'}, {0xB6, 0xB6, 'A'}, {0xC1, 0xC1, 'A'}, {0xB8, 0xB8, 'E'}, {0xC5, 0xC5, 'E'},
    {0xB9, 0xB9, 'H'}, {0xC7, 0xC7, 'H'}, {0xBA, 0xBA, 'I'}, {0xC9, 0xC9, 'I'}, {0xDA, 0xDA, 'I'},
    {0xBC, 0xBC, 'O'}, {0xCF, 0xCF, 'O'}, {0xBE, 0xBE, 'Y'}, {0xD5, 0xD5, 'Y'}, {0xDB, 0xDB, 'Y'},
    {0xBF, 0xBF, 'V'}, {0xD9, 0xD9, 'V'}, {0xC0, 0xC0, 'i'}, {0xDF, 0xDF, 'i'}, {0xFA, 0xFA, 'i'},
    {0xC2, 0xC2, 'B'}, {0xC3, 0xC3, 'G'}, {0xC4, 0xC4, 'D'}, {0xC6, 0xC6, 'Z'}, {0xC8, 0xC8, 'U'},
    {0xCA, 0xCA, 'K'}, {0xCB, 0xCB, 'L'}, {0xCC, 0xCC, 'M'}, {0xCD, 0xCD, 'N'}, {0xCE, 0xCE, 'J'},
    {0xD0, 0xD0, 'P'}, {0xD1, 0xD1, 'R'}, {0xD3, 0xD3, 'S'}, {0xD4, 0xD4, 'T'}, {0xD6, 0xD6, 'F'},
    {0xD7, 0xD7, 'X'}, {0xD8, 0xD8, 'C'}, {0xDC, 0xDC, 'a'}, {0xE1, 0xE1, 'a'}, {0xDD, 0xDD, 'e'},
    {0xE5, 0xE5, 'e'}, {0xDE, 0xDE, 'h'}, {0xE7, 0xE7, 'h'}, {0xE0, 0xE0, 'y'}, {0xF5, 0xF5, 'y'},
    {0xFB, 0xFB, 'y'}, {0xFD, 0xFD, 'y'}, {0xE2, 0xE2, 'b'}, {0xE3, 0xE3, 'g'}, {0xE4, 0xE4, 'd'},
    {0xE6, 0xE6, 'z'}, {0xE8, 0xE8, 'u'}, {0xE9, 0xE9, 'i'}, {0xEA, 0xEA, 'k'}, {0xEB, 0xEB, 'l'},
    {0xEC, 0xEC, 'm'}, {0xED, 0xED, 'n'}, {0xEE, 0xEE, 'j'}, {0xEF, 0xEF, 'o'}, {0xFC, 0xFC, 'o'},
    {0xF0, 0xF0, 'p'}, {0xF1, 0xF1, 'r'}, {0xF2, 0xF3, 's'}, {0xF4, 0xF4, 't'}, {0xF6, 0xF6, 'f'},
    {0xF7, 0xF7, 'x'}, {0xF8, 0xF8, 'c'}, {0xF9, 0xF9, 'v'}, {0xFE, 0xFE, 'v'},
};

template <size_t N>
constexpr std::array<char, 256> translitBuildTable(const FoldRange (&ranges)[N]) {
  std::array<char, 256> table{};
  // The identity part includes 0, which maps to itself. Byte 127 is the first to default to a
  // space.
  for (int b = 0; b < 256; ++b) table[b] = b <= 126 ? static_cast<char>(b) : ' ';
  for (const FoldRange &r : ranges)
    for (int b = r.first; b <= r.last; ++b) table[b] = r.letter;
  return table;
}

constexpr std::array<char, 256> kLatin1Table = translitBuildTable(kLatin1Ranges);
constexpr std::array<char, 256> kGreekTable = translitBuildTable(kGreekRanges);

// Makes room for the folding of a text of the given length; false (with *out
// freed and NULL) when the buffer cannot be allocated.
bool translitReserve(size_t length, char **out, int *outSize) {
  // The limit keeps 2 * length + 25, the largest number computed below, within an int.
  if (length > (static_cast<size_t>(INT32_MAX) - 25) / 2) {  // the size would not fit an int
    free(*out);
    *out = nullptr;
    *outSize = 0;
    return false;
  }
  bool noBuffer = *out == nullptr || *outSize < 1;
  // Two output bytes per input byte plus the terminator is the worst case, so 2 * length + 1 would
  // do and the rest is slack. With length 10 the need is 25: a recorded size of 25 still
  // reallocates, to 45 bytes recorded as 35, while 26 is kept.
  if (noBuffer || 2 * length + 5 >= static_cast<size_t>(*outSize)) {
    void *grown = realloc(*out, 2 * length + 25);
    // A failed realloc leaves the old block allocated, so it is freed here to keep the promise
    // that *out is NULL on failure.
    if (grown == nullptr) {
      free(*out);
      *out = nullptr;
      *outSize = 0;
      return false;
    }
    *out = static_cast<char *>(grown);
    *outSize = static_cast<int>(2 * length + 15);
  }
  return true;
}

bool translitIsSwedish(const LanguageSettings *settings) {
  return settings != nullptr && settings->variant != nullptr &&
         strcmp(settings->variant, "SWEDISH") == 0;
}

}  // namespace

// The table supplies the first letter and the switch only adds a second, so 0xE4 gives 'a' from
// the table and then 'e'. The caller must offer room for two bytes even when one is written, and
// no terminator is added.
int translitLatin1FoldByte(unsigned char byte, bool swedish, char out[2]) {
  out[0] = kLatin1Table[byte];
  switch (byte) {
    case 0xDF: out[1] = 's'; return 2;
    case 0xE6: case 0xE4: out[1] = 'e'; return 2;
    case 0xC6: case 0xC4: out[1] = 'E'; return 2;
    case 0xF8: case 0xFC: out[1] = 'e'; return 2;
    case 0xD8: case 0xDC: out[1] = 'E'; return 2;
    case 0xE5: out[1] = 'a'; return 2;
    case 0xC5: out[1] = 'A'; return 2;
    case 0xF6:
      // Replaces the 'o' already stored from the table and returns before a second letter is
      // added.
      if (swedish) { out[0] = 'x'; return 1; }
      out[1] = 'e';
      return 2;
    case 0xD6:
      if (swedish) { out[0] = 'X'; return 1; }
      out[1] = 'E';
      return 2;
    default:
      return 1;
  }
}

char translitGreekLetter(unsigned char byte) { return kGreekTable[byte]; }

// The text must not lie inside *out: the reserve step may move or free that buffer, and a
// two-letter fold would overwrite input not yet read.
int translitLatin1(const char *text, char **out, int *outSize, const LanguageSettings *settings) {
  if (out == nullptr || outSize == nullptr) return 0;
  // NULL is folded as an empty text, which still yields an allocated, terminated buffer. A result
  // of 0 is therefore no sign of failure; only *out being NULL is.
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  if (!translitReserve(length, out, outSize)) return 0;
  bool swedish = translitIsSwedish(settings);
  char *w = *out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
    // The fold writes straight into the output and its count moves the pointer, so a stray second
    // byte is never left behind.
    w += translitLatin1FoldByte(*p, swedish, w);
  }
  *w = 0;
  return static_cast<int>(w - *out);
}

int translitGreek(const char *text, char **out, int *outSize, const LanguageSettings *) {
  if (out == nullptr || outSize == nullptr) return 0;
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  if (!translitReserve(length, out, outSize)) return 0;
  char *w = *out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
    *w++ = kGreekTable[*p];
  }
  *w = 0;
  return static_cast<int>(w - *out);
}

int translitLatin1WithSettings(const char *text, char **out, int *outSize, const char *variant,
                               const char *protect, const char *library) {
  if (out == nullptr || outSize == nullptr) return 0;
  LanguageSettings settings;
  langSettingsInit(&settings);
  // The chain stops at the first setter that fails, and the record is released on this path as
  // well as after the conversion.
  if (langSettingsSetVariant(&settings, variant) != 0 ||
      langSettingsSetProtected(&settings, protect) != 0 ||
      langSettingsSetLibrary(&settings, library) != 0) {
    // Without its variant the text would fold wrongly: no output instead.
    langSettingsFree(&settings);
    free(*out);
    *out = nullptr;
    *outSize = 0;
    return 0;
  }
  int n = translitLatin1(text, out, outSize, &settings);
  langSettingsFree(&settings);
  return n;
}

int translitConvertText(const char *text, char **out, const LanguageSettings *settings) {
  // A holder that already has a text is refused, not overwritten, so that text is neither leaked
  // nor freed.
  if (text == nullptr || out == nullptr || *out != nullptr) return TRANSLIT_ERROR_ARGUMENT;
  char *buffer = nullptr;
  int size = 0;
  translitLatin1(text, &buffer, &size, settings);
  // The buffer is tested and not the count, since an empty text properly folds to 0 bytes.
  if (buffer == nullptr) return TRANSLIT_ERROR_NO_MEMORY;
  *out = buffer;
  return 0;
}

int translitConvertWithSettings(const char *text, char **out, const char *variant,
                                const char *protect) {
  LanguageSettings settings;
  langSettingsInit(&settings);
  // A setter failure is reported as lack of memory before the text and holder are looked at, and
  // *out is left as it was.
  if (langSettingsSetVariant(&settings, variant) != 0 ||
      langSettingsSetProtected(&settings, protect) != 0) {
    langSettingsFree(&settings);
    return TRANSLIT_ERROR_NO_MEMORY;
  }
  int rc = translitConvertText(text, out, &settings);
  langSettingsFree(&settings);
  return rc;
}
