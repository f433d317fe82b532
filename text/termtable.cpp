/*
 * Pulls tokens from the tokenizer until the text or a limit ends and counts the distinct terms. A
 * hash finds the entry of a term already seen, and a new term goes into a fixed array of entries
 * while its text is appended to one growing string buffer. Since that buffer may move, entries
 * carry offsets during the run and get their pointers only at the end. The hash points into the
 * entry array, so a table must outlive the hash handed out with it.
 */
#include "text/termtable.h"

#include <cstdlib>
#include <cstring>

#include "foundation/strbuf.h"
#include "text/langhash.h"
#include "text/langutil.h"
#include "text/token.h"

namespace {

// Initial capacity of the strings: room for a few terms before it grows.
constexpr int32_t kStringsStart = 256;

// Serves the hash in both phases: during extraction the term pointer is null and the text is found
// through the buffer and offset, afterwards through the pointer itself.
int compareEntry(const void *stored, const void *key) {
  const auto *e = static_cast<const TermEntry *>(stored);
  const char *text = e->term != nullptr ? e->term : e->strings->data + e->offset;
  return strcmp(text, static_cast<const char *>(key));
}

// Ends a tokenizer run cut short, so that the caller's state serves the next
// text instead of going on in this one.
void endRun(TokenizerState **ppState) {
  if (*ppState != nullptr && !(*ppState)->finished) tokenResetState(ppState);
}

}  // namespace

// With mask 255, "AB" skips the A, takes B to 66, then the terminator to 66 * 131 = 8646, which
// masks to 198.
uint32_t tokenHashTerm(const void *term, uint32_t mask) {
  const char *p = static_cast<const char *>(term);
  if (p == nullptr || *p == 0) return 0;
  uint32_t h = 0;
  ++p;
  for (;;) {
    int32_t byte = static_cast<signed char>(*p);
    h = (h * 131u + static_cast<uint32_t>(byte)) & mask;
    if (*p == 0) break;
    ++p;
  }
  return h;
}

int tokenCreateTermTable(TermTable **ppTable, int n) {
  if (ppTable == nullptr || *ppTable != nullptr) return TERMTABLE_BAD_ARGUMENT;
  if (n < 1) return TERMTABLE_BAD_LIMITS;
  auto *t = static_cast<TermTable *>(calloc(1, sizeof(TermTable)));
  if (t == nullptr) return TERMTABLE_NO_MEMORY;
  t->entries = static_cast<TermEntry *>(calloc(static_cast<size_t>(n), sizeof(TermEntry)));
  t->strings = strbufCreateCapacity(kStringsStart, nullptr);
  if (t->entries == nullptr || t->strings == nullptr) {
    free(t->entries);
    strbufFree(t->strings);
    free(t);
    return TERMTABLE_NO_MEMORY;
  }
  t->capacity = n;
  *ppTable = t;
  return TERMTABLE_OK;
}

int tokenDestroyTermTable(TermTable **ppTable) {
  if (ppTable == nullptr || *ppTable == nullptr) return TERMTABLE_BAD_ARGUMENT;
  free((*ppTable)->entries);
  strbufFree((*ppTable)->strings);
  free(*ppTable);
  *ppTable = nullptr;
  return TERMTABLE_OK;
}

int tokenExtractTerms(const ConceptParser *parser, const TermExtractOptions *options,
                      TokenizerState **ppState, const char *text, TermTable **ppTable,
                      LangHash **ppLookup) {
  if (parser == nullptr) return TERMTABLE_BAD_PARSER;
  if (options == nullptr || options->profile == nullptr || text == nullptr || ppTable == nullptr ||
      *ppTable != nullptr || (ppLookup != nullptr && *ppLookup != nullptr) || ppState == nullptr)
    return TERMTABLE_BAD_ARGUMENT;
  int maxTerms = options->maxTerms > 0 ? options->maxTerms : 0;
  int maxTokens = options->maxTokens > 0 ? options->maxTokens : 0;
  // Negative limits count as 0. The smaller positive limit sizes both hash and table, as one token
  // adds at most one entry.
  if (maxTerms == 0 && maxTokens == 0) return TERMTABLE_BAD_LIMITS;
  int n;
  if (maxTerms == 0) n = maxTokens;
  else if (maxTokens == 0 || maxTerms <= maxTokens) n = maxTerms;
  else n = maxTokens;

  LangHash *lookup = nullptr;
  int rc = langHashCreate(static_cast<uint32_t>(n), nullptr, 0, tokenHashTerm, compareEntry, &lookup);
  if (rc != LANGHASH_OK) return rc == LANGHASH_NO_MEMORY ? TERMTABLE_NO_MEMORY : TERMTABLE_BAD_LIMITS;
  rc = tokenCreateTermTable(ppTable, n);
  if (rc != TERMTABLE_OK) {
    langFreeHolder(&lookup);
    return rc;
  }
  TermTable *t = *ppTable;
  TokenRecord record;
  int tokens = 0;
  for (;;) {
    rc = tokenNext(parser, options->profile, text, &record, ppState);
    if (rc == TOKEN_END) {
      rc = TERMTABLE_OK;
      break;
    }
    if (rc < 0) break;
    if (record.kind != TOKEN_KIND_TERM) continue;
    if (!(options->skipStopWords && record.stopWord)) {
      uint32_t slot = 0;
      int found = langHashFind(lookup, record.term, &slot);
      if (found == LANGHASH_FOUND) {
        auto *e = static_cast<TermEntry *>(lookup->slots[slot]);
        if (options->maxCountPerTerm <= 0 || e->count < options->maxCountPerTerm) ++e->count;
      } else if (found == LANGHASH_ABSENT) {
        // Once maxTerms entries exist, new terms are passed over but known ones still count: with
        // maxTerms 2, the terms A B A C B give A 2 and B 2.
        if (maxTerms == 0 || t->entryCount < maxTerms) {
          if (t->entryCount >= t->capacity) {
            rc = TERMTABLE_FULL;
            break;
          }
          TermEntry *e = &t->entries[t->entryCount];
          e->term = nullptr;
          e->count = 1;
          // The offset is the buffer length before the append, and entryCount rises only after the
          // text is stored, so a failed append leaves no half-made entry in the count.
          e->offset = t->strings->length;
          e->strings = t->strings;
          strbufAppendBytes(t->strings, record.term, record.termLength + 1);
          if (t->strings->data == nullptr) {
            rc = TERMTABLE_NO_MEMORY;
            break;
          }
          ++t->entryCount;
          langHashPut(lookup, slot, e);
        }
      } else {
        rc = TERMTABLE_FULL;
        break;
      }
    }
    // Stop words left out above still count here; other token kinds do not.
    if (maxTokens > 0 && ++tokens >= maxTokens) {
      rc = TERMTABLE_OK;
      break;
    }
  }
  endRun(ppState);
  // Runs after failures too, so a partial table left with the caller has usable term pointers.
  for (int i = 0; i < t->entryCount; ++i) {
    t->entries[i].term = t->strings->data != nullptr ? t->strings->data + t->entries[i].offset : nullptr;
    t->entries[i].strings = nullptr;
  }
  if (rc != TERMTABLE_OK || ppLookup == nullptr) langFreeHolder(&lookup);
  else *ppLookup = lookup;
  return rc;
}

int tokenExtractTermsOnce(const ConceptParser *parser, const TermExtractOptions *options,
                          const char *text, TermTable **ppTable) {
  TokenizerState *state = nullptr;
  int rc = tokenExtractTerms(parser, options, &state, text, ppTable, nullptr);
  // The holder may already be null here, because the tokenizer destroys its state at the end of a
  // text unless the profile keeps it.
  tokenDestroyState(&state);
  return rc;
}
