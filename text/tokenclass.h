// tokenclass: the second half of the tokenizer. It classifies a scanned word
// in its TokenSlot (capitalisation, Boolean operator codes, stop word,
// stemming by the entry's stemmer id), produces the token handed to the
// caller from the current slot and its successor in each join mode (plain
// words, joined proper names, parts of hyphenated words, SOUNDEX( and
// VUZEVUZE(), decides the sentence break after a token and moves the slots
// on. token.cpp drives it; the types and the contract are in token.h.
//
// Nothing is allocated here. Thread-safe on distinct states. Results: 0 or
// the tokenizer's negative codes.
#pragma once

struct ConceptParser;
struct TextOptionProfile;
struct TokenizerState;
struct TokenSlot;
struct TokenRecord;

// Classifies the word of the slot (the state gives the in-phrase flag).
void tokenClassifySlot(const ConceptParser *parser, const TextOptionProfile *profile,
                       const TokenizerState *state, TokenSlot *slot);

// Produces the token of the current slot into the record by the state's join
// mode, then counts its characters, takes the join decision for the next
// production, applies the weight region of the word and computes the
// sentence break. TOKEN_OK, or TOKEN_BAD_MODE for a bad join mode or
// sentence-end mode.
int tokenProduceToken(const ConceptParser *parser, const TextOptionProfile *profile,
                      TokenizerState *state, TokenRecord *record);

// Moves the slots on after a token: in join mode 0 the next slot becomes the
// current one (toggling the in-phrase flag when it is a quote) and the old
// current slot is cleared to become the next; in the other modes they stay.
void tokenShiftSlots(TokenizerState *state);

// Clears a slot for a new word; its buffers stay.
void tokenClearSlot(TokenSlot *slot);

// The sentence break after a word with break-after level `after`, followed
// by a word with break-before level `before`, for the sentence-end mode; the
// raw copies decide a refined mode-1 break (either may be empty). The
// current word's capitalised flag is the abbreviation rule's. 0 to 3, or
// TOKEN_BAD_MODE for a mode other than 0, 1 and 2.
int tokenDecideSentenceBreak(const ConceptParser *parser, int mode, int after, int before,
                             const char *currentRaw, int currentCapitalised, const char *nextRaw);
