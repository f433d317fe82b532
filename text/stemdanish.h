// stemdanish: the Danish stemmer. It removes a genitive S, definite and
// plural endings (with their combinations with ER, EN, ERN, END, ET, HED and
// ES), participle and comparative endings, derivational endings and a final
// consonant from an upper-case Danish word, in place, in six ordered steps
// that consult the word regions. É, Æ, Ø and Å are read as their two-byte
// UTF-8 forms, and every ending that holds É has a rule of its own. A word
// that is not all upper-case letters, or is shorter than three bytes, is left
// unchanged. The word only ever gets shorter. Thread-safe.
#pragma once

// Stems word in place; 0 for NULL, else 1.
int stemDanish(char *word);
