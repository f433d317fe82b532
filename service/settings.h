// settings: setting descriptors and their validation. A SettingDescriptor
// describes one configuration key: its type, default, allowed and
// recommended ranges or values, the sections where it may stand, whether it
// is structural (an existing index cannot change it), and its help texts.
// When a configuration object is opened with CONFIG_OPEN_VALIDATE, each typed
// getter (configget.h) looks up the registered descriptor of its key and
// passes the value through the type's validator, which may clamp it or
// replace it by the default; the findings go to the configuration log
// (cfglogWrite, logstream.h). Structural values are kept in the scrambled
// file "%s.str" named after the program and compared with the configured
// value. The help generator that renders descriptors is confighelp.h.
//
// Ownership: a descriptor given to settingAppendDescriptors (or to the
// registry) may point at any texts, string literals included; the records of
// the array it builds own deep copies of every text, which
// settingFreeDescriptors frees. Validators hand out new strings (free).
//
// Thread safety: descriptors are registered once at start-up, before any
// reader; afterwards settingFind and the validators may run on any number of
// threads at once (they only read the registry and the structural object;
// the configuration log has its own locks). Registering, freeing and
// structuralSetup need the process to themselves.
#pragma once

#include <cstdint>

struct ConfigFile;
struct SettingDescriptor;

// Lines kept per help text of a descriptor (description, short description,
// comment); each array ends at its first NULL entry or after this many.
constexpr int SETTING_MAX_LINES = 128;

// Validation results.
constexpr int SETTING_OK = 0;                  // the value is fine
constexpr int SETTING_NOT_CHECKED = -1;        // wrong section, or an empty value or selector list
constexpr int SETTING_STRUCTURAL = -4;         // replaced by the stored structural value
constexpr int SETTING_NOT_ALLOWED = -8;        // not an allowed value: replaced by the default
constexpr int SETTING_BELOW_ALLOWED = -9;      // below the allowed minimum: raised to it
constexpr int SETTING_ABOVE_ALLOWED = -10;     // above the allowed maximum: lowered to it
constexpr int SETTING_NOT_RECOMMENDED = -16;   // not one of the recommended values (kept)
constexpr int SETTING_BELOW_RECOMMENDED = -17; // below the recommended minimum, or a boolean off its default (kept)
constexpr int SETTING_ABOVE_RECOMMENDED = -18; // above the recommended maximum (kept)

// Configuration log levels of the findings.
constexpr int SETTING_LOG_INFO = 0;
constexpr int SETTING_LOG_WARNING = 1;
constexpr int SETTING_LOG_ERROR = 2;

// A value passed through validation: the text form or the number form. A
// validator that works on the other form converts, checks and converts back.
constexpr int SETTING_VALUE_TEXT = 0;
constexpr int SETTING_VALUE_NUMBER = 1;
struct SettingValue {
  int32_t kind;    // SETTING_VALUE_TEXT or SETTING_VALUE_NUMBER
  char *text;      // text form: owned by the caller (malloc); a validator may replace it (or set NULL)
  int32_t number;  // number form (longs, ints and booleans)
};

// A validator: checks and may change the value; writes new texts (or leaves
// NULL) into the three message holders; returns a validation result.
using SettingValidator = int (*)(const SettingDescriptor *descriptor, const char *section, const char *key,
                                 SettingValue *value, char **structuralMessage, char **allowedMessage,
                                 char **recommendedMessage);

// One configuration key. Type names: "configString", "configBool",
// "configLong", "configSelector", "configFlag", "configURL" (another name, or
// none, is validated as a string).
struct SettingDescriptor {
  const char *keyName;
  const char *module;
  const char *subsection;
  const char *allowedSections;  // comma list of section-name patterns ("*" for all)
  const char *typeName;
  const char *validation;
  SettingValidator validator;   // NULL: chosen by the type name
  int32_t structural;
  int32_t allowedMin;
  int32_t allowedMax;
  const char *allowedPatterns;     // comma list a string value must match
  const char *allowedNotPatterns;  // shown in the help only
  const char *allowedAlert;        // opens an allowed-range message
  int32_t recommendedMin;
  int32_t recommendedMax;
  const char *recommendedPatterns;
  const char *recommendedNotPatterns;  // shown in the help only
  const char *recommendedAlert;
  const char *selectorTokens;  // comma list
  const char *flagTokens;      // comma list
  const char *flagValues;      // comma list of decimal numbers
  const char *defaultValue;
  const char *description[SETTING_MAX_LINES];
  const char *shortDescription[SETTING_MAX_LINES];
  const char *example;
  int32_t numbered;  // the key is read as a numbered family (prefix0, prefix1, ...)
  const char *comment[SETTING_MAX_LINES];
  const char *seeAlso;
  const char *required;
  const char *additionalRequiredDesc;
  const char *actionParams;          // comma list
  const char *actionParamsDesc;      // comma list
  const char *actionParamsRequired;  // comma list
};

// ---- Descriptor arrays ----

// Grows the array by n records and copies the descriptors in at the end, each
// with deep copies of its texts. 1; 0 (nothing changed) for bad arguments or
// no memory.
int settingAppendDescriptors(int32_t n, const SettingDescriptor *descriptors, int32_t *count,
                             SettingDescriptor **array);

// Frees every record's texts and the array and clears both holders. For the
// registry's own array (settingFreeRegistered) it then also closes the
// configuration log (cfglogClose) and frees the structural object.
void settingFreeDescriptors(int32_t *count, SettingDescriptor **array);

// The descriptor of that key name (ASCII case-insensitive) in the array, or
// NULL.
const SettingDescriptor *settingFindIn(int32_t count, const SettingDescriptor *array, const char *keyName);

// ---- The registry used by the getters and by "-help" ----

// Appends to the registry (settingAppendDescriptors): 1 or 0. Start-up only.
int settingRegisterDescriptors(int32_t n, const SettingDescriptor *descriptors);
// settingFreeDescriptors of the registry.
void settingFreeRegistered();
// The registry itself: its count, and its records (NULL when empty).
int32_t settingRegisteredCount();
const SettingDescriptor *settingRegistered();

// The registered descriptor of that key name, or NULL.
const SettingDescriptor *settingFind(const char *keyName);
// The descriptor's default text (may be NULL).
const char *settingDefault(const SettingDescriptor *descriptor);

// ---- Validation ----

// Runs settingValidate and, when the result is not 0, writes the section
// error and the structural and allowed messages to the configuration log as
// errors ("Error: " + message) and the recommended message as a warning
// ("Warning: " + message). Returns the validation result.
int settingCheck(const SettingDescriptor *descriptor, const char *section, const char *key, SettingValue *value);

// Checks the section against the allowed sections (-1 with *error when it is
// not allowed), then runs the validator and completes its messages. Each
// holder receives a new string or stays NULL; all must hold NULL.
int settingValidate(const SettingDescriptor *descriptor, const char *section, const char *key, SettingValue *value,
                    char **error, char **structuralMessage, char **allowedMessage, char **recommendedMessage);

// The validators by type.
int settingValidateLong(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                        char **structuralMessage, char **allowedMessage, char **recommendedMessage);
int settingValidateBool(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                        char **structuralMessage, char **allowedMessage, char **recommendedMessage);
int settingValidateString(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                          char **structuralMessage, char **allowedMessage, char **recommendedMessage);
int settingValidateSelector(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                            char **structuralMessage, char **allowedMessage, char **recommendedMessage);
int settingValidateFlag(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                        char **structuralMessage, char **allowedMessage, char **recommendedMessage);
int settingValidateUrl(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                       char **structuralMessage, char **allowedMessage, char **recommendedMessage);

// ---- Structural settings ("%s.str") ----

// structuralSetupFrom with the service shell's configuration file: the one
// the command line named with -configfile, else "%s.cfg" of the program name
// (serviceConfigFileName, serviceutils.h).
int structuralSetup(const char *programName);
// Opens "%s.str" of the program name as the structural object when it
// exists (1 when that worked, else 0); otherwise writes it from the
// application configuration file (0 when that cannot be read, with an error
// in the configuration log; else 1, also when the file cannot be written).
int structuralSetupFrom(const char *programName, const char *configFileName);
// Frees the structural object.
void settingFreeStructural();
// The structural object, or NULL.
const ConfigFile *settingStructural();
