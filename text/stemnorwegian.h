// stemnorwegian: the Norwegian stemmer. It removes definite, plural and
// genitive endings, participle and comparative endings, derivational endings
// and a final consonant from an upper-case Norwegian word, in place, in four
// ordered steps that consult the word regions. É and Æ are read as their
// two-byte UTF-8 forms. A word that is not all upper-case letters, or is
// shorter than three bytes, is left unchanged. The word only ever gets
// shorter. Thread-safe.
#pragma once

// Stems word in place; 0 for NULL, else 1.
int stemNorwegian(char *word);
