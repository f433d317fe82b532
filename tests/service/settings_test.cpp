/*
 * Runs the setting checks from the outside: descriptors built in memory go straight to
 * settingValidate and settingCheck, or are registered and then applied by the config getters to a
 * file opened with CONFIG_OPEN_VALIDATE. Small helpers wrap the C interface and take over its heap
 * strings, so that the tests compare std::string values. The descriptor registry, the structural
 * configuration and the configuration log are shared by the whole process. Tests that read the log
 * therefore start it afresh with resetFindings, and descriptors registered in this process are
 * released with settingFreeRegistered before the test returns. The structural tests register
 * first, then set up the stored copy, then read through it.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "service/config.h"
#include "service/configget.h"
#include "service/cfglog.h"
#include "service/serviceutils.h"
#include "support/testutil.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fields not set here stay null or zero, so a test adds just the limits, patterns or tokens it
// needs. The strings are borrowed and must outlive the descriptor. The description pieces are
// joined without a separator, hence the leading space in the second one: the messages show "First
// line second line".
SettingDescriptor makeDescriptor(const char *key, const char *type, const char *defaultValue) {
  SettingDescriptor d{};
  d.keyName = key;
  d.module = "Engine";
  d.subsection = "Limits";
  d.allowedSections = "*";
  d.typeName = type;
  d.defaultValue = defaultValue;
  d.allowedAlert = "Out of range";
  d.recommendedAlert = "Unusual value";
  d.seeAlso = "OtherKey";
  d.description[0] = "First line";
  d.description[1] = " second line";
  return d;
}

// The recommended range 12..18 lies inside the allowed range 10..20, so one number selects each
// outcome: 5 is below allowed, 11 below recommended, 15 passes, 19 is above recommended and 25
// above allowed.
SettingDescriptor longDescriptor(const char *key) {
  SettingDescriptor d = makeDescriptor(key, "configLong", "15");
  d.allowedMin = 10;
  d.allowedMax = 20;
  d.recommendedMin = 12;
  d.recommendedMax = 18;
  return d;
}

// Owned copies of the four messages of one check. A null message and an empty one both become "",
// so tests can't tell them apart.
struct Messages {
  std::string error, structural, allowed, recommended;
};

// The check may change *v in place, and the caller keeps ownership of its text. The descriptor's
// own name is passed as the key, so a refusal here comes from the section or the value, not from a
// differing name.
int validate(const SettingDescriptor &d, const char *section, SettingValue *v, Messages *m) {
  char *e = nullptr, *s = nullptr, *a = nullptr, *r = nullptr;
  int result = settingValidate(&d, section, d.keyName, v, &e, &s, &a, &r);
  // Copies before it frees. A null pointer needs no special case, as free ignores it.
  auto take = [](char *p) {
    std::string out = p ? p : "";
    free(p);
    return out;
  };
  // All four fields are assigned on each call, so no message of an earlier call survives in a
  // reused Messages.
  m->error = take(e);
  m->structural = take(s);
  m->allowed = take(a);
  m->recommended = take(r);
  return result;
}

// Passes the number in and hands back the number the check left, which differs from the input if
// it was clamped: with the limits 10..20, 5 comes back as 10.
int validateNumber(const SettingDescriptor &d, int32_t in, int32_t *out, Messages *m) {
  SettingValue v{SETTING_VALUE_NUMBER, nullptr, in};
  int result = validate(d, "Engine", &v, m);
  *out = v.number;
  free(v.text);
  return result;
}

// The input is duplicated on the heap because the check may replace the text, and whichever
// pointer is left at the end goes to free. A null result is reported as "<null>" to keep it apart
// from an empty string.
int validateText(const SettingDescriptor &d, const char *in, std::string *out, Messages *m) {
  SettingValue v{SETTING_VALUE_TEXT, in ? strdup(in) : nullptr, 0};
  int result = validate(d, "Engine", &v, m);
  *out = v.text ? v.text : "<null>";
  free(v.text);
  return result;
}

// The findings of the checks, as written to the configuration log.
std::string findingsPath() { return testTempDir() + "/settingscfg.log"; }
// Closes the log before removing it, so that a test doesn't find lines of an earlier one. The
// ASSERT leaves just this helper when it fails; the calling test goes on.
void resetFindings() {
  cfglogClose();
  std::remove(findingsPath().c_str());
  // The log's name comes from the program path: the extension is dropped and "cfg.log" added, so
  // settings.exe gives settingscfg.log.
  ASSERT_EQ(cfglogOpen((testTempDir() + "/settings.exe").c_str()), 0);
}
// Mostly called while the log is still open, so the tests depend on written lines being readable
// before cfglogClose.
std::string findings() { return testReadFile(findingsPath()); }

// Breaking an allowed limit changes the value to that limit; breaking a recommended one warns and
// leaves the value alone.
TEST(SettingValidate, LongRangesClampAndWarn) {
  SettingDescriptor d = longDescriptor("MaxThreads");
  Messages m;
  int32_t v = 0;
  EXPECT_EQ(validateNumber(d, 5, &v, &m), SETTING_BELOW_ALLOWED);
  EXPECT_EQ(v, 10);
  // Compared in full to pin the order of the parts: the finding, the change made, the allowed
  // alert, the description and the related keys. The recommended message below has no description
  // part.
  EXPECT_EQ(m.allowed,
            "\n\tThe setting 'MaxThreads' in section 'Engine' is lower than its allowed minimum value.\n\tThe setting "
            "has been changed from '5' to '10'."
            "\n\tOut of range.\n\tMaxThreads: First line second line.\n\tSee also: OtherKey.\n");
  EXPECT_EQ(validateNumber(d, 25, &v, &m), SETTING_ABOVE_ALLOWED);
  EXPECT_EQ(v, 20);
  EXPECT_NE(m.allowed.find("changed from '25' to '20'"), std::string::npos);
  EXPECT_EQ(validateNumber(d, 11, &v, &m), SETTING_BELOW_RECOMMENDED);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(m.recommended,
            "\n\tThe setting 'MaxThreads' in section 'Engine' has a value of '11', this is less than the normal "
            "minimum value '12'.\n\tPlease check the setting is correct.\n\tUnusual value.\n\tSee also: OtherKey.\n");
  EXPECT_EQ(validateNumber(d, 19, &v, &m), SETTING_ABOVE_RECOMMENDED);
  EXPECT_EQ(v, 19);
  EXPECT_EQ(validateNumber(d, 15, &v, &m), SETTING_OK);
  EXPECT_TRUE(m.allowed.empty() && m.recommended.empty() && m.error.empty());

  // A text value is read, checked and written back in its text form.
  std::string t;
  EXPECT_EQ(validateText(d, "3", &t, &m), SETTING_BELOW_ALLOWED);
  EXPECT_EQ(t, "10");
  // Empty text is skipped, not read as 0, which would be below the minimum of 10 and be raised.
  EXPECT_EQ(validateText(d, "", &t, &m), SETTING_NOT_CHECKED);
}

// Numbers outside 0..1 are pulled to the nearer end: -3 becomes 0 and 7 becomes 1. The default
// acts as the recommended value, so with "off" a plain 1 draws a warning but is kept.
TEST(SettingValidate, Booleans) {
  SettingDescriptor d = makeDescriptor("Echo", "configBool", "off");
  Messages m;
  int32_t v = 0;
  EXPECT_EQ(validateNumber(d, -3, &v, &m), SETTING_BELOW_ALLOWED);
  EXPECT_EQ(v, 0);
  EXPECT_NE(m.allowed.find("is invalid.\n\tThe setting has been changed to FALSE."), std::string::npos);
  EXPECT_EQ(validateNumber(d, 7, &v, &m), SETTING_ABOVE_ALLOWED);
  EXPECT_EQ(v, 1);
  // The result is SETTING_BELOW_RECOMMENDED although 1 is greater than the normal value 0; the
  // code here means "not the normal value", not a direction.
  EXPECT_EQ(validateNumber(d, 1, &v, &m), SETTING_BELOW_RECOMMENDED);
  EXPECT_EQ(m.recommended.substr(0, m.recommended.find(".\n\tUnusual")),
            "\n\tThe boolean setting 'Echo' in section 'Engine' is not the normal value 'FALSE'.\n\tPlease check "
            "that the setting is correct");
  EXPECT_EQ(validateNumber(d, 0, &v, &m), SETTING_OK);
}

// One row of the table test. A null pattern or token list leaves that field of the descriptor
// unset.
struct TextCase {
  const char *name;
  const char *type;
  const char *patterns;         // allowed patterns
  const char *recommended;      // recommended patterns
  const char *selectorTokens;
  const char *flagTokens;
  const char *flagValues;
  const char *value;
  int result;
  // Text expected after the check: the input itself, or the default "dflt" when the value was not
  // allowed.
  const char *after;
};

// Patterns must cover the whole value: "a?c" accepts "abc" but not "abcd", as the question mark
// stands for one character. A flag number passes if it shares at least one bit with a listed
// value: 6 is 4+2 and shares 2 with "1,2", although 4 is not listed, while 8 shares none. Selector
// tokens are compared with case, the URL scheme without. A selector with no token list and an
// empty value are not checked at all, so their text stays.
const TextCase kTextCases[] = {
    {"string allowed", "configString", "idx*,xml*", nullptr, nullptr, nullptr, nullptr, "idxfile", SETTING_OK,
     "idxfile"},
    {"string not allowed", "configString", "idx*,xml*", nullptr, nullptr, nullptr, nullptr, "pdf",
     SETTING_NOT_ALLOWED, "dflt"},
    {"string not recommended", "configString", nullptr, "a?c", nullptr, nullptr, nullptr, "abcd",
     SETTING_NOT_RECOMMENDED, "abcd"},
    {"string recommended", "configString", nullptr, "a?c", nullptr, nullptr, nullptr, "abc", SETTING_OK, "abc"},
    {"unknown type is a string", "configWhatever", "x", nullptr, nullptr, nullptr, nullptr, "y",
     SETTING_NOT_ALLOWED, "dflt"},
    {"selector", "configSelector", nullptr, nullptr, "Low,High", nullptr, nullptr, "High", SETTING_OK, "High"},
    {"selector is case-sensitive", "configSelector", nullptr, nullptr, "Low,High", nullptr, nullptr, "high",
     SETTING_NOT_ALLOWED, "dflt"},
    {"selector without tokens", "configSelector", nullptr, nullptr, nullptr, nullptr, nullptr, "x",
     SETTING_NOT_CHECKED, "x"},
    {"flag shares a bit", "configFlag", nullptr, nullptr, nullptr, nullptr, "1,2", "6", SETTING_OK, "6"},
    {"flag shares no bit", "configFlag", nullptr, nullptr, nullptr, nullptr, "1,2", "8", SETTING_NOT_ALLOWED,
     "dflt"},
    {"flag token", "configFlag", nullptr, nullptr, nullptr, "FAST,SAFE", "1,2", "SAFE", SETTING_OK, "SAFE"},
    {"url https lower case", "configURL", nullptr, nullptr, nullptr, nullptr, nullptr, "https://host/x", SETTING_OK,
     "https://host/x"},
    {"url http", "configURL", nullptr, nullptr, nullptr, nullptr, nullptr, "HTTP://HOST", SETTING_OK,
     "HTTP://HOST"},
    {"url other scheme", "configURL", nullptr, nullptr, nullptr, nullptr, nullptr, "ftp://host",
     SETTING_NOT_ALLOWED, "dflt"},
    {"empty value not checked", "configURL", nullptr, nullptr, nullptr, nullptr, nullptr, "", SETTING_NOT_CHECKED,
     ""},
};

class SettingText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SettingText, Validates) {
  const TextCase &c = GetParam();
  SettingDescriptor d = makeDescriptor("Key", c.type, "dflt");
  d.allowedPatterns = c.patterns;
  d.recommendedPatterns = c.recommended;
  d.selectorTokens = c.selectorTokens;
  d.flagTokens = c.flagTokens;
  d.flagValues = c.flagValues;
  Messages m;
  std::string after;
  EXPECT_EQ(validateText(d, c.value, &after, &m), c.result);
  EXPECT_EQ(after, c.after);
  // Only a value that is not allowed is replaced by the default, so only these rows have a message
  // naming both the old and the new text.
  if (c.result == SETTING_NOT_ALLOWED) {
    EXPECT_NE(m.allowed.find(std::string("changed from '") + c.value + "' to the default value 'dflt'"),
              std::string::npos)
        << m.allowed;
    EXPECT_NE(m.allowed.find("\n\tOut of range.\n\tKey: First line second line.\n\tSee also: OtherKey.\n"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SettingText, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase> &info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "selector is case-sensitive" becomes "selector_is_case_sensitive".
                           // Row names must still differ after this replacement.
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p) n += isalnum(*p) ? *p : '_';
                           return n;
                         });

// With neither tokens nor values listed, a flag is rejected, unlike a selector without tokens,
// which is left unchecked. The null default then becomes the value, and the message spells it as
// 'null'.
TEST(SettingValidate, FlagMessageNamesNoneAndNull) {
  SettingDescriptor d = makeDescriptor("Mode", "configFlag", nullptr);
  Messages m;
  std::string after;
  EXPECT_EQ(validateText(d, "3", &after, &m), SETTING_NOT_ALLOWED);
  EXPECT_EQ(after, "<null>");
  EXPECT_EQ(m.allowed.substr(0, m.allowed.find("\n\tOut of range")),
            "\n\tThe setting 'Mode' in section 'Engine' is not an allowed flag token (none) or combination of one or "
            "more allowed flag values (none).\n\tThe setting has been changed from '3' to the default value 'null'");
}

TEST(SettingValidate, SectionsMustMatch) {
  SettingDescriptor d = longDescriptor("LogLevel");
  d.allowedSections = nullptr;
  // 1 is below the minimum of 10, so a check that went ahead despite the wrong section would show
  // up as a changed number.
  SettingValue v{SETTING_VALUE_NUMBER, nullptr, 1};
  Messages m;
  EXPECT_EQ(validate(d, "Logging", &v, &m), SETTING_NOT_CHECKED);
  EXPECT_EQ(v.number, 1);  // left as it is
  EXPECT_EQ(m.error,
            "\n\tThe key 'LogLevel' is not valid in section 'Logging', it may only be used in sections matching: "
            "''\n");
  d.allowedSections = "Log*,Service";
  // "logging" matches "Log*" because section patterns ignore case. The range check now runs and
  // raises 1 to 10.
  EXPECT_EQ(validate(d, "logging", &v, &m), SETTING_BELOW_ALLOWED);
  EXPECT_EQ(v.number, 10);
  // The value is 10 by now, which is below the recommended 12. SETTING_NOT_CHECKED therefore shows
  // that the section stopped the check before the ranges were looked at.
  EXPECT_EQ(validate(d, "Other", &v, &m), SETTING_NOT_CHECKED);
  EXPECT_NE(m.error.find("sections matching: 'Log*,Service'"), std::string::npos);
  EXPECT_EQ(validate(d, nullptr, &v, &m), SETTING_NOT_CHECKED);
}

// settingCheck gives the same results as settingValidate but sends the messages to the
// configuration log: broken allowed limits as errors, recommended ones as warnings, and nothing
// for a value that passes.
TEST(SettingCheck, WritesErrorsAndWarnings) {
  resetFindings();
  SettingDescriptor d = longDescriptor("MaxThreads");
  SettingValue v{SETTING_VALUE_NUMBER, nullptr, 5};
  EXPECT_EQ(settingCheck(&d, "Engine", "MaxThreads", &v), SETTING_BELOW_ALLOWED);
  // The number is set again before each call, since the call above raised 5 to 10 in place.
  v.number = 19;
  EXPECT_EQ(settingCheck(&d, "Engine", "MaxThreads", &v), SETTING_ABOVE_RECOMMENDED);
  v.number = 15;
  EXPECT_EQ(settingCheck(&d, "Engine", "MaxThreads", &v), SETTING_OK);
  free(v.text);
  std::string log = findings();
  EXPECT_NE(log.find("Error: \n\tThe setting 'MaxThreads' in section 'Engine' is lower than its allowed minimum"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning: \n\tThe setting 'MaxThreads' in section 'Engine' has a value of '19'"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("'15'"), std::string::npos);
}

TEST(SettingDescriptors, AppendCopiesDeepAndFreeClears) {
  int32_t count = 0;
  SettingDescriptor *array = nullptr;
  // Held in std::string so that the text behind the descriptor's pointers can be overwritten after
  // the append.
  std::string key = "Temporary";
  std::string line = "help line";
  SettingDescriptor d = makeDescriptor(key.c_str(), "configString", "x");
  d.description[0] = line.c_str();
  d.description[1] = nullptr;
  d.comment[0] = "c1";
  d.comment[1] = "c2";
  // Starts from a null array and a count of 0; the next call extends the same array, which leaves
  // "Temporary", "A" and "B" at indexes 0 to 2.
  ASSERT_EQ(settingAppendDescriptors(1, &d, &count, &array), 1);
  SettingDescriptor two[2] = {longDescriptor("A"), longDescriptor("B")};
  ASSERT_EQ(settingAppendDescriptors(2, two, &count, &array), 1);
  // Changes the source text. Had the append kept the pointers instead of copying the strings, the
  // comparisons below would fail.
  key.assign("Overwritten");
  line.assign("gone");
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(array[0].keyName, "Temporary");
  EXPECT_STREQ(array[0].description[0], "help line");
  EXPECT_EQ(array[0].description[1], nullptr);
  EXPECT_STREQ(array[0].comment[1], "c2");
  EXPECT_EQ(array[2].allowedMax, 20);
  // The lookup ignores case and returns a pointer into the array, not a copy, so it is of no use
  // once the array is freed.
  EXPECT_EQ(settingFindIn(count, array, "temporary"), &array[0]);
  EXPECT_EQ(settingFindIn(count, array, "b"), &array[2]);
  EXPECT_EQ(settingFindIn(count, array, "none"), nullptr);
  EXPECT_EQ(settingAppendDescriptors(1, nullptr, &count, &array), 0);
  // Freeing an array of one's own leaves the configuration log open.
  resetFindings();
  settingFreeDescriptors(&count, &array);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(array, nullptr);
  settingFreeDescriptors(&count, &array);  // again: nothing to do
  cfglogWrite(SETTING_LOG_INFO, "still open\n");
  EXPECT_NE(findings().find("still open"), std::string::npos);
  // Freeing the registry closes it.
  settingFreeRegistered();
  cfglogWrite(SETTING_LOG_INFO, "closed now\n");
  // Closing writes a last line of its own; the write after it is dropped without reopening the
  // file.
  EXPECT_NE(findings().find("Logging stopped"), std::string::npos);
  EXPECT_EQ(findings().find("closed now"), std::string::npos);
}

// Writes a configuration file in a directory of its own and returns its path.
std::string writeConfig(const std::string &dir, const std::string &text) {
  std::string path = dir + "/app.cfg";
  // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
  // function that returns a string.
  EXPECT_TRUE(testWriteFile(path, text));
  return path;
}

TEST(SettingGetters, ValidationModeChecksEveryGetter) {
  resetFindings();
  SettingDescriptor ds[] = {longDescriptor("MaxThreads"), makeDescriptor("Echo", "configBool", "on"),
                            makeDescriptor("Home", "configURL", "http://default/"),
                            makeDescriptor("Scale", "configLong", "3"), makeDescriptor("Source", "configSelector", "a")};
  // Both ranges of Scale are 1..4, so a value clamped to an allowed limit is never outside the
  // recommended range as well.
  ds[3].allowedMin = 1;
  ds[3].allowedMax = 4;
  ds[3].recommendedMin = 1;
  ds[3].recommendedMax = 4;
  ds[4].selectorTokens = "a,b";
  ds[4].allowedSections = "Feeds";
  ASSERT_EQ(settingRegisterDescriptors(5, ds), 1);
  std::string dir = testMakeDir("validate");
  std::string path = writeConfig(dir,
                                 "[Engine]\nMaxThreads=99\nHome=ftp://x\nScale=9.5\n"
                                 "[Feeds]\nSource0=a\nSource1=zz\n");
  ConfigFile *cfg = nullptr;
  // Validation is chosen per open file by this flag, while the descriptors it uses come from the
  // registry filled above.
  ASSERT_EQ(configOpen(&cfg, path.c_str(), CONFIG_OPEN_VALIDATE), CONFIG_OK);
  int32_t n = 0;
  configGetInt(cfg, "Engine", "MaxThreads", &n, 0);
  EXPECT_EQ(n, 20);  // clamped to the allowed maximum
  configGetLong(cfg, "Engine", "Absent", &n, 4);
  EXPECT_EQ(n, 4);  // no descriptor: as always
  // The descriptor's default replaces the caller's, and defaults are checked too.
  int flag = 0;
  configGetBool(cfg, "Engine", "Echo", &flag, 0);
  EXPECT_EQ(flag, 1);
  char *s = nullptr;
  configGetString(cfg, "Engine", "Home", &s, "ignored");
  EXPECT_STREQ(s, "http://default/");
  free(s);
  double x = 0;
  configGetDouble(cfg, "Engine", "Scale", &x, 0);
  EXPECT_EQ(x, 4.0);  // the text 9.5 checked as a long: lowered to 4
  // Numbered keys use the descriptor of their prefix.
  int32_t count = 0;
  char **values = nullptr;
  // Source0 and Source1 are both checked against the descriptor "Source". "zz" is not among the
  // tokens a,b and turns into the default "a", so both entries read "a".
  configGetNumbered(cfg, "Feeds", "Source", &count, &values, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(values[0], "a");
  EXPECT_STREQ(values[1], "a");
  // The caller owns each string as well as the array that holds them.
  for (int i = 0; i < count; ++i) free(values[i]);
  free(values);
  // configGetStringPlain never validates.
  s = nullptr;
  configGetStringPlain(cfg, "Engine", "Home", &s, nullptr);
  EXPECT_STREQ(s, "ftp://x");
  free(s);
  configFree(&cfg);

  // Without the flag the same file reads as written.
  ASSERT_EQ(configOpen(&cfg, path.c_str(), 0), CONFIG_OK);
  configGetInt(cfg, "Engine", "MaxThreads", &n, 0);
  EXPECT_EQ(n, 99);
  configFree(&cfg);

  std::string log = findings();
  EXPECT_NE(log.find("'MaxThreads' in section 'Engine' is greater than its allowed maximum"), std::string::npos);
  EXPECT_NE(log.find("not an allowed URL"), std::string::npos);
  // The message names the full key Source1, not the prefix under which the descriptor was found.
  EXPECT_NE(log.find("'Source1' in section 'Feeds' is not an allowed selector token (a,b)"), std::string::npos);
  settingFreeRegistered();
  EXPECT_EQ(settingFind("MaxThreads"), nullptr);
}

// The first setup writes the structural settings to "<program>.str"; later setups load that file,
// and its values win over the configuration.
TEST(SettingStructural, WrittenOnceThenEnforced) {
  resetFindings();
  SettingDescriptor ds[] = {longDescriptor("BlockSize"), makeDescriptor("Language", "configString", "english"),
                            makeDescriptor("Stemming", "configBool", "off"), longDescriptor("NotStructural")};
  // The last descriptor stays non-structural as a control: its name must not appear among the keys
  // written out.
  for (int i = 0; i < 3; ++i) ds[i].structural = 1;
  ASSERT_EQ(settingRegisterDescriptors(4, ds), 1);
  std::string dir = testMakeDir("structural");
  std::string program = dir + "/engine";
  // Stemming is left out, so its default "off" is what gets stored. BlockSize appears twice, with
  // 12 in the first section and 14 in the second.
  std::string cfgPath = writeConfig(dir, "[Default]\nBlockSize=12\n[Index]\nLanguage=german\nBlockSize=14\n");
  ASSERT_EQ(structuralSetupFrom(program.c_str(), cfgPath.c_str()), 1);
  std::string stored = testReadFile(program + ".str");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("BlockSize"), std::string::npos);  // the file is scrambled
  // Drops the copy in memory, so that the next setup has to take its values from the stored file.
  settingFreeStructural();

  // The next start reads the stored copy; a changed configuration is
  // overruled by it.
  testWriteFile(cfgPath, "[Index]\nLanguage=french\nBlockSize=16\nStemming=on\n");
  ASSERT_EQ(structuralSetupFrom(program.c_str(), cfgPath.c_str()), 1);
  ASSERT_NE(settingStructural(), nullptr);
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpen(&cfg, cfgPath.c_str(), CONFIG_OPEN_VALIDATE), CONFIG_OK);
  int32_t n = 0;
  // The rewritten file has no [Default] section, yet the stored 12 is returned, not the caller's 0
  // or the descriptor's default 15.
  configGetLong(cfg, "Default", "BlockSize", &n, 0);
  EXPECT_EQ(n, 12);  // stored under DEFAULT: the first section in file order holding it
  char *s = nullptr;
  configGetString(cfg, "Index", "Language", &s, nullptr);
  EXPECT_STREQ(s, "german");
  free(s);
  int flag = 1;
  // The file now says "on" and the caller's default is 1, but the stored "off" overrules both.
  configGetBool(cfg, "Index", "Stemming", &flag, 1);
  EXPECT_EQ(flag, 0);  // stored default
  configFree(&cfg);
  std::string log = findings();
  EXPECT_NE(log.find("Wrote out structural key: BlockSize\n"), std::string::npos);
  EXPECT_NE(log.find("Wrote out structured configuration file: " + program + ".str\n"), std::string::npos);
  EXPECT_EQ(log.find("Wrote out structural key: NotStructural"), std::string::npos);
  EXPECT_NE(log.find("The string setting 'Language' in section 'Index' is structural and does not match the "
                     "setting stored in the structural configuration.\n\tThe setting has been changed to 'german'."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("The numeric setting 'BlockSize' in section 'Default' is structural"), std::string::npos);

  // A missing application configuration is reported.
  settingFreeStructural();
  // A new program name has no stored file yet, so setup must turn to the configuration file, and
  // fails as that is missing.
  std::string other = dir + "/other";
  EXPECT_EQ(structuralSetupFrom(other.c_str(), (dir + "/missing.cfg").c_str()), 0);
  EXPECT_NE(findings().find("Could not read application configuration file: " + dir + "/missing.cfg. Current "
                            "directory: "),
            std::string::npos);
  settingFreeRegistered();
  EXPECT_EQ(settingStructural(), nullptr);
}

// The structural file is written from the configuration file the service
// shell uses: the one -configfile named, not "<program>.cfg". Run in a child:
// the shell's state is process-wide.
TEST(SettingStructural, WrittenFromTheShellsConfigurationFile) {
  std::string dir = testMakeDir("structural-shell");
  std::string program = dir + "/engine";
  // The two files differ only in the number, 12 here and 17 in the named one, so the stored value
  // tells which was read. Both lie within 10..20 and are not clamped.
  ASSERT_TRUE(testWriteFile(program + ".cfg", "[Default]\nBlockSize=12\n"));  // not the one in use
  std::string named = dir + "/chosen.cfg";
  ASSERT_TRUE(testWriteFile(named, "[Default]\nBlockSize=17\n"));
  // The child reports through its exit status, with a separate code for each step that can fail.
  // It leaves by _exit, so it neither runs the remaining tests nor flushes output buffers
  // inherited from the parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The arguments are writable arrays because argv holds char pointers, to which string literals
    // can't be bound.
    char arg0[] = "engine", status[] = "-displaydoctrackingstatus", option[] = "-configfile";
    std::string value = named;
    char *argv[] = {arg0, status, option, value.data(), nullptr};
    // Answers the status switch and returns, with the command line read.
    if (serviceMain(program.c_str(), nullptr, nullptr, "1.0", nullptr, nullptr, 4, argv, 1, nullptr, 0) != 0)
      _exit(10);
    SettingDescriptor d = longDescriptor("BlockSize");
    d.structural = 1;
    if (settingRegisterDescriptors(1, &d) != 1) _exit(11);
    if (structuralSetup(program.c_str()) != 1 || !settingStructural()) _exit(12);
    int32_t stored = 0;
    configGetLong(settingStructural(), "Default", "BlockSize", &stored, 0);
    _exit(stored == 17 ? 0 : stored == 12 ? 13 : 14);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal fails here, before its exit status is read, which would mean nothing
  // in that case.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "13: written from <program>.cfg";
}

// Four threads read through one ConfigFile, so clamping must not disturb a reader next to it:
// Workers is 3 in [Engine] and must always come back as 10, while 15 in [Other] stays.
TEST(SettingGetters, ConcurrentValidatedReaders) {
  resetFindings();
  SettingDescriptor d = longDescriptor("Workers");
  ASSERT_EQ(settingRegisterDescriptors(1, &d), 1);
  std::string dir = testMakeDir("concurrent");
  std::string path = writeConfig(dir, "[Engine]\nWorkers=3\n[Other]\nWorkers=15\n");
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpen(&cfg, path.c_str(), CONFIG_OPEN_VALIDATE), CONFIG_OK);
  std::vector<std::thread> threads;
  // One counter per thread, so the threads need no lock. The elements must remain separate
  // objects; a vector of bool would pack them together and make the writes race.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([cfg, t, &bad] {
      for (int i = 0; i < 50; ++i) {
        int32_t a = 0, b = 0;
        configGetInt(cfg, "Engine", "Workers", &a, 0);
        configGetInt(cfg, "Other", "Workers", &b, 0);
        if (a != 10 || b != 15) ++bad[t];
      }
    });
  }
  // All threads must be done before the counters are read and before cfg, which they share, is
  // freed.
  for (auto &th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0);
  configFree(&cfg);
  settingFreeRegistered();
}

}  // namespace
