// stemspanish: the two Spanish stemmers. stemSpanishLight drops a plural S
// and then the first ending of a short ordered list that leaves at least
// three bytes; stemSpanish removes attached pronouns, gerunds, derivational
// endings, verb endings and final vowels in five ordered steps that consult
// the word regions. Neither has accented endings: accented letters (two-byte
// UTF-8) take part only as bytes of the stem.
//
// Each takes an upper-case NUL-terminated word and edits it in place; the
// word never grows. Their output is what the index stores, so every rule
// stays as it is, also where it looks odd. Thread-safe on distinct words;
// nothing allocates or logs.
#pragma once

// Always 1 (also for a NULL word, which is left alone). Words of 3 bytes or
// fewer are left unchanged.
int stemSpanishLight(char *word);
// 0 for a NULL word, else 1. Words that are not all upper-case letters, and
// words of fewer than 3 bytes, are left unchanged.
int stemSpanish(char *word);
