// stemportuguese: the Portuguese stemmer. It removes verb endings, a plural
// S, derivational endings and final vowels from an upper-case Portuguese word
// written without accents (the tokenizer's folded form: CAO for the nasal
// ending, OES for its plural), in four ordered steps that consult the word
// regions. Accented letters (two-byte UTF-8) take part only as bytes of the
// stem.
//
// Takes an upper-case NUL-terminated word and edits it in place; the word
// never grows. Its output is what the index stores, so every rule stays as
// it is, also where it looks odd. Thread-safe on distinct words; nothing
// allocates or logs.
#pragma once

// 0 for a NULL word, else 1. Words that are not all upper-case letters, and
// words of fewer than 3 bytes, are left unchanged.
int stemPortuguese(char *word);
