/*
 * Manages records of owned C strings. One helper replaces a single field, and the setters only
 * choose the field and answer 0 for a null record. The init functions overwrite a record without
 * freeing anything, so they must run before the first setter, not on a filled record. The free
 * functions release the strings and reset the record, so it can be filled or freed again.
 */
#include "text/langsettings.h"

#include <cstdlib>

#include "foundation/str.h"

namespace {

// Frees the old string before it reads value, so value must not point into the string that *field
// holds. *field itself must be NULL or a heap string, which is why a record has to be initialised
// before its first setter.
int langSettingsReplaceField(char **field, const char *value) {
  free(*field);
  *field = nullptr;
  if (value == nullptr || *value == 0) return 0;
  *field = strDup(value);
  return *field == nullptr ? LANGSETTINGS_ERROR_NO_MEMORY : 0;
}

}  // namespace

void langSettingsInit(LanguageSettings *settings) {
  if (settings == nullptr) return;
  *settings = LanguageSettings{};
}

void langSettingsFree(LanguageSettings *settings) {
  if (settings == nullptr) return;
  free(settings->variant);
  free(settings->protect);
  free(settings->library);
  free(settings->wildcards);
  free(settings->directory);
  *settings = LanguageSettings{};
}

int langSettingsSetVariant(LanguageSettings *settings, const char *value) {
  return settings == nullptr ? 0 : langSettingsReplaceField(&settings->variant, value);
}

int langSettingsSetProtected(LanguageSettings *settings, const char *value) {
  return settings == nullptr ? 0 : langSettingsReplaceField(&settings->protect, value);
}

int langSettingsSetLibrary(LanguageSettings *settings, const char *value) {
  return settings == nullptr ? 0 : langSettingsReplaceField(&settings->library, value);
}

int langSettingsSetWildcards(LanguageSettings *settings, const char *value) {
  return settings == nullptr ? 0 : langSettingsReplaceField(&settings->wildcards, value);
}

int langSettingsSetDirectory(LanguageSettings *settings, const char *value) {
  return settings == nullptr ? 0 : langSettingsReplaceField(&settings->directory, value);
}

int langSettingsSetVariantByType(LanguageSettings *settings, int type) {
  if (settings == nullptr) return 0;
  struct Row {
    int type;
    const char *variant;  // NULL: unchanged
    bool clearLibrary;
  };
  static const Row rows[] = {
      {4, "SIMPLIFIED", false},
      {5, "TRADITIONAL", false},
      {6, "TRADITIONAL2SIMP", false},
      {7, nullptr, true},
      {8, "WINANSI", true},
      {9, "KOI8", true},
      {12, "SWEDISH", false},
      {0x8004, "SIMPLIFIED REMOVESPACE", false},
      {0x8005, "TRADITIONAL REMOVESPACE", false},
      {0x8006, "TRADITIONAL2SIMP REMOVESPACE", false},
  };
  for (const Row &row : rows) {
    if (row.type != type) continue;
    // The library goes first, so it is already cleared if copying the variant then fails. Type 8
    // clears it and then copies "WINANSI"; type 4 leaves it alone and only sets "SIMPLIFIED".
    if (row.clearLibrary) langSettingsSetLibrary(settings, nullptr);
    // Type 7 has no variant and ends here. Passing its NULL on to the setter would empty the
    // variant instead of leaving it unchanged.
    return row.variant == nullptr ? 0 : langSettingsSetVariant(settings, row.variant);
  }
  return 0;
}

void sentenceBreakContextInit(SentenceBreakContext *context) {
  if (context == nullptr) return;
  *context = SentenceBreakContext{};
}

void sentenceBreakContextFree(SentenceBreakContext *context) {
  if (context == nullptr) return;
  free(context->variant);
  free(context->second);
  free(context->directory);
  *context = SentenceBreakContext{};
}

int sentenceBreakContextSetVariant(SentenceBreakContext *context, const char *value) {
  return context == nullptr ? 0 : langSettingsReplaceField(&context->variant, value);
}

int sentenceBreakContextSetSecond(SentenceBreakContext *context, const char *value) {
  return context == nullptr ? 0 : langSettingsReplaceField(&context->second, value);
}

int sentenceBreakContextSetDirectory(SentenceBreakContext *context, const char *value) {
  return context == nullptr ? 0 : langSettingsReplaceField(&context->directory, value);
}
