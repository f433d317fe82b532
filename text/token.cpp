/*
 * Cuts a text into words and hands them out as one record per call, looking one word ahead. The
 * first call arms the state and reads a word into the current slot; later steps fill the next
 * slot, produce a record from the slots and shift them. A word is first cut from the text by the
 * separator set, then transliterated, scanned, and checked for weight regions, operators and
 * numbers. The state keeps pointers into the caller's text, which must stay unchanged until the
 * run ends. A finished state can be armed again, reusing its buffers, separators and settings.
 */
#include "text/token.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "text/charops.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langsettings.h"
#include "text/tokenclass.h"
#include "text/translitterm.h"
#include "text/wordscan.h"

// What the state keeps besides the public fields: the transliteration
// settings and the key of the separator set, so that a state reused for the
// same entry and flags builds nothing again.
namespace {

// The profile flags that shape the separator set, as a bit mask.
unsigned separatorFlagMask(const int *f) {
  // These are the flags buildSeparators tests, and the two lists must agree: a flag missing here
  // would let a separator set built under other flags be reused.
  const int shaping[] = {TEXTOPT_BRACKET_GROUPS, TEXTOPT_OPERATORS,   TEXTOPT_WILDCARDS,
                         TEXTOPT_FIELD_NAMES,    TEXTOPT_TILDE,       TEXTOPT_BRACE_GROUPS,
                         TEXTOPT_KEEP_LINE_BREAKS};
  unsigned mask = 0;
  for (int i : shaping)
    if (f[i]) mask |= 1u << i;
  return mask;
}

bool inSet(const CharOps *ops, const char *p, const char *set) { return wordscanInSet(ops, p, set) != 0; }

// The state with what the header does not show.
struct StateHolder {
  // Must stay the first member: holderOf casts a pointer to the state back to the holder, and
  // freeState frees the block through it.
  TokenizerState state;
  LanguageSettings settings;       // transliteration settings of settingsEntry
  const EncodingEntry *settingsEntry;
  const EncodingEntry *separatorEntry;  // the separator set was built for this entry,
  const char *separatorSource;          // from this separator string,
  unsigned separatorMask;               // under these flags
};

// Valid only for states made by createState, since others have no holder around them.
StateHolder *holderOf(TokenizerState *st) { return reinterpret_cast<StateHolder *>(st); }

bool slotBuffersPresent(const TokenSlot *s) {
  return s->rawCopy != nullptr && s->word != nullptr && s->unstemmed != nullptr && s->term != nullptr &&
         s->fieldName != nullptr;
}

// Also takes a half-built state: the holder is zeroed on allocation, so buffers not yet made are
// null and free ignores them.
void freeState(TokenizerState *st) {
  if (st == nullptr) return;
  StateHolder *h = holderOf(st);
  for (TokenSlot &s : st->slots) {
    free(s.rawCopy);
    free(s.word);
    free(s.unstemmed);
    free(s.term);
    free(s.fieldName);
  }
  free(st->separators);
  free(st->rawBuffer);
  free(st->converted);
  langSettingsFree(&h->settings);
  free(h);
}

TokenizerState *createState() {
  auto *h = static_cast<StateHolder *>(calloc(1, sizeof(StateHolder)));
  if (h == nullptr) return nullptr;
  langSettingsInit(&h->settings);
  TokenizerState *st = &h->state;
  st->rawBuffer = static_cast<char *>(malloc(TOKEN_RAW_SIZE));
  st->rawCapacity = TOKEN_RAW_SIZE;
  st->converted = static_cast<char *>(malloc(TOKEN_BUFFER_SIZE));
  st->convertedSize = TOKEN_MAX_CHARS;
  bool ok = st->rawBuffer != nullptr && st->converted != nullptr;
  for (TokenSlot &s : st->slots) {
    if (!ok) break;
    s.rawCopy = static_cast<char *>(malloc(TOKEN_BUFFER_SIZE));
    s.word = static_cast<char *>(malloc(TOKEN_BUFFER_SIZE));
    s.unstemmed = static_cast<char *>(malloc(TOKEN_BUFFER_SIZE));
    s.term = static_cast<char *>(malloc(TOKEN_BUFFER_SIZE));
    s.fieldName = static_cast<char *>(malloc(TOKEN_BUFFER_SIZE));
    ok = slotBuffersPresent(&s);
  }
  if (!ok) {
    freeState(st);
    return nullptr;
  }
  for (TokenSlot &s : st->slots) tokenClearSlot(&s);
  // A new state counts as finished, that is, ready to be armed but not in the middle of a text.
  st->finished = 1;
  return st;
}

// Returns the run data to its start and leaves the buffers, separators and settings alone. The
// three slot pointers are aimed at fixed slots again, whatever order the last run left them in.
void clearRun(TokenizerState *st) {
  st->current = &st->slots[0];
  st->next = &st->slots[1];
  st->work = &st->slots[2];
  for (TokenSlot &s : st->slots) tokenClearSlot(&s);
  st->textPosition = nullptr;
  st->alignPosition = nullptr;
  st->pending = nullptr;
  st->pendingRaw = nullptr;
  st->pendingRawLength = 0;
  st->rawLength = 0;
  st->termOrdinal = -1;
  st->inPhrase = 0;
  st->joinMode = TOKEN_JOIN_NONE;
  st->repeat = 0;
  // A bracket value of -1 and a weight of 1.0 mean that none was given; finishWord tests for
  // exactly this pair.
  for (TokenWeightLevel &l : st->levels) {
    l.bracketValue = -1;
    l.weight = 1.0;
  }
  st->depth = 0;
  st->lastChange = 0;
}

// The effective separators: the entry's set without the characters that the
// profile turns into word or token characters.
int buildSeparators(const ConceptParser *parser, const TextOptionProfile *profile, TokenizerState *st) {
  StateHolder *h = holderOf(st);
  const EncodingEntry *e = parser->entry;
  const TextContext *tc = parser->context;
  const int *f = profile->flags;
  unsigned mask = separatorFlagMask(f);
  // The separator string is compared by address, not by content, so a string edited in place would
  // not cause a rebuild.
  if (st->separators != nullptr && h->separatorEntry == e && h->separatorSource == e->separators &&
      h->separatorMask == mask)
    return TOKEN_OK;
  // The key is cleared before building, so that after a failure the next call builds again instead
  // of trusting an old key.
  free(st->separators);
  st->separators = nullptr;
  h->separatorEntry = nullptr;
  // At most 14 places are filled, with all the flags set; further character sets must stay within
  // the 16.
  const char *parts[16];
  int n = 0;
  // Hyphens leave the set whatever the flags, so a hyphenated word reaches the scanner in one
  // piece.
  parts[n++] = e->hyphenChars;
  if (f[TEXTOPT_BRACKET_GROUPS]) {
    parts[n++] = tc->openBracket;
    parts[n++] = tc->closeBracket;
  }
  if (f[TEXTOPT_OPERATORS]) {
    parts[n++] = tc->openParen;
    parts[n++] = tc->closeParen;
    parts[n++] = tc->quote;
  }
  if (f[TEXTOPT_WILDCARDS]) parts[n++] = tc->wildcards;
  if (f[TEXTOPT_FIELD_NAMES]) parts[n++] = tc->fieldSeparator;
  if (f[TEXTOPT_TILDE]) parts[n++] = tc->tilde;
  if (f[TEXTOPT_BRACE_GROUPS]) {
    parts[n++] = tc->openBrace;
    parts[n++] = tc->closeBrace;
  }
  parts[n++] = e->extraTokenChars;
  parts[n++] = e->secondExtraChars;
  if (f[TEXTOPT_KEEP_LINE_BREAKS]) parts[n++] = "\n\r";
  int rc = langSetDifferenceArray(e->encodingId, e->separators != nullptr ? e->separators : "",
                                  &st->separators, n, parts);
  if (rc == CHAROPS_NO_MEMORY) return TOKEN_NO_MEMORY;
  if (rc != CHAROPS_OK) return TOKEN_BAD_ENCODING;
  h->separatorEntry = e;
  h->separatorSource = e->separators;
  h->separatorMask = mask;
  return TOKEN_OK;
}

int buildSettings(const EncodingEntry *e, TokenizerState *st) {
  StateHolder *h = holderOf(st);
  // The settings depend on the entry alone. As above, the key is set only after success, so a
  // failed build is tried again.
  if (h->settingsEntry == e) return TOKEN_OK;
  langSettingsFree(&h->settings);
  h->settingsEntry = nullptr;
  if (langSettingsSetVariantByType(&h->settings, e->transliterationType) != 0) return TOKEN_NO_MEMORY;
  h->settingsEntry = e;
  return TOKEN_OK;
}

// Reads the next raw word of the text. 1 at the end of the text; 0 with the
// word's start and length in the caller's text (a word of more than
// TOKEN_RAW_MAX bytes is passed over and reported through *tooLong).
int readRawWord(const ConceptParser *parser, const TextOptionProfile *profile, TokenizerState *st,
                const char **start, int *length, bool *tooLong) {
  const CharOps *ops = charopsGetTable(parser->entry->encodingId);
  const EncodingEntry *e = parser->entry;
  const TextContext *tc = parser->context;
  const int *f = profile->flags;
  const char *seps = st->separators;
  const bool sentences = f[TEXTOPT_SENTENCES] != 0;
  const char *p = st->textPosition;
  *tooLong = false;
  while (*p != 0 && inSet(ops, p, seps) && !(sentences && inSet(ops, p, e->sentencePunctuation)))
    p = ops->nextChar(p);
  // Sentence punctuation is not skipped when sentences are wanted: it must come through as a word
  // so that readWord can pick up its break.
  if (*p == 0) {
    st->textPosition = p;
    return TOKEN_END;
  }
  auto selfDelimiting = [&](const char *q) {
    return (f[TEXTOPT_OPERATORS] && inSet(ops, q, tc->selfDelimiting)) || inSet(ops, q, e->extraTokenChars);
  };
  const char *begin = p;
  // Such a character is a word by itself. If "(" is one, "(a" gives "(" on this call and "a" on
  // the next.
  if (selfDelimiting(p)) {
    p = ops->nextChar(p);
  } else {
    while (*p != 0) {
      if (selfDelimiting(p)) break;
      // A separator ends the word and stays outside it, except that with sentences on a run of
      // sentence punctuation is taken along: "end?! Next" gives "end?!" if both marks are in that
      // set.
      if (inSet(ops, p, seps)) {
        if (sentences && inSet(ops, p, e->sentencePunctuation))
          while (*p != 0 && inSet(ops, p, e->sentencePunctuation) && !selfDelimiting(p)) p = ops->nextChar(p);
        break;
      }
      // After the field separator, separators listed in fieldTermChars no longer end the word.
      // With ":" as field separator and "/" listed, "F:a/b c" is read as "F:a/b".
      if (f[TEXTOPT_FIELD_NAMES] && inSet(ops, p, tc->fieldSeparator)) {
        p = ops->nextChar(p);
        while (*p != 0 && !(inSet(ops, p, seps) && !inSet(ops, p, tc->fieldTermChars)) && !selfDelimiting(p))
          p = ops->nextChar(p);
        break;
      }
      // Takes a bracket group into the word, counting nested brackets. A separator outside
      // bracketGroupChars abandons the group, and the outer loop then ends the word at that
      // separator.
      if (f[TEXTOPT_BRACKET_GROUPS] && inSet(ops, p, tc->openBracket)) {
        int depth = 0;
        while (*p != 0) {
          if (inSet(ops, p, tc->openBracket)) {
            ++depth;
          } else if (inSet(ops, p, tc->closeBracket)) {
            if (--depth == 0) {
              p = ops->nextChar(p);
              break;
            }
          } else if (inSet(ops, p, seps) && !inSet(ops, p, tc->bracketGroupChars)) {
            break;
          }
          p = ops->nextChar(p);
        }
        continue;
      }
      // Inside braces no separator ends the word. "{a {b} c}d e" runs the depth through 1, 2, 1, 0
      // and gives "{a {b} c}d"; without the closing brace the word reaches to the end of the text.
      if (f[TEXTOPT_BRACE_GROUPS] && inSet(ops, p, tc->openBrace)) {
        int depth = 0;
        while (*p != 0) {
          if (inSet(ops, p, tc->openBrace)) {
            ++depth;
          } else if (inSet(ops, p, tc->closeBrace)) {
            if (--depth == 0) {
              p = ops->nextChar(p);
              break;
            }
          }
          p = ops->nextChar(p);
        }
        continue;
      }
      // Keeps a decimal mark between two digits in the word even if it is a separator. In "3.14"
      // the position jumps from the 3 past the 1, and the loop goes on at the 4.
      if (ops->isDigit(p)) {
        const char *mark = ops->nextChar(p);
        if (inSet(ops, mark, e->decimalMarks) && ops->isDigit(ops->nextChar(mark))) {
          p = ops->nextChar(ops->nextChar(mark));
          continue;
        }
      }
      p = ops->nextChar(p);
    }
    // Takes at least one character, so that the next call cannot start at the same place again.
    if (p == begin) p = ops->nextChar(p);
  }
  // Moved on before the length test, so a word that is too long is reported once and the next call
  // goes on behind it.
  st->textPosition = p;
  *start = begin;
  // Measured before narrowing: an unclosed brace may take in a text of any size.
  const ptrdiff_t taken = p - begin;
  *length = taken > TOKEN_RAW_MAX ? TOKEN_RAW_MAX + 1 : static_cast<int>(taken);
  if (taken > TOKEN_RAW_MAX) {
    *tooLong = true;
    st->rawLength = 0;
    st->rawBuffer[0] = 0;
    return TOKEN_OK;
  }
  memcpy(st->rawBuffer, begin, *length);
  st->rawBuffer[*length] = 0;
  st->rawLength = *length;
  return TOKEN_OK;
}

bool startsWith(const char *word, const char *prefix) { return strncmp(word, prefix, strlen(prefix)) == 0; }

// Weight regions, operator keywords, proximity operators, lone field names
// and numbers of a word just read.
void finishWord(const ConceptParser *parser, const TextOptionProfile *profile, TokenizerState *st,
                TokenSlot *s) {
  const int *f = profile->flags;
  const EncodingEntry *e = parser->entry;
  // A marker with a bracket value or weight opens a region, a plain one closes the innermost.
  // After a marker of weight 2.0 the words carry region weight 2.0 until the plain marker. Kind
  // NONE makes tokenNext drop the marker; a close without an open region and an open beyond the
  // last level get kinds of their own.
  if (f[TEXTOPT_WEIGHT_REGIONS] && startsWith(s->word, "VEKTMOD")) {
    s->kind = TOKEN_KIND_NONE;
    if (s->bracketValue == -1 && s->weight == 1.0) {
      if (st->depth == 0) {
        s->kind = TOKEN_KIND_CLOSE_REGION;
      } else {
        --st->depth;
        st->lastChange = -1;
      }
    } else if (st->depth + 1 >= TOKEN_WEIGHT_LEVELS) {
      s->kind = TOKEN_KIND_DEEP_REGION;
    } else {
      ++st->depth;
      st->lastChange = 1;
      st->levels[st->depth].bracketValue = s->bracketValue;
      st->levels[st->depth].weight = s->weight;
    }
  }
  // An inner region's values replace those of the outer one; they are not combined. Level 0 stands
  // for being outside any region and is not applied.
  if (f[TEXTOPT_WEIGHT_REGIONS] && st->depth > 0) {
    s->regionValue = st->levels[st->depth].bracketValue;
    s->regionWeight = st->levels[st->depth].weight;
  }
  // The near words match by prefix, the others only as a whole. The tilde set here also keeps a
  // near word from becoming an operator in the block below.
  if (f[TEXTOPT_OPERATOR_KEYWORDS]) {
    static const char *const kKeywords[] = {"BEFORE", "AFTER", "AND", "OR", "NOT", "XOR", "LOR", "SOUNDEX", "VUZEVUZE"};
    bool keyword = startsWith(s->word, "WNEAR") || startsWith(s->word, "NEAR") || startsWith(s->word, "DNEAR");
    for (const char *k : kKeywords) keyword = keyword || strcmp(s->word, k) == 0;
    if (keyword) s->tilde = 1;
  }
  if (s->kind != TOKEN_KIND_TERM) return;
  if (f[TEXTOPT_OPERATORS] && !st->inPhrase && !s->tilde && !s->braceGroup) {
    static const struct {
      const char *prefix;
      int code;
    } kProximity[] = {{"WNEAR", TOKEN_OP_WNEAR}, {"NEAR", TOKEN_OP_NEAR}, {"DNEAR", TOKEN_OP_DNEAR}};
    for (const auto &op : kProximity) {
      if (!startsWith(s->word, op.prefix)) continue;
      const char *rest = s->word + strlen(op.prefix);
      int value = 0;
      const char *end = rest;
      int read = wordscanReadInteger(rest, &value, &end);
      s->distance = read && value >= 0 ? value : -1;
      // An operator is the bare prefix or the prefix followed by nothing but an integer: "NEAR5"
      // becomes one with distance 5, while "NEARBY" stays a term.
      if (*rest == 0 || (read && *end == 0)) {
        s->isOperator = 1;
        s->operatorCode = op.code;
        s->hyphenated = 0;
      }
      break;
    }
  }
  if (s->fieldNameLength > 0 && s->wordLength == 0) {
    s->kind = TOKEN_KIND_NO_TERM;
    return;
  }
  // With indexNumbers 0 a digit anywhere makes the word a number, so both "A4" and "42" are; with
  // 2 only "42" is, because a letter or wildcard keeps the word a term. Operators are exempt, or
  // "NEAR5" would be lost.
  if (!s->isOperator && !f[TEXTOPT_KEEP_NUMBERS] &&
      ((e->indexNumbers == 0 && s->hasDigit) ||
       (e->indexNumbers == 2 && s->hasDigit && !s->hasLetter && !s->wildcard)))
    s->kind = TOKEN_KIND_NUMBER;
}

// Word reading into the slot: 0 with a word or kind in it, TOKEN_END at the
// end of the text (the slot then holds the sentence break carried from
// skipped punctuation), or a negative code.
int readWord(const ConceptParser *parser, const TextOptionProfile *profile, TokenizerState *st, TokenSlot *s) {
  const int *f = profile->flags;
  const EncodingEntry *e = parser->entry;
  const CharOps *ops = charopsGetTable(e->encodingId);
  bool skipped = false;
  int carried = TOKEN_BREAK_NONE;
  for (;;) {
    tokenClearSlot(s);
    if (st->converted == nullptr) return TOKEN_NO_MEMORY;
    // The last scan left part of the converted word unread. It goes on from there, without reading
    // the text, and the raw buffer still holds the word that both parts came from.
    if (st->pending != nullptr) {
      s->readPosition = st->pending;
      s->rawWord = st->rawBuffer;
      s->rawWordLength = st->rawLength;
      s->rawStart = st->pendingRaw;
    } else {
      const char *start = nullptr;
      int length = 0;
      bool tooLong = false;
      int rc = readRawWord(parser, profile, st, &start, &length, &tooLong);
      // The carried break is stored in the otherwise empty slot, where putEndWord leaves it, so
      // punctuation at the end of the text is not lost.
      if (rc == TOKEN_END) {
        s->breakBefore = carried;
        return TOKEN_END;
      }
      s->rawWord = st->rawBuffer;
      s->rawWordLength = st->rawLength;
      s->rawStart = start;
      s->position = st->textPosition;
      if (tooLong) {
        s->kind = TOKEN_KIND_TOO_LONG;
        s->hasWord = 1;
        break;
      }
      // A brace group is passed to the scanner exactly as written; other words are transliterated
      // first, with type -1 when the entry has none or has it switched off.
      bool braces = f[TEXTOPT_BRACE_GROUPS] && inSet(ops, st->rawBuffer, parser->context->openBrace);
      if (braces) {
        memcpy(st->converted, st->rawBuffer, st->rawLength + 1);
      } else {
        int type = (e->transliterationType != -1 && e->transliteration) ? e->transliterationType : -1;
        translitByType(st->rawBuffer, &st->converted, &st->convertedSize, type,
                       parser->language->languageId, &holderOf(st)->settings);
        if (st->converted == nullptr) return TOKEN_NO_MEMORY;
      }
      if (st->converted[0] == 0) {
        s->kind = TOKEN_KIND_NO_TEXT;
        s->hasWord = 1;
        break;
      }
      s->readPosition = st->converted;
      st->pendingRaw = start;
    }
    int rc = tokenScanWord(parser, profile, st->separators, s);
    if (rc < 0) return rc;
    s->position = st->textPosition;
    // Positions are looked up only for the part that uses up the raw word; earlier parts leave the
    // rest pending and get none.
    if (s->readPosition == nullptr || *s->readPosition == 0) {
      st->pending = nullptr;
      if (f[TEXTOPT_WORD_POSITIONS]) {
        if (f[TEXTOPT_PLUGIN_ALIGNMENT] && e->pluginKind != 0) {
          rc = tokenAlignWord(parser, profile, &st->alignPosition, s);
        } else {
          rc = tokenLocateWord(parser, profile, st->separators, s->rawWordLength, s->rawStart, &s->wordStart,
                               &s->wordEnd);
        }
        if (rc < 0) return rc;
      }
    } else {
      st->pending = s->readPosition;
    }
    // A slot without letters may still mean something: an operator, a field separator, a bracket
    // value or a weight makes it a word. Otherwise the loop reads on.
    bool empty = s->wordLength == 0 && s->kind == TOKEN_KIND_TERM && !s->isOperator && s->fieldSeparator == nullptr &&
                 s->bracketValue == -1 && s->weight == 1.0;
    if (!empty) {
      s->hasWord = 1;
      break;
    }
    // Punctuation only: its breaks go to the next word.
    int before = s->breakBefore, after = s->breakAfter;
    // Codes 1 and 2 carry the strongest break, 3 a clause break only if nothing is carried yet, so
    // a weaker mark after a stronger one does not lower it. Skipped characters without a break are
    // just noted.
    if (before == 0 && after == 0) skipped = true;
    if (before == 1 || before == 2 || after == 1 || after == 2) carried = TOKEN_BREAK_STRONGEST;
    else if ((before == 3 || after == 3) && carried == TOKEN_BREAK_NONE) carried = TOKEN_BREAK_CLAUSE;
  }
  if (skipped) s->skippedBefore = 1;
  if (f[TEXTOPT_SENTENCES]) {
    // The strongest carried break overrides the word's own, while a clause break only fills an
    // empty place.
    if (carried == TOKEN_BREAK_STRONGEST) s->breakBefore = TOKEN_BREAK_STRONGEST;
    else if (carried == TOKEN_BREAK_CLAUSE && s->breakBefore == TOKEN_BREAK_NONE) s->breakBefore = TOKEN_BREAK_CLAUSE;
  }
  if (s->kind != TOKEN_KIND_TOO_LONG && s->kind != TOKEN_KIND_NO_TEXT) finishWord(parser, profile, st, s);
  return TOKEN_OK;
}

// Puts the end-of-text word "!" into the slot (keeping its carried break).
void putEndWord(TokenizerState *st, TokenSlot *s) {
  // Fills the look-ahead behind the last real word. The endOfText mark, not the text "!", is what
  // tokenNext stops on.
  s->word[0] = '!';
  s->word[1] = 0;
  s->wordLength = 1;
  s->charCount = 1;
  s->endOfText = 1;
  s->hasWord = 1;
  s->position = st->textPosition;
}

// Ends the run: reset for reuse with profile flag 21, else destroyed.
int finishRun(const TextOptionProfile *profile, TokenizerState **ppState) {
  // Either way the holder is ready for a new text, so a caller who calls again after TOKEN_END
  // starts over from the beginning of the text passed.
  if (profile->flags[TEXTOPT_KEEP_STATE]) {
    int rc = tokenResetState(ppState);
    if (rc < 0) return rc;
  } else {
    tokenDestroyState(ppState);
  }
  return TOKEN_END;
}

// Arms the state for a new text: TOKEN_OK with the first word read,
// TOKEN_END for a text without words, or a negative code (the state freed).
int armState(const ConceptParser *parser, const TextOptionProfile *profile, const char *text,
             TokenizerState **ppState) {
  const int *f = profile->flags;
  const EncodingEntry *e = parser->entry;
  int rc = TOKEN_OK;
  // These checks come before anything is built, and a state passed in is destroyed when one fails.
  // Later steps use the character table without testing it, and UTF-8 text is validated once as a
  // whole, here.
  if (f[TEXTOPT_HIGH_BIT_WORD_CHARS] && e->encodingId != 0) rc = TOKEN_BAD_HIGH_BIT;
  else if (f[TEXTOPT_SENTENCES] && (f[TEXTOPT_OPERATORS] || f[TEXTOPT_FIELD_NAMES] || f[TEXTOPT_WILDCARDS]))
    rc = TOKEN_BAD_FLAGS;
  else if (charopsGetTable(e->encodingId) == nullptr) rc = TOKEN_BAD_ENCODING;
  else if (e->encodingId == 1 && !wordscanIsValidUtf8(text, strlen(text))) rc = TOKEN_INVALID_UTF8;
  if (rc != TOKEN_OK) {
    tokenDestroyState(ppState);
    return rc;
  }
  if (*ppState == nullptr) {
    *ppState = createState();
    if (*ppState == nullptr) return TOKEN_NO_MEMORY;
  }
  TokenizerState *st = *ppState;
  clearRun(st);
  st->finished = 0;
  rc = buildSeparators(parser, profile, st);
  if (rc == TOKEN_OK) rc = buildSettings(e, st);
  if (rc != TOKEN_OK) {
    tokenDestroyState(ppState);
    return rc;
  }
  st->textPosition = text;
  st->alignPosition = profile->alignBase != nullptr ? profile->alignBase : text;
  rc = readWord(parser, profile, st, st->current);
  if (rc == TOKEN_END) return finishRun(profile, ppState);
  if (rc < 0) {
    tokenDestroyState(ppState);
    return rc;
  }
  tokenClassifySlot(parser, profile, st, st->current);
  // The first word goes straight into the current slot, so an opening quote must switch the phrase
  // state here, before the second word is read: finishWord makes no proximity operators inside a
  // phrase.
  if (st->current->isOperator && st->current->operatorCode == TOKEN_OP_QUOTE) st->inPhrase = !st->inPhrase;
  return TOKEN_OK;
}

}  // namespace

// Strings are emptied by their first byte alone. Distance, bracket value and ordinal use -1 for
// none, as 0 is a possible value.
void tokenClearRecord(TokenRecord *r, int encodingId) {
  r->term[0] = 0;
  r->unstemmedTerm[0] = 0;
  r->fieldName[0] = 0;
  r->surfaceForm[0] = 0;
  r->position = r->wordStart = r->wordEnd = nullptr;
  r->termLength = r->charCount = r->fieldNameLength = 0;
  r->encodingId = encodingId;
  r->hyphenPart = r->hyphenated = r->stopWord = r->wildcard = r->tilde = 0;
  r->hasFieldName = r->braceGroup = r->capitalised = r->sentenceBreakAfter = r->joined = 0;
  r->numberClass = r->isOperator = r->operatorCode = 0;
  r->distance = -1;
  r->bracketValue = -1;
  r->weight = 1.0;
  r->termOrdinal = -1;
  r->kind = TOKEN_KIND_TERM;
  r->sentenceCloses = 0;
  r->sentenceEndPosition = nullptr;
  r->finalMarker = r->skipped = r->hidden = r->exactForm = r->conditionalExactForm = r->boost = 0;
}

int tokenNext(const ConceptParser *parser, const TextOptionProfile *profile, const char *text,
              TokenRecord *record, TokenizerState **ppState) {
  if (parser == nullptr || parser->language == nullptr || parser->entry == nullptr || parser->context == nullptr)
    return TOKEN_BAD_PARSER;
  if (profile == nullptr || text == nullptr || record == nullptr || ppState == nullptr) return TOKEN_BAD_ARGUMENT;
  const int encodingId = parser->entry->encodingId;
  tokenClearRecord(record, encodingId);
  // The text argument is used only here; in the middle of a run it is not looked at, and reading
  // goes on from the state's own position.
  if (*ppState == nullptr || (*ppState)->finished) {
    int rc = armState(parser, profile, text, ppState);
    if (rc != TOKEN_OK) return rc;
  }
  TokenizerState *st = *ppState;
  for (;;) {
    st->repeat = 0;
    tokenClearRecord(record, encodingId);
    if (st->current->endOfText) return finishRun(profile, ppState);
    if (!st->next->hasWord) {
      // An error here returns with the state still in mid-text, unlike one while arming, which
      // destroys it. The caller has to reset or destroy it before starting another text.
      int rc = readWord(parser, profile, st, st->next);
      if (rc == TOKEN_END) putEndWord(st, st->next);
      else if (rc < 0) return rc;
      else tokenClassifySlot(parser, profile, st, st->next);
    }
    tokenClearRecord(record, encodingId);
    int rc = tokenProduceToken(parser, profile, st, record);
    if (rc < 0) return rc;
    // Shifting comes before the filter below, so a record that is dropped still uses up its word
    // and the loop moves on.
    tokenShiftSlots(st);
    if (st->repeat || record->kind == TOKEN_KIND_NONE ||
        (profile->flags[TEXTOPT_KIND0_ONLY] && record->kind != TOKEN_KIND_TERM))
      continue;
    return TOKEN_OK;
  }
}

int tokenResetState(TokenizerState **ppState) {
  if (ppState == nullptr || *ppState == nullptr) return TOKEN_BAD_ARGUMENT;
  TokenizerState *st = *ppState;
  // A finished state has been cleared already, so it is accepted without looking at its buffers.
  if (st->finished) return TOKEN_OK;
  bool present = st->rawBuffer != nullptr && st->converted != nullptr;
  for (const TokenSlot &s : st->slots) present = present && slotBuffersPresent(&s);
  // A state that lost a buffer, for instance to a failed transliteration, cannot be reused: it is
  // destroyed and the holder cleared, so the next tokenNext builds a new one.
  if (!present) {
    tokenDestroyState(ppState);
    return TOKEN_MISSING_BUFFER;
  }
  clearRun(st);
  st->finished = 1;
  return TOKEN_OK;
}

// A holder with a null state is fine and gives TOKEN_OK, so cleaning up after a run that destroyed
// its own state needs no test.
int tokenDestroyState(TokenizerState **ppState) {
  if (ppState == nullptr) return TOKEN_BAD_ARGUMENT;
  freeState(*ppState);
  *ppState = nullptr;
  return TOKEN_OK;
}
