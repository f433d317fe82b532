// xmlfields: the XML field-name table. Every field of a document is named by
// a path (DOCUMENT/TITLE); the engine stores and indexes fields by a small
// id instead. The table maps names to ids and back and holds, per field, the
// property bits that decide how the field is treated. Ids are positions in
// the table and never change; id 0 is a reserved invalid entry. Ids are
// stored in 16 bits elsewhere, so the table holds at most 65,536 entries
// (ids 0 to 65,535); a further name is refused with XMLFIELDS_ERR_FULL.
//
// Threads: one writer at a time adds names (adding takes the table's writer
// mutex), while any number of readers look names up and read entries
// without a lock. Entries never move (they live in fixed chunks), each entry
// is complete before the count that covers it is published (release; readers
// acquire), and the name hash is a chained table whose chain heads and links
// are published the same way, so a reader never sees a half-made entry or
// chain. Names are immutable once published; the weight, hash field and
// property words are atomics, since a configuration reload applies the
// properties again while queries read them.
//
// File: "xmln.db" is a configuration text ([XMLTags] and one [tag_<id>]
// section per id) stored scrambled. xmlfieldsSave writes it through the
// configuration layer's crash-safe save (temporary file, flush, one rename),
// so the file on disk is always the old or the new one whole; a failed save
// is reported. xmlfieldsCreateFile and xmlfieldsLoad end the process on
// failure, as the engine's start-up requires; xmlfieldsOpen and
// xmlfieldsWriteNew report the same failures as codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct StringBuffer;
struct FieldPropertyTable;
struct HashFieldEntry;

// Results.
constexpr int XMLFIELDS_OK = 0;
constexpr int XMLFIELDS_ERR_ABSENT = -1;    // the name is not in the table (no create flag); bad argument
constexpr int XMLFIELDS_ERR_FULL = -2;      // 65,536 entries: ids would no longer fit in 16 bits
constexpr int XMLFIELDS_ERR_MEMORY = -3;    // out of memory
constexpr int XMLFIELDS_ERR_READ = -4;      // the file cannot be read
constexpr int XMLFIELDS_ERR_EMPTY = -5;     // the file holds no XMLTags entries
constexpr int XMLFIELDS_ERR_WRITE = -6;     // the file cannot be written (the old one stays)
constexpr int XMLFIELDS_ERR_NAME = -7;      // a name holding a control character (it would not read back)

constexpr int32_t XMLFIELDS_MAX_ENTRIES = 65536;
constexpr int32_t XMLFIELDS_CHUNK_SIZE = 256;
constexpr int32_t XMLFIELDS_CHUNK_COUNT = XMLFIELDS_MAX_ENTRIES / XMLFIELDS_CHUNK_SIZE;
constexpr int32_t XMLFIELDS_BUCKETS = 4096;
constexpr const char *XMLFIELDS_FILE_NAME = "xmln.db";
constexpr const char *XMLFIELDS_INVALID_NAME = "_$INVALID$_";
constexpr const char *XMLFIELDS_ATTRIBUTE_MARK = "/_ATTR_";

// Property bits.
constexpr uint32_t XMLFIELD_INDEXED = 0x1;
constexpr uint32_t XMLFIELD_REFERENCE = 0x2;
constexpr uint32_t XMLFIELD_DATE = 0x4;
constexpr uint32_t XMLFIELD_EXPIRY_DATE = 0x8;
constexpr uint32_t XMLFIELD_SECTION = 0x10;
constexpr uint32_t XMLFIELD_DATABASE = 0x20;
constexpr uint32_t XMLFIELD_ATTRIBUTE = 0x40;
constexpr uint32_t XMLFIELD_FLATTEN = 0x80;
constexpr uint32_t XMLFIELD_HIDDEN = 0x400;
constexpr uint32_t XMLFIELD_LANGUAGE = 0x800;
constexpr uint32_t XMLFIELD_TITLE = 0x8000;
constexpr uint32_t XMLFIELD_PRINTED = 0x10000;
constexpr uint32_t XMLFIELD_INVERTED_AGENT = 0x40000;
constexpr uint32_t XMLFIELD_BEST_TERMS = 0x200000;
constexpr uint32_t XMLFIELD_SOURCE = 0x800000;
constexpr uint32_t XMLFIELD_STORED = 0x2000000;

struct XmlFieldEntry {
  int32_t numDocs;                    // carried between file and memory
  int32_t averageByteLen;             // the same
  std::atomic<int32_t> weight;        // of the last matching Index or FlattenIndex property; 0 until one
  std::atomic<int32_t> hashField;     // hash field row of the reference the field feeds; -1 none
  char *name;                         // the path, upper-cased unless case-sensitive (owned, immutable)
  const char *attributeName;          // after "/_ATTR_" inside name; NULL otherwise
  std::atomic<uint32_t> defaultProps; // the stored bits ("DefaultProps")
  std::atomic<uint32_t> properties;   // the effective bits
  int32_t nextInBucket;               // next id of its hash chain, 0 at the end (set before publication)
};

struct XmlFieldTable {
  std::atomic<int32_t> count;         // published entries (release on add, acquire on read)
  int32_t caseSensitive;
  char *fileName;                     // directory + "/" + file name, owned
  std::atomic<XmlFieldEntry *> chunks[XMLFIELDS_CHUNK_COUNT];  // XMLFIELDS_CHUNK_SIZE entries each
  std::atomic<int32_t> buckets[XMLFIELDS_BUCKETS];             // chain heads, 0 = empty
  std::mutex writer;                  // adds, saves and property applications
};

// The per-job field lists that replace, for their property type, the field
// lists of the configured properties (NULL or empty: the property's own).
struct XmlFieldOverrides {
  const char *index, *date, *expiryDate, *section, *database, *flatten, *language, *title;
};

// ---- The file ----

// Writes a new file holding only tag_0 ("_$INVALID$_", all numbers 0),
// scrambled, through the crash-safe save: XMLFIELDS_OK or _ERR_WRITE.
int xmlfieldsWriteNew(const char *directory, const char *fileName);
// xmlfieldsWriteNew; a failure logs "Unable to create %s/%s - Exiting\n"
// and ends the process (serviceExit (-1)).
void xmlfieldsCreateFile(const char *directory, const char *fileName);

// Opens "<directory>/<fileName>" into *out (which must hold NULL and stays
// NULL on failure): XMLFIELDS_OK, _ERR_READ, _ERR_EMPTY, _ERR_MEMORY. The
// current field properties are applied to every entry.
int xmlfieldsOpen(XmlFieldTable **out, const char *directory, const char *fileName, int caseSensitive);
// xmlfieldsOpen with the start-up's messages; a failure sets the registry's
// DBError (7 unreadable, 6 empty) and ends the process (serviceExit (-1)).
XmlFieldTable *xmlfieldsLoad(const char *directory, const char *fileName, int caseSensitive);

// Writes the table to its file: XMLFIELDS_OK, or _ERR_WRITE / _ERR_MEMORY
// after a log line, with the file on disk unchanged.
int xmlfieldsSave(XmlFieldTable *table);

// Frees names, entries and the table, and clears the holder; NULL is fine.
// No reader may use the table any more.
void xmlfieldsFree(XmlFieldTable **table);

// ---- Names and ids ----

// The id of the name (upper-cased unless the table is case-sensitive); with
// create set a new entry is made for an absent name (properties applied).
// XMLFIELDS_ERR_ABSENT without create (and for NULL arguments), _ERR_FULL
// when the table holds 65,536 entries, _ERR_NAME for a name with a control
// character, _ERR_MEMORY; each failure with create set is logged.
int32_t xmlfieldsAddField(XmlFieldTable *table, const char *name, int create);

int32_t xmlfieldsGetCount(const XmlFieldTable *table);
// The entry of an id 0..count-1, else NULL.
const XmlFieldEntry *xmlfieldsGetEntry(const XmlFieldTable *table, int32_t id);
// The effective bits of an id; 0 for a bad id.
uint32_t xmlfieldsGetProperties(const XmlFieldTable *table, int32_t id);

// The name, or "" for an id outside 1..count-1 (or no table).
const char *xmlfieldsGetName(const XmlFieldTable *table, int32_t id);
// The part after the last "/" (the whole name without one); "" for a bad id.
const char *xmlfieldsGetShortName(const XmlFieldTable *table, int32_t id);
// The attribute name, or "".
const char *xmlfieldsGetAttributeName(const XmlFieldTable *table, int32_t id);
// 1 after replacing the buffer's content by the name; 0 (buffer emptied)
// for a bad id.
int xmlfieldsCopyName(const XmlFieldTable *table, int32_t id, StringBuffer *buffer);

// ---- Properties ----

// Applies the current field properties (fieldprop) and the current
// settings' hash field rows to every entry, with the per-job field lists in
// the order below. The unused numbers are not read.
void xmlfieldsApplyProperties(XmlFieldTable *table, const char *indexFields, const char *dateFields,
                              const char *expiryDateFields, const char *sectionFields, const char *databaseFields,
                              const char *flattenFields, const char *languageFields, int32_t unused1,
                              int32_t unused2, const char *titleFields, int32_t unused3);
// The same with the properties and hash field rows given.
void xmlfieldsApplyPropertiesWith(XmlFieldTable *table, const FieldPropertyTable *properties,
                                  const HashFieldEntry *hashFields, int32_t hashFieldCount,
                                  const XmlFieldOverrides *overrides);
// 1 once an entry matched a Print property (the print-fields flag).
int xmlfieldsPrintFieldsPresent();

// ---- Field lists ----

// The ids whose names match a field list (URL-decoded, upper-cased unless
// case-sensitive, split at ", +"; a token starting with "*" is used as it
// stands, one starting with "/" loses it, any other gets "*/" before it):
// a new array (free) with its count, one id per matching token; NULL and
// count 0 when nothing matched.
int32_t *xmlfieldsMatchFieldList(const XmlFieldTable *table, const char *fieldList, int32_t *count);

// The hash field row matching the normalised field list (0 when none) and the
// ids of the listed fields in the engine's field table: 1, or 0 for missing arguments.
int xmlfieldsResolveFieldList(const char *fieldList, int32_t *hashIndex, int32_t *count, int32_t **ids);
// The same over a given table and hash field rows.
int xmlfieldsResolveFieldListIn(const XmlFieldTable *table, const HashFieldEntry *hashFields,
                                int32_t hashFieldCount, const char *fieldList, int32_t *hashIndex, int32_t *count,
                                int32_t **ids);

// The cumulative prefixes of a path split at "/" (A/B/C: A, A/B, A/B/C) as a
// new string array (strArrayFree): 1, or 0 for missing arguments or memory.
int xmlfieldsSplitPath(const char *path, int32_t *count, char ***prefixes);
// For each prefix the existing id, else a new one with its created flag set
// (two new arrays, free): 1 when every prefix has an id; 0 otherwise (no
// arrays then). The engine's field table; the In form takes one.
int xmlfieldsResolvePath(const char *path, int32_t *count, int32_t **ids, int32_t **created);
int xmlfieldsResolvePathIn(XmlFieldTable *table, const char *path, int32_t *count, int32_t **ids,
                           int32_t **created);
