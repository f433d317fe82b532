// langtype: the engine's language types. Every document carries a language
// type code (1 to 255; 0 for the built-in type), and its text is processed by
// the rules of its type. langtypeConfigure builds the table from the
// configuration's [LanguageTypes] list, hands each type's text rules to the
// engine's text context (which it creates and owns), and keeps
// "language.dat" in MainPath, the record that ties each code to the language
// and encoding it was first used with; lookups by name and by code serve
// indexing and queries.
//
// Publication: the table is published as an immutable snapshot; readers take
// no lock (the lookups load the current snapshot; a thread that keeps a
// record holds the snapshot, langtypeGetTable). A configuration replaces it
// and the old one is freed when its last reader lets go. The text context is
// replaced together with it: engineGetTextContext gives the new one.
//
// Files: "language.dat" is a configuration text in the enciphered form; it
// only grows, and every save goes through the configuration layer's
// crash-safe save (temporary file, flush, rename). A failed save is logged
// and the type is used all the same.
//
// Results: langtypeConfigure answers 1, or 0 after its message (the caller
// ends the process); a sentence-break library that cannot be loaded ends the
// process at once (serviceExit (-1)), as does a MainPath that cannot be made.
#pragma once

#include <cstdint>
#include <memory>

struct ConfigFile;
struct EngineSettings;
struct TextOptionProfile;

constexpr const char *LANGTYPE_GENERIC_NAME = "GENERICUTF8";
constexpr int32_t LANGTYPE_CODE_COUNT = 256;
constexpr int32_t LANGTYPE_ENCODING_UNKNOWN = -2;   // the Encoding name is not known
constexpr int32_t LANGTYPE_LANGUAGE_GENERIC = -3;   // language id of the built-in type
constexpr const char *LANGTYPE_PERSISTENT_FILE = "language.dat";

struct LanguageTypeConfig {
  char *language;      // upper-cased ("none" for the built-in type), owned
  int32_t code;        // 1..255, 0 for the built-in type
  char *typeName;      // the type's section name, owned
  int32_t encoding;    // encoding id, LANGTYPE_ENCODING_UNKNOWN for an unknown name
  int32_t languageId;  // id in the text library's table; -3 for the built-in type
};

struct LanguageTypeConfigTable {
  char *persistentFileName;       // "<MainPath>/language.dat", owned
  int32_t filledCount;            // records in use
  int32_t allocatedCount;         // [LanguageTypes] entries + 1
  ConfigFile *persistentFile;     // language.dat, owned
  LanguageTypeConfig *records;    // allocatedCount entries, owned
  int32_t *codeMap;               // 256 record indexes, -1 = no type, owned
  int32_t multiStemCount;
  int32_t *multiStemList;         // record indexes, owned
};

// ---- Building (the main worker, inside the settings reading) ----

// Builds and publishes the table from cfg, whose file (cfg->fileName) is
// read again for each type's section text. MainPath and LanguageDirectory
// come from the settings record being read, whose default language fields
// it fills (copies). A new text context replaces the engine's; the one it
// replaced stays alive until the next configuration, since the threads'
// concept parsers are bound to it until they are made again.
int langtypeConfigure(const ConfigFile *cfg, EngineSettings *settings);

// Checks a type against the language.dat of a table being built: 1 when
// the type may be used, 0 when not; *added is set to 1 when the code was
// new and its section was added (and saved, crash-safe). A refusal because
// the stored language or encoding differs writes "LanguageCode<code>.txt"
// in the current directory with the settings as first stored.
int langtypeCheckPersistent(LanguageTypeConfigTable *table, int32_t code, const char *typeName,
                            const char *language, const char *encoding, const char *sectionText, int *added);

// Publishes a table built by the caller (taking it over; NULL unpublishes).
void langtypePublishTable(LanguageTypeConfigTable *table);
// Frees a table that was never published, and clears the holder.
void langtypeDestroyTable(LanguageTypeConfigTable **table);
// Replaces the indexing text option profile (taking it over).
void langtypeSetIndexProfile(TextOptionProfile *profile);

// Unpublishes the table (readers keep theirs) and frees the indexing text
// option profile.
void langtypeFreeTable();

// Appends the built-in record to a table being built and maps code 0 to it:
// 1, or 0 when the table has no room or memory runs out.
int langtypeAddGeneric(LanguageTypeConfigTable *table);

// ---- Reading (any thread) ----

// The published table (NULL before the first configuration).
std::shared_ptr<const LanguageTypeConfigTable> langtypeGetTable();

// The indexing text option profile (profile 11), NULL before.
TextOptionProfile *langtypeGetIndexProfile();

// The first record whose type name equals name without regard to case; NULL
// for a NULL or empty name or without a table. Valid while the table is.
const LanguageTypeConfig *langtypeFindByName(const char *typeName);
const LanguageTypeConfig *langtypeGetByCode(int32_t code);
// The code of the first record of that name; 0 when none.
int32_t langtypeCodeForName(const char *typeName);
int32_t langtypeGetCount();
// The record index of a code 1..255; -1 otherwise (code 0 too), without a
// table, or when no type has the code.
int32_t langtypeIndexForCode(int32_t code);
const char *langtypeGetLanguage(int32_t code);  // NULL when unknown
int32_t langtypeGetEncoding(int32_t code);      // -1 when unknown
// 1 when no record uses the code (also out of range or without a table); 0
// when one does, with a new copy of its type name in *name (left untouched
// when the record has no name).
int langtypeCodeOwner(int32_t code, char **name);

// The same lookups over a given table (the one being built, or a snapshot).
int32_t langtypeIndexForCodeIn(const LanguageTypeConfigTable *table, int32_t code);
const LanguageTypeConfig *langtypeFindByNameIn(const LanguageTypeConfigTable *table, const char *typeName);
int langtypeCodeOwnerIn(const LanguageTypeConfigTable *table, int32_t code, char **name);
