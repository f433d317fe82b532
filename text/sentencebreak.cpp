/*
 * Binds sentence-break plug-ins to encoding entries and runs UTF-8 text through them.
 * Configuration goes through sbLoad, which fills the entry's module, function pointer, encoding
 * and lock; sbBreak later reads these fields to convert the text, call the plug-in, check its
 * answer and convert it back. The entry is the state both halves share, so it has to be set up
 * before text is broken with it. The language directory should be set before the library, because
 * loading and initialisation both use it. Helpers hand new texts out through holder arguments on
 * success and free them on failure.
 */
#include "text/sentencebreak.h"

#include <expat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "foundation/charset.h"
#include "foundation/dll.h"
#include "foundation/encoding.h"
#include "foundation/str.h"
#include "platform/ossync.h"
#include "text/concept.h"
#include "text/langerror.h"
#include "text/langreg.h"
#include "text/langstart.h"

namespace {

// Language ids of the languages that have a plug-in encoding by default.
constexpr int kChinese = 5;
constexpr int kJapanese = 19;
constexpr int kKorean = 20;
constexpr int kThai = 33;

// The answer buffer is this many times the contract's size: the rest past
// the contract holds a guard pattern that an over-long answer overwrites.
constexpr size_t kAnswerSlackFactor = 2;
// Not zero, so that a terminator written past the contract also shows as damage to the pattern.
constexpr unsigned char kGuardByte = 0xA5;

// ---- Description XML ----

struct InfoParse {
  // Filled by the element handler; it belongs to the caller of sentenceBreakParseInfo.
  SentenceBreakInfo *info;
  XML_Parser parser;
  // Tells a stop for lack of memory from a malformed description, since XML_Parse reports an error
  // for both.
  bool noMemory;
};

// Only a is folded, so b must be given in upper case. The final comparison rejects prefixes: "yes"
// equals "YES", but "Y" against "YES" ends with 0 against 'E'.
bool sbEqualsNoCase(const char *a, const char *b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

// Clamps to the int range where long is wider. Text without a leading number gives 0, and "12b"
// gives 12.
int sbParseNumber(const char *text) {
  errno = 0;
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The old string is released only once the copy exists, so a repeated attribute replaces the
// earlier value without leaking it. When the copy fails, the field keeps its old value and the
// parse is aborted for good (XML_FALSE means it can't be resumed).
void sbStoreString(InfoParse *state, char **field, const char *value) {
  char *copy = strDup(value);
  if (copy == nullptr) {
    state->noMemory = true;
    XML_StopParser(state->parser, XML_FALSE);
    return;
  }
  free(*field);
  *field = copy;
}

// Expat passes names and values alternately with a NULL at the end, hence the step of 2. Nesting
// isn't looked at: an element counts wherever it stands, and unknown elements and attributes are
// skipped.
void XMLCALL sbStartElement(void *user, const XML_Char *element, const XML_Char **attributes) {
  auto *state = static_cast<InfoParse *>(user);
  SentenceBreakInfo *info = state->info;
  for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
    const char *name = attributes[i];
    const char *value = attributes[i + 1];
    if (strcmp(element, "VERSION") == 0) {
      if (strcmp(name, "NAME") == 0) sbStoreString(state, &info->versionName, value);
      else if (strcmp(name, "MAJOR") == 0) info->major = sbParseNumber(value);
      else if (strcmp(name, "MINOR") == 0) info->minor = sbParseNumber(value);
      else if (strcmp(name, "PATCH") == 0) info->patch = sbParseNumber(value);
      else if (strcmp(name, "DATE") == 0) sbStoreString(state, &info->date, value);
    } else if (strcmp(element, "PRIMARYLANGUAGE") == 0) {
      if (strcmp(name, "NAME") == 0) sbStoreString(state, &info->primaryLanguage, value);
      else if (strcmp(name, "DEFAULTENCODING") == 0) info->defaultEncoding = charsetGetEncodingId(value);
    } else if (strcmp(element, "RUNTIME") == 0) {
      if (strcmp(name, "THREADSAFE") == 0) info->threadSafe = sbEqualsNoCase(value, "Y") || sbEqualsNoCase(value, "YES");
    }
    // Stopping the parser doesn't leave this handler, so the remaining attributes have to be given
    // up here.
    if (state->noMemory) return;
  }
}

// Overwrites the pointers without freeing them. The encoding needs its own value for "none
// declared", because 0 is an encoding id.
void sbClearInfo(SentenceBreakInfo *info) {
  *info = SentenceBreakInfo{};
  info->defaultEncoding = -1;
}

// ---- Loading ----

void sbSetSerialised(EncodingEntry *e, bool on, int *rc) {
  if (on) {
    // A lock already in use is kept, so switching on twice doesn't replace it.
    if (e->pluginLockInUse && e->pluginLock != nullptr) return;
    OsCriticalSection *lock = nullptr;
    if (osCriticalSectionCreate(&lock) != 0 || lock == nullptr) {
      *rc = SENTENCEBREAK_NO_MEMORY;
      return;
    }
    e->pluginLock = lock;
    e->pluginLockInUse = 1;
  } else {
    osCriticalSectionDestroy(&e->pluginLock);
    e->pluginLockInUse = 0;
  }
}

// The function pointer leads into the module's code, so it is cleared together with the module.
void sbUnload(EncodingEntry *e) {
  dllFree(e->pluginModule);
  e->pluginModule = nullptr;
  e->sentenceBreakEx = nullptr;
  // A plug-in's encoding belongs to that plug-in; the next one declares its own.
  e->pluginEncoding = -1;
}

// Reads the description and applies it to the entry: 0, or the load's result.
int sbApplyDescription(TextContext *tc, LanguageType *language, EncodingEntry *e) {
  auto getInfo = reinterpret_cast<SentenceBreakGetInfoFn>(dllGetSymbol(e->pluginModule, "sentenceBreakGetInfo"));
  if (getInfo == nullptr) return SENTENCEBREAK_OK;
  const char *xml = getInfo();
  if (xml == nullptr) return SENTENCEBREAK_OK;
  SentenceBreakInfo info;
  int rc = sentenceBreakParseInfo(xml, &info);
  // Lack of memory has to fail the load: ignoring it like a bad description would skip the
  // language check below.
  if (rc == SENTENCEBREAK_NO_MEMORY) return rc;
  if (rc != SENTENCEBREAK_OK) return SENTENCEBREAK_OK;  // a description that does not parse is ignored
  // A description without a language name is accepted for any language.
  if (info.primaryLanguage != nullptr && info.primaryLanguage[0] != 0) {
    int id = -1;
    rc = langGetLanguageId(tc, info.primaryLanguage, &id);
    // A name the registry does not know names another language too.
    if (rc == LANG_ABSENT || (rc == LANG_OK && id != language->languageId)) rc = SENTENCEBREAK_INCOMPATIBLE;
    if (rc != LANG_OK) {
      // The error paths free the parsed strings here; the normal path does so at the end.
      sentenceBreakFreeInfo(&info);
      return rc;
    }
  }
  // Overrides the language's default in sbTargetEncoding. The -1 left by sbUnload stays when
  // nothing is declared.
  if (info.defaultEncoding != -1) e->pluginEncoding = info.defaultEncoding;
  // Writes to rc only on failure, so a lock that can't be created fails the whole load instead of
  // leaving the plug-in unserialised.
  if (!info.threadSafe) sbSetSerialised(e, true, &rc);
  sentenceBreakFreeInfo(&info);
  return rc;
}

// Calls the plug-in's initialisation: 0 or the mapped failure; 4 when the
// plug-in has no initialisation functions.
int sbInitialise(EncodingEntry *e) {
  auto init = reinterpret_cast<SentenceBreakInitialiseFn>(dllGetSymbol(e->pluginModule, "sentenceBreakInitialise"));
  auto freeError = reinterpret_cast<SentenceBreakFreeErrorDescriptionFn>(
      dllGetSymbol(e->pluginModule, "sentenceBreakFreeErrorDescription"));
  // Both functions are required, as an error text from the first could not be released without the
  // second.
  if (init == nullptr || freeError == nullptr) return SENTENCEBREAK_NOT_TESTED;
  char *error = nullptr;
  int r = init(e->languageDirectory, &error);
  int rc = SENTENCEBREAK_OK;
  if (r != SENTENCE_BREAK_INIT_OK && r != SENTENCE_BREAK_INIT_ALREADY) {
    // The text must be reported before freeError below releases it.
    if (error != nullptr) langSetThreadError(error);
    if (r == SENTENCE_BREAK_INIT_IO_ERROR) {
      rc = SENTENCEBREAK_PLUGIN_FAILED;
    } else if (r == SENTENCE_BREAK_INIT_NO_FILE || r == SENTENCE_BREAK_INIT_FAILED) {
      rc = SENTENCEBREAK_MISSING_FILE;
    } else {
      rc = SENTENCEBREAK_LIBRARY_ERROR;
    }
  }
  // A text handed out also on success is the plug-in's to free.
  if (error != nullptr) freeError(&error);
  return rc;
}

// Replaces the entry's plug-in in a fixed order: drop the old one, load the module, find the entry
// point, apply the description, initialise. Each step runs only if the ones before it gave 0. The
// caller holds the plug-in setup lock.
int sbLoad(TextContext *tc, LanguageType *language, EncodingEntry *e, const char *library, bool initialise) {
  if (e->pluginLibrary != nullptr) {
    // The same name is loaded again when langSetDirectory has set pluginNeedsInit, because the
    // plug-in must then read its files from the new directory.
    if (strcmp(e->pluginLibrary, library) == 0 && !e->pluginNeedsInit) return SENTENCEBREAK_UNCHANGED;
    free(e->pluginLibrary);
    e->pluginLibrary = nullptr;
  }
  sbUnload(e);
  int rc = SENTENCEBREAK_OK;
  // The old plug-in's serialisation must not carry over; the description of the new one switches
  // it on again if needed.
  sbSetSerialised(e, false, &rc);

  e->pluginLibrary = strDup(library);
  if (e->pluginLibrary == nullptr) return SENTENCEBREAK_NO_MEMORY;
  char *error = nullptr;
  e->pluginModule = dllLoad(library, e->languageDirectory, &error);
  if (e->pluginModule == nullptr) {
    free(e->pluginLibrary);
    e->pluginLibrary = nullptr;
    if (error != nullptr) langSetThreadError(error);
    free(error);
    return SENTENCEBREAK_NO_LIBRARY;
  }
  free(error);

  e->sentenceBreakEx = reinterpret_cast<SentenceBreakExFn>(dllGetSymbol(e->pluginModule, "sentenceBreakEx"));
  if (e->sentenceBreakEx == nullptr) rc = SENTENCEBREAK_NO_ENTRY_POINT;
  if (rc == SENTENCEBREAK_OK) rc = sbApplyDescription(tc, language, e);
  if (rc == SENTENCEBREAK_OK && initialise) rc = sbInitialise(e);
  // Cleared only after a tested load. After SENTENCEBREAK_NOT_TESTED a flag that was set stays
  // set, so the next call with the same name loads again.
  if (rc == SENTENCEBREAK_OK) e->pluginNeedsInit = 0;

  // SENTENCEBREAK_NOT_TESTED counts as loaded. Other failures clear the name too, so a retry with
  // the same library isn't answered with SENTENCEBREAK_UNCHANGED.
  if (rc != SENTENCEBREAK_OK && rc != SENTENCEBREAK_NOT_TESTED) {
    free(e->pluginLibrary);
    e->pluginLibrary = nullptr;
    sbUnload(e);
  }
  return rc;
}

// ---- Breaking ----

// The text library's code for a conversion's failure.
int sbConversionResult(int rc) {
  switch (rc) {
    case CHARSET_NOT_ALLOWED: return SENTENCEBREAK_INCOMPATIBLE;
    case CHARSET_TABLES_BAD: return SENTENCEBREAK_MISSING_FILE;
    case CHARSET_BAD_ARGUMENT: return SENTENCEBREAK_BAD_PARAMETER;
    case CHARSET_NO_MEMORY: return SENTENCEBREAK_NO_MEMORY;
    default: return rc;
  }
}

// The encoding the plug-in declared wins over the language's default. -1 means the language has no
// plug-in encoding, and sbBreak then leaves the text as it is.
int sbTargetEncoding(const EncodingEntry *e, int languageId) {
  if (e->pluginEncoding != -1) return e->pluginEncoding;
  switch (languageId) {
    case kChinese: return CHARSET_CHINESESIMPLIFIED;
    case kJapanese: return CHARSET_SHIFTJIS;
    case kKorean: return CHARSET_KOREAN;
    case kThai: return CHARSET_THAI;
    default: return -1;
  }
}

// The text in the plug-in's encoding into *out (a new text, or NULL for an
// empty result): 0 or the failure's code.
int sbConvertToPlugin(const char *text, int target, int languageId, const ConversionContext *cc, char **out) {
  // The conversion takes an int length, so the count stops at INT_MAX.
  int length = static_cast<int>(strnlen(text, INT_MAX));
  char *converted = nullptr;
  int convertedLength = 0;
  int rc;
  // Chinese takes a different conversion, from traditional to simplified characters, whatever the
  // target encoding is.
  if (languageId == kChinese) {
    rc = charsetTraditionalToSimplified(CHARSET_UTF8, target, text, length, &converted, &convertedLength, cc);
  } else {
    rc = charsetConvert(CHARSET_UTF8, target, text, length, &converted, &convertedLength, cc);
  }
  if (rc != CHARSET_OK) return sbConversionResult(rc);
  if (converted != nullptr && languageId == kChinese) {
    char *unspaced = nullptr;
    int u = strUnspaceDoubleByte(converted, &unspaced);
    // The unspaced text is a separate one, so the converted text is freed whether or not that step
    // succeeded.
    free(converted);
    if (u != 0) return SENTENCEBREAK_NO_MEMORY;
    converted = unspaced;
  }
  *out = converted;
  return SENTENCEBREAK_OK;
}

// Runs the plug-in on text (in its encoding) and checks the answer against
// the contract: 0 with *answer set (a new buffer), or
// SENTENCEBREAK_PLUGIN_FAILED, SENTENCEBREAK_NO_MEMORY.
int sbCallPlugin(EncodingEntry *e, const char *text, SentenceBreakContext *context, char **answer) {
  size_t length = strlen(text);
  if (length > (SIZE_MAX - 10) / 4 / kAnswerSlackFactor) return SENTENCEBREAK_NO_MEMORY;
  // For a text of 3 bytes the contract is 4 * 3 + 10 = 22 bytes and the buffer 44: bytes 0 to 21
  // are for the answer, 22 to 43 hold the guard pattern.
  size_t contract = SENTENCE_BREAK_OUTPUT_SIZE(length);
  size_t size = contract * kAnswerSlackFactor;
  // Zeroed, so a plug-in that succeeds without writing anything yields an empty answer.
  auto *out = static_cast<char *>(calloc(size, 1));
  if (out == nullptr) return SENTENCEBREAK_NO_MEMORY;
  memset(out + contract, kGuardByte, size - contract);

  int r;
  if (e->pluginLockInUse && e->pluginLock != nullptr) {
    // Only the plug-in call is inside the lock; conversions and the check of the answer run in
    // parallel.
    osCriticalSectionEnter(e->pluginLock);
    r = e->sentenceBreakEx(text, out, context);
    osCriticalSectionLeave(e->pluginLock);
  } else {
    r = e->sentenceBreakEx(text, out, context);
  }

  // The answer needs its terminator inside the contract and an untouched guard after it. The first
  // test also keeps later string functions from running past the contract.
  bool fits = memchr(out, 0, contract) != nullptr;
  for (size_t i = contract; fits && i < size; ++i) fits = static_cast<unsigned char>(out[i]) == kGuardByte;
  // Both conditions count, since a plug-in can report success and still have written too much.
  if (r == SENTENCE_BREAK_FAILED || !fits) {
    free(out);
    return SENTENCEBREAK_PLUGIN_FAILED;
  }
  *answer = out;
  return SENTENCEBREAK_OK;
}

// Writes *result and *broken only at the very end, so every earlier return leaves the caller's
// defaults: the original text, unbroken. Returns with SENTENCEBREAK_OK before that point mean
// there was nothing to break.
int sbBreak(LanguageType *language, EncodingEntry *e, const char *text, const char **result, int *broken) {
  if (e->encodingId == CHARSET_ASCII) return SENTENCEBREAK_OK;
  if (e->encodingId != CHARSET_UTF8) return SENTENCEBREAK_BAD_ENCODING;
  int target = sbTargetEncoding(e, language->languageId);
  if (target == -1) return SENTENCEBREAK_OK;
  // A missing name and a missing function give different codes: the first means no library is set
  // for this entry, the second that a name is there without a usable plug-in.
  if (e->pluginLibrary == nullptr) return SENTENCEBREAK_LIBRARY_ERROR;
  if (e->sentenceBreakEx == nullptr) return SENTENCEBREAK_NO_LIBRARY;

  ConversionContext cc = {e->languageDirectory, language->languageId};
  char *converted = nullptr;
  // A plug-in that takes UTF-8 reads the caller's text directly, and converted stays NULL.
  if (target != CHARSET_UTF8) {
    int rc = sbConvertToPlugin(text, target, language->languageId, &cc, &converted);
    if (rc != SENTENCEBREAK_OK) return rc;
    if (converted == nullptr || converted[0] == 0) {
      free(converted);
      return SENTENCEBREAK_OK;
    }
  }
  const char *input = converted != nullptr ? converted : text;
  // Nothing leaks here: an empty conversion has already returned, so this can only be the caller's
  // own empty text.
  if (input[0] == 0) return SENTENCEBREAK_OK;

  // The context's texts are the plug-in's to read only: local copies of the
  // fixed ones and the entry's own directory.
  char simplified[] = "SIMPLIFIED";
  char blank[] = " ";
  char querySyntax[] = "*?:._[]~/\"";
  char wildcards[] = "*?";
  // The variant follows the target encoding, so a plug-in that declares another encoding gets the
  // blank one even for Chinese.
  bool simple = target == CHARSET_CHINESESIMPLIFIED;
  // Korean is recognised by its encoding but Japanese by its language, so Japanese gets the full
  // query syntax also with a plug-in that declares UTF-8.
  bool syntax = target == CHARSET_KOREAN || language->languageId == kJapanese;
  char *directory = e->languageDirectory;
  if (directory != nullptr && directory[0] == 0) directory = nullptr;
  SentenceBreakContext context = {simple ? simplified : blank, syntax ? querySyntax : wildcards, directory};

  char *answer = nullptr;
  int rc = sbCallPlugin(e, input, &context, &answer);
  // The plug-in is done with its input, so the conversion is released before the result is looked
  // at.
  free(converted);
  if (rc != SENTENCEBREAK_OK) return rc;
  if (answer[0] == 0) {
    free(answer);
    return SENTENCEBREAK_OK;
  }
  char *back = nullptr;
  if (target == CHARSET_UTF8) {
    // The caller gets a text of its own, cut to its length, while the much larger answer buffer is
    // freed below.
    back = strDup(answer);
    if (back == nullptr) rc = SENTENCEBREAK_NO_MEMORY;
  } else {
    int backLength = 0;
    int c = charsetConvert(target, CHARSET_UTF8, answer, static_cast<int>(strnlen(answer, INT_MAX)), &back,
                           &backLength, &cc);
    if (c != CHARSET_OK) rc = sbConversionResult(c);
  }
  free(answer);
  // A conversion back that yields no text counts as unbroken, with code 0.
  if (rc != SENTENCEBREAK_OK || back == nullptr) return rc;
  *result = back;
  *broken = 1;
  return SENTENCEBREAK_OK;
}

}  // namespace

// Clears *info without freeing, so strings from an earlier parse have to be released with
// sentenceBreakFreeInfo first.
int sentenceBreakParseInfo(const char *xml, SentenceBreakInfo *info) {
  if (info == nullptr) return SENTENCEBREAK_BAD_ARGUMENT;
  sbClearInfo(info);
  if (xml == nullptr) return SENTENCEBREAK_BAD_ARGUMENT;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return SENTENCEBREAK_NO_MEMORY;
  InfoParse state = {info, parser, false};
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, sbStartElement, nullptr);
  size_t length = strlen(xml);
  int rc = SENTENCEBREAK_OK;
  // XML_Parse takes an int length; a longer text would be cut by the cast.
  if (length > INT_MAX) {
    rc = SENTENCEBREAK_BAD_ARGUMENT;
  } else if (XML_Parse(parser, xml, static_cast<int>(length), XML_TRUE) != XML_STATUS_OK) {
    rc = state.noMemory || XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY ? SENTENCEBREAK_NO_MEMORY
                                                                         : SENTENCEBREAK_BAD_ARGUMENT;
  }
  XML_ParserFree(parser);
  // Strings copied before the error are released here, so a failed parse leaves the caller nothing
  // to free.
  if (rc != SENTENCEBREAK_OK) sentenceBreakFreeInfo(info);
  return rc;
}

// Ends with a cleared record, so a second call does no harm.
void sentenceBreakFreeInfo(SentenceBreakInfo *info) {
  if (info == nullptr) return;
  free(info->versionName);
  free(info->date);
  free(info->primaryLanguage);
  sbClearInfo(info);
}

// The lookup comes first, so an unknown name or encoding is reported without taking the setup
// lock.
int sentenceBreakSetLibrary(TextContext *tc, const char *name, int encodingId, const char *library) {
  if (tc == nullptr || name == nullptr || library == nullptr) return SENTENCEBREAK_BAD_ARGUMENT;
  LanguageType *language = nullptr;
  EncodingEntry *entry = nullptr;
  int rc = langLookup(tc, name, encodingId, &language, &entry);
  if (rc != LANG_OK) return rc;
  OsCriticalSection *lock = langGetPluginSetupLock();
  if (lock == nullptr) return SENTENCEBREAK_BAD_PARSER;
  osCriticalSectionEnter(lock);
  rc = sbLoad(tc, language, entry, library, true);
  osCriticalSectionLeave(lock);
  return rc;
}

// Overrides what the description asked for, until the next load: sbLoad switches serialisation off
// and lets the new description decide.
int sentenceBreakSetSerialised(TextContext *tc, const char *name, int encodingId, int flag) {
  if (tc == nullptr || name == nullptr) return SENTENCEBREAK_BAD_ARGUMENT;
  LanguageType *language = nullptr;
  EncodingEntry *entry = nullptr;
  int rc = langLookup(tc, name, encodingId, &language, &entry);
  if (rc != LANG_OK) return rc;
  sbSetSerialised(entry, flag != 0, &rc);
  return rc;
}

// Only stores the number. sbBreak doesn't read it but goes by language id and encoding.
int sentenceBreakSetPluginKind(TextContext *tc, const char *name, int encodingId, int kind) {
  if (tc == nullptr || name == nullptr) return SENTENCEBREAK_BAD_ARGUMENT;
  LanguageType *language = nullptr;
  EncodingEntry *entry = nullptr;
  int rc = langLookup(tc, name, encodingId, &language, &entry);
  if (rc != LANG_OK) return rc;
  entry->pluginKind = kind;
  return SENTENCEBREAK_OK;
}

int langSetDirectory(TextContext *tc, const char *name, int encodingId, const char *directory) {
  if (tc == nullptr || name == nullptr || directory == nullptr) return SENTENCEBREAK_BAD_ARGUMENT;
  LanguageType *language = nullptr;
  EncodingEntry *entry = nullptr;
  int rc = langLookup(tc, name, encodingId, &language, &entry);
  if (rc != LANG_OK) return rc;
  if (entry->languageDirectory != nullptr && strcmp(entry->languageDirectory, directory) == 0) {
    return SENTENCEBREAK_UNCHANGED;
  }
  // Copied before the old directory is freed, so the entry keeps its directory when memory runs
  // out.
  char *copy = strDup(directory);
  if (copy == nullptr) return SENTENCEBREAK_NO_MEMORY;
  free(entry->languageDirectory);
  entry->languageDirectory = copy;
  // Without this, setting the same library again would return SENTENCEBREAK_UNCHANGED and the
  // plug-in would keep using the old directory.
  entry->pluginNeedsInit = 1;
  return SENTENCEBREAK_OK;
}

// Sets the defaults before any work, so a failure in sbBreak still leaves a usable text. *broken
// tells who owns *result: with 0 it is the caller's own text and must not be freed as a new one.
int sentenceBreakText(ConceptParser *parser, const char *text, const char **result, int *broken) {
  if (parser == nullptr || parser->context == nullptr || parser->language == nullptr || parser->entry == nullptr) {
    return SENTENCEBREAK_BAD_PARSER;
  }
  if (text == nullptr || result == nullptr || *result != nullptr || broken == nullptr) {
    return SENTENCEBREAK_BAD_ARGUMENT;
  }
  *result = text;
  *broken = 0;
  return sbBreak(parser->language, parser->entry, text, result, broken);
}
