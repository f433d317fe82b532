/*
 * Each typed getter takes a malloc'd text from configLookup, converts it and writes the result
 * through an out parameter, so numeric getters free the text while string getters pass it on to
 * the caller. In a validating object, a key with a registered descriptor can have the caller's
 * default replaced by the descriptor's, and settingCheck may correct what is handed out. Several
 * getters leave the out parameters untouched when the object is NULL or a list key is missing, so
 * callers set them beforehand. The setters run the other way: numbers and flags become text, and
 * configSetString alone edits the object.
 */
#include "service/configget.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/charset.h"
#include "foundation/scramble.h"
#include "foundation/str.h"
#include "foundation/strquote.h"
#include "foundation/strsplit.h"
#include "service/config.h"
#include "service/globallog.h"
#include "service/settings.h"

namespace {

// Both the clamp result and the limit printed in the warning; the digit string compared in
// configClampValue has to stay equal to it.
constexpr int32_t configMax32 = 2147483647;
// Safety cut of a numbered family read with a default (every index would
// count as present and the reading would never end).
constexpr int32_t configNumberedLimit = 100000;

// The registered descriptor of the key when the object validates, else NULL.
const SettingDescriptor *configDescriptorOf(const ConfigFile *cfg, const char *key) {
  // NULL makes the getters skip both the descriptor's default and the check, so the caller's
  // default stands.
  if (!cfg->validate || !key) return nullptr;
  return settingFind(key);
}

// Validates a number read for the key against its descriptor; the number as
// checked (a validator may have corrected it).
int32_t configCheckNumber(const SettingDescriptor *d, const char *section, const char *key, int32_t number) {
  // The text member starts as NULL, so the free below releases only a text that the check itself
  // put there.
  SettingValue v{SETTING_VALUE_NUMBER, nullptr, number};
  settingCheck(d, section, key, &v);
  free(v.text);
  return v.number;
}

// Validates a text read for the key (malloc'd, handed over) against its
// descriptor; the text as checked: the same, a replacement or NULL.
char *configCheckText(const SettingDescriptor *d, const char *section, const char *key, char *text) {
  // After the check only v.text may be used: the pointer passed in may have been replaced.
  SettingValue v{SETTING_VALUE_TEXT, text, 0};
  settingCheck(d, section, key, &v);
  return v.text;
}

// Reads and unquotes; the shared body of the string getters.
char *configReadString(const ConfigFile *cfg, const char *section, const char *key, const char *defaultValue,
                       bool *found) {
  // found separates a text that was read from a default, because configGetString validates only
  // the former.
  char *value = configLookup(cfg, section, key);
  *found = value != nullptr;
  // The default is copied so that the result can be freed like a read value, and the copy is
  // unquoted in the same way.
  if (!value && defaultValue) value = strDup(defaultValue);
  if (value) strUnquote(value);
  return value;
}

// The numeric clamp shared by the long and int getters.
int32_t configClampValue(const char *text, const char *section, const char *key, const char *limitName) {
  // configDecimalValue has already limited the number to the int32 range; the digit count below
  // decides whether a warning is due. A text starting with a sign or blank counts zero digits and
  // returns here without one.
  int32_t result = configDecimalValue(text);
  if (!text) return result;
  // Leading zeros carry no value: "0000000012" is 12, not an overflow.
  const char *p = text;
  while (*p == '0' && p[1] >= '0' && p[1] <= '9') ++p;
  size_t digits = 0;
  while (p[digits] >= '0' && p[digits] <= '9') ++digits;
  // Nine digits reach at most 999999999, which fits.
  if (digits <= 9) return result;
  // With equal lengths, text order is number order: "2147483647" passes, while "2147483648" goes
  // on to the warning.
  if (digits == 10 && std::string_view(p, 10) <= std::string_view("2147483647")) return result;
  logPrintf("WARNING: Exceeded %s=%ld at %s for key %s in section/default %s, using %s\n", limitName,
            static_cast<long>(configMax32), text, key ? key : "", section ? section : "", limitName);
  return configMax32;
}

void configGetLongOrInt(const ConfigFile *cfg, const char *section, const char *key, int32_t *out,
                        int32_t defaultValue, const char *limitName) {
  // Nothing is written on a NULL object, so the caller's variable keeps its value.
  if (!cfg || !out) return;
  const SettingDescriptor *d = configDescriptorOf(cfg, key);
  if (d) {
    const char *text = settingDefault(d);
    // An empty or absent descriptor default leaves the caller's default in force, unlike in
    // configGetBool and configGetString.
    if (text && *text) defaultValue = configDecimalValue(text);
  }
  char *value = configLookup(cfg, section, key);
  // The default serves only a key without a value; a value without digits, such as "abc", gives 0.
  int32_t result = value ? configClampValue(value, section, key, limitName) : defaultValue;
  free(value);
  // The number is checked even when it came from the default.
  if (d) result = configCheckNumber(d, section, key, result);
  *out = result;
}

// Reads a double in the C form whatever the process locale: leading blanks
// and tabs, an optional sign, digits with a point and an exponent, or inf
// and nan; reading stops at the first other byte; no number gives 0.
double configDoubleValue(const char *text) {
  if (!text) return 0.0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading '+'; the minus is
  // applied again at the return.
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // One sign only: from_chars would take a second '-' as the number's own.
  if (*text == '+' || *text == '-') return 0.0;
  double value = 0.0;
  const char *end = text + strlen(text);
  auto r = std::from_chars(text, end, value, std::chars_format::general);
  // strtod supplies the limit value instead: "1e999" becomes infinity, and "-1e999" negative
  // infinity once the sign is applied.
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow or underflow.
    value = strtod(text, nullptr);
  } else if (r.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

}  // namespace

// Reads an optional sign and digits up to the first other byte, saturating instead of wrapping:
// "12abc" gives 12, and a text without digits gives 0.
int32_t configDecimalValue(const char *text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Holding the value at 2147483648 keeps the 64-bit sum from overflowing however many digits
    // follow. The cap is one above INT32_MAX so that "-2147483648" stays exact, while a positive
    // 2147483648 is cut to 2147483647 below.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

// Has the same range as configGetIntValue; only the limit name in the warning differs.
int32_t configGetLongValue(const char *text, const char *section, const char *key) {
  return configClampValue(text, section, key, "LONG_MAX");
}

int32_t configGetIntValue(const char *text, const char *section, const char *key) {
  return configClampValue(text, section, key, "INT_MAX");
}

int configParseBool(const char *text) {
  if (!text || !*text) return 0;
  // Holds the first ten characters and a terminator; the longest word tested needs five.
  char low[11] = {0};
  for (int i = 0; i < 10 && text[i]; ++i) {
    char c = text[i];
    low[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view v(low);
  // Only the beginning counts, so "Y" and "yes" are both true. "on" and "off" need two letters to
  // be told apart; a lone "o" falls through to the number test and gives 0.
  if (v.starts_with("y")) return 1;
  if (v.starts_with("n")) return 0;
  if (v.starts_with("on")) return 1;
  if (v.starts_with("off")) return 0;
  if (v.starts_with("true")) return 1;
  if (v.starts_with("false")) return 0;
  // Any nonzero number is true, "-1" included; other text reads as 0 and is false.
  return configDecimalValue(text) != 0 ? 1 : 0;
}

void configGetString(const ConfigFile *cfg, const char *section, const char *key, char **out,
                     const char *defaultValue) {
  if (!cfg || !out) return;
  const SettingDescriptor *d = configDescriptorOf(cfg, key);
  // The descriptor's default replaces the caller's even when it is NULL, in which case a missing
  // key yields NULL.
  if (d) defaultValue = settingDefault(d);
  bool found = false;
  char *value = configReadString(cfg, section, key, defaultValue, &found);
  if (d && found) value = configCheckText(d, section, key, value);
  *out = value;
}

// Bypasses the descriptors; configGetNumbered builds on it because it checks under the prefix
// rather than the numbered name.
void configGetStringPlain(const ConfigFile *cfg, const char *section, const char *key, char **out,
                          const char *defaultValue) {
  if (!cfg || !out) return;
  bool found = false;
  *out = configReadString(cfg, section, key, defaultValue, &found);
}

void configGetLong(const ConfigFile *cfg, const char *section, const char *key, int32_t *out,
                   int32_t defaultValue) {
  configGetLongOrInt(cfg, section, key, out, defaultValue, "LONG_MAX");
}

void configGetInt(const ConfigFile *cfg, const char *section, const char *key, int32_t *out,
                  int32_t defaultValue) {
  configGetLongOrInt(cfg, section, key, out, defaultValue, "INT_MAX");
}

void configGetBool(const ConfigFile *cfg, const char *section, const char *key, int *out, int defaultValue) {
  if (!cfg || !out) return;
  const SettingDescriptor *d = configDescriptorOf(cfg, key);
  // A descriptor without a default gives false here, whatever the caller passed.
  if (d) defaultValue = configParseBool(settingDefault(d));
  char *value = configLookup(cfg, section, key);
  int result = value ? configParseBool(value) : defaultValue;
  free(value);
  if (d) result = configCheckNumber(d, section, key, result);
  *out = result;
}

void configGetDouble(const ConfigFile *cfg, const char *section, const char *key, double *out,
                     double defaultValue) {
  if (!cfg || !out) return;
  const SettingDescriptor *d = configDescriptorOf(cfg, key);
  if (d) {
    const char *text = settingDefault(d);
    if (text && *text) defaultValue = configDoubleValue(text);
  }
  char *value = configLookup(cfg, section, key);
  // A default is returned without a check, since the check below works on the text as read.
  if (!value) {
    *out = defaultValue;
    return;
  }
  // The check may return NULL, and then the default is used; freeing NULL is harmless.
  if (d) value = configCheckText(d, section, key, value);
  *out = value ? configDoubleValue(value) : defaultValue;
  free(value);
}

void configGetStringConverted(const ConfigFile *cfg, const char *section, const char *key, char **out,
                              const char *defaultValue, int fromEncoding, int toEncoding,
                              const ConversionContext *context) {
  if (!out) return;
  *out = nullptr;
  char *value = nullptr;
  configGetString(cfg, section, key, &value, defaultValue);
  // An empty value, a missing context or an unknown encoding skips the conversion, and the text is
  // handed out as read.
  if (value && *value && context && charsetIsValidEncoding(fromEncoding) && charsetIsValidEncoding(toEncoding)) {
    char *converted = nullptr;
    int length = 0;
    if (charsetConvert(fromEncoding, toEncoding, value, static_cast<int>(strlen(value)), &converted, &length,
                       context) == 0) {
      free(value);
      // An empty result hands out no buffer: give an empty string.
      *out = converted ? converted : strDup("");
      return;
    }
    // A failed conversion gives no value: the text as read is in the other
    // encoding, and handing it out would pass it off as converted.
    free(converted);
    free(value);
    return;
  }
  *out = value;
}

void configGetDecodedString(const ConfigFile *cfg, const char *section, const char *key, char **out,
                            const char *defaultValue) {
  if (!cfg || !out) return;
  configGetStringPlain(cfg, section, key, out, defaultValue);
  // Decoding works in place on the caller's copy, and a default goes through it as well.
  if (*out) scrambleDecodeConfigValue(*out);
}

void configGetStringList(const ConfigFile *cfg, const char *section, const char *key, int32_t *count,
                         char ***array) {
  if (!cfg || !count || !array) return;
  char *value = configLookup(cfg, section, key);
  // Neither count nor array is written when the key is missing or the split fails.
  if (!value) return;
  int32_t n = 0;
  char **items = nullptr;
  if (strSplitComma(value, &n, &items)) {
    *count = n;
    *array = items;
  }
  free(value);
}

// The items stay text; configGetIntList is the variant that converts them.
void configGetNumberList(const ConfigFile *cfg, const char *section, const char *key, int32_t *count,
                         char ***array) {
  configGetStringList(cfg, section, key, count, array);
}

int configGetIntList(const ConfigFile *cfg, const char *section, const char *key, int32_t *count,
                     int32_t **array) {
  if (!count || !array) return CONFIG_LIST_ERR_ARG;
  if (!cfg) return CONFIG_LIST_OK;
  char *value = configLookup(cfg, section, key);
  // A missing key counts as success and leaves count and array as the caller set them.
  if (!value) return CONFIG_LIST_OK;
  int32_t n = 0;
  char **items = nullptr;
  int ok = strSplitComma(value, &n, &items);
  free(value);
  if (!ok) return CONFIG_LIST_ERR_ARG;
  // At least one element is requested because calloc may return NULL for zero, which would look
  // like a memory failure.
  int32_t *numbers = static_cast<int32_t *>(calloc(n > 0 ? n : 1, sizeof(int32_t)));
  if (!numbers) {
    strArrayFree(&n, &items);
    return CONFIG_LIST_ERR_MEMORY;
  }
  // Items are clamped one by one, and an item without digits becomes 0.
  for (int32_t i = 0; i < n; ++i) numbers[i] = configGetIntValue(items[i], section, key);
  *count = n;
  *array = numbers;
  strArrayFree(&n, &items);
  return CONFIG_LIST_OK;
}

void configGetNumbered(const ConfigFile *cfg, const char *section, const char *prefix, int32_t *count,
                       char ***array, const char *defaultValue) {
  if (!cfg || !count || !prefix) return;
  // Looked up by the bare prefix, so one descriptor covers the whole family.
  const SettingDescriptor *d = configDescriptorOf(cfg, prefix);
  auto keyName = [prefix](int32_t i) { return std::string(prefix) + std::to_string(i); };
  int32_t n = 0;
  // The first pass only counts, from index 0 to the first gap: with keys 0, 1 and 3 present, the
  // count is 2 and key 3 is not read.
  for (; n < configNumberedLimit; ++n) {
    char *value = nullptr;
    configGetStringPlain(cfg, section, keyName(n).c_str(), &value, defaultValue);
    if (!value) break;
    free(value);
  }
  *count = n;
  // A NULL array asks for the count alone.
  if (n < 1 || !array) return;
  char **values = static_cast<char **>(calloc(n, sizeof(char *)));
  if (!values) {
    *count = 0;
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    std::string name = keyName(i);
    configGetStringPlain(cfg, section, name.c_str(), &values[i], defaultValue);
    // The check may turn an entry into NULL while the count stays, so callers have to expect NULL
    // entries.
    if (d && values[i]) values[i] = configCheckText(d, section, name.c_str(), values[i]);
  }
  *array = values;
}

// Searches unparsed text: the key must start a line, match in case and be followed directly by the
// separator. For "Port=80\r\n" with key "Port" and '=', the value is "80".
int configFindRawKey(const char *text, const char *key, char separator, char **value) {
  if (!text || !key || !*key || !value) return 0;
  size_t keyLength = strlen(key);
  for (const char *line = text; line;) {
    // The bytes are compared first: a match proves the line is long enough for the separator to be
    // read at keyLength.
    if (strncmp(line, key, keyLength) == 0 && line[keyLength] == separator) {
      // The terminator as separator: the text ends there, no line end follows.
      if (separator == '\0') return 1;
      const char *start = line + keyLength + 1;
      const char *end = strpbrk(start, "\r\n");
      // The value is copied only when a line end follows; on an unterminated last line the result
      // is 1 and *value stays as it was.
      if (end) *value = strDupN(start, static_cast<int32_t>(end - start));
      return 1;
    }
    line = strchr(line, '\n');
    if (line) ++line;
  }
  return 0;
}

int configSetString(ConfigFile *cfg, const char *section, const char *key, const char *value) {
  if (!cfg || !section || !key || !*key) return CONFIG_ERR_ARGUMENT;
  // Refused before anything is added, because names and values of a read-only object may point
  // into its text.
  if (cfg->readOnly) return CONFIG_ERR_READONLY;
  // A line end would start a new line (a key, or a section header) in the
  // saved text: the object would not read back as itself.
  if (configHasLineEnd(section) || configHasLineEnd(key) || configHasLineEnd(value)) return CONFIG_ERR_ARGUMENT;
  ConfigSection *s = configAddSection(cfg, section);
  if (!s) return CONFIG_ERR_ARGUMENT;
  ConfigKey *k = configAddKey(s, key);
  if (!k) return CONFIG_ERR_ARGUMENT;
  char *copy = nullptr;
  if (value) {
    // Copied before the old value is freed, so that running out of memory leaves the old value in
    // place.
    copy = strDup(value);
    if (!copy) return CONFIG_ERR_ARGUMENT;
  }
  // textSize follows the change in length: replacing "on" by "off" takes 2 away and adds 3.
  if (k->value) cfg->textSize -= static_cast<int32_t>(strlen(k->value));
  configFreeString(cfg, k->value);
  k->value = copy;
  if (copy) cfg->textSize += static_cast<int32_t>(strlen(copy));
  // Setting a value drops the key's comments, so a caller that wants to keep them has to put them
  // back afterwards.
  configClearComments(&k->comments);
  return CONFIG_OK;
}

int configSetLong(ConfigFile *cfg, const char *section, const char *key, int32_t value) {
  // The longest text, "-2147483648", takes 12 bytes with its terminator.
  char text[16];
  snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  return configSetString(cfg, section, key, text);
}

int configSetBool(ConfigFile *cfg, const char *section, const char *key, int flag) {
  // configParseBool reads both words back to the same flag.
  return configSetString(cfg, section, key, flag ? "on" : "off");
}
