/*
 * Checks configuration values against descriptors that give a key its type, limits, patterns and
 * default, and corrects a refused value in place. settingCheck calls settingValidate, which tests
 * the section, picks a validator and gathers the messages; settingCheck then logs and frees them.
 * Two globals are shared: the registry of deep-copied descriptors and the structural
 * configuration, whose stored values override those of descriptors marked structural. Descriptors
 * have to be registered before structuralSetup runs, because a new ".str" file is built by walking
 * the registry. Freeing the registry also frees the structural object.
 */
#include "service/settings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/str.h"
#include "foundation/strquote.h"
#include "foundation/strsplit.h"
#include "foundation/wildcard.h"
#include "platform/osdir.h"
#include "platform/osfile.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configsave.h"
#include "service/cfglog.h"
#include "service/serviceutils.h"

namespace {

// The registry used by the getters and by "-help".
int32_t gRegisteredCount = 0;
// Grown with realloc, so pointers from settingFind and settingRegistered may dangle after a
// further registration.
SettingDescriptor *gRegistered = nullptr;
// The structural settings object ("%s.str").
ConfigFile *gStructural = nullptr;

// Keeps NULL as NULL, so an absent text stays distinguishable from an empty one.
char *settingDupText(const char *text) { return text ? strDup(text) : nullptr; }

// The cast is needed because descriptor fields are const char *. Only texts made by the copying
// code may come here, never the literals of a caller's own table.
void settingFreeText(const char *text) { free(const_cast<char *>(text)); }

// Every text field of a descriptor, for copying and freeing.
template <typename F>
void settingForEachText(SettingDescriptor &d, F f) {
  // A new text field of the descriptor has to be added to this list. One left out would still
  // point at the source's string after a copy, and would be neither duplicated nor freed with the
  // record.
  const char **fields[] = {&d.keyName,          &d.module,           &d.subsection,
                           &d.allowedSections,  &d.typeName,         &d.validation,
                           &d.allowedPatterns,  &d.allowedNotPatterns, &d.allowedAlert,
                           &d.recommendedPatterns, &d.recommendedNotPatterns, &d.recommendedAlert,
                           &d.selectorTokens,   &d.flagTokens,       &d.flagValues,
                           &d.defaultValue,     &d.example,          &d.seeAlso,
                           &d.required,         &d.additionalRequiredDesc, &d.actionParams,
                           &d.actionParamsDesc, &d.actionParamsRequired};
  // The callback gets a reference to the pointer itself, so it can replace the text as well as
  // read it.
  for (const char **field : fields) f(*field);
  for (const char **lines : {d.description, d.shortDescription, d.comment}) {
    // A line array ends at its first NULL or at SETTING_MAX_LINES, so a full array needs no
    // terminator.
    for (int i = 0; i < SETTING_MAX_LINES && lines[i]; ++i) f(lines[i]);
  }
}

// Clears each pointer after freeing it, so freeing the same record twice does no harm.
void settingFreeRecord(SettingDescriptor &d) {
  settingForEachText(d, [](const char *&text) {
    settingFreeText(text);
    text = nullptr;
  });
}

// Deep copy of one descriptor into target; false when memory ran out (target
// then holds what was copied, to be freed with settingFreeRecord).
bool settingCopyRecord(SettingDescriptor &target, const SettingDescriptor &source) {
  // The plain assignment brings over the numbers and the validator but leaves the texts shared
  // with the source; the walk below then replaces them one by one with copies.
  target = source;
  bool ok = true;
  settingForEachText(target, [&ok](const char *&text) {
    if (!text) return;
    text = strDup(text);
    // A failed copy leaves NULL here, not the source's pointer, so cleaning up the target cannot
    // free a string that the source owns.
    if (!text) ok = false;
  });
  return ok;
}

std::string settingFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first measures, the second writes into a string of that size. An
// empty result or a formatting error both give an empty string.
std::string settingFormat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // A va_list is used up by the call that reads it, so the measuring pass works on a copy and
  // leaves args for the writing pass.
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // The size passed is n + 1 because vsnprintf also writes the terminator, which lands on the
    // one that std::string keeps behind its n characters.
    vsnprintf(out.data(), static_cast<size_t>(n) + 1, format, args);
  }
  va_end(args);
  return out;
}

// Stores text as the message (replacing one already there).
void settingSetMessage(char **holder, const std::string &text) {
  // A NULL holder means that the caller does not want this message. Otherwise *holder must be NULL
  // or a heap string, because it is freed before being replaced.
  if (!holder) return;
  free(*holder);
  *holder = strDup(text.c_str());
}

// The joined text is built completely before settingSetMessage frees the old one. An empty holder
// simply receives the new text.
void settingAppendMessage(char **holder, const std::string &text) {
  if (!holder) return;
  std::string joined = *holder ? *holder : "";
  joined += text;
  settingSetMessage(holder, joined);
}

// Used for printf arguments and string building, where a NULL text would be undefined behaviour.
const char *settingOr(const char *text, const char *otherwise) { return text ? text : otherwise; }

// Joins the lines with nothing between them, so any space or line break has to be part of the
// descriptor's texts.
std::string settingDescriptionLines(const SettingDescriptor *d) {
  std::string out;
  for (int i = 0; i < SETTING_MAX_LINES && d->description[i]; ++i) out += d->description[i];
  return out;
}

// ---- The two forms of a value ----

// The value as a number (text values read as decimal, or as a boolean word).
int32_t settingNumberOf(const SettingValue *value, bool boolean) {
  // The kind decides which form counts: a number value is taken as it is, and its text, if it has
  // one, is not read.
  if (value->kind == SETTING_VALUE_NUMBER) return value->number;
  return boolean ? configParseBool(value->text) : configDecimalValue(value->text);
}

// Keeps both forms of a text value in step: a text value "500" limited to 100 ends with number 100
// and text "100".
void settingStoreNumber(SettingValue *value, int32_t number) {
  value->number = number;
  if (value->kind == SETTING_VALUE_TEXT) {
    free(value->text);
    value->text = strDup(std::to_string(number).c_str());
  }
}

// The value as text: a number value gets its decimal text (kept in the value,
// which its owner frees).
const char *settingTextOf(SettingValue *value) {
  // The text is made once and kept, so the returned pointer belongs to the value and must not be
  // freed by the caller. It lives until the value's text is next replaced.
  if (value->kind == SETTING_VALUE_NUMBER && !value->text) value->text = strDup(std::to_string(value->number).c_str());
  return value->text;
}

// Copies before freeing, so the new text may even point into the old one. NULL is accepted and
// leaves the value without text.
void settingStoreText(SettingValue *value, const char *text) {
  char *copy = settingDupText(text);
  free(value->text);
  value->text = copy;
  // A number value is read again from the new text, so that a default such as "10" also arrives as
  // the number 10.
  if (value->kind == SETTING_VALUE_NUMBER) value->number = configDecimalValue(copy);
}

// The stored structural text of the key (read with the descriptor's default):
// a new string or NULL.
char *settingStoredText(const SettingDescriptor *d, const char *section, const char *key) {
  // Without an open structural configuration there is nothing to compare with, and the string-like
  // validators carry on with their ordinary checks.
  if (!gStructural) return nullptr;
  char *stored = nullptr;
  configGetString(gStructural, section, key, &stored, d->defaultValue);
  return stored;
}

// The structural check shared by the string-like validators: true when the
// value was replaced by the stored one.
bool settingStructuralText(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                           const char *kindWord, char **structuralMessage) {
  // Callers have to rule out an empty value first, because strcmp below needs a text. The
  // comparison is case-sensitive, and a missing or empty stored text leaves the value as it is. A
  // replacement ends the validation, so the stored text is not tested against patterns or tokens.
  if (!d->structural) return false;
  char *stored = settingStoredText(d, section, key);
  bool replaced = false;
  if (stored && *stored && strcmp(stored, settingTextOf(value)) != 0) {
    settingStoreText(value, stored);
    settingSetMessage(structuralMessage,
                      settingFormat("\n\tThe %s setting '%s' in section '%s' is structural and does not match the "
                                    "setting stored in the structural configuration.\n\tThe setting has been "
                                    "changed to '%s'.",
                                    kindWord, key, section, stored));
    replaced = true;
  }
  free(stored);
  return replaced;
}

// A number value counts as filled, since it gets its decimal text here: 0 becomes "0", which is
// not empty.
bool settingIsEmpty(SettingValue *value) {
  const char *text = settingTextOf(value);
  return !text || !*text;
}

// 1 when the text equals one item of the comma list (case-sensitive).
bool settingInList(const char *list, const char *text) {
  // An empty list matches nothing, so a flag without tokens goes on to the test of its numeric
  // values.
  if (!list || !*list || !text) return false;
  return strInCommaList(list, text, 1) != 0;
}

// The end of a string-like validator that refuses the value: the value goes
// back to the default and the message (formatted before, while the old text
// still lived) becomes the allowed-value message.
int settingResetToDefault(const SettingDescriptor *d, SettingValue *value, char **allowedMessage,
                          const std::string &message) {
  // The default is stored without being validated itself. When the descriptor has none, the value
  // ends with a NULL text and the message says 'null'.
  settingStoreText(value, d->defaultValue);
  settingSetMessage(allowedMessage, message);
  return SETTING_NOT_ALLOWED;
}

}  // namespace

// ---- Descriptor arrays and the registry ----

int settingAppendDescriptors(int32_t n, const SettingDescriptor *descriptors, int32_t *count,
                             SettingDescriptor **array) {
  // An empty batch succeeds without touching the array, even when descriptors is NULL.
  if (n < 0 || (n > 0 && !descriptors) || !count || !array || *count < 0) return 0;
  if (n == 0) return 1;
  // When realloc fails, the old block is still valid and *array still points to it, so the caller
  // loses nothing.
  auto *grown = static_cast<SettingDescriptor *>(realloc(*array, sizeof(SettingDescriptor) * (*count + n)));
  if (!grown) return 0;
  *array = grown;
  // *array already holds the grown block, as realloc may have released the old one. *count rises
  // only after the whole batch is copied, so a failure leaves the earlier entries valid and merely
  // some spare room behind them.
  for (int32_t i = 0; i < n; ++i) {
    SettingDescriptor &target = grown[*count + i];
    if (!settingCopyRecord(target, descriptors[i])) {
      // Runs up to and including i, because the record that failed may hold some copies already.
      for (int32_t j = 0; j <= i; ++j) settingFreeRecord(grown[*count + j]);
      return 0;
    }
  }
  *count += n;
  return 1;
}

// Accepts NULL arguments and an array already freed, and leaves the count at 0 and the array at
// NULL, ready for new appends.
void settingFreeDescriptors(int32_t *count, SettingDescriptor **array) {
  if (count && array && *array) {
    for (int32_t i = 0; i < *count; ++i) settingFreeRecord((*array)[i]);
    free(*array);
  }
  if (array) *array = nullptr;
  if (count) *count = 0;
  // The configuration log and the structural object belong to the registry
  // that the getters validate against: freeing another array (the
  // descriptors of an action server, say) must not close them under readers.
  if (array == &gRegistered) {
    cfglogClose();
    settingFreeStructural();
  }
}

// Ignores case and returns the first match. Appending does not reject duplicates, so of two
// descriptors for the same key the one registered first is used.
const SettingDescriptor *settingFindIn(int32_t count, const SettingDescriptor *array, const char *keyName) {
  if (!array || !keyName) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (array[i].keyName && strcasecmp(array[i].keyName, keyName) == 0) return &array[i];
  }
  return nullptr;
}

// May be called several times; each batch is copied behind the earlier ones, so the caller's table
// need not outlive the call.
int settingRegisterDescriptors(int32_t n, const SettingDescriptor *descriptors) {
  return settingAppendDescriptors(n, descriptors, &gRegisteredCount, &gRegistered);
}

// Passes the address of gRegistered itself, which is how settingFreeDescriptors knows that it must
// also close the configuration log and the structural object.
void settingFreeRegistered() { settingFreeDescriptors(&gRegisteredCount, &gRegistered); }

int32_t settingRegisteredCount() { return gRegisteredCount; }

const SettingDescriptor *settingRegistered() { return gRegistered; }

const SettingDescriptor *settingFind(const char *keyName) {
  return settingFindIn(gRegisteredCount, gRegistered, keyName);
}

// The text still belongs to the descriptor; NULL means no descriptor or no default.
const char *settingDefault(const SettingDescriptor *descriptor) {
  return descriptor ? descriptor->defaultValue : nullptr;
}

// ---- Validators ----

int settingValidateLong(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                        char **structuralMessage, char **allowedMessage, char **recommendedMessage) {
  // The tests run in a fixed order, structural, allowed, recommended, and the first that applies
  // ends the check. With allowed 1 to 100 and recommended 10 to 50, 500 is changed to 100 and
  // reported as above allowed, with no further warning, while 5 is kept and only reported as below
  // recommended. Both ranges include their limits.
  if (!d || !value) return SETTING_NOT_CHECKED;
  // An empty text is left alone rather than being read as a number and raised to the minimum.
  if (value->kind == SETTING_VALUE_TEXT && settingIsEmpty(value)) return SETTING_NOT_CHECKED;
  int32_t v = settingNumberOf(value, false);
  if (d->structural && gStructural) {
    // A descriptor without a default falls back to 0 for the structural read.
    int32_t fallback = d->defaultValue && *d->defaultValue ? configDecimalValue(d->defaultValue) : 0;
    int32_t stored = fallback;
    configGetLong(gStructural, section, key, &stored, fallback);
    if (stored != v) {
      settingStoreNumber(value, stored);
      settingSetMessage(structuralMessage,
                        settingFormat("\n\tThe numeric setting '%s' in section '%s' is structural and does not "
                                      "match the setting stored in the structural configuration.\n\tThe setting "
                                      "has been changed to '%ld'.",
                                      key, section, static_cast<long>(stored)));
      // Returns before the range tests, so a stored structural number is taken even when it lies
      // outside the allowed range.
      return SETTING_STRUCTURAL;
    }
  }
  if (v < d->allowedMin) {
    settingStoreNumber(value, d->allowedMin);
    settingSetMessage(allowedMessage,
                      settingFormat("\n\tThe setting '%s' in section '%s' is lower than its allowed minimum "
                                    "value.\n\tThe setting has been changed from '%ld' to '%ld'.",
                                    key, section, static_cast<long>(v), static_cast<long>(d->allowedMin)));
    return SETTING_BELOW_ALLOWED;
  }
  if (v > d->allowedMax) {
    settingStoreNumber(value, d->allowedMax);
    settingSetMessage(allowedMessage,
                      settingFormat("\n\tThe setting '%s' in section '%s' is greater than its allowed maximum "
                                    "value.\n\tThe setting has been changed from '%ld' to '%ld'.",
                                    key, section, static_cast<long>(v), static_cast<long>(d->allowedMax)));
    return SETTING_ABOVE_ALLOWED;
  }
  // From here on the value is acceptable, so the remaining tests only give a message and do not
  // change it.
  if (v < d->recommendedMin) {
    settingSetMessage(recommendedMessage,
                      settingFormat("\n\tThe setting '%s' in section '%s' has a value of '%ld', this is less than "
                                    "the normal minimum value '%ld'.\n\tPlease check the setting is correct.",
                                    key, section, static_cast<long>(v), static_cast<long>(d->recommendedMin)));
    return SETTING_BELOW_RECOMMENDED;
  }
  if (v > d->recommendedMax) {
    settingSetMessage(recommendedMessage,
                      settingFormat("\n\tThe setting '%s' in section '%s' has a value of '%ld', this is greater "
                                    "than the normal maximum value '%ld'.\n\tPlease check the setting is correct.",
                                    key, section, static_cast<long>(v), static_cast<long>(d->recommendedMax)));
    return SETTING_ABOVE_RECOMMENDED;
  }
  return SETTING_OK;
}

int settingValidateBool(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                        char **structuralMessage, char **allowedMessage, char **recommendedMessage) {
  if (!d || !value) return SETTING_NOT_CHECKED;
  if (value->kind == SETTING_VALUE_TEXT && settingIsEmpty(value)) return SETTING_NOT_CHECKED;
  int32_t v = settingNumberOf(value, true);
  // The default doubles as the normal value: a valid setting that differs from it is kept, but
  // draws a recommendation.
  int normal = configParseBool(d->defaultValue);
  if (d->structural && gStructural) {
    int stored = normal;
    configGetBool(gStructural, section, key, &stored, normal);
    if (stored != v) {
      settingStoreNumber(value, stored);
      settingSetMessage(structuralMessage,
                        settingFormat("\n\tThe boolean setting '%s' in section '%s' is structural and does not "
                                      "match the setting stored in the structural configuration.\n\tThe setting "
                                      "has been changed to '%d'.",
                                      key, section, stored));
      return SETTING_STRUCTURAL;
    }
  }
  // Numbers other than 0 and 1 are forced to the nearer of the two: -1 becomes 0 here, and 7
  // becomes 1 in the next test.
  if (v < 0) {
    settingStoreNumber(value, 0);
    settingSetMessage(allowedMessage, settingFormat("\n\tThe boolean setting '%s' in section '%s' is invalid.\n\tThe "
                                                    "setting has been changed to FALSE.",
                                                    key, section));
    return SETTING_BELOW_ALLOWED;
  }
  if (v >= 2) {
    settingStoreNumber(value, 1);
    settingSetMessage(allowedMessage, settingFormat("\n\tThe boolean setting '%s' in section '%s' is invalid.\n\tThe "
                                                    "setting has been changed to TRUE.",
                                                    key, section));
    return SETTING_ABOVE_ALLOWED;
  }
  if (v != normal) {
    settingSetMessage(recommendedMessage,
                      settingFormat("\n\tThe boolean setting '%s' in section '%s' is not the normal value "
                                    "'%s'.\n\tPlease check that the setting is correct.",
                                    key, section, normal ? "TRUE" : "FALSE"));
    // There is no separate code for the two directions: TRUE where FALSE is normal and FALSE where
    // TRUE is normal both give this result.
    return SETTING_BELOW_RECOMMENDED;
  }
  return SETTING_OK;
}

int settingValidateString(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                          char **structuralMessage, char **allowedMessage, char **recommendedMessage) {
  // Being empty is not an error; the value keeps its empty text and no default is filled in.
  if (!d || !value || settingIsEmpty(value)) return SETTING_NOT_CHECKED;
  if (settingStructuralText(d, section, key, value, "string", structuralMessage)) return SETTING_STRUCTURAL;
  const char *text = settingTextOf(value);
  // A descriptor without allowed patterns accepts every text. A text that matches none of the
  // listed patterns is replaced by the default.
  if (d->allowedPatterns && *d->allowedPatterns && !strMatchList(d->allowedPatterns, text, ",")) {
    std::string message = settingFormat("\n\tThe setting '%s' in section '%s' is not an allowed value (%s).\n\tThe "
                                        "setting has been changed from '%s' to the default value '%s'.",
                                        key, section, d->allowedPatterns, text, settingOr(d->defaultValue, "null"));
    return settingResetToDefault(d, value, allowedMessage, message);
  }
  // A mismatch here leaves the value unchanged and only asks the user to check it.
  if (d->recommendedPatterns && *d->recommendedPatterns && !strMatchList(d->recommendedPatterns, text, ",")) {
    settingSetMessage(recommendedMessage,
                      settingFormat("\n\tThe setting '%s' in section '%s' is not one of the normal values used for "
                                    "this setting (%s).\n\tPlease check that the setting is correct.",
                                    key, section, d->recommendedPatterns));
    return SETTING_NOT_RECOMMENDED;
  }
  return SETTING_OK;
}

int settingValidateSelector(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                            char **structuralMessage, char **allowedMessage, char **) {
  if (!d || !value || settingIsEmpty(value)) return SETTING_NOT_CHECKED;
  if (settingStructuralText(d, section, key, value, "selector", structuralMessage)) return SETTING_STRUCTURAL;
  // Tested after the structural comparison, so a stored value still wins for a selector that has
  // no token list.
  if (!d->selectorTokens || !*d->selectorTokens) return SETTING_NOT_CHECKED;
  const char *text = settingTextOf(value);
  // Tokens are compared with their case: with the list "A,B", the text "b" is refused and replaced
  // by the default. Selectors give no recommendations, hence the unnamed last parameter.
  if (settingInList(d->selectorTokens, text)) return SETTING_OK;
  std::string message = settingFormat("\n\tThe setting '%s' in section '%s' is not an allowed selector token "
                                      "(%s).\n\tThe setting has been changed from '%s' to the default value '%s'.",
                                      key, section, d->selectorTokens, text, settingOr(d->defaultValue, "null"));
  return settingResetToDefault(d, value, allowedMessage, message);
}

int settingValidateFlag(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                        char **structuralMessage, char **allowedMessage, char **) {
  if (!d || !value || settingIsEmpty(value)) return SETTING_NOT_CHECKED;
  if (settingStructuralText(d, section, key, value, "flag", structuralMessage)) return SETTING_STRUCTURAL;
  const char *text = settingTextOf(value);
  if (settingInList(d->flagTokens, text)) return SETTING_OK;
  if (d->flagValues && *d->flagValues) {
    // Reads the text as a bit mask, and one bit in common with a listed value is enough. With the
    // values "1,2,4", 6 is accepted because it shares bit 2, while 8 shares none and goes back to
    // the default. So does 0, unless it is listed as a token.
    uint32_t bits = static_cast<uint32_t>(configDecimalValue(text));
    int32_t n = 0;
    char **items = nullptr;
    bool shares = false;
    // If the list cannot be split, nothing is shared and the value is refused.
    if (strSplitComma(d->flagValues, &n, &items)) {
      for (int32_t i = 0; i < n && !shares; ++i) {
        if (bits & static_cast<uint32_t>(configDecimalValue(items[i]))) shares = true;
      }
      strArrayFree(&n, &items);
    }
    if (shares) return SETTING_OK;
  }
  // key and section are joined into a std::string, so neither may be NULL; settingValidate makes
  // sure of that before it calls a validator.
  std::string message = std::string("\n\tThe setting '") + key + "' in section '" + section +
                        "' is not an allowed flag token (" +
                        (d->flagTokens && *d->flagTokens ? d->flagTokens : "none") +
                        ") or combination of one or more allowed flag values (" +
                        (d->flagValues && *d->flagValues ? d->flagValues : "none") +
                        ").\n\tThe setting has been changed from '" + text + "' to the default value '" +
                        settingOr(d->defaultValue, "null") + "'";
  return settingResetToDefault(d, value, allowedMessage, message);
}

int settingValidateUrl(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                       char **structuralMessage, char **allowedMessage, char **) {
  if (!d || !value || settingIsEmpty(value)) return SETTING_NOT_CHECKED;
  if (settingStructuralText(d, section, key, value, "URL", structuralMessage)) return SETTING_STRUCTURAL;
  const char *text = settingTextOf(value);
  // Only the scheme at the start is tested, in either case; the rest of the URL is not looked at.
  // The allowed patterns appear in the message but take no part in the decision.
  if (strncasecmp(text, "HTTP://", 7) == 0 || strncasecmp(text, "HTTPS://", 8) == 0) return SETTING_OK;
  std::string message = settingFormat("\n\tThe setting '%s' in section '%s' is not an allowed URL (%s).\n\tThe "
                                      "setting has been changed from '%s' to the default value '%s'.",
                                      key, section, settingOr(d->allowedPatterns, ""), text,
                                      settingOr(d->defaultValue, "null"));
  return settingResetToDefault(d, value, allowedMessage, message);
}

// ---- Validation ----

int settingValidate(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value,
                    char **error, char **structuralMessage, char **allowedMessage, char **recommendedMessage) {
  if (!d || !value) return SETTING_NOT_CHECKED;
  // A caller may leave out the key; the descriptor's own name is then used in the messages and for
  // the structural lookup.
  if (!key) key = settingOr(d->keyName, "");
  // A descriptor without allowed sections is valid in no section. The result is the same code as
  // for an empty value, so only a filled error message tells a misplaced key from a value that was
  // not checked.
  if (!section || !d->allowedSections || !*d->allowedSections ||
      !strMatchListNoCase(d->allowedSections, section, ",")) {
    settingSetMessage(error, settingFormat("\n\tThe key '%s' is not valid in section '%s', it may only be used in "
                                           "sections matching: '%s'\n",
                                           key, settingOr(section, ""), settingOr(d->allowedSections, "")));
    return SETTING_NOT_CHECKED;
  }
  // A value without text ends here without any message, before a validator of the descriptor's own
  // can see it.
  if (value->kind == SETTING_VALUE_TEXT && !value->text) return SETTING_NOT_CHECKED;
  // A validator set in the descriptor takes precedence over the one chosen by type name. The type
  // names are compared with their case, and an unknown or missing one is treated as a string.
  SettingValidator validator = d->validator;
  if (!validator) {
    const char *type = settingOr(d->typeName, "");
    if (strcmp(type, "configBool") == 0) {
      validator = settingValidateBool;
    } else if (strcmp(type, "configLong") == 0) {
      validator = settingValidateLong;
    } else if (strcmp(type, "configSelector") == 0) {
      validator = settingValidateSelector;
    } else if (strcmp(type, "configFlag") == 0) {
      validator = settingValidateFlag;
    } else if (strcmp(type, "configURL") == 0) {
      validator = settingValidateUrl;
    } else {
      validator = settingValidateString;
    }
  }
  int result = validator(d, section, key, value, structuralMessage, allowedMessage, recommendedMessage);
  std::string seeAlso = settingOr(d->seeAlso, "");
  // The validator's message says what happened; this part adds the descriptor's description, alert
  // and related keys to it. The two range tests depend on the numeric order of the result codes,
  // with NOT_ALLOWED highest and ABOVE_ALLOWED lowest in one group, and likewise for the
  // recommended codes. Renumbering them would attach the wrong ending or none.
  if (result == SETTING_STRUCTURAL) {
    settingAppendMessage(structuralMessage, "\n\t" + std::string(key) + ": " + settingDescriptionLines(d) +
                                                ".\n\tSee also: " + seeAlso + ".\n");
  } else if (result <= SETTING_NOT_ALLOWED && result >= SETTING_ABOVE_ALLOWED) {
    settingAppendMessage(allowedMessage, "\n\t" + std::string(settingOr(d->allowedAlert, "")) + ".\n\t" + key +
                                             ": " + settingDescriptionLines(d) + ".\n\tSee also: " + seeAlso + ".\n");
  } else if (result <= SETTING_NOT_RECOMMENDED && result >= SETTING_ABOVE_RECOMMENDED) {
    settingAppendMessage(recommendedMessage, "\n\t" + std::string(settingOr(d->recommendedAlert, "")) +
                                                 ".\n\tSee also: " + seeAlso + ".\n");
  }
  return result;
}

namespace {

void settingLogMessage(int level, const char *label, const char *message) {
  // Most of the holders of a check stay NULL, so an absent message is passed over silently.
  if (!message || !*message) return;
  size_t length = strlen(message);
  // The message goes in as an argument, not as the format, so a percent sign in a configured value
  // is printed as it stands. A line break is added only when the message does not end with one:
  // structural messages already do, for example.
  cfglogWrite(level, "%s%s%s", label, message, message[length - 1] == '\n' ? "" : "\n");
}

}  // namespace

int settingCheck(const SettingDescriptor *d, const char *section, const char *key, SettingValue *value) {
  // The holders have to start as NULL, because storing a message frees what is there before.
  char *error = nullptr;
  char *structural = nullptr;
  char *allowed = nullptr;
  char *recommended = nullptr;
  // May change *value, so the caller should read the value after this call and not before.
  int result = settingValidate(d, section, key, value, &error, &structural, &allowed, &recommended);
  // This branch also covers values that were not checked, which is how a key in a wrong section
  // gets into the log.
  if (result != SETTING_OK) {
    settingLogMessage(SETTING_LOG_ERROR, "Error: ", error);
    settingLogMessage(SETTING_LOG_ERROR, "Error: ", structural);
    settingLogMessage(SETTING_LOG_ERROR, "Error: ", allowed);
    settingLogMessage(SETTING_LOG_WARNING, "Warning: ", recommended);
  }
  free(error);
  free(structural);
  free(allowed);
  free(recommended);
  return result;
}

// ---- Structural settings ----

int structuralSetup(const char *programName) {
  if (!programName || !*programName) return 0;
  // The service shell's configuration file: the one -configfile named, else
  // "<program>.cfg".
  char *configName = nullptr;
  // configName may still be NULL afterwards; structuralSetupFrom accepts that when the ".str" file
  // exists and otherwise logs an error.
  serviceConfigFileName(programName, &configName);
  int result = structuralSetupFrom(programName, configName);
  free(configName);
  return result;
}

int structuralSetupFrom(const char *programName, const char *configFileName) {
  if (!programName || !*programName) return 0;
  // The previous object goes first, so after a failure there is no structural configuration at all
  // and the validators skip that comparison.
  settingFreeStructural();
  std::string fileName = std::string(programName) + ".str";
  // An existing file is used as it stands: the application's configuration is not read, and
  // structural descriptors added since are not written into it.
  if (osFileExists(fileName.c_str())) {
    ConfigFile *cfg = nullptr;
    if (configOpen(&cfg, fileName.c_str(), CONFIG_OPEN_WRITABLE) != CONFIG_OK) {
      configFree(&cfg);
      return 0;
    }
    gStructural = cfg;
    return 1;
  }
  ConfigFile *app = nullptr;
  if (!configFileName || configOpenReadOnly(&app, configFileName) != CONFIG_OK) {
    char *cwd = nullptr;
    osDirGetCurrent(&cwd);
    cfglogWrite(SETTING_LOG_ERROR, "Could not read application configuration file: %s. Current directory: %s\n",
                settingOr(configFileName, ""), settingOr(cwd, ""));
    free(cwd);
    configFree(&app);
    return 0;
  }
  ConfigFile *cfg = nullptr;
  if (configCreateEmpty(&cfg, fileName.c_str()) != CONFIG_OK) {
    configFree(&app);
    return 0;
  }
  // Only descriptors registered by now are written, so registration has to come before the first
  // setup.
  for (int32_t i = 0; i < gRegisteredCount; ++i) {
    const SettingDescriptor &d = gRegistered[i];
    if (!d.structural || !d.keyName || !*d.keyName) continue;
    bool written = false;
    // Takes the first section, in file order, where the key has a non-empty value, and stores it
    // under that section's name. If the key is empty in the first section and "5" in the second,
    // "5" is stored under the second. Values in later sections are not copied.
    for (const ConfigSection *s = app->firstSection; s && !written; s = s->next) {
      const ConfigKey *k = configFindKey(s, d.keyName);
      if (k && k->value && *k->value) {
        configSetString(cfg, s->name ? s->name : "", d.keyName, k->value);
        written = true;
      }
    }
    // A key set nowhere is still recorded, with the descriptor's default, in the section
    // "Default".
    if (!written) configSetString(cfg, "Default", d.keyName, d.defaultValue);
    cfglogWrite(SETTING_LOG_INFO, "Wrote out structural key: %s\n", d.keyName);
  }
  // Has to be set before the save, since configSave works from what the object holds at that
  // moment.
  cfg->enciphered = 1;
  // A failed save is only logged. The object stays in use and the function still returns 1, so
  // structural checks work for this run, and the next start finds no file and builds it again.
  if (configSave(cfg) == CONFIG_OK) {
    cfglogWrite(SETTING_LOG_INFO, "Wrote out structured configuration file: %s\n", fileName.c_str());
  } else {
    cfglogWrite(SETTING_LOG_ERROR, "Could not write out structured configuration file: %s\n", fileName.c_str());
  }
  configFree(&app);
  gStructural = cfg;
  return 1;
}

// The validators and settingStoredText test gStructural for NULL, so they rely on configFree
// clearing the pointer it is given.
void settingFreeStructural() { configFree(&gStructural); }

// Borrowed: the pointer ends with the next structural setup, settingFreeStructural or
// settingFreeRegistered. NULL when none is open.
const ConfigFile *settingStructural() { return gStructural; }
