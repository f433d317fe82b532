/*
 * Builds, publishes and queries the table that maps numeric language codes to a type name,
 * language and encoding. Configuration reads the numbered entries of the [LanguageTypes] section,
 * checks them against a saved record of earlier code assignments, passes their text rules to a new
 * text context and then publishes the finished table in one atomic store. Lookups come in pairs:
 * the "In" variants work on a table given by the caller, which lets the builder query one not yet
 * published, while the others load the published one. The table counts as immutable once
 * published, so a reload replaces it whole. The engine's text context, the index profile and the
 * default language settings are updated along the way, before the table is published.
 */
#include "engine/store/langtype.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <cstdio>
#include <string>

#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "foundation/dir.h"
#include "foundation/encoding.h"
#include "foundation/file.h"
#include "foundation/str.h"
#include "foundation/strsplit.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configparse.h"
#include "service/configsave.h"
#include "service/logstream.h"
#include "service/serviceutils.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/stoplist.h"

namespace {

// Readers load a shared pointer and so keep the old table alive while a reload swaps in another.
// Null means no table is published, and the lookups then report nothing found.
std::atomic<std::shared_ptr<const LanguageTypeConfigTable>> g_table;
// Owned here as a bare pointer, without the reference counting the table has: replacing or
// clearing it destroys the old profile at once.
std::atomic<TextOptionProfile *> g_indexProfile{nullptr};

}  // namespace

// Takes a table in any stage of building: it relies on the zeroed allocation in configureTable, so
// parts not yet made are null. Sets the holder to null, and a second call with the same holder
// does nothing.
void langtypeDestroyTable(LanguageTypeConfigTable **holder) {
  if (!holder || !*holder) return;
  LanguageTypeConfigTable *t = *holder;
  // Only slots below filledCount own strings. A record whose setup failed halfway is not counted
  // and must free its own strings.
  for (int32_t i = 0; t->records && i < t->filledCount; i++) {
    std::free(t->records[i].language);
    std::free(t->records[i].typeName);
  }
  configFree(&t->persistentFile);
  std::free(t->multiStemList);
  std::free(t->records);
  std::free(t->codeMap);
  std::free(t->persistentFileName);
  std::free(t);
  *holder = nullptr;
}

// Takes ownership of the table, which the caller must not change or free afterwards. The previous
// table is destroyed when its last snapshot is released, which may happen later and on another
// thread. Passing null withdraws the current table.
void langtypePublishTable(LanguageTypeConfigTable *table) {
  if (!table) {
    g_table.store(nullptr);
    return;
  }
  g_table.store(std::shared_ptr<const LanguageTypeConfigTable>(table, [](const LanguageTypeConfigTable *t) {
    // The const only binds readers; the last owner needs a mutable pointer to free the table.
    auto *p = const_cast<LanguageTypeConfigTable *>(t);
    langtypeDestroyTable(&p);
  }));
}

// Drops the published reference and destroys the index profile. Snapshots still held keep their
// table, but a profile pointer obtained earlier is dead after this call.
void langtypeFreeTable() {
  g_table.store(nullptr);
  TextOptionProfile *profile = g_indexProfile.exchange(nullptr);
  if (profile) textoptDestroyProfile(&profile);
}

// Takes ownership of the new profile. The atomic exchange hands the old pointer to exactly one
// caller, so two concurrent calls cannot destroy the same profile twice.
void langtypeSetIndexProfile(TextOptionProfile *profile) {
  TextOptionProfile *old = g_indexProfile.exchange(profile);
  if (old) textoptDestroyProfile(&old);
}

// The pointer is borrowed and stays valid only until the next langtypeSetIndexProfile or
// langtypeFreeTable.
TextOptionProfile *langtypeGetIndexProfile() { return g_indexProfile.load(); }

// Appends the built-in record with code 0. It has to run before the configured types are added,
// because the fallback default in configureTable takes slot 1 as the first configured type.
// Returns 0 without changing filledCount when the table is incomplete, full or out of memory.
int langtypeAddGeneric(LanguageTypeConfigTable *table) {
  if (!table || !table->records || !table->codeMap || table->filledCount >= table->allocatedCount) return 0;
  LanguageTypeConfig &r = table->records[table->filledCount];
  r.language = strDup("none");
  r.typeName = strDup(LANGTYPE_GENERIC_NAME);
  if (!r.language || !r.typeName) {
    std::free(r.language);
    std::free(r.typeName);
    // Leaves the slot clean, so no freed pointer stays behind in the array.
    r.language = r.typeName = nullptr;
    return 0;
  }
  r.code = 0;
  r.encoding = 1;
  r.languageId = LANGTYPE_LANGUAGE_GENERIC;
  // The entry is stored, yet langtypeIndexForCodeIn refuses codes below 1. The generic record is
  // therefore reachable by name or by slot, but not by code.
  table->codeMap[0] = table->filledCount;
  table->filledCount++;
  return 1;
}

std::shared_ptr<const LanguageTypeConfigTable> langtypeGetTable() { return g_table.load(); }

// Gives the record slot of a code, or -1 when the code is out of range or unused. Code 0 counts as
// out of range.
int32_t langtypeIndexForCodeIn(const LanguageTypeConfigTable *t, int32_t code) {
  if (!t || !t->codeMap || code < 1 || code >= LANGTYPE_CODE_COUNT) return -1;
  int32_t index = t->codeMap[code];
  // The map is checked against filledCount as well, so an index returned from here can be used on
  // records without another test.
  return index >= 0 && index < t->filledCount ? index : -1;
}

// Linear search that ignores case and returns the first match, the generic record included. The
// result points into the table and lives no longer than it does.
const LanguageTypeConfig *langtypeFindByNameIn(const LanguageTypeConfigTable *t, const char *typeName) {
  if (!t || !typeName || !*typeName) return nullptr;
  for (int32_t i = 0; i < t->filledCount; i++)
    if (t->records[i].typeName && strcasecmp(t->records[i].typeName, typeName) == 0) return &t->records[i];
  return nullptr;
}

// Returns 1 when the code is free and 0 when a record holds it, so the true value means
// "available". An out-of-range code also gives 1, and callers must check the range themselves.
int langtypeCodeOwnerIn(const LanguageTypeConfigTable *t, int32_t code, char **name) {
  int32_t index = langtypeIndexForCodeIn(t, code);
  if (index < 0) return 1;
  if (name && t->records[index].typeName) {
    char *copy = strDup(t->records[index].typeName);
    if (copy) {
      // The old value of *name is freed before it is replaced, so it must be null or come from
      // malloc. If the copy fails, the old value stays, which is why a caller can see a taken code
      // without a name.
      std::free(*name);
      *name = copy;
    }
  }
  return 0;
}

// The lookups of the published table. A record stays valid while the table
// it came from is published; threads that keep one across a reload hold the
// snapshot (langtypeGetTable).
const LanguageTypeConfig *langtypeFindByName(const char *typeName) {
  return langtypeFindByNameIn(g_table.load().get(), typeName);
}

const LanguageTypeConfig *langtypeGetByCode(int32_t code) {
  // The local snapshot keeps the table alive between the index lookup and the record access, even
  // if a reload publishes another one in between.
  std::shared_ptr<const LanguageTypeConfigTable> t = g_table.load();
  int32_t index = langtypeIndexForCodeIn(t.get(), code);
  return index < 0 ? nullptr : &t->records[index];
}

// Returns 0 for an unknown name, for no published table and for the generic type, whose own code
// is 0. Callers cannot tell these cases apart by the result.
int32_t langtypeCodeForName(const char *typeName) {
  const LanguageTypeConfig *r = langtypeFindByName(typeName);
  return r ? r->code : 0;
}

// The count includes the generic record: with three configured types it is 4.
int32_t langtypeGetCount() {
  std::shared_ptr<const LanguageTypeConfigTable> t = g_table.load();
  return t ? t->filledCount : 0;
}

int32_t langtypeIndexForCode(int32_t code) { return langtypeIndexForCodeIn(g_table.load().get(), code); }

const char *langtypeGetLanguage(int32_t code) {
  const LanguageTypeConfig *r = langtypeGetByCode(code);
  return r ? r->language : nullptr;
}

// Returns -1 when no record has the code, which code 0 also gives.
int32_t langtypeGetEncoding(int32_t code) {
  const LanguageTypeConfig *r = langtypeGetByCode(code);
  return r ? r->encoding : -1;
}

int langtypeCodeOwner(int32_t code, char **name) { return langtypeCodeOwnerIn(g_table.load().get(), code, name); }

// ---- Building the table ----

namespace {

// The text context replaced by the last configuration: still referenced by
// the concept parsers until they are made again after the reading.
TextContext *g_retiredContext = nullptr;

// Copies the value into a std::string and releases the C string, so callers have nothing to free.
// A null result becomes an empty string, which the callers here treat as "not set". The copy can
// throw when memory runs out; langtypeConfigure catches that.
std::string text(const ConfigFile *cfg, const char *section, const char *key, const char *def) {
  char *v = nullptr;
  configGetString(cfg, section, key, &v, def);
  std::string out = v ? v : "";
  std::free(v);
  return out;
}

int32_t integer(const ConfigFile *cfg, const char *section, const char *key, int32_t def) {
  // Preset to the default, so the default is still returned if the call leaves the variable
  // untouched.
  int32_t v = def;
  configGetInt(cfg, section, key, &v, def);
  return v;
}

int flag(const ConfigFile *cfg, const char *section, const char *key, int def) {
  int v = def;
  configGetBool(cfg, section, key, &v, def);
  return v;
}

// Changes only the bytes a to z, whatever the locale. Bytes of multi-byte characters pass through
// unchanged.
void upperAscii(std::string &s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

// The entry's language directory (the plug-in working directory and the
// stoplists' directory).
void setEntryDirectory(TextContext *tc, const char *language, const char *directory) {
  LanguageType *type = nullptr;
  EncodingEntry *entry = nullptr;
  if (langLookup(tc, language, 1, &type, &entry) != LANG_OK || !entry) return;
  // Copied before the old directory is freed, so running out of memory keeps the previous value.
  char *copy = strDup(directory);
  if (!copy) return;
  std::free(entry->languageDirectory);
  entry->languageDirectory = copy;
  // The directory is the plug-in's working directory, so a change to it asks for the plug-in to be
  // initialised again.
  entry->pluginNeedsInit = 1;
}

// Frees a section copy that was never linked into an object.
void freeSectionCopy(ConfigSection **section) {
  if (!section || !*section) return;
  // The section is moved into a scratch file, and freeing that file releases the section with it.
  // The caller's pointer is cleared only when the move succeeded, since only then has ownership
  // passed.
  ConfigFile *scratch = nullptr;
  if (configCreateEmpty(&scratch, "scratch") == CONFIG_OK && configAppendSection(scratch, *section) == CONFIG_OK)
    *section = nullptr;
  configFree(&scratch);
}

// Writes the stored section of a code for the user, as "LanguageCode<code>.txt".
void writeStoredSettings(const ConfigFile *stored, int32_t code, const char *storedName) {
  char fileName[40];
  std::snprintf(fileName, sizeof fileName, "LanguageCode%d.txt", code);
  char section[16];
  std::snprintf(section, sizeof section, "%d", code);
  ConfigFile *out = nullptr;
  ConfigSection *copy = nullptr;
  // The steps stop at the first failure. For code 7 with stored name "German", section [7] is
  // copied into LanguageCode7.txt and then renamed to [German], the form the configuration file
  // uses.
  bool ok = configCreateEmpty(&out, fileName) == CONFIG_OK &&
            configCopySection(&copy, configFindSection(stored, section)) >= 0 && copy &&
            configAppendSection(out, copy) == CONFIG_OK;
  // Runs before the rename on purpose. Once the append has succeeded the output file owns the
  // copy, so a later failure must leave it to configFree.
  if (!ok && copy) freeSectionCopy(&copy);
  ok = ok && configRenameSection(out, section, storedName) == CONFIG_OK;
  if (ok) {
    // Name exists only in the persistent file, where sections are titled by code. In the exported
    // section the title already carries it.
    configDeleteKey(out, storedName, "Name");
    ok = configSave(out) == CONFIG_OK;
  }
  if (ok)
    elogApplication(LOG_LEVEL_ERROR, "Error: Please see 'LanguageCode%d.txt' for the correct settings for this type.\n",
                    code);
  else
    elogApplication(LOG_LEVEL_ERROR, "Error: Error unable to write to file '%s'.\n", fileName);
  configFree(&out);
}

// Adds the type's section, renamed to its code and with its Name, to
// language.dat and saves it. Failures are logged; the type is used anyway.
void addPersistent(LanguageTypeConfigTable *table, int32_t code, const char *typeName, const char *sectionText) {
  char section[16];
  std::snprintf(section, sizeof section, "%d", code);
  ConfigFile *parsed = nullptr;
  if (configCreateEmpty(&parsed, "language section") != CONFIG_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for language config settings\n");
    return;
  }
  ConfigSection *copy = nullptr;
  // The section text is parsed into a scratch file and renamed there, so the persistent file is
  // not touched until a complete copy is ready. For type "German" with code 7, [German] becomes
  // [7]. Each step depends on the one before it, and the first failure logs its message and skips
  // the rest.
  if (configParseCopy(parsed, sectionText) != CONFIG_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to parse config buffer\n");
  } else if (!configFindSection(parsed, typeName)) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Failed to find section '%s'\n", typeName);
  } else if (configRenameSection(parsed, typeName, section) != CONFIG_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Failed to rename section '%s' to '%s'\n", typeName, section);
  } else if (configCopySection(&copy, configFindSection(parsed, section)) < 0 || !copy) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Failed to copy section '%s'\n", section);
  } else if (configAppendSection(table->persistentFile, copy) != CONFIG_OK) {
    // The persistent file did not take the section, so the copy still belongs to this function.
    // After a successful append it must not be freed here.
    freeSectionCopy(&copy);
    elogApplication(LOG_LEVEL_ERROR, "Error: Failed to add section '%s' to '%s'\n", section,
                    table->persistentFileName);
  } else if (configSetString(table->persistentFile, section, "Name", typeName) != CONFIG_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Failed to add section '%s' to '%s'\n", section,
                    table->persistentFileName);
  } else {
    // The next configuration opens this file with the enciphered flag, so it has to be saved in
    // that form.
    table->persistentFile->enciphered = 1;
    if (configSave(table->persistentFile) != CONFIG_OK)
      elogApplication(LOG_LEVEL_ERROR, "Error: Failed to write file to disk '%s'\n", table->persistentFileName);
  }
  configFree(&parsed);
}

// Logs the message matching the error code and then ends the service through serviceExit. The only
// caller passes -32, which selects the "Library error" text.
void fatalSentenceBreak(int rc, const char *library, const char *typeName) {
  // The text library keeps no error text of its own for plug-ins yet.
  char *errorText = nullptr;
  // errorText stays null here, so the fallback text is what gets printed.
  auto or_ = [&](const char *fallback) { return errorText && *errorText ? errorText : fallback; };
  switch (rc) {
    case -18:
      elogApplication(LOG_LEVEL_ALWAYS,
                      "Unable to load sentence breaking library \"%s\" for language type \"%s\". File not found\n",
                      library, typeName);
      break;
    case -25:
      elogApplication(LOG_LEVEL_ALWAYS,
                      "Unable to initialise sentence breaking library (Missing file) \"%s\" for language type "
                      "\"%s\". %s.\n",
                      library, typeName, or_("Missing file"));
      break;
    case -15:
      elogApplication(LOG_LEVEL_ALWAYS,
                      "Unable to initialise sentence breaking library (File I/O error) \"%s\" for language type "
                      "\"%s\". %s.\n",
                      library, typeName, or_("File I/O error"));
      break;
    case -32:
      elogApplication(LOG_LEVEL_ALWAYS,
                      "Unable to initialise sentence breaking library (Library error) \"%s\" for language type "
                      "\"%s\". %s.\n",
                      library, typeName, or_("Library error"));
      break;
    default:
      elogApplication(LOG_LEVEL_ALWAYS,
                      "Unable to load sentence breaking library \"%s\" for language type \"%s\". Unknown error.\n",
                      library, typeName);
      break;
  }
  std::free(errorText);
  serviceExit(-1);
}

// The text rules of one type, handed to the text library for the language
// in UTF-8, in the order the library expects them.
void configureRules(TextContext *tc, const ConfigFile *cfg, const char *typeName, const char *language,
                    const char *languageDirectory) {
  // Set before the stop list is loaded, because the stop lists' directory is taken from it.
  if (languageDirectory && *languageDirectory)
    setEntryDirectory(tc, language, languageDirectory);
  else
    elogApplication(LOG_LEVEL_ALWAYS, "No LanguageDirectory specified in [LanguageTypes] section of cfg file\n");
  langSetTransliteration(tc, language, 1, flag(cfg, typeName, "Transliteration", 1));
  std::string stoplist = text(cfg, typeName, "Stoplist", "");
  if (!stoplist.empty()) {
    elogApplication(LOG_LEVEL_NORMAL, "Loading stoplist %s for language %s\n", stoplist.c_str(), language);
    StoplistLoadOptions options{};
    options.listFormat = STOPLIST_FORMAT;
    // A name without any slash or backslash is marked relative: "german.stp" gives 1,
    // "lists/german.stp" gives 0.
    options.relativeName = stoplist.find_first_of("/\\") == std::string::npos ? 1 : 0;
    int rc = stoplistLoadFile(tc, &options, stoplist.c_str(), language, 1);
    // STOPLIST_HAS_POST_LIST counts as a successful load. A real failure is logged and the type is
    // still configured without its stop list.
    if (rc != STOPLIST_OK && rc != STOPLIST_HAS_POST_LIST)
      elogApplication(LOG_LEVEL_ALWAYS, "Unable to read stop list %s for language type %s\n", stoplist.c_str(),
                      typeName);
  }
  langSetHyphenChars(tc, language, 1, text(cfg, typeName, "HyphenChars", "-").c_str());
  langSetProperNames(tc, language, 1, integer(cfg, typeName, "ProperNames", 0), nullptr);
  langSetIndexNumbers(tc, language, 1, integer(cfg, typeName, "IndexNumbers", 2));
  std::string augment = text(cfg, typeName, "AugmentSeparators", "");
  std::string diminish = text(cfg, typeName, "DiminishSeparators", "");
  langSetAugmentSeparators(tc, language, 1, augment.c_str());
  langSetDiminishSeparators(tc, language, 1, diminish.c_str());
  char *separators = nullptr;
  // The null default keeps an unset key apart from a set one: without the key the language's
  // separators are left as they are. The augment and diminish separators above are passed on even
  // when empty.
  configGetString(cfg, typeName, "Separators", &separators, nullptr);
  if (separators) langSetSeparators(tc, language, 1, separators);
  std::free(separators);
  langSetStemming(tc, language, 1, flag(cfg, typeName, "Stemming", 1));
  std::string library = text(cfg, typeName, "SentenceBreaking", "");
  // No sentence-break plug-in loader exists in this build: a configured
  // library cannot be loaded, which the engine cannot start without.
  if (!library.empty()) fatalSentenceBreak(-32, library.c_str(), typeName);
}

}  // namespace

// Decides whether a code may be used with this language and encoding. Returns 1 to accept and 0 to
// reject, and sets *added when the code is treated as new, even if saving it then fails. With no
// stored pair and no section text the type is accepted and nothing is recorded.
int langtypeCheckPersistent(LanguageTypeConfigTable *table, int32_t code, const char *typeName,
                            const char *language, const char *encoding, const char *sectionText, int *added) {
  if (added) *added = 0;
  if (!encoding || !*encoding) {
    elogApplication(LOG_LEVEL_ERROR, "ERROR: You must supply a valid encoding\n");
    return 0;
  }
  if (!language || !*language) {
    elogApplication(LOG_LEVEL_ERROR, "Error: : Invalid Language specified\n");
    return 0;
  }
  // Asks the engine's current text context, so configureTable has to install the new context
  // before it checks the types.
  if (langExists(engineGetTextContext(), language, 1) != LANG_PRESENT) {
    elogApplication(LOG_LEVEL_ERROR, "Error: : Invalid Language specified: %s\n", language);
    return 0;
  }
  if (!table || !table->persistentFile) return 0;
  char section[16];
  std::snprintf(section, sizeof section, "%d", code);
  char *storedLanguage = configLookupInSection(table->persistentFile, section, "Language");
  char *storedEncoding = configLookupInSection(table->persistentFile, section, "Encoding");
  int result = 1;
  // Both values must be stored for a comparison. If either is missing, the code is handled as new.
  if (storedLanguage && storedEncoding) {
    // Case is ignored, so changing only the spelling from "german" to "German" is no conflict. If
    // code 7 was stored as German and the configuration now says French, the else branch exports
    // the old settings and rejects the type.
    if (strcasecmp(storedLanguage, language) == 0 && strcasecmp(storedEncoding, encoding) == 0) {
      elogApplication(LOG_LEVEL_ALWAYS,
                      "Language Type \"%s\" is correctly configured. LanguageCode = %d Language = %s Encoding = %s\n",
                      typeName, code, language, encoding);
    } else {
      elogApplication(LOG_LEVEL_ERROR,
                      "Error: LanguageCode '%d' is incorrectly configured, '%d' was previously used with Language "
                      "'%s' and encoding '%s'\n",
                      code, code, storedLanguage, storedEncoding);
      char *storedName = configLookupInSection(table->persistentFile, section, "Name");
      if (storedName) writeStoredSettings(table->persistentFile, code, storedName);
      std::free(storedName);
      result = 0;
    }
  } else if (sectionText && *sectionText) {
    elogApplication(LOG_LEVEL_ALWAYS, "LanguageCode '%d' is new.  Adding info to persistent data file.\n", code);
    if (added) *added = 1;
    addPersistent(table, code, typeName, sectionText);
  }
  std::free(storedLanguage);
  std::free(storedEncoding);
  return result;
}

namespace {

// Returns 1 once the new table is published and 0 on failure. Faults in the structure of the
// configuration, such as a missing section or an invalid code, give up the whole table, while a
// duplicate code, a conflict with the persistent file or an unknown language only skips that type.
int configureTable(const ConfigFile *cfg, EngineSettings *settings) {
  auto *table = static_cast<LanguageTypeConfigTable *>(std::calloc(1, sizeof(LanguageTypeConfigTable)));
  if (!table) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for language info\n");
    return 0;
  }
  table->codeMap = static_cast<int32_t *>(std::malloc(LANGTYPE_CODE_COUNT * sizeof(int32_t)));
  if (!table->codeMap) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for language info index\n");
    langtypeDestroyTable(&table);
    return 0;
  }
  // The map needs -1 for "unused", because 0 is a valid slot, the one of the generic record.
  for (int32_t i = 0; i < LANGTYPE_CODE_COUNT; i++) table->codeMap[i] = -1;
  const char *mainPath = settings && settings->mainPath ? settings->mainPath : ".";
  if (dirCreatePath(mainPath) != 1) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Cannot create or open directory %s. Exiting\n", mainPath);
    langtypeDestroyTable(&table);
    serviceExit(-1);
    return 0;
  }
  std::string persistent = std::string(mainPath) + "/" + LANGTYPE_PERSISTENT_FILE;
  table->persistentFileName = strDup(persistent.c_str());
  if (!table->persistentFileName) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for language info\n");
    langtypeDestroyTable(&table);
    return 0;
  }
  if (fileCheckReadable(persistent.c_str()) == 0) {
    // Opened writable because addPersistent may append new codes and save the file during this
    // same run.
    if (configOpenFlags(&table->persistentFile, persistent.c_str(), CONFIG_OPEN_WRITABLE | CONFIG_OPEN_ENCIPHERED) !=
            CONFIG_OK ||
        !table->persistentFile) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to load persistent language information file.\n");
      langtypeDestroyTable(&table);
      return 0;
    }
    elogApplication(LOG_LEVEL_ALWAYS, "Loaded persistent language information file.\n");
  } else {
    if (configCreateEmpty(&table->persistentFile, persistent.c_str()) != CONFIG_OK) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to create persistent language information file.\n");
      langtypeDestroyTable(&table);
      return 0;
    }
    table->persistentFile->enciphered = 1;
    elogApplication(LOG_LEVEL_ALWAYS, "Created persistent language information file.\n");
  }
  int32_t entries = 0;
  // Counts the entries 0, 1, 2 and so on up to the first missing number. With keys 0, 1 and 3 the
  // count is 2, and key 3 is not read.
  for (;; entries++) {
    char key[16];
    std::snprintf(key, sizeof key, "%d", entries);
    if (text(cfg, "LanguageTypes", key, "").empty()) break;
  }
  // One slot more than the entries, for the generic record. Three entries give four slots: generic
  // in slot 0, types in 1 to 3.
  table->allocatedCount = entries + 1;

  TextContext *context = nullptr;
  if (langCreateTextContext(&context) != LANG_OK || !context) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to create concept knowledge\n");
    langtypeDestroyTable(&table);
    return 0;
  }
  // Frees the context from two configurations ago and parks the current one. The order matters:
  // the parked context may still be in use by parsers, so it survives until the next configuration
  // gets this far.
  if (g_retiredContext) langDestroyTextContext(&g_retiredContext);
  g_retiredContext = engineGetTextContext();
  engineSetTextContext(context);
  TextOptionProfile *profile = nullptr;
  // If no profile can be made, the previous one stays in place.
  if (textoptCreateProfile(&profile, 11) == 0) langtypeSetIndexProfile(profile);

  std::string defaultType = text(cfg, "LanguageTypes", "DefaultLanguageType", "");
  std::string defaultEncodingName = text(cfg, "LanguageTypes", "DefaultEncoding", "");
  table->records =
      static_cast<LanguageTypeConfig *>(std::calloc(static_cast<size_t>(table->allocatedCount), sizeof(LanguageTypeConfig)));
  if (!table->records) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for language types array.\n");
    langtypeDestroyTable(&table);
    return 0;
  }
  langtypeAddGeneric(table);

  bool defaultConfigured = !defaultType.empty();
  std::string chosenName, chosenLanguage, chosenEncoding = defaultEncodingName;
  int32_t chosenCode = 0;
  bool chosen = false;
  const char *languageDirectory = settings ? settings->languageDirectory : nullptr;

  // Runs one step past the last entry, since allocatedCount includes the generic slot. That key is
  // empty and the step is skipped.
  for (int32_t i = 0; i < table->allocatedCount; i++) {
    char key[16];
    std::snprintf(key, sizeof key, "%d", i);
    std::string typeName = text(cfg, "LanguageTypes", key, "");
    if (typeName.empty()) continue;
    const char *type = typeName.c_str();
    if (!configFindSection(cfg, type)) {
      elogApplication(LOG_LEVEL_ERROR, "Error: The language type '[%s]' is has no section in the configuration file\n",
                      type);
      langtypeDestroyTable(&table);
      return 0;
    }
    std::string language = text(cfg, type, "Language", "");
    std::string encoding = text(cfg, type, "Encoding", "");
    int32_t code = integer(cfg, type, "LanguageCode", 0);
    // The upper limit also keeps the later write to codeMap[code] within the accepted codes. Code
    // 0 is reserved for the generic record.
    if (code < 1 || code > 255) {
      elogApplication(LOG_LEVEL_ERROR,
                      "Error: The language code [%d] for language type '[%s]' is invalid.  The language code must be "
                      "greater than 0 and less than 256\n",
                      code, type);
      langtypeDestroyTable(&table);
      return 0;
    }
    if (language.empty() || encoding.empty()) {
      elogApplication(LOG_LEVEL_ERROR,
                      "Error: Language type '[%s]' is missing at least of the following settings: \"Language\", or "
                      "\"Encoding\"\n",
                      type);
      langtypeDestroyTable(&table);
      return 0;
    }
    char *sectionText = settingsDumpConfigSection(cfg, type);
    if (!sectionText) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to obtain cfg file section for language type '[%s]'\n", type);
      langtypeDestroyTable(&table);
      return 0;
    }
    char *owner = nullptr;
    // The first type to use a code keeps it. If two types both give 12, the second is logged and
    // skipped, and the rest of the list is still read. Only types that reached the table hold a
    // code, so one skipped earlier does not block it.
    if (!langtypeCodeOwnerIn(table, code, &owner)) {
      if (owner)
        elogApplication(LOG_LEVEL_ALWAYS,
                        "Error: The language code for language type '[%s]' is not unique.  Language type '[%s]' is "
                        "also using code %d\n",
                        type, owner, code);
      else
        elogApplication(LOG_LEVEL_ALWAYS, "Error: The language code for language type '[%s]' is not unique.\n", type);
      std::free(owner);
      std::free(sectionText);
      continue;
    }
    int added = 0;
    int accepted = langtypeCheckPersistent(table, code, type, language.c_str(), encoding.c_str(), sectionText, &added);
    std::free(sectionText);
    if (!accepted) continue;
    // Done after the persistent check, so the messages there show the configured spelling. From
    // here on the upper-case form goes to the text library, the record and the default settings.
    upperAscii(language);
    int32_t encodingId = charsetGetEncodingId(encoding.c_str());
    if (encodingId < 0) {
      elogApplication(LOG_LEVEL_WARNING, "Unknown encoding \"%s\" specified in language type %s. Using default.\n",
                      encoding.c_str(), type);
      // An unknown encoding does not reject the type; the record carries this marker instead.
      encodingId = LANGTYPE_ENCODING_UNKNOWN;
    }
    int languageId = -1;
    int rc = langGetLanguageId(context, language.c_str(), &languageId);
    if (rc == LANG_ABSENT) {
      elogQuery(LOG_LEVEL_ERROR, "Unknown language \"%s\" specified in language type %s.\n", language.c_str(), type);
      languageId = -1;
    } else if (rc != LANG_OK) {
      elogQuery(LOG_LEVEL_ERROR, "Unable to determine language \"%s\" specified in language type %s.\n",
                language.c_str(), type);
      languageId = -1;
    }
    configureRules(context, cfg, type, language.c_str(), languageDirectory);
    // The rules above have already been applied by now. A type without a language id gets no
    // record and cannot become the default.
    if (languageId == -1) continue;
    // Without DefaultLanguageType the first type to get this far becomes the default. With it,
    // only the type of that name does, ignoring case. DefaultEncoding, when set, takes precedence
    // over the type's own encoding in both cases.
    if (!defaultConfigured && !chosen) {
      chosen = true;
      chosenName = typeName;
      chosenLanguage = language;
      chosenCode = code;
      if (defaultEncodingName.empty()) chosenEncoding = encoding;
    } else if (defaultConfigured && strcasecmp(defaultType.c_str(), type) == 0) {
      chosen = true;
      chosenName = typeName;
      chosenLanguage = language;
      chosenCode = code;
      if (defaultEncodingName.empty()) chosenEncoding = encoding;
    }
    if (table->filledCount >= table->allocatedCount) continue;
    LanguageTypeConfig &r = table->records[table->filledCount];
    r.language = strDup(language.c_str());
    r.typeName = strDup(type);
    if (!r.language || !r.typeName) {
      // This slot is not counted in filledCount yet, so langtypeDestroyTable would not free its
      // strings.
      std::free(r.language);
      std::free(r.typeName);
      r = LanguageTypeConfig{};
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for language types array.\n");
      langtypeDestroyTable(&table);
      return 0;
    }
    r.code = code;
    r.encoding = encodingId;
    r.languageId = languageId;
    // The map entry is written before the count goes up, while filledCount still names the slot
    // just filled.
    table->codeMap[code] = table->filledCount;
    table->filledCount++;
  }

  if (settings) {
    // The old strings are released before either branch below assigns new ones. Clearing the
    // pointers keeps them valid to free again if no default is found.
    std::free(settings->defaultLanguageType);
    std::free(settings->defaultLanguage);
    settings->defaultLanguageType = settings->defaultLanguage = nullptr;
  }
  if (chosen && !chosenLanguage.empty() && !chosenEncoding.empty()) {
    if (settings) {
      settings->defaultLanguageType = strDup(chosenName.c_str());
      settings->defaultLanguage = strDup(chosenLanguage.c_str());
      settings->defaultEncoding = charsetGetEncodingId(chosenEncoding.c_str());
      settings->defaultLanguageCode = chosenCode;
    }
  } else if (table->filledCount > 1) {
    const LanguageTypeConfig &first = table->records[1];
    if (settings) {
      settings->defaultLanguageType = strDup(first.typeName);
      settings->defaultLanguage = strDup(first.language);
      settings->defaultEncoding = first.encoding;
      settings->defaultLanguageCode = first.code;
    }
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Unable to load the chosen default language type. Using first configured language. Type: %s, "
                    "Lang: %s, Enc: %d, LangCode: %d\n",
                    first.typeName, first.language, first.encoding, first.code);
  } else {
    elogApplication(LOG_LEVEL_ERROR, "Error: No user defined languages configured.\n");
    langtypeDestroyTable(&table);
    return 0;
  }
  if (settings) {
    elogApplication(LOG_LEVEL_FULL, "Default language is %s\n",
                    settings->defaultLanguage ? settings->defaultLanguage : "");
    elogApplication(LOG_LEVEL_FULL, "Default encoding is %s\n", charsetGetEncodingName(settings->defaultEncoding));
  }

  int32_t count = 0;
  char **items = nullptr;
  configGetNumberList(cfg, "LanguageTypes", "AdditionalMultiStemLanguageCSVs", &count, &items);
  if (items) {
    elogApplication(LOG_LEVEL_NORMAL, "Configuring %d Additional Multi Stem Languages.\n", count);
    // At least one element is requested, because calloc with size zero may return null, which
    // would look like a failure.
    table->multiStemList = static_cast<int32_t *>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(int32_t)));
    for (int32_t i = 0; i < count; i++) {
      const char *item = items[i] ? items[i] : "";
      int32_t code = 0;
      const LanguageTypeConfig *r = langtypeFindByNameIn(table, item);
      if (r) code = r->code;
      // An unknown name leaves code at 0, and the generic type has code 0 itself, so both are
      // refused here.
      if (code < 1 || code > 255) {
        elogApplication(LOG_LEVEL_WARNING,
                        "Warning: Invalid LanguageType specified in \"AdditionalMultiStripLanguageCSVs\" setting: %s\n",
                        item);
      } else if (table->multiStemList) {
        // The list holds record slots, not language codes: a type with code 40 in slot 2 is stored
        // as 2. The values are meaningful only together with this table.
        table->multiStemList[table->multiStemCount++] = langtypeIndexForCodeIn(table, code);
      }
    }
    strArrayFree(&count, &items);
  }
  // The last step, because readers may use the table from here on and it must not change any more.
  // Ownership passes to the shared pointer.
  langtypePublishTable(table);
  return 1;
}

}  // namespace

// Entry point for the first configuration and for reloads. Returns 1 on success and 0 for a null
// configuration or any failure; the previously published table then remains in place.
int langtypeConfigure(const ConfigFile *cfg, EngineSettings *settings) {
  if (!cfg) return 0;
  // The string handling in configureTable throws when memory runs out. Catching it here turns that
  // into the same 0 result as the checked allocations.
  try {
    return configureTable(cfg, settings);
  } catch (...) {  // no memory for a text
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for language types array.\n");
    return 0;
  }
}
