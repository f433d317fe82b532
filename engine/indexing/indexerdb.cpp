#include "engine/indexing/indexerdb.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/indexing/indexer.h"
#include "engine/indexing/indexqueue.h"
#include "engine/core/enginemain.h"
#include "engine/store/configdb.h"
#include "engine/store/database.h"
#include "engine/store/diskindex.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/fileset.h"
#include "engine/store/indexcache.h"
#include "engine/store/nodehash.h"
#include "engine/store/nodetable.h"
#include "engine/store/termcache.h"
#include "engine/store/xmlfields.h"
#include "engine/store/xmlstore.h"
#include "foundation/dir.h"
#include "foundation/file.h"
#include "foundation/rwlock.h"
#include "platform/osregistry.h"
#include "platform/ossync.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {

std::string joinPath(const char *dir, const char *name) { return std::string(dir ? dir : ".") + "/" + name; }

std::string lastComponent(const char *path) {
  std::string p = path ? path : "";
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// The files every complete index holds, by the directory they live in.
const char *const kMainFiles[] = {"config.db", "info.db", "stats.db", "nodehash.db", "xmln.db"};
const char *const kDyntermFiles[] = {"dba.db", "dbb.db", "dbc.db", "dbd.db", "dbe.db", "dbf.db"};
const char *const kNodetableFiles[] = {"nodetable-set.db", "nodetable-ndi.db", "nodetable-ndt.db",
                                       "nodetable-ndd.db", "nodetable-nid.db",  "ns-info.db",
                                       "ns-index.db",      "ns-table.db",      "ns-content.db"};

bool groupComplete(const std::string &dir, const char *const *names, size_t n) {
  for (size_t i = 0; i < n; i++) {
    std::string plain = dir + "/" + names[i];
    if (fileCheckReadable(plain.c_str()) != 0 && fileCheckReadable((plain + ".gz").c_str()) != 0) return false;
  }
  return true;
}

// Leaves the number for the host product and ends the process. The exit
// code tells a failed start (the service manager then sees the failure).
[[noreturn]] void failOpening(uint32_t dbError) {
  if (dbError) osRegSetDword(OS_REG_HKLM, ENGINE_SERVER_KEY, "DBError", dbError);
  serviceExit(SERVICE_EXIT_FAILURE);
  std::abort();  // serviceExit does not return
}

const char *const kFieldTableFile = "xmln.db";

// Closes every store in the order the re-initialisation gives (node table,
// reference hashes, index cache, disk index, XML structure store, term
// cache, field-name table), leaving the record empty.
void closeStores() {
  EngineStores *st = engineGetStores();
  nodetableClose(st->nodeTable);
  st->nodeTable = nullptr;
  nodehashClose();
  indexcacheFree(st->indexCache);
  st->indexCache = nullptr;
  diskindexClose(st->diskIndex);
  st->diskIndex = nullptr;
  xmlstoreClose(&st->xmlStore);
  termcacheDestroy(&st->termCache);
  xmlfieldsFree(&st->xmlFields);
  enginePublishStores();
}

}  // namespace

int indexerBackupIsComplete(const char *dir) {
  if (!dir || !*dir || !dirExists(dir)) return 0;
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return 0;
  std::string base(dir);
  std::string mainDir = base + "/" + lastComponent(s->mainPath);
  std::string dyntermDir = base + "/" + lastComponent(s->dyntermPath);
  std::string nodetableDir = base + "/" + lastComponent(s->nodetablePath);
  bool grouped = dirExists(mainDir.c_str()) && dirExists(dyntermDir.c_str()) && dirExists(nodetableDir.c_str());
  if (!grouped) mainDir = dyntermDir = nodetableDir = base;
  return groupComplete(mainDir, kMainFiles, std::size(kMainFiles)) &&
                 groupComplete(dyntermDir, kDyntermFiles, std::size(kDyntermFiles)) &&
                 groupComplete(nodetableDir, kNodetableFiles, std::size(kNodetableFiles))
             ? 1
             : 0;
}

void indexerCreateEmptyDatabase() {
  elogIndex(LOG_LEVEL_NORMAL, "Creating empty database...\n");
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return;
  // Each creator ends the process when it cannot write its file; the disk
  // index writes its header ("dba.db", whose presence tells that an index
  // exists) last of its files.
  xmlfieldsCreateFile(s->mainPath, kFieldTableFile);
  diskindexSetFileNames(s.get());
  std::string build = std::to_string(configdbBuildNumber(ENGINE_BUILD_KEYWORD));
  if (!diskindexCreateFiles(s.get(), ENGINE_VERSION, build.c_str())) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to create the disk index in %s\n", s->dyntermPath);
    serviceExit(SERVICE_EXIT_FAILURE);
  }
  nodetableCreateFiles(s->nodetablePath);
  nodehashCreate(s->mainPath, s->hashFieldCount > 0 ? s->hashFieldCount : 1);
  configdbCreate(s.get(), s->mainPath);
  xmlstoreCreate(s->nodetablePath);
}

void indexerOpenDatabase() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) failOpening(0);
  EngineStores *st = engineGetStores();
  diskindexSetFileNames(s.get());
  // 1. The disk index.
  st->diskIndex = diskindexOpen();
  if (!st->diskIndex) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error, unable to open database. (Missing files / out of memory?), exiting\n");
    failOpening(2);
  }
  int32_t maxTermLength = static_cast<int32_t>(st->diskIndex->header.textSize) - 1;
  // 2., 3. The caches.
  st->indexCache = indexcacheCreate(s->mainPath, 1000, static_cast<int64_t>(s->indexCacheMaxSize) * 1024,
                                    s->indexCacheWriteLockIterator, s->indexCacheWriteLockIteratorIdle, maxTermLength,
                                    s->numericChunkSize, s->alphanumericChunkSize, s->fieldChecksum);
  if (!st->indexCache) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to create index cache (out of memory?), exiting.\n");
    failOpening(0);
  }
  st->termCache = termcacheCreate(s.get(), maxTermLength);
  if (!st->termCache) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to create term cache (out of memory?), exiting.\n");
    failOpening(0);
  }
  // 4. The node table (it recovers an interrupted indexing run as it loads).
  st->nodeTable = nodetableLoad(s->nodetablePath);
  if (!st->nodeTable) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to load node table (Missing files / out of memory?)\n");
    failOpening(3);
  }
  // 5., 6. The field-name table and the field ids the engine keeps.
  st->xmlFields = xmlfieldsLoad(s->mainPath, kFieldTableFile, s->caseSensitiveFieldNames);
  st->nodeTable->fieldTable = st->xmlFields;
  if (st->xmlFields) {
    int32_t bestTerms = xmlfieldsAddField(st->xmlFields, "ZELBESTTERMS", 1);
    int32_t reference = -1;
    if (s->referenceFieldId == 0) {
      std::string name = std::string(s->idxFieldPrefix ? s->idxFieldPrefix : "DOCUMENT") + "/ZELREFERENCE";
      int32_t id = xmlfieldsAddField(st->xmlFields, name.c_str(), 0);
      if (id > 0) reference = id;
    }
    settingsSetFieldIds(bestTerms > 0 ? bestTerms : -1, reference);
  }
  // 7. The reference hashes, recovered over the same range as the node table.
  NodeTable *nt = st->nodeTable;
  uint32_t nodes = nt->header[NODETABLE_H_NODES];
  uint32_t last = std::max(nt->markerEnd, nodes > 0 ? nodes - 1 : 0);
  if (nodehashLoad(s->mainPath, nt->interrupted, nt->markerStart, last) != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error loading nodehash.db. Exiting\n");
    failOpening(4);
  }
  // 8. The XML structure store.
  st->xmlStore = xmlstoreOpen(s->nodetablePath);
  if (!st->xmlStore) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to load xml structure table\n");
    failOpening(5);
  }
  // 9. An interrupted run is closed now that every store is recovered.
  if (nt->interrupted) {
    nodetableSync(nt);
    nodetableMarkIndexingDone(nt);
  }
  enginePublishStores();
}

void indexerCloseDatabase() { closeStores(); }

void indexerCheckDatabase() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return;
  filesetCreateDirectories();
  std::string marker = joinPath(s->dyntermPath, INDEXER_INDEX_MARKER);
  if (fileCheckReadable(marker.c_str()) != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "No Database found.\n");
    filesetCreateInfoFiles();
    indexerCreateEmptyDatabase();
    return;
  }
  FILE *f = fileOpen(marker.c_str(), "r+b");
  if (!f) {
    engineReadOnly = 1;
    elogApplication(LOG_LEVEL_ALWAYS, "Starting in read only mode.\n");
  } else {
    fileClose(f);
  }
  if (!engineReadOnly.load() && !filesetInfoFilesExist()) filesetCreateInfoFiles();
}

int32_t engineInitMemory() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  indexqueueMapHeader(s ? s->infoFile : nullptr);
  engineUpdateInfoCounts(s ? s->statsFile : nullptr);
  if (!engineReadOnly.load()) indexqueueLoad();
  else indexqueueCreateInMemory();
  elogApplication(LOG_LEVEL_ALWAYS, "Initialized memory.\n");
  return 0;
}

void engineSyncMappedFiles() {
  OsCriticalSection *section = engineGetSyncSection();
  osCriticalSectionEnter(section);
  indexqueueFlush();
  engineSyncStatusFiles();
  EngineStores *st = engineGetStores();
  if (st->xmlStore) xmlstoreSync(st->xmlStore);
  if (st->nodeTable) nodetableSync(st->nodeTable);
  if (st->xmlFields) xmlfieldsSave(st->xmlFields);
  osCriticalSectionLeave(section);
}

int32_t indexerInitialise(const char *parameters, int32_t gzip, int32_t grouped) {
  std::string backup;
  if (const char *q = parameters ? std::strchr(parameters, '?') : nullptr) {
    backup = q + 1;
    backup = backup.substr(0, backup.find_first_of("\r\n"));
  }
  elogApplication(LOG_LEVEL_NORMAL, "Initialising...\n");
  // Nothing is wiped unless the backup can replace it whole.
  if (!backup.empty() && !indexerBackupIsComplete(backup.c_str())) {
    elogApplication(LOG_LEVEL_ERROR, "Error: the backup in %s is missing or incomplete; the index is kept.\n",
                    backup.c_str());
    elogApplication(LOG_LEVEL_ERROR, "Recover from backup failed\n");
    return INDEXER_INIT_NO_BACKUP;
  }
  RwLock *actionLock = engineGetActionLock();
  rwlockWriteLock(actionLock);
  bool heldEngine = engineLockMode() == ENGINE_LOCK_WRITE;
  if (!heldEngine) engineLock(ENGINE_LOCK_WRITE);
  indexqueueLock();
  OsCriticalSection *reload = engineGetReloadSection();
  osCriticalSectionEnter(reload);
  engineReloading = 1;
  osCriticalSectionLeave(reload);

  engineSyncMappedFiles();
  closeStores();
  docFreeCounters();
  indexqueueClose();
  engineReleaseInfoCounts();
  settingsReadChecked(0);
  settingsSetFieldIds(-1, 0);  // the new field table names the reference field anew
  docCreateCounters();
  settingsCreateConceptParsers();
  if (std::shared_ptr<const EngineSettings> s = settingsGet()) diskindexSetFileNames(s.get());
  filesetWipe();
  bool restored = false;
  if (!backup.empty()) {
    elogApplication(LOG_LEVEL_ALWAYS, "Recovering from backup...\n");
    int rc = backupCopyIndex(backup.c_str(), ".", 1, gzip, grouped);
    if (rc != BACKUP_OK) elogApplication(LOG_LEVEL_ERROR, "Recover from backup failed\n");
    restored = true;
  } else {
    indexerCreateEmptyDatabase();
  }
  if (restored) {
    if (std::shared_ptr<const EngineSettings> s = settingsGet()) {
      // config.db of the backup against the settings (the stored values win).
      EngineSettings *writable = const_cast<EngineSettings *>(s.get());
      configdbCheck(writable, s->mainPath, nullptr);
    }
  }
  indexerOpenDatabase();
  elogApplication(LOG_LEVEL_NORMAL, "Remapping database...\n");
  engineInitMemory();
  // The command being run stays the queue's one entry (its id is 1, the next
  // id 2) before any other thread sees the new queue; after a restore too,
  // whose queue file came from the backup: finishing id 1 would otherwise
  // write this command's result into the backup's own entry 1.
  IndexQueueEntry running{};
  if (indexerGetTakenEntry(&running)) indexqueueReseed(&running);
  elogApplication(LOG_LEVEL_ALWAYS, "Starting database with %d Documents\n", databaseTotalSections());

  osCriticalSectionEnter(reload);
  engineReloading = 0;
  osCriticalSectionLeave(reload);
  indexqueueUnlock();
  if (!heldEngine) engineUnlock();
  rwlockWriteUnlock(actionLock);
  return INDEXER_INIT_OK;
}
