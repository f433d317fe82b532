// docrecord: DocumentRecord, one document in memory: a flat array of
// FieldNodes that form a tree through parent indexes and child lists, the
// document's metadata (database, dates, language, flags, node id) and the
// list of the nodes at which its sections begin. The parsers build records,
// document adding fills the metadata, the index cache splits long values
// into section chunks, the node table saves and loads them. Nothing here
// touches a file.
//
// Limits: the node table stores a field id in 16 bits and a section start as
// a 16-bit node index, so docAddField refuses a field id outside 0..65,535
// and docAddSection a node index above 65,535 (DOC_ERR_RANGE), instead of
// letting them alias; the section list ends at 32,684 entries (DOC_ERR_FULL).
//
// Ownership and threads: a record owns its nodes, their values and child
// lists; it belongs to one thread at a time. Allocation failures are
// reported (DOC_ERR_MEMORY) and leave the record as it was.
#pragma once

#include <cstdint>

struct StringBuffer;
struct PatternList;

// Results.
constexpr int32_t DOC_OK = 0;
constexpr int32_t DOC_ERR_ARGUMENT = -1;  // no record, no node array, or a parent out of range
constexpr int32_t DOC_ERR_MEMORY = -2;    // out of memory; nothing changed
constexpr int32_t DOC_ERR_RANGE = -3;     // a field id or section node index that does not fit in 16 bits
constexpr int32_t DOC_ERR_FULL = -4;      // the section-start list is at its limit

constexpr int32_t DOC_MAX_FIELD_ID = 65535;
constexpr int32_t DOC_MAX_SECTION_NODE = 65535;
constexpr int32_t DOC_EXPIRY_NEVER = 2147483645;

// Node flags.
constexpr uint16_t DOC_NODE_SPLIT = 0x0001;        // node of a split field: the parent and each chunk
constexpr uint16_t DOC_NODE_SECTION = 0x0002;      // the node begins a new section
constexpr uint16_t DOC_NODE_FIRST_CHUNK = 0x0004;  // first chunk of a split field
constexpr uint16_t DOC_NODE_SPLIT_PARENT = 0x0008; // its text was moved into chunk children
constexpr uint16_t DOC_NODE_COMPRESSED = 0x8000;   // the value holds compressed bytes

struct FieldNode {
  StringBuffer *value;       // the field's text (owned); every added node has one
  int32_t fieldId;           // id in the XML field-name table (0..65,535)
  uint16_t flags;
  int32_t valueLength;       // bytes of the value
  int32_t parent;            // index of the parent node; 0 also without a parent
  int32_t childCount;
  int32_t *children;         // node indexes in the order added (owned)
  int32_t childCapacity;
  uint32_t indexingWords[2]; // filled by indexing; 0 otherwise
};

struct DocumentRecord {
  FieldNode *nodes;            // nodes 0..nodeCount-1 in use; later slots keep buffers for reuse
  int16_t database;            // negative: none
  uint16_t reservedHalf;       // carried into the node record unchanged
  uint32_t reservedWord;       // the same
  int32_t contentNode;         // node of the content block; -1 none
  int32_t storedSize;
  int32_t structureSize;
  int32_t nodeCount;
  int32_t nodeCapacity;        // starts at 1, doubles
  int32_t date;                // seconds since 1970
  int32_t expiryDate;          // DOC_EXPIRY_NEVER: never
  int32_t languageCode;        // 1..255; 0 none
  uint32_t securityType;       // 0 none (its low 4 bits reach the node record)
  uint32_t xmlFlag;
  uint32_t invertedAgent;
  uint16_t sectionNumber;      // 0 for a top-level document
  int16_t sectionCount;        // entries of the section-start list; starts at 1
  uint32_t contentFieldId;
  int16_t sectionCapacity;     // starts at 2
  uint16_t *sectionStarts;     // entry 0 is 0 (owned)
  uint32_t nodeId;             // base node id in the node table
};

// Zeroes the record and gives it one node slot and the section list {0}:
// DOC_OK, DOC_ERR_ARGUMENT, DOC_ERR_MEMORY (the record then holds nothing).
int32_t docInit(DocumentRecord *record);
// Empties the record for reuse, keeping the value buffers (see the .cpp).
void docReset(DocumentRecord *record);
// Adds a node after the template (value may be NULL; field id, flags and
// parent are taken): the new node's index, or a negative DOC_ERR_* code.
// The parent must be 0 or below the node count.
int32_t docAddField(DocumentRecord *record, const FieldNode *node);
// Appends a node index to the section-start list: DOC_OK or a DOC_ERR_* code.
int32_t docAddSection(DocumentRecord *record, int32_t nodeIndex);
// Frees every slot's value and child list, the node array and the section
// list; the record itself stays (zeroed).
void docFree(DocumentRecord *record);
// docFree and then the record (heap records); clears the holder.
void docDestroy(DocumentRecord **record);
// 0 without a list, else strMatchPatternList of the name.
int docNameMatchesList(const char *name, const PatternList *list);
// Undoes section splitting: split parents get their chunks' text back, and
// the chunk nodes are cut off. DOC_OK or DOC_ERR_MEMORY.
int32_t docJoinSplitFields(DocumentRecord *record);
// A new heap record holding the best-terms nodes (those of the settings'
// best-terms field id) of the source, which is cut before the first of them;
// NULL when memory runs out (the source unchanged).
DocumentRecord *docTakeBestTermsFields(DocumentRecord *record);
// The same for a given best-terms field id.
DocumentRecord *docTakeBestTermsFieldsOf(DocumentRecord *record, int32_t bestTermsFieldId);
