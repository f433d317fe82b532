// configget: the typed getters and the setters through which every part of
// the system reads and writes settings in a ConfigFile. A getter looks the
// key up in the named section, then in the section "Default" (configLookup),
// and writes its result through the out pointer; a missing key gives the
// default, a missing object (or out pointer) leaves the out value as it was.
// Getters never fail. In validation mode (an object opened with
// CONFIG_OPEN_VALIDATE) each getter also passes its value through the
// registered setting descriptor of its key (settings.h).
//
// Numbers are read as decimal text only: a value with leading zeros reads as
// its number (never octal). Values of the getters are clamped to the 32-bit
// range; a run of more significant digits than 2147483647 has gives
// 2147483647 with a warning in the global log.
//
// Ownership: strings and arrays written through out pointers are new
// (malloc); free strings with free and string arrays with strArrayFree.
//
// Thread safety: the getters change nothing in the object but the keys' used
// flags (set atomically by configLookup) and keep no state of their own, so
// any number of threads may read one object at once while nobody edits it.
// The setters need the object to themselves.
#pragma once

#include <cstdint>

struct ConfigFile;
struct ConversionContext;

// ---- Typed getters: (cfg, section, key, out, default) ----

// A new string with the value (unquoted with strUnquote), or a copy of the
// default (also unquoted), or NULL when the default is NULL.
void configGetString(const ConfigFile *cfg, const char *section, const char *key, char **out,
                     const char *defaultValue);
// As configGetString, never validated.
void configGetStringPlain(const ConfigFile *cfg, const char *section, const char *key, char **out,
                          const char *defaultValue);
// The decimal value clamped at 2147483647 (warning "Exceeded LONG_MAX").
void configGetLong(const ConfigFile *cfg, const char *section, const char *key, int32_t *out,
                   int32_t defaultValue);
// The decimal value clamped at 2147483647 (warning "Exceeded INT_MAX").
void configGetInt(const ConfigFile *cfg, const char *section, const char *key, int32_t *out,
                  int32_t defaultValue);
// configParseBool of the value (0 or 1), or the default as given.
void configGetBool(const ConfigFile *cfg, const char *section, const char *key, int *out, int defaultValue);
// The value as decimal floating-point text (read in the C locale's form).
void configGetDouble(const ConfigFile *cfg, const char *section, const char *key, double *out,
                     double defaultValue);

// Sets *out to NULL, reads the value with configGetString and, when it is not
// empty and both encoding ids are valid, converts it from the one encoding to
// the other (*out stays NULL when the conversion fails); otherwise *out is
// the value as read. Nothing without an out pointer.
void configGetStringConverted(const ConfigFile *cfg, const char *section, const char *key, char **out,
                              const char *defaultValue, int fromEncoding, int toEncoding,
                              const ConversionContext *context);

// configGetStringPlain, then the result decoded in place by
// scrambleDecodeConfigValue (values stored in their encoded form).
void configGetDecodedString(const ConfigFile *cfg, const char *section, const char *key, char **out,
                            const char *defaultValue);

// ---- Lists and numbered keys ----

// When the key is found, its value split as a comma list (strSplitComma:
// double-quoted items unquoted) into a new string array; when it is absent,
// nothing is written. Both out pointers are required.
void configGetStringList(const ConfigFile *cfg, const char *section, const char *key, int32_t *count,
                         char ***array);
// The same reading as configGetStringList, under the name the engine uses for
// its lists of numbers kept as texts.
void configGetNumberList(const ConfigFile *cfg, const char *section, const char *key, int32_t *count,
                         char ***array);

// Results of configGetIntList.
constexpr int CONFIG_LIST_OK = 0;         // done (also for a missing key: nothing written)
constexpr int CONFIG_LIST_ERR_ARG = -1;   // an out pointer missing, or the value cannot be split
constexpr int CONFIG_LIST_ERR_MEMORY = -2;  // no memory

// The value split as a comma list, each item read as a decimal int (with the
// INT_MAX clamp), into a new array (free to release) with its count.
int configGetIntList(const ConfigFile *cfg, const char *section, const char *key, int32_t *count,
                     int32_t **array);

// Keys prefix0, prefix1, ... read with configGetStringPlain until the first
// index without a value: *count is that index, and when it is at least 1
// *array is a new string array of the values. Callers pass a NULL default
// (with a default every index would count as present; the family is then cut
// at 100000 keys). Nothing without an object or an out count; no array is
// written without an array holder.
void configGetNumbered(const ConfigFile *cfg, const char *section, const char *prefix, int32_t *count,
                       char ***array, const char *defaultValue);

// ---- Plain texts ----

// Searches text that was never parsed: the key must stand at the start of
// the text or right after a LF and be followed directly by the separator.
// 1 when found: *value is a new copy of the text after the separator up to
// the first CR or LF, or stays NULL when no line end follows; 0 when not
// found (also for NULL arguments). *value must hold NULL. With the
// separator '\0' a key can only be found at the very end of the text, and
// *value stays NULL.
int configFindRawKey(const char *text, const char *key, char separator, char **value);

// The boolean words: NULL or empty is 0; the first ten characters,
// lower-cased, beginning with "y" 1, "n" 0, "on" 1, "off" 0, "true" 1,
// "false" 0 (tested in this order); else 1 for a non-zero decimal number.
int configParseBool(const char *text);

// The decimal conversion of the numeric getters: the text read as a decimal
// number (leading blanks and tabs and one sign allowed, reading stops at the
// first other byte, no digits give 0), saturated at the 32-bit range.
int32_t configDecimalValue(const char *text);

// The value of a found key for configGetLong / configGetInt: configDecimalValue
// with the overflow clamp; a clamp is reported to the global log with the
// value text, the key and the section as given.
int32_t configGetLongValue(const char *text, const char *section, const char *key);
int32_t configGetIntValue(const char *text, const char *section, const char *key);

// ---- Setters: 0, -1 (no object, no section or key name, an empty key name,
// a line end in a name or the value, or the section cannot be made), -4
// (read-only object) ----

// Finds or creates the section and the key and replaces the key's value by a
// copy of the value (no value for NULL); the key's comments are discarded.
// Names and values holding CR or LF are refused (nothing changes), since
// they would become lines of their own in the saved text.
int configSetString(ConfigFile *cfg, const char *section, const char *key, const char *value);
// The value written as decimal text.
int configSetLong(ConfigFile *cfg, const char *section, const char *key, int32_t value);
// "on" for non-zero, "off" for zero.
int configSetBool(ConfigFile *cfg, const char *section, const char *key, int flag);
