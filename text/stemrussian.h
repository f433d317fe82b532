// stemrussian: the two Russian stemmers. stemRussianLatin takes Russian
// words in the Latin transliteration that folded Russian text takes
// (Y for the hard I, J for the short I, CH, SH, ZH and KH for single
// letters); stemRussian takes Russian words in UTF-8 Cyrillic capitals. Both
// remove the first fitting inflectional ending of a long ordered table,
// repair one consonant ending, then remove one derivational ending, always
// keeping a minimum stem: 3 bytes for the Latin form, 6 bytes (three
// Cyrillic letters) for the Cyrillic form. Lengths are byte counts, every
// match is bytewise, and the word only ever gets shorter (a repair replaces
// an ending by one no longer). Thread-safe.
#pragma once

// Stem word (upper case, NUL-terminated) in place; always 1 (a NULL word is
// left alone).
int stemRussianLatin(char *word);
int stemRussian(char *word);
