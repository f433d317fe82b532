// The node table's stored field data: the field block of a document in the
// data file, written from a DocumentRecord and read back into one
// (declared in nodetable.h). A block is built whole in memory and written
// with one pwrite; loads read with pread, so threads share no position.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/store/database.h"
#include "engine/store/docrecord.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/nodetable.h"
#include "engine/store/nodetableio.h"
#include "engine/store/xmlfields.h"
#include "foundation/strbuf.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "service/logstream.h"

namespace {

int32_t valueLengthOf(const FieldNode &n) { return n.value ? n.value->length : 0; }

// Gives -1 when no settings are published.
int32_t bestTermsField() {
  auto s = settingsGet();
  return s ? s->bestTermsFieldId : -1;
}

// Cuts the fraction off. The whole must not be 0, which is why the save adds 1 to it: 600 of 999 +
// 1 gives 60.
int percentOf(int64_t part, int64_t whole) { return static_cast<int>(100.0 * part / static_cast<double>(whole)); }

}  // namespace

// Decides between 16-bit and 32-bit counts, lengths and child indexes in the block. It looks at
// the lengths before compression, so a plain value of 70,000 bytes selects the large layout even
// if it would later pack into 20,000.
int nodetableNeedsLargeMode(const DocumentRecord *d, uint32_t id) {
  if (!d) return 0;
  if (d->nodeCount > 65534) {
    elogApplication(0, "Node %u has more than 65,535 fields. Switching into large document mode.\n", id);
    return 1;
  }
  for (int32_t i = 0; i < d->nodeCount; i++)
    if (valueLengthOf(d->nodes[i]) >= 65535) {
      elogApplication(0, "Node %u has a field longer than 65,535 bytes. Switching into large document mode.\n", id);
      return 1;
    }
  return 0;
}

// Packs long values in place and works out the exact block size that nodetableSaveFields then
// writes. The document itself changes: a packed value replaces the plain one and its node gets the
// compressed flag, which keeps a second call from packing it again. When packing fails, the plain
// value stays and the save goes on.
int32_t nodetableCompressFields(NodeTable *t, DocumentRecord *d, uint32_t id, int32_t *large,
                                int32_t *uncompressedSize) {
  int32_t big = nodetableNeedsLargeMode(d, id);
  // The stored size starts with the 4-byte structure size and the node count; the structure size
  // leaves out its own 4 bytes. In the small layout, one childless node with a 10-byte value gives
  // a structure of 2 + 8 = 10 and a stored size of 6 + 8 + 10 = 24.
  int64_t stored = big ? 8 : 6, structure = big ? 4 : 2, saved = 0;
  for (int32_t i = 0; i < d->nodeCount; i++) {
    FieldNode &n = d->nodes[i];
    int64_t node = 4 + (big ? 8 : 4) + static_cast<int64_t>(n.childCount) * (big ? 4 : 2);
    stored += node;
    structure += node;
    if (!n.value) continue;
    int32_t len = n.value->length;
    if (t->compression == 1 && !(n.flags & DOC_NODE_COMPRESSED) && len > t->fieldLenCompLimit) {
      uLongf room = std::max<uLongf>(static_cast<uLongf>(len * 1.1 + 14), compressBound(static_cast<uLong>(len)));
      auto *out = static_cast<Bytef *>(malloc(room));
      if (!out) {
        elogApplication(LOG_LEVEL_ALWAYS, "Error: zlcompress memory allocation error\n");
      } else if (compress2(out, &room, reinterpret_cast<const Bytef *>(n.value->data), static_cast<uLong>(len),
                           Z_DEFAULT_COMPRESSION) != Z_OK) {
        elogApplication(LOG_LEVEL_ALWAYS, "Error: zlcompress\n");
      } else {
        StringBuffer *packed = strbufCreateBytes(out, static_cast<int32_t>(room));
        if (packed) {
          strbufDestroy(n.value);
          n.value = packed;
          n.flags |= DOC_NODE_COMPRESSED;
          saved += len - static_cast<int64_t>(room);
        } else {
          elogApplication(LOG_LEVEL_ALWAYS, "Error: zlcompress memory allocation error\n");
        }
      }
      free(out);
    }
    n.valueLength = n.value->length;
    stored += n.valueLength;
  }
  d->storedSize = static_cast<int32_t>(stored);
  d->structureSize = static_cast<int32_t>(structure);
  if (large) *large = big;
  // Values that were already compressed on entry count here with their packed length, since their
  // plain length is not known.
  if (uncompressedSize) *uncompressedSize = static_cast<int32_t>(stored + saved);
  t->bytesSaved += saved;
  return static_cast<int32_t>(stored);
}

// Reduces a document to the fields that are kept when full content is not stored: reference
// fields, stored fields and the best terms field. The result is a flat list, because parent and
// child indexes would no longer match after the nodes have moved.
int32_t docKeepStoredFields(DocumentRecord *d, const XmlFieldTable *fields, int32_t bestTermsFieldId) {
  if (!d || !d->nodes) return 0;
  int32_t count = xmlfieldsGetCount(fields);
  auto keep = [&](const FieldNode &n) {
    if (n.fieldId == bestTermsFieldId) return true;
    if (n.fieldId < 1 || n.fieldId >= count) return false;
    return (xmlfieldsGetProperties(fields, n.fieldId) & (XMLFIELD_REFERENCE | XMLFIELD_STORED)) != 0;
  };
  // Done before anything is dropped: a best terms node that is its parent's first child takes over
  // the parent's flags, since the parent itself may not be kept.
  for (int32_t i = 0; i < d->nodeCount; i++) {
    FieldNode &n = d->nodes[i];
    if (n.childCount > 0 && n.children && n.children[0] < d->nodeCount &&
        d->nodes[n.children[0]].fieldId == bestTermsFieldId)
      d->nodes[n.children[0]].flags = n.flags;
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < d->nodeCount; i++) {
    if (!keep(d->nodes[i])) continue;
    // Swapping keeps the order of the kept nodes and moves the dropped ones behind them. With
    // nodes 0 to 3 and only 1 and 3 kept, 1 goes to place 0, then 3 to place 1, and the count
    // becomes 2.
    if (kept != i) std::swap(d->nodes[kept], d->nodes[i]);
    FieldNode &n = d->nodes[kept];
    free(n.children);
    n.children = nullptr;
    n.parent = 0;
    n.childCount = 0;
    n.childCapacity = 0;
    kept++;
  }
  for (int32_t i = kept; i < d->nodeCount; i++) {
    free(d->nodes[i].children);
    d->nodes[i].children = nullptr;
    d->nodes[i].childCount = d->nodes[i].childCapacity = 0;
  }
  d->nodeCount = kept;
  return kept;
}

// Writes the document's block at the end of the data, or over its old block when inPlace is set,
// and then updates the node record. Only the in-place form takes the table's write lock here, so
// each return after that point has to release it. The document may lose fields and have values
// compressed on the way, even if the save then fails.
int32_t nodetableSaveFields(NodeTable *t, uint32_t id, DocumentRecord *d, int inPlace) {
  if (!t || !d || !d->nodes || id < 1 || id >= t->header[NODETABLE_H_NODES]) {
    elogApplication(LOG_LEVEL_WARNING, "Warning: Unable to save node %u. Invalid input\n", id);
    return NODETABLE_SAVE_FAILED;
  }
  if (!t->storeContent) docKeepStoredFields(d, t->fieldTable, bestTermsField());
  if (inPlace) rwlockWriteLock(&t->lock);
  // Dates before 1970 (and -1, the deletion mark) are never stored.
  if (d->date < 0) d->date = 0;
  NodeRecord r{};
  nodetableGetRecord(t, id, &r);
  r.reservedHalf = d->reservedHalf;
  r.date = static_cast<uint32_t>(d->date);
  r.database = d->database;
  r.reservedWord = d->reservedWord;
  // A document without a node id of its own becomes its own base.
  r.baseId = d->nodeId ? d->nodeId : id;
  r.flags |= static_cast<uint8_t>((d->securityType & 0xF) << 4);
  if (d->xmlFlag) r.flags |= NODE_FLAG_XML;
  if (d->invertedAgent) r.flags |= NODE_FLAG_INVERTED_AGENT;
  r.language = static_cast<uint8_t>(r.language | (d->languageCode & 0xFF));
  if (r.section == 0) r.section = d->sectionNumber;

  int32_t large = 0, uncompressed = 0;
  int32_t size = nodetableCompressFields(t, d, id, &large, &uncompressed);
  uint32_t offset = inPlace ? r.offset : t->header[NODETABLE_H_DATA_END];
  // Offsets in the node record are 32 bits wide, so the sum is made in 64 bits to notice an
  // overflow instead of wrapping.
  if (!inPlace && static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > UINT32_MAX) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Node %u. The data file is full\n", id);
    return NODETABLE_SAVE_FAILED;
  }
  // A larger block would run into whatever follows the old one. A smaller one is accepted, and the
  // record then takes the smaller size.
  if (inPlace && size > static_cast<int32_t>(r.size)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Node %u. The block grew and cannot be saved in place\n", id);
    rwlockWriteUnlock(&t->lock);
    return NODETABLE_SAVE_FAILED;
  }
  std::vector<uint8_t> block;
  try {
    block.reserve(static_cast<size_t>(size));
  } catch (const std::bad_alloc &) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Node %u. Failed to write field %d text correctly. Expected write size "
                    "%d, actually wrote %d\n", id, 0, size, 0);
    if (inPlace) rwlockWriteUnlock(&t->lock);
    return NODETABLE_SAVE_FAILED;
  }
  // Low byte first, as the loader's leGetU16 and leGetU32 expect: 0x1234 is stored as 34 12.
  auto put16 = [&](uint32_t v) {
    block.push_back(static_cast<uint8_t>(v));
    block.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // The order is fixed by the loader: structure size, node count, then for each node its field id,
  // flags, value length, child count and child indexes. All values follow in node order without
  // separators, so their positions come only from the lengths.
  put32(static_cast<uint32_t>(d->structureSize));
  if (large) put32(static_cast<uint32_t>(d->nodeCount));
  else put16(static_cast<uint32_t>(d->nodeCount));
  for (int32_t i = 0; i < d->nodeCount; i++) {
    const FieldNode &n = d->nodes[i];
    put16(static_cast<uint32_t>(n.fieldId));
    put16(n.flags);
    if (large) {
      put32(static_cast<uint32_t>(valueLengthOf(n)));
      put32(static_cast<uint32_t>(n.childCount));
    } else {
      put16(static_cast<uint32_t>(valueLengthOf(n)));
      put16(static_cast<uint32_t>(n.childCount));
    }
    for (int32_t c = 0; c < n.childCount; c++) {
      if (large) put32(static_cast<uint32_t>(n.children[c]));
      else put16(static_cast<uint32_t>(n.children[c]));
    }
  }
  int64_t structure = static_cast<int64_t>(block.size()) - 4;
  for (int32_t i = 0; i < d->nodeCount; i++)
    if (d->nodes[i].value && d->nodes[i].value->length > 0)
      block.insert(block.end(), d->nodes[i].value->data, d->nodes[i].value->data + d->nodes[i].value->length);
  if (structure != d->structureSize)
    elogApplication(LOG_LEVEL_ALWAYS, "Warning node %u expected datablock size = %d, actual size = %lld\n", id,
                    d->structureSize, static_cast<long long>(structure));
  if (static_cast<int64_t>(block.size()) != size)
    elogApplication(LOG_LEVEL_ALWAYS, "Warning node %u expected size = %d, actual size = %zu\n", id, size,
                    block.size());
  int64_t written = osFileWriteAt(t->dataFd, block.data(), block.size(), offset);
  if (written != static_cast<int64_t>(block.size())) {
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Error: Node %u. Failed to write field %d text correctly. Expected write size %d, actually "
                    "wrote %lld\n",
                    id, d->nodeCount - 1, size, static_cast<long long>(written));
    if (inPlace) rwlockWriteUnlock(&t->lock);
    return NODETABLE_SAVE_FAILED;
  }
  // The record and the data end change only after a complete write. After a failed append the
  // record still names the earlier block, and the next append starts at the same offset.
  r.offset = offset;
  r.size = static_cast<uint32_t>(size);
  // The loader picks the width of counts and lengths by this flag, so it must also be cleared when
  // a document goes back to the small layout.
  r.flags = static_cast<uint8_t>(large ? (r.flags | NODE_FLAG_LARGE) : (r.flags & ~NODE_FLAG_LARGE));
  ntPutRecord(t, id, r);
  docCountersAdd(d);
  if (!inPlace) t->header[NODETABLE_H_DATA_END] = offset + static_cast<uint32_t>(size);
  if (t->compression == 1)
    elogApplication(0, "Info: Compression saved %d bytes. %d:%d:%d%%\n", uncompressed - size, uncompressed, size,
                    percentOf(size, static_cast<int64_t>(uncompressed) + 1));
  if (inPlace) rwlockWriteUnlock(&t->lock);
  return NODETABLE_SAVE_OK;
}

// Reads one value whose stored length is in the node's valueLength. The result is the number of
// bytes read from the file, not the length after unpacking, so that the loader can check it
// against the block size. On success valueLength becomes the length of the plain value.
int32_t nodetableReadValue(NodeTable *t, DocumentRecord *d, int32_t index, int64_t offset) {
  FieldNode &n = d->nodes[index];
  int32_t len = n.valueLength;
  if (len < 1) return 0;
  std::vector<uint8_t> raw;
  try {
    raw.resize(static_cast<size_t>(len) + 12);
  } catch (const std::bad_alloc &) {
    n.valueLength = 0;
    return 0;
  }
  int64_t got = osFileReadAt(t->dataFd, raw.data(), static_cast<size_t>(len), offset);
  if (got != len) {
    n.valueLength = 0;
    return got > 0 ? static_cast<int32_t>(got) : 0;
  }
  StringBuffer *value = nullptr;
  if (!(n.flags & DOC_NODE_COMPRESSED)) {
    value = strbufCreateBytes(raw.data(), len);
  } else {
    // The plain length is not stored, so the room is guessed and doubled while zlib reports it as
    // too small: 1,000 stored bytes start with 1,564, then 3,128, then 6,256. Other errors end the
    // attempts at once.
    uLongf room = static_cast<uLongf>(len * 1.5) + 64;
    for (int tries = 0; tries < 40 && !value; tries++) {
      std::vector<Bytef> out;
      try {
        out.resize(room);
      } catch (const std::bad_alloc &) {
        break;
      }
      uLongf outLen = room;
      int rc = uncompress(out.data(), &outLen, raw.data(), static_cast<uLong>(len));
      if (rc == Z_OK) {
        if (outLen <= INT32_MAX) value = strbufCreateBytes(out.data(), static_cast<int32_t>(outLen));
        break;
      }
      if (rc != Z_BUF_ERROR || room > (static_cast<uLongf>(1) << 31)) break;
      room *= 2;
    }
    // The value in memory is plain now; with the flag left on, a later save would store it as if
    // it were packed.
    if (value) n.flags &= static_cast<uint16_t>(~DOC_NODE_COMPRESSED);
  }
  if (value) {
    strbufDestroy(n.value);
    n.value = value;
    n.valueLength = value->length;
  } else {
    // A value that cannot be unpacked ends up empty, but the full byte count is still returned, so
    // the loader's size check passes and the rest of the document is loaded.
    if (n.value) strbufClear(n.value);
    n.valueLength = 0;
  }
  return static_cast<int32_t>(got);
}

namespace {

// One matching criterion is enough. The property bits come from the field table, while the best
// terms field and the id list are compared by field id.
bool selected(const FieldNode &n, const XmlFieldTable *fields, uint32_t sel, int32_t idCount, const int32_t *ids,
              int32_t bestTerms) {
  if (sel & NODETABLE_LOAD_ALL) return true;
  uint32_t props = xmlfieldsGetProperties(fields, n.fieldId);
  if ((sel & NODETABLE_LOAD_TITLE) && (props & XMLFIELD_TITLE)) return true;
  if ((sel & NODETABLE_LOAD_PRINT) && (props & XMLFIELD_PRINTED)) return true;
  if ((sel & NODETABLE_LOAD_INDEX) && (props & XMLFIELD_INDEXED)) return true;
  if ((sel & NODETABLE_LOAD_REFERENCE) && (props & XMLFIELD_REFERENCE)) return true;
  if ((sel & NODETABLE_LOAD_SOURCE) && (props & XMLFIELD_SOURCE)) return true;
  if ((sel & NODETABLE_LOAD_BEST_TERMS) && n.fieldId == bestTerms) return true;
  if (sel & NODETABLE_LOAD_IDS)
    for (int32_t i = 0; i < idCount; i++)
      if (ids[i] == n.fieldId) return true;
  return false;
}

}  // namespace

// Rebuilds a document from its node record and block under the table's read lock, which each
// return after the lock must release. NULL means invalid input, lack of memory or a block that
// contradicts its record. The structure is read and checked in full before the values, and nodes
// that were not selected stay in the document with an empty value.
DocumentRecord *nodetableLoadFields(NodeTable *t, const XmlFieldTable *fields, uint32_t id, uint32_t sel,
                                    int32_t idCount, const int32_t *ids) {
  if ((sel & NODETABLE_LOAD_IDS) && (!ids || idCount < 1)) return nullptr;
  if (!t || !fields || id < 1 || id >= t->header[NODETABLE_H_NODES] || nodetableIsDeleted(t, id)) {
    elogApplication(LOG_LEVEL_WARNING, "Warning: Unable to load node %u. Invalid input\n", id);
    return nullptr;
  }
  int32_t bestTerms = bestTermsField();
  nodetableReadLock(t);
  DocumentRecord *d = static_cast<DocumentRecord *>(calloc(1, sizeof(DocumentRecord)));
  if (!d || docInit(d) != DOC_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Memory allocation error while loading node %u\n", id);
    free(d);
    nodetableReadUnlock(t);
    return nullptr;
  }
  NodeRecord r{};
  nodetableGetRecord(t, id, &r);
  d->date = static_cast<int32_t>(r.date);
  d->database = r.database;
  d->reservedWord = r.reservedWord;
  d->reservedHalf = r.reservedHalf;
  d->sectionNumber = r.section;
  d->nodeId = r.baseId;
  d->storedSize = static_cast<int32_t>(r.size);
  d->languageCode = r.language;
  d->xmlFlag = (r.flags & NODE_FLAG_XML) ? 1 : 0;
  d->invertedAgent = (r.flags & NODE_FLAG_INVERTED_AGENT) ? 1 : 0;
  bool large = (r.flags & NODE_FLAG_LARGE) != 0;
  uint32_t offset = r.offset;
  // A section reads from the block of its base node, while the size used in the checks below still
  // comes from the section's own record.
  if (r.section != 0 && r.baseId >= 1 && r.baseId < t->header[NODETABLE_H_NODES]) {
    NodeRecord b{};
    nodetableGetRecord(t, r.baseId, &b);
    offset = b.offset;
  }
  auto fail = [&](DocumentRecord *rec) {
    docDestroy(&rec);
    nodetableReadUnlock(t);
    return static_cast<DocumentRecord *>(nullptr);
  };
  uint8_t word[4];
  // Not treated as a failure: a node without a readable block gives a document that has only the
  // fields of its record.
  if (r.size < 4 || osFileReadAt(t->dataFd, word, 4, offset) != 4) {
    nodetableReadUnlock(t);
    return d;
  }
  uint32_t structure = leGetU32(word);
  if (structure < 1) {
    nodetableReadUnlock(t);
    return d;
  }
  if (structure > r.size - 4) {
    elogApplication(0, "Warning (block read) node %u expected data block size = %u, actual size = %u\n", id,
                    structure, r.size - 4);
    return fail(d);
  }
  std::vector<uint8_t> s;
  try {
    s.resize(structure);
  } catch (const std::bad_alloc &) {
    elogApplication(LOG_LEVEL_ERROR, "Error: node %u. Failed to allocate memory for data block (%u bytes)\n", id,
                    structure);
    return fail(d);
  }
  int64_t got = osFileReadAt(t->dataFd, s.data(), structure, static_cast<int64_t>(offset) + 4);
  if (got != structure) {
    elogApplication(0, "Warning node %u. Expected to read data block of size %u, actually read %lld\n", id, structure,
                    static_cast<long long>(got));
    return fail(d);
  }
  // Reading past the end sets bad and gives 0, so a group of reads can be checked once afterwards.
  size_t pos = 0;
  bool bad = false;
  auto get16 = [&]() -> uint32_t {
    if (pos + 2 > s.size()) return bad = true, 0;
    pos += 2;
    return leGetU16(&s[pos - 2]);
  };
  auto get32 = [&]() -> uint32_t {
    if (pos + 4 > s.size()) return bad = true, 0;
    pos += 4;
    return leGetU32(&s[pos - 4]);
  };
  uint32_t count = large ? get32() : get16();
  // A node takes at least 8 bytes, even in the small layout, so a damaged count is refused before
  // it can size the allocation.
  if (count == 0 || bad || count > structure / 8) return fail(d);
  auto *nodes = static_cast<FieldNode *>(calloc(count, sizeof(FieldNode)));
  if (!nodes) {
    elogApplication(LOG_LEVEL_ERROR, "Error: node %u. Failed to allocate memory for fields array.\n", id);
    return fail(d);
  }
  // docInit has already made a first node; its parts are freed before the array is replaced.
  free(d->nodes[0].children);
  strbufDestroy(d->nodes[0].value);
  free(d->nodes);
  d->nodes = nodes;
  d->nodeCapacity = static_cast<int32_t>(count);
  d->nodeCount = 0;
  for (uint32_t i = 0; i < count && !bad; i++) {
    FieldNode &n = nodes[i];
    n.fieldId = static_cast<int32_t>(get16());
    n.flags = static_cast<uint16_t>(get16());
    n.valueLength = static_cast<int32_t>(large ? get32() : get16());
    uint32_t children = large ? get32() : get16();
    // The child count is held against the bytes left before it sizes an array: with 10 bytes left,
    // the small layout allows at most 5 children.
    if (bad || n.valueLength < 0 || children > (s.size() - pos) / (large ? 4 : 2)) {
      bad = true;
      break;
    }
    // Raised node by node, so that after a failure docDestroy sees only nodes that have been read.
    d->nodeCount = static_cast<int32_t>(i + 1);
    n.value = strbufCreateBytes("", 0);
    if (!n.value) {
      bad = true;
      break;
    }
    if (children) {
      n.children = static_cast<int32_t *>(calloc(children, sizeof(int32_t)));
      if (!n.children) {
        elogApplication(LOG_LEVEL_ALWAYS, "Error node %u failed to allocate space for child field array. %u:%d, %zu "
                        "bytes\n", id, i, 0, children * sizeof(int32_t));
        bad = true;
        break;
      }
      n.childCount = n.childCapacity = static_cast<int32_t>(children);
      for (uint32_t c = 0; c < children; c++) n.children[c] = static_cast<int32_t>(large ? get32() : get16());
    }
  }
  if (bad || pos != s.size()) {
    elogApplication(0, "Warning (bulk read) node %u expected data block size = %u, actual read = %zu\n", id, structure,
                    pos);
    return fail(d);
  }
  // Parents are not stored but derived from the child lists. Indexes outside the document are
  // passed over here.
  for (int32_t i = 0; i < d->nodeCount; i++)
    for (int32_t c = 0; c < nodes[i].childCount; c++)
      if (nodes[i].children[c] >= 0 && nodes[i].children[c] < d->nodeCount) nodes[nodes[i].children[c]].parent = i;
  for (int32_t i = 0; i < d->nodeCount; i++)
    if ((nodes[i].flags & DOC_NODE_SECTION) && docAddSection(d, i) == DOC_ERR_MEMORY) return fail(d);
  // The values must fit the block the record names before any is read.
  int64_t declared = 0;
  for (int32_t i = 0; i < d->nodeCount; i++) declared += std::max(nodes[i].valueLength, 0);
  // With a structure of 10 bytes and a single 10-byte value, the record must say 4 + 10 + 10 = 24.
  if (4 + static_cast<int64_t>(structure) + declared != static_cast<int64_t>(r.size)) {
    elogApplication(0, "Warning (read) node %u expected size = %u, actual size = %lld\n", id, r.size,
                    static_cast<long long>(4 + structure + declared));
    return fail(d);
  }
  int64_t at = static_cast<int64_t>(offset) + 4 + structure;
  int64_t total = 4 + structure;
  for (int32_t i = 0; i < d->nodeCount; i++) {
    FieldNode &n = nodes[i];
    // Kept aside because nodetableReadValue replaces valueLength with the plain length, while the
    // file position moves on by the stored one.
    int32_t len = n.valueLength;
    if (len < 1) {
      n.valueLength = 0;
      continue;
    }
    if (selected(n, fields, sel, idCount, ids, bestTerms)) {
      int32_t read = nodetableReadValue(t, d, i, at);
      if (read != len)
        elogApplication(0, "Warning node %u expected buffer size = %d, actual size = %d\n", id, len, read);
      total += read;
    } else {
      n.valueLength = 0;
      // Skipped values count with their stored length, so the total still has to match the record.
      // A short read of a selected value makes it differ, and the load fails.
      total += len;
    }
    at += len;
  }
  if (total != static_cast<int64_t>(r.size)) {
    elogApplication(0, "Warning (read) node %u expected size = %u, actual size = %lld\n", id, r.size,
                    static_cast<long long>(total));
    return fail(d);
  }
  nodetableReadUnlock(t);
  return d;
}

// Uses the engine's own field table. No id list is passed, so a selection with NODETABLE_LOAD_IDS
// gives NULL.
DocumentRecord *nodetableLoadDocument(NodeTable *table, uint32_t id, uint32_t selection) {
  return nodetableLoadFields(table, engineGetStores()->xmlFields, id, selection, 0, nullptr);
}
