/*
 * Exercises the configuration getters and setters by writing small texts to files, opening them
 * and comparing what the calls deliver. Single-value reads are table driven: a row of the table is
 * read through one getter, and its result is turned into text, so a string comparison serves
 * numbers, flags and strings alike. The table runs against a read-only and a writable object,
 * because the two hold their text differently and must still read the same. The later tests cover
 * lists, numbered keys, raw text search, setters with save and reopen, decoded and converted
 * strings, and concurrent readers. Strings handed out by the getters belong to the test, which
 * frees them, mostly by turning them into std::string first.
 */
#include "service/configget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base64.h"
#include "foundation/charset.h"
#include "foundation/scramble.h"
#include "foundation/strsplit.h"
#include "service/config.h"
#include "service/configsave.h"
#include "service/globallog.h"
#include "support/testutil.h"
#include "../foundation/heaptext.h"

namespace {

// Opens a configuration text written to a file of its own; read-only (parsed
// in place) or writable (copied).
ConfigFile *openText(const std::string &text, bool writable, int extraFlags = 0) {
  // The counter gives each call a path of its own (cfg1.cfg, cfg2.cfg and so on), so a test can
  // hold a read-only and a writable object open together without one text overwriting the other.
  static int counter = 0;
  std::string path = testTempDir() + "/cfg" + std::to_string(++counter) + ".cfg";
  EXPECT_TRUE(testWriteFile(path, text));
  ConfigFile *cfg = nullptr;
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed open is only recorded
  // here; callers may then receive a null object.
  EXPECT_EQ(configOpen(&cfg, path.c_str(), (writable ? CONFIG_OPEN_WRITABLE : 0) | extraFlags), CONFIG_OK);
  return cfg;
}

// Takes ownership of a heap string: copies it, then frees it. NULL becomes "<null>", which lets a
// table row expect the absence of a value with the same comparison as a text. The pointer the
// caller passed is dangling afterwards.
std::string takeString(char *s) {
  std::string out = s ? s : "<null>";
  free(s);
  return out;
}

// The global log of this process, emptied for each test that reads it.
std::string freshGlobalLog() {
  // The path is the same on each call, so a test has to read the log back before the next call
  // starts it over.
  std::string path = testTempDir() + "/global.log";
  logSetGlobalPath(path.c_str(), 0);
  return path;
}

// Chooses the getter in readValue. kLong and kInt both deliver an int32_t, but they go through
// different functions whose clamp warnings differ in wording.
enum Kind { kLong, kInt, kBool, kDouble, kString };

// One read and its expected outcome. section may be null; defaultText may be null only for
// kString, because the other kinds pass it to atoi or atof. name also becomes part of the test's
// name, so it must stay unique after its punctuation is replaced.
struct ReadCase {
  const char *name;
  const char *text;
  const char *section;
  const char *key;
  Kind kind;
  const char *defaultText;  // decimal default for numbers, string default for strings
  const char *expected;     // the result printed: "%d", "%g" or the string ("<null>")
  bool warning;             // the clamp warning reaches the global log
};

// Calls the getter for the row's kind and prints the result. Numbers start at -77, a value no row
// expects, so a getter that writes nothing fails the comparison instead of passing by luck.
std::string readValue(const ConfigFile *cfg, const ReadCase &c) {
  switch (c.kind) {
    case kLong: {
      int32_t v = -77;
      configGetLong(cfg, c.section, c.key, &v, atoi(c.defaultText));
      return std::to_string(v);
    }
    case kInt: {
      int32_t v = -77;
      configGetInt(cfg, c.section, c.key, &v, atoi(c.defaultText));
      return std::to_string(v);
    }
    case kBool: {
      int v = -77;
      configGetBool(cfg, c.section, c.key, &v, atoi(c.defaultText));
      return std::to_string(v);
    }
    case kDouble: {
      double v = -77;
      configGetDouble(cfg, c.section, c.key, &v, atof(c.defaultText));
      char buf[64];
      // "%g" drops trailing zeros and keeps six significant digits, so -1e3 prints as "-1000" and
      // .5 as "0.5"; expected texts in the table must be written that way.
      snprintf(buf, sizeof buf, "%g", v);
      return buf;
    }
    case kString: {
      char *v = nullptr;
      configGetString(cfg, c.section, c.key, &v, c.defaultText);
      return takeString(v);
    }
  }
  // Each Kind returns inside the switch; this only gives the function a result on the remaining
  // path.
  return "";
}

// Some rows pin down rules that are easy to break. The default replaces an absent key, not an
// unreadable value: "abc" with default 3 reads 0. An unsigned 2147483648 is clamped with a
// warning, while a signed +99999999999 saturates silently. Leading zeros do not count as size, so
// twenty characters ending in 42 read 42, yet 0002147483648 is still one too big. An absent
// boolean returns its default unchanged, 7 and not 1.
const ReadCase kReadCases[] = {
    // Lookup: the named section first, then "Default"; names without regard to case.
    {"default only", "[Default]\nk=5\n", "Any", "k", kInt, "0", "5", false},
    {"named wins", "[Default]\nk=5\n[X]\nk=7\n", "X", "k", kInt, "0", "7", false},
    {"other section falls back", "[Default]\nk=5\n[X]\nk=7\n", "Y", "k", kInt, "0", "5", false},
    {"names fold case", "[SeRvIcE]\nPortNumber=81\n", "service", "PORTNUMBER", kInt, "0", "81", false},
    {"missing section and key", "[A]\nb=1\n", "Z", "q", kInt, "42", "42", false},
    {"missing key null section", "[A]\nb=1\n", nullptr, "q", kLong, "9", "9", false},
    // Decimal reading and the clamp.
    {"int max", "[S]\nn=2147483647\n", "S", "n", kInt, "0", "2147483647", false},
    {"int max plus one", "[S]\nn=2147483648\n", "S", "n", kInt, "0", "2147483647", true},
    {"eleven digits", "[S]\nn=10000000000\n", "S", "n", kLong, "0", "2147483647", true},
    {"ten digits lower", "[S]\nn=1999999999\n", "S", "n", kLong, "0", "1999999999", false},
    {"negative", "[S]\nn=-5\n", "S", "n", kLong, "0", "-5", false},
    {"negative huge saturates", "[S]\nn=-99999999999\n", "S", "n", kLong, "0", "-2147483648", false},
    {"sign is never clamped", "[S]\nn=+99999999999\n", "S", "n", kLong, "0", "2147483647", false},
    {"leading zeros not octal", "[S]\nn=010\n", "S", "n", kInt, "0", "10", false},
    {"leading zeros not overflow", "[S]\nn=00000000000000000042\n", "S", "n", kInt, "0", "42", false},
    {"leading zeros then too big", "[S]\nn=0002147483648\n", "S", "n", kInt, "0", "2147483647", true},
    {"zero", "[S]\nn=0\n", "S", "n", kInt, "5", "0", false},
    {"trailing text", "[S]\nn=12abc\n", "S", "n", kInt, "0", "12", false},
    {"no digits", "[S]\nn=abc\n", "S", "n", kInt, "3", "0", false},
    {"hex is not read", "[S]\nn=0x1F\n", "S", "n", kInt, "3", "0", false},
    // Booleans.
    {"yes", "[B]\nf=yes\n", "B", "f", kBool, "0", "1", false},
    {"Y", "[B]\nf=Y\n", "B", "f", kBool, "0", "1", false},
    {"ON", "[B]\nf=ON\n", "B", "f", kBool, "0", "1", false},
    {"True", "[B]\nf=True\n", "B", "f", kBool, "0", "1", false},
    {"two", "[B]\nf=2\n", "B", "f", kBool, "0", "1", false},
    {"no", "[B]\nf=no\n", "B", "f", kBool, "1", "0", false},
    {"none", "[B]\nf=none\n", "B", "f", kBool, "1", "0", false},
    {"off", "[B]\nf=off\n", "B", "f", kBool, "1", "0", false},
    {"false", "[B]\nf=false\n", "B", "f", kBool, "1", "0", false},
    {"t is false", "[B]\nf=t\n", "B", "f", kBool, "1", "0", false},
    {"o is false", "[B]\nf=o\n", "B", "f", kBool, "1", "0", false},
    {"bool absent keeps default as given", "[B]\n", "B", "f", kBool, "7", "7", false},
    // Doubles.
    {"double", "[D]\nx=3.25\n", "D", "x", kDouble, "0", "3.25", false},
    {"double exponent", "[D]\nx=-1e3\n", "D", "x", kDouble, "0", "-1000", false},
    {"double leading point", "[D]\nx=.5\n", "D", "x", kDouble, "0", "0.5", false},
    {"double plus sign", "[D]\nx=+2.5e-1xyz\n", "D", "x", kDouble, "0", "0.25", false},
    {"double leading zeros", "[D]\nx=007.5\n", "D", "x", kDouble, "0", "7.5", false},
    {"double junk", "[D]\nx=abc\n", "D", "x", kDouble, "2", "0", false},
    {"double two signs", "[D]\nx=--5\n", "D", "x", kDouble, "2", "0", false},
    {"double plus minus", "[D]\nx=+-5\n", "D", "x", kDouble, "2", "0", false},
    {"double minus plus", "[D]\nx=-+5\n", "D", "x", kDouble, "2", "0", false},
    {"double absent", "[D]\n", "D", "x", kDouble, "2.5", "2.5", false},
    // Strings.
    {"string", "[T]\ns=hello world\n", "T", "s", kString, "d", "hello world", false},
    {"string quoted", "[T]\ns=\"a\\tb\"\n", "T", "s", kString, nullptr, "a\tb", false},
    {"string quoted escapes", "[T]\ns=\"x\\\"y\\\\z\\n\"\n", "T", "s", kString, nullptr, "x\"y\\z\n", false},
    {"string absent default", "[T]\n", "T", "s", kString, "dflt", "dflt", false},
    {"string absent quoted default", "[T]\n", "T", "s", kString, "\"q\\tq\"", "q\tq", false},
    {"string absent null", "[T]\n", "T", "s", kString, nullptr, "<null>", false},
    {"value keeps equals", "[T]\ns = a=b \n", "T", "s", kString, nullptr, "a=b", false},
};

// Carries no state of its own; it exists so that TEST_P can hand each table row to the test body
// through GetParam.
class ConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConfigRead, ReadOnlyAndWritableObjectsReadAlike) {
  const ReadCase &c = GetParam();
  for (bool writable : {false, true}) {
    std::string logPath = freshGlobalLog();
    ConfigFile *cfg = openText(c.text, writable);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(readValue(cfg, c), c.expected) << (writable ? "writable" : "read-only");
    configFree(&cfg);
    std::string log = testReadFile(logPath);
    // Matches only the part that the LONG_MAX and INT_MAX messages share. The comparison works in
    // both directions: a warning on a row that expects none is a failure too.
    bool warned = log.find("WARNING: Exceeded") != std::string::npos;
    EXPECT_EQ(warned, c.warning) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigRead, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase> &info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "int max plus one" becomes "int_max_plus_one". Two rows
                           // that end up with the same name would be rejected.
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p) n += isalnum(*p) ? *p : '_';
                           return n;
                         });

// The key is stored under [Default] but asked for in Engine, and the message must name the section
// asked for. It also quotes the number as written, 99999999999, not the clamped one. Both getters
// clamp to 2147483647 and differ only in the limit they name.
TEST(ConfigGet, ClampWarningTextNamesValueKeyAndSection) {
  std::string logPath = freshGlobalLog();
  ConfigFile *cfg = openText("[Default]\nMaxDocs=99999999999\n", false);
  int32_t v = 0;
  configGetLong(cfg, "Engine", "MaxDocs", &v, 1);
  EXPECT_EQ(v, 2147483647);
  configGetInt(cfg, "Engine", "MaxDocs", &v, 1);
  configFree(&cfg);
  std::string log = testReadFile(logPath);
  EXPECT_NE(log.find(":WARNING: Exceeded LONG_MAX=2147483647 at 99999999999 for key MaxDocs in section/default "
                     "Engine, using LONG_MAX\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(":WARNING: Exceeded INT_MAX=2147483647 at 99999999999 for key MaxDocs in section/default "
                     "Engine, using INT_MAX\n"),
            std::string::npos)
      << log;
}

TEST(ConfigGet, EmptyValueIsAbsentOnlyInWritableObjects) {
  // A read-only object keeps "" as the value; a writable one has no value.
  ConfigFile *ro = openText("[S]\nk=\n", false);
  ConfigFile *rw = openText("[S]\nk=\n", true);
  char *s = nullptr;
  configGetString(ro, "S", "k", &s, "dflt");
  EXPECT_EQ(takeString(s), "");
  // The pointer was just freed by takeString. Without the reset, a getter that wrote nothing would
  // lead to a second free of the same block.
  s = nullptr;
  configGetString(rw, "S", "k", &s, "dflt");
  EXPECT_EQ(takeString(s), "dflt");
  int32_t n = 0;
  // The numeric getter follows the same rule: a key without a value gives the default 8, not the 0
  // that a text without digits gives.
  configGetInt(rw, "S", "k", &n, 8);
  EXPECT_EQ(n, 8);
  configFree(&ro);
  configFree(&rw);
}

// Without an object the getters do not even store the default. Each variable therefore starts at a
// value different from the default passed, so a stray write would show.
TEST(ConfigGet, MissingObjectOrOutLeavesEverythingAlone) {
  int32_t n = 123;
  configGetInt(nullptr, "S", "k", &n, 5);
  configGetLong(nullptr, "S", "k", &n, 5);
  EXPECT_EQ(n, 123);
  int b = 9;
  configGetBool(nullptr, "S", "k", &b, 0);
  EXPECT_EQ(b, 9);
  double d = 1.5;
  configGetDouble(nullptr, "S", "k", &d, 0);
  EXPECT_EQ(d, 1.5);
  // A marker address that is neither dereferenced nor freed. It tells "left alone" apart from "set
  // to NULL", which a null start could not.
  char *s = reinterpret_cast<char *>(0x1);
  configGetString(nullptr, "S", "k", &s, "x");
  EXPECT_EQ(s, reinterpret_cast<char *>(0x1));
  ConfigFile *cfg = openText("[S]\nk=1\n", false);
  configGetInt(cfg, "S", "k", nullptr, 0);  // no out pointer: no crash
  // No key name reads as a missing key.
  configGetString(cfg, "S", nullptr, &s, "x");
  // Freeing is possible here because the call has replaced the marker address with an allocated
  // copy of the default.
  EXPECT_EQ(takeString(s), "x");
  configFree(&cfg);
}

// The beginning of a word decides: "youbet", "onion" and "TRUEISH" count like yes, on and true,
// while "t" and "of" are too short to match. Any nonzero number tried, -1 included, is true; null
// and empty text are false.
TEST(ConfigParseBool, Words) {
  EXPECT_EQ(configParseBool(nullptr), 0);
  EXPECT_EQ(configParseBool(""), 0);
  for (const char *t : {"yes", "Y", "ON", "True", "2", "-1", "youbet", "onion", "TRUEISH"}) {
    EXPECT_EQ(configParseBool(t), 1) << t;
  }
  for (const char *t : {"no", "none", "off", "false", "0", "t", "of", "garbage", "Nope"}) {
    EXPECT_EQ(configParseBool(t), 0) << t;
  }
}

// Blanks are skipped before the sign but not after it, so "- 7" has no digits and gives 0. Values
// beyond the range stop at the nearest limit instead of wrapping: -2147483648 is still exact, and
// one less gives the same result.
TEST(ConfigGet, DecimalValueSaturatesAndSkipsBlanks) {
  EXPECT_EQ(configDecimalValue(" \t42"), 42);
  EXPECT_EQ(configDecimalValue("-2147483648"), INT32_MIN);
  EXPECT_EQ(configDecimalValue("-2147483649"), INT32_MIN);
  EXPECT_EQ(configDecimalValue("99999999999999999999999999"), INT32_MAX);
  EXPECT_EQ(configDecimalValue("+7"), 7);
  EXPECT_EQ(configDecimalValue("- 7"), 0);
  EXPECT_EQ(configDecimalValue(nullptr), 0);
}

TEST(ConfigGet, StringListsSplitAndUnquote) {
  // The comma inside quotes does not split and the empty place between two commas counts, so items
  // yields four entries: a, then b,c without its quotes, then an empty text, then d.
  ConfigFile *cfg = openText("[L]\nitems=a,\"b,c\",,d\nnums=1, 2,3,99999999999,-4\n", false);
  int32_t count = -1;
  char **items = nullptr;
  configGetStringList(cfg, "L", "items", &count, &items);
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(items[0], "a");
  EXPECT_STREQ(items[1], "b,c");
  EXPECT_STREQ(items[2], "");
  EXPECT_STREQ(items[3], "d");
  strArrayFree(&count, &items);

  // Despite its name this delivers texts, not numbers: the blank after the comma survives as " 2".
  // Turning entries into integers is left to configGetIntList.
  configGetNumberList(cfg, "L", "nums", &count, &items);
  ASSERT_EQ(count, 5);
  EXPECT_STREQ(items[1], " 2");
  // The absent-key checks that follow expect items to be NULL, so this call has to reset the
  // pointer as well as free the array.
  strArrayFree(&count, &items);

  // A missing key writes nothing.
  count = 77;
  configGetStringList(cfg, "L", "absent", &count, &items);
  EXPECT_EQ(count, 77);
  EXPECT_EQ(items, nullptr);
  configGetStringList(cfg, "L", "items", nullptr, &items);  // out count missing: nothing
  EXPECT_EQ(items, nullptr);

  int32_t n = 0;
  int32_t *numbers = nullptr;
  // Each entry is read by the decimal rules: " 2" loses its blank and 99999999999 saturates at
  // 2147483647 rather than failing the whole list.
  EXPECT_EQ(configGetIntList(cfg, "L", "nums", &n, &numbers), CONFIG_LIST_OK);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], 2);
  EXPECT_EQ(numbers[2], 3);
  EXPECT_EQ(numbers[3], 2147483647);
  EXPECT_EQ(numbers[4], -4);
  // The integers are one plain block, so free is enough here, unlike the string arrays that need
  // strArrayFree.
  free(numbers);
  numbers = nullptr;
  n = 5;
  // An absent key is not an error: the call reports success and leaves both the count and the
  // pointer as they were, so a caller must set them beforehand.
  EXPECT_EQ(configGetIntList(cfg, "L", "absent", &n, &numbers), CONFIG_LIST_OK);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(numbers, nullptr);
  // A missing count is reported as an argument error here, whereas configGetStringList simply does
  // nothing.
  EXPECT_EQ(configGetIntList(cfg, "L", "nums", nullptr, &numbers), CONFIG_LIST_ERR_ARG);
  configFree(&cfg);

  // A key that is present with an empty value is reported as an error, unlike an absent key. The
  // object is read-only because a writable one would hold no value for it.
  ConfigFile *empty = openText("[L]\nkeys=\n", false);
  EXPECT_EQ(configGetIntList(empty, "L", "keys", &n, &numbers), CONFIG_LIST_ERR_ARG);
  configFree(&empty);
}

// Indices are tried from 0 upwards. Src0 and Src1 exist and Src2 does not, so reading ends with
// two values and Src3 is not reached. Quoted values are unescaped as in single reads: the
// backslash and t in the file become a tab.
TEST(ConfigGet, NumberedKeysStopAtTheFirstGap) {
  ConfigFile *cfg = openText("[N]\nSrc0=zero\nSrc1=\"one\\t1\"\nSrc3=three\n[Default]\nOther0=d\n", false);
  int32_t count = -1;
  char **values = nullptr;
  configGetNumbered(cfg, "N", "Src", &count, &values, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(values[0], "zero");
  EXPECT_STREQ(values[1], "one\t1");
  strArrayFree(&count, &values);

  // The Default fallback counts for every index.
  configGetNumbered(cfg, "N", "Other", &count, &values, nullptr);
  // Other0 is found through [Default] and Other1 nowhere, which ends the family after one value.
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(values[0], "d");
  strArrayFree(&count, &values);

  configGetNumbered(cfg, "N", "None", &count, &values, nullptr);
  // When index 0 is already missing, the count is set to zero and no array is handed out, so there
  // is nothing to free.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(values, nullptr);

  // With a default every index is present: the family is cut off, it does
  // not run away.
  configGetNumbered(cfg, "N", "None", &count, nullptr, "x");
  // The array pointer may be null when only the count is wanted. The 100000 is the limit that ends
  // a family which a default would otherwise make endless.
  EXPECT_EQ(count, 100000);
  configFree(&cfg);
}

// A key matches only at the start of a line and directly before the separator. "KEY=" also occurs
// inside "XKEY=no", which must be passed over, and the same key with ':' finds a different line.
// The value ends before the line end, the carriage return included. The result says whether the
// key was found, separately from whether a value was delivered.
TEST(ConfigFindRawKey, LineStartsAndSeparators) {
  const char *text = "A=1\r\nXKEY=no\nKEY=value here\r\nKEY:colon\nLAST=";
  char *v = nullptr;
  EXPECT_EQ(configFindRawKey(text, "KEY", '=', &v), 1);
  EXPECT_EQ(takeString(v), "value here");
  v = nullptr;
  EXPECT_EQ(configFindRawKey(text, "KEY", ':', &v), 1);
  EXPECT_EQ(takeString(v), "colon");
  v = nullptr;
  EXPECT_EQ(configFindRawKey(text, "A", '=', &v), 1);
  EXPECT_EQ(takeString(v), "1");
  v = nullptr;
  // Found, but no line end follows: the value stays NULL.
  EXPECT_EQ(configFindRawKey(text, "LAST", '=', &v), 1);
  EXPECT_EQ(v, nullptr);
  // "EY=" occurs in the text, but only in the middle of lines, so it does not count as a key.
  EXPECT_EQ(configFindRawKey(text, "EY", '=', &v), 0);
  EXPECT_EQ(configFindRawKey(text, "MISSING", '=', &v), 0);
  EXPECT_EQ(configFindRawKey(nullptr, "A", '=', &v), 0);
  EXPECT_EQ(v, nullptr);
  // The terminator as separator: a key at the very end is found, and nothing
  // past the text is read (exact-size heap copies).
  HeapText atEnd("X=1\nEND"), middle("END\nX");
  // With '\0' as separator the key must be followed by the end of the text. END in the second text
  // is followed by a newline and is therefore not found.
  EXPECT_EQ(configFindRawKey(atEnd.p, "END", '\0', &v), 1);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(configFindRawKey(middle.p, "END", '\0', &v), 0);
  EXPECT_EQ(v, nullptr);
}

// Covers the refusals first, read-only objects and missing arguments, then stores values and reads
// them back through the getters.
TEST(ConfigSet, SettersRoundTripAndRefuseReadOnly) {
  ConfigFile *ro = openText("[S]\nk=1\n", false);
  EXPECT_EQ(configSetString(ro, "S", "k", "2"), CONFIG_ERR_READONLY);
  EXPECT_EQ(configSetLong(ro, "S", "k", 2), CONFIG_ERR_READONLY);
  EXPECT_EQ(configSetBool(ro, "S", "k", 1), CONFIG_ERR_READONLY);
  configFree(&ro);

  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configCreateEmpty(&cfg, (testTempDir() + "/set.cfg").c_str()), CONFIG_OK);
  EXPECT_EQ(configSetString(nullptr, "S", "k", "v"), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configSetString(cfg, nullptr, "k", "v"), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configSetString(cfg, "S", nullptr, "v"), CONFIG_ERR_ARGUMENT);
  // An empty key name is refused in the same way as a missing one.
  EXPECT_EQ(configSetString(cfg, "S", "", "v"), CONFIG_ERR_ARGUMENT);

  // Any nonzero flag is stored as true, so 5 comes back as 1. The default -1 would reveal a key
  // that was not stored at all.
  for (int flag : {1, 0, 5}) {
    ASSERT_EQ(configSetBool(cfg, "Flags", "On", flag), CONFIG_OK);
    int got = -1;
    configGetBool(cfg, "Flags", "On", &got, -1);
    EXPECT_EQ(got, flag ? 1 : 0);
  }
  char *s = nullptr;
  configGetString(cfg, "Flags", "On", &s, nullptr);
  // The last flag set was 5, and the stored text is the word "on", not the number.
  EXPECT_EQ(takeString(s), "on");

  // Includes both ends of the 32-bit range. The start value and default 1 is not in the list, so a
  // lost value cannot pass for a stored one.
  for (int32_t value : {0, -5, 2147483647, INT32_MIN}) {
    ASSERT_EQ(configSetLong(cfg, "Numbers", "N", value), CONFIG_OK);
    int32_t got = 1;
    configGetLong(cfg, "Numbers", "N", &got, 1);
    EXPECT_EQ(got, value);
  }
  // NULL leaves the key without value: the getter gives the default.
  ASSERT_EQ(configSetString(cfg, "Numbers", "N", nullptr), CONFIG_OK);
  // 31 is none of the numbers stored before, so an old value that survived the NULL would show.
  int32_t got = 0;
  configGetLong(cfg, "Numbers", "N", &got, 31);
  EXPECT_EQ(got, 31);
  configFree(&cfg);
}

// A line end in a name or value would make a new line, even a new section,
// when the object is saved and read again: such names and values are
// refused and the object stays as it was.
TEST(ConfigSet, LineEndsInNamesAndValuesAreRefused) {
  ConfigFile *cfg = nullptr;
  std::string path = testTempDir() + "/lineends.cfg";
  ASSERT_EQ(configCreateEmpty(&cfg, path.c_str()), CONFIG_OK);
  // The entry the refused texts try to displace. For example, the value "x\nServicePort=1" would
  // be saved as two lines, the second of them a setting of its own.
  ASSERT_EQ(configSetString(cfg, "Service", "ServicePort", "2000"), CONFIG_OK);
  // Line ends are tried in the value, the key and the section name. A lone carriage return or a
  // lone newline is enough for refusal, and so is one at the very end.
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"Service", "Name", "x\r\n[Service]\r\nServicePort=1"},
      {"Service", "Name", "x\nServicePort=1"},
      {"Service", "Name", "x\r"},
      {"Service", "Name\nServicePort", "1"},
      {"Service", "Name\r", "1"},
      {"Other]\r\n[Service", "Name", "1"},
      {"New\n", "Name", "1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(configSetString(cfg, c.section, c.key, c.value), CONFIG_ERR_ARGUMENT) << c.key << c.value;
  }
  // The editing calls below the setters refuse them too.
  EXPECT_EQ(configAddSection(cfg, "Other]\n[Service"), nullptr);
  // The calls that create something signal refusal with NULL, while renaming returns an error
  // code.
  EXPECT_EQ(configAddKey(configFindSection(cfg, "Service"), "Name\r\n"), nullptr);
  EXPECT_EQ(configRenameSection(cfg, "Service", "Service]\r\n[Other"), CONFIG_ERR_ARGUMENT);
  // The exact text shows that a refused call leaves no trace, not even an empty section "Other" or
  // a key "Name" without a value.
  EXPECT_EQ(takeString(configToText(cfg)), "[Service]\r\nServicePort=2000\r\n\r\n");
  ASSERT_EQ(configSave(cfg), CONFIG_OK);
  configFree(&cfg);
  // The object has been freed, so this reads what was really saved and not what was still in
  // memory.
  ASSERT_EQ(configOpenReadOnly(&cfg, path.c_str()), CONFIG_OK);
  int32_t port = 0;
  configGetInt(cfg, "Service", "ServicePort", &port, 0);
  EXPECT_EQ(port, 2000);
  configFree(&cfg);
}

// The names given, "s" and "A", differ in case from those in the file: the existing key is changed
// and keeps its spelling. Only the comment above that key goes; the one above b stays. The text is
// written with CRLF line ends even though the input had plain newlines.
TEST(ConfigSet, SettingAKeyDropsItsComments) {
  ConfigFile *cfg = openText("[S]\n// about a\na=1\n// about b\nb=2\n", true);
  ASSERT_EQ(configSetString(cfg, "s", "A", "new"), CONFIG_OK);
  char *text = configToText(cfg);
  EXPECT_EQ(takeString(text), "[S]\r\na=new\r\n// about b\r\nb=2\r\n\r\n");
  // A new section and key are appended.
  ASSERT_EQ(configSetString(cfg, "T", "c", "3"), CONFIG_OK);
  text = configToText(cfg);
  EXPECT_EQ(takeString(text), "[S]\r\na=new\r\n// about b\r\nb=2\r\n\r\n[T]\r\nc=3\r\n\r\n");
  configFree(&cfg);
}

TEST(ConfigGet, DecodedStringsReadStoredValues) {
  // A stored value: Base64 of "[secret]" with every byte XOR the value byte.
  std::string plain = "[s3cret value]";
  // Scrambling works in place and may produce bytes that cannot stand in a line of text, so Base64
  // has to come after it. The length is passed explicitly for the same reason.
  scrambleBytes(plain.data(), plain.size());
  char *encoded = nullptr;
  base64Encode(plain.data(), static_cast<int32_t>(plain.size()), &encoded, 0);
  ASSERT_NE(encoded, nullptr);
  ConfigFile *cfg = openText(std::string("[P]\npw=") + encoded + "\nplain=visible\n", false);
  // The encoded text is already part of the opened file, so this copy is no longer needed.
  free(encoded);
  char *v = nullptr;
  configGetDecodedString(cfg, "P", "pw", &v, nullptr);
  // The square brackets belong to the stored form and are removed on reading.
  EXPECT_EQ(takeString(v), "s3cret value");
  v = nullptr;
  configGetDecodedString(cfg, "P", "plain", &v, nullptr);
  // A value that is not in the stored form comes back unchanged, so plain and encoded entries can
  // be read with the same call.
  EXPECT_EQ(takeString(v), "visible");
  v = nullptr;
  configGetDecodedString(cfg, "P", "absent", &v, nullptr);
  EXPECT_EQ(v, nullptr);
  configFree(&cfg);
}

TEST(ConfigGet, ConvertedStrings) {
  std::string dir = std::string(TAMRIX_SOURCE_DIR) + "/foundation/tables";
  // The directory name is kept in a variable of its own because the context is given a pointer to
  // its characters.
  ConversionContext ctx{dir.data(), -1};
  ConfigFile *cfg = openText("[C]\nname=caf\xe9\nempty=\n", false);
  char *v = reinterpret_cast<char *>(0x1);
  configGetStringConverted(cfg, "C", "name", &v, nullptr, CHARSET_ASCII, CHARSET_UTF8, &ctx);
  // The single byte E9 becomes the two UTF-8 bytes C3 A9, so bytes above 127 are converted even
  // with CHARSET_ASCII as the source.
  EXPECT_EQ(takeString(v), "caf\xc3\xa9");
  // An invalid id gives the value as read.
  v = nullptr;
  configGetStringConverted(cfg, "C", "name", &v, nullptr, CHARSET_ASCII, 99, &ctx);
  EXPECT_EQ(takeString(v), "caf\xe9");
  // Starting from a non-null marker proves that the getter itself writes NULL for an absent key
  // instead of leaving the pointer alone.
  v = reinterpret_cast<char *>(0x1);
  configGetStringConverted(cfg, "C", "absent", &v, nullptr, CHARSET_ASCII, CHARSET_UTF8, &ctx);
  EXPECT_EQ(v, nullptr);
  v = nullptr;
  configGetStringConverted(cfg, "C", "empty", &v, nullptr, CHARSET_ASCII, CHARSET_UTF8, &ctx);
  // An empty value stays distinct from an absent one: the caller gets an allocated empty string,
  // not NULL.
  EXPECT_EQ(takeString(v), "");
  // A conversion that fails (its tables cannot be loaded) gives no value,
  // never the text in its unconverted encoding.
  std::string nowhere = testTempDir() + "/no-tables";
  ConversionContext noTables{nowhere.data(), -1};
  v = reinterpret_cast<char *>(0x1);
  configGetStringConverted(cfg, "C", "name", &v, nullptr, CHARSET_CYRILLIC_KOI8, CHARSET_UTF8, &noTables);
  EXPECT_EQ(v, nullptr);
  configFree(&cfg);
}

// Several threads read one object at once (nobody writes): every read gives
// the value a single thread gets. Run under the sanitizers, a hidden write on
// the read path shows up as a data race or a corrupted result.
TEST(ConfigGet, ConcurrentReadersAgree) {
  // This key exists only under [Default], so reading it from the other sections exercises the
  // fallback lookup from several threads.
  std::string text = "[Default]\nshared=d\n";
  for (int s = 0; s < 8; ++s) {
    text += "[Sec" + std::to_string(s) + "]\n";
    // The number encodes its place: key3 of Sec2 holds 203. As k stays below 100, no two entries
    // share a value, and a read that lands on the wrong section or key is noticed.
    for (int k = 0; k < 16; ++k) text += "key" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
    text += "name=\"tab\\there\"\nflag=yes\nlist=1,2,3\n";
  }
  for (bool writable : {false, true}) {
    ConfigFile *cfg = openText(text, writable);
    // This check may leave the test early, which is possible only because no thread has been
    // started yet.
    ASSERT_NE(cfg, nullptr);
    // One counter per thread: each thread changes only its own element, so no lock is needed, and
    // the totals are read after the threads have ended.
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value because the loop goes on changing it; the counters
      // are captured by reference and outlive the threads, which are joined before the vector is
      // destroyed.
      threads.emplace_back([cfg, t, &failures] {
        for (int round = 0; round < 200; ++round) {
          // Shifts the section by the thread number, so in the same round the threads read
          // different sections, and over 200 rounds each thread visits all eight 25 times.
          int s = (t + round) % 8;
          // Written in lower case, and the keys in upper case, unlike the file, so that the
          // case-folding comparison is also run concurrently.
          std::string section = "sec" + std::to_string(s);
          for (int k = 0; k < 16; ++k) {
            int32_t v = -1;
            configGetInt(cfg, section.c_str(), ("KEY" + std::to_string(k)).c_str(), &v, -1);
            if (v != s * 100 + k) ++failures[t];
          }
          char *str = nullptr;
          configGetString(cfg, section.c_str(), "name", &str, nullptr);
          // Unescaping must build the tab in the caller's own copy; doing it in the shared text
          // would spoil the value for the other threads.
          if (!str || strcmp(str, "tab\there") != 0) ++failures[t];
          free(str);
          str = nullptr;
          configGetString(cfg, section.c_str(), "shared", &str, nullptr);
          if (!str || strcmp(str, "d") != 0) ++failures[t];
          free(str);
          int flag = 0;
          configGetBool(cfg, section.c_str(), "flag", &flag, 0);
          if (flag != 1) ++failures[t];
          int32_t n = 0;
          int32_t *list = nullptr;
          configGetIntList(cfg, section.c_str(), "list", &n, &list);
          if (n != 3 || !list || list[2] != 3) ++failures[t];
          free(list);
        }
      });
    }
    // All threads must have ended before the counters are read and the object is freed, since they
    // use it through a plain pointer.
    for (auto &th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    configFree(&cfg);
  }
}

}  // namespace
