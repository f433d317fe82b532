/*
 * Turns the index-shaping settings into a fixed-size byte image and back, and forces later
 * settings to agree with it. On the write side, configdbCreate goes through configdbWrite to
 * writeFile, which fills a header and a block, encodes both into one buffer and saves it in a
 * single call. On the read side, configdbCheck goes through configdbCheckSettings, which has
 * configdbReadFile check and decode the file before configdbApply touches the settings. Failures
 * travel up as codes; only configdbCreate and configdbCheck end the process.
 */
#include "engine/store/configdb.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/enginemain.h"
#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/fieldprop.h"
#include "engine/store/xmlfields.h"
#include "foundation/file.h"
#include "foundation/lecodec.h"
#include "foundation/plat.h"
#include "platform/osregistry.h"
#include "platform/ostime.h"
#include "service/configsave.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {


// A text field: at most size bytes of the text, the rest zero.
void putText(uint8_t *p, int32_t size, const char *text) {
  std::memset(p, 0, static_cast<size_t>(size));
  if (!text) return;
  // strnlen stops at size, so a source without a terminator in that range is not read past it. A
  // text that fills the field is stored with no terminator.
  size_t n = strnlen(text, static_cast<size_t>(size));
  std::memcpy(p, text, n);
}

// Into a field of size + 1 bytes: always terminated.
void getText(const uint8_t *p, int32_t size, char *out) {
  // The copy goes by length, not by terminator, because a text of the full size has none on disk.
  // A shorter text brings its zero padding along and so ends where it did before.
  std::memcpy(out, p, static_cast<size_t>(size));
  out[size] = '\0';
}

// Fills an in-memory field, which must have CONFIGDB_TEXT_SIZE + 1 bytes. A 1,500-byte path keeps
// its first 1,024 bytes and the last byte stays zero; NULL gives an empty text.
void copyText(char *field, const char *text) {
  std::memset(field, 0, CONFIGDB_TEXT_SIZE + 1);
  if (text) std::memcpy(field, text, strnlen(text, CONFIGDB_TEXT_SIZE));
}

}  // namespace

void configdbEncodeHeader(const ConfigDbHeader *h, uint8_t out[CONFIGDB_HEADER_SIZE]) {
  // Clearing first gives the three bytes after the platform id and the reserved last int32 their
  // zeros, as nothing below writes them.
  std::memset(out, 0, CONFIGDB_HEADER_SIZE);
  // The signature field always keeps a terminator.
  putText(out + CONFIGDB_HDR_SIGNATURE, CONFIGDB_HDR_SIGNATURE_SIZE - 1, h->signature);
  out[CONFIGDB_HDR_PLATFORM] = h->platformId;
  lePutI32(out + CONFIGDB_HDR_WRITER_BUILD, h->writerBuild);
  lePutI32(out + CONFIGDB_HDR_OLDEST_READER, h->oldestReaderBuild);
}

void configdbDecodeHeader(const uint8_t in[CONFIGDB_HEADER_SIZE], ConfigDbHeader *h) {
  std::memset(h, 0, sizeof *h);
  // One byte less than the field is copied, so the zero set by the memset above always ends the
  // signature.
  std::memcpy(h->signature, in + CONFIGDB_HDR_SIGNATURE, CONFIGDB_HDR_SIGNATURE_SIZE - 1);
  h->platformId = in[CONFIGDB_HDR_PLATFORM];
  h->writerBuild = leGetI32(in + CONFIGDB_HDR_WRITER_BUILD);
  h->oldestReaderBuild = leGetI32(in + CONFIGDB_HDR_OLDEST_READER);
}

void configdbEncodeBlock(const ConfigDbSettingsBlock *b, uint8_t out[CONFIGDB_BLOCK_SIZE]) {
  std::memset(out, 0, CONFIGDB_BLOCK_SIZE);
  putText(out + CONFIGDB_BLK_APPLICATION, CONFIGDB_TEXT_SIZE, b->application);
  putText(out + CONFIGDB_BLK_REVISION, CONFIGDB_TEXT_SIZE, b->revision);
  putText(out + CONFIGDB_BLK_RESERVED1, CONFIGDB_TEXT_SIZE, b->reserved1);
  putText(out + CONFIGDB_BLK_RESERVED2, CONFIGDB_TEXT_SIZE, b->reserved2);
  putText(out + CONFIGDB_BLK_DYNTERM_PATH, CONFIGDB_TEXT_SIZE, b->dyntermPath);
  putText(out + CONFIGDB_BLK_NODETABLE_PATH, CONFIGDB_TEXT_SIZE, b->nodetablePath);
  putText(out + CONFIGDB_BLK_MAIN_PATH, CONFIGDB_TEXT_SIZE, b->mainPath);
  lePutI32(out + CONFIGDB_BLK_CREATED, b->created);
  lePutI32(out + CONFIGDB_BLK_RESERVED, b->reserved);
  lePutI32(out + CONFIGDB_BLK_DISK_HASH, b->diskHash);
  lePutI32(out + CONFIGDB_BLK_REF_HASHES, b->refHashes);
  lePutI32(out + CONFIGDB_BLK_REF_DOCS, b->refDocs);
  lePutI32(out + CONFIGDB_BLK_HASH_FIELD_COUNT, b->hashFieldCount);
  // All 32 slots are written whatever hashFieldCount says, which keeps the block at its fixed
  // size. Slot 3 goes to 7192 + 12 = 7204, and slot 31 ends exactly at 7320.
  for (int32_t i = 0; i < CONFIGDB_MAX_HASH_FIELDS; i++)
    lePutI32(out + CONFIGDB_BLK_TRIM_SPACES + 4 * i, b->trimSpaces[i]);
}

void configdbDecodeBlock(const uint8_t in[CONFIGDB_BLOCK_SIZE], ConfigDbSettingsBlock *b) {
  std::memset(b, 0, sizeof *b);
  getText(in + CONFIGDB_BLK_APPLICATION, CONFIGDB_TEXT_SIZE, b->application);
  getText(in + CONFIGDB_BLK_REVISION, CONFIGDB_TEXT_SIZE, b->revision);
  getText(in + CONFIGDB_BLK_RESERVED1, CONFIGDB_TEXT_SIZE, b->reserved1);
  getText(in + CONFIGDB_BLK_RESERVED2, CONFIGDB_TEXT_SIZE, b->reserved2);
  getText(in + CONFIGDB_BLK_DYNTERM_PATH, CONFIGDB_TEXT_SIZE, b->dyntermPath);
  getText(in + CONFIGDB_BLK_NODETABLE_PATH, CONFIGDB_TEXT_SIZE, b->nodetablePath);
  getText(in + CONFIGDB_BLK_MAIN_PATH, CONFIGDB_TEXT_SIZE, b->mainPath);
  b->created = leGetI32(in + CONFIGDB_BLK_CREATED);
  b->reserved = leGetI32(in + CONFIGDB_BLK_RESERVED);
  b->diskHash = leGetI32(in + CONFIGDB_BLK_DISK_HASH);
  b->refHashes = leGetI32(in + CONFIGDB_BLK_REF_HASHES);
  b->refDocs = leGetI32(in + CONFIGDB_BLK_REF_DOCS);
  // The count is taken as stored, with no range check; configdbApply bounds it before using it as
  // an index.
  b->hashFieldCount = leGetI32(in + CONFIGDB_BLK_HASH_FIELD_COUNT);
  for (int32_t i = 0; i < CONFIGDB_MAX_HASH_FIELDS; i++)
    b->trimSpaces[i] = leGetI32(in + CONFIGDB_BLK_TRIM_SPACES + 4 * i);
}

int32_t configdbPlatformId() { return CONFIGDB_PLATFORM_ID; }

// platRevisionFromKeyword hands over a heap text that is freed here. Characters after the digits
// are accepted, so "317x" gives 317, while a text without leading digits or with a negative number
// gives -1.
int32_t configdbBuildNumber(const char *keyword) {
  char *revision = platRevisionFromKeyword(keyword);
  if (!revision) return -1;
  char *end = nullptr;
  long value = std::strtol(revision, &end, 10);
  // Decided before the free, because end points into the revision text.
  bool ok = end != revision && value >= 0 && value <= INT32_MAX;
  std::free(revision);
  return ok ? static_cast<int32_t>(value) : -1;
}

namespace {

// The build number is settled first, so a keyword without one fails before any file is touched. A
// NULL s still gives a valid file, with empty paths and zero counts. The string and the block may
// throw; configdbWrite catches that.
int writeFile(const EngineSettings *s, const char *mainPath, const char *keyword) {
  int32_t build = configdbBuildNumber(keyword);
  if (build < 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to determine %s build\n", CONFIGDB_APPLICATION);
    return CONFIGDB_ERR_BUILD;
  }
  std::string path = std::string(mainPath ? mainPath : ".") + "/" + CONFIGDB_FILE_NAME;
  ConfigDbHeader header{};
  std::strcpy(header.signature, CONFIGDB_SIGNATURE);
  header.platformId = static_cast<uint8_t>(configdbPlatformId());
  header.writerBuild = build;
  header.oldestReaderBuild = CONFIGDB_OLDEST_READER;
  // make_unique zero-initialises the block, so the reserved fields and unused trimSpaces slots
  // need no assignment.
  auto block = std::make_unique<ConfigDbSettingsBlock>();
  copyText(block->application, CONFIGDB_APPLICATION);
  copyText(block->revision, keyword);
  if (s) {
    copyText(block->dyntermPath, s->dyntermPath);
    copyText(block->nodetablePath, s->nodetablePath);
    copyText(block->mainPath, s->mainPath);
    block->diskHash = s->diskHash;
    block->refHashes = s->refHashes;
    block->refDocs = s->refDocs;
    // Held to 0..32 because the loop below indexes trimSpaces, which has 32 slots: a count of 40
    // is recorded as 32, and -1 as 0.
    int32_t rows = s->hashFieldCount < 0 ? 0 : s->hashFieldCount;
    if (rows > CONFIGDB_MAX_HASH_FIELDS) rows = CONFIGDB_MAX_HASH_FIELDS;
    block->hashFieldCount = rows;
    for (int32_t i = 0; i < rows; i++) block->trimSpaces[i] = s->hashFields[i].trimSpaces;
  }
  int64_t now = 0;
  int32_t millis = 0;
  osTimeWallClock(&now, &millis);
  block->created = static_cast<int32_t>(now);
  uint8_t bytes[CONFIGDB_FILE_SIZE];
  configdbEncodeHeader(&header, bytes);
  configdbEncodeBlock(block.get(), bytes + CONFIGDB_HEADER_SIZE);
  if (configWriteReplace(path.c_str(), reinterpret_cast<const char *>(bytes), sizeof bytes) != CONFIG_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to create file %s. Exiting\n", path.c_str());
    return CONFIGDB_ERR_WRITE;
  }
  return CONFIGDB_OK;
}

}  // namespace

int configdbWrite(const EngineSettings *settings, const char *mainPath, const char *keyword) {
  try {
    return writeFile(settings, mainPath, keyword);
  } catch (...) {  // no memory for the path
    // The two parts of the path are passed separately, since building the joined string may be
    // what failed.
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to create file %s/%s. Exiting\n", mainPath ? mainPath : ".",
                    CONFIGDB_FILE_NAME);
    return CONFIGDB_ERR_WRITE;
  }
}

void configdbCreate(const EngineSettings *settings, const char *mainPath) {
  // A start that cannot go on never ends with 0.
  if (configdbWrite(settings, mainPath, ENGINE_BUILD_KEYWORD) != CONFIGDB_OK) serviceExit(SERVICE_EXIT_FAILURE);
}

// The checks run from the header outwards: header length, platform, reader build, full length. The
// block is decoded only when all of them pass, so *block is untouched on an error. A NULL block
// asks for the checks alone.
int configdbReadFile(ConfigDbSettingsBlock *block, const char *path, int32_t build) {
  if (build < 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Unable to determine product build\n");
    return CONFIGDB_ERR_BUILD;
  }
  if (!path || fileCheckReadable(path) != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot read %s. Exiting\n", path ? path : "");
    return CONFIGDB_ERR_OPEN;
  }
  char *data = nullptr;
  int64_t n = fileReadAll(path, &data);
  const auto *bytes = reinterpret_cast<const uint8_t *>(data);
  int rc = CONFIGDB_OK;
  ConfigDbHeader header{};
  // Nothing in the buffer is read until this length test has passed.
  if (n < CONFIGDB_HEADER_SIZE) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error: Cannot read header of %s. Exiting\n", path);
    rc = CONFIGDB_ERR_HEADER;
  } else {
    configdbDecodeHeader(bytes, &header);
    if (header.platformId != configdbPlatformId()) {
      elogApplication(LOG_LEVEL_ALWAYS,
                      "Fatal Error: This database was created on an incompatible platform. Exiting\n");
      rc = CONFIGDB_ERR_PLATFORM;
    } else if (build < header.oldestReaderBuild) {
      // Only the oldest reader build decides: build 316 is refused for a file marked 317, and
      // build 317 is accepted. The writer's build is not compared.
      elogApplication(LOG_LEVEL_ALWAYS, "The database was created by a newer version of the %s. Exiting\n",
                      CONFIGDB_APPLICATION);
      rc = CONFIGDB_ERR_NEWER;
    } else if (n < CONFIGDB_FILE_SIZE) {
      // Tested after platform and build, so a cut file from another platform is reported as a
      // platform mismatch. A file longer than 7,592 bytes passes and its tail is ignored.
      elogApplication(LOG_LEVEL_ALWAYS, "File %s is shorter than expected. Exiting\n", path);
      rc = CONFIGDB_ERR_SHORT;
    } else if (block) {
      configdbDecodeBlock(bytes + CONFIGDB_HEADER_SIZE, block);
    }
  }
  std::free(data);
  return rc;
}

int configdbRead(ConfigDbSettingsBlock *block, const char *path) {
  return configdbReadFile(block, path, configdbBuildNumber(ENGINE_BUILD_KEYWORD)) == CONFIGDB_OK ? 0 : -1;
}

void configdbApply(EngineSettings *s, const ConfigDbSettingsBlock *b, XmlFieldTable *fields) {
  if (!s || !b) return;
  // Each row pairs a stored value with a pointer into the settings record, so the loop writes
  // straight into *s. With 4 stored and 8 in the settings, the message names 4 and the setting
  // goes back to 4.
  struct {
    const char *name;
    int32_t stored;
    int32_t *value;
  } fixed[] = {{"DiskHash", b->diskHash, &s->diskHash},
               {"RefHashes", b->refHashes, &s->refHashes},
               {"RefDocs", b->refDocs, &s->refDocs}};
  for (auto &f : fixed) {
    if (*f.value == f.stored) continue;
    elogApplication(LOG_LEVEL_ERROR,
                    "The '%s' parameter cannot be changed without re-initialising. Reverting to old value %d\n",
                    f.name, f.stored);
    *f.value = f.stored;
  }
  // A stored count outside the table's room is held at it.
  int32_t stored = b->hashFieldCount;
  if (stored < 0) stored = 0;
  if (stored > CONFIGDB_MAX_HASH_FIELDS) stored = CONFIGDB_MAX_HASH_FIELDS;
  if (stored != s->hashFieldCount) {
    elogApplication(LOG_LEVEL_ERROR,
                    "The number of reference fields cannot be changed without re-initialising. Reverting to old "
                    "value\n");
    // Missing rows match no field; rows beyond the stored count are dropped.
    for (int32_t i = s->hashFieldCount; i < stored; i++) std::memset(&s->hashFields[i], 0, sizeof s->hashFields[i]);
    // At most one of these two loops runs. With 2 stored and 4 in the settings, rows 2 and 3 go;
    // each fieldSpec is freed before the memset wipes its pointer, so the settings must own these
    // texts on the heap.
    for (int32_t i = stored; i < s->hashFieldCount; i++) {
      std::free(s->hashFields[i].fieldSpec);
      std::memset(&s->hashFields[i], 0, sizeof s->hashFields[i]);
    }
    s->hashFieldCount = stored;
  }
  // The count now equals stored, so both arrays are indexed within range. Rows just added as zeros
  // also take their stored flag here, with the warning if it is not zero.
  for (int32_t i = 0; i < stored; i++) {
    if (s->hashFields[i].trimSpaces == b->trimSpaces[i]) continue;
    elogApplication(LOG_LEVEL_WARNING,
                    "Warning. The %d hashfield differs from the settings in the config file. Using previous "
                    "configuration\n",
                    i);
    s->hashFields[i].trimSpaces = b->trimSpaces[i];
  }
  // The second call, with 1 as its last argument, is made only when the first gives no positive
  // id. If both fail the id stays 0, so a later call with a field table tries again.
  if (s->bestTermsFieldId == 0 && fields) {
    int32_t id = xmlfieldsAddField(fields, FIELDPROP_BEST_TERMS_FIELD, 0);
    if (id <= 0) id = xmlfieldsAddField(fields, FIELDPROP_BEST_TERMS_FIELD, 1);
    if (id > 0) s->bestTermsFieldId = id;
  }
}

// The try covers the whole body, so running out of memory for the path or the block becomes an
// error code for the caller instead of an exception.
int configdbCheckSettings(EngineSettings *settings, const char *mainPath, XmlFieldTable *fields) try {
  std::string path = std::string(mainPath ? mainPath : ".") + "/" + CONFIGDB_FILE_NAME;
  auto block = std::make_unique<ConfigDbSettingsBlock>();
  int rc = configdbReadFile(block.get(), path.c_str(), configdbBuildNumber(ENGINE_BUILD_KEYWORD));
  if (rc == CONFIGDB_OK) configdbApply(settings, block.get(), fields);
  return rc;
} catch (...) {  // no memory for the block
  return CONFIGDB_ERR_OPEN;
}

void configdbCheck(EngineSettings *settings, const char *mainPath, XmlFieldTable *fields) {
  if (configdbCheckSettings(settings, mainPath, fields) != CONFIGDB_OK) {
    // Must come before serviceExit, which ends the process; set afterwards, the registry mark
    // would never be written.
    osRegSetDword(OS_REG_HKLM, ENGINE_SERVER_KEY, "DBError", 1);
    serviceExit(SERVICE_EXIT_FAILURE);
  }
}
