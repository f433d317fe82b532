// nodehash: the reference hash store. For every node id it keeps one 32-bit
// hash per configured hash field (reference field): the hash of the
// document's value of that field, 0 for none. Deletion by reference, field
// replacement, duplicate removal and the reference query operators ask it
// which nodes carry a reference without reading documents. The table lives
// in memory (one array per hash field) and is written through to
// "nodehash.db" in MainPath: {nodes, hashes per node, committed} and then
// the hashes node-major, little-endian. One store per engine (global state).
//
// Lookups: beside the arrays an in-memory index maps each field's non-zero
// hashes to the node ids carrying them, in id order. It is rebuilt at load
// and kept with every store, so a lookup costs one hash probe instead of a
// scan of every node, with the same results as the scan. A reference whose
// hash is 0 matches nothing (0 means "no value").
//
// Durability: the committed word is cleared (and synced) before the first
// change after a sync and set again by nodehashSync. A store that is not
// committed loads only with the recover flag, which zeroes the hashes of the
// interrupted pass's ids from..to, both included.
//
// Threads: the indexer writes; any thread reads. One reader-writer lock of
// the store guards the arrays and the index (readers shared, writers
// exclusive), so growth never moves an array under a reader. Failures are
// logged on the engine log; a store that can no longer be written ends the
// process, as the engine requires.
#pragma once

#include <cstdint>

struct NodeTable;

constexpr const char *NODEHASH_FILE = "nodehash.db";
constexpr const char *NODEHASH_OLD_FILE = "nodehashold.db";
constexpr int32_t NODEHASH_HEADER_SIZE = 12;
constexpr int32_t NODEHASH_MAX_HASHES = 512;
constexpr int32_t NODEHASH_CAPACITY_STEP = 1024;

constexpr int NODEHASH_OK = 0;
constexpr int NODEHASH_ERROR = -1;

// h = h * 131 + byte (signed bytes, '\\' read as '/'), wrapping; "" gives 0.
uint32_t nodehashHashReference(const char *text);

void nodehashCreate(const char *directory, int32_t hashesPerNode);
int nodehashLoad(const char *directory, int recover, uint32_t fromId, uint32_t toId);
// NODEHASH_OK, or NODEHASH_ERROR when there was no memory for the change
// (logged; the store is left as it was). A failed write of the file ends
// the process.
int nodehashStoreNode(uint32_t id, const uint32_t *hashes);
void nodehashSync();
void nodehashClose();
int nodehashWriteCompact(const char *fileName, NodeTable *table);
int nodehashSwitch(const char *fileName);
int nodehashNodesShareHash(uint32_t a, uint32_t b, const int32_t *fields, int32_t count);
// The ids carrying the reference in any field (field by field, ids in order;
// a node matching in several fields is listed once per field) into a new
// malloc'd array: 0, or -1 for an empty reference or no hash field.
int nodehashFindByReference(const char *reference, uint32_t **ids, int32_t *count, int *searched);
// The ids carrying the reference in one field, in id order; 0 with *ids NULL
// for none.
int32_t nodehashFindNodesWithHash(int32_t field, const char *reference, uint32_t **ids);

// The same two answers by a scan of every node (what the index replaces;
// kept to prove both agree, and for the benchmark).
int nodehashScanByReference(const char *reference, uint32_t **ids, int32_t *count);
int32_t nodehashScanNodesWithHash(int32_t field, const char *reference, uint32_t **ids);

// The header words as held now: node slots, hashes per node, committed.
void nodehashGetHeader(uint32_t *nodes, uint32_t *hashes, uint32_t *committed);
// One hash (0 for an id or field out of range).
uint32_t nodehashGetHash(uint32_t id, int32_t field);
