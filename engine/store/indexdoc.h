// indexdoc: one parsed document's indexable field values turned into index
// cache occurrences (the per-document side of the index cache, under the
// cache's indexcache prefix). Each value is first broken into sentences by
// the sentence breaker of the document's language (engineBreakSentences; a
// plug-in inserts word breaks into text of languages written without
// blanks), then into tokens by the text library's token stream (text/token.h)
// with the engine's indexing profile; every indexable token becomes an 'A'
// term occurrence of the section being filled; number tokens are split into
// chunks; long documents are cut into sections, each its own node; the 'A'
// terms of source fields are collected in term lists; and a section's best
// terms are picked rarest first. A value the breaker fails on is left out
// with its term list (after the breaker's message).
//
// Offsets: a breaker may hand back a longer text (blanks inserted) or other
// forms of characters; token offsets are mapped back into the stored value,
// so the length cuts measure the stored value and a section always starts
// at a character of it (the XML section mapping splits the stored value at
// those offsets).
//
// Sections need node ids from the node table, and agent values go back to
// it: both reach the table through IndexSectionHooks, so this module does
// not depend on the table's layout. Without a node hook a document stays in
// its base node (no section is started). Agent values: the indexed tokens
// of one field value with a value v > 0 give the count (integer of the
// square root of the sum of v squared) and the query value (the sum of v),
// each capped at 2147483647, set on the node current at the field's end.
//
// When the cache fills while a document is indexed, it is merged into the
// disk index (diskindexFlushIndexCache, with its commit protocol) between
// field entries; an occurrence the cache had no memory for is added again
// after that merge, so none is lost.
//
// Threads: the indexer thread only. Memory failures are logged (INDEX log,
// level 4) and lose only what the message names: a term list or one of its
// items, the chunks of a number, the rest of a value the tokenizer could not
// go on with, a value that could not be broken, a section cut; nothing
// throws.
#pragma once

#include <cstdint>

struct ConceptParser;
struct DiskIndex;
struct DocumentRecord;
struct IndexCache;
struct MergeTermCache;
struct StringBuffer;
struct TextOptionProfile;
struct XmlFieldTable;

// The node table as sections see it.
struct IndexSectionHooks {
  void *ctx;
  // A new node for section sectionNumber (from 1) of the document whose
  // base node is baseNodeId: its id, or 0 when none can be had (the
  // section is then not started and its text stays in the current node).
  int32_t (*allocateNode)(void *ctx, int32_t baseNodeId, int32_t sectionNumber);
  // The node's agent values (may be NULL).
  void (*setAgentValues)(void *ctx, int32_t nodeId, int32_t agentCount, int32_t agentQueryValue);
  // Records a section node's base node and section number (may be NULL).
  void (*setSectionDetails)(void *ctx, int32_t nodeId, int32_t baseNodeId, int32_t sectionNumber);
};

// A term of a source field: type letter + text (malloc'd) and its document
// count (filled by the best-term selection's caller).
struct IndexTermItem {
  char *text;
  int32_t documentCount;
};

struct IndexTermList {
  IndexTermItem *items;
  int32_t count;
  int32_t capacity;  // 100 at first, doubled
  int32_t cuts;      // section cuts made inside the field (non-zero: a split field)
};

struct IndexAccumulator {
  IndexCache *cache;
  int32_t baseNodeId, currentNodeId;
  int32_t sectionCount;
  int32_t sectionContentFieldId;  // the field of IDX section contents, -1 none
  int32_t sectionPasses;
  int32_t fieldNodeIndex;         // current field node
  int32_t fieldValueLength;
  int32_t lastOffset;             // last offset in that value
  int32_t lengthSinceCut;
  int32_t maxSectionLength, minFieldLength;  // 2147483647 disables the length cuts
  int32_t sectionCapacity;
  int32_t *sectionNodeIds, *sectionFieldNodes, *sectionOffsets, *sectionTermCounts;
};

struct IndexFieldEntry {
  StringBuffer *value;
  const DocumentRecord *document;
  int32_t ownsValue;   // the value is freed with the entry
  int32_t nodeIndex;   // node index in the document
  int32_t fieldId;
  IndexTermList *termList;
};

struct IndexFieldList {
  IndexFieldEntry **entries;
  int32_t count;
  int32_t capacity;  // 64 at first; doubled once count passes capacity - 8
};

// What indexing a document needs besides the cache.
struct IndexDocumentOptions {
  ConceptParser *parser;             // bound to the document's language (see languageName)
  const TextOptionProfile *profile;  // the indexing profile
  const XmlFieldTable *fields;       // for the source property; NULL: no term lists
  DiskIndex *index;                  // merge target while indexing; NULL: no merge
  const MergeTermCache *termCache;   // told about merged terms; may be NULL
  IndexSectionHooks hooks;           // the node table; zeroed: no sections, no agent values
  int32_t splitNumbers;              // number tokens become chunks
  int32_t useZelSection;             // IDX documents: one pass per section content value
  int32_t xml;                       // 1 for XML documents (no passes)
  // The language name of a code (NULL: none); NULL hook: never rebound.
  const char *(*languageName)(int32_t code);
  const char *defaultLanguage;       // bound when binding the document's fails
};

// Term lists handed out by indexcacheIndexDocument.
struct IndexTermLists {
  int32_t count;
  IndexTermList **lists;
  int32_t *nodeIndexes;
};

// Results.
constexpr int INDEXDOC_OK = 0;
constexpr int INDEXDOC_ERR_ARGUMENT = -1;  // missing cache, accumulator or list
constexpr int INDEXDOC_ERR_MEMORY = -2;    // no memory for the section arrays or the list

constexpr int32_t INDEXDOC_NO_CUTS = 2147483647;
constexpr int32_t INDEXDOC_MAX_BEST_TERMS = 50;

// ---- Accumulator ----
IndexAccumulator *indexcacheCreateAccumulator(IndexCache *cache);
// Sections and counters 0, base (and current) node the one given.
void indexcacheResetAccumulator(IndexAccumulator *accumulator, int32_t baseNodeId);
void indexcacheFreeAccumulator(IndexAccumulator **accumulator);

// ---- Field list ----
int indexcacheCreateFieldList(IndexFieldList **list);
void indexcacheFreeFieldList(IndexFieldList **list);
// Appends an entry (taking the value over when ownsValue is set): 1 (also
// when no memory: the entry is then not added, the value freed if owned).
int indexcacheAddFieldEntry(IndexCache *cache, StringBuffer *value, const DocumentRecord *document,
                            int32_t nodeIndex, int32_t fieldId, int32_t ownsValue, IndexFieldList *list);
void indexcacheFreeTermList(IndexTermList **list);
void indexcacheFreeTermLists(IndexTermLists *lists);

// ---- Indexing ----
// Indexes the list's entries into the accumulator's sections and empties
// the list; with termLists given, the entries' term lists move there.
int indexcacheIndexDocument(IndexCache *cache, IndexAccumulator *accumulator, IndexFieldList *list,
                            const IndexDocumentOptions *options, IndexTermLists *termLists);
// Adds one number token as chunks (see the header of the source): the new
// running position, or 0 when nothing was added with a position.
int32_t indexcacheAddNumberChunks(IndexAccumulator *accumulator, const IndexDocumentOptions *options,
                                  const char *token, int32_t numberClass, int32_t offset, int32_t position,
                                  int32_t value, double weight, int marker, IndexTermList *termList);

// After a document: every section's node gets its base node id and its
// section number (i + 1 for section i) through the hooks and, when
// referenceHashes is given (one word per hash field, as the base node's), the
// document's reference hashes in the reference hash store (nodehashStoreNode),
// so a lookup by reference finds every section of the document.
void indexcacheCommitSections(const IndexAccumulator *accumulator, const uint32_t *referenceHashes,
                              const IndexSectionHooks *hooks);

// XML documents, after indexing: every field node that sections start in is
// split at its cuts into child nodes of the same field: the bytes before a
// first cut not at offset 0 become a child with flags 5 (split, first
// chunk); each non-empty stretch from a cut to the next (the last to the
// end) a child with flags 3 (split, section), appended to the document's
// section list; the node's own value is emptied and its flags set to 9.
// Each child's indexingWords[0] records where its stretch's items start in
// the field's term list. DOC_OK or a DOC_ERR_* code (the children made so
// far stay).
int32_t indexcacheSplitSectionFields(const IndexAccumulator *accumulator, DocumentRecord *document);
// Then gives each child of a split node its slice of the field's term list
// (found by the split node's index in lists): indexingWords = {first item,
// item count}. A 32-bit word cannot hold the list's address, so the slice
// is kept as an item range; each part gets the items of its own stretch,
// whether or not a first part or an empty stretch was made.
void indexcacheSetSectionFieldRanges(const IndexAccumulator *accumulator, const IndexTermLists *lists,
                                     DocumentRecord *document);

// Writes up to termsPerDoc (at most 50) of items[start, end) to *output (a
// new buffer replacing the old), rarest first by their disk document count
// (ties by text), each as its text without the type letter and ",", a text
// already written skipped. Returns the terms written.
int32_t indexcacheSelectBestTerms(DiskIndex *index, int32_t termsPerDoc, IndexTermItem *items, int32_t start,
                                  int32_t end, StringBuffer **output);
