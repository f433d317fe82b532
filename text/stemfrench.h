// stemfrench: the French stemmer. It takes an upper-case French word through
// seven ordered steps: feminine and plural endings, verb endings with the
// clean-up of the infinitive they leave behind, derivational endings in
// region 1 and in region 2, a U and UT step, a Y and I step and a final
// undoubling of LL, TT, NN and RR. The word follows the stemmers' shared
// conventions (stemcommon.h): upper case, NUL-terminated, edited in place,
// byte lengths and byte positions. A word of fewer than 3 bytes, or one that
// is not all upper-case letters, is left unchanged. The accented letters the
// rules test are the two-byte UTF-8 capitals É, È, Â, Î and Ç. The result is
// never longer than the word. Thread-safe; nothing here logs or allocates.
#pragma once

// Stems word in place: 0 for a NULL word, else 1.
int stemFrench(char *word);
