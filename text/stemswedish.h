// stemswedish: the Swedish stemmer. It removes a plural or genitive S,
// inflectional endings (definite and plural forms, participles,
// comparatives), derivational endings and a final consonant from an
// upper-case Swedish word, in place, in four ordered steps. Å, Ä, Ö and É are
// read as their two-byte UTF-8 forms; the 8-bit spellings AA for Å and AE for
// Ä (and OE for Ö, which only text holding those letters as such produces)
// are matched by several rules as well. A word that is not all upper-case
// letters, or is shorter than three bytes, is left unchanged. The word only
// ever gets shorter. Thread-safe.
#pragma once

// Stems word in place; 0 for NULL, else 1.
int stemSwedish(char *word);
