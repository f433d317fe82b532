/*
 * Turns a document's field values into index cache occurrences and, where the length limits are
 * reached, cuts the document into sections with nodes of their own. indexcacheIndexDocument sorts
 * the entries and runs each one it does not skip through extractEntry, which breaks and tokenizes
 * the value and passes terms to addTerm, directly or as number chunks. The accumulator is the
 * shared state: it carries the current node, the length since the last cut and the section arrays
 * from one field to the next, so it must be reset with the document's base node before indexing.
 * The commit, split and range functions read those arrays afterwards, and the split must come
 * before the ranges because it leaves the start values they need. Best terms are picked later from
 * any slice of a collected term list.
 */
#include "engine/store/indexdoc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/store/diskindex.h"
#include "engine/store/docrecord.h"
#include "engine/store/nodehash.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/indexcache.h"
#include "engine/store/merge.h"
#include "engine/store/xmlfields.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/utf8.h"
#include "service/logstream.h"
#include "text/concept.h"
#include "text/token.h"

namespace {

// Indexing one document: the accumulator, the options and the running
// state of the current entry.
struct Run {
  IndexAccumulator *acc;
  const IndexDocumentOptions *options;
  IndexTermList *termList;  // the entry's, or NULL
};

// Takes the cache's contents as a merge source and flushes them into the disk index. Without an
// index it does nothing, so a full cache stays full and the caller has to cope with the failed
// add.
void mergeNow(IndexCache *cache, const IndexDocumentOptions *options) {
  if (!options->index) return;
  elogIndex(LOG_LEVEL_NORMAL, "Merging with disk during doc indexing\n");
  MergeSource source = indexcacheGetMergeSource(cache);
  diskindexFlushIndexCache(&source, options->index, options->termCache);
  elogIndex(LOG_LEVEL_NORMAL, "Done\n");
}

// An occurrence into the cache; an add that lacked memory is added again
// after a merge. True when it was added.
bool addToCache(Run &run, const char *term, int32_t position, int32_t value, double weight, int marker) {
  IndexCache *cache = run.acc->cache;
  int rc = indexcacheAddOccurrence(cache, term, position, run.acc->currentNodeId, 0, value, weight, marker, 'A');
  // The retry happens once. If the cache still refuses after the merge, or there is no index to
  // merge into, the occurrence is reported as not added and addTerm leaves the running position
  // where it was.
  if (rc == INDEXCACHE_MUST_MERGE && run.options->index) {
    mergeNow(cache, run.options);
    rc = indexcacheAddOccurrence(cache, term, position, run.acc->currentNodeId, 0, value, weight, marker, 'A');
  }
  return rc == INDEXCACHE_OK;
}

bool growSections(IndexAccumulator *acc) {
  if (acc->sectionCount < acc->sectionCapacity) return true;
  // Capacity goes 2, 4, 8 and so on; the special case for 0 is needed because doubling 0 would
  // never grow.
  int32_t capacity = acc->sectionCapacity ? acc->sectionCapacity * 2 : 2;
  int32_t **arrays[] = {&acc->sectionNodeIds, &acc->sectionFieldNodes, &acc->sectionOffsets,
                        &acc->sectionTermCounts};
  // The four arrays run in parallel and share one capacity. If a later realloc fails, the earlier
  // arrays are already larger but sectionCapacity keeps its old value, so all four are still valid
  // for the recorded size and the next call simply tries again.
  for (int32_t **array : arrays) {
    void *grown = std::realloc(*array, sizeof(int32_t) * static_cast<size_t>(capacity));
    if (!grown) {
      elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for document sections.\n",
                static_cast<int>(sizeof(int32_t) * static_cast<size_t>(capacity)));
      return false;
    }
    *array = static_cast<int32_t *>(grown);
    // realloc leaves the added tail uninitialized, so it is zeroed from the old capacity up.
    std::fill(*array + acc->sectionCapacity, *array + capacity, 0);
  }
  acc->sectionCapacity = capacity;
  return true;
}

// Starts a section at the field node and offset: true when a node was had.
bool startSection(Run &run, int32_t fieldNode, int32_t offset) {
  IndexAccumulator *acc = run.acc;
  const IndexSectionHooks &hooks = run.options->hooks;
  // Space is secured before a node is asked for, so a node id is never obtained without a slot to
  // record it in. Up to the increment of sectionCount a failure leaves the current node and its
  // length count unchanged.
  if (!hooks.allocateNode || !growSections(acc)) return false;
  int32_t node = hooks.allocateNode(hooks.ctx, acc->baseNodeId, acc->sectionCount + 1);
  if (node <= 0) return false;
  int32_t i = acc->sectionCount++;
  acc->sectionNodeIds[i] = node;
  acc->sectionFieldNodes[i] = fieldNode;
  acc->sectionOffsets[i] = offset;
  // The number of items collected so far is also the index of the first item of the new section,
  // since the term that caused the cut is appended only afterwards. indexcacheSplitSectionFields
  // later turns it into the start of a child's item range.
  acc->sectionTermCounts[i] = run.termList ? run.termList->count : 0;
  acc->currentNodeId = node;
  acc->lengthSinceCut = 0;
  return true;
}

// Records a term for best-term selection, in the form the cache uses for 'A' terms. Terms are kept
// in order of occurrence and duplicates stay in, because the section ranges rely on that order;
// indexcacheSelectBestTerms skips repeats.
void appendTermItem(Run &run, const char *term) {
  IndexTermList *list = run.termList;
  if (!list || !*term) return;
  if (list->count == list->capacity) {
    int32_t capacity = list->capacity * 2;
    void *grown = std::realloc(list->items, sizeof(IndexTermItem) * static_cast<size_t>(capacity));
    if (!grown) {
      elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for best terms info.\n",
                static_cast<int>(sizeof(IndexTermItem) * static_cast<size_t>(capacity)));
      // When the array cannot grow, the collected texts are freed and the list starts again from 0
      // in its old array. Section counts taken earlier may then exceed the list's count, which is
      // why the range step clamps them.
      for (int32_t i = 0; i < list->count; i++) std::free(list->items[i].text);
      list->count = 0;
      return;
    }
    list->items = static_cast<IndexTermItem *>(grown);
    list->capacity = capacity;
  }
  char text[INDEXCACHE_MAX_TERM_CHARS + 2];
  indexcacheMakeText(run.acc->cache, term, 'A', text);
  char *copy = strdup(text);
  if (!copy) {
    elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for best terms info.\n",
              static_cast<int>(std::strlen(text) + 1));
    return;
  }
  list->items[list->count++] = IndexTermItem{copy, 0};
}

// Adds one term with the length cuts; position -1 adds it without a word
// position. Returns the running position after it.
int32_t addTerm(Run &run, const char *term, int32_t offset, int32_t position, int32_t value, double weight,
                int marker) {
  IndexAccumulator *acc = run.acc;
  // The step may be negative, because terms without a position come in with offset 0 and number
  // chunks step backwards. The sum evens out: with lastOffset 40, a term at 0 subtracts 40 and the
  // next one at 46 adds 46, a net 6.
  acc->lengthSinceCut += offset - acc->lastOffset;
  acc->lastOffset = offset;
  // A cut needs a long enough field, a full section and a remainder above a third of
  // minFieldLength, so no tiny tail section is made. With minFieldLength 3000, maxSectionLength
  // 5000 and a 6000 byte value, offset 5001 leaves 999, not more than 1000, so no cut is made.
  // startSection stands last because it changes state.
  if (acc->fieldValueLength > acc->minFieldLength && acc->lengthSinceCut > acc->maxSectionLength &&
      acc->fieldValueLength - offset > acc->minFieldLength / 3 && startSection(run, acc->fieldNodeIndex, offset)) {
    if (run.termList) run.termList->cuts++;
    // Word positions count within a section, so the term that starts one gets position 0. A term
    // without a position keeps its -1.
    if (position >= 0) position = 0;
  }
  // A term the cache did not take is kept out of the term list too and uses up no position.
  if (!addToCache(run, term, position, value, weight, marker)) return position;
  appendTermItem(run, term);
  return position >= 0 ? position + 1 : position;
}

IndexTermList *createTermList() {
  IndexTermList *list = static_cast<IndexTermList *>(std::calloc(1, sizeof(IndexTermList)));
  if (!list) {
    elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for best terms object.\n",
              static_cast<int>(sizeof(IndexTermList)));
    return nullptr;
  }
  list->items = static_cast<IndexTermItem *>(std::calloc(100, sizeof(IndexTermItem)));
  if (!list->items) {
    elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for best terms array.\n",
              static_cast<int>(100 * sizeof(IndexTermItem)));
    std::free(list);
    return nullptr;
  }
  // Must not stay 0, because appendTermItem grows the list by doubling this value.
  list->capacity = 100;
  return list;
}

// Binds the parser to the document's language (the default language when
// that fails): the name bound, or NULL when the binding was left as it was.
const char *bindLanguage(const IndexDocumentOptions *options, const DocumentRecord *document) {
  // The parser is shared by all entries, so when any of these is missing it keeps the binding left
  // by an earlier entry or by the caller.
  if (!document || document->languageCode <= 0 || !options->languageName || !options->parser) return nullptr;
  const char *language = options->languageName(document->languageCode);
  if (!language) return nullptr;
  int rc = langConceptParserSetLanguage(options->parser, language, 1);
  if (rc == 0) return language;
  char *encoding = nullptr;
  langConceptParserGetEncoding(options->parser, &encoding);
  elogIndex(LOG_LEVEL_ALWAYS, "Error cannot set language to %s with encoding %s : (%d).Using default values\n",
            language, encoding ? encoding : "UTF-8", rc);
  std::free(encoding);
  if (!options->defaultLanguage) return nullptr;
  langConceptParserSetLanguage(options->parser, options->defaultLanguage, 1);
  return options->defaultLanguage;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes of the UTF-8 character at p, at least 1 and at most left.
int32_t charWidth(const char *p, int32_t left) {
  int32_t w = strUtf8CharLength(p);
  // The inner max keeps the upper bound at 1 or more; std::clamp is undefined when its bounds are
  // reversed.
  return std::clamp(w, 1, std::max(left, 1));
}

// Where each byte of a sentence breaker's text lies in the value it was made
// from: at[j] is the value offset of broken byte j, at[length] the end. A
// breaker inserts blanks between words, may drop blanks between double-byte
// characters and may hand a character back in another form (traditional
// Chinese as simplified). The walk pairs equal characters, takes a blank on
// one side that the other lacks as inserted or dropped, and pairs any other
// two characters as one changed character. Offsets never decrease, never
// pass the value's end and always fall on a character start of the value, so
// a cut made at one splits the stored value between characters. NULL (after
// the log line) without memory.
int32_t *mapBrokenOffsets(const char *value, int32_t valueLength, const char *broken, int32_t brokenLength) {
  // One extra element holds the offset that belongs to the end of the broken text.
  size_t bytes = sizeof(int32_t) * (static_cast<size_t>(brokenLength) + 1);
  int32_t *at = static_cast<int32_t *>(std::malloc(bytes));
  if (!at) {
    elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %lld bytes for the offsets of a broken field value.\n",
              static_cast<long long>(bytes));
    return nullptr;
  }
  // i walks the value and j the broken text. For value "ab" broken to "a b" the map becomes 0, 1,
  // 1, 2: the inserted blank points at the b that follows it.
  int32_t i = 0, j = 0;
  while (j < brokenLength) {
    int32_t wb = charWidth(broken + j, brokenLength - j);
    // Width 0 marks the end of the value. Whatever is left of the broken text then maps to that
    // end, since i no longer advances.
    int32_t wv = i < valueLength ? charWidth(value + i, valueLength - i) : 0;
    bool same = wv == wb && std::memcmp(value + i, broken + j, static_cast<size_t>(wb)) == 0;
    // Tested before the dropped case, so two different blanks, such as a tab against a space,
    // count as one inserted and one dropped and the walk stays in step.
    if (!same && isBlank(broken[j])) {  // inserted by the breaker
      at[j++] = i;
      continue;
    }
    if (!same && wv > 0 && isBlank(value[i])) {  // dropped by the breaker
      i += wv;
      continue;
    }
    // Every byte of a character maps to the start of its partner, so an offset inside a multi-byte
    // character still yields a character start. The two may differ in width, hence the separate
    // steps for i and j.
    std::fill(at + j, at + j + wb, i);
    j += wb;
    i += wv;
  }
  // The walk stops with the broken text, so blanks the breaker dropped at the very end leave this
  // below valueLength.
  at[brokenLength] = i;
  return at;
}

// The text a value is tokenized from: the value itself, or the sentence
// breaker's new text with the map of its offsets back into the value.
struct BrokenValue {
  const char *text = nullptr;
  int32_t length = 0;
  int allocated = 0;
  int32_t *at = nullptr;  // NULL: offsets are the value's own
  BrokenValue() = default;
  // Copying is disabled because the destructor frees both pointers, and a copy would free them a
  // second time.
  BrokenValue(const BrokenValue &) = delete;
  BrokenValue &operator=(const BrokenValue &) = delete;
  ~BrokenValue() {
    if (allocated) std::free(const_cast<char *>(text));
    std::free(at);
  }
  int32_t valueOffset(int32_t offset) const { return at ? at[std::clamp(offset, 0, length)] : offset; }
};

// Breaks the value into sentences with the breaker of the parser's language
// (language names it in messages; NULL: the parser's own name): true with
// *out filled, false after the breaker's or the map's log line.
bool breakValue(const IndexDocumentOptions *options, const char *language, const char *value,
                int32_t valueLength, BrokenValue *out) {
  char *bound = nullptr;
  int encoding = 0;
  if (!language && langConceptParserGetLanguage(options->parser, &bound, &encoding) == 0) language = bound;
  const char *result = nullptr;
  int rc = engineBreakSentences(options->parser, language ? language : "", value, &result, &out->allocated, elogIndex);
  // Freed only after the breaker has run, because language may point into this buffer.
  std::free(bound);
  if (rc != 0) return false;
  out->text = result;
  out->length = static_cast<int32_t>(std::strlen(result));
  // An unchanged value is used in place. Its map stays NULL and valueOffset returns offsets as
  // they are.
  if (result == value) out->allocated = 0;  // never freed here: the entry's
  if (!out->allocated) return true;
  out->at = mapBrokenOffsets(value, valueLength, result, out->length);
  // If the map could not be made, the new text is already stored in out with its allocated flag,
  // so the BrokenValue destructor still frees it.
  return out->at != nullptr;
}

// A double sum as a node table word (the table keeps 32 bits of each).
int32_t agentWord(double x) { return x >= double(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(x); }

// Term extraction from one entry; returns the running position.
int32_t extractEntry(IndexAccumulator *acc, IndexFieldEntry *entry, const IndexDocumentOptions *options,
                     int32_t position) {
  // The list is created once per entry, so with several passes over the same entry the later ones
  // append to the list the first one made.
  if (options->fields && !entry->termList &&
      (xmlfieldsGetProperties(options->fields, entry->fieldId) & XMLFIELD_SOURCE))
    entry->termList = createTermList();
  const char *value = entry->value ? entry->value->data : nullptr;
  if (!value || !*value) return position;
  Run run{acc, options, entry->termList};

  // Field start: a section that reached its length starts anew here.
  if (acc->lengthSinceCut > 0 && acc->lengthSinceCut >= acc->maxSectionLength &&
      startSection(run, entry->nodeIndex, 0))
    position = 0;
  // Set after a possible section at the field start, which is recorded with offset 0. lastOffset
  // restarts at 0 while lengthSinceCut carries on, so short fields add up towards the section
  // length.
  acc->fieldNodeIndex = entry->nodeIndex;
  acc->fieldValueLength = entry->value->length;
  acc->lastOffset = 0;

  const char *language = bindLanguage(options, entry->document);
  if (!options->parser || !options->profile) return position;
  // A value the breaker fails on is left out, with its term list.
  BrokenValue broken;
  if (!breakValue(options, language, value, entry->value->length, &broken)) {
    // The list is dropped so that the caller gets no term list for a value left out of the index.
    indexcacheFreeTermList(&entry->termList);
    return position;
  }
  const char *text = broken.text;
  // Ends the tokenizer state on every way out, an exception included. It is declared after broken
  // and therefore destroyed before it, while the text being tokenized still exists.
  struct StateHolder {
    TokenizerState *state = nullptr;
    ~StateHolder() { tokenDestroyState(&state); }
  } holder;
  TokenizerState *&state = holder.state;
  TokenRecord record;
  double sum = 0, squares = 0;
  int rc;
  while ((rc = tokenNext(options->parser, options->profile, text, &record, &state)) == TOKEN_OK) {
    // Only plain words with a term get through; operators and stop words add neither an occurrence
    // nor a position of their own.
    if (record.kind != 0 || record.isOperator || record.stopWord || !record.term[0]) continue;
    int32_t v = record.bracketValue;
    if (v > 0) {
      sum += v;
      // Squared as double, since the square of a large 32-bit value would overflow an integer of
      // that size.
      squares += double(v) * v;
    }
    // The word's start: given with word positions, else found by stepping
    // back from the end of the raw word to the blank before it (so a cut
    // puts the whole word into the new section). Offsets are the stored
    // value's, which the cuts split.
    const char *at = record.wordStart;
    // The pointer is used only when it lies within the broken text, because the step back reads
    // the bytes before it.
    if (!at && record.position && record.position >= text && record.position <= text + broken.length) {
      at = record.position;
      while (at > text && !isBlank(at[-1])) at--;
    }
    // Without a known start the last offset is reused, so the token adds nothing to the section
    // length.
    int32_t offset = at ? broken.valueOffset(static_cast<int32_t>(at - text)) : acc->lastOffset;
    bool positioned = record.termOrdinal >= 0;
    if (record.numberClass > 0 && options->splitNumbers) {
      int32_t next = indexcacheAddNumberChunks(acc, options, record.term, record.numberClass, offset,
                                               positioned ? position : -1, v, record.weight, record.finalMarker,
                                               run.termList);
      // 0 means that no chunk was added with a position, and the running position must then stay
      // as it is rather than restart.
      if (next > 0) position = next;
      continue;
    }
    // A term without an ordinal is indexed with position -1 and offset 0, and its result is
    // ignored below so that it leaves no gap between the words around it.
    int32_t next = addTerm(run, record.term, positioned ? offset : 0, positioned ? position : -1, v, record.weight,
                           record.finalMarker);
    if (positioned) position = next;
  }
  // Terms added before the failure stay in the index, and the agent values below cover just those.
  if (rc != TOKEN_END)
    elogIndex(LOG_LEVEL_ERROR,
              "Error: Unable to extract the terms of field %d (%d). The rest of the value is not indexed.\n",
              entry->fieldId, rc);
  // Bracket values 3 and 4 give squares 25 and sum 7, so the node gets count 5 and query value 7.
  // A field without a positive value leaves the node's agent values untouched.
  if (squares > 0 && options->hooks.setAgentValues)
    options->hooks.setAgentValues(options->hooks.ctx, acc->currentNodeId, agentWord(std::sqrt(squares)),
                                  agentWord(sum));
  return position;
}

// The document pointer is only borrowed and is left alone; the value is freed only if the entry
// took it over.
void freeEntry(IndexFieldEntry *entry) {
  if (!entry) return;
  if (entry->ownsValue) strbufFree(entry->value);
  indexcacheFreeTermList(&entry->termList);
  std::free(entry);
}

}  // namespace

// The cache is borrowed, not owned. Both length limits start out disabled and there is a single
// pass, so cuts and repeated passes happen only after the caller sets these fields.
IndexAccumulator *indexcacheCreateAccumulator(IndexCache *cache) {
  IndexAccumulator *acc = static_cast<IndexAccumulator *>(std::calloc(1, sizeof(IndexAccumulator)));
  if (!acc) return nullptr;
  acc->cache = cache;
  acc->maxSectionLength = INDEXDOC_NO_CUTS;
  acc->minFieldLength = INDEXDOC_NO_CUTS;
  acc->sectionContentFieldId = -1;
  acc->sectionPasses = 1;
  return acc;
}

// Makes the accumulator ready for the next document. The cache, the length limits, the pass
// settings and the allocated arrays are kept, so the arrays are reused without new allocations.
void indexcacheResetAccumulator(IndexAccumulator *acc, int32_t baseNodeId) {
  if (!acc) return;
  acc->baseNodeId = acc->currentNodeId = baseNodeId;
  acc->sectionCount = 0;
  acc->fieldNodeIndex = acc->fieldValueLength = acc->lastOffset = acc->lengthSinceCut = 0;
  for (int32_t *array : {acc->sectionNodeIds, acc->sectionFieldNodes, acc->sectionOffsets, acc->sectionTermCounts})
    if (array) std::fill(array, array + acc->sectionCapacity, 0);
}

void indexcacheFreeAccumulator(IndexAccumulator **acc) {
  if (!acc || !*acc) return;
  std::free((*acc)->sectionNodeIds);
  std::free((*acc)->sectionFieldNodes);
  std::free((*acc)->sectionOffsets);
  std::free((*acc)->sectionTermCounts);
  std::free(*acc);
  *acc = nullptr;
}

int indexcacheCreateFieldList(IndexFieldList **list) {
  // A list pointer that is already set is refused, since overwriting it would leak the old list.
  if (!list || *list) return INDEXDOC_ERR_ARGUMENT;
  IndexFieldList *l = static_cast<IndexFieldList *>(std::calloc(1, sizeof(IndexFieldList)));
  if (!l || !(l->entries = static_cast<IndexFieldEntry **>(std::calloc(64, sizeof(IndexFieldEntry *))))) {
    std::free(l);
    return INDEXDOC_ERR_MEMORY;
  }
  l->capacity = 64;
  *list = l;
  return INDEXDOC_OK;
}

void indexcacheFreeFieldList(IndexFieldList **list) {
  if (!list || !*list) return;
  for (int32_t i = 0; i < (*list)->count; i++) freeEntry((*list)->entries[i]);
  std::free((*list)->entries);
  std::free(*list);
  *list = nullptr;
}

int indexcacheAddFieldEntry(IndexCache *, StringBuffer *value, const DocumentRecord *document, int32_t nodeIndex,
                            int32_t fieldId, int32_t ownsValue, IndexFieldList *list) {
  // Failure also answers 1, and an owned value has been freed by then, so a caller must not use
  // the value after handing it over, whatever the result.
  auto drop = [&] {
    if (ownsValue) strbufFree(value);
    return 1;
  };
  if (!list) return drop();
  // Growth starts with 8 slots still free: a capacity of 64 doubles to 128 when the 57th entry is
  // added.
  if (list->count >= list->capacity - 8) {
    int32_t capacity = list->capacity * 2;
    void *grown = std::realloc(list->entries, sizeof(IndexFieldEntry *) * static_cast<size_t>(capacity));
    if (!grown) return drop();
    list->entries = static_cast<IndexFieldEntry **>(grown);
    list->capacity = capacity;
  }
  IndexFieldEntry *entry = static_cast<IndexFieldEntry *>(std::calloc(1, sizeof(IndexFieldEntry)));
  if (!entry) return drop();
  *entry = IndexFieldEntry{value, document, ownsValue, nodeIndex, fieldId, nullptr};
  list->entries[list->count++] = entry;
  return 1;
}

void indexcacheFreeTermList(IndexTermList **list) {
  if (!list || !*list) return;
  for (int32_t i = 0; i < (*list)->count; i++) std::free((*list)->items[i].text);
  std::free((*list)->items);
  std::free(*list);
  *list = nullptr;
}

void indexcacheFreeTermLists(IndexTermLists *lists) {
  if (!lists) return;
  for (int32_t i = 0; i < lists->count; i++) indexcacheFreeTermList(&lists->lists[i]);
  std::free(lists->lists);
  std::free(lists->nodeIndexes);
  *lists = IndexTermLists{0, nullptr, nullptr};
}

int indexcacheIndexDocument(IndexCache *cache, IndexAccumulator *acc, IndexFieldList *list,
                            const IndexDocumentOptions *options, IndexTermLists *termLists) {
  try {
    if (!cache || !acc || !list || !options) return INDEXDOC_ERR_ARGUMENT;
    // Sorting by field and then node sets the order in which sections fill and positions run. The
    // sort is stable, so entries with the same field and node keep the order they were added in.
    std::stable_sort(list->entries, list->entries + list->count, [](const IndexFieldEntry *a, const IndexFieldEntry *b) {
      return a->fieldId != b->fieldId ? a->fieldId < b->fieldId : a->nodeIndex < b->nodeIndex;
    });
    // Repeated passes are for non-XML documents whose accumulator asks for more than one. Each
    // pass indexes one value of the content field together with all the other fields, so every
    // section also carries the common fields.
    bool passes = !options->xml && options->useZelSection && acc->sectionPasses > 1;
    int32_t passCount = passes ? acc->sectionPasses : 1;
    int32_t contentField = passes ? acc->sectionContentFieldId : -1;
    int32_t visited = 0;
    for (int32_t pass = 0; pass < passCount; pass++) {
      int32_t position = 0, content = 0;
      for (int32_t i = 0; i < list->count; i++) {
        IndexFieldEntry *entry = list->entries[i];
        // content goes up only for entries of the content field. With three such values, pass 1
        // sees 0, 1 and 2 and takes the second one.
        bool skip = entry->fieldId == contentField && content++ != pass;
        if (!skip) position = extractEntry(acc, entry, options, position);
        // The fill test starts with the sixth entry and, after a merge, with the fifth one
        // following it, which keeps merges from happening on every small field. Skipped entries
        // count too, and the count runs on across passes.
        if (visited > 4 && indexcacheNeedsFlush(cache) && options->index) {
          mergeNow(cache, options);
          visited = 0;
        }
        visited++;
      }
      // Each further pass gets its own section. If no node can be had, the next pass goes on
      // filling the current node.
      if (pass + 1 < passCount) {
        Run run{acc, options, nullptr};
        startSection(run, 0, 0);
      }
    }
    int rc = INDEXDOC_OK;
    if (termLists) {
      *termLists = IndexTermLists{0, nullptr, nullptr};
      int32_t n = 0;
      // Lists are counted first so that both result arrays can be allocated at their exact size.
      for (int32_t i = 0; i < list->count; i++) n += list->entries[i]->termList ? 1 : 0;
      if (n > 0) {
        termLists->lists = static_cast<IndexTermList **>(std::calloc(static_cast<size_t>(n), sizeof(void *)));
        termLists->nodeIndexes = static_cast<int32_t *>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
        if (!termLists->lists || !termLists->nodeIndexes) {
          elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for best terms lists.\n",
                    static_cast<int>(static_cast<size_t>(n) * (sizeof(void *) + sizeof(int32_t))));
          // The count is still 0 here, so this frees only whichever array was allocated. The lists
          // themselves still belong to the entries and go with them below.
          indexcacheFreeTermLists(termLists);
          rc = INDEXDOC_ERR_MEMORY;
        } else {
          for (int32_t i = 0; i < list->count; i++) {
            IndexFieldEntry *entry = list->entries[i];
            if (!entry->termList) continue;
            termLists->nodeIndexes[termLists->count] = entry->nodeIndex;
            termLists->lists[termLists->count++] = entry->termList;
            // Ownership has moved to termLists; without this the loop below would free a list that
            // was handed out.
            entry->termList = nullptr;
          }
        }
      }
    }
    for (int32_t i = 0; i < list->count; i++) freeEntry(list->entries[i]);
    // The list keeps its array and can be filled again for the next document.
    list->count = 0;
    return rc;
  } catch (...) {  // no memory for a text or an array
    // When an exception ends the run the entries are still in the list, and freeing the field list
    // releases them.
    return INDEXDOC_ERR_MEMORY;
  }
}

int32_t indexcacheAddNumberChunks(IndexAccumulator *acc, const IndexDocumentOptions *options, const char *token,
                                  int32_t numberClass, int32_t offset, int32_t position, int32_t value,
                                  double weight, int marker, IndexTermList *termList) {
  if (!acc || !options || !token || !*token) return 0;
  bool added = false;
  try {
    int32_t chunk = numberClass == 1 ? acc->cache->numericChunkSize : acc->cache->alphanumericChunkSize;
    if (chunk < 1) chunk = 1;
    // Character starts, so that chunks never split a UTF-8 character.
    std::vector<int32_t> starts;
    for (int32_t i = 0; token[i]; i++)
      if ((static_cast<uint8_t>(token[i]) & 0xC0) != 0x80) starts.push_back(i);
    int32_t length = static_cast<int32_t>(starts.size());
    // Rounded up, so 7 characters with chunk size 3 make 3 chunks.
    int32_t n = (length + chunk - 1) / chunk;
    Run run{acc, options, termList};
    std::string rest(token);
    // Chunks are taken from the right, each followed by its number, and the leftmost one also gets
    // a Z. "1234567" with size 3 becomes "5671", "2342" and "13Z", so numbers with the same ending
    // share their first chunks.
    for (int32_t i = 1; i <= n; i++) {
      std::string term;
      if (i < n) {
        size_t cut = static_cast<size_t>(starts[static_cast<size_t>(length - i * chunk)]);
        term = rest.substr(cut) + std::to_string(i);
        rest.resize(cut);
      } else {
        term = rest + std::to_string(n) + "Z";
      }
      int32_t at = std::max(0, offset - (i - 1) * chunk);
      int32_t sections = acc->sectionCount;
      // All chunks of a number go in at the same position, so the whole number takes one word
      // position. Chunks without a position pass offset 0, as other such terms do.
      int32_t next = addTerm(run, term.c_str(), position >= 0 ? at : 0, position, value, weight, marker);
      if (position >= 0) {
        if (acc->sectionCount != sections) position = 0;  // a cut restarted the count
        // addTerm moves the position on only when the cache took the term, so a single successful
        // chunk is enough for the number to count as added.
        if (next == position + 1) added = true;
      }
    }
  } catch (...) {  // no memory for a text or an array: the chunks not yet added are lost
    elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for the chunks of the number %s.\n", token);
  }
  return position >= 0 && added ? position + 1 : 0;
}

void indexcacheCommitSections(const IndexAccumulator *acc, const uint32_t *referenceHashes,
                              const IndexSectionHooks *hooks) {
  if (!acc) return;
  for (int32_t i = 0; i < acc->sectionCount; i++) {
    if (hooks && hooks->setSectionDetails)
      hooks->setSectionDetails(hooks->ctx, acc->sectionNodeIds[i], acc->baseNodeId, i + 1);
    // The same reference hashes are stored under each section's own node id. The base node is not
    // handled here.
    if (referenceHashes) nodehashStoreNode(static_cast<uint32_t>(acc->sectionNodeIds[i]), referenceHashes);
  }
}

int32_t indexcacheSplitSectionFields(const IndexAccumulator *acc, DocumentRecord *doc) {
  try {
    if (!acc || !doc || !doc->nodes) return DOC_ERR_ARGUMENT;
    // Several sections may start in one field node. The node is split once, at its first section,
    // with all of its cuts gathered together.
    std::vector<int32_t> done;
    for (int32_t s = 0; s < acc->sectionCount; s++) {
      int32_t node = acc->sectionFieldNodes[s];
      if (node < 0 || node >= doc->nodeCount || std::find(done.begin(), done.end(), node) != done.end()) continue;
      done.push_back(node);
      std::vector<std::pair<int32_t, int32_t>> cuts;  // offset, term list count at the cut
      for (int32_t t = s; t < acc->sectionCount; t++)
        if (acc->sectionFieldNodes[t] == node) cuts.push_back({acc->sectionOffsets[t], acc->sectionTermCounts[t]});
      const StringBuffer *v = doc->nodes[node].value;
      // The text is copied and the field id read before any child is added, and nodes are
      // addressed by index, so nothing depends on where doc->nodes lies while fields are appended.
      std::string value = v && v->data ? std::string(v->data, static_cast<size_t>(v->length)) : std::string();
      int32_t fieldId = doc->nodes[node].fieldId;
      auto addChild = [&](int32_t from, int32_t to, uint16_t flags, int32_t firstItem) -> int32_t {
        from = std::clamp(from, 0, static_cast<int32_t>(value.size()));
        to = std::clamp(to, from, static_cast<int32_t>(value.size()));
        StringBuffer *part = strbufCreateBytes(value.data() + from, to - from);
        if (!part) return DOC_ERR_MEMORY;
        FieldNode child{};
        child.value = part;
        child.fieldId = fieldId;
        child.flags = flags;
        child.parent = node;
        int32_t index = docAddField(doc, &child);
        strbufFree(part);
        if (index < 0) return index;
        // Only a provisional start; indexcacheSetSectionFieldRanges turns it into a start and a
        // count.
        doc->nodes[index].indexingWords[0] = static_cast<uint32_t>(firstItem);
        return index;
      };
      // For a 100 byte value with cuts at 40 and 70 the children cover 0 to 40, 40 to 70 and 70 to
      // 100. With 12 and 20 items collected at those cuts, their starts are 0, 12 and 20.
      if (cuts[0].first > 0) {
        int32_t rc = addChild(0, cuts[0].first, DOC_NODE_SPLIT | DOC_NODE_FIRST_CHUNK, 0);
        if (rc < 0) return rc;
      }
      for (size_t k = 0; k < cuts.size(); k++) {
        int32_t end = k + 1 < cuts.size() ? cuts[k + 1].first : static_cast<int32_t>(value.size());
        // Two cuts at the same offset leave an empty stretch, which gets no child and no section
        // entry.
        if (end <= cuts[k].first) continue;
        int32_t index = addChild(cuts[k].first, end, DOC_NODE_SPLIT | DOC_NODE_SECTION, cuts[k].second);
        if (index < 0) return index;
        int32_t rc = docAddSection(doc, index);
        if (rc != DOC_OK) return rc;
      }
      // The reference is taken only after the last child has been added. The value is emptied at
      // the end because its text now lives in the children.
      FieldNode &split = doc->nodes[node];
      strbufClear(split.value);
      split.valueLength = 0;
      split.flags = DOC_NODE_SPLIT | DOC_NODE_SPLIT_PARENT;
    }
    return DOC_OK;
  } catch (...) {  // no memory for a text or an array
    return DOC_ERR_MEMORY;
  }
}

void indexcacheSetSectionFieldRanges(const IndexAccumulator *acc, const IndexTermLists *lists, DocumentRecord *doc) {
  if (!acc || !lists || !doc || !doc->nodes) return;
  for (int32_t n = 0; n < doc->nodeCount; n++) {
    const FieldNode &split = doc->nodes[n];
    // Compared for equality, since the split assigns exactly these two flags; a node with any
    // further flag is passed over.
    if (split.flags != (DOC_NODE_SPLIT | DOC_NODE_SPLIT_PARENT)) continue;
    const IndexTermList *list = nullptr;
    for (int32_t i = 0; i < lists->count; i++)
      if (lists->nodeIndexes[i] == n) list = lists->lists[i];
    for (int32_t c = 0; c < split.childCount; c++) {
      FieldNode &child = doc->nodes[split.children[c]];
      if (!list) {
        child.indexingWords[0] = child.indexingWords[1] = 0;
        continue;
      }
      int32_t first = std::min(static_cast<int32_t>(child.indexingWords[0]), list->count);
      // The next child's start is read before the loop reaches and rewrites that child, so the
      // children must be walked in ascending order. Starts 0, 12 and 20 in a list of 30 give the
      // ranges (0, 12), (12, 8) and (20, 10).
      int32_t end = c + 1 < split.childCount
                        ? static_cast<int32_t>(doc->nodes[split.children[c + 1]].indexingWords[0])
                        : list->count;
      // Keeps the end from falling below the start, so the count cannot go negative, and from
      // passing the end of the list.
      end = std::clamp(end, first, list->count);
      child.indexingWords[0] = static_cast<uint32_t>(first);
      child.indexingWords[1] = static_cast<uint32_t>(end - first);
    }
  }
}

int32_t indexcacheSelectBestTerms(DiskIndex *index, int32_t termsPerDoc, IndexTermItem *items, int32_t start,
                                  int32_t end, StringBuffer **output) {
  try {
    if (!output) return 0;
    strbufFree(*output);
    *output = strbufCreateCapacity(1000, "");
    // A fresh buffer is already in place here, so an empty or invalid range leaves the caller an
    // empty result rather than the old one.
    if (!*output || !items || start < 0 || end <= start) return 0;
    termsPerDoc = std::min(termsPerDoc, INDEXDOC_MAX_BEST_TERMS);
    for (int32_t i = start; i < end; i++) {
      uint32_t count = 0;
      // A term whose lookup fails, or any term when there is no index, counts as 0 documents and
      // so sorts among the rarest.
      if (!index || !items[i].text || diskindexGetDocumentCount(index, items[i].text, &count) != 1) count = 0;
      items[i].documentCount = static_cast<int32_t>(count);
    }
    // Reorders the caller's array in place but only inside the slice, so the item ranges of other
    // sections in the same list stay valid.
    std::sort(items + start, items + end, [](const IndexTermItem &a, const IndexTermItem &b) {
      if (a.documentCount != b.documentCount) return a.documentCount < b.documentCount;
      return std::strcmp(a.text ? a.text : "", b.text ? b.text : "") < 0;
    });
    int32_t written = 0;
    // The leading comma lets the search below match whole terms only: ",art," is not found in
    // ",cart,".
    std::string out = ",";
    for (int32_t i = start; i < end && written < termsPerDoc; i++) {
      // Needs the type letter and at least one character after it, since the letter is cut off
      // below.
      if (!items[i].text || !items[i].text[0] || !items[i].text[1]) continue;
      std::string term = items[i].text + 1;
      if (out.find("," + term + ",") != std::string::npos) continue;
      out += term + ",";
      strbufAppend(*output, term.c_str());
      strbufAppend(*output, ",");
      written++;
    }
    return written;
  } catch (...) {  // no memory for a text or an array
    return 0;
  }
}
