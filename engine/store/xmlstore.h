// xmlstore: the XML structure store. When an XML file is indexed, the
// elements outside its documents (the enclosing structure), their
// attributes and texts are recorded as a tree: each node has a field id, a
// parent, a child list and optionally a text. The store only grows. Files
// in MainPath, little-endian: "ns-info.db" (20-byte header: committed, table
// end, content end, node count, last committed node), "ns-index.db" (32-byte
// node records, mapped in 2 MB blocks through a SegmentedMap), "ns-table.db"
// (child lists, runs of 32-bit ids) and "ns-content.db" (texts, raw bytes).
// Lists and texts are written with pwrite.
//
// Commit: the header's committed word is cleared (and synced) before the
// first change after a sync; xmlstoreSync flushes the records, lists and
// texts and then sets it with the node count. Opening a store that is not
// committed cuts it back to its last sync: later nodes are dropped, child
// lists forget ids of dropped nodes, and a list written after the sync is
// kept out of the space later appends reuse.
//
// Threads: one mutex serialises appends, text changes, syncs and the
// readers (xmlstoreGetNode, xmlstoreGetChildren, xmlstoreGetText). Failures
// to grow end the process, as the engine requires; the other failures are
// logged and answered (NULL, 0, -1).
#pragma once

#include <cstdint>

struct SegmentedMap;

constexpr const char *XMLSTORE_INFO_FILE = "ns-info.db";
constexpr const char *XMLSTORE_INDEX_FILE = "ns-index.db";
constexpr const char *XMLSTORE_TABLE_FILE = "ns-table.db";
constexpr const char *XMLSTORE_CONTENT_FILE = "ns-content.db";
constexpr int32_t XMLSTORE_HEADER_SIZE = 20;
constexpr int32_t XMLSTORE_RECORD_SIZE = 32;
constexpr int32_t XMLSTORE_ROOT_CAPACITY = 256;
constexpr int32_t XMLSTORE_ELEMENT_CAPACITY = 4;
constexpr uint32_t XMLSTORE_NO_TEXT = 0xFFFFFFFFu;
constexpr uint32_t XMLSTORE_FLAG_APPENDED = 1;

// Header word indexes.
constexpr int32_t XMLSTORE_H_COMMITTED = 0;
constexpr int32_t XMLSTORE_H_TABLE_END = 1;
constexpr int32_t XMLSTORE_H_CONTENT_END = 2;
constexpr int32_t XMLSTORE_H_COUNT = 3;
constexpr int32_t XMLSTORE_H_LAST_COMMITTED = 4;

struct XmlStoreNode {
  uint32_t flags;
  uint32_t fieldId;
  uint32_t parent;
  uint32_t childCount;
  uint32_t childCapacity;
  uint32_t textLength;
  uint32_t listOffset;
  uint32_t textOffset;  // XMLSTORE_NO_TEXT: none
};

void xmlstoreDecodeNode(const uint8_t *bytes, XmlStoreNode *node);
void xmlstoreEncodeNode(const XmlStoreNode *node, uint8_t *bytes);

struct XmlStoreLists;

struct XmlStore {
  uint32_t header[5];
  uint8_t **blocks;
  XmlStoreLists *lists;  // the in-memory child lists (owned)
  int infoFd, tableFd, contentFd;
  char *directory;
  uint32_t capacity;     // records mapped
  void *lock;            // the store's mutex (owned)
  int32_t blockCount;
  SegmentedMap *map;
  int64_t blockSize;
  int32_t recordsPerBlock;
  int32_t readOnly;
  int32_t syncEnabled;
};

// Writes the four files of a new store; a failure ends the process.
void xmlstoreCreate(const char *directory);
// The same: 0, or -1 after the log line (no exit).
int xmlstoreCreateFiles(const char *directory);
XmlStore *xmlstoreOpen(const char *directory);
// With the engine's read-only flag and syncs given (tests, benchmarks).
XmlStore *xmlstoreOpenWith(const char *directory, int readOnly, int syncEnabled);
void xmlstoreClose(XmlStore **store);
void xmlstoreSync(XmlStore *store);
uint32_t xmlstoreNewChildNode(XmlStore *store, uint32_t parent, uint32_t fieldId);
void xmlstoreSetNodeText(XmlStore *store, uint32_t node, const char *text, int ownNode);

// Readers: a node's record (1, or 0 for an id not below the count), its
// children in order (a new malloc'd array, its length in *count; NULL for
// none), and its text (new malloc'd, NUL-terminated; NULL for none).
int xmlstoreGetNode(XmlStore *store, uint32_t id, XmlStoreNode *node);
uint32_t *xmlstoreGetChildren(XmlStore *store, uint32_t id, uint32_t *count);
char *xmlstoreGetText(XmlStore *store, uint32_t id);
