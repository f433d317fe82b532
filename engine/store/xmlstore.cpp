/*
 * Node records live in mapped blocks, while child lists and texts are read and written at the file
 * offsets those records hold. Node calls and syncs take the mutex, then use helpers that expect it
 * to be held: appendNode builds a record and links it into its parent's list, and listOf brings a
 * list into memory when it is first needed. Between syncs the header in memory runs ahead of the
 * one on disk, which still has the counts of the last sync. The recovery loop in xmlstoreOpenWith
 * depends on that difference, so a change must call markDirty before it touches the header or a
 * record.
 */
#include "engine/store/xmlstore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "engine/store/faultpoint.h"
#include "engine/store/nodetableio.h"
#include "foundation/segmap.h"
#include "foundation/str.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osfilesync.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

struct XmlStoreLists {
  // Unused slots hold 0, which cannot be a child id because node 0 is the root. Adding another
  // node's list leaves references to existing vectors valid, and appendNode relies on this.
  std::unordered_map<uint32_t, std::vector<uint32_t>> byNode;  // capacity entries each
};

// The eight words at fixed offsets are the on-disk record of 32 bytes. xmlstoreEncodeNode must
// keep the same order, or existing stores become unreadable.
void xmlstoreDecodeNode(const uint8_t *p, XmlStoreNode *n) {
  n->flags = leGetU32(p);
  n->fieldId = leGetU32(p + 4);
  n->parent = leGetU32(p + 8);
  n->childCount = leGetU32(p + 12);
  n->childCapacity = leGetU32(p + 16);
  n->textLength = leGetU32(p + 20);
  n->listOffset = leGetU32(p + 24);
  n->textOffset = leGetU32(p + 28);
}

void xmlstoreEncodeNode(const XmlStoreNode *n, uint8_t *p) {
  lePutU32(p, n->flags);
  lePutU32(p + 4, n->fieldId);
  lePutU32(p + 8, n->parent);
  lePutU32(p + 12, n->childCount);
  lePutU32(p + 16, n->childCapacity);
  lePutU32(p + 20, n->textLength);
  lePutU32(p + 24, n->listOffset);
  lePutU32(p + 28, n->textOffset);
}

namespace {

std::string pathOf(const char *directory, const char *name) { return std::string(directory) + "/" + name; }
std::mutex &lockOf(XmlStore *s) { return *static_cast<std::mutex *>(s->lock); }

// Finds a record by block and slot: with 65,536 records per block, id 70,000 is slot 4,464 of
// block 1. NULL means the id lies outside the mapped blocks; the node count is not checked here,
// so callers compare the id with it first.
uint8_t *recordOf(XmlStore *s, uint32_t id) {
  if (!s->blocks || s->recordsPerBlock <= 0) return nullptr;
  uint32_t block = id / static_cast<uint32_t>(s->recordsPerBlock);
  if (block >= static_cast<uint32_t>(s->blockCount)) return nullptr;
  return s->blocks[block] + static_cast<int64_t>(id % s->recordsPerBlock) * XMLSTORE_RECORD_SIZE;
}

bool getNode(XmlStore *s, uint32_t id, XmlStoreNode *n) {
  uint8_t *p = recordOf(s, id);
  if (!p) return false;
  xmlstoreDecodeNode(p, n);
  return true;
}

// Writes into the mapped block only; the change is flushed to disk by xmlstoreSync or at the end
// of a recovery.
void putNode(XmlStore *s, uint32_t id, const XmlStoreNode &n) {
  uint8_t *p = recordOf(s, id);
  if (p) xmlstoreEncodeNode(&n, p);
}

// Answers success without syncing when syncs are switched off, so callers need not test the flag
// themselves.
int syncFd(const XmlStore *s, int fd) {
  if (!s->syncEnabled || fd < 0) return 0;
  return osFileSyncData(fd) == OS_OK ? 0 : -1;
}

// Writes all five words at once, so whatever the counts in memory are at this moment becomes the
// state that the next opening reads.
int writeHeader(XmlStore *s) {
  uint8_t b[XMLSTORE_HEADER_SIZE];
  for (int i = 0; i < 5; i++) lePutU32(b + 4 * i, s->header[i]);
  if (osFileWriteAt(s->infoFd, b, sizeof b, 0) != XMLSTORE_HEADER_SIZE) return -1;
  return syncFd(s, s->infoFd);
}

// For failures in the middle of a change, where memory and files may no longer agree. The process
// ends with the committed word still 0 on disk, so the next writable opening recovers.
[[noreturn]] void fatal(const char *format, uint32_t n) {
  elogApplication(LOG_LEVEL_ERROR, format, n);
  serviceExit(-1);
}

// Only the first change after a sync writes the header; later ones return at once. It must run
// before the count or the end offsets change, since the header written here still carries the
// values of the last sync.
void markDirty(XmlStore *s) {
  if (s->header[XMLSTORE_H_COMMITTED] != 1) return;
  s->header[XMLSTORE_H_COMMITTED] = 0;
  if (writeHeader(s) != 0) fatal("Error: XML Structure DB: unable to write the header (%u)\n", 0);
}

// Writes the vector at its full capacity, so the unused tail of the run is zeros on disk too. An
// empty list counts as success.
bool writeList(XmlStore *s, uint32_t offset, const std::vector<uint32_t> &ids) {
  std::vector<uint8_t> b(ids.size() * 4);
  for (size_t i = 0; i < ids.size(); i++) lePutU32(&b[i * 4], ids[i]);
  return b.empty() || osFileWriteAt(s->tableFd, b.data(), b.size(), offset) == static_cast<int64_t>(b.size());
}

// The node's list in memory, read from the table when it is not there yet;
// NULL for a node without one (a text node).
std::vector<uint32_t> *listOf(XmlStore *s, uint32_t id, const XmlStoreNode &n) {
  auto it = s->lists->byNode.find(id);
  if (it != s->lists->byNode.end()) return &it->second;
  if (n.childCapacity == 0) return nullptr;
  // The vector starts as zeros at full capacity, so a short or failed read leaves the missing
  // entries 0 instead of stopping the load.
  std::vector<uint32_t> ids(n.childCapacity, 0);
  std::vector<uint8_t> b(static_cast<size_t>(n.childCapacity) * 4);
  int64_t got = osFileReadAt(s->tableFd, b.data(), b.size(), n.listOffset);
  uint32_t words = got > 0 ? static_cast<uint32_t>(got / 4) : 0;
  for (uint32_t i = 0; i < std::min(words, n.childCount); i++) {
    uint32_t child = leGetU32(&b[i * 4]);
    // An id at or above the node count becomes 0. During recovery the count is already cut back,
    // so this is what removes dropped nodes from the lists.
    ids[i] = child < s->header[XMLSTORE_H_COUNT] ? child : 0;
  }
  return &(s->lists->byNode[id] = std::move(ids));
}

// Called when the count reaches the capacity. It maps one further block and either succeeds or
// ends the process, so the caller need not test the result.
bool growRecords(XmlStore *s) {
  auto **blocks = static_cast<uint8_t **>(realloc(s->blocks, sizeof(uint8_t *) * (s->blockCount + 1)));
  if (!blocks) fatal("Error: XML Structure NewNode: Unable to allocate memory for node array.\n", 0);
  s->blocks = blocks;
  void *block = segmapGetSegment(s->map, s->blockCount);
  if (!block)
    fatal("Error: XML Structure NewNode: Unable to allocate memory mapped new block %u for node array.\n",
          static_cast<uint32_t>(s->blockCount));
  s->blocks[s->blockCount++] = static_cast<uint8_t *>(block);
  s->capacity += static_cast<uint32_t>(s->recordsPerBlock);
  return true;
}

bool mapRecords(XmlStore *s, uint32_t count) {
  std::string name = pathOf(s->directory, XMLSTORE_INDEX_FILE);
  int64_t segment = segmapSegmentSize(nullptr) * 32;
  int64_t bytes = static_cast<int64_t>(std::max<uint32_t>(count, 1)) * XMLSTORE_RECORD_SIZE;
  // Rounds up to whole segments: with 2 MB segments, 65,537 nodes need 2,097,184 bytes, which is
  // 32 bytes over one segment, and so give two. A count of 0 is treated as 1, so at least one
  // block is mapped.
  int32_t segments = static_cast<int32_t>((bytes + segment - 1) / segment);
  if (!segmapOpen(name.c_str(), &s->map, segments, s->readOnly ? SEGMAP_OPEN_READONLY : 0, 32)) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Fatal - unable to memory map ns-index file\n");
    return false;
  }
  s->blockSize = segmapSegmentSize(s->map);
  s->recordsPerBlock = static_cast<int32_t>(s->blockSize / XMLSTORE_RECORD_SIZE);
  s->blocks = static_cast<uint8_t **>(calloc(static_cast<size_t>(segments), sizeof(uint8_t *)));
  if (!s->blocks) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Fatal - unable allocate %d bytes for XML Structure memory mapped file array\n\n",
                    static_cast<int>(segments * sizeof(uint8_t *)));
    return false;
  }
  for (int32_t i = 0; i < segments; i++) {
    s->blocks[i] = static_cast<uint8_t *>(segmapGetSegment(s->map, i));
    if (!s->blocks[i]) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Fatal - unable to memory map ns-index block %d\n", i);
      return false;
    }
    // Raised block by block so that freeStore releases just the blocks obtained when a later one
    // fails.
    s->blockCount = i + 1;
  }
  s->capacity = static_cast<uint32_t>(s->blockCount) * static_cast<uint32_t>(s->recordsPerBlock);
  return true;
}

// Adds a node as the last child of the parent and returns its id. It returns 0 when the parent
// does not exist or is a text node, whose childCapacity is 0; the root's id can stand for failure
// because no new node ever receives it. The caller holds the mutex and has ruled out a read-only
// store.
uint32_t appendNode(XmlStore *s, uint32_t parent, uint32_t fieldId, bool text) {
  XmlStoreNode p{};
  if (parent >= s->header[XMLSTORE_H_COUNT] || !getNode(s, parent, &p) || p.childCapacity == 0) return 0;
  markDirty(s);
  if (s->header[XMLSTORE_H_COUNT] >= s->capacity) growRecords(s);
  std::vector<uint32_t> *parentList = listOf(s, parent, p);
  if (!parentList) return 0;
  uint32_t id = s->header[XMLSTORE_H_COUNT];
  XmlStoreNode n{};
  n.flags = XMLSTORE_FLAG_APPENDED;
  n.fieldId = fieldId;
  n.parent = parent;
  // A capacity of 0 is what marks a text node: it takes no space in the table, and later attempts
  // to give it children are refused.
  n.childCapacity = text ? 0 : XMLSTORE_ELEMENT_CAPACITY;
  n.textOffset = XMLSTORE_NO_TEXT;
  n.listOffset = s->header[XMLSTORE_H_TABLE_END];
  try {
    if (!text) {
      std::vector<uint32_t> &list = s->lists->byNode[id];
      list.assign(XMLSTORE_ELEMENT_CAPACITY, 0);
      if (!writeList(s, n.listOffset, list)) fatal("Error: XML Structure DB: unable to write a child list (%u)\n", id);
      // Each run takes 12 bytes more than its ids: a new element uses 12 + 4 * 4 = 28, so a list
      // placed at 1024 moves the table end to 1052.
      s->header[XMLSTORE_H_TABLE_END] += 12 + XMLSTORE_ELEMENT_CAPACITY * 4;
    }
    // A full list moves to a new run of twice the size at the table end. A fifth child turns
    // capacity 4 into 8 and takes 12 + 32 = 44 bytes; the old run is left behind unused.
    if (p.childCount >= p.childCapacity) {
      p.childCapacity *= 2;
      parentList->resize(p.childCapacity, 0);
      p.listOffset = s->header[XMLSTORE_H_TABLE_END];
      s->header[XMLSTORE_H_TABLE_END] += 12 + p.childCapacity * 4;
    }
  } catch (const std::bad_alloc &) {
    fatal("Error: Unable to reallocate node data. Out of memory\n", 0);
  }
  // The record is filled in before the count admits its id, and the parent's list is written
  // before the parent's record counts the new child.
  putNode(s, id, n);
  s->header[XMLSTORE_H_COUNT] = id + 1;
  (*parentList)[p.childCount++] = id;
  if (!writeList(s, p.listOffset, *parentList)) fatal("Error: XML Structure DB: unable to write a child list (%u)\n", id);
  putNode(s, parent, p);
  FAULTPOINT("xmlstore.appended");
  return id;
}

// Also takes a store that is only partly built, so each failure path of xmlstoreOpenWith can end
// here. It flushes nothing and writes no header.
void freeStore(XmlStore *s) {
  if (s->map) {
    for (int32_t i = 0; i < s->blockCount; i++) segmapRelease(s->map, i);
    segmapClose(s->map);
    free(s->map);
  }
  free(s->blocks);
  osFileClose(s->infoFd);
  osFileClose(s->tableFd);
  osFileClose(s->contentFd);
  delete s->lists;
  delete static_cast<std::mutex *>(s->lock);
  free(s->directory);
  free(s);
}

}  // namespace

// Replaces existing files, since each is opened with truncation. The new store is already
// committed and holds one node, the root, with 256 empty child slots at table offset 0; the table
// end therefore starts at 1024.
int xmlstoreCreateFiles(const char *directory) {
  uint8_t info[XMLSTORE_HEADER_SIZE];
  uint32_t header[5] = {1, XMLSTORE_ROOT_CAPACITY * 4, 0, 1, 0};
  for (int i = 0; i < 5; i++) lePutU32(info + 4 * i, header[i]);
  XmlStoreNode root{0, 0, 0, 0, XMLSTORE_ROOT_CAPACITY, 0, 0, XMLSTORE_NO_TEXT};
  uint8_t record[XMLSTORE_RECORD_SIZE];
  xmlstoreEncodeNode(&root, record);
  std::vector<uint8_t> table(XMLSTORE_ROOT_CAPACITY * 4, 0);
  struct {
    const char *name;
    const void *bytes;
    size_t n;
  } files[] = {{XMLSTORE_INFO_FILE, info, sizeof info},
               {XMLSTORE_TABLE_FILE, table.data(), table.size()},
               {XMLSTORE_INDEX_FILE, record, sizeof record},
               {XMLSTORE_CONTENT_FILE, nullptr, 0}};
  for (const auto &f : files) {
    std::string name = pathOf(directory, f.name);
    int fd = -1;
    bool ok = osFileOpen(name.c_str(), OS_OPEN_READWRITE | OS_OPEN_CREATE | OS_OPEN_TRUNCATE, OS_FILE_MODE_DEFAULT,
                         &fd) == OS_OK &&
              (f.n == 0 || osFileWriteAt(fd, f.bytes, f.n, 0) == static_cast<int64_t>(f.n)) &&
              osFileSyncData(fd) == OS_OK;
    osFileClose(fd);
    if (!ok) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Cannot create %s. Exiting\n", name.c_str());
      return -1;
    }
  }
  return 0;
}

void xmlstoreCreate(const char *directory) {
  if (xmlstoreCreateFiles(directory) != 0) serviceExit(-1);
}

// The engine's read-only flag is read once here; changing it later does not affect a store that is
// already open.
XmlStore *xmlstoreOpen(const char *directory) { return xmlstoreOpenWith(directory, engineReadOnly.load(), 1); }

XmlStore *xmlstoreOpenWith(const char *directory, int readOnly, int syncEnabled) {
  if (!directory) return nullptr;
  auto *s = static_cast<XmlStore *>(calloc(1, sizeof(XmlStore)));
  if (!s) return nullptr;
  // The zeroed structure would otherwise hold descriptor 0, which is a valid one, and an early
  // failure would close it.
  s->infoFd = s->tableFd = s->contentFd = -1;
  s->readOnly = readOnly;
  s->syncEnabled = syncEnabled;
  s->directory = strDup(directory);
  s->lists = new (std::nothrow) XmlStoreLists();
  s->lock = new (std::nothrow) std::mutex();
  if (!s->directory || !s->lists || !s->lock) {
    freeStore(s);
    return nullptr;
  }
  int mode = readOnly ? OS_OPEN_READ : OS_OPEN_READWRITE;
  std::string info = pathOf(directory, XMLSTORE_INFO_FILE);
  if (osFileOpen(info.c_str(), mode, OS_FILE_MODE_DEFAULT, &s->infoFd) != OS_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Cannot open %s\n", info.c_str());
    freeStore(s);
    return nullptr;
  }
  uint8_t b[XMLSTORE_HEADER_SIZE];
  if (osFileReadAt(s->infoFd, b, sizeof b, 0) != XMLSTORE_HEADER_SIZE) {
    elogApplication(LOG_LEVEL_ERROR, "Error: File %s is smaller than expected.\n", info.c_str());
    freeStore(s);
    return nullptr;
  }
  for (int i = 0; i < 5; i++) s->header[i] = leGetU32(b + 4 * i);
  // The ends are refused from 2^31 upwards, and the count must be at least 1 because the root
  // always exists.
  if (static_cast<int32_t>(s->header[XMLSTORE_H_TABLE_END]) < 0 ||
      static_cast<int32_t>(s->header[XMLSTORE_H_CONTENT_END]) < 0 || s->header[XMLSTORE_H_COUNT] < 1) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Node Structure is reports invalid file positions\n");
    freeStore(s);
    return nullptr;
  }
  bool recovering = false;
  // A read-only opening leaves an uncommitted store as it is, since recovery has to write.
  if (s->header[XMLSTORE_H_COMMITTED] == 0 && !readOnly) {
    elogApplication(LOG_LEVEL_WARNING, "XML Structure DB not committed. Recovering\n");
    recovering = true;
    // The last committed id is count - 1, so with 9 stored there at most ids 0 to 9 survive.
    s->header[XMLSTORE_H_COUNT] = std::min(s->header[XMLSTORE_H_COUNT], s->header[XMLSTORE_H_LAST_COMMITTED] + 1);
  }
  elogApplication(LOG_LEVEL_FULL, "XML Structure DB: nodes=%u\n", s->header[XMLSTORE_H_COUNT]);
  std::string index = pathOf(directory, XMLSTORE_INDEX_FILE);
  if (!mapRecords(s, s->header[XMLSTORE_H_COUNT]) || s->capacity < s->header[XMLSTORE_H_COUNT]) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to memory map file %s\n", index.c_str());
    freeStore(s);
    return nullptr;
  }
  std::string table = pathOf(directory, XMLSTORE_TABLE_FILE), content = pathOf(directory, XMLSTORE_CONTENT_FILE);
  if (osFileOpen(table.c_str(), mode, OS_FILE_MODE_DEFAULT, &s->tableFd) != OS_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Cannot open %s\n", table.c_str());
    freeStore(s);
    return nullptr;
  }
  if (osFileOpen(content.c_str(), mode, OS_FILE_MODE_DEFAULT, &s->contentFd) != OS_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Cannot open %s\n", content.c_str());
    freeStore(s);
    return nullptr;
  }
  try {
    for (uint32_t id = 0; id < s->header[XMLSTORE_H_COUNT]; id++) {
      XmlStoreNode n{};
      getNode(s, id, &n);
      // On a normal opening, lists of appended nodes are left for listOf to read on demand; other
      // nodes, such as the root, are loaded now. Recovery has to visit every node.
      if ((n.flags & XMLSTORE_FLAG_APPENDED) && !recovering) continue;
      if (recovering) {
        // Ids of dropped nodes leave the list; a list placed after the sync
        // stays out of the space later appends reuse.
        std::vector<uint32_t> *list = listOf(s, id, n);
        // Closes the gaps that listOf left as 0: with 10 nodes kept, the list 4, 7, 12 was read as
        // 4, 7, 0 and ends with childCount 2.
        uint32_t kept = 0;
        if (list)
          for (uint32_t i = 0; i < n.childCount && i < list->size(); i++)
            if ((*list)[i] != 0) (*list)[kept++] = (*list)[i];
        if (list) std::fill(list->begin() + kept, list->end(), 0u);
        n.childCount = kept;
        putNode(s, id, n);
        if (n.childCapacity) {
          // A run of capacity 8 at offset 2000 ends at 2000 + 12 + 32 = 2044, and the table end is
          // raised to at least that.
          uint32_t end = n.listOffset + 12 + n.childCapacity * 4;
          s->header[XMLSTORE_H_TABLE_END] = std::max(s->header[XMLSTORE_H_TABLE_END], end);
        }
        if (list && !writeList(s, n.listOffset, *list)) {
          freeStore(s);
          return nullptr;
        }
        // Drops the repaired list from memory again, so appended nodes load on demand just as
        // after a normal opening.
        if (n.flags & XMLSTORE_FLAG_APPENDED) s->lists->byNode.erase(id);
      } else {
        listOf(s, id, n);
      }
    }
  } catch (const std::bad_alloc &) {
    freeStore(s);
    return nullptr;
  }
  if (recovering) {
    s->header[XMLSTORE_H_COMMITTED] = 1;
    // Records and lists go to disk before the header says committed. If one of those flushes
    // fails, the header on disk still says uncommitted and the next writable opening repeats the
    // recovery.
    if (segmapFlush(s->map, -1) != SEGMAP_OK || syncFd(s, s->tableFd) != 0 || writeHeader(s) != 0) {
      freeStore(s);
      return nullptr;
    }
  }
  return s;
}

// Closing does not commit: nodes appended since the last xmlstoreSync are cut off at the next
// writable opening. The mutex is destroyed here without being taken, so no other thread may still
// be using the store.
void xmlstoreClose(XmlStore **store) {
  if (!store || !*store) return;
  freeStore(*store);
  *store = nullptr;
}

void xmlstoreSync(XmlStore *s) {
  if (!s || s->readOnly) return;
  std::lock_guard<std::mutex> hold(lockOf(s));
  elogIndex(LOG_LEVEL_FULL, "XML Structure DB: syncing\n");
  // Everything the header will vouch for is flushed first. If a flush fails, the header is not
  // written and the process ends, leaving the store marked uncommitted on disk.
  bool ok = (!s->syncEnabled || segmapFlush(s->map, -1) == SEGMAP_OK) && syncFd(s, s->tableFd) == 0 &&
            syncFd(s, s->contentFd) == 0;
  FAULTPOINT("xmlstore.sync-data");
  s->header[XMLSTORE_H_COMMITTED] = 1;
  s->header[XMLSTORE_H_LAST_COMMITTED] = s->header[XMLSTORE_H_COUNT] - 1;
  if (!ok || writeHeader(s) != 0) fatal("Error: XML Structure DB: sync failed (%u)\n", s->header[XMLSTORE_H_COUNT]);
  elogIndex(LOG_LEVEL_FULL, "XML Structure DB: completed sync\n");
}

uint32_t xmlstoreNewChildNode(XmlStore *s, uint32_t parent, uint32_t fieldId) {
  if (!s || s->readOnly) return 0;
  std::lock_guard<std::mutex> hold(lockOf(s));
  return appendNode(s, parent, fieldId, false);
}

// With ownNode 0 the text goes into a new text child that has the node's own field id, and an
// empty text still creates that child. Otherwise the text is put on the node itself, which loses
// its children.
void xmlstoreSetNodeText(XmlStore *s, uint32_t node, const char *text, int ownNode) {
  if (!s || s->readOnly) return;
  std::lock_guard<std::mutex> hold(lockOf(s));
  XmlStoreNode n{};
  if (node >= s->header[XMLSTORE_H_COUNT] || !getNode(s, node, &n)) return;
  uint32_t target = node;
  if (!ownNode) {
    target = appendNode(s, node, n.fieldId, true);
    if (!target) return;
  } else {
    markDirty(s);
    // With the list forgotten and childCount 0, the next listOf starts from zeros, so old ids are
    // not written back. The run and its capacity stay with the node for new children.
    s->lists->byNode.erase(node);
    n.childCount = 0;
    putNode(s, node, n);
  }
  // Read again because the target may be the child just appended, whose record n does not hold
  // yet.
  getNode(s, target, &n);
  size_t len = text ? strlen(text) : 0;
  // A NULL or empty text, or one whose end would not fit in 32 bits, leaves the node without a
  // text.
  if (len == 0 || len > UINT32_MAX - s->header[XMLSTORE_H_CONTENT_END]) {
    n.textOffset = XMLSTORE_NO_TEXT;
    n.textLength = 0;
  } else {
    uint32_t at = s->header[XMLSTORE_H_CONTENT_END];
    if (osFileWriteAt(s->contentFd, text, len, at) != static_cast<int64_t>(len))
      fatal("Error: XML Structure DB: unable to write a text (%u)\n", target);
    // Texts follow one another without a terminator, so the length in the record is what delimits
    // them: 3 bytes written at 100 move the content end to 103. A replaced text keeps its old
    // bytes in the file.
    n.textOffset = at;
    n.textLength = static_cast<uint32_t>(len);
    s->header[XMLSTORE_H_CONTENT_END] = at + static_cast<uint32_t>(len);
  }
  putNode(s, target, n);
}

int xmlstoreGetNode(XmlStore *s, uint32_t id, XmlStoreNode *node) {
  if (!s || !node) return 0;
  std::lock_guard<std::mutex> hold(lockOf(s));
  return id < s->header[XMLSTORE_H_COUNT] && getNode(s, id, node) ? 1 : 0;
}

uint32_t *xmlstoreGetChildren(XmlStore *s, uint32_t id, uint32_t *count) {
  if (count) *count = 0;
  if (!s || !count) return nullptr;
  std::lock_guard<std::mutex> hold(lockOf(s));
  XmlStoreNode n{};
  if (id >= s->header[XMLSTORE_H_COUNT] || !getNode(s, id, &n) || n.childCount == 0) return nullptr;
  try {
    // Even a reader may add to the in-memory lists here, which is why reading needs the mutex too.
    std::vector<uint32_t> *list = listOf(s, id, n);
    if (!list) return nullptr;
    uint32_t c = std::min<uint32_t>(n.childCount, static_cast<uint32_t>(list->size()));
    auto *out = static_cast<uint32_t *>(malloc(c * sizeof(uint32_t)));
    if (!out) return nullptr;
    // The caller gets a copy because a later append may resize the vector once the mutex is
    // released.
    memcpy(out, list->data(), c * sizeof(uint32_t));
    *count = c;
    return out;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

char *xmlstoreGetText(XmlStore *s, uint32_t id) {
  if (!s) return nullptr;
  std::lock_guard<std::mutex> hold(lockOf(s));
  XmlStoreNode n{};
  if (id >= s->header[XMLSTORE_H_COUNT] || !getNode(s, id, &n) || n.textOffset == XMLSTORE_NO_TEXT) return nullptr;
  auto *text = static_cast<char *>(malloc(static_cast<size_t>(n.textLength) + 1));
  if (!text) return nullptr;
  // A short read gives NULL, not a partial text.
  if (osFileReadAt(s->contentFd, text, n.textLength, n.textOffset) != static_cast<int64_t>(n.textLength)) {
    free(text);
    return nullptr;
  }
  text[n.textLength] = '\0';
  return text;
}
