/*
 * Keeps the rules for cutting text into terms, per language and encoding, together with the
 * query-syntax strings of a text context. Creating a context fills its strings and then has the
 * language table built. A language is added with its names first and its encoding entries
 * afterwards, since an entry is attached through a name lookup. Setters find their entry through
 * withEntry and langLookup and change it in a small function passed along. An owned string is
 * replaced only once its new value exists, and records start zeroed, so that half-built ones can
 * be destroyed.
 */
#include "text/langreg.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/hashtable.h"
#include "foundation/rbmap.h"
#include "foundation/str.h"
#include "platform/ossync.h"
#include "text/charops.h"
#include "text/langstart.h"
#include "text/langtable.h"

namespace {

// ---- Small helpers ----

// Replaces an owned string by a copy of text (NULL clears it).
int replaceString(char **field, const char *text) {
  // The copy is taken before the old string is freed, so text may be the field's own current
  // string, and a failed copy leaves the field as it was.
  char *copy = nullptr;
  if (text != nullptr) {
    copy = strDup(text);
    if (copy == nullptr) return LANG_NO_MEMORY;
  }
  free(*field);
  *field = copy;
  return LANG_OK;
}

// Language names compare with the 8-bit table's case-insensitive comparison.
int32_t compareNames(const void *a, const void *b) {
  // The name map and the check for repeats within one new language both use this comparison, so
  // they agree on which names are equal.
  return charopsGetByteTable()->compareNoCase(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Stoplist keys compare byte by byte.
int32_t compareKeys(const void *a, const void *b) { return hashCompareString(a, b); }

// Rebuilds all sentence punctuation: extra sentence ends, sentence ends and
// clause punctuation, in this order.
int rebuildPunctuation(EncodingEntry *e) {
  // All three parts must be strings and not NULL, which langCreateEncodingEntry provides by
  // starting them empty. With "!", "." and ",;" n is 4, and five bytes are allocated to hold the
  // terminator too.
  size_t n = strlen(e->extraSentenceEnds) + strlen(e->sentenceEnds) + strlen(e->clausePunctuation);
  char *all = static_cast<char *>(malloc(n + 1));
  if (all == nullptr) return LANG_NO_MEMORY;
  strcpy(all, e->extraSentenceEnds);
  strcat(all, e->sentenceEnds);
  strcat(all, e->clausePunctuation);
  free(e->sentencePunctuation);
  e->sentencePunctuation = all;
  return LANG_OK;
}

// The field must be one of the entry's three source strings, as the combined set is rebuilt from
// the entry and not from chars.
int setPunctuation(EncodingEntry *e, char **field, const char *chars) {
  // Keep the old string until the new one and the rebuilt set both exist.
  char *copy = strDup(chars);
  if (copy == nullptr) return LANG_NO_MEMORY;
  char *old = *field;
  *field = copy;
  // The rebuild reads the entry, so the new string has to be in place first. On failure the old
  // pointer goes back, and the string and the combined set still match.
  if (rebuildPunctuation(e) != LANG_OK) {
    *field = old;
    free(copy);
    return LANG_NO_MEMORY;
  }
  free(old);
  return LANG_OK;
}

// The separator set of an entry from chars: blank and line feed, the
// characters, carriage return and tab, each once, in the entry's encoding.
int buildSeparators(EncodingEntry *e, const char *chars) {
  if (!langIsInitialised()) return LANG_NOT_INITIALISED;
  // The id tested is the entry's own and not the caller's argument, so a setter called with
  // LANG_DEFAULT_ENCODING still passes when the entry found has a real encoding.
  if (e->encodingId == -1 || e->encodingId == LANG_DEFAULT_ENCODING || charopsGetTable(e->encodingId) == nullptr) {
    return LANG_NOT_FOUND;
  }
  // The order of the parts is the order of the set: chars of ";, " give blank, line feed,
  // semicolon, comma, carriage return and tab, the second blank being dropped.
  const char *parts[] = {" \n", chars, "\r\t"};
  char *set = nullptr;
  int rc = langSetUnionArray(e->encodingId, &set, 3, parts);
  if (rc == CHAROPS_NO_MEMORY) return LANG_NO_MEMORY;
  if (rc != CHAROPS_OK) return LANG_NOT_FOUND;
  free(e->separators);
  e->separators = set;
  return LANG_OK;
}

// Looks the entry up for a setter: the lookup's codes.
int findEntry(const TextContext *tc, const char *name, int encodingId, EncodingEntry **ppEntry) {
  // langLookup refuses a holder that is already set, so both start as NULL. The language is needed
  // only for the call.
  LanguageType *language = nullptr;
  *ppEntry = nullptr;
  return langLookup(tc, name, encodingId, &language, ppEntry);
}

// Runs fn on the looked-up entry after the usual argument checks.
template <typename Fn>
int withEntry(const TextContext *tc, const char *name, int encodingId, Fn fn) {
  // fn runs only after a successful lookup, so it may use the entry without a NULL test, and its
  // result becomes the setter's. The const context does not protect the entry, which is reached
  // through pointers and can be written.
  if (tc == nullptr || name == nullptr) return LANG_BAD_ARGUMENT;
  EncodingEntry *entry = nullptr;
  int rc = findEntry(tc, name, encodingId, &entry);
  if (rc != LANG_OK) return rc;
  return fn(entry);
}

// fn takes only the entry; it has captured chars in the setter, so the NULL test here must come
// before fn can run.
template <typename Fn>
int withEntryChars(const TextContext *tc, const char *name, int encodingId, const char *chars, Fn fn) {
  if (chars == nullptr) return LANG_BAD_ARGUMENT;
  return withEntry(tc, name, encodingId, fn);
}

// The six flags of the modes 0 to 7 (flag 0 first).
const int kProperNameModes[8][6] = {
    {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0}, {1, 1, 0, 1, 0, 0}, {1, 1, 1, 1, 0, 1},
    {1, 1, 1, 1, 1, 1}, {1, 0, 1, 1, 0, 1}, {1, 0, 1, 1, 1, 1}, {1, 0, 1, 0, 1, 1},
};

// The bit value of flags 1 to 5 (8, 16, 32, 64, 128).
int properNameBits(const int flags[5]) {
  // flags[0] is flag 1 here, as flag 0 has no bit. Mode 2 has 1, 0, 1, 0, 0 in flags 1 to 5 and
  // gives 8 + 32 = 40.
  int v = 0;
  for (int i = 0; i < 5; ++i) v |= flags[i] ? 8 << i : 0;
  return v;
}

// Appends item to a pointer array of count elements, growing it by one.
template <typename T>
bool appendPointer(T ***array, int *count, T *item) {
  // The result goes into a separate pointer because a failed realloc leaves the old block valid:
  // array and count are then unchanged and the caller still owns the item. A NULL array with count
  // 0 is the normal start.
  auto **grown = static_cast<T **>(realloc(*array, static_cast<size_t>(*count + 1) * sizeof(T *)));
  if (grown == nullptr) return false;
  grown[(*count)++] = item;
  *array = grown;
  return true;
}

// Also takes a half-built language, since nameCount counts only the copies already stored. The
// name map uses these same strings as keys, so a language that is in the map may be destroyed only
// after the map.
void destroyLanguage(LanguageType *language) {
  if (language == nullptr) return;
  for (int i = 0; i < language->nameCount; ++i) free(language->names[i]);
  free(language->names);
  for (int i = 0; i < language->entryCount; ++i) langDestroyEncodingEntry(&language->entries[i]);
  free(language->entries);
  free(language);
}

// The context's thirteen strings with their defaults, in field order.
struct ContextString {
  // A pointer to member lets one table serve both for setting the defaults and for freeing the
  // strings; a string missing from it would get no default and would not be freed.
  char *TextContext::*field;
  const char *value;
};
const ContextString kContextDefaults[] = {
    {&TextContext::openBracket, "["},      {&TextContext::closeBracket, "]"},
    {&TextContext::wildcards, "*?"},       {&TextContext::fieldSeparator, ":"},
    {&TextContext::fieldTermChars, "*?/:_-.%"}, {&TextContext::tilde, "~"},
    {&TextContext::openParen, "("},        {&TextContext::closeParen, ")"},
    {&TextContext::quote, "\""},           {&TextContext::star, "*"},
    {&TextContext::openBrace, "{"},        {&TextContext::closeBrace, "}"},
    {&TextContext::booleanOperators, "AND,OR,NOT,EOR,XOR,LOR"},
};

// Stores a copy of value in one of the thirteen strings and rebuilds what is
// derived from it: the parentheses and the quote make the self-delimiting
// characters, the star the bracket group characters ("." and the star).
int setContextString(TextContext *tc, char *TextContext::*field, const char *value) {
  // The derived strings below are built from the context's fields, so the field has to be replaced
  // first.
  if (replaceString(&(tc->*field), value) != LANG_OK) return LANG_NO_MEMORY;
  if (field == &TextContext::openParen || field == &TextContext::closeParen || field == &TextContext::quote) {
    std::string s;
    // While the defaults are being set, the later parts are still NULL. The set grows from "(" to
    // "()" and gets the quote last.
    for (const char *part : {tc->openParen, tc->closeParen, tc->quote}) {
      if (part != nullptr) s += part;
    }
    return replaceString(&tc->selfDelimiting, s.c_str());
  }
  if (field == &TextContext::star) {
    std::string s = ".";
    if (tc->star != nullptr) s += tc->star;
    return replaceString(&tc->bracketGroupChars, s.c_str());
  }
  return LANG_OK;
}

void freeContextStrings(TextContext *tc) {
  // Strings not set yet are NULL, which free accepts, so a context that failed part-way can come
  // here too. The two derived strings are not in the table and need their own calls.
  for (const ContextString &s : kContextDefaults) free(tc->*(s.field));
  free(tc->selfDelimiting);
  free(tc->bracketGroupChars);
}

}  // namespace

// ---- Context ----

int langCreateTextContext(TextContext **ppContext) {
  if (!langIsInitialised()) return LANG_NOT_INITIALISED;
  if (ppContext == nullptr || *ppContext != nullptr) return LANG_BAD_ARGUMENT;
  auto *tc = static_cast<TextContext *>(calloc(1, sizeof(TextContext)));
  if (tc == nullptr) return LANG_NO_MEMORY;
  int rc = LANG_OK;
  // setContextString builds std::string values, which can throw when memory runs out. The
  // exception becomes a result code here so that the clean-up below still runs.
  try {
    for (const ContextString &s : kContextDefaults) {
      rc = setContextString(tc, s.field, s.value);
      if (rc != LANG_OK) break;
    }
  } catch (...) {
    rc = LANG_NO_MEMORY;
  }
  if (rc == LANG_OK) {
    tc->initialised = 1;
    rc = langBuildLanguageTable(tc, &tc->languages);
  }
  if (rc != LANG_OK) {
    // Clears only the local pointer; the caller's holder is written on success alone and so is
    // still NULL.
    langDestroyTextContext(&tc);
    return rc;
  }
  *ppContext = tc;
  return LANG_OK;
}

int langDestroyTextContext(TextContext **ppContext) {
  if (ppContext == nullptr || *ppContext == nullptr) return LANG_BAD_ARGUMENT;
  TextContext *tc = *ppContext;
  freeContextStrings(tc);
  langDestroyLanguageTable(&tc->languages);
  free(tc);
  *ppContext = nullptr;
  return LANG_OK;
}

// ---- Lookups ----

int langLookup(const TextContext *tc, const char *name, int encodingId, LanguageType **ppLanguage,
               EncodingEntry **ppEntry) {
  if (tc == nullptr || tc->languages == nullptr || name == nullptr || *name == 0) return LANG_BAD_ARGUMENT;
  if (ppLanguage == nullptr || *ppLanguage != nullptr || ppEntry == nullptr || *ppEntry != nullptr) {
    return LANG_BAD_ARGUMENT;
  }
  // strnlen stops after 63 characters, so a very long name is not read to its end. 62 characters
  // pass, 63 are too many.
  if (strnlen(name, LANG_NAME_MAX + 1) > static_cast<size_t>(LANG_NAME_MAX)) return LANG_NAME_TOO_LONG;
  OrderedMapNode *node = rbmapFind(tc->languages->names, name);
  if (node == nullptr) return LANG_NOT_FOUND;
  // The language is handed out before the entries are searched, so after LANG_NOT_FOUND a caller
  // can tell a missing encoding (language set) from a missing language (still NULL).
  auto *language = static_cast<LanguageType *>(node->value);
  *ppLanguage = language;
  for (int i = 0; i < language->entryCount; ++i) {
    EncodingEntry *e = language->entries[i];
    // The default marker matches the first entry whatever its encoding, so the order of addition
    // decides the default. A language without entries gives LANG_NOT_FOUND even then.
    if (encodingId == LANG_DEFAULT_ENCODING || e->encodingId == encodingId) {
      *ppEntry = e;
      return LANG_OK;
    }
  }
  return LANG_NOT_FOUND;
}

int langExists(const TextContext *tc, const char *name, int encodingId) {
  LanguageType *language = nullptr;
  EncodingEntry *entry = nullptr;
  int rc = langLookup(tc, name, encodingId, &language, &entry);
  // Both answers are non-zero and errors pass through as negative codes, so callers must compare
  // with LANG_PRESENT and not just test for non-zero.
  if (rc == LANG_OK) return LANG_PRESENT;
  return rc == LANG_NOT_FOUND ? LANG_ABSENT : rc;
}

int langGetLanguageId(const TextContext *tc, const char *name, int *id) {
  if (id == nullptr) return LANG_BAD_ARGUMENT;
  LanguageType *language = nullptr;
  EncodingEntry *entry = nullptr;
  // The lookup asks for the default entry, so a language with names but no entries also counts as
  // absent. UNKNOWN has the id -1 as well; the result code tells the two apart. On other errors
  // *id is left untouched.
  int rc = langLookup(tc, name, LANG_DEFAULT_ENCODING, &language, &entry);
  if (rc == LANG_NOT_FOUND) {
    *id = -1;
    return LANG_ABSENT;
  }
  if (rc != LANG_OK) return rc;
  *id = language->languageId;
  return LANG_OK;
}

// ---- Setters ----

int langSetStemming(TextContext *tc, const char *name, int encodingId, int on) {
  return withEntry(tc, name, encodingId, [&](EncodingEntry *e) {
    e->stemming = on;
    return LANG_OK;
  });
}

int langSetTransliteration(TextContext *tc, const char *name, int encodingId, int on) {
  return withEntry(tc, name, encodingId, [&](EncodingEntry *e) {
    e->transliteration = on;
    return LANG_OK;
  });
}

int langSetProperNames(TextContext *tc, const char *name, int encodingId, int mode,
                       const ProperNameFlags *flags) {
  // The flags are worked out in a local array first, so a rejected mode or record leaves the entry
  // as it was.
  int six[6];
  if (mode >= 0 && mode <= 7) {
    memcpy(six, kProperNameModes[mode], sizeof six);
  } else if (mode >= 8 && mode <= 255) {
    six[0] = 1;
    // Flag 1 comes from bit 8 and flag 5 from bit 128. Mode 40 (8 + 32) gives 1, 0, 1, 0, 0, the
    // same flags as mode 2. The bits 1, 2 and 4 are ignored.
    for (int i = 1; i < 6; ++i) six[i] = (mode >> (i + 2)) & 1;
  } else if (mode == LANG_PROPER_NAMES_FROM_RECORD) {
    if (flags == nullptr || flags->tag != LANG_PROPER_NAMES_TAG) return LANG_BAD_ARGUMENT;
    memcpy(six, flags->flags, sizeof six);
    if (six[0] == 0) {
      for (int i = 1; i < 6; ++i) {
        if (six[i] != 0) return LANG_NOT_FOUND;  // joining off, yet ways to join given
      }
    }
  } else {
    return LANG_NOT_FOUND;
  }
  return withEntry(tc, name, encodingId, [&](EncodingEntry *e) {
    e->properNames = six[0];
    // The entry keeps flag 0 in a field of its own, so its array is shifted by one: element 0 is
    // flag 1.
    for (int i = 0; i < 5; ++i) e->properNameFlags[i] = six[i + 1];
    return LANG_OK;
  });
}

int langGetProperNames(const TextContext *tc, const char *name, int encodingId, int *mode,
                       ProperNameFlags *flags) {
  // The record matters only when mode is NULL. With both given, mode is filled and the record is
  // neither checked nor written.
  if (mode == nullptr && (flags == nullptr || flags->tag != LANG_PROPER_NAMES_TAG)) return LANG_BAD_ARGUMENT;
  return withEntry(tc, name, encodingId, [&](EncodingEntry *e) {
    if (mode != nullptr) {
      int bits = properNameBits(e->properNameFlags);
      int value = bits;
      // The + 1 skips flag 0. The seven modes have different bit values, so at most one matches:
      // 184 becomes 3, while 24 matches none and stays 24. A mode set as 40 is therefore read back
      // as 2.
      for (int m = 1; m <= 7; ++m) {
        if (properNameBits(kProperNameModes[m] + 1) == bits) value = m;
      }
      *mode = value;
    } else {
      flags->flags[0] = e->properNames;
      for (int i = 0; i < 5; ++i) flags->flags[i + 1] = e->properNameFlags[i];
    }
    return LANG_OK;
  });
}

int langSetIndexNumbers(TextContext *tc, const char *name, int encodingId, int mode) {
  if (mode < 0 || mode > 2) return LANG_NOT_FOUND;
  return withEntry(tc, name, encodingId, [&](EncodingEntry *e) {
    e->indexNumbers = mode;
    return LANG_OK;
  });
}

int langSetSeparators(TextContext *tc, const char *name, int encodingId, const char *chars) {
  // Starts from chars alone, so characters added by earlier calls are lost unless they are given
  // again.
  return withEntryChars(tc, name, encodingId, chars, [&](EncodingEntry *e) { return buildSeparators(e, chars); });
}

int langSetAugmentSeparators(TextContext *tc, const char *name, int encodingId, const char *chars) {
  return withEntryChars(tc, name, encodingId, chars, [&](EncodingEntry *e) {
    try {
      // The present set goes in front, so its characters keep their order and new ones follow:
      // adding ";" to blank, line feed, comma, carriage return, tab puts it last. Fixed characters
      // removed earlier come back through buildSeparators. The string can throw, hence the try
      // block.
      std::string both = e->separators != nullptr ? e->separators : "";
      both += chars;
      return buildSeparators(e, both.c_str());
    } catch (...) {
      return LANG_NO_MEMORY;
    }
  });
}

int langSetDiminishSeparators(TextContext *tc, const char *name, int encodingId, const char *chars) {
  return withEntryChars(tc, name, encodingId, chars, [&](EncodingEntry *e) {
    if (!langIsInitialised()) return LANG_NOT_INITIALISED;
    // Does not go through buildSeparators, which would put the four fixed characters back. One
    // that is removed here stays out until the separators are next set or augmented.
    const char *parts[] = {chars};
    char *set = nullptr;
    int rc = langSetDifferenceArray(e->encodingId, e->separators != nullptr ? e->separators : "", &set, 1, parts);
    if (rc == CHAROPS_NO_MEMORY) return LANG_NO_MEMORY;
    if (rc != CHAROPS_OK) return LANG_NOT_FOUND;
    free(e->separators);
    e->separators = set;
    return LANG_OK;
  });
}

int langGetSeparators(const TextContext *tc, const char *name, int encodingId, char **copy) {
  if (copy == nullptr || *copy != nullptr) return LANG_BAD_ARGUMENT;
  return withEntry(tc, name, encodingId, [&](EncodingEntry *e) {
    if (e->separators == nullptr) return LANG_OK;
    *copy = strDup(e->separators);
    // The caller owns this copy; a later setter frees the entry's string but not this one.
    return *copy != nullptr ? LANG_OK : LANG_NO_MEMORY;
  });
}

// The characters are stored as given, without the union step of the separators, so repeated ones
// stay.
int langSetHyphenChars(TextContext *tc, const char *name, int encodingId, const char *chars) {
  return withEntryChars(tc, name, encodingId, chars,
                        [&](EncodingEntry *e) { return replaceString(&e->hyphenChars, chars); });
}

int langSetDecimalMarks(TextContext *tc, const char *name, int encodingId, const char *chars) {
  return withEntryChars(tc, name, encodingId, chars,
                        [&](EncodingEntry *e) { return replaceString(&e->decimalMarks, chars); });
}

int langSetApostrophes(TextContext *tc, const char *name, int encodingId, const char *chars) {
  return withEntryChars(tc, name, encodingId, chars,
                        [&](EncodingEntry *e) { return replaceString(&e->apostrophes, chars); });
}

// Passes the field's address, since setPunctuation has to swap the pointer in the entry and be
// able to put the old one back.
int langSetExtraSentenceEnds(TextContext *tc, const char *name, int encodingId, const char *chars) {
  return withEntryChars(tc, name, encodingId, chars,
                        [&](EncodingEntry *e) { return setPunctuation(e, &e->extraSentenceEnds, chars); });
}

int langSetSentenceEnds(TextContext *tc, const char *name, int encodingId, const char *chars) {
  return withEntryChars(tc, name, encodingId, chars,
                        [&](EncodingEntry *e) { return setPunctuation(e, &e->sentenceEnds, chars); });
}

int langSetClausePunctuation(TextContext *tc, const char *name, int encodingId, const char *chars) {
  return withEntryChars(tc, name, encodingId, chars,
                        [&](EncodingEntry *e) { return setPunctuation(e, &e->clausePunctuation, chars); });
}

int langSetSentenceEndMode(TextContext *tc, const char *name, int encodingId, int mode) {
  return withEntry(tc, name, encodingId, [&](EncodingEntry *e) {
    e->sentenceEndMode = mode;
    return LANG_OK;
  });
}

// ---- Building the table ----

int langCreateLanguageTable(LanguageTable **ppTable) {
  if (ppTable == nullptr || *ppTable != nullptr) return LANG_BAD_ARGUMENT;
  auto *table = static_cast<LanguageTable *>(calloc(1, sizeof(LanguageTable)));
  if (table == nullptr) return LANG_NO_MEMORY;
  table->names = rbmapCreate(compareNames, 0);
  table->stoplists = rbmapCreate(compareKeys, 0);
  if (table->names == nullptr || table->stoplists == nullptr) {
    langDestroyLanguageTable(&table);
    return LANG_NO_MEMORY;
  }
  *ppTable = table;
  return LANG_OK;
}

void langDestroyLanguageTable(LanguageTable **ppTable) {
  if (ppTable == nullptr || *ppTable == nullptr) return;
  LanguageTable *table = *ppTable;
  if (table->stoplists != nullptr) {
    for (OrderedMapNode *n = table->stoplists->first; n != nullptr; n = rbmapNext(n)) {
      auto *list = static_cast<Stoplist *>(n->value);
      // The release function gets the address of a local copy, so clearing its holder does not
      // change the map node.
      if (list != nullptr && table->releaseStoplist != nullptr) table->releaseStoplist(&list);
    }
    rbmapDestroy(table->stoplists, nullptr, nullptr);
  }
  // The name map's keys are the languages' own names: freed with them.
  rbmapDestroy(table->names, nullptr, nullptr);
  // The entries still hold pointers to stoplists already released above; langDestroyEncodingEntry
  // does not follow them, and it must stay that way.
  for (int i = 0; i < table->languageCount; ++i) destroyLanguage(table->languages[i]);
  free(table->languages);
  free(table);
  *ppTable = nullptr;
}

int langAddLanguageNames(LanguageTable *table, int id, int count, const char *const *names) {
  // count is tested before names because langAddLanguage with a count of 0 passes the data() of an
  // empty vector, which may be NULL. The answer is then LANG_NOT_FOUND and not LANG_BAD_ARGUMENT.
  if (count < 1) return LANG_NOT_FOUND;
  if (table == nullptr || table->names == nullptr || names == nullptr) return LANG_BAD_ARGUMENT;
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr) return LANG_BAD_ARGUMENT;
  }
  auto *language = static_cast<LanguageType *>(calloc(1, sizeof(LanguageType)));
  if (language == nullptr) return LANG_NO_MEMORY;
  language->languageId = id;
  language->names = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
  if (language->names == nullptr) {
    destroyLanguage(language);
    return LANG_NO_MEMORY;
  }
  const CharOps *ops = charopsGetByteTable();
  for (int i = 0; i < count; ++i) {
    // The map later takes these very copies as its keys, so they must be neither changed nor freed
    // while the map exists.
    char *copy = strDup(names[i]);
    if (copy == nullptr) {
      destroyLanguage(language);
      return LANG_NO_MEMORY;
    }
    ops->upperString(copy, copy);
    language->names[language->nameCount++] = copy;
  }
  // All names are checked before anything is attached, so a clash on the last one still leaves the
  // table unchanged. Names such as "abc" and "ABC" in one call are caught by the inner loop, as
  // neither is in the map yet.
  for (int i = 0; i < count; ++i) {
    // A name taken by another language, or twice by this one.
    bool taken = rbmapFind(table->names, language->names[i]) != nullptr;
    for (int j = 0; j < i && !taken; ++j) taken = compareNames(language->names[i], language->names[j]) == 0;
    if (taken) {
      destroyLanguage(language);
      return LANG_DUPLICATE;
    }
  }
  // The table's array comes before the map: if growing it fails, no map node points at the
  // language yet and it can still be freed.
  if (!appendPointer(&table->languages, &table->languageCount, language)) {
    destroyLanguage(language);
    return LANG_NO_MEMORY;
  }
  for (int i = 0; i < count; ++i) {
    // Out of memory half-way: the names inserted so far are keys of the map
    // pointing at the language (the map has no removal), so the language
    // stays in the table rather than leave them dangling.
    if (rbmapInsert(table->names, language->names[i], language) == nullptr) return LANG_NO_MEMORY;
  }
  return LANG_OK;
}

int langAddLanguage(LanguageTable *table, int id, int count, ...) {
  // The caller must pass at least count arguments of type const char *, as va_arg can check
  // neither. push_back may throw, and va_end has to run on that path too.
  std::vector<const char *> names;
  va_list args;
  va_start(args, count);
  try {
    for (int i = 0; i < count; ++i) names.push_back(va_arg(args, const char *));
  } catch (...) {
    va_end(args);
    return LANG_NO_MEMORY;
  }
  va_end(args);
  return langAddLanguageNames(table, id, count, names.data());
}

int langCreateEncodingEntry(EncodingEntry **ppEntry) {
  if (ppEntry == nullptr || *ppEntry != nullptr) return LANG_BAD_ARGUMENT;
  auto *e = static_cast<EncodingEntry *>(calloc(1, sizeof(EncodingEntry)));
  if (e == nullptr) return LANG_NO_MEMORY;
  // The zeroed record leaves encodingId at 0, so the caller has to fill it in before separators
  // are built for the entry.
  e->stemming = 1;
  e->transliteration = 1;
  e->pluginEncoding = -1;
  // Every string starts allocated, so that readers may take each as a string.
  struct {
    char **field;
    const char *value;
  } strings[] = {{&e->hyphenChars, ""},      {&e->separators, ""},        {&e->decimalMarks, ""},
                 {&e->extraTokenChars, ""},  {&e->secondExtraChars, ""},  {&e->apostrophes, "'"},
                 {&e->extraSentenceEnds, ""}, {&e->sentenceEnds, ""},     {&e->clausePunctuation, ""},
                 {&e->sentencePunctuation, ""}};
  for (const auto &s : strings) {
    *s.field = strDup(s.value);
    if (*s.field == nullptr) {
      langDestroyEncodingEntry(&e);
      return LANG_NO_MEMORY;
    }
  }
  *ppEntry = e;
  return LANG_OK;
}

void langDestroyEncodingEntry(EncodingEntry **ppEntry) {
  if (ppEntry == nullptr || *ppEntry == nullptr) return;
  EncodingEntry *e = *ppEntry;
  // An owned string added to the entry needs a place in this list. pluginLibrary and
  // languageDirectory are not in the list of langCreateEncodingEntry because they start as NULL.
  for (char *s : {e->hyphenChars, e->separators, e->decimalMarks, e->extraTokenChars, e->secondExtraChars,
                  e->apostrophes, e->extraSentenceEnds, e->sentenceEnds, e->clausePunctuation,
                  e->sentencePunctuation, e->pluginLibrary, e->languageDirectory}) {
    free(s);
  }
  dllFree(e->pluginModule);
  if (e->pluginLockInUse || e->pluginLock != nullptr) osCriticalSectionDestroy(&e->pluginLock);
  free(e);
  *ppEntry = nullptr;
}

int langAddEncodingEntry(TextContext *, LanguageTable *table, const char *name, int encodingId,
                         int stemmerId, int stemmerIdForEncoding, int transliterationType,
                         const char *separators, const char *hyphens, const char *extraSentenceEnds,
                         const char *sentenceEnds, const char *clausePunctuation, int sentenceEndMode) {
  if (table == nullptr || table->names == nullptr || name == nullptr) return LANG_BAD_ARGUMENT;
  if (separators == nullptr || hyphens == nullptr || extraSentenceEnds == nullptr || sentenceEnds == nullptr ||
      clausePunctuation == nullptr) {
    return LANG_BAD_ARGUMENT;
  }
  // Every name of a language leads to the same entries, so an encoding added under one name is
  // taken under the others as well.
  OrderedMapNode *node = rbmapFind(table->names, name);
  if (node == nullptr) return LANG_DUPLICATE;
  auto *language = static_cast<LanguageType *>(node->value);
  for (int i = 0; i < language->entryCount; ++i) {
    if (language->entries[i]->encodingId == encodingId) return LANG_DUPLICATE;
  }
  EncodingEntry *e = nullptr;
  int rc = langCreateEncodingEntry(&e);
  if (rc != LANG_OK) return rc;
  // Once this succeeds the language owns the entry, so the failing steps below return without
  // freeing it; freeing it there would leave a dangling pointer in the array.
  if (!appendPointer(&language->entries, &language->entryCount, e)) {
    langDestroyEncodingEntry(&e);
    return LANG_NO_MEMORY;
  }
  // Must be set before the separators, since buildSeparators reads the encoding from the entry.
  e->encodingId = encodingId;
  e->stemmerId = stemmerId;
  e->stemmerIdForEncoding = stemmerIdForEncoding;
  e->transliterationType = transliterationType;
  e->stemming = 1;
  e->transliteration = 1;
  if ((rc = buildSeparators(e, separators)) != LANG_OK) return rc;
  if ((rc = replaceString(&e->hyphenChars, hyphens)) != LANG_OK) return rc;
  if ((rc = replaceString(&e->apostrophes, "'")) != LANG_OK) return rc;
  // Each of the three calls rebuilds the combined set, with the strings not set yet still empty:
  // "!", "." and "," make it "!", then "!.", then "!.,".
  if ((rc = setPunctuation(e, &e->extraSentenceEnds, extraSentenceEnds)) != LANG_OK) return rc;
  if ((rc = setPunctuation(e, &e->sentenceEnds, sentenceEnds)) != LANG_OK) return rc;
  if ((rc = setPunctuation(e, &e->clausePunctuation, clausePunctuation)) != LANG_OK) return rc;
  e->sentenceEndMode = sentenceEndMode;
  return replaceString(&e->decimalMarks, "");
}
