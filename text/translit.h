// translit: the two single-byte transliterations that turn 8-bit text into
// plain ASCII letters so that accented and Greek words are indexed and
// matched in a folded form. Latin-1 folding reads Windows-1252 / ISO 8859-1
// text (and is the default folding of the client text helpers); the Greek
// folding reads ISO 8859-7 text and writes the Latin letters of the Greek
// keyboard layout, the form the Latin-key Greek stemmer works on.
//
// Both fold tables are constant data: any number of threads may convert at
// once. Bytes up to 126 are copied unchanged; every other byte is replaced by
// its table letter (a space when it has none); in Latin-1 a few letters are
// followed by a second one (sharp s gives ss, a umlaut ae, and so on).
//
// Output buffer: the caller passes *out and *outSize (a NULL buffer or a size
// below 1 means no buffer). When 2 * length + 5 reaches *outSize the buffer is
// reallocated to 2 * length + 25 bytes and *outSize set to 2 * length + 15.
// The buffer belongs to the caller, who frees it with free(). The result is
// the number of bytes written before the terminator; when the buffer cannot
// be allocated the result is 0 and *out is NULL (the old buffer is freed).
#pragma once

#include "text/langsettings.h"

// Latin-1 folding; the settings' variant "SWEDISH" (exact) selects the
// Swedish variant (o umlaut becomes x, X). settings may be NULL.
int translitLatin1(const char *text, char **out, int *outSize, const LanguageSettings *settings);
// Greek folding; the settings are not used.
int translitGreek(const char *text, char **out, int *outSize, const LanguageSettings *settings);
// translitLatin1 with a temporary settings record built from the variant,
// protected strings and library name (each may be NULL).
int translitLatin1WithSettings(const char *text, char **out, int *outSize, const char *variant,
                               const char *protect, const char *library);

// Latin-1 folding of a whole text with the settings' variant into a new text
// in *out (which must hold NULL; the caller frees it). 0, or
// TRANSLIT_ERROR_NO_MEMORY with *out NULL.
int translitConvertText(const char *text, char **out, const LanguageSettings *settings);
// translitConvertText with a temporary settings record of variant and
// protected strings.
int translitConvertWithSettings(const char *text, char **out, const char *variant,
                                const char *protect);

// Result of the whole-text conversions when memory runs out.
constexpr int TRANSLIT_ERROR_NO_MEMORY = -2;
// Result of the whole-text conversions for a NULL text or a holder that is
// NULL or already holds a text.
constexpr int TRANSLIT_ERROR_ARGUMENT = -1;

// The fold tables, for callers that fold byte by byte and for tests: writes
// the Latin-1 folding of one byte (the byte itself up to 126) to out and
// returns the letters written (1 or 2) in the plain or Swedish variant.
int translitLatin1FoldByte(unsigned char byte, bool swedish, char out[2]);
// The Greek folding of one byte (the byte itself up to 126).
char translitGreekLetter(unsigned char byte);
