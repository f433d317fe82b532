/*
 * Turns raw text into token slots one word at a time, reading characters through the operations
 * table of the parser's encoding. tokenScanWord starts at the slot's readPosition, classifies each
 * character, and fills the normalised word, its flags, sentence breaks and surface form; a field
 * separator hands the rest of the text to scanFieldTerm. The caller must set readPosition and the
 * raw word beforehand, since the scan clears just the result fields. tokenLocateWord and
 * tokenAlignWord instead find where a word lies in its source, by character class or by matching
 * it against the text. Profile flags decide which special characters count.
 */
#include "text/wordscan.h"

#include <climits>
#include <cstring>

#include "text/charops.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/token.h"

namespace {

// Classes of a scanned character (the first test that holds decides).
enum {
  CLASS_LOWER = 0,
  CLASS_UPPER = 1,
  CLASS_DIGIT = 2,
  CLASS_DECIMAL = 3,
  CLASS_HYPHEN = 4,
  CLASS_BRACKET = 5,
  CLASS_WILDCARD = 7,
  CLASS_FIELD = 8,
  CLASS_TILDE = 10,
  CLASS_OPEN = 11,
  CLASS_CLOSE = 12,
  CLASS_QUOTE = 13,
  CLASS_SEPARATOR = 14,
  CLASS_EXTRA = 15,
  CLASS_SECOND_EXTRA = 16,
  CLASS_HIGH_BIT = 17,
  CLASS_EXTRA_END = 18,
  CLASS_END = 19,
  CLASS_CLAUSE = 20,
  CLASS_OTHER = 21
};

// Room kept free at the end of a slot buffer: a character of up to three
// bytes and the terminator always fit.
constexpr int kBufferLimit = TOKEN_BUFFER_LIMIT;

bool inSet(const CharOps *ops, const char *p, const char *set) { return wordscanInSet(ops, p, set) != 0; }

// Measures a character by where the table's nextChar lands, so multi-byte characters are copied
// and skipped whole.
int widthOf(const CharOps *ops, const char *p) { return static_cast<int>(ops->nextChar(p) - p); }

// Raises a break level by a sentence punctuation class: the strongest (18)
// always wins, a sentence end (19) gives way only to it, a clause (20) to both.
void raiseBreak(int *level, int cls) {
  // CLASS_OTHER matches no branch and changes nothing, so callers can pass the result of
  // punctuationClass without testing it.
  if (cls == CLASS_EXTRA_END) {
    *level = TOKEN_BREAK_STRONGEST;
  } else if (cls == CLASS_END) {
    if (*level != TOKEN_BREAK_STRONGEST) *level = TOKEN_BREAK_SENTENCE;
  } else if (cls == CLASS_CLAUSE) {
    if (*level != TOKEN_BREAK_STRONGEST && *level != TOKEN_BREAK_SENTENCE) *level = TOKEN_BREAK_CLAUSE;
  }
}

// The sentence punctuation class of a character that was met as a hyphen or
// a bracket (CLASS_OTHER when it is none).
int punctuationClass(const CharOps *ops, const EncodingEntry *e, const char *p) {
  // The strongest set is tested first, so a character listed in several sets gets the strongest
  // class.
  if (inSet(ops, p, e->extraSentenceEnds)) return CLASS_EXTRA_END;
  if (inSet(ops, p, e->sentenceEnds)) return CLASS_END;
  if (inSet(ops, p, e->clausePunctuation)) return CLASS_CLAUSE;
  return CLASS_OTHER;
}

int classify(const CharOps *ops, const ConceptParser *parser, const int *f, const char *separators,
             const char *p, int previous) {
  const EncodingEntry *e = parser->entry;
  const TextContext *tc = parser->context;
  // Letters and digits come before all set tests, so listing one as a separator or punctuation
  // does not take it out of a word.
  if (ops->isLower(p)) return CLASS_LOWER;
  if (ops->isUpper(p)) return CLASS_UPPER;
  if (ops->isDigit(p)) return CLASS_DIGIT;
  if (inSet(ops, p, e->hyphenChars)) return CLASS_HYPHEN;
  // A class whose flag is off falls through to the later tests: with operators off, a quote can
  // still be a separator if it is in that set.
  if (f[TEXTOPT_BRACKET_GROUPS] && inSet(ops, p, tc->openBracket)) return CLASS_BRACKET;
  if (f[TEXTOPT_WILDCARDS] && inSet(ops, p, tc->wildcards)) return CLASS_WILDCARD;
  if (f[TEXTOPT_FIELD_NAMES] && inSet(ops, p, tc->fieldSeparator)) return CLASS_FIELD;
  if (f[TEXTOPT_TILDE] && inSet(ops, p, tc->tilde)) return CLASS_TILDE;
  if (f[TEXTOPT_OPERATORS]) {
    if (inSet(ops, p, tc->openParen)) return CLASS_OPEN;
    if (inSet(ops, p, tc->closeParen)) return CLASS_CLOSE;
    if (inSet(ops, p, tc->quote)) return CLASS_QUOTE;
  }
  // This must precede the sentence test, because a decimal mark may also be a sentence end. With
  // "." in both sets, the point in "3.5" is a decimal, while the one in "3. " falls through to
  // punctuation.
  if (previous == CLASS_DIGIT && inSet(ops, p, e->decimalMarks) && ops->isDigit(ops->nextChar(p)))
    return CLASS_DECIMAL;
  if (f[TEXTOPT_SENTENCES]) {
    int cls = punctuationClass(ops, e, p);
    if (cls != CLASS_OTHER) return cls;
  }
  if (inSet(ops, p, separators)) return CLASS_SEPARATOR;
  if (inSet(ops, p, e->extraTokenChars)) return CLASS_EXTRA;
  if (inSet(ops, p, e->secondExtraChars)) return CLASS_SECOND_EXTRA;
  // Plain char may be signed, so the cast is needed for bytes of 0x80 and above to compare
  // correctly.
  if (f[TEXTOPT_HIGH_BIT_WORD_CHARS] && static_cast<unsigned char>(*p) >= 0x80) return CLASS_HIGH_BIT;
  return CLASS_OTHER;
}

// Clears what a scan fills; the raw word, its start, the position and the
// word positions stay (the tokenizer set them before).
void clearScannedFields(TokenSlot *s) {
  s->word[0] = 0;
  s->charCount = 0;
  s->wordLength = 0;
  s->rawCopy[0] = 0;
  s->rawCopyLength = 0;
  s->fieldSeparator = nullptr;
  s->fieldName[0] = 0;
  s->fieldNameLength = 0;
  s->breakBefore = s->breakAfter = 0;
  s->tilde = s->tildeMark = 0;
  s->capitalised = s->hasLetter = s->lowerCase = s->hasDigit = 0;
  s->extraChar = s->hyphenated = s->wildcard = s->braceGroup = 0;
  // -1 here and 1.0 for the weight stand for "not given"; the scan tests for them before accepting
  // a bracketed value.
  s->bracketValue = -1;
  s->weight = 1.0;
  s->isOperator = 0;
  s->operatorCode = 0;
  s->distance = -1;
  s->kind = TOKEN_KIND_TERM;
}

// Surface level 3: the raw word reduced to letters, digits and hyphens, with
// apostrophes kept only between word characters; stops at a field separator
// with profile flag 8.
void fillRawCopyFromRawWord(const CharOps *ops, const ConceptParser *parser, const int *f,
                            TokenSlot *s) {
  const EncodingEntry *e = parser->entry;
  const char *p = s->rawWord;
  const char *end = p + s->rawWordLength;
  int n = 0;
  bool wordBefore = false;
  while (p < end && *p != 0) {
    int w = widthOf(ops, p);
    // Reading ends at the field separator, so the field name does not enter this surface form.
    if (f[TEXTOPT_FIELD_NAMES] && inSet(ops, p, parser->context->fieldSeparator)) break;
    bool wordChar = ops->isLower(p) || ops->isUpper(p) || ops->isDigit(p);
    bool keep = wordChar || inSet(ops, p, e->hyphenChars);
    // With ' as an apostrophe, "don't" keeps it, while "dogs'" loses it because no word character
    // follows inside the raw word.
    if (!keep && wordBefore && inSet(ops, p, e->apostrophes)) {
      const char *q = p + w;
      keep = q < end && (ops->isLower(q) || ops->isUpper(q) || ops->isDigit(q));
    }
    if (keep && n + w <= kBufferLimit) {
      memcpy(s->rawCopy + n, p, w);
      n += w;
    }
    // Hyphens are kept but do not count as word characters here, so an apostrophe right after a
    // hyphen is dropped.
    wordBefore = wordChar;
    p += w;
  }
  s->rawCopy[n] = 0;
  s->rawCopyLength = n;
}

// The field name after the word's field separator.
void scanFieldTerm(const CharOps *ops, const ConceptParser *parser, const int *f, TokenSlot *s) {
  // The field name runs to the end of the text, not to the next separator; a character outside
  // letters, digits and fieldTermChars marks it bad but is still copied.
  const char *p = s->fieldSeparator + widthOf(ops, s->fieldSeparator);
  int n = 0;
  bool bad = false;
  int level = f[TEXTOPT_SURFACE_LEVEL];
  while (*p != 0) {
    int w = widthOf(ops, p);
    if (!(ops->isLower(p) || ops->isUpper(p) || ops->isDigit(p) ||
          inSet(ops, p, parser->context->fieldTermChars)))
      bad = true;
    if (n + w <= kBufferLimit) {
      memcpy(s->fieldName + n, p, w);
      n += w;
    } else {
      bad = true;
    }
    // At level 2 rawCopy already holds the word and its field separator, so the name is appended:
    // with ":" as separator, "cat:ti" grows from "cat:" to "cat:ti".
    if (level == 2 && s->rawCopyLength + w <= kBufferLimit) {
      memcpy(s->rawCopy + s->rawCopyLength, p, w);
      s->rawCopyLength += w;
      s->rawCopy[s->rawCopyLength] = 0;
    }
    p += w;
  }
  s->fieldName[n] = 0;
  s->fieldNameLength = n;
  // The loop above ran to the terminator, so there is no further position to resume from.
  s->readPosition = nullptr;
  if (n == 0 || bad) s->kind = TOKEN_KIND_BAD_FIELD;
}

bool isWordCharForLocate(const CharOps *ops, const ConceptParser *parser, const int *f, const char *p) {
  const TextContext *tc = parser->context;
  const EncodingEntry *e = parser->entry;
  // Hyphens are not listed, so they can lie inside a located word but neither start nor end it.
  return ops->isLower(p) || ops->isUpper(p) || ops->isDigit(p) ||
         (f[TEXTOPT_WILDCARDS] && inSet(ops, p, tc->wildcards)) ||
         (f[TEXTOPT_TILDE] && inSet(ops, p, tc->tilde)) || inSet(ops, p, e->extraTokenChars) ||
         inSet(ops, p, e->secondExtraChars);
}

}  // namespace

int wordscanInSet(const CharOps *ops, const char *p, const char *set) {
  // Screens out a missing or empty set and the terminator before the table is asked, so callers
  // can test the position after a number without first checking for the end of the text.
  return set != nullptr && *set != 0 && *p != 0 && ops->inSet(p, set) != 0 ? 1 : 0;
}

int wordscanReadInteger(const char *text, int *value, const char **end) {
  // On failure *end stays at the start of the text and *value is untouched.
  if (end != nullptr) *end = text;
  if (text == nullptr) return 0;
  const char *p = text;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const char *digits = p;
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    // Accumulation stops once v passes INT_MAX, which keeps it far inside long long, but later
    // digits are still consumed. "99999999999" stops at 9999999999 and is clamped to 2147483647.
    if (v <= INT_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  // A sign without digits is not a number.
  if (p == digits) return 0;
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  if (value != nullptr) *value = static_cast<int>(v);
  if (end != nullptr) *end = p;
  return 1;
}

int wordscanReadNumber(const char *text, double *value, const char **end) {
  if (end != nullptr) *end = text;
  if (text == nullptr) return 0;
  const char *p = text;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  double v = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    if (v <= INT_MAX) v = v * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  // The point is taken when a digit follows it: "2." reads as 2 with *end at the point, while ".5"
  // is accepted as 0.5.
  if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
    ++p;
    double scale = 0.1;
    while (*p >= '0' && *p <= '9') {
      v += (*p - '0') * scale;
      scale /= 10;
      ++p;
      ++digits;
    }
  }
  if (digits == 0) return 0;
  // Clamping before the sign is applied limits the result to INT_MAX in both directions.
  if (v > INT_MAX) v = INT_MAX;
  if (negative) v = -v;
  if (value != nullptr) *value = v;
  if (end != nullptr) *end = p;
  return 1;
}

int wordscanIsValidUtf8(const char *text, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more;
    unsigned cp;
    // Lead bytes start at C2 because C0 and C1 could only begin overlong forms of ASCII
    // characters.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      cp = c & 0x07;
    } else {
      return 0;
    }
    // The lead byte and its continuation bytes must all lie within n: with two bytes left, a
    // three-byte sequence is refused before anything past the end is read.
    if (n - i <= static_cast<size_t>(more)) return 0;
    for (int k = 1; k <= more; ++k) {
      unsigned d = p[i + k];
      if ((d & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses values encoded longer than necessary, surrogates and values beyond Unicode. E0 80 80
    // decodes to 0, below 0x800; F4 90 80 80 decodes to 0x110000.
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return 0;
    i += more + 1;
  }
  return 1;
}

int tokenScanWord(const ConceptParser *parser, const TextOptionProfile *profile,
                  const char *separators, TokenSlot *s) {
  const CharOps *ops = charopsGetTable(parser->entry->encodingId);
  if (ops == nullptr) return TOKEN_BAD_ENCODING;
  const EncodingEntry *e = parser->entry;
  const TextContext *tc = parser->context;
  const int *f = profile->flags;
  const char *p = s->readPosition != nullptr ? s->readPosition : "";
  // Leading separators are skipped, but with sentences on, sentence punctuation stops the skipping
  // so that the main loop can record it in breakBefore.
  while (*p != 0 && inSet(ops, p, separators) &&
         !(f[TEXTOPT_SENTENCES] && inSet(ops, p, e->sentencePunctuation)))
    p = ops->nextChar(p);
  clearScannedFields(s);

  const char *wordBegin = p;
  char *w = s->word;
  int len = 0, chars = 0;
  bool overflow = false;
  // Stores a character whole or not at all, so word does not end in half a character. After an
  // overflow the scan goes on, so the read position still moves past the entire word.
  auto put = [&](const char *c, int n) {
    if (len + n <= kBufferLimit) {
      memcpy(w + len, c, n);
      len += n;
    } else {
      overflow = true;
    }
  };
  int previous = CLASS_OTHER, depth = 0, level = 0;
  bool tildeMark = false;
  // A hyphen after word characters waits here until more of the word follows. "co-op" keeps it and
  // counts five characters, "co-" loses it, and "a--b" becomes "a-b" because just the first of a
  // run is held.
  char held[4];
  int heldLength = 0;
  auto flushHeld = [&]() {
    if (heldLength > 0) {
      put(held, heldLength);
      ++chars;
      s->hyphenated = 1;
      heldLength = 0;
    }
  };
  auto anyWordChar = [&]() { return s->hasLetter || s->hasDigit || s->extraChar; };
  int notes = 0, noteCode = 0, noteWidth = 0;
  const char *wordStop = nullptr;

  while (*p != 0) {
    int width = widthOf(ops, p);
    // An opening brace is not copied here: raising depth sends it to the verbatim branch below.
    // The closing brace is copied before depth drops, so the group keeps both, and separators
    // inside it do not end the word.
    if (f[TEXTOPT_BRACE_GROUPS] && inSet(ops, p, tc->openBrace)) {
      s->braceGroup = 1;
      ++depth;
    } else if (f[TEXTOPT_BRACE_GROUPS] && depth > 0 && inSet(ops, p, tc->closeBrace)) {
      flushHeld();
      put(p, width);
      ++chars;
      level = 0;
      tildeMark = false;
      --depth;
      p += width;
      continue;
    }
    if (depth > 0) {
      flushHeld();
      put(p, width);
      ++chars;
      level = 0;
      tildeMark = false;
      p += width;
      continue;
    }
    int cls = classify(ops, parser, f, separators, p, previous);
    bool stop = false;
    switch (cls) {
      case CLASS_LOWER:
      case CLASS_UPPER:
      case CLASS_DIGIT:
      case CLASS_SECOND_EXTRA:
      case CLASS_HIGH_BIT:
        flushHeld();
        put(p, width);
        ++chars;
        if (cls == CLASS_LOWER) s->lowerCase = s->hasLetter = 1;
        if (cls == CLASS_UPPER) s->hasLetter = 1;
        if (cls == CLASS_DIGIT) s->hasDigit = 1;
        if (cls == CLASS_SECOND_EXTRA || cls == CLASS_HIGH_BIT) s->extraChar = 1;
        // Punctuation followed by more of the word was internal, so its break is withdrawn. With
        // "." as a sentence end, "U.S." gives "US" and the break of its last point.
        level = 0;
        tildeMark = false;
        break;
      case CLASS_HYPHEN:
        // A leading hyphen is left out of the word, but if it is also punctuation it still counts
        // as a break before it.
        if (!anyWordChar()) {
          if (f[TEXTOPT_SENTENCES]) raiseBreak(&s->breakBefore, punctuationClass(ops, e, p));
        } else {
          // Four bytes or more would not suit the small holding buffer, so hyphens wider than
          // three bytes are not held.
          if (heldLength == 0 && width <= 3) {
            memcpy(held, p, width);
            heldLength = width;
          }
          if (f[TEXTOPT_SENTENCES]) raiseBreak(&level, punctuationClass(ops, e, p));
        }
        break;
      case CLASS_BRACKET: {
        const char *q = p + width;
        int iv = 0;
        double dv = 0;
        const char *endNumber = nullptr;
        // With [, ] and * in their sets, "cat[3]" gives bracketValue 3 and "cat[*2.5]" gives
        // weight 2.5, and the word stays "cat". When neither form matches, the bracket alone is
        // dropped and what follows is scanned as ordinary text.
        if (s->bracketValue == -1 && wordscanReadInteger(q, &iv, &endNumber) &&
            inSet(ops, endNumber, tc->closeBracket)) {
          s->bracketValue = iv;
          p = endNumber + widthOf(ops, endNumber);
          // continue bypasses the update at the foot of the loop, so previous has to be set here.
          previous = cls;
          continue;
        }
        if (s->weight == 1.0 && inSet(ops, q, tc->star) &&
            wordscanReadNumber(q + widthOf(ops, q), &dv, &endNumber) &&
            inSet(ops, endNumber, tc->closeBracket)) {
          s->weight = dv;
          p = endNumber + widthOf(ops, endNumber);
          previous = cls;
          continue;
        }
        if (f[TEXTOPT_SENTENCES])
          raiseBreak(anyWordChar() ? &level : &s->breakBefore, punctuationClass(ops, e, p));
        break;
      }
      case CLASS_WILDCARD:
        flushHeld();
        // Wildcards add to the length but not to chars: "ca*" has wordLength 3 and charCount 2.
        put(p, width);
        s->wildcard = 1;
        level = 0;
        tildeMark = false;
        break;
      case CLASS_FIELD:
        // Points into the text itself; scanFieldTerm starts from it once the word is complete.
        s->fieldSeparator = p;
        stop = true;
        break;
      case CLASS_TILDE:
        // The mark lasts only while no word character follows: with ~ in the set, "cat~" is marked
        // and "c~at" is not.
        tildeMark = true;
        break;
      case CLASS_OPEN:
      case CLASS_CLOSE:
      case CLASS_QUOTE:
        put(p, width);
        noteCode = cls == CLASS_OPEN ? TOKEN_OP_OPEN : cls == CLASS_CLOSE ? TOKEN_OP_CLOSE : TOKEN_OP_QUOTE;
        noteWidth = width;
        ++notes;
        break;
      case CLASS_DECIMAL:
      case CLASS_EXTRA:
        put(p, width);
        break;
      case CLASS_SEPARATOR:
        stop = true;
        wordStop = p;  // the surface form ends before the separator
        break;
      case CLASS_EXTRA_END:
      case CLASS_END:
      case CLASS_CLAUSE:
        raiseBreak(anyWordChar() ? &level : &s->breakBefore, cls);
        break;
      default:
        break;
    }
    previous = cls;
    // The stopping character is passed as well, so the next scan begins after it.
    p += width;
    if (stop) break;
  }

  s->breakAfter = level;
  if (tildeMark) s->tilde = s->tildeMark = 1;
  if (notes > 0) {
    // An operator character counts as an operator when it is all the word holds. "(" alone
    // qualifies; "a(" has length 2 against a note width of 1, and "((" has two notes, so both are
    // embedded operators.
    if (notes == 1 && len == noteWidth) {
      s->isOperator = 1;
      s->operatorCode = noteCode;
    } else {
      s->kind = TOKEN_KIND_EMBEDDED_OP;
    }
  }
  // The group was still open when the text ended. This overrides an embedded operator, and an
  // overflow further down overrides both.
  if (depth > 0) s->kind = TOKEN_KIND_BRACES;
  if (f[TEXTOPT_SURFACE_LEVEL] == 2) {
    // Level 2 copies the source text as written, including characters that were left out of word.
    int n = static_cast<int>((wordStop != nullptr ? wordStop : p) - wordBegin);
    if (n > kBufferLimit) n = kBufferLimit;
    memcpy(s->rawCopy, wordBegin, n);
    s->rawCopy[n] = 0;
    s->rawCopyLength = n;
  } else if (f[TEXTOPT_SURFACE_LEVEL] == 3 && s->rawWord != nullptr) {
    fillRawCopyFromRawWord(ops, parser, f, s);
  }
  w[len] = 0;
  s->wordLength = len;
  s->charCount = chars;
  // Must be stored before scanFieldTerm runs, because that call replaces it with NULL.
  s->readPosition = p;
  if (overflow) s->kind = TOKEN_KIND_TOO_LONG;
  // A bracketed value or weight with no word around it, such as "[3]", is told apart from an
  // ordinary empty term.
  if (len == 0 && s->kind == TOKEN_KIND_TERM && (s->bracketValue != -1 || s->weight != 1.0))
    s->kind = TOKEN_KIND_NO_TERM;
  if (s->kind == TOKEN_KIND_TERM && f[TEXTOPT_FIELD_NAMES] && s->fieldSeparator != nullptr)
    scanFieldTerm(ops, parser, f, s);
  return TOKEN_OK;
}

int tokenLocateWord(const ConceptParser *parser, const TextOptionProfile *profile,
                    const char *separators, int rawLength, const char *rawWord,
                    const char **wordStart, const char **wordEnd) {
  // With any of these four options on, the call fails before the outputs are touched.
  const int *f = profile->flags;
  if (f[TEXTOPT_BRACE_GROUPS] || f[TEXTOPT_FIELD_NAMES] || f[TEXTOPT_BRACKET_GROUPS] ||
      f[TEXTOPT_OPERATORS])
    return TOKEN_BAD_LOCATE;
  const CharOps *ops = charopsGetTable(parser->entry->encodingId);
  if (ops == nullptr) return TOKEN_BAD_ENCODING;
  *wordStart = *wordEnd = nullptr;
  const char *p = rawWord;
  const char *end = rawWord + rawLength;
  while (p < end && *p != 0) {
    int w = widthOf(ops, p);
    // A separator as the first character leaves both pointers NULL, and the result is still
    // TOKEN_OK.
    if (inSet(ops, p, separators)) break;
    if (isWordCharForLocate(ops, parser, f, p)) {
      // The start is set once and the end moves with each word character, up to its last byte. In
      // "(well-known)" they land on "w" and the final "n".
      if (*wordStart == nullptr) *wordStart = p;
      *wordEnd = p + w - 1;
      // An extra token character closes the word and is itself included.
      if (inSet(ops, p, parser->entry->extraTokenChars)) break;
    }
    p += w;
  }
  return TOKEN_OK;
}

int tokenAlignWord(const ConceptParser *parser, const TextOptionProfile *profile,
                   const char **textPosition, TokenSlot *slot) {
  const EncodingEntry *e = parser->entry;
  if (e->pluginKind == 2) return TOKEN_BAD_ENCODING;
  if (e->pluginKind != 1) return TOKEN_BAD_MODE;
  if (textPosition == nullptr || *textPosition == nullptr) return TOKEN_BAD_ARGUMENT;
  const CharOps *ops = charopsGetTable(e->encodingId);
  if (ops == nullptr) return TOKEN_BAD_ENCODING;
  // Punctuation is recorded during alignment just for sentence end mode 2 with sentences switched
  // on.
  bool watched = e->sentenceEndMode == 2 && profile->flags[TEXTOPT_SENTENCES];
  const char *t = *textPosition;
  const char *r = slot->rawWord;
  const char *rEnd = r + slot->rawWordLength;
  const char *start = nullptr;
  int after = 0;
  while (r < rEnd && *r != 0 && *t != 0) {
    int wa = 1, wb = 1;
    // A match can cover a different number of characters on each side, so wa advances the text and
    // wb the raw word.
    if (ops->compareChars(t, r, &wa, &wb) != 0) {
      if (start == nullptr) start = t;
      for (int k = 0; k < wa && *t != 0; ++k) t = ops->nextChar(t);
      for (int k = 0; k < wb && r < rEnd && *r != 0; ++k) r = ops->nextChar(r);
      // A match shows that the word continues, so punctuation met since the previous match no
      // longer counts as trailing.
      after = 0;
    } else {
      // A text character without a match is skipped while the raw word waits. Punctuation among
      // these goes to breakBefore until the word has started, then to after.
      if (watched) {
        int cls = punctuationClass(ops, e, t);
        if (start == nullptr) raiseBreak(&slot->breakBefore, cls);
        else raiseBreak(&after, cls);
      }
      t = ops->nextChar(t);
    }
  }
  // The level is turned back into a class because raiseBreak takes one; this merges it with the
  // breakAfter already in the slot, so a stronger break there survives.
  if (after != 0) raiseBreak(&slot->breakAfter, after == 1 ? CLASS_EXTRA_END : after == 2 ? CLASS_END : CLASS_CLAUSE);
  // The caller's position advances past the word, so words must be aligned in text order. If
  // nothing matched, it stays where it was and the slot is not marked as located.
  if (start != nullptr) {
    slot->wordStart = start;
    slot->wordEnd = t - 1;
    slot->located = 1;
    *textPosition = t;
  }
  return TOKEN_OK;
}
