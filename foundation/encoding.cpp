/*
 * Maps encoding ids to names and supplies conversion tables that are read from text files on first
 * use. A getter turns the id into the family that loads it, takes that family's lock if the table
 * is not there yet, fills new zeroed tables and publishes them through atomic pointers, after
 * which readers need no lock. A family is published only when its table files all loaded; an
 * explicit reload swaps in new tables and keeps the old ones alive. The entity bits, the
 * traditional to simplified map and the Big5 to GB tables are each loaded once under a lock of
 * their own and then kept.
 */
#include "foundation/encoding.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/dir.h"
#include "foundation/hashtable.h"
#include "foundation/path.h"
#include "foundation/str.h"
#include "service/globallog.h"

namespace {

// The loader's messages go to the global log.
void encodingLog(const char *format, const char *argument) { logPrintf(format, argument); }

struct EncodingName {
  const char *internal;
  const char *iana;
};

// Indexed by encoding id, so the rows here and in kTableFiles must stay in the order of the
// CHARSET_ constants. The internal name is also the text loadIsoSection looks for to find a
// section, so changing one affects loading as well as lookup.
const EncodingName kNames[CHARSET_COUNT] = {
    {"ASCII", "ISO-8859-1"},
    {"UTF8", "UTF-8"},
    {"UCS2", "ISO-10646-UCS-2"},
    {"GREEK", "windows-1253"},
    {"GREEK_ISO", "ISO-8859-7"},
    {"HEBREW", "windows-1255"},
    {"HEBREW_ISO", "ISO-8859-8"},
    {"ARABIC", "windows-1256"},
    {"ARABIC_ISO", "ISO-8859-6"},
    {"CYRILLIC", "windows-1251"},
    {"CYRILLIC_KOI8", "KOI8-R"},
    {"CYRILLIC_ISO", "ISO-8859-5"},
    {"THAI", "TIS-620"},
    {"EASTERNEUROPEAN", "windows-1250"},
    {"EASTERNEUROPEAN_ISO", "ISO-8859-2"},
    {"TURKISH", "windows-1254"},
    {"CHINESESIMPLIFIED", "GB2312"},
    {"CHINESETRADITIONAL", "Big5"},
    {"KOREAN", "KS_C_5601-1987"},
    {"SHIFTJIS", "Shift_JIS"},
    {"JIS", "JIS_Encoding"},
    {"EUC", "EUC-JP"},
    {"CYRILLIC_DOS", "IBM866"},
    {"VIETNAMESE", "windows-1258"},
    {"NORTHERNEUROPEAN", "windows-1257"},
    {"NORTHERNEUROPEAN_ISO", "ISO-8859-4"},
    {"ASCII_IBM", "IBM850"},
    {"WESTERNEUROPEAN", "windows-1252"},
    {"LATIN3", "ISO-8859-3"},
    {"LATIN5", "ISO-8859-9"},
    {"LATIN6", "ISO-8859-10"},
    {"LATIN7", "ISO-8859-13"},
    {"LATIN9", "ISO-8859-15"},
};

// Table file of each single-byte and double-byte encoding (NULL: none, or
// derived from its Windows twin).
const char *const kTableFiles[CHARSET_COUNT] = {
    "TB_ascii_ucs2.txt", nullptr, nullptr,
    "TB_greek_ucs2.txt", nullptr,
    "TB_hebrew_ucs2.txt", nullptr,
    "TB_arabic_ucs2.txt", nullptr,
    "TB_cyrillic_ucs2.txt", "TB_cyrillickoi8_ucs2.txt", nullptr,
    "TB_thai_ucs2.txt",
    "TB_easterneuropean_ucs2.txt", nullptr,
    "TB_turkish_ucs2.txt",
    "TB_chsimplified_ucs2.txt", "TB_chtraditional_ucs2.txt", "TB_korean_ucs2.txt",
    "TB_shiftjis_ucs2.txt", nullptr, nullptr,
    "TB_cyrillicdos_ucs2.txt", "TB_vietnamese_ucs2.txt",
    "TB_northerneuropean_ucs2.txt", nullptr,
    "TB_ascii_ibm_ucs2.txt", "TB_westerneuropean_ucs2.txt",
    "TB_latin3_ucs2.txt", "TB_latin5_ucs2.txt", "TB_latin6_ucs2.txt",
    "TB_latin7_ucs2.txt", "TB_latin9_ucs2.txt",
};

const char kIsoFile[] = "TB_iso8859.txt";
const char kEntityFile[] = "TB_unicode_entities.txt";
const char kSimpTradFile[] = "TB_ucs2chsimp_ucs2chtrad.txt";
const char kTradSimpFile[] = "TB_ucs2chtrad_ucs2chsimp.txt";
const char kBig5GbLocalFile[] = "big5togb.txt";
const char kBig5GbFile[] = "TB_chtraditional_chsimplified.txt";

// Longest part of a line that readLine keeps; the excess is read and dropped, so it does not turn
// up as a line of its own.
const size_t kCodeLineMax = 99;   // code tables
const size_t kLongLineMax = 499;  // entity list and ISO sections

// The ISO twin of a Windows encoding, -1 when it has none.
int isoTwin(int id) {
  switch (id) {
  case CHARSET_GREEK: return CHARSET_GREEK_ISO;
  case CHARSET_HEBREW: return CHARSET_HEBREW_ISO;
  case CHARSET_ARABIC: return CHARSET_ARABIC_ISO;
  case CHARSET_CYRILLIC: return CHARSET_CYRILLIC_ISO;
  case CHARSET_EASTERNEUROPEAN: return CHARSET_EASTERNEUROPEAN_ISO;
  case CHARSET_NORTHERNEUROPEAN: return CHARSET_NORTHERNEUROPEAN_ISO;
  default: return -1;
  }
}

// Relies on the ids from simplified Chinese to Shift_JIS being consecutive. JIS and EUC lie
// outside the range and have no table file.
bool isPairEncoding(int id) {
  return id >= CHARSET_CHINESESIMPLIFIED && id <= CHARSET_SHIFTJIS;
}

// ---- Process-wide state ----

// The published tables: readers load the pointer and read the table, which
// never changes once published. Tables replaced by a reload stay alive in
// kRetired (a reader may still hold the old one).
std::atomic<const CharsetByteTable *> gByteTables[CHARSET_COUNT];
std::atomic<const CharsetPairTable *> gPairTables[CHARSET_COUNT];
// Indexed by load id, not by encoding id: the Greek ISO table is filled under the lock of
// CHARSET_GREEK. A loader holding one of these may take gEntityLock or gRetiredLock, so code
// holding either of those must not ask for a family lock.
std::mutex gFamilyLocks[CHARSET_COUNT];

std::mutex gRetiredLock;
// The list is allocated once and not destroyed at exit, so a thread still reading a replaced table
// during shutdown does not lose it. Access needs gRetiredLock.
std::vector<std::unique_ptr<const void, void (*)(const void *)>> &retired() {
  static auto *list = new std::vector<std::unique_ptr<const void, void (*)(const void *)>>();
  return *list;
}

// Takes ownership of a table that was just replaced. The deleter remembers the real type, which
// lets byte and pair tables share one list. NULL, the usual case on a first load, is ignored.
template <typename T> void retire(const T *table) {
  if (table == nullptr)
    return;
  std::lock_guard<std::mutex> hold(gRetiredLock);
  retired().emplace_back(table, [](const void *p) { delete static_cast<const T *>(p); });
}

// Entity list: one bit per code unit.
struct EntityBits {
  // A code unit's word is code >> 6 and its bit is code & 63: 8364 is bit 44 of word 130, as 130 *
  // 64 + 44 = 8364.
  uint64_t bits[65536 / 64];
};
std::atomic<const EntityBits *> gEntities{nullptr};
std::mutex gEntityLock;

// Published once by charsetGetTradSimpMap and not replaced afterwards, so pointers handed out stay
// valid without the retired list. The same holds for gBig5Gb.
std::atomic<const uint16_t *> gTradSimp{nullptr};
std::mutex gTradSimpLock;

std::atomic<const CharsetBig5GbTables *> gBig5Gb{nullptr};
std::mutex gBig5GbLock;

// ---- Files and lines ----

std::string joinPath(const char *directory, const char *name) {
  if (directory == nullptr || *directory == '\0')
    return name;
  char *joined = filePathJoin(directory, name);
  if (joined == nullptr)
    return name;
  std::string path(joined);
  free(joined);
  return path;
}

struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr openRead(const std::string &path) { return FilePtr(fopen(path.c_str(), "rb")); }

// Reads one line (without its CR LF or LF) of at most max bytes; the rest of
// a longer line is skipped. False at the end of the file.
bool readLine(FILE *f, std::string &line, size_t max) {
  line.clear();
  int c;
  // Tells an empty line from the end of the file: "\n" gives an empty line and true, while no byte
  // at all gives false. A last line without a line end is still returned.
  bool any = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n')
      break;
    if (line.size() < max)
      line += static_cast<char>(c);
  }
  if (!any)
    return false;
  // The CR is removed only when it was kept, that is when it lies within the first max bytes.
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return true;
}

// A number with its base taken from its prefix (0x hexadecimal, leading 0
// octal, else decimal). False when no digits are there.
bool parseNumber(const char *text, long &value, const char **end = nullptr) {
  char *stop = nullptr;
  errno = 0;
  value = strtol(text, &stop, 0);
  if (stop == text || errno == ERANGE)
    return false;
  if (end != nullptr)
    *end = stop;
  return true;
}

// A code line "first-second": false when the line has no '-' or a number is
// missing.
bool parseCodeLine(const std::string &line, long &first, long &second) {
  size_t dash = line.find('-');
  if (dash == std::string::npos)
    return false;
  std::string left = line.substr(0, dash);
  return parseNumber(left.c_str(), first) && parseNumber(line.c_str() + dash + 1, second);
}

// ---- The built-in Windows-1252 table ----

std::string builtinAsciiText() {
  static const uint16_t upper[32] = {
      0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021,
      0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
      0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
      0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178};
  std::string text;
  char line[32];
  for (int b = 0; b < 256; b++) {
    unsigned code = b >= 0x80 && b < 0xa0 ? upper[b - 0x80] : static_cast<unsigned>(b);
    snprintf(line, sizeof line, b == 255 ? "0x%x-0x%x" : "0x%x-0x%x\n", b, code);
    text += line;
  }
  return text;
}

// Writes "TB_ascii_ucs2.txt" from the built-in text when it is missing,
// creating the table directory first when it does not exist.
void writeBuiltinAscii(const char *directory, const std::string &path) {
  if (directory != nullptr && *directory != '\0')
    dirCreatePath(directory);
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr)
    return;
  std::string text = builtinAsciiText();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// ---- Loading ----

// Reads a single-byte table file into the table (and its twin).
int loadByteFile(const char *directory, int id, CharsetByteTable *table, CharsetByteTable *twin) {
  std::string path = joinPath(directory, kTableFiles[id]);
  FilePtr f = openRead(path);
  // Only this table has a built-in text, so only here is a missing file written and opened again.
  // Other encodings fail at once.
  if (!f && id == CHARSET_ASCII) {
    writeBuiltinAscii(directory, path);
    f = openRead(path);
  }
  if (!f) {
    encodingLog("ERROR: ERROR: Could not load file %s\n", path.c_str());
    return CHARSET_TABLES_BAD;
  }
  std::string line;
  // The limit counts lines read, so lines that are skipped use it up too.
  for (int n = 0; n < 256 && readLine(f.get(), line, kCodeLineMax); n++) {
    long byte, code;
    if (!parseCodeLine(line, byte, code))
      continue;
    if (byte < 0 || byte > 255 || code < 0 || code > 65535)
      continue;
    table->forward[byte] = static_cast<uint16_t>(code);
    // When two bytes share a character, forward keeps both but reverse keeps the byte of the later
    // line.
    table->reverse[code] = static_cast<uint8_t>(byte);
    if (twin != nullptr) {
      twin->forward[byte] = static_cast<uint16_t>(code);
      twin->reverse[code] = static_cast<uint8_t>(byte);
    }
  }
  return CHARSET_OK;
}

// Lays the twin's section of "TB_iso8859.txt" over the twin's table. A byte
// that gets a new character gives up its old one: the old character's
// reverse cell is cleared when it still pointed at this byte, so no Windows
// character stays reachable through a byte that no longer holds it. A line
// with U+0000 leaves the byte without a character. A missing file only logs.
void loadIsoSection(const char *directory, int windowsId, CharsetByteTable *twin) {
  FilePtr f = openRead(joinPath(directory, kIsoFile));
  if (!f) {
    encodingLog("ERROR: ERROR: Could not load file %s\n", kIsoFile);
    return;
  }
  const char *name = kNames[windowsId].internal;
  std::string line;
  bool inSection = false;
  while (readLine(f.get(), line, kLongLineMax)) {
    if (!inSection) {
      // The section starts after the first line that contains the internal name anywhere. That
      // heading line itself holds no data.
      inSection = line.find(name) != std::string::npos;
      continue;
    }
    size_t colon = line.find(':');
    size_t equals = line.find(" = U+");
    size_t named = line.find(" : ");
    // The first line without all three marks ends the section, so an empty line is enough to stop
    // before the next encoding's lines.
    if (colon == std::string::npos || equals == std::string::npos || named == std::string::npos)
      break;
    char *stop = nullptr;
    // Both numbers are hexadecimal without needing a prefix. The byte follows the first colon and
    // the character follows " = U+", whose five characters are skipped below.
    long iso = strtol(line.c_str() + colon + 1, &stop, 16);
    if (stop == line.c_str() + colon + 1)
      continue;
    long code = strtol(line.c_str() + equals + 5, &stop, 16);
    if (stop == line.c_str() + equals + 5)
      continue;
    if (iso < 0 || iso > 255 || code < 0 || code > 65535)
      continue;
    // Example: the Windows table has byte 0xa1 for U+0385 and the section gives 0xa1 to U+2018.
    // reverse[0x385] still holds 0xa1 and is cleared, then reverse[0x2018] becomes 0xa1. If an
    // earlier line had already moved U+0385 to another byte, its cell no longer equals 0xa1 and is
    // kept.
    uint16_t old = twin->forward[iso];
    if (old != 0 && twin->reverse[old] == iso)
      twin->reverse[old] = 0;
    twin->forward[iso] = static_cast<uint16_t>(code);
    if (code != 0)
      twin->reverse[code] = static_cast<uint8_t>(iso);
  }
}

// Leads outside 0xa1 to 0xfe are not judged, so single-byte codes pass. Within that range the
// trail must lie there too, with one pair accepted as an exception.
bool validGbPair(unsigned lead, unsigned trail) {
  if (lead < 0xa1 || lead > 0xfe)
    return true;
  if (lead == 0xe9 && trail == 0x46)
    return true;
  return trail >= 0xa1 && trail <= 0xfe;
}

bool validBig5Pair(unsigned lead, unsigned trail) {
  if (lead < 0xa1 || lead > 0xfe)
    return true;
  return (trail >= 0x40 && trail <= 0x7e) || (trail >= 0xa1 && trail <= 0xfe);
}

// Simplified characters take the Big5 code of their traditional form.
int loadSimpTradOverlay(const char *directory, CharsetPairTable *table) {
  FilePtr f = openRead(joinPath(directory, kSimpTradFile));
  if (!f) {
    encodingLog("ERROR: Could not load file %s\n", kSimpTradFile);
    return CHARSET_TABLES_BAD;
  }
  std::string line;
  while (readLine(f.get(), line, kCodeLineMax)) {
    unsigned simp, trad;
    // Stricter than the code tables: a line without two hexadecimal numbers, even an empty one,
    // fails the load and with it the whole family.
    if (sscanf(line.c_str(), "%x %x", &simp, &trad) != 2) {
      encodingLog("ERROR: Corrupt file %s\n", kSimpTradFile);
      return CHARSET_TABLES_BAD;
    }
    if (simp > 0xffff || trad > 0xffff)
      continue;
    table->reverse[simp] = table->reverse[trad];
  }
  return CHARSET_OK;
}

int loadPairFile(const char *directory, int id, CharsetPairTable *table) {
  FilePtr f = openRead(joinPath(directory, kTableFiles[id]));
  if (!f) {
    encodingLog("ERROR: Could not load file %s\n", kTableFiles[id]);
    return CHARSET_TABLES_BAD;
  }
  std::string line;
  for (int n = 0; n < 65536 && readLine(f.get(), line, kCodeLineMax); n++) {
    long pair, code;
    if (!parseCodeLine(line, pair, code))
      continue;
    if (pair < 0 || pair > 65535 || code < 0 || code > 65535)
      continue;
    // A pair holds the lead byte in its low half and the trail byte in its high half, so lead 0xb0
    // with trail 0xa1 is stored at index 0xa1b0.
    table->forward[pair] = static_cast<uint16_t>(code);
    // Several pairs may name this character. All of them are kept in forward, but the way back is
    // fixed after the loop, so it does not depend on the order of lines.
    if (id == CHARSET_SHIFTJIS && code == 0x30fb)
      continue;
    table->reverse[code] = static_cast<uint16_t>(pair);
    unsigned lead = pair & 0xff, trail = pair >> 8;
    // For a pair outside the valid ranges forward stays, but the lead byte of the reverse cell is
    // cleared: lead 0xb0 with trail 0x41 leaves 0x4100.
    if (id == CHARSET_CHINESESIMPLIFIED && !validGbPair(lead, trail))
      table->reverse[code] &= 0xff00;
    if (id == CHARSET_CHINESETRADITIONAL && !validBig5Pair(lead, trail))
      table->reverse[code] &= 0xff00;
  }
  if (id == CHARSET_SHIFTJIS)
    table->reverse[0x30fb] = 0x81 | 0x45 << 8;
  if (id == CHARSET_CHINESETRADITIONAL)
    return loadSimpTradOverlay(directory, table);
  return CHARSET_OK;
}

// Reads the entity list once; a missing file is tried again next time.
void loadEntities(const char *directory) {
  if (gEntities.load(std::memory_order_acquire) != nullptr)
    return;
  std::lock_guard<std::mutex> hold(gEntityLock);
  if (gEntities.load(std::memory_order_acquire) != nullptr)
    return;
  FilePtr f = openRead(joinPath(directory, kEntityFile));
  if (!f)
    return;
  auto bits = std::make_unique<EntityBits>();
  memset(bits.get(), 0, sizeof *bits);
  std::string line;
  while (readLine(f.get(), line, kLongLineMax)) {
    // Only lines starting with "&#" and a decimal digit count. For the bare line "&#", line[2] is
    // the terminating zero of the string, so the digit test simply fails.
    if (line.compare(0, 2, "&#") != 0 || !isdigit(static_cast<unsigned char>(line[2])))
      continue;
    errno = 0;
    long code = strtol(line.c_str() + 2, nullptr, 10);
    if (errno == ERANGE || code < 0 || code > 65535)
      continue;
    bits->bits[code >> 6] |= uint64_t{1} << (code & 63);
  }
  // The release store makes the filled bits visible to any thread that sees the pointer through an
  // acquire load.
  gEntities.store(bits.release(), std::memory_order_release);
}

// The encodings filled by a family, in loading order; empty for an id
// without tables.
std::vector<int> familyMembers(int loadId) {
  switch (loadId) {
  case CHARSET_ASCII: return {CHARSET_ASCII};
  case CHARSET_GREEK: return {CHARSET_GREEK};
  case CHARSET_HEBREW: return {CHARSET_HEBREW};
  case CHARSET_ARABIC: return {CHARSET_ARABIC};
  // The three Cyrillic encodings with files of their own load together, and the ISO twin of the
  // first is added during loading. One missing file therefore keeps all four from being published.
  case CHARSET_CYRILLIC: return {CHARSET_CYRILLIC, CHARSET_CYRILLIC_KOI8, CHARSET_CYRILLIC_DOS};
  case CHARSET_EASTERNEUROPEAN: return {CHARSET_EASTERNEUROPEAN};
  case CHARSET_NORTHERNEUROPEAN: return {CHARSET_NORTHERNEUROPEAN};
  case CHARSET_THAI: case CHARSET_TURKISH: case CHARSET_VIETNAMESE:
  case CHARSET_ASCII_IBM: case CHARSET_WESTERNEUROPEAN: case CHARSET_LATIN3:
  case CHARSET_LATIN5: case CHARSET_LATIN6: case CHARSET_LATIN7: case CHARSET_LATIN9:
  case CHARSET_CHINESESIMPLIFIED: case CHARSET_CHINESETRADITIONAL:
  case CHARSET_KOREAN: case CHARSET_SHIFTJIS:
    return {loadId};
  default:
    return {};
  }
}

// Loads a family into new tables and publishes them when every table file
// of the family loaded; the caller holds the family lock.
int loadFamilyLocked(int loadId, const char *directory) {
  std::vector<int> members = familyMembers(loadId);
  if (members.empty())
    return CHARSET_NO_TABLES;
  struct Loaded {
    int id;
    std::unique_ptr<CharsetByteTable> bytes;
    std::unique_ptr<CharsetPairTable> pairs;
  };
  // Owns the new tables until they are published, so an early return frees them and leaves the
  // published ones in place.
  std::vector<Loaded> loaded;
  int result = CHARSET_OK;
  for (int id : members) {
    if (isPairEncoding(id)) {
      auto table = std::make_unique<CharsetPairTable>();
      memset(table.get(), 0, sizeof *table);
      // The loop goes on after a failure, so the log names each missing table file of the family
      // in one attempt.
      if (loadPairFile(directory, id, table.get()) != CHARSET_OK)
        result = CHARSET_TABLES_BAD;
      loaded.push_back({id, nullptr, std::move(table)});
      continue;
    }
    auto table = std::make_unique<CharsetByteTable>();
    memset(table.get(), 0, sizeof *table);
    int twinId = isoTwin(id);
    std::unique_ptr<CharsetByteTable> twin;
    if (twinId >= 0) {
      twin = std::make_unique<CharsetByteTable>();
      memset(twin.get(), 0, sizeof *twin);
    }
    if (loadByteFile(directory, id, table.get(), twin.get()) != CHARSET_OK)
      result = CHARSET_TABLES_BAD;
    else if (twin)
      loadIsoSection(directory, id, twin.get());
    loaded.push_back({id, std::move(table), nullptr});
    if (twin)
      loaded.push_back({twinId, std::move(twin), nullptr});
  }
  loadEntities(directory);
  // Nothing has been published up to here. A failed reload thus leaves readers with the previous
  // tables, and a failed first load is tried again at the next request.
  if (result != CHARSET_OK)
    return result;
  for (Loaded &entry : loaded) {
    // Ownership passes to the atomic pointer, and the table it held goes to the retired list, not
    // to delete, because readers use tables without a lock. Each exchange is atomic on its own, so
    // during a reload a reader can see one encoding new and another still old.
    if (entry.pairs)
      retire(gPairTables[entry.id].exchange(entry.pairs.release(), std::memory_order_acq_rel));
    else
      retire(gByteTables[entry.id].exchange(entry.bytes.release(), std::memory_order_acq_rel));
  }
  return CHARSET_OK;
}

template <typename T>
int getTable(std::atomic<const T *> *tables, int id, const char *directory, const T **ppTable) {
  *ppTable = nullptr;
  int loadId = charsetGetLoadId(id);
  if (loadId < 0)
    return CHARSET_NO_TABLES;
  const T *table = tables[id].load(std::memory_order_acquire);
  if (table == nullptr) {
    std::lock_guard<std::mutex> hold(gFamilyLocks[loadId]);
    table = tables[id].load(std::memory_order_acquire);
    if (table == nullptr) {
      int result = loadFamilyLocked(loadId, directory);
      if (result != CHARSET_OK)
        return result;
      table = tables[id].load(std::memory_order_acquire);
      if (table == nullptr)
        return CHARSET_NO_TABLES;
    }
  }
  *ppTable = table;
  return CHARSET_OK;
}

} // namespace

int charsetIsValidEncoding(int id) { return id >= 0 && id < CHARSET_COUNT ? 1 : 0; }

int charsetIsSingleByte(int id) {
  if (id == CHARSET_ASCII)
    return 1;
  // The range tests rely on the order of the ids: Greek to Turkish and DOS Cyrillic to Latin 9
  // must each stay consecutive, with no multi-byte encoding between them.
  if (id >= CHARSET_GREEK && id <= CHARSET_TURKISH)
    return 1;
  if (id >= CHARSET_CYRILLIC_DOS && id <= CHARSET_LATIN9)
    return 1;
  return 0;
}

int charsetGetEncodingId(const char *name) {
  if (name == nullptr || *name == '\0')
    return -1;
  for (int id = 0; id < CHARSET_COUNT; id++) {
    if (hashCompareNoCase(name, kNames[id].internal) == 0)
      return id;
  }
  return -1;
}

int charsetLookupEncodingName(const char *name) { return charsetGetEncodingId(name); }

const char *charsetGetEncodingName(int id) {
  if (id == CHARSET_DEFAULT)
    return "Default";
  if (!charsetIsValidEncoding(id))
    return "Unknown";
  return kNames[id].internal;
}

int charsetGetEncodingIdFromIana(const char *name) {
  if (name == nullptr || *name == '\0')
    return -1;
  for (int id = 0; id < CHARSET_COUNT; id++) {
    if (hashCompareNoCase(name, kNames[id].iana) == 0)
      return id;
  }
  return -1;
}

const char *charsetGetIanaName(int id) {
  if (id == CHARSET_DEFAULT)
    return "Default";
  if (!charsetIsValidEncoding(id))
    return "Unknown";
  return kNames[id].iana;
}

// For <?xml version="1.0" encoding = 'UTF-8'?> the white space around '=' is skipped and the name
// is read up to the same kind of quote that opened it. The result is the id of UTF-8; an unknown
// name gives -1, as does a missing quote.
int charsetDetectXmlEncoding(const char *text) {
  if (text == nullptr || strstr(text, "<?xml ") == nullptr)
    return -1;
  const char *p = strstr(text, "encoding");
  if (p == nullptr)
    return -1;
  p += strlen("encoding");
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
    p++;
  if (*p != '=')
    return -1;
  p++;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
    p++;
  char quote = *p;
  if (quote != '"' && quote != '\'')
    return -1;
  const char *start = p + 1;
  const char *end = strchr(start, quote);
  if (end == nullptr)
    return -1;
  std::string name(start, end);
  return charsetGetEncodingIdFromIana(name.c_str());
}

char *charsetReplaceEncodingName(const char *text, int fromId, int toId) {
  if (text == nullptr)
    return nullptr;
  const char *from = charsetGetIanaName(fromId);
  const char *to = charsetGetIanaName(toId);
  // The two IANA names are passed as lists of one element each.
  return strReplaceEachNoCase(text, 1, &from, &to);
}

// Names the encoding whose family lock and loader fill the given one, or -1 when no table exists.
// The returned id is used as an index into gFamilyLocks, so it must be below CHARSET_COUNT.
int charsetGetLoadId(int id) {
  switch (id) {
  case CHARSET_GREEK_ISO: return CHARSET_GREEK;
  case CHARSET_HEBREW_ISO: return CHARSET_HEBREW;
  case CHARSET_ARABIC_ISO: return CHARSET_ARABIC;
  case CHARSET_CYRILLIC_KOI8: case CHARSET_CYRILLIC_ISO: case CHARSET_CYRILLIC_DOS:
    return CHARSET_CYRILLIC;
  case CHARSET_EASTERNEUROPEAN_ISO: return CHARSET_EASTERNEUROPEAN;
  case CHARSET_NORTHERNEUROPEAN_ISO: return CHARSET_NORTHERNEUROPEAN;
  case CHARSET_UTF8: case CHARSET_UCS2: case CHARSET_JIS: case CHARSET_EUC:
    return -1;
  default:
    return charsetIsValidEncoding(id) ? id : -1;
  }
}

int charsetLoadTables(int loadId, const char *tableDirectory) {
  // This test also keeps an invalid id from being used as an index into the locks.
  if (familyMembers(loadId).empty())
    return CHARSET_NO_TABLES;
  // Unlike the getters this loads even when tables are already published, replacing them on
  // success. The entity list is not read again once it is there.
  std::lock_guard<std::mutex> hold(gFamilyLocks[loadId]);
  return loadFamilyLocked(loadId, tableDirectory);
}

int charsetGetByteTable(int id, const char *tableDirectory, const CharsetByteTable **ppTable) {
  if (ppTable == nullptr)
    return CHARSET_BAD_ARGUMENT;
  if (!charsetIsSingleByte(id)) {
    *ppTable = nullptr;
    return CHARSET_NO_TABLES;
  }
  return getTable(gByteTables, id, tableDirectory, ppTable);
}

int charsetGetPairTable(int id, const char *tableDirectory, const CharsetPairTable **ppTable) {
  if (ppTable == nullptr)
    return CHARSET_BAD_ARGUMENT;
  if (!isPairEncoding(id)) {
    *ppTable = nullptr;
    return CHARSET_NO_TABLES;
  }
  return getTable(gPairTables, id, tableDirectory, ppTable);
}

int charsetIsEntity(uint32_t code) {
  // Does not load anything: the answer is 0 for every code until some family load has read the
  // entity list.
  const EntityBits *bits = gEntities.load(std::memory_order_acquire);
  if (bits == nullptr || code > 0xffff)
    return 0;
  return (bits->bits[code >> 6] >> (code & 63)) & 1 ? 1 : 0;
}

int charsetGetTradSimpMap(const char *tableDirectory, const uint16_t **ppMap) {
  if (ppMap == nullptr)
    return CHARSET_BAD_ARGUMENT;
  *ppMap = gTradSimp.load(std::memory_order_acquire);
  if (*ppMap != nullptr)
    return CHARSET_OK;
  std::lock_guard<std::mutex> hold(gTradSimpLock);
  *ppMap = gTradSimp.load(std::memory_order_acquire);
  if (*ppMap != nullptr)
    return CHARSET_OK;
  FilePtr f = openRead(joinPath(tableDirectory, kTradSimpFile));
  if (!f) {
    encodingLog("ERROR: Could not load file %s\n", kTradSimpFile);
    return CHARSET_TABLES_BAD;
  }
  // The array form of make_unique zeroes the elements, so characters the file does not list map to
  // 0.
  auto map = std::make_unique<uint16_t[]>(65536);
  std::string line;
  for (int n = 0; n < 65536 && readLine(f.get(), line, kCodeLineMax); n++) {
    long from, to;
    if (!parseCodeLine(line, from, to))
      continue;
    if (from < 0 || from > 65535 || to < 0 || to > 65535)
      continue;
    map[from] = static_cast<uint16_t>(to);
  }
  *ppMap = map.get();
  // The caller's pointer is taken before release gives up ownership. From here on the map belongs
  // to the process and callers must not free it.
  gTradSimp.store(map.release(), std::memory_order_release);
  return CHARSET_OK;
}

int charsetGetBig5GbTables(const char *tableDirectory, const CharsetBig5GbTables **ppTables) {
  if (ppTables == nullptr)
    return CHARSET_BAD_ARGUMENT;
  *ppTables = gBig5Gb.load(std::memory_order_acquire);
  if (*ppTables != nullptr)
    return CHARSET_OK;
  std::lock_guard<std::mutex> hold(gBig5GbLock);
  *ppTables = gBig5Gb.load(std::memory_order_acquire);
  if (*ppTables != nullptr)
    return CHARSET_OK;
  // A file in the current directory takes precedence over the one in the table directory.
  FilePtr f = openRead(kBig5GbLocalFile);
  if (!f)
    f = openRead(joinPath(tableDirectory, kBig5GbFile));
  if (!f)
    return CHARSET_TABLES_BAD;
  auto tables = std::make_unique<CharsetBig5GbTables>();
  memset(tables.get(), 0, sizeof *tables);
  // The whole file, split at every CR and LF: a file with CR line ends (or
  // with long lines) gives all its numbers too. Empty pieces are no numbers.
  std::string text;
  char chunk[8192];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f.get())) > 0)
    text.append(chunk, got);
  size_t count = 0;
  // The numbers are positional: the first CHARSET_BIG5_CELLS fill big5ToUcs2 and the next 65536
  // fill ucs2ToGb. A shorter file leaves the remaining cells 0, and numbers beyond the total are
  // ignored.
  const size_t total = CHARSET_BIG5_CELLS + 65536;
  size_t start = 0;
  while (start < text.size() && count < total) {
    size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string::npos)
      stop = text.size();
    if (stop > start) {
      std::string piece = text.substr(start, stop - start);
      long value = 0;
      // Text that is not a number still takes up a cell, as 0; skipping it would shift all later
      // numbers by one.
      if (!parseNumber(piece.c_str(), value))
        value = 0;
      uint16_t cell = static_cast<uint16_t>(value);
      if (count < CHARSET_BIG5_CELLS)
        tables->big5ToUcs2[count] = cell;
      else
        tables->ucs2ToGb[count - CHARSET_BIG5_CELLS] = cell;
      count++;
    }
    start = stop + 1;
  }
  *ppTables = tables.get();
  gBig5Gb.store(tables.release(), std::memory_order_release);
  return CHARSET_OK;
}
