// configdb: "config.db", the record of the settings that shape an index and
// cannot change without rebuilding it (DiskHash, RefHashes, RefDocs, the
// hash field rows' count and TrimSpaces flags), written with the build that
// made the index when an empty index is created. Every start-up, reload and
// re-initialisation compares freshly read settings with it; the stored
// values win. The file also keeps a build from opening an index made on
// another platform or for a newer reader.
//
// Format: 7,592 bytes, little-endian, written by the explicit codecs below
// (never a structure dump): a 272-byte header, then a 7,320-byte settings
// block; the offsets are the CONFIGDB_* constants. The file is written
// through the configuration layer's crash-safe save (temporary file, flush,
// rename), so an existing file is never cut.
//
// Threads: the main worker, during start-up or a reload, on a settings
// record that is not yet published. Results: 0 or a negative CONFIGDB_ERR_*
// code after its message; the named entry points that the start-up
// cannot survive a failure of end the process (serviceExit) as noted.
#pragma once

#include <cstdint>

struct EngineSettings;
struct XmlFieldTable;

// Results.
constexpr int CONFIGDB_OK = 0;
constexpr int CONFIGDB_ERR_BUILD = -1;     // no build number in the revision keyword
constexpr int CONFIGDB_ERR_OPEN = -2;      // the file cannot be opened
constexpr int CONFIGDB_ERR_HEADER = -3;    // fewer than 272 bytes
constexpr int CONFIGDB_ERR_PLATFORM = -4;  // another platform id
constexpr int CONFIGDB_ERR_NEWER = -5;     // made for a newer reader than this build
constexpr int CONFIGDB_ERR_SHORT = -6;     // the settings block is cut
constexpr int CONFIGDB_ERR_WRITE = -7;     // the file cannot be written

constexpr const char *CONFIGDB_FILE_NAME = "config.db";
constexpr const char *CONFIGDB_SIGNATURE = "VORNX_ZEL";
constexpr const char *CONFIGDB_APPLICATION = "PZEL";
constexpr int32_t CONFIGDB_OLDEST_READER = 317;
constexpr uint8_t CONFIGDB_PLATFORM_ID = 1;
constexpr int32_t CONFIGDB_MAX_HASH_FIELDS = 32;
constexpr int32_t CONFIGDB_TEXT_SIZE = 1024;

// Header offsets and size.
constexpr int32_t CONFIGDB_HDR_SIGNATURE = 0;       // 256 bytes, NUL-padded
constexpr int32_t CONFIGDB_HDR_SIGNATURE_SIZE = 256;
constexpr int32_t CONFIGDB_HDR_PLATFORM = 256;      // 1 byte, then 3 zero bytes
constexpr int32_t CONFIGDB_HDR_WRITER_BUILD = 260;  // int32
constexpr int32_t CONFIGDB_HDR_OLDEST_READER = 264; // int32
constexpr int32_t CONFIGDB_HDR_RESERVED = 268;      // int32 zero
constexpr int32_t CONFIGDB_HEADER_SIZE = 272;

// Settings block offsets and size.
constexpr int32_t CONFIGDB_BLK_APPLICATION = 0;
constexpr int32_t CONFIGDB_BLK_REVISION = 1024;
constexpr int32_t CONFIGDB_BLK_RESERVED1 = 2048;
constexpr int32_t CONFIGDB_BLK_RESERVED2 = 3072;
constexpr int32_t CONFIGDB_BLK_DYNTERM_PATH = 4096;
constexpr int32_t CONFIGDB_BLK_NODETABLE_PATH = 5120;
constexpr int32_t CONFIGDB_BLK_MAIN_PATH = 6144;
constexpr int32_t CONFIGDB_BLK_CREATED = 7168;
constexpr int32_t CONFIGDB_BLK_RESERVED = 7172;
constexpr int32_t CONFIGDB_BLK_DISK_HASH = 7176;
constexpr int32_t CONFIGDB_BLK_REF_HASHES = 7180;
constexpr int32_t CONFIGDB_BLK_REF_DOCS = 7184;
constexpr int32_t CONFIGDB_BLK_HASH_FIELD_COUNT = 7188;
constexpr int32_t CONFIGDB_BLK_TRIM_SPACES = 7192;  // 32 int32
constexpr int32_t CONFIGDB_BLOCK_SIZE = 7320;
constexpr int32_t CONFIGDB_FILE_SIZE = CONFIGDB_HEADER_SIZE + CONFIGDB_BLOCK_SIZE;

static_assert(CONFIGDB_HDR_RESERVED + 4 == CONFIGDB_HEADER_SIZE, "config.db header layout");
static_assert(CONFIGDB_BLK_TRIM_SPACES + 4 * CONFIGDB_MAX_HASH_FIELDS == CONFIGDB_BLOCK_SIZE,
              "config.db settings block layout");
static_assert(CONFIGDB_FILE_SIZE == 7592, "config.db size");

struct ConfigDbHeader {
  char signature[CONFIGDB_HDR_SIGNATURE_SIZE];
  uint8_t platformId;
  int32_t writerBuild;
  int32_t oldestReaderBuild;
};

// Texts hold at most CONFIGDB_TEXT_SIZE bytes; a text of the full size has
// no terminator on disk (in memory each field has one more byte).
struct ConfigDbSettingsBlock {
  char application[CONFIGDB_TEXT_SIZE + 1];
  char revision[CONFIGDB_TEXT_SIZE + 1];
  char reserved1[CONFIGDB_TEXT_SIZE + 1];
  char reserved2[CONFIGDB_TEXT_SIZE + 1];
  char dyntermPath[CONFIGDB_TEXT_SIZE + 1];
  char nodetablePath[CONFIGDB_TEXT_SIZE + 1];
  char mainPath[CONFIGDB_TEXT_SIZE + 1];
  int32_t created;  // seconds since 1970
  int32_t reserved;
  int32_t diskHash, refHashes, refDocs;
  int32_t hashFieldCount;
  int32_t trimSpaces[CONFIGDB_MAX_HASH_FIELDS];
};

// ---- Codecs ----
void configdbEncodeHeader(const ConfigDbHeader *header, uint8_t out[CONFIGDB_HEADER_SIZE]);
void configdbDecodeHeader(const uint8_t in[CONFIGDB_HEADER_SIZE], ConfigDbHeader *header);
void configdbEncodeBlock(const ConfigDbSettingsBlock *block, uint8_t out[CONFIGDB_BLOCK_SIZE]);
void configdbDecodeBlock(const uint8_t in[CONFIGDB_BLOCK_SIZE], ConfigDbSettingsBlock *block);

// 1.
int32_t configdbPlatformId();
// The decimal number after "#" in the revision keyword; -1 when none.
int32_t configdbBuildNumber(const char *keyword);

// Builds header and block from the settings and writes "<mainPath>/config.db"
// with the given revision keyword: CONFIGDB_OK, _ERR_BUILD, _ERR_WRITE,
// after the message.
int configdbWrite(const EngineSettings *settings, const char *mainPath, const char *keyword);
// configdbWrite with the engine's own keyword; a failure ends the process.
void configdbCreate(const EngineSettings *settings, const char *mainPath);

// Reads and checks the file at path for a reader of the given build into
// *block: CONFIGDB_OK or an error code after its message (level 5).
int configdbReadFile(ConfigDbSettingsBlock *block, const char *path, int32_t build);
// configdbReadFile for this build: 0, or -1 after the message.
int configdbRead(ConfigDbSettingsBlock *block, const char *path);

// Makes the settings record agree with a stored block (with its messages);
// when the best-terms field id is 0 and a field table is given, it gets the
// id of "ZELBESTTERMS" (added when missing).
void configdbApply(EngineSettings *settings, const ConfigDbSettingsBlock *block, XmlFieldTable *fields);

// Reads "<mainPath>/config.db" for this build and applies it: CONFIGDB_OK or
// the read's error code (the settings unchanged).
int configdbCheckSettings(EngineSettings *settings, const char *mainPath, XmlFieldTable *fields);
// configdbCheckSettings; a read failure sets the registry's DBError to 1 and
// ends the process. The settings reader passes no field table (it runs
// before the engine's field table is open).
void configdbCheck(EngineSettings *settings, const char *mainPath, XmlFieldTable *fields);
