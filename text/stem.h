// stem: the stemmer dispatch. The tokenizer stems each term by the stemmer id
// of its encoding entry through stemWordByType; the client library stems the
// words of content text through stemWordByGlobalType, which uses the
// process-wide stemming type.
//
// Stemmer ids (1 to 28) and what they select: 1 stemEnglishVariants, 2 no
// stemming, 3 stemGermanLight, 4 and 19 stemItalian, 5 stemRussianLatin, 6
// stemEnglish, 7 stemSpanishLight, 8 and 22 stemDutch, 9 and 18 stemGerman,
// 10 and 23 stemFrench, 11 stemGreekLatin, 12 and 24 stemSwedish, 13 and 25
// stemDanish, 14 and 26 stemPortuguese, 15 and 21 stemSpanish, 16 and 27
// stemNorwegian, 17 stemGreek, 20 stemRussian, 28 stemFinnish. Every other
// id, and an id whose stemmer is not linked into this build, stems with
// stemEnglish; no id is rejected.
//
// Words are upper-case NUL-terminated byte strings edited in place, with at
// least two bytes of room behind them. Thread-safe on distinct words; the
// stemming type is an atomic value.
#pragma once

#include "text/stemclient.h"

// The stemming type of a new process: every word of stemWordByGlobalType is
// stemmed with stemEnglishLight.
constexpr int STEM_GLOBAL_TYPE_DEFAULT = 0;
// The stemmer id that leaves words alone.
constexpr int STEM_ID_NONE = 2;

// Stems the word in place with the stemmer of id and returns its byte length
// afterwards. For STEM_ID_NONE the word is left alone; an empty word gives 0
// without a stemmer; NULL gives 0.
int stemWordByType(char *word, int id);

// Normalises and stems a word through stemNormaliseWord with the stemmer of
// the stemming type: types 1 to 16 select the stemmer of that id (a type
// whose stemmer is not linked into this build stems with stemEnglishLight),
// type 2 none, every other type stemEnglishLight. 1 when a non-empty word remains,
// 0 when it was dropped (a client stop word) or became empty.
int stemWordByGlobalType(char *word);

// The stemming type of stemWordByGlobalType (STEM_GLOBAL_TYPE_DEFAULT until
// set). Nothing in the server sets it; tests and callers that want another
// stemmer for the client's query text do.
void stemSetGlobalType(int type);
int stemGetGlobalType();

// The stemmer of an id as stemWordByType runs it (NULL for STEM_ID_NONE).
StemFunction stemFunctionById(int id);
