/*
 * Turns scanned words into the tokens the caller sees. tokenClassifySlot gives a slot its operator
 * code, term, stop-word mark and stem. tokenProduceToken then fills a cleared record from the
 * current slot, with the look-ahead slot telling it about joins, merges and sentence breaks. One
 * word can give several tokens: the state's joinMode, chosen at the end of one production, selects
 * what the next call produces. Only when that mode is back to none does tokenShiftSlots make the
 * look-ahead word current, so both slots must stay untouched until then.
 */
#include "text/tokenclass.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "text/charops.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/stem.h"
#include "text/stoplist.h"
#include "text/token.h"
#include "text/wordscan.h"

namespace {

constexpr int kBufferLimit = TOKEN_BUFFER_LIMIT;

bool inSet(const CharOps *ops, const char *p, const char *set) { return wordscanInSet(ops, p, set) != 0; }

const CharOps *opsOf(const ConceptParser *parser) { return charopsGetTable(parser->entry->encodingId); }

// The Boolean and positional words with their codes (compared exactly).
struct OperatorWord {
  const char *word;
  int code;
};
// The parentheses, the quote and the NEAR family have codes but no entry here; a slot that already
// has isOperator set is not looked up again in tokenClassifySlot.
const OperatorWord kOperatorWords[] = {
    {"AND", TOKEN_OP_AND},         {"OR", TOKEN_OP_OR},         {"NOT", TOKEN_OP_NOT},
    {"XOR", TOKEN_OP_XOR},         {"EOR", TOKEN_OP_XOR},       {"LOR", TOKEN_OP_LOR},
    {"BEFORE", TOKEN_OP_BEFORE},   {"AFTER", TOKEN_OP_AFTER},   {"SOUNDEX", TOKEN_OP_SOUNDEX},
    {"VUZEVUZE", TOKEN_OP_VUZEVUZE},
};

// Upper-cases src (n bytes) into out (room for limit bytes and a
// terminator), leaving out the hyphen characters when dropHyphens is set;
// returns the bytes written.
int upperCopy(const CharOps *ops, const EncodingEntry *e, const char *src, int n, bool dropHyphens,
              char *out, int limit = kBufferLimit) {
  // Upper-casing can change the byte width of a character, so the room is checked with the
  // converted width. The copy stops before a character that does not fit, which keeps the result
  // free of half characters. The limit leaves out the terminator, so out needs limit + 1 bytes.
  const char *p = src;
  const char *end = src + n;
  int len = 0;
  char tmp[8];
  while (p < end && *p != 0) {
    const char *q = ops->nextChar(p);
    if (!(dropHyphens && inSet(ops, p, e->hyphenChars))) {
      int w = ops->upperChar(tmp, p);
      if (len + w > limit) break;
      memcpy(out + len, tmp, w);
      len += w;
    }
    p = q;
  }
  out[len] = 0;
  return len;
}

int stemmerOf(const EncodingEntry *e) { return e->transliteration ? e->stemmerId : e->stemmerIdForEncoding; }

// "42" gives 1, "B2" gives 2 and a word without digits gives 0. Operators are given -1 by the
// callers, not here.
int numberClassOf(int hasDigit, int hasLetter) {
  if (!hasDigit) return 0;
  return hasLetter ? 2 : 1;
}

// Copies a slot text into a record field of size bytes: false when it does
// not fit (length size or more).
bool copyField(char *out, int size, const char *text, int length) {
  // A text that does not fit is refused whole, not cut, and the record field keeps its reset
  // value; the caller then reports kind 3.
  if (length >= size) return false;
  memcpy(out, text, length);
  out[length] = 0;
  return true;
}

void copyFieldName(const TextOptionProfile *profile, const TokenSlot *from, TokenRecord *r) {
  (void)profile;
  // Without a field name the record keeps its reset values. A name that is too long sets only the
  // kind, so hasFieldName stays 0 and no partial name is seen.
  if (from->fieldNameLength == 0) return;
  if (!copyField(r->fieldName, TOKEN_FIELD_SIZE, from->fieldName, from->fieldNameLength)) {
    r->kind = TOKEN_KIND_TOO_LONG;
    return;
  }
  r->fieldNameLength = from->fieldNameLength;
  r->hasFieldName = 1;
}

// The slot's surface form by level into the record (kind 3 when too long).
void copySurface(int level, const TokenSlot *c, TokenRecord *r) {
  // Level 0 leaves the surface form empty. Levels 2 and 3 are copied alike here, from the raw copy
  // already stored in the slot. Level 1 is held to the size of a term, although the record field
  // has more room.
  if (level == 1) {
    if (!copyField(r->surfaceForm, TOKEN_TERM_SIZE, c->word, c->wordLength)) r->kind = TOKEN_KIND_TOO_LONG;
  } else if (level == 2 || level == 3) {
    if (!copyField(r->surfaceForm, TOKEN_RAW_SIZE, c->rawCopy, c->rawCopyLength)) r->kind = TOKEN_KIND_TOO_LONG;
  }
}

void producePlain(const ConceptParser *, const TextOptionProfile *profile, TokenizerState *st,
                  TokenRecord *r) {
  // Copies the current word as it stands. It may also use up the look-ahead slot, by setting its
  // merged mark, when that slot belongs to this token.
  const int *f = profile->flags;
  TokenSlot *c = st->current;
  TokenSlot *n = st->next;
  // Both forms must fit before either is copied. When one does not, the record keeps its reset
  // values, operator code included, and gets only kind 3, the surface form and the field name.
  if (c->termLength < TOKEN_TERM_SIZE && c->unstemmedLength < TOKEN_TERM_SIZE) {
    copyField(r->term, TOKEN_TERM_SIZE, c->term, c->termLength);
    copyField(r->unstemmedTerm, TOKEN_TERM_SIZE, c->unstemmed, c->unstemmedLength);
    r->termLength = c->termLength;
    r->bracketValue = c->bracketValue < 0 ? -1 : c->bracketValue;
    r->weight = c->weight;
    // The counter stands at -1 when the text starts and is raised before use, so the first counted
    // term gets 0. Operators, stop words (unless the flag counts them), merged words and words
    // with an error kind use up no number. At INT_MAX the counter stays there instead of
    // overflowing.
    if (!c->isOperator && (!c->stopWord || f[TEXTOPT_STOP_WORDS_COUNTED]) && c->kind == TOKEN_KIND_TERM &&
        !c->merged)
      r->termOrdinal = st->termOrdinal < INT_MAX ? ++st->termOrdinal : INT_MAX;
    r->isOperator = c->isOperator;
    r->operatorCode = c->operatorCode;
    r->distance = c->distance;
    r->stopWord = c->stopWord;
    r->wildcard = c->wildcard;
    r->tilde = c->tilde;
    r->finalMarker = c->tildeMark;
    r->skipped = c->skippedBefore;
    r->capitalised = c->capitalised;
    r->hyphenated = c->hyphenated ? 1 : 0;
    r->position = c->position;
    r->braceGroup = c->braceGroup;
    r->numberClass = c->operatorCode != 0 ? -1 : numberClassOf(c->hasDigit, c->hasLetter);
    // A merged word already went out with the token before it. Kind 12 marks this production as
    // empty.
    r->kind = c->merged ? TOKEN_KIND_NONE : c->kind;
    // The parenthesis is pulled in from the look-ahead slot: "SOUNDEX" (7 bytes) and "(" (1 byte)
    // give the 8-byte term SOUNDEX(, and the position moves behind the parenthesis. Setting merged
    // on the next slot keeps the parenthesis from appearing a second time as a token of its own.
    // Both copies take one byte more for the terminator.
    if ((c->operatorCode == TOKEN_OP_SOUNDEX || c->operatorCode == TOKEN_OP_VUZEVUZE) && c->isOperator &&
        !c->merged) {
      if (n->hasWord && !n->endOfText && n->isOperator && n->operatorCode == TOKEN_OP_OPEN) {
        n->merged = 1;
        if (c->termLength + n->termLength < TOKEN_TERM_SIZE &&
            c->unstemmedLength + n->unstemmedLength < TOKEN_TERM_SIZE) {
          memcpy(r->term + r->termLength, n->term, n->termLength + 1);
          r->termLength += n->termLength;
          memcpy(r->unstemmedTerm + c->unstemmedLength, n->unstemmed, n->unstemmedLength + 1);
          r->position = n->position;
        } else {
          r->kind = TOKEN_KIND_TOO_LONG;
        }
      } else if (r->kind == TOKEN_KIND_TERM) {
        r->kind = TOKEN_KIND_LONE_SOUNDEX;
      }
    }
    if (f[TEXTOPT_WORD_POSITIONS] && c->wordStart != nullptr && c->wordEnd != nullptr) {
      r->wordStart = c->wordStart;
      r->wordEnd = c->wordEnd;
    }
  } else {
    r->kind = TOKEN_KIND_TOO_LONG;
  }
  copySurface(f[TEXTOPT_SURFACE_LEVEL], c, r);
  // A field name standing alone behind a quote is given to the quote token. The next slot is
  // marked merged, so its own kind 4 does not reach the record later.
  if (r->operatorCode == TOKEN_OP_QUOTE && n->hasWord && !n->endOfText && !n->merged &&
      n->kind == TOKEN_KIND_NO_TERM) {
    copyFieldName(profile, n, r);
    n->merged = 1;
  } else {
    copyFieldName(profile, c, r);
  }
}

void produceJoined(const ConceptParser *parser, const TextOptionProfile *profile, TokenizerState *st,
                   TokenRecord *r) {
  const int *f = profile->flags;
  const EncodingEntry *e = parser->entry;
  const CharOps *ops = opsOf(parser);
  TokenSlot *c = st->current;
  TokenSlot *n = st->next;
  // The work slot's term buffer holds the joined text.
  char *joined = st->work->term;
  // The join starts from the words as scanned, not from the slots' terms, since those may already
  // be stemmed. New and York give 3 + 4 bytes, NEWYORK, and the second copy gets only the room the
  // first one left. Any stemming then works on the whole joined name.
  int a = upperCopy(ops, e, c->word, c->wordLength, c->hyphenated, joined);
  int b = upperCopy(ops, e, n->word, n->wordLength, n->hyphenated, joined + a, kBufferLimit - a);
  if (a + b < TOKEN_TERM_SIZE) {
    memcpy(r->unstemmedTerm, joined, a + b + 1);
    int length = a + b;
    // A wildcard in either word leaves the joined name unstemmed, because stemming could cut into
    // the pattern.
    if (!c->wildcard && !n->wildcard) {
      if (!f[TEXTOPT_NO_STEMMING] && e->stemming && e->properNameFlags[0]) length = stemWordByType(joined, stemmerOf(e));
    } else {
      r->wildcard = 1;
    }
    memcpy(r->term, joined, length + 1);
    r->termLength = length;
    r->joined = 1;
    r->numberClass = (c->hasDigit || n->hasDigit) ? ((c->hasLetter || n->hasLetter) ? 2 : 1) : 0;
  } else {
    r->kind = TOKEN_KIND_TOO_LONG;
  }
  r->capitalised = c->capitalised && n->capitalised;
  r->position = n->position;
  if (f[TEXTOPT_WORD_POSITIONS] && c->wordStart != nullptr && n->wordEnd != nullptr) {
    r->wordStart = c->wordStart;
    r->wordEnd = n->wordEnd;
  }
  int level = f[TEXTOPT_SURFACE_LEVEL];
  if (level >= 1 && level <= 3) {
    const char *x = level == 1 ? c->word : c->rawCopy;
    const char *y = level == 1 ? n->word : n->rawCopy;
    int xl = level == 1 ? c->wordLength : c->rawCopyLength;
    int yl = level == 1 ? n->wordLength : n->rawCopyLength;
    // The extra 1 is the blank between the two words: "New York" needs 3 + 1 + 4 = 8 bytes. The
    // limit is the term size at all three levels, so two raw words that each fit alone can be too
    // long together.
    if (xl + 1 + yl < TOKEN_TERM_SIZE)
      snprintf(r->surfaceForm, sizeof r->surfaceForm, "%s %s", x, y);
    else
      r->kind = TOKEN_KIND_TOO_LONG;
  }
  copyFieldName(profile, c, r);
}

// Mode 2: one part of the hyphenated current word. Returns true when a part
// was produced, false when the parts are done.
bool produceHyphenPart(const ConceptParser *parser, const TextOptionProfile *profile, TokenizerState *st,
                       TokenRecord *r) {
  const int *f = profile->flags;
  const EncodingEntry *e = parser->entry;
  const CharOps *ops = opsOf(parser);
  TokenSlot *c = st->current;
  // This is reached when only hyphens followed the last part. Kind 12 and repeat ask for another
  // production, and the false result makes decideJoin go on to the proper-name test.
  if (c->wordRead == nullptr || *c->wordRead == 0) {
    st->repeat = 1;
    st->joinMode = TOKEN_JOIN_NONE;
    r->kind = TOKEN_KIND_NONE;
    return false;
  }
  TokenSlot *w = st->work;
  tokenClearSlot(w);
  const char *p = c->wordRead;
  const char *partStart = p;
  int len = 0, chars = 0;
  char tmp[8];
  // The letter flags are taken from the part as written while the stored copy is upper-cased.
  // Without the lowerCase flag, tokenClassifySlot would see AND in rock-and-roll and take the
  // middle part for an operator.
  while (*p != 0 && !inSet(ops, p, e->hyphenChars)) {
    if (ops->isLower(p)) w->lowerCase = w->hasLetter = 1;
    else if (ops->isUpper(p)) w->hasLetter = 1;
    else if (ops->isDigit(p)) w->hasDigit = 1;
    else if (f[TEXTOPT_WILDCARDS] && inSet(ops, p, parser->context->wildcards)) w->wildcard = 1;
    int n = ops->upperChar(tmp, p);
    if (len + n <= kBufferLimit) {
      memcpy(w->word + len, tmp, n);
      len += n;
    }
    ++chars;
    p = ops->nextChar(p);
  }
  w->word[len] = 0;
  w->wordLength = len;
  w->charCount = chars;
  // The capitalisation of the part as written.
  if (ops->isUpper(partStart)) {
    const char *q = ops->nextChar(partStart);
    w->capitalised = (q >= p || *q == 0 || ops->isLower(q)) ? 1 : 0;
  }
  int partLength = static_cast<int>(p - partStart);
  // The read pointer moves on before the number test below can return, so a part that is passed
  // over is not read again.
  c->wordRead = p;
  if (f[TEXTOPT_FIELD_NAMES] && c->fieldNameLength > 0) {
    memcpy(w->fieldName, c->fieldName, c->fieldNameLength + 1);
    w->fieldNameLength = c->fieldNameLength;
  }
  // With indexNumbers 0 a part with any digit is dropped; with 2 only a part without letters and
  // wildcards is. Under 2, the "19" of covid-19 is passed over while the "B2" of B2-form is kept.
  // The result is still true because further parts may follow.
  if (!f[TEXTOPT_KEEP_NUMBERS] && ((e->indexNumbers == 0 && w->hasDigit) ||
                                   (e->indexNumbers == 2 && w->hasDigit && !w->hasLetter && !w->wildcard))) {
    st->repeat = 1;
    r->kind = TOKEN_KIND_NONE;
    return true;
  }
  // tokenClassifySlot works out the capitalisation from the upper-cased copy, where Data reads
  // DATA and would count as not capitalised. The value found in the written text is therefore kept
  // and put back.
  int capitalised = w->capitalised;
  tokenClassifySlot(parser, profile, st, w);
  w->capitalised = capitalised;
  if (w->termLength < TOKEN_TERM_SIZE && w->unstemmedLength < TOKEN_TERM_SIZE) {
    copyField(r->term, TOKEN_TERM_SIZE, w->term, w->termLength);
    copyField(r->unstemmedTerm, TOKEN_TERM_SIZE, w->unstemmed, w->unstemmedLength);
    r->termLength = w->termLength;
    r->isOperator = w->isOperator;
    r->operatorCode = w->operatorCode;
    r->stopWord = w->stopWord;
    r->hyphenPart = 1;
    r->wildcard = w->wildcard;
    r->capitalised = w->capitalised;
  } else {
    r->kind = TOKEN_KIND_TOO_LONG;
  }
  r->numberClass = w->operatorCode != 0 ? -1 : numberClassOf(w->hasDigit, w->hasLetter);
  r->position = c->position;
  r->bracketValue = c->bracketValue < 0 ? -1 : c->bracketValue;
  r->weight = c->weight;
  int level = f[TEXTOPT_SURFACE_LEVEL];
  if (level == 1) {
    if (!copyField(r->surfaceForm, TOKEN_TERM_SIZE - 1, partStart, partLength)) r->kind = TOKEN_KIND_TOO_LONG;
  } else if ((level == 2 || level == 3) && c->rawRead != nullptr) {
    // rawRead walks through the raw copy in step with wordRead, one part per call; decideJoin
    // moves both past the hyphens between parts.
    const char *q = c->rawRead;
    while (*q != 0 && !inSet(ops, q, e->hyphenChars)) q = ops->nextChar(q);
    if (!copyField(r->surfaceForm, TOKEN_TERM_SIZE - 1, c->rawRead, static_cast<int>(q - c->rawRead)))
      r->kind = TOKEN_KIND_TOO_LONG;
    c->rawRead = q;
  }
  copyFieldName(profile, c, r);
  return true;
}

bool sameFieldName(const TokenSlot *a, const TokenSlot *b) {
  // Two words without a field name match; a word with one and a word without do not, so a join
  // cannot spread a field name to a word that lacks it.
  if (a->fieldNameLength == 0 || b->fieldNameLength == 0) return a->fieldNameLength == b->fieldNameLength;
  return strcmp(a->fieldName, b->fieldName) == 0;
}

bool properNameJoinAllowed(const ConceptParser *parser, const TextOptionProfile *profile,
                           const TokenSlot *c, const TokenSlot *n) {
  const EncodingEntry *e = parser->entry;
  if (!e->properNames || !profile->flags[TEXTOPT_PROPER_NAMES]) return false;
  if (c->kind != TOKEN_KIND_TERM || c->merged || c->braceGroup) return false;
  if (!sameFieldName(c, n)) return false;
  int stops = (c->stopWord ? 1 : 0) + (n->stopWord ? 1 : 0);
  // Proper-name flags 3, 4 and 5 (properNameFlags[2..4]): neither, one, both a stop word.
  if (!e->properNameFlags[2 + stops]) return false;
  // With this entry flag both words must be capitalised; without it lower-case neighbours can join
  // as well.
  if (e->properNameFlags[1] && !(c->capitalised && n->capitalised)) return false;
  // Skipped material between the words means they are not direct neighbours, and a merged
  // look-ahead word already belongs to another token.
  if (!n->hasWord || n->skippedBefore || n->kind != TOKEN_KIND_TERM || n->braceGroup || n->endOfText || n->merged)
    return false;
  if (c->isOperator || n->isOperator || c->tilde || n->tilde) return false;
  // The exact comparison with 1.0 works because tokenClearSlot stores just that value for a word
  // without a weight.
  return c->bracketValue == -1 && n->bracketValue == -1 && c->weight == 1.0 && n->weight == 1.0;
}

// The join mode for the next production.
void decideJoin(const ConceptParser *parser, const TextOptionProfile *profile, TokenizerState *st,
                bool partsDone) {
  const CharOps *ops = opsOf(parser);
  const EncodingEntry *e = parser->entry;
  TokenSlot *c = st->current;
  TokenSlot *n = st->next;
  // The order for one word is: the whole word, its hyphen parts, the join with the next word, then
  // the shift. With both features on and the join allowed, Data-Base Group gives DATABASE, DATA,
  // BASE and DATABASEGROUP before Group becomes current.
  if (!partsDone) {
    // A joined token is the last one of its word. Going back to none here lets tokenShiftSlots
    // move on; testing for a join again would produce the same pair without end.
    if (st->joinMode == TOKEN_JOIN_PROPER) {
      st->joinMode = TOKEN_JOIN_NONE;
      return;
    }
    if (st->joinMode == TOKEN_JOIN_HYPHEN) {
      // If text is left, the mode stays and the pointers are set on the next part. If the word is
      // used up, control falls through to the proper-name test at the end.
      if (c->wordRead != nullptr && *c->wordRead != 0) {
        while (*c->wordRead != 0 && inSet(ops, c->wordRead, e->hyphenChars)) c->wordRead = ops->nextChar(c->wordRead);
        if (c->rawRead != nullptr)
          while (*c->rawRead != 0 && inSet(ops, c->rawRead, e->hyphenChars)) c->rawRead = ops->nextChar(c->rawRead);
        return;
      }
    } else {
      if (c->kind != TOKEN_KIND_TERM || c->merged || c->tilde || c->braceGroup) {
        st->joinMode = TOKEN_JOIN_NONE;
        return;
      }
      if (c->hyphenated && profile->flags[TEXTOPT_HYPHEN_PARTS] && !st->inPhrase) {
        st->joinMode = TOKEN_JOIN_HYPHEN;
        // The parts are read from the scanned word, which still has its hyphens; the term has lost
        // them.
        c->wordRead = c->word;
        c->rawRead = c->rawCopy;
        return;
      }
    }
  }
  st->joinMode = properNameJoinAllowed(parser, profile, c, n) ? TOKEN_JOIN_PROPER : TOKEN_JOIN_NONE;
}

// strchr also finds the terminator of its string, so without the first test a zero byte would
// count as a vowel.
bool isVowel(char ch) { return ch != 0 && strchr("EeAaIiOoUu", ch) != nullptr; }

// Mode 1 refinement of a sentence end by the current word's raw copy.
int refineSentenceEnd(const CharOps *ops, const char *raw, int capitalised) {
  // Tells a real sentence end (1) from a possible abbreviation (2) by the last characters and,
  // after a full stop, by the shape of the word. "Mr." has no vowel and is capitalised, so it
  // gives 2; "Paris." has a vowel after its capital and gives 1; "BBC." has no vowel but is not
  // capitalised in the record's sense and gives 1.
  size_t n = strlen(raw);
  if (n == 0) return TOKEN_BREAK_SENTENCE;
  const char *end = raw + n;
  const char *last = ops->prevChar(raw, end);
  const char *before = last > raw ? ops->prevChar(raw, last) : nullptr;
  auto isEnd = [](const char *p) { return p != nullptr && (*p == '.' || *p == '?' || *p == '!'); };
  switch (*last) {
    case '!':
    case '?':
      return TOKEN_BREAK_STRONGEST;
    case '"':
      return isEnd(before) ? TOKEN_BREAK_STRONGEST : TOKEN_BREAK_SENTENCE;
    case '\'': {
      if (isEnd(before)) return TOKEN_BREAK_STRONGEST;
      // Two apostrophes can stand for a closing double quote, so the mark is looked for one
      // character further back.
      if (before != nullptr && *before == '\'' && before > raw && isEnd(ops->prevChar(raw, before)))
        return TOKEN_BREAK_STRONGEST;
      return TOKEN_BREAK_SENTENCE;
    }
    case '.':
      break;
    default:
      return TOKEN_BREAK_SENTENCE;
  }
  if (before != nullptr && *before == ')') return TOKEN_BREAK_STRONGEST;
  if (*raw == '.') return TOKEN_BREAK_SENTENCE;
  // Leading characters such as an opening quote are stepped over. A lower-case letter or digit
  // before any capital means an ordinary word, so "house." gives 1 at once.
  const char *p = raw;
  while (*p != 0 && !ops->isUpper(p)) {
    if (ops->isLower(p) || ops->isDigit(p)) return TOKEN_BREAK_STRONGEST;
    if (*p == '.') return TOKEN_BREAK_SENTENCE;
    p = ops->nextChar(p);
  }
  if (*p == 0) return TOKEN_BREAK_SENTENCE;
  int characters = 0;
  for (const char *q = raw; *q != 0; q = ops->nextChar(q)) ++characters;
  // The full stop counts as a character: "USA." has 4 and gives 1, while the initial "U." has 2,
  // goes on and ends as 2 through the length test below.
  if (isVowel(*p) && characters > 3) return TOKEN_BREAK_STRONGEST;
  for (const char *q = ops->nextChar(p); *q != 0 && *q != '.'; q = ops->nextChar(q))
    if (isVowel(*q)) return TOKEN_BREAK_STRONGEST;
  if (capitalised || n < 3) return TOKEN_BREAK_SENTENCE;
  return TOKEN_BREAK_STRONGEST;
}

}  // namespace

// Empties a slot for the next word. The five text buffers belong to the slot and are kept, so they
// must be allocated before the call; only their first byte is cleared. Filling the structure with
// zeros instead would lose the buffers and turn the "none" values -1 and 1.0 into real ones.
void tokenClearSlot(TokenSlot *s) {
  s->readPosition = nullptr;
  s->rawWord = nullptr;
  s->rawStart = nullptr;
  s->rawWordLength = 0;
  s->rawCopy[0] = 0;
  s->rawCopyLength = 0;
  s->word[0] = 0;
  s->charCount = s->wordLength = 0;
  s->wordRead = s->rawRead = nullptr;
  s->unstemmed[0] = 0;
  s->unstemmedLength = 0;
  s->term[0] = 0;
  s->termLength = 0;
  s->fieldSeparator = nullptr;
  s->fieldName[0] = 0;
  s->fieldNameLength = 0;
  s->position = s->wordStart = s->wordEnd = nullptr;
  s->located = 0;
  s->breakBefore = s->breakAfter = 0;
  s->tilde = s->tildeMark = 0;
  s->capitalised = s->hasLetter = s->lowerCase = s->hasDigit = 0;
  s->extraChar = s->hyphenated = s->wildcard = s->braceGroup = 0;
  s->bracketValue = -1;
  s->weight = 1.0;
  s->regionValue = -1;
  s->regionWeight = 1.0;
  s->stopWord = s->isOperator = s->operatorCode = 0;
  s->distance = -1;
  s->endOfText = s->skippedBefore = s->merged = s->hasWord = 0;
  s->kind = TOKEN_KIND_TERM;
}

// Expects a slot whose word, letter flags, tilde and field name are already set. The steps depend
// on each other: operators are found first, the stop-word test needs the unstemmed term, and
// stemming comes last because it is left out for operators and stop words. The term is stemmed in
// place, so unstemmed must be copied before that.
void tokenClassifySlot(const ConceptParser *parser, const TextOptionProfile *profile,
                       const TokenizerState *state, TokenSlot *s) {
  const int *f = profile->flags;
  const EncodingEntry *e = parser->entry;
  const CharOps *ops = opsOf(parser);
  if (s->wordLength > 0 && ops->isUpper(s->word)) {
    const char *q = ops->nextChar(s->word);
    s->capitalised = (*q == 0 || ops->isLower(q)) ? 1 : 0;
  }
  // Only a word in capitals can be an operator: AND is one, "and" and "And" remain terms. Inside a
  // phrase, or with a tilde, even AND is taken literally.
  if (f[TEXTOPT_OPERATORS] && !s->isOperator && !state->inPhrase && !s->tilde && s->hasLetter &&
      !s->lowerCase && !s->hasDigit) {
    for (const OperatorWord &w : kOperatorWords) {
      if (strcmp(s->word, w.word) == 0) {
        s->isOperator = 1;
        s->operatorCode = w.code;
        break;
      }
    }
  }
  s->termLength = upperCopy(ops, e, s->word, s->wordLength, s->hyphenated, s->term);
  memcpy(s->unstemmed, s->term, s->termLength + 1);
  s->unstemmedLength = s->termLength;
  if (f[TEXTOPT_STOP_WORDS] && !s->tilde && s->unstemmedLength > 0)
    s->stopWord = stoplistIsStopWord(parser, s->unstemmed, STOPLIST_PRE) == STOPLIST_PRESENT ? 1 : 0;
  if ((!s->wildcard || !f[TEXTOPT_WILDCARDS]) && !s->tilde && !s->isOperator && !s->stopWord &&
      !f[TEXTOPT_NO_STEMMING] && e->stemming && !s->braceGroup && s->termLength > 0)
    s->termLength = stemWordByType(s->term, stemmerOf(e));
  // An earlier error kind is kept; only a word that was still a plain term is marked.
  if (s->fieldNameLength > 0 && state->inPhrase && s->kind == TOKEN_KIND_TERM) s->kind = TOKEN_KIND_FIELD_IN_PHRASE;
}

// Combines the break after the current word with the one before the next. The values are tested in
// the order 1, 2, 3 because 0 means none, so taking the smaller number would be wrong: 3 and 2
// give 2, 0 and 3 give 3. In mode 1 a sentence end can rise to 1, but only if the next raw word
// starts with an upper-case letter. A negative result is an error, not a break.
int tokenDecideSentenceBreak(const ConceptParser *parser, int mode, int after, int before,
                             const char *currentRaw, int currentCapitalised, const char *nextRaw) {
  if (mode != 0 && mode != 1 && mode != 2) return TOKEN_BAD_MODE;
  if (after == TOKEN_BREAK_STRONGEST || before == TOKEN_BREAK_STRONGEST) return TOKEN_BREAK_STRONGEST;
  if (after == TOKEN_BREAK_SENTENCE || before == TOKEN_BREAK_SENTENCE) {
    if (mode != 1) return TOKEN_BREAK_SENTENCE;
    const CharOps *ops = opsOf(parser);
    if (nextRaw == nullptr || *nextRaw == 0 || !ops->isUpper(nextRaw)) return TOKEN_BREAK_SENTENCE;
    if (currentRaw == nullptr || *currentRaw == 0) return TOKEN_BREAK_SENTENCE;
    return refineSentenceEnd(ops, currentRaw, currentCapitalised);
  }
  if (after == TOKEN_BREAK_CLAUSE || before == TOKEN_BREAK_CLAUSE) return TOKEN_BREAK_CLAUSE;
  return TOKEN_BREAK_NONE;
}

// Fills a record that the caller has reset, since many fields are written only when they apply.
// The mode is read once at the start because decideJoin replaces it before the sentence-break
// step. decideJoin must follow the production, which moves the read pointers it looks at. A kind
// of 12 in the record means that this call gave no token.
int tokenProduceToken(const ConceptParser *parser, const TextOptionProfile *profile,
                      TokenizerState *st, TokenRecord *r) {
  const int *f = profile->flags;
  TokenSlot *c = st->current;
  TokenSlot *n = st->next;
  int mode = st->joinMode;
  bool partsDone = false;
  switch (mode) {
    case TOKEN_JOIN_NONE:
      producePlain(parser, profile, st, r);
      break;
    case TOKEN_JOIN_PROPER:
      produceJoined(parser, profile, st, r);
      break;
    case TOKEN_JOIN_HYPHEN:
      partsDone = !produceHyphenPart(parser, profile, st, r);
      break;
    default:
      return TOKEN_BAD_MODE;
  }
  if (f[TEXTOPT_CHARACTER_COUNT]) {
    const CharOps *ops = opsOf(parser);
    int count = 0;
    for (const char *p = r->term; *p != 0; p = ops->nextChar(p)) ++count;
    r->charCount = count;
  }
  decideJoin(parser, profile, st, partsDone);
  // The region only fills in what the word lacks: in a region of value 3, a word without a bracket
  // value gets 3 and one with 7 keeps 7. The values come from the slot, not from the state's
  // stack, because reading the look-ahead word may already have changed the stack.
  if (f[TEXTOPT_WEIGHT_REGIONS]) {
    if (r->bracketValue == -1) r->bracketValue = c->regionValue;
    if (r->weight == 1.0) r->weight = c->regionWeight;
  }
  // This tests the mode of the token just produced, not the next one. A hyphenated word thus gets
  // its break on the whole-word token, although the state already stands on hyphen parts.
  if (f[TEXTOPT_SENTENCES] && mode == TOKEN_JOIN_NONE) {
    int b = tokenDecideSentenceBreak(parser, parser->entry->sentenceEndMode, c->breakAfter, n->breakBefore,
                                     c->rawCopy, c->capitalised, n->rawCopy);
    if (b < 0) return b;
    r->sentenceBreakAfter = b;
    r->sentenceCloses = (b == TOKEN_BREAK_STRONGEST || b == TOKEN_BREAK_SENTENCE) ? 1 : 0;
  }
  return TOKEN_OK;
}

// Moves on by one word unless the current word still has tokens to give. The phrase mark flips
// when a quote becomes current, so words classified after that see the new state. The old slot is
// emptied and becomes the look-ahead slot, ready for the next word without a new allocation.
void tokenShiftSlots(TokenizerState *st) {
  st->lastChange = 0;
  if (st->joinMode != TOKEN_JOIN_NONE) return;
  TokenSlot *old = st->current;
  if (st->next->isOperator && st->next->operatorCode == TOKEN_OP_QUOTE && !st->next->merged)
    st->inPhrase = !st->inPhrase;
  st->current = st->next;
  tokenClearSlot(old);
  st->next = old;
}
