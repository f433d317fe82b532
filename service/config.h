// config: the in-memory form of one configuration text, an ordered list of
// sections, each an ordered list of keys with a text value, plus the "//"
// comment lines that stood before them. Every configuration file of the
// system passes through it. Parsing is in configparse, rendering and saving
// in configsave; the typed getters and setters rest on configLookup.
//
// Names are matched case-insensitively by ASCII folding only (never by the
// process locale): a name given to a lookup is trimmed of blanks, tabs, CR
// and LF and compared upper-cased with the stored upper-cased names.
//
// Ownership: an object opened read-only (without CONFIG_OPEN_WRITABLE) owns
// its file text, and its upper-cased names and values point into that text;
// the names as written and the comments are separate heap copies. A writable
// object owns a heap copy (malloc) of every name and value. configFree frees
// all of it. Strings handed to callers are malloc'd; free them with free.
//
// Thread safety: an object has no lock. Lookups (configFindSection,
// configFindKey, configLookup, configLookupInSection) change nothing but the
// keys' used flags, which they set atomically, so any number of threads may
// read one object at once; editing needs the object to itself.
#pragma once

#include <cstdint>

// Results.
constexpr int CONFIG_OK = 0;              // done
constexpr int CONFIG_ERR_ARGUMENT = -1;   // bad argument, not found, unreadable file or failed write
constexpr int CONFIG_ERR_MEMORY = -2;     // no memory
constexpr int CONFIG_ERR_MISSING = -3;    // the file is missing or empty
constexpr int CONFIG_ERR_READONLY = -4;   // read-only object, or nothing to write

// Open flags (bits).
constexpr int CONFIG_OPEN_WRITABLE = 1;     // copy names and values: the object can be edited and saved
constexpr int CONFIG_OPEN_ENCIPHERED = 2;   // the file text is scrambled; saving scrambles again
constexpr int CONFIG_OPEN_XML = 4;          // the file is in the XML form
constexpr int CONFIG_OPEN_MISSING_OK = 8;   // a missing or empty file gives an empty object and 0
constexpr int CONFIG_OPEN_ENCODED = 16;     // values are stored entity-encoded
constexpr int CONFIG_OPEN_NATIVE_PATH = 32; // alone: put the name into the platform's path form first
constexpr int CONFIG_OPEN_VALIDATE = 64;    // typed getters check values against setting descriptors

// The "//" comment lines before a section, a key, or after the last key:
// each line's text without the slashes and without trailing blanks, tabs,
// CR and LF. Only non-empty comments are kept.
struct CommentList {
  int32_t count;
  char **lines;  // count owned strings
};

struct ConfigKey {
  char *name;           // upper-cased, trimmed: the name used for matching
  char *nameAsWritten;  // owned copy
  char *value;          // NULL when the key has no value
  int32_t used;         // set each time a lookup reads the key (atomically)
  CommentList comments;
  ConfigKey *prev;
  ConfigKey *next;
};

struct ConfigSection {
  char *name;           // upper-cased, trimmed
  char *nameAsWritten;  // owned copy
  ConfigKey *firstKey;
  CommentList comments;  // the "//" lines before the section header
  ConfigSection *prev;
  ConfigSection *next;
};

struct ConfigFile {
  int32_t textSize;       // bytes of the text as read; rendering sets it to the rendered length
  int32_t readOnly;       // names and values point into the text (or XML read without flag 1)
  int32_t enciphered;     // the file is stored scrambled
  int32_t xml;            // saved in the XML form
  int32_t encodedValues;  // values are stored entity-encoded
  int32_t validate;       // typed getters validate against setting descriptors
  char *text;             // the whole text as read (owned)
  int32_t textBytes;      // bytes of the text block (names and values of an in-place parse lie in it)
  char *fileName;         // owned copy
  ConfigSection *firstSection;
  CommentList trailingComments;  // comment lines after the last key
  int32_t listDefaults;   // [ConfigHelp] ListDefaults of a read-only object
  char *directory;        // the file's directory, NULL when it would be empty
};

// Opens and parses a file: 0, -1 (no out pointer or name, or a file that
// exists but cannot be read in five attempts), -3 (missing or empty file
// without CONFIG_OPEN_MISSING_OK); other parse results as configLoad gives.
// A text whose first byte is a scramble marker is loaded again unscrambled.
// *out must hold NULL and stays NULL on failure.
int configOpen(ConfigFile **out, const char *fileName, int flags);
int configOpenFlags(ConfigFile **out, const char *fileName, int flags);
int configOpenReadOnly(ConfigFile **out, const char *fileName);  // flags 0
int configOpenWritable(ConfigFile **out, const char *fileName);  // flags 1

// The work behind configOpen, without the scramble-marker test.
int configLoad(ConfigFile **out, const char *fileName, int flags);

// A new empty writable object carrying the name as its file name: 0, -1 (no
// out pointer, *out not NULL, no or empty name), -2.
int configCreateEmpty(ConfigFile **out, const char *fileName);

// Writes the usage report when [ConfigHelp] ListUnused is true in the object,
// then frees everything and clears the holder: 0, -1 (no object).
int configFree(ConfigFile **cfg);

// The first section or key of that name, or NULL.
ConfigSection *configFindSection(const ConfigFile *cfg, const char *name);
ConfigKey *configFindKey(const ConfigSection *section, const char *name);

// A new copy of the key's value in the named section, or NULL when the section
// is missing or the key is missing or has no value; marks the key used.
char *configLookupInSection(const ConfigFile *cfg, const char *section, const char *key);

// configLookupInSection in the named section, else in the section "Default";
// with the ListDefaults flag the fallback is reported to the global log.
char *configLookup(const ConfigFile *cfg, const char *section, const char *key);

// Finds the section, or appends a new one (name trimmed) at the end. NULL for
// a NULL object or name, a new name holding CR or LF, or no memory.
ConfigSection *configAddSection(ConfigFile *cfg, const char *name);

// Links a prepared, unlinked section node at the end: 0, -1.
int configAppendSection(ConfigFile *cfg, ConfigSection *section);

// Finds the key, or appends a new key without value and comments (the name as
// written kept as given, the upper-cased one trimmed). NULL for NULL
// arguments, a new name holding CR or LF, or no memory.
ConfigKey *configAddKey(ConfigSection *section, const char *name);

// Deletes the key from the section (both by name): 0, -1 (bad argument,
// section or key not found), -4 (read-only object).
int configDeleteKey(ConfigFile *cfg, const char *section, const char *key);

// Unlinks and frees the section with its keys and comments; clears the
// holder: 0, -1 (bad argument, or the section is not in the object).
int configDeleteSection(ConfigFile *cfg, ConfigSection **section);

// Renames the section of that name: 0, -1 (bad argument, a new name holding
// CR or LF, or not found), -4.
int configRenameSection(ConfigFile *cfg, const char *section, const char *newName);

// A new, unlinked node in *out (which must hold NULL) with copies of both
// names and of every key's names, value and comments (the section's own
// comments are not copied). Returns the bytes of text copied, -1 (bad
// argument), -2 (no memory; *out stays NULL).
int configCopySection(ConfigSection **out, const ConfigSection *section);

// Sets every key of every source section in the target (value, or "" when the
// source key has none) and gives it a copy of the source key's comments; the
// target's trailing comments become a copy of the source's. 1, or 0 when
// either is missing, the target is read-only, or memory runs out.
int configMerge(ConfigFile *target, const ConfigFile *source);

// The number of sections whose name begins with the prefix (ASCII
// case-insensitive), or of all sections for a NULL prefix; 0 for no object.
int configCountSectionsWithPrefix(const ConfigFile *cfg, const char *prefix);

// pairs holds name, value, name, value, ... and ends with a NULL name (values
// are never NULL). A new copy of the value of the first pair whose name
// matches case-insensitively, or NULL.
char *configPairLookup(char *const *pairs, const char *name);

// Frees each string of a NULL-terminated array and the array.
void configFreeStringArray(char **array);

// Writes to the global log which keys were read during the run.
void configLogUsage(const ConfigFile *cfg);

// Internal helpers shared by the config modules.

// Frees a name or value unless it points into the object's own text.
void configFreeString(const ConfigFile *cfg, char *text);

// Frees the lines of a comment list and empties it.
void configClearComments(CommentList *list);

// Replaces *target by a copy of source (emptied for NULL): 0, -2.
int configCopyComments(CommentList *target, const CommentList *source);

// Adds one comment line (trimmed of trailing blanks, tabs, CR and LF; an
// empty one is not kept): 0, -2.
int configAddComment(CommentList *list, const char *text, int length);

// ASCII upper case of one byte; never depends on the locale.
inline char configUpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True for blank, tab, CR and LF.
inline bool configIsTrimChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when the text holds a CR or LF: as a name or value it would start a
// line of its own in the saved text, so the object would not read back as
// itself. False for NULL.
inline bool configHasLineEnd(const char *text) {
  for (; text && *text; ++text)
    if (*text == '\r' || *text == '\n') return true;
  return false;
}

// A new string: the length bytes of text trimmed of blanks, tabs, CR and LF
// at both ends, upper-cased when upper is set. NULL when memory runs out.
char *configCopyTrimmed(const char *text, int length, bool upper);

// A new copy of length bytes of text; NULL when memory runs out.
char *configCopyBytes(const char *text, int length);
