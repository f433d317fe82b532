// stemitalian: the Italian stemmer. After one repair of the velar endings
// CHI and CHE (which become C), it removes the first ending of a fixed table
// of 76 inflectional and derivational endings whose minimum word length the
// word meets. The word is read byte by byte: accented letters are ordinary
// bytes of the stem and no ending holds one. A word of three bytes or fewer
// is left unchanged, and the word only ever gets shorter. Thread-safe.
#pragma once

// Stems word (upper case, NUL-terminated) in place; always 1 (a NULL word is
// left alone).
int stemItalian(char *word);
