// stemdutch: the Dutch stemmer. It removes plural, diminutive, adjectival and
// derivational endings from an upper-case Dutch word in ten ordered steps,
// and where a removal leaves a closed syllable whose vowel was long it writes
// that vowel twice (MAKEN becomes MAAK); a leading participle GE goes too.
// The word follows the stemmers' shared conventions (stemcommon.h): upper
// case, NUL-terminated, edited in place, byte lengths and byte positions. A
// word of fewer than 3 bytes, or one that is not all upper-case letters, is
// left unchanged. IJ counts as one letter: a J after an I never stands for a
// consonant before an ending. Accented letters are read as UTF-8 bytes (the É
// of a plural ÉS is C3 89); the rules compare fixed byte offsets, so a
// two-byte vowel counts where its lead byte stands. The result is never
// longer than the word. Thread-safe; nothing here logs or allocates.
#pragma once

// Stems word in place: 0 for a NULL word, else 1.
int stemDutch(char *word);

// The word regions of stemRegions (any out pointer may be NULL); returns how
// many of region 1 and region 2 were found (0, 1 or 2).
int stemDutchRegions(const char *word, int *region1, int *region2, int *vowelEnd);
