/*
 * Answers which node ids carry the hash of a reference, from per-field arrays held in memory, an
 * index over them and a file of fixed-size rows. nodehashLoad must fill the one shared store
 * before anything is stored or looked up; nodehashStoreNode then changes index, arrays and file
 * together under the exclusive lock, while lookups share it. nodehashSync turns the rows written
 * so far into a committed file. Compaction goes through a second file: nodehashWriteCompact builds
 * it from the live slots, and nodehashSwitch closes the store, swaps the files and loads the
 * result.
 */
#include "engine/store/nodehash.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/store/elog.h"
#include "engine/store/faultpoint.h"
#include "engine/store/nodetable.h"
#include "engine/store/nodetableio.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osfilesync.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {

using IdList = std::vector<uint32_t>;

// Loaded state has one array and one index map per hash field. nodes counts slots, so it is the
// highest stored id plus one and includes slot 0, which is held in the arrays but never indexed.
// Slots from nodes up to capacity read as 0.
struct Store {
  uint32_t nodes = 0, hashes = 0, committed = 0;
  uint32_t capacity = 0;
  std::vector<std::vector<uint32_t>> fields;              // field-major, capacity entries each
  std::vector<std::unordered_map<uint32_t, IdList>> index;  // per field: hash -> ids in order
  int fd = -1;
  std::string name;
};

Store g_store;
// Not recursive: a function holding it must not call another that takes it, which is why
// nodehashClose syncs before locking and nodehashSwitch takes no lock around its calls.
std::shared_mutex g_lock;

// The result is strictly greater than the argument, so it serves both for a slot count and for an
// id that must fit: 0 and 1023 give 1024, 1024 gives 2048.
uint32_t capacityFor(uint32_t nodes) { return (nodes / NODEHASH_CAPACITY_STEP + 1) * NODEHASH_CAPACITY_STEP; }

// Returns only after the header is synced. Callers set committed in the store first, because the
// word on disk is taken from there.
int writeHeader(Store &s) {
  uint8_t b[NODEHASH_HEADER_SIZE];
  lePutU32(b, s.nodes);
  lePutU32(b + 4, s.hashes);
  lePutU32(b + 8, s.committed);
  if (osFileWriteAt(s.fd, b, sizeof b, 0) != NODEHASH_HEADER_SIZE) return -1;
  return osFileSyncData(s.fd) == OS_OK ? 0 : -1;
}

// Keeps each id list ascending and free of duplicates, which the binary search in indexRemove
// relies on.
void indexAdd(Store &s, int32_t field, uint32_t hash, uint32_t id) {
  if (!hash) return;
  IdList &ids = s.index[field][hash];
  // Ids arriving in rising order, as during load, take the cheap append. With {3, 7}, adding 9
  // appends, adding 5 inserts before 7, and adding 7 again changes nothing.
  if (ids.empty() || ids.back() < id) ids.push_back(id);
  else {
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id) ids.insert(at, id);
  }
}

void indexRemove(Store &s, int32_t field, uint32_t hash, uint32_t id) {
  if (!hash) return;
  auto it = s.index[field].find(hash);
  if (it == s.index[field].end()) return;
  IdList &ids = it->second;
  auto at = std::lower_bound(ids.begin(), ids.end(), id);
  if (at != ids.end() && *at == id) ids.erase(at);
  // Dropping the emptied list keeps hashes no node carries any more from piling up in the map. It
  // must come last, since ids refers into the erased entry.
  if (ids.empty()) s.index[field].erase(it);
}

// Zeroing hashes is what makes later lookups refuse an unloaded store before they touch the
// arrays. The descriptor and the name are left alone.
void freeStore(Store &s) {
  s.fields.clear();
  s.fields.shrink_to_fit();
  s.index.clear();
  s.nodes = s.hashes = s.committed = s.capacity = 0;
}

// Grows every field array to hold id; false when memory runs out.
bool growTo(Store &s, uint32_t id) {
  if (id < s.capacity) return true;
  uint32_t capacity = capacityFor(id);
  try {
    // Capacity is raised only once every array has grown. If one resize fails, the arrays already
    // enlarged are merely longer than capacity says, and the next call resizes them all again.
    for (auto &f : s.fields) f.resize(capacity, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  s.capacity = capacity;
  return true;
}

// Null stands both for an empty list and for a failed malloc, so callers derive their count from
// the pointer and never report ids without an array.
uint32_t *copyOut(const IdList &ids) {
  if (ids.empty()) return nullptr;
  auto *out = static_cast<uint32_t *>(malloc(ids.size() * sizeof(uint32_t)));
  if (out) memcpy(out, ids.data(), ids.size() * sizeof(uint32_t));
  return out;
}

std::string pathOf(const char *directory, const char *name) { return std::string(directory) + "/" + name; }

}  // namespace

// A null text hashes to 0, like the empty one. Worked example: "ab" gives 97 * 131 + 98 = 12805.
uint32_t nodehashHashReference(const char *text) {
  uint32_t h = 0;
  if (!text) return 0;
  for (const char *p = text; *p; p++) {
    char c = *p == '\\' ? '/' : *p;
    // Going through signed char gives the same hash whether plain char is signed or not: byte 0xE9
    // counts as -23, added modulo 2^32. Changing this would stop matching hashes already in the
    // file.
    h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  return h;
}

// Writes only a header with no nodes and the committed word set, so a plain load accepts the new
// file. The store in memory is untouched; nodehashLoad has to follow. A count out of range becomes
// 1.
void nodehashCreate(const char *directory, int32_t hashesPerNode) {
  if (hashesPerNode < 1 || hashesPerNode > NODEHASH_MAX_HASHES) hashesPerNode = 1;
  std::string name = pathOf(directory, NODEHASH_FILE);
  osFileRemove(name.c_str());
  int fd = -1;
  uint8_t b[NODEHASH_HEADER_SIZE];
  lePutU32(b, 0);
  lePutU32(b + 4, static_cast<uint32_t>(hashesPerNode));
  lePutU32(b + 8, 1);
  if (osFileOpen(name.c_str(), OS_OPEN_READWRITE | OS_OPEN_CREATE | OS_OPEN_TRUNCATE, OS_FILE_MODE_DEFAULT, &fd) !=
          OS_OK ||
      osFileWriteAt(fd, b, sizeof b, 0) != NODEHASH_HEADER_SIZE || osFileSyncData(fd) != OS_OK)
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to create %s. Exiting\n", name.c_str());
  osFileClose(fd);
}

int nodehashLoad(const char *directory, int recover, uint32_t fromId, uint32_t toId) {
  std::unique_lock<std::shared_mutex> hold(g_lock);
  Store &s = g_store;
  osFileClose(s.fd);
  s.fd = -1;
  freeStore(s);
  s.name = pathOf(directory, NODEHASH_FILE);
  const char *name = s.name.c_str();
  if (osFileOpen(name, OS_OPEN_READWRITE, OS_FILE_MODE_DEFAULT, &s.fd) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannnot open %s. Exiting\n", name);
    return NODEHASH_ERROR;
  }
  uint8_t h[NODEHASH_HEADER_SIZE];
  int64_t size = 0;
  if (osFileReadAt(s.fd, h, sizeof h, 0) != NODEHASH_HEADER_SIZE || osFileGetSize(s.fd, &size) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "%s contains no header. Exiting\n", name);
    return NODEHASH_ERROR;
  }
  // Read as signed so that a count with the top bit set shows up as negative and is refused.
  int32_t nodes = static_cast<int32_t>(leGetU32(h));
  int32_t hashes = static_cast<int32_t>(leGetU32(h + 4));
  if (nodes < 0 || hashes < 1 || hashes > NODEHASH_MAX_HASHES) {
    elogApplication(LOG_LEVEL_ALWAYS, "%s contains a corrupt header ( nodes = %d, hashcodes = %d ). Exiting\n", name,
                    nodes, hashes);
    return NODEHASH_ERROR;
  }
  s.nodes = static_cast<uint32_t>(nodes);
  s.hashes = static_cast<uint32_t>(hashes);
  s.committed = leGetU32(h + 8);
  // Computed in 64 bits, as the product can exceed 32. A longer file is accepted, because
  // nodehashStoreNode writes rows past the count in the header, which is brought up to date at the
  // next header write.
  int64_t want = static_cast<int64_t>(s.nodes) * s.hashes * 4;
  // The file must hold what its header claims before anything is sized by it.
  if (size - NODEHASH_HEADER_SIZE < want) {
    elogApplication(LOG_LEVEL_ALWAYS, "Detected corrupt node hashtable ( smaller than expected ). Exiting\n");
    freeStore(s);
    return NODEHASH_ERROR;
  }
  try {
    s.capacity = capacityFor(s.nodes);
    s.fields.assign(s.hashes, std::vector<uint32_t>(s.capacity, 0));
    s.index.assign(s.hashes, {});
  } catch (const std::bad_alloc &) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot allocate enough memory for nodetable. Exiting\n");
    freeStore(s);
    return NODEHASH_ERROR;
  }
  // Bounds one read to 8388608 hashes, or 32 MiB, whatever the row width: with 512 hashes per node
  // that is 16384 nodes at a time.
  uint32_t perRead = std::max<uint32_t>(1, 8388608u / s.hashes);
  std::vector<uint8_t> buffer;
  for (uint32_t first = 0; first < s.nodes; first += perRead) {
    uint32_t n = std::min(perRead, s.nodes - first);
    size_t bytes = static_cast<size_t>(n) * s.hashes * 4;
    try {
      buffer.resize(bytes);
    } catch (const std::bad_alloc &) {
      elogApplication(LOG_LEVEL_ALWAYS, "Cannot allocate enough memory for nodetable. Exiting\n");
      freeStore(s);
      return NODEHASH_ERROR;
    }
    int64_t at = NODEHASH_HEADER_SIZE + static_cast<int64_t>(first) * s.hashes * 4;
    if (osFileReadAt(s.fd, buffer.data(), bytes, at) != static_cast<int64_t>(bytes)) {
      elogApplication(LOG_LEVEL_ALWAYS, "Detected corrupt node hashtable ( smaller than expected ). Exiting\n");
      freeStore(s);
      return NODEHASH_ERROR;
    }
    // Turns node-major rows into field-major arrays: with 3 hashes per node, hash 1 of the batch's
    // node 2 is word 2 * 3 + 1 = 7 of the buffer.
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t f = 0; f < s.hashes; f++) s.fields[f][first + i] = leGetU32(&buffer[(i * s.hashes + f) * 4]);
  }
  if (!recover) {
    if (s.committed != 1) {
      elogApplication(LOG_LEVEL_ALWAYS, "Detected corrupt node hashtable ( committed = 0 ). Exiting\n");
      freeStore(s);
      return NODEHASH_ERROR;
    }
  } else {
    // The interrupted pass's ids, the end id included, carry no hash.
    if (toId >= fromId) {
      if (!growTo(s, toId)) {
        elogApplication(LOG_LEVEL_ALWAYS, "Cannot allocate enough memory for nodetable. Exiting\n");
        freeStore(s);
        return NODEHASH_ERROR;
      }
      // The interrupted pass may have stored ids beyond the header's count. With 7 nodes in the
      // header and a pass of 5..9, nodes becomes 10 and slots 5 to 9 are cleared.
      s.nodes = std::max(s.nodes, toId + 1);
      for (auto &f : s.fields) std::fill(f.begin() + fromId, f.begin() + toId + 1, 0u);
    }
    // When toId is below fromId nothing was cleared and fromId may lie past the end; the clamp
    // keeps the row count below from wrapping.
    uint32_t from = std::min(fromId, s.nodes);
    std::vector<uint8_t> out;
    try {
      out.resize(static_cast<size_t>(s.nodes - from) * s.hashes * 4);
    } catch (const std::bad_alloc &) {
      freeStore(s);
      return NODEHASH_ERROR;
    }
    for (uint32_t id = from; id < s.nodes; id++)
      for (uint32_t f = 0; f < s.hashes; f++) lePutU32(&out[((id - from) * s.hashes + f) * 4], s.fields[f][id]);
    int64_t at = NODEHASH_HEADER_SIZE + static_cast<int64_t>(from) * s.hashes * 4;
    // Set in memory for writeHeader to store, but the cleared rows are written and synced first,
    // so the header cannot vouch for rows that are not yet on disk.
    s.committed = 1;
    if ((!out.empty() && osFileWriteAt(s.fd, out.data(), out.size(), at) != static_cast<int64_t>(out.size())) ||
        osFileSyncData(s.fd) != OS_OK || writeHeader(s) != 0) {
      elogApplication(LOG_LEVEL_ALWAYS, "Cannot write to node hashcode table. Exiting\n.");
      freeStore(s);
      return NODEHASH_ERROR;
    }
  }
  try {
    // Built only now, after recovery has cleared its slots, so the index never lists a hash that
    // was zeroed. Ids start at 1 because slot 0 is not indexed.
    for (uint32_t f = 0; f < s.hashes; f++)
      for (uint32_t id = 1; id < s.nodes; id++) indexAdd(s, static_cast<int32_t>(f), s.fields[f][id], id);
  } catch (const std::bad_alloc &) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot allocate enough memory for nodetable. Exiting\n");
    freeStore(s);
    return NODEHASH_ERROR;
  }
  elogApplication(LOG_LEVEL_FULL, "Loaded node hashcodes %u nodes with %u hashes per node\n", s.nodes, s.hashes);
  return NODEHASH_OK;
}

// Replaces all hashes of one node; the array must hold as many entries as the store has hash
// fields. Calling it without a loaded store ends the process.
int nodehashStoreNode(uint32_t id, const uint32_t *hashes) {
  std::unique_lock<std::shared_mutex> hold(g_lock);
  Store &s = g_store;
  if (s.fd < 0 || s.hashes == 0 || !hashes) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot write to node hashcode table. Exiting\n.");
    serviceExit(-1);
  }
  // Every allocation first (the arrays, each new hash's id list with room
  // for the id), so that a failure leaves the store as it was; the changes
  // after it allocate nothing.
  try {
    if (!growTo(s, id)) throw std::bad_alloc();
    for (uint32_t f = 0; f < s.hashes; f++) {
      // These cases add nothing to the index: slot 0 and hash 0 are not indexed, and an unchanged
      // hash is already listed.
      if (id == 0 || !hashes[f] || s.fields[f][id] == hashes[f]) continue;
      // Creates an empty list when the hash is new. Should a later allocation fail, that list may
      // stay behind; lookups treat it as no match.
      IdList &ids = s.index[f][hashes[f]];
      ids.reserve(ids.size() + 1);
    }
  } catch (const std::bad_alloc &) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot allocate enough memory for nodehash table.\n");
    return NODEHASH_ERROR;
  }
  for (uint32_t f = 0; f < s.hashes; f++) {
    uint32_t old = s.fields[f][id];
    if (old == hashes[f]) continue;
    // The old hash differs from the new one here, so removing it cannot erase the list reserved
    // above for the new hash.
    indexRemove(s, static_cast<int32_t>(f), old, id);
    if (id > 0) indexAdd(s, static_cast<int32_t>(f), hashes[f], id);
    s.fields[f][id] = hashes[f];
  }
  // Only the first store after a sync pays for this synced header write. It has to precede the row
  // write, so that a crash in between leaves a file marked as uncommitted.
  if (s.committed == 1) {
    s.committed = 0;
    if (writeHeader(s) != 0) {
      elogApplication(LOG_LEVEL_ALWAYS, "Cannot write to node hashcode table. Exiting\n.");
      serviceExit(-1);
    }
  }
  // Large enough for any row, since nodehashLoad refuses more than NODEHASH_MAX_HASHES per node.
  uint8_t b[NODEHASH_MAX_HASHES * 4];
  size_t n = s.hashes * 4;
  for (uint32_t f = 0; f < s.hashes; f++) lePutU32(&b[f * 4], hashes[f]);
  if (osFileWriteAt(s.fd, b, n, NODEHASH_HEADER_SIZE + static_cast<int64_t>(id) * s.hashes * 4) !=
      static_cast<int64_t>(n)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot write to node hashcode table. Exiting\n.");
    serviceExit(-1);
  }
  // Raised in memory only; the count on disk follows with the next header write, usually the one
  // in nodehashSync.
  if (id + 1 > s.nodes) s.nodes = id + 1;
  FAULTPOINT("nodehash.stored");
  return NODEHASH_OK;
}

void nodehashSync() {
  std::unique_lock<std::shared_mutex> hold(g_lock);
  Store &s = g_store;
  if (s.fd < 0) return;
  elogIndex(LOG_LEVEL_FULL, "nodehash sync started\n");
  s.committed = 1;
  // Rows are synced before the header that declares them committed. In the other order a crash
  // could leave a committed header over missing rows.
  if (osFileSyncData(s.fd) != OS_OK || writeHeader(s) != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot write to node hashcode table. Exiting\n.");
    serviceExit(-1);
  }
  elogIndex(LOG_LEVEL_FULL, "nodehash sync finished\n");
}

void nodehashClose() {
  nodehashSync();
  std::unique_lock<std::shared_mutex> hold(g_lock);
  osFileClose(g_store.fd);
  g_store.fd = -1;
  freeStore(g_store);
}

// Writes the surviving rows without gaps, so ids after a deleted node move down: with slots 0 to 4
// and node 2 deleted, nodes 3 and 4 land in slots 2 and 3. The shared lock lets lookups go on but
// holds off stores until the copy is finished.
int nodehashWriteCompact(const char *fileName, NodeTable *table) {
  std::shared_lock<std::shared_mutex> hold(g_lock);
  Store &s = g_store;
  int fd = -1;
  if (!fileName || osFileOpen(fileName, OS_OPEN_READWRITE | OS_OPEN_CREATE | OS_OPEN_TRUNCATE, OS_FILE_MODE_DEFAULT,
                              &fd) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to create file %s\n", fileName ? fileName : "");
    return NODEHASH_ERROR;
  }
  uint8_t h[NODEHASH_HEADER_SIZE];
  // Zero nodes and a cleared committed word mark the file as unfinished, so a plain nodehashLoad
  // refuses it if the copy stops midway.
  lePutU32(h, 0);
  lePutU32(h + 4, s.hashes);
  lePutU32(h + 8, 0);
  if (osFileWriteAt(fd, h, sizeof h, 0) != NODEHASH_HEADER_SIZE) {
    elogApplication(LOG_LEVEL_ALWAYS, "Write error while generating header for %s\n", fileName);
    osFileClose(fd);
    return NODEHASH_ERROR;
  }
  uint32_t written = 0;
  std::vector<uint8_t> b;
  try {
    b.resize(s.hashes * 4);
  } catch (const std::bad_alloc &) {
    osFileClose(fd);
    return NODEHASH_ERROR;
  }
  for (uint32_t id = 0; id < s.nodes; id++) {
    // Slot 0 is kept in every case, so that row number and node id still line up in the new file.
    // Without a table no other slot is copied.
    if (id > 0 && (!table || id >= table->header[NODETABLE_H_NODES] || nodetableIsDeleted(table, id))) continue;
    for (uint32_t f = 0; f < s.hashes; f++) lePutU32(&b[f * 4], s.fields[f][id]);
    if (osFileWriteAt(fd, b.data(), b.size(), NODEHASH_HEADER_SIZE + static_cast<int64_t>(written) * b.size()) !=
        static_cast<int64_t>(b.size())) {
      elogApplication(LOG_LEVEL_ALWAYS, "Write error while generating %s\n", fileName);
      osFileClose(fd);
      return NODEHASH_ERROR;
    }
    written++;
  }
  lePutU32(h, written);
  lePutU32(h + 8, 1);
  // The first sync puts the rows on disk before the header claims them, the second makes the
  // header itself durable.
  if (osFileSyncData(fd) != OS_OK || osFileWriteAt(fd, h, sizeof h, 0) != NODEHASH_HEADER_SIZE ||
      osFileSyncData(fd) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Write error while committing file %s\n", fileName);
    osFileClose(fd);
    return NODEHASH_ERROR;
  }
  osFileClose(fd);
  return NODEHASH_OK;
}

// Expects a finished file from nodehashWriteCompact, as the load at the end does not recover. The
// previous file is kept under the old name until the new one has loaded.
int nodehashSwitch(const char *fileName) {
  // Copied because the path is needed for the renames after the store is closed, and nodehashLoad
  // assigns the name anew.
  std::string current = g_store.name;
  if (current.empty() || !fileName) return NODEHASH_ERROR;
  std::string directory = current.substr(0, current.rfind('/'));
  std::string old = directory + "/" + NODEHASH_OLD_FILE;
  nodehashClose();
  osFileRemove(old.c_str());
  if (osFileMove(current.c_str(), old.c_str()) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot rename %s to %s\n", current.c_str(), old.c_str());
    return NODEHASH_ERROR;
  }
  if (osFileMove(fileName, current.c_str()) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot rename %s to nodehash.db\n", fileName);
    // Puts the previous file back under its name; the store itself stays closed until the next
    // nodehashLoad.
    osFileMove(old.c_str(), current.c_str());
    return NODEHASH_ERROR;
  }
  if (nodehashLoad(directory.c_str(), 0, 0, 0) != NODEHASH_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Node hash load failed\n");
    return NODEHASH_ERROR;
  }
  osFileRemove(old.c_str());
  return NODEHASH_OK;
}

// Compares the two nodes within the same field only, so equal hashes in different fields do not
// count. Field numbers out of range are skipped, and one match is enough.
int nodehashNodesShareHash(uint32_t a, uint32_t b, const int32_t *fields, int32_t count) {
  std::shared_lock<std::shared_mutex> hold(g_lock);
  Store &s = g_store;
  if (!fields || count < 1 || a >= s.nodes || b >= s.nodes) return 0;
  for (int32_t i = 0; i < count; i++) {
    int32_t f = fields[i];
    if (f < 0 || static_cast<uint32_t>(f) >= s.hashes) continue;
    uint32_t ha = s.fields[f][a];
    // Without the zero test, two nodes that both lack a value would count as sharing one.
    if (ha != 0 && ha == s.fields[f][b]) return 1;
  }
  return 0;
}

int nodehashFindByReference(const char *reference, uint32_t **ids, int32_t *count, int *searched) {
  if (ids) *ids = nullptr;
  if (count) *count = 0;
  if (!reference || !*reference || !ids || !count) return NODEHASH_ERROR;
  std::shared_lock<std::shared_mutex> hold(g_lock);
  Store &s = g_store;
  if (s.hashes == 0) return NODEHASH_ERROR;
  uint32_t h = nodehashHashReference(reference);
  IdList all;
  try {
    if (h)
      for (uint32_t f = 0; f < s.hashes; f++) {
        auto it = s.index[f].find(h);
        if (it != s.index[f].end()) all.insert(all.end(), it->second.begin(), it->second.end());
      }
  } catch (const std::bad_alloc &) {
    return NODEHASH_ERROR;
  }
  // Set once the store has been consulted, even if nothing matches; the error returns above leave
  // it as the caller had it.
  if (searched) *searched = 1;
  *ids = copyOut(all);
  *count = *ids ? static_cast<int32_t>(all.size()) : 0;
  return NODEHASH_OK;
}

int32_t nodehashFindNodesWithHash(int32_t field, const char *reference, uint32_t **ids) {
  if (ids) *ids = nullptr;
  if (!ids) return 0;
  std::shared_lock<std::shared_mutex> hold(g_lock);
  Store &s = g_store;
  if (field < 0 || static_cast<uint32_t>(field) >= s.hashes) return 0;
  uint32_t h = nodehashHashReference(reference);
  // Also covers a null or empty reference, which hashes to 0.
  if (!h) return 0;
  auto it = s.index[field].find(h);
  if (it == s.index[field].end()) return 0;
  *ids = copyOut(it->second);
  return *ids ? static_cast<int32_t>(it->second.size()) : 0;
}

// Unlike the indexed lookup, needs valid ids and count pointers. It visits fields in the outer
// loop and ids in the inner one to give the same order as nodehashFindByReference.
int nodehashScanByReference(const char *reference, uint32_t **ids, int32_t *count) {
  *ids = nullptr;
  *count = 0;
  if (!reference || !*reference) return NODEHASH_ERROR;
  std::shared_lock<std::shared_mutex> hold(g_lock);
  Store &s = g_store;
  if (s.hashes == 0) return NODEHASH_ERROR;
  uint32_t h = nodehashHashReference(reference);
  IdList all;
  try {
    if (h)
      for (uint32_t f = 0; f < s.hashes; f++)
        for (uint32_t id = 1; id < s.nodes; id++)
          if (s.fields[f][id] == h) all.push_back(id);
  } catch (const std::bad_alloc &) {
    return NODEHASH_ERROR;
  }
  *ids = copyOut(all);
  *count = *ids ? static_cast<int32_t>(all.size()) : 0;
  return NODEHASH_OK;
}

int32_t nodehashScanNodesWithHash(int32_t field, const char *reference, uint32_t **ids) {
  *ids = nullptr;
  std::shared_lock<std::shared_mutex> hold(g_lock);
  Store &s = g_store;
  if (field < 0 || static_cast<uint32_t>(field) >= s.hashes) return 0;
  uint32_t h = nodehashHashReference(reference);
  IdList all;
  try {
    if (h)
      for (uint32_t id = 1; id < s.nodes; id++)
        if (s.fields[field][id] == h) all.push_back(id);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  *ids = copyOut(all);
  return *ids ? static_cast<int32_t>(all.size()) : 0;
}

// After nodehashClose all three words read 0.
void nodehashGetHeader(uint32_t *nodes, uint32_t *hashes, uint32_t *committed) {
  std::shared_lock<std::shared_mutex> hold(g_lock);
  if (nodes) *nodes = g_store.nodes;
  if (hashes) *hashes = g_store.hashes;
  if (committed) *committed = g_store.committed;
}

uint32_t nodehashGetHash(uint32_t id, int32_t field) {
  std::shared_lock<std::shared_mutex> hold(g_lock);
  // Checked against capacity rather than nodes: slots between the two exist and hold 0, the same
  // answer as for an id out of range.
  if (field < 0 || static_cast<uint32_t>(field) >= g_store.hashes || id >= g_store.capacity) return 0;
  return g_store.fields[field][id];
}
