// stemenglish: the three English stemmers. stemEnglish is the region-based
// suffix stemmer that English text is indexed with (and the stemmer of every
// id the dispatch does not know); stemEnglishLight is a short suffix list,
// the default of the client's stemming type; stemEnglishVariants folds
// British spellings to one form (PH to F, OUR to OR, TRE to TER, AE and OE
// to E, IZE to ISE, NSE to NCE) and then runs stemEnglishLight.
//
// Each takes an upper-case NUL-terminated word and edits it in place; the
// word never grows. Their output is what the index stores, so every rule
// stays as it is. Thread-safe on distinct words; nothing allocates or logs.
#pragma once

// 0 for a NULL word, else 1. Words that are not all upper-case letters, and
// words of fewer than 3 bytes, are left unchanged.
int stemEnglish(char *word);
// Always 1. Words of fewer than 3 bytes are left unchanged.
int stemEnglishLight(char *word);
// Always 0.
int stemEnglishVariants(char *word);
