/*
 * Maps field names, which are paths of parts joined by '/', to integer ids that keep their value
 * for the life of the table, and holds property bits, a weight and a hash-field row for each. The
 * table is loaded from a scrambled text file and saved back to it. New names enter through
 * appendEntry, which publishes the count last, so lookups run without a lock while additions,
 * property passes and saves share the writer mutex. Entry 0 is a placeholder that no lookup
 * returns; usable ids start at 1. The resolve functions turn field lists and paths from callers
 * into ids through the same lookup and wildcard matching.
 */
#include "engine/store/xmlfields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/core/enginemain.h"
#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/enginesettings.h"
#include "engine/store/fieldprop.h"
#include "foundation/hashtable.h"
#include "foundation/scramble.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/strquote.h"
#include "foundation/strsplit.h"
#include "foundation/url.h"
#include "foundation/utf8.h"
#include "foundation/wildcard.h"
#include "platform/osregistry.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configsave.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {

// Shared by all tables in the process. It goes to 1 when some entry matches a print property and
// is not reset here, even when that table is freed.
std::atomic<int32_t> g_printFields{0};

// Entries live in fixed chunks that are never moved, so a pointer from here stays valid until the
// table is freed. The acquire load pairs with the release store of the chunk in appendEntry, so a
// reader that sees the pointer also sees the zeroed entries behind it.
XmlFieldEntry *entryAt(const XmlFieldTable *table, int32_t id) {
  XmlFieldEntry *chunk = table->chunks[id / XMLFIELDS_CHUNK_SIZE].load(std::memory_order_acquire);
  return chunk ? &chunk[id % XMLFIELDS_CHUNK_SIZE] : nullptr;
}

uint32_t bucketOf(const char *name) { return hashString(name) % static_cast<uint32_t>(XMLFIELDS_BUCKETS); }

// The id of a normalised name through the hash chains; 0 when absent. A
// chain head is published before the count: a name whose id the count does
// not cover yet is absent still.
int32_t findName(const XmlFieldTable *table, const char *name) {
  int32_t id = table->buckets[bucketOf(name)].load(std::memory_order_acquire);
  // Id 0 ends a chain and also marks an empty bucket, which works because entry 0 is never linked
  // into one.
  while (id > 0) {
    const XmlFieldEntry *e = entryAt(table, id);
    if (!e) return 0;
    if (std::strcmp(e->name, name) == 0) return id < table->count.load(std::memory_order_acquire) ? id : 0;
    id = e->nextInBucket;
  }
  return 0;
}

// A copy of the name as the table stores it.
char *normaliseName(const XmlFieldTable *table, const char *name) {
  char *copy = strDup(name);
  // Names in a case-insensitive table are stored in upper case, so findName can compare with plain
  // strcmp; each name must pass through the same conversion before lookup or storage. The
  // conversion takes the pointer's address because it may replace the string, and on failure the
  // copy is still ours to free.
  if (copy && !table->caseSensitive && charsetUtf8ToUpperReplace(&copy) != 0) {
    std::free(copy);
    return nullptr;
  }
  return copy;
}

// The saved file holds one key=value pair per line, so a line break inside a name would split its
// TagName line and put stray text into the section. Bytes of 0x80 and above pass, which lets UTF-8
// names through.
bool hasControlChar(const char *name) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return true;
  return false;
}

// Derives the attribute part and its bit from the name alone, so a bit loaded from the file is set
// or cleared to agree with the name. attributeName points into e->name and must not be freed or
// outlive it.
void setAttribute(XmlFieldEntry *e) {
  const char *mark = std::strstr(e->name, XMLFIELDS_ATTRIBUTE_MARK);
  uint32_t bits = e->defaultProps.load(std::memory_order_relaxed);
  if (mark) {
    e->attributeName = mark + std::strlen(XMLFIELDS_ATTRIBUTE_MARK);
    bits |= XMLFIELD_ATTRIBUTE;
  } else {
    e->attributeName = nullptr;
    bits &= ~XMLFIELD_ATTRIBUTE;
  }
  e->defaultProps.store(bits, std::memory_order_relaxed);
}

bool matches(const char *list, const char *name) { return strMatchList(list, name, FIELDPROP_SEPARATORS) == 1; }

// A null or empty override leaves the property record's own field list in force, so a caller can
// override one property and leave the others alone.
const char *chooseList(const char *override, const char *own) { return override && *override ? override : own; }

// Computes an entry's bits and weight in locals and stores them at the end, so a concurrent reader
// sees the old bits or the new ones but no half-built set. Callers hold the writer mutex or own a
// table that is not shared yet.
void applyToEntry(XmlFieldEntry *e, const FieldPropertyTable *props, const HashFieldEntry *rows, int32_t rowCount,
                  const XmlFieldOverrides *o) {
  static const XmlFieldOverrides none{};
  if (!o) o = &none;
  // Starting from the default bits means that matching only adds properties. A bit already saved
  // for the entry stays set even when no record names the field now.
  uint32_t bits = e->defaultProps.load(std::memory_order_relaxed);
  int32_t weight = e->weight.load(std::memory_order_relaxed);
  const char *name = e->name;
  for (int32_t i = 0; props && i < props->count; i++) {
    const FieldProperty &p = props->records[i];
    if (p.index && matches(chooseList(o->index, p.fields), name)) {
      bits |= XMLFIELD_INDEXED;
      // The last matching index or flatten record decides the weight: if records with weights 3
      // and 5 both match, in that order, the entry ends with 5. Without a match the earlier weight
      // remains.
      weight = p.weight;
    }
    if (p.source && matches(p.fields, name)) bits |= XMLFIELD_SOURCE;
    if (p.expireDate && matches(chooseList(o->expiryDate, p.fields), name)) bits |= XMLFIELD_EXPIRY_DATE;
    if (p.date && matches(chooseList(o->date, p.fields), name)) bits |= XMLFIELD_DATE;
    if (p.database && matches(chooseList(o->database, p.fields), name)) bits |= XMLFIELD_DATABASE;
    if (p.sectionBreak && matches(chooseList(o->section, p.fields), name)) bits |= XMLFIELD_SECTION;
    if (p.language && matches(chooseList(o->language, p.fields), name)) bits |= XMLFIELD_LANGUAGE;
    if (p.title && matches(chooseList(o->title, p.fields), name)) bits |= XMLFIELD_TITLE;
    if (p.print && matches(p.fields, name)) {
      bits |= XMLFIELD_PRINTED;
      g_printFields.store(1, std::memory_order_relaxed);
    }
    if (p.flattenIndex && matches(chooseList(o->flatten, p.fields), name)) {
      bits |= XMLFIELD_FLATTEN;
      weight = p.weight;
    }
    if (p.hidden && matches(p.fields, name)) bits |= XMLFIELD_HIDDEN;
    // A best-terms field is also made hidden, whether or not a separate hidden record names it.
    if (p.bestTerms && matches(p.fields, name)) bits |= XMLFIELD_BEST_TERMS | XMLFIELD_HIDDEN;
    if (p.invertedAgent && matches(p.fields, name)) bits |= XMLFIELD_INVERTED_AGENT;
    if (p.stored && matches(p.fields, name)) bits |= XMLFIELD_STORED;
  }
  // Only an entry still at -1 looks for a row, and the first matching row wins. Once set, the row
  // number is kept, and also saved, so a later pass does not move the field to another row.
  if (e->hashField.load(std::memory_order_relaxed) == -1) {
    for (int32_t r = 0; rows && r < rowCount; r++) {
      if (rows[r].fieldSpec && matches(rows[r].fieldSpec, name)) {
        e->hashField.store(r, std::memory_order_relaxed);
        bits |= XMLFIELD_REFERENCE;
        break;
      }
    }
  }
  e->weight.store(weight, std::memory_order_relaxed);
  e->properties.store(bits, std::memory_order_relaxed);
}

// The current properties and settings rows, applied to one entry.
void applyCurrent(XmlFieldEntry *e) {
  // Both shared pointers are held for the whole call, because applyToEntry works on raw pointers
  // into these tables and another thread may install new ones meanwhile.
  std::shared_ptr<const FieldPropertyTable> props = fieldpropGetTable();
  std::shared_ptr<const EngineSettings> s = settingsGet();
  applyToEntry(e, props.get(), s ? s->hashFields : nullptr, s ? s->hashFieldCount : 0, nullptr);
}

// Appends an entry under the writer mutex: its id, or a negative code. The
// name is taken over (freed on failure). The entry is complete, and its
// chunk published, and its hash chain head, before the count: every id below
// the count is found through the hash, and findName finds no id above it.
int32_t appendEntry(XmlFieldTable *table, char *name, int32_t numDocs, int32_t averageByteLen, int32_t hashField,
                    uint32_t defaultProps, bool apply) {
  int32_t id = table->count.load(std::memory_order_relaxed);
  if (id >= XMLFIELDS_MAX_ENTRIES) {
    std::free(name);
    return XMLFIELDS_ERR_FULL;
  }
  // A chunk is made when the first id that falls in it is needed. If that allocation fails, the
  // count is unchanged and the table remains usable.
  std::atomic<XmlFieldEntry *> &slot = table->chunks[id / XMLFIELDS_CHUNK_SIZE];
  if (!slot.load(std::memory_order_relaxed)) {
    XmlFieldEntry *chunk = new (std::nothrow) XmlFieldEntry[XMLFIELDS_CHUNK_SIZE]();
    if (!chunk) {
      std::free(name);
      return XMLFIELDS_ERR_MEMORY;
    }
    slot.store(chunk, std::memory_order_release);
  }
  XmlFieldEntry *e = entryAt(table, id);
  e->numDocs = numDocs;
  e->averageByteLen = averageByteLen;
  e->weight.store(0, std::memory_order_relaxed);
  e->hashField.store(hashField, std::memory_order_relaxed);
  e->name = name;
  e->defaultProps.store(defaultProps, std::memory_order_relaxed);
  setAttribute(e);
  e->properties.store(e->defaultProps.load(std::memory_order_relaxed), std::memory_order_relaxed);
  if (apply) {
    applyCurrent(e);
    // The computed bits become the defaults as well, since xmlfieldsSave writes defaultProps and
    // the next load starts from them.
    e->defaultProps.store(e->properties.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  // A repeated name can come from a loaded file. It still takes its own id, so the ids after it do
  // not shift, but it is left out of the hash chain.
  bool inHash = id > 0 && findName(table, name) == 0;  // entry 0 is never found; a repeated name keeps its first id
  std::atomic<int32_t> &head = table->buckets[bucketOf(name)];
  e->nextInBucket = inHash ? head.load(std::memory_order_relaxed) : 0;
  if (inHash) head.store(id, std::memory_order_release);
  // The release store pairs with the acquire load in xmlfieldsGetCount and findName: a reader that
  // sees the new count sees the finished entry. Moving it earlier would expose an entry without a
  // name.
  table->count.store(id + 1, std::memory_order_release);
  return id;
}

// Makes an empty table that knows its file path, for example "data/names" from "data" and "names";
// a null directory becomes "." and a null file name the default one. Returns null, with nothing
// left allocated, when memory runs out.
XmlFieldTable *newTable(const char *directory, const char *fileName, int caseSensitive) {
  auto *table = new (std::nothrow) XmlFieldTable();
  if (!table) return nullptr;
  try {
    std::string path = std::string(directory ? directory : ".") + "/" + (fileName ? fileName : XMLFIELDS_FILE_NAME);
    table->fileName = strDup(path.c_str());
  } catch (...) {
    table->fileName = nullptr;
  }
  table->caseSensitive = caseSensitive ? 1 : 0;
  if (!table->fileName) {
    delete table;
    return nullptr;
  }
  return table;
}

void appendTag(std::string &out, int32_t id, const char *name, int32_t props, int32_t hashField, int32_t numDocs,
               int32_t averageByteLen) {
  char line[128];
  std::snprintf(line, sizeof line, "[tag_%d]\nTagName=", id);
  out += line;
  out += name ? name : "";
  // The name is appended to the string directly because its length is not bounded, while this part
  // fits the buffer: 52 fixed characters and four numbers of at most 11 characters make 96.
  std::snprintf(line, sizeof line, "\nDefaultProps=%d\nHashField=%d\nNumDocs=%d\nAverageByteLen=%d\n\n", props,
                hashField, numDocs, averageByteLen);
  out += line;
}

// Scrambles the text and writes it through the crash-safe save.
int writeScrambled(const char *path, std::string &text) {
  // The text is scrambled in place, so the caller's string is no longer readable after this call.
  scrambleBytes(text.data(), text.size());
  return configWriteReplace(path, text.data(), text.size()) == CONFIG_OK ? XMLFIELDS_OK : XMLFIELDS_ERR_WRITE;
}

void setDbError(uint32_t value) { osRegSetDword(OS_REG_HKLM, ENGINE_SERVER_KEY, "DBError", value); }

}  // namespace

// Writes a file holding only the placeholder as tag_0. Without it the first real name would
// receive id 0, which findName treats as the end of a chain and so could not find.
int xmlfieldsWriteNew(const char *directory, const char *fileName) {
  if (!directory || !fileName) return XMLFIELDS_ERR_ABSENT;
  try {
    std::string text = "[XMLTags]\n0=tag_0\n\n";
    appendTag(text, 0, XMLFIELDS_INVALID_NAME, 0, 0, 0, 0);
    text += "\n";
    return writeScrambled((std::string(directory) + "/" + fileName).c_str(), text);
  } catch (...) {
    return XMLFIELDS_ERR_MEMORY;
  }
}

// Failure to create the file is fatal: it is logged and the service is ended.
void xmlfieldsCreateFile(const char *directory, const char *fileName) {
  if (xmlfieldsWriteNew(directory, fileName) != XMLFIELDS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to create %s/%s - Exiting\n", directory ? directory : "",
                    fileName ? fileName : "");
    serviceExit(-1);
  }
}

// Builds the table privately and hands it over only when the load has succeeded, so appendEntry
// needs no mutex here. The holder must be null on entry; on failure it stays null and the partial
// table is freed.
int xmlfieldsOpen(XmlFieldTable **out, const char *directory, const char *fileName, int caseSensitive) {
  if (!out || *out) return XMLFIELDS_ERR_ABSENT;
  XmlFieldTable *table = newTable(directory, fileName, caseSensitive);
  if (!table) return XMLFIELDS_ERR_MEMORY;
  ConfigFile *cfg = nullptr;
  if (configOpenFlags(&cfg, table->fileName, 0) != CONFIG_OK || !cfg) {
    xmlfieldsFree(&table);
    return XMLFIELDS_ERR_READ;
  }
  int rc = XMLFIELDS_OK;
  for (int32_t i = 0; rc == XMLFIELDS_OK; i++) {
    char key[16];
    std::snprintf(key, sizeof key, "%d", i);
    char *section = configLookupInSection(cfg, "XMLTags", key);
    // Reading stops at the first missing number. With keys 0, 1, 2 and 4 the table gets three
    // entries and key 4 is not read, so the numbering must have no gaps.
    if (!section || !*section) {
      std::free(section);
      break;
    }
    char *name = configLookupInSection(cfg, section, "TagName");
    // A section without a name still takes a slot, because the id is the position in the list;
    // skipping it would renumber the fields that follow.
    if (!name) name = strDup("");
    int32_t props = 0, hashField = 0, numDocs = 0, averageByteLen = 0;
    configGetInt(cfg, section, "DefaultProps", &props, 0);
    configGetInt(cfg, section, "HashField", &hashField, 0);
    configGetInt(cfg, section, "NumDocs", &numDocs, 0);
    configGetInt(cfg, section, "AverageByteLen", &averageByteLen, 0);
    std::free(section);
    if (!name) {
      rc = XMLFIELDS_ERR_MEMORY;
      break;
    }
    if (!caseSensitive && charsetUtf8ToUpperReplace(&name) != 0) {
      std::free(name);
      rc = XMLFIELDS_ERR_MEMORY;
      break;
    }
    // The name belongs to appendEntry from here on, whether it succeeds or fails, so neither path
    // below frees it. The current properties are applied at once, on top of the saved bits.
    int32_t id = appendEntry(table, name, numDocs, averageByteLen, hashField, static_cast<uint32_t>(props), true);
    // A full table is no error here: the names read so far are kept and the load succeeds.
    if (id == XMLFIELDS_ERR_FULL) break;  // ids beyond 16 bits are never made
    if (id < 0) rc = id;
  }
  configFree(&cfg);
  if (rc == XMLFIELDS_OK && xmlfieldsGetCount(table) == 0) rc = XMLFIELDS_ERR_EMPTY;
  if (rc != XMLFIELDS_OK) {
    xmlfieldsFree(&table);
    return rc;
  }
  *out = table;
  return XMLFIELDS_OK;
}

// The startup form of xmlfieldsOpen: any failure is logged and ends the service, so a caller gets
// a usable table and need not handle error codes. Unreadable and empty files also leave a distinct
// DBError value in the registry, 7 and 6.
XmlFieldTable *xmlfieldsLoad(const char *directory, const char *fileName, int caseSensitive) {
  XmlFieldTable *table = nullptr;
  int rc = xmlfieldsOpen(&table, directory, fileName, caseSensitive);
  std::string path = std::string(directory ? directory : ".") + "/" + (fileName ? fileName : "");
  switch (rc) {
    case XMLFIELDS_OK:
      elogApplication(LOG_LEVEL_FULL, "Loaded %d field names\n", xmlfieldsGetCount(table));
      elogApplication(LOG_LEVEL_FULL, "Loaded %d XML fields.\n", xmlfieldsGetCount(table));
      return table;
    case XMLFIELDS_ERR_READ:
      elogApplication(LOG_LEVEL_ALWAYS, "Cannot read file %s - Exiting\n", path.c_str());
      setDbError(7);
      break;
    case XMLFIELDS_ERR_EMPTY:
      elogApplication(LOG_LEVEL_FULL, "Loaded %d field names\n", 0);
      elogApplication(LOG_LEVEL_FULL, "%s is . Exiting\n", path.c_str());
      setDbError(6);
      break;
    default:
      elogApplication(LOG_LEVEL_ALWAYS, "Cannot allocate memory for field names\n");
      break;
  }
  serviceExit(-1);
  return nullptr;
}

int xmlfieldsSave(XmlFieldTable *table) {
  if (!table) return XMLFIELDS_ERR_ABSENT;
  // Held across the file write too, so the index and the sections describe the same entries with
  // no addition or property pass in between. Lookups of existing names go on, but adding a name
  // waits for the disk.
  std::lock_guard<std::mutex> hold(table->writer);
  int rc;
  try {
    int32_t count = table->count.load(std::memory_order_acquire);
    std::string text = "[XMLTags]\n";
    char line[64];
    for (int32_t id = 0; id < count; id++) {
      // The index key equals the id, which is how a reload gives each field the same id again.
      std::snprintf(line, sizeof line, "%d=tag_%d\n", id, id);
      text += line;
    }
    text += "\n";
    for (int32_t id = 0; id < count; id++) {
      const XmlFieldEntry *e = entryAt(table, id);
      appendTag(text, id, e->name, static_cast<int32_t>(e->defaultProps.load(std::memory_order_relaxed)),
                e->hashField.load(std::memory_order_relaxed), e->numDocs, e->averageByteLen);
    }
    text += "\n";
    rc = writeScrambled(table->fileName, text);
  } catch (...) {
    rc = XMLFIELDS_ERR_MEMORY;
  }
  if (rc != XMLFIELDS_OK)
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to save the field names to %s; the previous file is kept.\n",
                    table->fileName);
  return rc;
}

// Takes no lock, so the caller must make sure that no other thread still uses the table or a name
// pointer obtained from it. The holder is cleared, and a null holder or table is accepted.
void xmlfieldsFree(XmlFieldTable **holder) {
  if (!holder || !*holder) return;
  XmlFieldTable *table = *holder;
  int32_t count = table->count.load(std::memory_order_acquire);
  // Going up to the count reaches every name, since appendEntry stores a name only after its
  // failure exits. Attribute names need no free, as they point into these strings.
  for (int32_t id = 0; id < count; id++) std::free(entryAt(table, id)->name);
  for (auto &chunk : table->chunks) delete[] chunk.load(std::memory_order_relaxed);
  std::free(table->fileName);
  delete table;
  *holder = nullptr;
}

// Returns the id of a name, adding it when create is set. The first lookup runs without the mutex,
// so the common case of a known name does not wait for writers; with create 0 the table is never
// changed.
int32_t xmlfieldsAddField(XmlFieldTable *table, const char *name, int create) {
  if (!table || !name) return XMLFIELDS_ERR_ABSENT;
  char *key = normaliseName(table, name);
  if (!key) {
    if (create) elogApplication(LOG_LEVEL_ALWAYS, "Out of memory - unable to allocate space for xmlfieldnames\n");
    return XMLFIELDS_ERR_MEMORY;
  }
  int32_t id = findName(table, key);
  if (id > 0 || !create) {
    std::free(key);
    return id > 0 ? id : XMLFIELDS_ERR_ABSENT;
  }
  // Checked only when a name is about to be added, so a name already loaded from the file is still
  // found.
  if (hasControlChar(key)) {
    elogApplication(LOG_LEVEL_ERROR, "Error: the field name \"%s\" holds a control character and is refused\n", key);
    std::free(key);
    return XMLFIELDS_ERR_NAME;
  }
  std::lock_guard<std::mutex> hold(table->writer);
  // Without this second lookup under the mutex, two threads adding the same new name would each
  // append it and receive different ids.
  id = findName(table, key);  // another writer may have added it meanwhile
  if (id > 0) {
    std::free(key);
    return id;
  }
  // The -1 lets applyToEntry look for this field's hash row; a loaded entry brings its saved row
  // number instead.
  id = appendEntry(table, key, 0, 0, -1, 0, true);
  // The message prints the caller's name because appendEntry has already freed the key. The limit
  // shown is one less than the table size, as entry 0 holds no real field.
  if (id == XMLFIELDS_ERR_FULL)
    elogApplication(LOG_LEVEL_ERROR,
                    "Error: the field-name table is full (%d names); the field \"%s\" cannot be added\n",
                    XMLFIELDS_MAX_ENTRIES - 1, name);
  else if (id == XMLFIELDS_ERR_MEMORY)
    elogApplication(LOG_LEVEL_ALWAYS, "Out of memory - unable to allocate space for xmlfieldnames\n");
  return id;
}

// Includes the placeholder, so a table with two real fields returns 3 and valid field ids run from
// 1 to the count minus 1.
int32_t xmlfieldsGetCount(const XmlFieldTable *table) {
  return table ? table->count.load(std::memory_order_acquire) : 0;
}

// The bounds test against the published count comes first, so entryAt is not asked for a chunk
// that may not exist. Id 0 is accepted here, unlike in the name functions below.
const XmlFieldEntry *xmlfieldsGetEntry(const XmlFieldTable *table, int32_t id) {
  if (!table || id < 0 || id >= xmlfieldsGetCount(table)) return nullptr;
  return entryAt(table, id);
}

uint32_t xmlfieldsGetProperties(const XmlFieldTable *table, int32_t id) {
  const XmlFieldEntry *e = xmlfieldsGetEntry(table, id);
  return e ? e->properties.load(std::memory_order_relaxed) : 0;
}

// Unknown ids and id 0 give an empty string, not null, so callers can use the result directly. The
// pointer belongs to the table.
const char *xmlfieldsGetName(const XmlFieldTable *table, int32_t id) {
  if (id < 1) return "";
  const XmlFieldEntry *e = xmlfieldsGetEntry(table, id);
  return e && e->name ? e->name : "";
}

// "DOC/HEAD/TITLE" gives "TITLE", and a name without a slash is returned whole. The result points
// into the stored name.
const char *xmlfieldsGetShortName(const XmlFieldTable *table, int32_t id) {
  const char *name = xmlfieldsGetName(table, id);
  const char *slash = std::strrchr(name, '/');
  return slash ? slash + 1 : name;
}

const char *xmlfieldsGetAttributeName(const XmlFieldTable *table, int32_t id) {
  if (id < 1) return "";
  const XmlFieldEntry *e = xmlfieldsGetEntry(table, id);
  return e && e->attributeName ? e->attributeName : "";
}

int xmlfieldsCopyName(const XmlFieldTable *table, int32_t id, StringBuffer *buffer) {
  if (!buffer) return 0;
  // The buffer is cleared before the id is checked, so after a return of 0 it is empty and holds
  // no earlier name.
  strbufClear(buffer);
  if (id < 1 || !xmlfieldsGetEntry(table, id)) return 0;
  strbufAppend(buffer, xmlfieldsGetName(table, id));
  return 1;
}

// Recomputes every entry, the placeholder included, under the writer mutex so that no field is
// added halfway through. Readers are not stopped, and during the pass may see some fields updated
// and others not.
void xmlfieldsApplyPropertiesWith(XmlFieldTable *table, const FieldPropertyTable *properties,
                                  const HashFieldEntry *hashFields, int32_t hashFieldCount,
                                  const XmlFieldOverrides *overrides) {
  if (!table) return;
  std::lock_guard<std::mutex> hold(table->writer);
  int32_t count = table->count.load(std::memory_order_acquire);
  for (int32_t id = 0; id < count; id++) {
    XmlFieldEntry *e = entryAt(table, id);
    applyToEntry(e, properties, hashFields, hashFieldCount, overrides);
    e->defaultProps.store(e->properties.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
}

void xmlfieldsApplyProperties(XmlFieldTable *table, const char *indexFields, const char *dateFields,
                              const char *expiryDateFields, const char *sectionFields, const char *databaseFields,
                              const char *flattenFields, const char *languageFields, int32_t, int32_t,
                              const char *titleFields, int32_t) {
  // These are all strings filled in by position, so a swapped pair would still compile; the order
  // must follow the members of XmlFieldOverrides. The unnamed integer parameters are ignored.
  XmlFieldOverrides o{indexFields,    dateFields,    expiryDateFields, sectionFields,
                      databaseFields, flattenFields, languageFields,   titleFields};
  std::shared_ptr<const FieldPropertyTable> props = fieldpropGetTable();
  std::shared_ptr<const EngineSettings> s = settingsGet();
  xmlfieldsApplyPropertiesWith(table, props.get(), s ? s->hashFields : nullptr, s ? s->hashFieldCount : 0, &o);
}

int xmlfieldsPrintFieldsPresent() { return g_printFields.load(std::memory_order_relaxed); }

// Expands a list of names or patterns to field ids, in token order and by rising id within a
// token. A field matched by two tokens appears twice. The caller frees the array; null with count
// 0 means no match, a bad argument or no memory.
int32_t *xmlfieldsMatchFieldList(const XmlFieldTable *table, const char *fieldList, int32_t *count) {
  if (count) *count = 0;
  if (!table || !fieldList || !count) return nullptr;
  char *text = strDup(fieldList);
  if (!text) return nullptr;
  // Decoding comes before the case change and the split, so escaped letters are converted too and
  // an escaped comma separates tokens like a plain one.
  urlDecode(text);
  if (!table->caseSensitive && charsetUtf8ToUpperReplace(&text) != 0) {
    std::free(text);
    return nullptr;
  }
  std::vector<int32_t> ids;
  try {
    int32_t total = xmlfieldsGetCount(table);
    std::string token;
    auto flush = [&]() {
      if (token.empty()) return;
      std::string pattern;
      if (token[0] == '*') pattern = token;
      else if (token[0] == '/') pattern = token.substr(1);
      else pattern = "*/" + token;
      for (int32_t id = 1; id < total; id++)
        if (strWildcardMatch(pattern.c_str(), entryAt(table, id)->name) == 1) ids.push_back(id);
      token.clear();
    };
    for (const char *p = text;; ++p) {
      // The terminating zero counts as a separator, so the last token is matched before the loop
      // ends. Repeated separators give empty tokens, which flush ignores.
      if (*p == '\0' || *p == ',' || *p == ' ' || *p == '+') {
        flush();
        if (!*p) break;
      } else {
        token += *p;
      }
    }
  } catch (...) {
    std::free(text);
    return nullptr;
  }
  std::free(text);
  if (ids.empty()) return nullptr;
  auto *result = static_cast<int32_t *>(std::malloc(ids.size() * sizeof(int32_t)));
  if (!result) return nullptr;
  std::memcpy(result, ids.data(), ids.size() * sizeof(int32_t));
  *count = static_cast<int32_t>(ids.size());
  return result;
}

// Finds both the hash-field row for a whole list and the ids of its fields. It returns 1 even when
// nothing matches, so callers must look at the count; 0 means bad arguments or no memory while the
// row was sought.
int xmlfieldsResolveFieldListIn(const XmlFieldTable *table, const HashFieldEntry *hashFields,
                                int32_t hashFieldCount, const char *fieldList, int32_t *hashIndex, int32_t *count,
                                int32_t **ids) {
  if (!fieldList || !hashIndex || !count || !ids) return 0;
  *hashIndex = 0;
  *count = 0;
  *ids = nullptr;
  try {
    // The first token ends at ',' or ' ', the following ones at ',' only.
    std::string normalised;
    std::string s(fieldList);
    size_t pos = 0;
    bool first = true;
    while (pos < s.size()) {
      const char *seps = first ? ", " : ",";
      size_t start = s.find_first_not_of(seps, pos);
      if (start == std::string::npos) break;
      size_t end = s.find_first_of(seps, start);
      if (end == std::string::npos) end = s.size();
      std::string token = s.substr(start, end - start);
      if (!normalised.empty()) normalised += ",";
      if (!engineIsFieldPath(token.c_str())) normalised += "*/";
      normalised += token;
      pos = end;
      first = false;
    }
    for (int32_t r = 0; hashFields && r < hashFieldCount; r++) {
      // The row's specification is the pattern and the whole normalised list is the text, so the
      // order of names matters. The first matching row is taken; without one the index stays 0,
      // the same value as a match on row 0.
      if (hashFields[r].fieldSpec && strWildcardMatch(hashFields[r].fieldSpec, normalised.c_str()) == 1) {
        *hashIndex = r;
        break;
      }
    }
  } catch (...) {
    return 0;
  }
  *ids = xmlfieldsMatchFieldList(table, fieldList, count);
  return 1;
}

int xmlfieldsResolveFieldList(const char *fieldList, int32_t *hashIndex, int32_t *count, int32_t **ids) {
  // Both snapshots are kept until the call returns, since the table and rows are passed on as raw
  // pointers. Without engine information the table is null and the result is an empty id list.
  std::shared_ptr<const EngineInfo> info = engineGetInfo();
  std::shared_ptr<const EngineSettings> s = settingsGet();
  return xmlfieldsResolveFieldListIn(info ? info->xmlFields : nullptr, s ? s->hashFields : nullptr,
                                     s ? s->hashFieldCount : 0, fieldList, hashIndex, count, ids);
}

// Turns "A/B/C" into "A", "A/B" and "A/B/C", outermost first. The caller owns the array and its
// strings and releases them with strArrayFree, as xmlfieldsResolvePathIn does.
int xmlfieldsSplitPath(const char *path, int32_t *count, char ***prefixes) {
  if (!path || !count || !prefixes) return 0;
  *count = 0;
  *prefixes = nullptr;
  int32_t n = 0;
  char **parts = nullptr;
  if (!strSplitByChar(path, &n, &parts, '/') || n < 1) {
    strArrayFree(&n, &parts);
    return 0;
  }
  // Zeroed so that cleanup after a failure partway can free every slot, including those not filled
  // yet.
  auto **out = static_cast<char **>(std::calloc(static_cast<size_t>(n), sizeof(char *)));
  bool ok = out != nullptr;
  try {
    std::string joined;
    for (int32_t i = 0; ok && i < n; i++) {
      if (i) joined += "/";
      joined += parts[i] ? parts[i] : "";
      out[i] = strDup(joined.c_str());
      ok = out[i] != nullptr;
    }
  } catch (...) {
    ok = false;
  }
  // The length is saved first because strArrayFree receives the address of n and may change it,
  // while the cleanup and the result still need the number.
  int32_t total = n;
  strArrayFree(&n, &parts);
  if (!ok) {
    if (out) {
      for (int32_t i = 0; i < total; i++) std::free(out[i]);
      std::free(out);
    }
    return 0;
  }
  *count = total;
  *prefixes = out;
  return 1;
}

// Gives an id for each level of a path, adding missing levels from the outermost inwards. If the
// table holds only "DOC" as id 1, "DOC/HEAD/TITLE" yields ids 1, 2, 3 and created flags 0, 1, 1.
// The caller frees both arrays.
int xmlfieldsResolvePathIn(XmlFieldTable *table, const char *path, int32_t *count, int32_t **ids,
                           int32_t **created) {
  if (!table || !path || !*path || !count || !ids || !created) return 0;
  *count = 0;
  *ids = nullptr;
  *created = nullptr;
  int32_t n = 0;
  char **prefixes = nullptr;
  if (!xmlfieldsSplitPath(path, &n, &prefixes)) return 0;
  auto *outIds = static_cast<int32_t *>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
  auto *outCreated = static_cast<int32_t *>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
  bool ok = outIds && outCreated;
  for (int32_t i = 0; ok && i < n; i++) {
    int32_t id = xmlfieldsAddField(table, prefixes[i], 0);
    // Looking up first, without create, is what tells an existing level from a new one, as the
    // creating call returns an id in both cases.
    if (id <= 0) {
      id = xmlfieldsAddField(table, prefixes[i], 1);
      outCreated[i] = 1;
    }
    outIds[i] = id;
    // A level that cannot be added fails the whole call and both arrays are freed, but levels
    // added before it remain in the table.
    ok = id > 0;
  }
  int32_t total = n;
  strArrayFree(&n, &prefixes);
  if (!ok) {
    std::free(outIds);
    std::free(outCreated);
    return 0;
  }
  *count = total;
  *ids = outIds;
  *created = outCreated;
  return 1;
}

int xmlfieldsResolvePath(const char *path, int32_t *count, int32_t **ids, int32_t **created) {
  std::shared_ptr<const EngineInfo> info = engineGetInfo();
  return xmlfieldsResolvePathIn(info ? info->xmlFields : nullptr, path, count, ids, created);
}
