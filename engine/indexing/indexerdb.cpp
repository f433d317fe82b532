#include "engine/indexing/indexerdb.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/indexing/indexer.h"
#include "engine/indexing/indexqueue.h"
#include "engine/store/configdb.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/fileset.h"
#include "foundation/dir.h"
#include "foundation/file.h"
#include "foundation/rwlock.h"
#include "platform/ossync.h"
#include "service/logstream.h"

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
  // The creators of the stores join here in this order: the XML field-name
  // table ("xmln.db"), the disk index files (version "4.5.1" and the build
  // number), the node table files, "nodehash.db", "config.db" and the XML
  // structure store. Each ends the process when it cannot write its file.
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (s) configdbCreate(s.get(), s->mainPath);
}

void indexerOpenDatabase() {
  // The stores open here in this order, each ending the process with its
  // DBError when it cannot: the disk index (2), the index cache, the term
  // cache, the node table (3), the XML field-name table with the
  // "ZELBESTTERMS" and reference field ids, the reference hash store (4),
  // the XML structure store (5); then the sync of a node table that records
  // an interrupted indexing run.
}

void indexerCheckDatabase() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return;
  filesetCreateDirectories();
  std::string marker = joinPath(s->dyntermPath, INDEXER_INDEX_MARKER);
  if (fileCheckReadable(marker.c_str()) != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "No Database found.\n");
    // Until the disk index's creator joins, "dba.db" never exists: the status
    // files (and with them the queue header) are written only when missing,
    // so that the queue survives restarts.
    if (!filesetInfoFilesExist()) filesetCreateInfoFiles();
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
  // The syncs of the XML structure store, the node table and the XML
  // field-name table join here, in this order.
  osCriticalSectionLeave(section);
}

int32_t indexerInitialise(const char *parameters, int32_t, int32_t) {
  std::string backup;
  if (const char *q = parameters ? std::strchr(parameters, '?') : nullptr) {
    backup = q + 1;
    backup = backup.substr(0, backup.find_first_of("\r\n"));
  }
  elogApplication(LOG_LEVEL_NORMAL, "Initialising...\n");
  if (!backup.empty()) {
    // Nothing is wiped unless the backup can replace it whole.
    if (!indexerBackupIsComplete(backup.c_str()))
      elogApplication(LOG_LEVEL_ERROR, "Error: the backup in %s is missing or incomplete; the index is kept.\n",
                      backup.c_str());
    else
      elogApplication(LOG_LEVEL_ERROR, "Error: restoring a backup is not available in this build; the index is kept.\n");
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
  // The stores close here in this order: node table, reference hash store,
  // index cache, disk index, XML structure store, term cache, XML field-name
  // table, document counters.
  indexqueueClose();
  engineReleaseInfoCounts();
  settingsReadChecked(0);
  settingsCreateConceptParsers();
  // The document counters and the disk index file names are made again here.
  filesetWipe();
  indexerCreateEmptyDatabase();
  // The new "config.db" was written from these settings: nothing to check.
  indexerOpenDatabase();
  elogApplication(LOG_LEVEL_NORMAL, "Remapping database...\n");
  engineInitMemory();
  // The command being run stays the queue's one entry (its id is 1, the next
  // id 2) before any other thread sees the new queue.
  IndexQueueEntry running{};
  if (indexerGetTakenEntry(&running)) indexqueueReseed(&running);
  elogApplication(LOG_LEVEL_ALWAYS, "Starting database with %d Documents\n", 0);

  osCriticalSectionEnter(reload);
  engineReloading = 0;
  osCriticalSectionLeave(reload);
  indexqueueUnlock();
  if (!heldEngine) engineUnlock();
  rwlockWriteUnlock(actionLock);
  return INDEXER_INIT_OK;
}
