// fieldwalk: a parsed document's field tree turned into the index job's
// field list, and, after the document is indexed, its term lists attached
// to the field nodes and each section's best terms added as extra nodes.
//
// The walk decides which values are indexed and under which field id, from
// the field-name table's properties: an IndexType field's value is indexed;
// a FlattenIndexType field indexes the IndexType values of its whole
// subtree under its own id. With field checksums on in the cache, every
// non-empty value of a field outside FIELDWALK_CHECKSUM_EXCLUDED gets its
// checksum term.
//
// Term lists: a FieldNode's indexingWords are 32-bit, so a node cannot hold
// its list's address. A node with terms keeps {first item, item count} of a
// list in the IndexTermLists record: its own (found by its node index), or,
// for a child of a split node (flag 0x8), its parent's. The record stays
// owned by the caller and must outlive indexerBestTerms.
//
// Threads: the indexing thread only; the field table is read without locks
// (its entries are only appended). Nothing throws; memory failures are
// logged and lose only best terms.
#pragma once

#include <cstdint>

struct DiskIndex;
struct DocumentRecord;
struct IndexAccumulator;
struct IndexCache;
struct IndexFieldList;
struct IndexTermLists;
struct XmlFieldTable;

constexpr uint32_t FIELDWALK_INDEX_TYPE = 0x1;
constexpr uint32_t FIELDWALK_FLATTEN_INDEX_TYPE = 0x80;
constexpr uint32_t FIELDWALK_CHECKSUM_EXCLUDED = 0x242430;

constexpr uint16_t FIELDWALK_NODE_TEXT = 0x1;
constexpr uint16_t FIELDWALK_NODE_SECTION = 0x2;
constexpr uint16_t FIELDWALK_NODE_SPLIT = 0x8;

// What the walk needs of the index job.
struct FieldWalkContext {
  IndexCache *cache;           // field entries and checksum terms go here
  IndexAccumulator *accumulator;  // its base node id is the document's node id
  IndexFieldList *fieldList;   // the job's list (reused for all documents)
  const XmlFieldTable *fields; // field properties; NULL: nothing is indexed
};

// What best terms need: the disk index for document counts, the number of
// terms per section, and the id of the best-terms field.
struct BestTermsOptions {
  DiskIndex *index;
  int32_t termsPerDoc;
  int32_t bestTermsFieldId;
};

// Walks the subtree of nodeIndex (flatten 0 outside a flattened subtree;
// flattenFieldId the flattening field then). Returns the last add's result.
int indexerWalkFieldTree(const FieldWalkContext *context, const DocumentRecord *document, int32_t nodeIndex,
                         int32_t flattenFieldId, int flatten, int value);
// One node: its field entry (IndexType) and checksum term.
int indexerWalkFieldNode(const FieldWalkContext *context, const DocumentRecord *document, int32_t nodeIndex,
                         int value);
// Gives every unsplit, non-empty list's node {0, count}.
void indexerAttachTermLists(DocumentRecord *document, const IndexTermLists *lists);
// Frees the lists, their items and both arrays; NULL-safe.
void indexerFreeTermLists(IndexTermLists *lists);
// Appends one best-terms node (flags 1) per section that has term lists,
// under the last node of the section with terms. Returns the nodes added.
int32_t indexerBestTerms(DocumentRecord *document, const IndexTermLists *lists, const BestTermsOptions *options);
