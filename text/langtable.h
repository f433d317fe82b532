// langtable: the built-in language table: 72 language types with their names
// and aliases and 84 encoding entries with their stemmers, transliteration
// types and punctuation, kept as constant data and added to a new registry
// in their fixed order (a language's first entry is its default encoding).
// Creating a text context fills its registry from here; configuration then
// adjusts the entries through the registry's setters.
//
// Thread-safe: the data never changes, and each call fills its own table.
#pragma once

struct TextContext;
struct LanguageTable;

// Counts of the built-in table.
constexpr int LANGTABLE_LANGUAGE_COUNT = 72;
constexpr int LANGTABLE_ENTRY_COUNT = 84;

// langBuildLanguageTable codes besides those of langCreateLanguageTable.
constexpr int LANGTABLE_NOT_STARTED = -14;  // the library has not been started
constexpr int LANGTABLE_NO_ENTRY = -12;     // a language ended up without any entry

// New registry with the built-in languages and entries into *ppTable (must
// be NULL; stays NULL on failure): 0, LANG_BAD_ARGUMENT (langreg.h) for a
// NULL argument or a set holder, LANGTABLE_NOT_STARTED, the code of the
// table creation, LANGTABLE_NO_ENTRY. The results of the single additions
// are not returned: a failed one shows as a language without entries.
int langBuildLanguageTable(TextContext *tc, LanguageTable **ppTable);
