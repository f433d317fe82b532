/*
 * Folds one word according to a transliteration type: the UTF-8 types go through a
 * character-by-character loop here, the others to the single-byte folders. The loop copies ASCII
 * directly, decodes each other character to a code point and looks for a rule, either by language
 * for the type without transliteration or by letter table for the rest. A character without a rule
 * is copied byte for byte, so unknown scripts and malformed input pass through. The output buffer
 * is sized once for the worst case before the loop, which then writes unchecked; a new rule must
 * stay within that bound.
 */
#include "text/translitterm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/utf8.h"
#include "text/charops.h"
#include "text/translit.h"

namespace {

// Language ids of the built-in language table with their own type -1 rules.
constexpr int kLanguageChinese = 5;
constexpr int kLanguageGreek = 14;
constexpr int kLanguageJapanese = 19;
constexpr int kLanguagePortuguese = 24;
constexpr int kLanguageRussian = 26;
constexpr int kLanguageSpanish = 30;

// How one character is written: first the letters of text, then, for an
// upper-case letter with further letters, more in upper case when the next
// character is upper case or there is none, else in lower case. A NULL text
// means the character is copied unchanged; an empty text drops it.
struct Fold {
  const char *text;
  // Must hold only the letters A to Z, because lower case is produced by plain arithmetic on them.
  const char *more;
};

// The NULL text is the "no rule" mark that callers test for. It must stay distinct from an empty
// text, which is a rule that removes the character.
constexpr Fold kKeep{nullptr, nullptr};

struct FoldRow {
  uint32_t code;
  Fold fold;
};

// Code point of the well-formed UTF-8 character of width w at p; 0 for a
// malformed or cut-short one (copied unchanged by every rule).
uint32_t translitCodePoint(const unsigned char *p, int w) {
  // A lone byte of 0x80 or more is not a character, so it gets code 0, which no table row holds.
  if (w == 1) return p[0] < 0x80 ? p[0] : 0;
  // The terminator is not a continuation byte either, so a character cut short by the end of the
  // word stops here before anything past the end is read.
  for (int i = 1; i < w; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  // For example, C3 84 gives (3 << 6) | 4 = 0xC4, and E2 80 93 in the three-byte case gives
  // 0x2013.
  if (w == 2 && p[0] >= 0xC0 && p[0] < 0xE0) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if (w == 3 && p[0] >= 0xE0 && p[0] < 0xF0)
    return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  // Four-byte characters end here too, so they are copied unchanged.
  return 0;
}

// A linear search in which the first matching row wins; the tables need no order.
template <size_t N>
Fold translitFindRow(const FoldRow (&rows)[N], uint32_t code) {
  for (const FoldRow &r : rows)
    if (r.code == code) return r.fold;
  return kKeep;
}

// ---- Type 13, 15 and 16: Latin letters ----

constexpr FoldRow kLatinRows[] = {
    {0xC0, {"A", nullptr}}, {0xC1, {"A", nullptr}}, {0xC2, {"A", nullptr}}, {0xC3, {"A", nullptr}},
    {0xC4, {"A", nullptr}}, {0xC5, {"A", "A"}},     {0xC6, {"A", "E"}},     {0xC7, {"C", nullptr}},
    {0xC8, {"E", nullptr}}, {0xC9, {"E", nullptr}}, {0xCA, {"E", nullptr}}, {0xCB, {"E", nullptr}},
    {0xCC, {"I", nullptr}}, {0xCD, {"I", nullptr}}, {0xCE, {"I", nullptr}}, {0xCF, {"I", nullptr}},
    {0xD0, {"D", nullptr}}, {0xD1, {"N", "H"}},     {0xD2, {"O", nullptr}}, {0xD3, {"O", nullptr}},
    {0xD4, {"O", nullptr}}, {0xD5, {"O", nullptr}}, {0xD6, {"O", nullptr}}, {0xD8, {"O", "E"}},
    {0xD9, {"U", nullptr}}, {0xDA, {"U", nullptr}}, {0xDB, {"U", nullptr}}, {0xDC, {"U", nullptr}},
    {0xDD, {"Y", nullptr}}, {0xDE, {"T", "H"}},     {0xDF, {"", "SS"}},
    {0xE0, {"a", nullptr}}, {0xE1, {"a", nullptr}}, {0xE2, {"a", nullptr}}, {0xE3, {"a", nullptr}},
    {0xE4, {"a", nullptr}}, {0xE5, {"aa", nullptr}}, {0xE6, {"ae", nullptr}}, {0xE7, {"c", nullptr}},
    {0xE8, {"e", nullptr}}, {0xE9, {"e", nullptr}}, {0xEA, {"e", nullptr}}, {0xEB, {"e", nullptr}},
    {0xEC, {"i", nullptr}}, {0xED, {"i", nullptr}}, {0xEE, {"i", nullptr}}, {0xEF, {"i", nullptr}},
    {0xF0, {"d", nullptr}}, {0xF1, {"nh", nullptr}}, {0xF2, {"o", nullptr}}, {0xF3, {"o", nullptr}},
    {0xF4, {"o", nullptr}}, {0xF5, {"o", nullptr}}, {0xF6, {"o", nullptr}}, {0xF8, {"oe", nullptr}},
    {0xF9, {"u", nullptr}}, {0xFA, {"u", nullptr}}, {0xFB, {"u", nullptr}}, {0xFC, {"u", nullptr}},
    {0xFD, {"y", nullptr}}, {0xFE, {"th", nullptr}},
    {0x100, {"A", nullptr}}, {0x101, {"a", nullptr}}, {0x112, {"E", nullptr}}, {0x113, {"e", nullptr}},
    {0x12A, {"I", nullptr}}, {0x12B, {"i", nullptr}}, {0x14C, {"O", nullptr}}, {0x14D, {"o", nullptr}},
    {0x16A, {"U", nullptr}}, {0x16B, {"u", nullptr}}, {0x152, {"O", "E"}}, {0x153, {"oe", nullptr}},
    {0x2013, {"-", nullptr}}, {0x2014, {"-", nullptr}},
};

// Types 15 and 16 write the umlauts with a second letter.
constexpr FoldRow kUmlautRows[] = {
    {0xC4, {"A", "E"}},      {0xD6, {"O", "E"}},      {0xDC, {"U", "E"}},
    {0xE4, {"ae", nullptr}}, {0xF6, {"oe", nullptr}}, {0xFC, {"ue", nullptr}},
};

// ---- Type 14: Cyrillic to Latin ----

// А (U+0410) to Я (U+042F); the lower-case letters are 0x20 above.
constexpr Fold kCyrillicUpper[32] = {
    {"A", nullptr}, {"B", nullptr}, {"V", nullptr}, {"G", nullptr}, {"D", nullptr},
    {"E", nullptr}, {"Z", "H"},     {"Z", nullptr}, {"I", nullptr}, {"J", nullptr},
    {"K", nullptr}, {"L", nullptr}, {"M", nullptr}, {"N", nullptr}, {"O", nullptr},
    {"P", nullptr}, {"R", nullptr}, {"S", nullptr}, {"T", nullptr}, {"U", nullptr},
    {"F", nullptr}, {"K", "H"},     {"T", "S"},     {"C", "H"},     {"S", "H"},
    {"S", "HCH"},   {"", nullptr},  {"Y", nullptr}, {"", nullptr},  {"E", nullptr},
    {"Y", "U"},     {"Y", "A"},
};
// Runs parallel to the upper-case table, with empty strings at the same offsets 26 and 28. No
// second part is needed, since all letters of a lower-case character are lower case whatever
// follows.
constexpr const char *kCyrillicLower[32] = {
    "a", "b", "v", "g", "d", "e", "zh", "z", "i", "j", "k",  "l",  "m",    "n", "o", "p",
    "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "", "y", "", "e", "yu", "ya",
};

// U+0429 has index 25 and gives "S" with "HCH", written SHCH or Shch depending on the next
// character. Cyrillic letters outside the two 32-letter blocks, such as U+0401, are kept as they
// are.
Fold translitFoldCyrillic(uint32_t code) {
  if (code >= 0x410 && code <= 0x42F) return kCyrillicUpper[code - 0x410];
  if (code >= 0x430 && code <= 0x44F) return {kCyrillicLower[code - 0x430], nullptr};
  // The soft hyphen is dropped, so a word with a hyphenation hint folds like one without it.
  if (code == 0xAD) return {"", nullptr};
  if (code == 0x2013 || code == 0x2014) return {"-", nullptr};
  return kKeep;
}

// ---- Type -1 ----

constexpr FoldRow kGreekRows[] = {
    {0x386, {"\xCE\x91", nullptr}}, {0x388, {"\xCE\x95", nullptr}}, {0x389, {"\xCE\x97", nullptr}},
    {0x38A, {"\xCE\x99", nullptr}}, {0x38C, {"\xCE\x9F", nullptr}}, {0x38E, {"\xCE\xA5", nullptr}},
    {0x38F, {"\xCE\xA9", nullptr}}, {0x3AA, {"\xCE\x99", nullptr}}, {0x3AB, {"\xCE\xA5", nullptr}},
    {0x3AC, {"\xCE\xB1", nullptr}}, {0x3AD, {"\xCE\xB5", nullptr}}, {0x3AE, {"\xCE\xB7", nullptr}},
    {0x3AF, {"\xCE\xB9", nullptr}}, {0x3CC, {"\xCE\xBF", nullptr}}, {0x3CD, {"\xCF\x85", nullptr}},
    {0x3CE, {"\xCF\x89", nullptr}}, {0x390, {"\xCE\xB9", nullptr}}, {0x3B0, {"\xCF\x85", nullptr}},
    {0x3CA, {"\xCE\xB9", nullptr}}, {0x3CB, {"\xCF\x85", nullptr}}, {0x3C2, {"\xCF\x83", nullptr}},
};

// Each text must be a single ASCII letter, as the code using this table copies only the first
// byte. U+00D1 and U+00F1 have no row, so n with tilde stays distinct from n.
constexpr FoldRow kIberianRows[] = {
    {0xC0, {"A", nullptr}}, {0xC1, {"A", nullptr}}, {0xC2, {"A", nullptr}}, {0xC3, {"A", nullptr}},
    {0xC7, {"C", nullptr}}, {0xC8, {"E", nullptr}}, {0xC9, {"E", nullptr}}, {0xCA, {"E", nullptr}},
    {0xCB, {"E", nullptr}}, {0xCC, {"I", nullptr}}, {0xCD, {"I", nullptr}}, {0xCE, {"I", nullptr}},
    {0xCF, {"I", nullptr}}, {0xD2, {"O", nullptr}}, {0xD3, {"O", nullptr}}, {0xD4, {"O", nullptr}},
    {0xD5, {"O", nullptr}}, {0xD9, {"U", nullptr}}, {0xDA, {"U", nullptr}}, {0xDB, {"U", nullptr}},
    {0xDC, {"U", nullptr}}, {0xE0, {"a", nullptr}}, {0xE1, {"a", nullptr}}, {0xE2, {"a", nullptr}},
    {0xE3, {"a", nullptr}}, {0xE7, {"c", nullptr}}, {0xE8, {"e", nullptr}}, {0xE9, {"e", nullptr}},
    {0xEA, {"e", nullptr}}, {0xEB, {"e", nullptr}}, {0xEC, {"i", nullptr}}, {0xED, {"i", nullptr}},
    {0xEE, {"i", nullptr}}, {0xEF, {"i", nullptr}}, {0xF2, {"o", nullptr}}, {0xF3, {"o", nullptr}},
    {0xF4, {"o", nullptr}}, {0xF5, {"o", nullptr}}, {0xF9, {"u", nullptr}}, {0xFA, {"u", nullptr}},
    {0xFB, {"u", nullptr}}, {0xFC, {"u", nullptr}},
};

// Writes the fold for type -1 of the character at p (width w, code code);
// returns the input bytes consumed, or 0 when no rule applies.
int translitFoldNoneAt(const char *p, int w, uint32_t code, int languageId, char **w_out) {
  // A reference to the caller's write pointer, so each increment below also moves the caller's
  // position.
  char *&o = *w_out;
  switch (languageId) {
    case kLanguageJapanese:
    case kLanguageChinese:
      // Full-width digits and letters shrink from three bytes to one: U+FF11 gives '0' + 1 = '1'.
      if (code >= 0xFF10 && code <= 0xFF19) { *o++ = static_cast<char>('0' + code - 0xFF10); return w; }
      if (code >= 0xFF21 && code <= 0xFF3A) { *o++ = static_cast<char>('A' + code - 0xFF21); return w; }
      if (code >= 0xFF41 && code <= 0xFF5A) { *o++ = static_cast<char>('a' + code - 0xFF41); return w; }
      // The helper's own count is returned instead of w, while the output always moves on by three
      // bytes, the UTF-8 length of a full-width kana.
      if (int used = charsetHalfwidthKanaToFullwidth(p, o); used > 0) {
        o += 3;
        return used;
      }
      return 0;
    case kLanguageGreek: {
      Fold f = translitFindRow(kGreekRows, code);
      if (f.text == nullptr) return 0;
      // These folds stay in UTF-8, so the whole two-byte string is copied: final sigma U+03C2
      // becomes CF 83, which is U+03C3.
      size_t n = strlen(f.text);
      memcpy(o, f.text, n);
      o += n;
      return w;
    }
    case kLanguageSpanish:
    case kLanguagePortuguese: {
      Fold f = translitFindRow(kIberianRows, code);
      if (f.text == nullptr) return 0;
      *o++ = f.text[0];
      return w;
    }
    case kLanguageRussian:
      // Returning w with nothing written drops the character, whereas 0 tells the caller to copy
      // it.
      return code == 0x42A || code == 0x42C || code == 0xAD ? w : 0;
    default:
      if (code == 0x2013 || code == 0x2014) {
        *o++ = '-';
        return w;
      }
      return 0;
  }
}

Fold translitFoldFor(uint32_t code, int type) {
  if (type == TRANSLIT_TYPE_CYRILLIC) return translitFoldCyrillic(code);
  if (type == TRANSLIT_TYPE_GERMANIC || type == TRANSLIT_TYPE_GERMANIC2) {
    // The umlaut rows must be searched first, since the Latin table holds the same codes with one
    // letter: U+00C4 gives A with E here but a plain A there.
    Fold f = translitFindRow(kUmlautRows, code);
    if (f.text != nullptr) return f;
  }
  if (type == TRANSLIT_TYPE_LATIN || type == TRANSLIT_TYPE_GERMANIC ||
      type == TRANSLIT_TYPE_GERMANIC2)
    return translitFindRow(kLatinRows, code);
  return kKeep;
}

}  // namespace

// The result is 0 in every case, so the folded word is to be read from *out. A NULL or empty word
// returns before the buffer is touched, leaving any earlier content in place.
int translitFoldUtf8Accents(const char *word, char **out, int *outSize, int type, int languageId) {
  if (word == nullptr || *word == 0 || out == nullptr || outSize == nullptr) return 0;
  size_t length = strlen(word);
  // The longest table fold turns a two-byte character into four letters, so three bytes per input
  // byte cover every rule with room to spare.
  size_t need = 3 * length + 5;
  if (need > static_cast<size_t>(INT32_MAX) - 20) return 0;
  // A word of 4 bytes needs 17; the buffer is then allocated with 37 bytes and recorded as 27,
  // less than its true size.
  if (*out == nullptr || *outSize < 0 || need >= static_cast<size_t>(*outSize)) {
    void *grown = realloc(*out, need + 20);
    if (grown == nullptr) {
      free(*out);
      *out = nullptr;
      *outSize = 0;
      return 0;
    }
    *out = static_cast<char *>(grown);
    *outSize = static_cast<int>(need + 10);
  }
  // Clears a reused buffer as well, so the word must not lie inside *out.
  memset(*out, 0, static_cast<size_t>(*outSize));

  char *o = *out;
  const char *p = word;
  while (*p != 0) {
    // No table folds an ASCII character: they are copied as they stand.
    if (static_cast<unsigned char>(*p) < 0x80) {
      *o++ = *p++;
      continue;
    }
    int w = charopsCharWidth(p);
    uint32_t code = translitCodePoint(reinterpret_cast<const unsigned char *>(p), w);
    if (type == TRANSLIT_TYPE_NONE) {
      int used = translitFoldNoneAt(p, w, code, languageId, &o);
      // Zero means that no rule applied, and control falls through to the plain copy at the end of
      // the loop.
      if (used > 0) {
        p += used;
        continue;
      }
    } else {
      Fold f = translitFoldFor(code, type);
      if (f.text != nullptr) {
        size_t n = strlen(f.text);
        memcpy(o, f.text, n);
        o += n;
        if (f.more != nullptr) {
          const char *next = p + w;
          // Looks at the next input character before it is folded. U+00C6 followed by 'r' gives
          // "Aer", while before 'R' or at the end of the word it gives "AE".
          bool upper = *next == 0 || charsetUtf8IsUpper(next);
          for (const char *m = f.more; *m != 0; ++m)
            *o++ = upper ? *m : static_cast<char>(*m - 'A' + 'a');
        }
        p += w;
        continue;
      }
    }
    // Reached only without a rule; the bytes are copied as they stand, even when they do not form
    // a valid character.
    memcpy(o, p, static_cast<size_t>(w));
    o += w;
    p += w;
  }
  *o = 0;
  return 0;
}

// The return value depends on the branch: the UTF-8 types give 0, the two single-byte folders the
// number of bytes written. Only the UTF-8 branch uses the language id, and only the other two are
// handed the settings.
int translitByType(const char *word, char **out, int *outSize, int type, int languageId,
                   const LanguageSettings *settings) {
  switch (type) {
    case TRANSLIT_TYPE_NONE:
    case TRANSLIT_TYPE_LATIN:
    case TRANSLIT_TYPE_CYRILLIC:
    case TRANSLIT_TYPE_GERMANIC:
    case TRANSLIT_TYPE_GERMANIC2:
      return translitFoldUtf8Accents(word, out, outSize, type, languageId);
    // This type and the default read the word byte by byte in a single-byte character set, so
    // UTF-8 input would be folded as separate bytes.
    case TRANSLIT_TYPE_GREEK:
      return translitGreek(word, out, outSize, settings);
    // Any type value not listed above ends here and is folded as Latin-1, not rejected.
    default:
      return translitLatin1(word, out, outSize, settings);
  }
}
