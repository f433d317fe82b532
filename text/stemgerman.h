// stemgerman: the German stemmer. It works in three phases on an upper-case
// German word: it removes the participle GE that follows a separable verb
// prefix at the front (ANGEKOMMEN becomes ANKOMMEN), removes inflectional and
// derivational endings in seven ordered steps that consult the word regions,
// and finally removes a separable prefix (with an infinitive ZU after it).
// The word follows the stemmers' shared conventions (stemcommon.h): upper
// case, NUL-terminated, edited in place, byte lengths; characters are stepped
// back over as whole UTF-8 characters where a rule names a character rather
// than a byte, and the UTF-8 capitals Ä, Ö, Ü and the other accented vowels
// count as vowels. A word of fewer than 3 bytes, or one that is not all
// upper-case letters, is left unchanged. The result is never longer than
// the word. Thread-safe; nothing here logs or allocates.
#pragma once

// Index a scan found no vowel at.
constexpr int STEM_NO_VOWEL_INDEX = 999;

// Stems word in place: 0 for a NULL word, else 1.
int stemGerman(char *word);

// The byte index of the last vowel that has a consonant after it, scanning
// the first n bytes of word backwards (vowels at the very end are passed
// over; a Y after a non-vowel counts as a vowel, a UTF-8 continuation byte
// as a consonant). Returns 1 with *index set, 0 when there is none (*index
// is then STEM_NO_VOWEL_INDEX), -1 for a NULL word or n < 2 (*index, when
// index is not NULL, STEM_NO_VOWEL_INDEX).
int stemLastVowelIndex(const char *word, int *index, int n);
