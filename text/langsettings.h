// langsettings: the language settings record handed to the character-set
// converters and the transliteration, and the sentence-break context record
// handed to sentence-break plug-ins. Both hold owned strings, each NULL when
// empty. This header sits below the transliteration and the client text
// helpers, which both take the record.
//
// Init clears a record; free releases its strings (not the record itself)
// and leaves it cleared; a setter frees the old string and stores a copy of
// the new one, or NULL when the new one is NULL or empty. Setters return 0,
// or LANGSETTINGS_ERROR_NO_MEMORY with the field left NULL. A record belongs
// to its creator; distinct records may be used on distinct threads.
#pragma once

#include "text/sentencebreakplugin.h"

// Result of a setter when the copy cannot be allocated.
constexpr int LANGSETTINGS_ERROR_NO_MEMORY = -2;

struct LanguageSettings {
  char *variant;    // converter variant, such as "SWEDISH" or "SIMPLIFIED"
  char *protect;    // comma list of strings a converter copies unchanged
  char *library;    // segmentation (sentence-break) library name
  char *wildcards;  // wildcard characters
  char *directory;  // plug-in and language directory
};

// SentenceBreakContext (converter variant, protected characters, plug-in
// directory) is the record of the plug-in interface, text/sentencebreakplugin.h.

void langSettingsInit(LanguageSettings *settings);
void langSettingsFree(LanguageSettings *settings);
int langSettingsSetVariant(LanguageSettings *settings, const char *value);
int langSettingsSetProtected(LanguageSettings *settings, const char *value);
int langSettingsSetLibrary(LanguageSettings *settings, const char *value);
int langSettingsSetWildcards(LanguageSettings *settings, const char *value);
int langSettingsSetDirectory(LanguageSettings *settings, const char *value);

// Sets the converter variant (and for some types clears the library name) by
// the transliteration type: 4 "SIMPLIFIED", 5 "TRADITIONAL", 6
// "TRADITIONAL2SIMP", 7 library cleared, 8 "WINANSI" and 9 "KOI8" with the
// library cleared, 12 "SWEDISH", 0x8004/0x8005/0x8006 the forms of 4/5/6
// followed by " REMOVESPACE". Other types change nothing. Returns 0 or
// LANGSETTINGS_ERROR_NO_MEMORY.
int langSettingsSetVariantByType(LanguageSettings *settings, int type);

void sentenceBreakContextInit(SentenceBreakContext *context);
void sentenceBreakContextFree(SentenceBreakContext *context);
int sentenceBreakContextSetVariant(SentenceBreakContext *context, const char *value);
int sentenceBreakContextSetSecond(SentenceBreakContext *context, const char *value);
int sentenceBreakContextSetDirectory(SentenceBreakContext *context, const char *value);
