// translitterm: transliteration of one term before it is scanned, chosen by
// the transliteration type of its language's encoding entry. UTF-8 terms
// are folded here (accented Latin letters to plain ones, Cyrillic to Latin
// letters, and for type -1 only the few characters that every search in the
// language must treat as equal: full-width forms and half-width katakana for
// Japanese and Chinese, accented Greek vowels and the final sigma, Spanish
// and Portuguese accents, the hard and soft signs of Russian, dashes); 8-bit
// terms go through the Latin-1 and Greek foldings of translit.h.
//
// Buffers: the caller owns the output buffer and its size and keeps them
// between calls (the tokenizer keeps one pair per tokenizer state); the fold
// grows the buffer with realloc when it is too small. When it cannot be
// grown the old buffer is freed, *out is NULL, *outSize 0 and the term is not
// converted. Stateless otherwise: any thread, on its own buffer.
#pragma once

#include "text/langsettings.h"

// Transliteration types that fold UTF-8 text here.
constexpr int TRANSLIT_TYPE_NONE = -1;      // only the per-language equivalences
constexpr int TRANSLIT_TYPE_LATIN = 13;     // accented Latin letters to plain ones
constexpr int TRANSLIT_TYPE_CYRILLIC = 14;  // Cyrillic to Latin letters
constexpr int TRANSLIT_TYPE_GERMANIC = 15;  // as LATIN, with umlauts as AE, OE, UE
constexpr int TRANSLIT_TYPE_GERMANIC2 = 16; // the same as GERMANIC
// Types that select the 8-bit foldings.
constexpr int TRANSLIT_TYPE_GREEK = 11;     // ISO 8859-7 to the Latin keys of Greek
constexpr int TRANSLIT_TYPE_SWEDISH = 12;   // Latin-1 (the settings pick the variant)

// Transliterates the word by type: the UTF-8 fold below for types -1, 13,
// 14, 15 and 16 (result 0); translitGreek for type 11; translitLatin1 for 12
// and every other type (their result: the bytes written). languageId is the
// language table's id of the term's language; settings may be NULL.
int translitByType(const char *word, char **out, int *outSize, int type, int languageId,
                   const LanguageSettings *settings);

// Folds the zero-terminated UTF-8 word into the caller's buffer (grown when
// 3 * length + 5 is not below *outSize: the size becomes that value + 10, the
// buffer that value + 20 bytes; then the whole buffer is zeroed). A NULL or
// empty word leaves the buffer as it is. Returns 0.
int translitFoldUtf8Accents(const char *word, char **out, int *outSize, int type, int languageId);
