/*
 * Tests the configuration files from text to object and back: parsing, lookup, editing, merging
 * and saving. A text becomes a linked list of sections, each with a list of keys, either in place,
 * which gives a read-only object, or as copies, which gives a writable one. Many tests go through
 * Parsed, which does both, and compare dump for the structure and render for the text. The saving
 * tests then make writes, syncs, permissions or memory fail and check that the old file survives.
 * Hooks and the global log path are process-wide, so hooks are removed again after use.
 */
#include "service/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/scramble.h"
#include "platform/oshook.h"
#include "service/configget.h"
#include "service/configparse.h"
#include "service/configsave.h"
#include "service/globallog.h"
#include "support/testutil.h"
#include "support/unprivileged.h"
#include "../foundation/nomemory.h"
#include "allocfail.h"

namespace {

// The braces show where each comment starts and ends, so that spaces and empty lines in it are
// visible.
std::string comments(const CommentList &list) {
  std::string out;
  for (int i = 0; i < list.count; ++i) out.append("{").append(list.lines[i]).append("}");
  return out;
}

// A compact picture of an object: one line per section and per key.
std::string dump(const ConfigFile *cfg) {
  // A missing name prints as ?, so it cannot be confused with an empty one.
  auto text = [](const char *p) { return p ? std::string(p) : std::string("?"); };
  std::string out;
  for (const ConfigSection *s = cfg->firstSection; s; s = s->next) {
    out.append(comments(s->comments)).append("[").append(text(s->name)).append("|");
    out.append(text(s->nameAsWritten)).append("]\n");
    for (const ConfigKey *k = s->firstKey; k; k = k->next) {
      out.append("  ").append(comments(k->comments)).append(text(k->name)).append("|");
      out.append(text(k->nameAsWritten)).append("=");
      // Keeps a key without a value apart from one with an empty value, which prints as two
      // quotes; the two parsers differ in just this.
      if (k->value) {
        out.append("'").append(k->value).append("'");
      } else {
        out.append("<none>");
      }
      out.append("\n");
    }
  }
  if (cfg->trailingComments.count) out.append("trailing").append(comments(cfg->trailingComments)).append("\n");
  return out;
}

// configToText returns a heap string that the caller frees. A null result becomes a visible marker
// instead of a crash in std::string.
std::string render(ConfigFile *cfg) {
  char *text = configToText(cfg);
  std::string out = text ? text : "<null>";
  free(text);
  return out;
}

// Parses text both ways; the writable object is returned through *copy.
struct Parsed {
  ConfigFile *inPlace = nullptr;
  ConfigFile *copy = nullptr;
  // Failures are recorded but do not stop the constructor, since an ASSERT cannot return from one.
  explicit Parsed(const std::string &text) {
    EXPECT_EQ(configCreateEmpty(&inPlace, "mem.cfg"), 0);
    EXPECT_EQ(configCreateEmpty(&copy, "mem.cfg"), 0);
    // The in-place parser keeps the buffer it is given, so it gets a heap copy with room for the
    // final zero byte. It must not be freed here; configFree does that.
    char *own = static_cast<char *>(malloc(text.size() + 1));
    memcpy(own, text.c_str(), text.size() + 1);
    EXPECT_EQ(configParseInPlace(inPlace, own), 0);  // taken over by the object
    EXPECT_EQ(configParseCopy(copy, text.c_str()), 0);
  }
  // Frees whatever the test has added to the objects as well, so tests must not free those parts
  // themselves.
  ~Parsed() {
    configFree(&inPlace);
    configFree(&copy);
  }
};

// Returns the full path under the temporary directory. A second call with the same name overwrites
// the first file.
std::string writeFile(const std::string &name, const std::string &content) {
  std::string path = testTempDir() + "/" + name;
  EXPECT_TRUE(testWriteFile(path, content));
  return path;
}

}  // namespace

// One text with the results expected from the copying parser; those for the in-place parser are
// derived from them in the loop.
struct ParseCase {
  const char *what;
  std::string text;
  std::string expectedCopy;      // dump of the writable object
  std::string expectedRendered;  // configToText of the writable object
};

// Takes each text through parse, render, parse again, save and reopen. One entry in the table thus
// covers both parsers, the writer and the file functions.
TEST(ConfigParse, TableOfTextsParsesAndRendersBack) {
  // Long enough to show that a line is not cut at the size of some fixed buffer.
  const std::string longValue(100000, 'v');
  const std::vector<ParseCase> cases = {
      {"comments and blank lines", "//top\r\n\r\n[Sec]\r\n\r\n//before key\r\nk=v\r\n\r\n\r\n//trail 1\r\n//trail 2  \t\r\n",
       "{top}[SEC|Sec]\n  {before key}K|k='v'\ntrailing{trail 1}{trail 2}\n",
       "//top\r\n[Sec]\r\n//before key\r\nk=v\r\n\r\n//trail 1\r\n//trail 2\r\n"},
      {"repeated keys and sections stay apart", "[A]\nk=1\nK=2\n[a]\nk=3\n",
       "[A|A]\n  K|k='1'\n  K|K='2'\n[A|a]\n  K|k='3'\n", "[A]\r\nk=1\r\nK=2\r\n\r\n[a]\r\nk=3\r\n\r\n"},
      {"numbered keys keep their order", "[Logging]\nStream0=a\nStream1=b\nStream3=d\n",
       "[LOGGING|Logging]\n  STREAM0|Stream0='a'\n  STREAM1|Stream1='b'\n  STREAM3|Stream3='d'\n",
       "[Logging]\r\nStream0=a\r\nStream1=b\r\nStream3=d\r\n\r\n"},
      {"LF line ends", "[S]\nk=v\nj=w\n", "[S|S]\n  K|k='v'\n  J|j='w'\n", "[S]\r\nk=v\r\nj=w\r\n\r\n"},
      {"CR line ends", "[S]\rk=v\rj=w\r", "[S|S]\n  K|k='v'\n  J|j='w'\n", "[S]\r\nk=v\r\nj=w\r\n\r\n"},
      {"mixed line ends", "[S]\r\nk=v\rj=w\n\n\r\r", "[S|S]\n  K|k='v'\n  J|j='w'\n", "[S]\r\nk=v\r\nj=w\r\n\r\n"},
      {"byte-order mark before the first section", "\xEF\xBB\xBF[First]\r\nk=v\r\n", "[FIRST|First]\n  K|k='v'\n",
       "[First]\r\nk=v\r\n\r\n"},
      {"key before any section is dropped", "k=v\n//kept\n[S]\nj=w\n", "{kept}[S|S]\n  J|j='w'\n",
       "//kept\r\n[S]\r\nj=w\r\n\r\n"},
      {"over-long line", "[S]\nlong=" + longValue + "\nnext=1\n", "[S|S]\n  LONG|long='" + longValue + "'\n  NEXT|next='1'\n",
       "[S]\r\nlong=" + longValue + "\r\nnext=1\r\n\r\n"},
      {"section header forms", "[ A B ] trailing\n[a]b]\n[]\n[no bracket\n",
       "[A B|A B]\n[A|a]\n[|]\n", "[A B]\r\n\r\n[a]\r\n\r\n[]\r\n\r\n"},
      {"key line forms", "[S]\n  k \t=\t v  \nx=a=b\n=value\nnovalue\n;semi=1\n#hash=1\n",
       "[S|S]\n  K|k='v'\n  X|x='a=b'\n", "[S]\r\nk=v\r\nx=a=b\r\n\r\n"},
      {"empty value has no value when copied", "[S]\nk=\nj=   \n", "[S|S]\n  K|k=<none>\n  J|j=<none>\n",
       "[S]\r\nk=\r\nj=\r\n\r\n"},
      {"key start characters", "[S]\n$a=1\n%b=2\n.c=3\n-d=4\n&e=5\n,f=6\n'g=7\n_h=8\n9i=9\n!j=10\n\xE9k=11\n",
       "[S|S]\n  $A|$a='1'\n  %B|%b='2'\n  .C|.c='3'\n  -D|-d='4'\n  &E|&e='5'\n  ,F|,f='6'\n  'G|'g='7'\n  _H|_h='8'\n"
       "  9I|9i='9'\n",
       "[S]\r\n$a=1\r\n%b=2\r\n.c=3\r\n-d=4\r\n&e=5\r\n,f=6\r\n'g=7\r\n_h=8\r\n9i=9\r\n\r\n"},
      {"bare and blank comments are not kept", "//\n//   \n[S]\n// tabbed\t\n", "[S|S]\ntrailing{ tabbed}\n",
       "[S]\r\n\r\n// tabbed\r\n"},
      {"tabs inside a comment stay", "[S]\n//a\tb\nk=v\n", "[S|S]\n  {a\tb}K|k='v'\n", "[S]\r\n//a\tb\r\nk=v\r\n\r\n"},
      {"names fold ASCII only", "[Stra\xDF" "e]\nN\xC4me=x\n", "[STRA\xDF" "E|Stra\xDF" "e]\n  N\xC4ME|N\xC4me='x'\n",
       "[Stra\xDF" "e]\r\nN\xC4me=x\r\n\r\n"},
      {"nothing but comments", "//only\n", "trailing{only}\n", "//only\r\n"},
      {"empty text", "", "", ""},
  };
  // The table shows the rules: names are folded to upper case but kept as written too, text after
  // the closing bracket is ignored, a key line is split at its first equals sign, and output uses
  // CR LF with a blank line after each section.
  for (const ParseCase &c : cases) {
    // Puts the name of the case into the message of any failure below.
    SCOPED_TRACE(c.what);
    Parsed p(c.text);
    EXPECT_EQ(dump(p.copy), c.expectedCopy);
    EXPECT_EQ(render(p.copy), c.expectedRendered);
    EXPECT_EQ(p.inPlace->readOnly, 1);
    EXPECT_EQ(p.copy->readOnly, 0);
    // The in-place parse finds the same structure; only empty values differ.
    std::string expectedInPlace = c.expectedCopy;
    // The in-place parser leaves an empty value as an empty string. The seven characters of the
    // marker are replaced by an equals sign and two quotes until none is left.
    for (size_t at; (at = expectedInPlace.find("=<none>")) != std::string::npos;) expectedInPlace.replace(at, 7, "=''");
    EXPECT_EQ(dump(p.inPlace), expectedInPlace);
    // Rendering is a fixed point: parsing the rendered text gives it again.
    Parsed again(c.expectedRendered);
    // Compares with the rendered text, not the source: line ends and spacing are normalised once
    // and must then stay put.
    EXPECT_EQ(render(again.copy), c.expectedRendered);
    // Saved back to a file, the text reads back as the same object.
    std::string path = testTempDir() + "/table.cfg";
    // An object without sections or comments gives an empty text, and saving refuses to write
    // that.
    if (c.expectedRendered.empty()) {
      EXPECT_EQ(configSaveAs(p.copy, path.c_str()), CONFIG_ERR_READONLY);  // nothing to write
      continue;
    }
    ASSERT_EQ(configSaveAs(p.copy, path.c_str()), 0);
    EXPECT_EQ(testReadFile(path), c.expectedRendered);
    ConfigFile *reread = nullptr;
    ASSERT_EQ(configOpenWritable(&reread, path.c_str()), 0);
    // Compared with the same dump as the first parse, so nothing may be lost on the way through
    // the file.
    EXPECT_EQ(dump(reread), c.expectedCopy);
    configFree(&reread);
  }
}

TEST(ConfigParse, ArbitraryBytesNeverBreakTheParsers) {
  // Texts built from the characters that matter to the grammar, and bytes
  // of every value; the parsers must take them all without a fault.
  static const char kAlphabet[] = "[]=/ \t\r\n^Mk;#$%.-&,'_xyzXYZ09\xEF\xBB\xBF\x80\xFF";
  // Built with an explicit size, because the constructor for C strings would stop before the final
  // zero byte.
  const std::string alphabet(kAlphabet, sizeof kAlphabet);  // the final zero byte too
  // A fixed start value makes the sequence the same in each run, so a failing round can be
  // repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are
    // dropped.
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Lengths from 0 to 199, so empty texts occur too.
    size_t n = next() % 200;
    for (size_t i = 0; i < n; ++i) {
      // Each third round draws from all byte values; the other rounds use grammar characters,
      // which form headers, keys and comments far more often.
      text += (round % 3 == 0) ? static_cast<char>(next() & 0xFF) : alphabet[next() % alphabet.size()];
    }
    Parsed p(text.c_str());  // up to the first zero byte, as a file text ends there
    char *rendered = configToText(p.copy);
    ASSERT_NE(rendered, nullptr);
    Parsed again(rendered);
    char *twice = configToText(again.copy);
    // Whatever the first parse made of the bytes, its rendered form must be stable from then on.
    EXPECT_STREQ(rendered, twice);
    free(rendered);
    free(twice);
    // The in-place parser must not come out empty where the copying one found something.
    EXPECT_FALSE(dump(p.inPlace).empty() && !dump(p.copy).empty());
  }
}

TEST(ConfigParse, InPlaceParseRefusesAForeignText) {
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configCreateEmpty(&cfg, "x.cfg"), 0);
  // Must come from the heap, because the object takes it over and configFree releases it.
  char *own = strdup("[A]\nk=v\n");
  ASSERT_EQ(configParseInPlace(cfg, own), 0);
  char foreign[] = "[B]\n";
  // The object already holds a text, so another one is refused. This one is an array on the stack,
  // which the object could never free.
  EXPECT_EQ(configParseInPlace(cfg, foreign), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configParseInPlace(nullptr, foreign), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configParseCopy(cfg, nullptr), CONFIG_ERR_ARGUMENT);
  // The refused calls must leave the first content as it was.
  EXPECT_EQ(dump(cfg), "[A|A]\n  K|k='v'\n");
  configFree(&cfg);
}

TEST(ConfigParse, CaretMLinesAreReportedToTheGlobalLog) {
  std::string log = testTempDir() + "/caret.log";
  logSetGlobalPath(log.c_str(), 0);
  // The text holds a caret followed by the letter M, not a carriage return. The line is reported
  // but its value is kept as it stands.
  Parsed p("[S]\nk=a^Mb\nj=plain\n");
  EXPECT_EQ(dump(p.copy), "[S|S]\n  K|k='a^Mb'\n  J|j='plain'\n");
  std::string text = testReadFile(log);
  size_t first = text.find("WARNING: ^M characters in line\n");
  ASSERT_NE(first, std::string::npos);
  // Parsed runs two parsers over the text, so the warning has to appear a second time after the
  // first match.
  EXPECT_NE(text.find("WARNING: ^M characters in line\n", first + 1), std::string::npos);  // once per parser
}

TEST(ConfigParse, ZeroByteEndsTheText) {
  // The length is given because the literal contains a zero byte: 8 bytes before it, the zero
  // itself and 8 after it make 17.
  std::string path = writeFile("zero.cfg", std::string("[S]\nk=v\n\0[T]\nj=w\n", 17));
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenWritable(&cfg, path.c_str()), 0);
  // Section T stands behind the zero byte and must not appear.
  EXPECT_EQ(dump(cfg), "[S|S]\n  K|k='v'\n");
  configFree(&cfg);
}

TEST(ConfigLookup, NamesAreTrimmedAndFoldedAndDefaultIsTheFallback) {
  Parsed p("[Service]\nPort = 81\nEmpty=\n[Default]\nPort=1\nShared=yes\n");
  for (ConfigFile *cfg : {p.inPlace, p.copy}) {
    // The name asked for is trimmed at both ends and folded before it is compared.
    ConfigSection *s = configFindSection(cfg, "  service\t\r\n");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->nameAsWritten, "Service");
    ASSERT_NE(configFindKey(s, " PORT "), nullptr);
    // A name must match in full: neither a shorter piece of it nor a longer word finds the key.
    EXPECT_EQ(configFindKey(s, "por"), nullptr);
    EXPECT_EQ(configFindKey(s, "ports"), nullptr);
    EXPECT_EQ(configFindSection(cfg, "servic"), nullptr);

    char *v = configLookup(cfg, "SERVICE", "port");
    EXPECT_STREQ(v, "81");
    // Lookups return a copy on the heap that belongs to the caller.
    free(v);
    // Service has no such key, so the value comes from the Default section.
    v = configLookup(cfg, "service", "shared");
    EXPECT_STREQ(v, "yes");
    free(v);
    // The fallback works even when the section asked for does not exist.
    v = configLookup(cfg, "NoSuchSection", "Shared");
    EXPECT_STREQ(v, "yes");
    free(v);
    // Null only when neither the section nor Default has the key.
    EXPECT_EQ(configLookup(cfg, "service", "missing"), nullptr);
    // The earlier lookups have marked the key, although the objects were otherwise only read.
    EXPECT_TRUE(configFindKey(s, "port")->used);
    EXPECT_EQ(configLookup(nullptr, "a", "b"), nullptr);
  }
  // An empty value counts as absent in the writable object only.
  char *v = configLookupInSection(p.copy, "Service", "Empty");
  // The copying parser stored no value here, so the key looks absent, while the in-place object
  // below returns an empty string.
  EXPECT_EQ(v, nullptr);
  v = configLookupInSection(p.inPlace, "Service", "Empty");
  EXPECT_STREQ(v, "");
  free(v);
}

TEST(ConfigLookup, ConcurrentReadersSeeTheSameValues) {
  std::string text;
  for (int s = 0; s < 20; ++s) {
    text += "[Section" + std::to_string(s) + "]\n";
    // Section and key number are both in the value, so a mixed-up result shows: section 3, key 7
    // holds 307.
    for (int k = 0; k < 20; ++k) text += "key" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
  }
  Parsed p(text);
  std::vector<std::thread> readers;
  // One slot per thread, so the threads count without a lock and do not touch each other's number.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Spreads the threads over different entries: round 3 in thread 2 gives section 5 and key
        // 23 % 20 = 3, so the value must be 503.
        int s = (round + t) % 20, k = (round * 7 + t) % 20;
        std::string sec = "SECTION" + std::to_string(s), key = "Key" + std::to_string(k);
        // Odd threads read the in-place object and even ones the copy, so both kinds get four
        // readers at once.
        char *v = configLookup(t % 2 ? p.inPlace : p.copy, sec.c_str(), key.c_str());
        // The null test comes first, because comparing a string with a null pointer is not
        // allowed.
        if (!v || std::to_string(s * 100 + k) != v) ++failures[t];
        free(v);
      }
    });
  }
  // The counts may be read only after all threads have ended.
  for (auto &r : readers) r.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(ConfigLookup, ListDefaultsAndListUnusedReportToTheGlobalLog) {
  std::string log = testTempDir() + "/usage.log";
  logSetGlobalPath(log.c_str(), 0);
  // The ConfigHelp section switches the reports on from within the file itself.
  std::string path = writeFile("usage.cfg",
                               "[ConfigHelp]\nListDefaults=on\nListUnused=yes\n[Default]\nFallback=1\n[App]\nUsed=1\nIdle=2\n");
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenReadOnly(&cfg, path.c_str()), 0);
  EXPECT_EQ(cfg->listDefaults, 1);
  // One lookup for each outcome: found in its section, found in Default, and found nowhere. The
  // last returns null, which free accepts.
  free(configLookup(cfg, "App", "Used"));
  free(configLookup(cfg, "App", "Fallback"));
  free(configLookup(cfg, "App", "Nowhere"));
  // Comes before the log is read, so that anything reported when the object ends is in it too.
  configFree(&cfg);
  EXPECT_EQ(cfg, nullptr);
  std::string text = testReadFile(log);
  for (const char *line : {":Using Fallback from default section\n", ":Failed to find Nowhere in default section\n",
                           ":Config entries used this run:\n", ":Section: ConfigHelp\n", ":  N ListDefaults\n",
                           ":Section: App\n", ":  Y Used\n", ":  N Idle\n", ":Section: Default\n", ":  Y Fallback\n"}) {
    // Each line is searched for on its own, so neither their order nor what stands before the
    // colon matters.
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST(ConfigOpen, MissingAndEmptyFiles) {
  ConfigFile *cfg = nullptr;
  std::string missing = testTempDir() + "/missing.cfg";
  EXPECT_EQ(configOpenReadOnly(&cfg, missing.c_str()), CONFIG_ERR_MISSING);
  EXPECT_EQ(cfg, nullptr);
  std::string empty = writeFile("empty.cfg", "");
  // An empty file is treated like a missing one, and the holder stays null.
  EXPECT_EQ(configOpenWritable(&cfg, empty.c_str()), CONFIG_ERR_MISSING);
  EXPECT_EQ(cfg, nullptr);
  // With the missing-ok flag the same situation gives an empty object that remembers its name and
  // flags, ready to be filled and saved.
  ASSERT_EQ(configOpen(&cfg, missing.c_str(), CONFIG_OPEN_MISSING_OK | CONFIG_OPEN_WRITABLE | CONFIG_OPEN_ENCIPHERED), 0);
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->firstSection, nullptr);
  EXPECT_EQ(cfg->readOnly, 0);
  EXPECT_EQ(cfg->enciphered, 1);
  EXPECT_STREQ(cfg->fileName, missing.c_str());
  EXPECT_EQ(std::string(cfg->directory), testTempDir());
  configFree(&cfg);
  ASSERT_EQ(configOpen(&cfg, empty.c_str(), CONFIG_OPEN_MISSING_OK), 0);
  // The flag that allows a missing file does not make the object writable.
  EXPECT_EQ(cfg->readOnly, 1);
  configFree(&cfg);

  EXPECT_EQ(configOpen(nullptr, missing.c_str(), 0), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configOpen(&cfg, nullptr, 0), CONFIG_ERR_ARGUMENT);
  // Any non-null pointer serves here: the holder is refused because it is not empty.
  ConfigFile *full = reinterpret_cast<ConfigFile *>(&cfg);
  EXPECT_EQ(configOpen(&full, missing.c_str(), 0), CONFIG_ERR_ARGUMENT);  // holder not empty
  // The holder is already null, and freeing an empty holder is reported as an error.
  EXPECT_EQ(configFree(&cfg), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configFree(nullptr), CONFIG_ERR_ARGUMENT);
}

TEST(ConfigOpen, DirectoryOfTheFile) {
  ConfigFile *cfg = nullptr;
  // Both kinds of slash separate names, and the last one of either kind ends the directory: here
  // the forward slash before name.cfg.
  ASSERT_EQ(configCreateEmpty(&cfg, "C:\\dir\\sub/name.cfg"), 0);
  EXPECT_STREQ(cfg->directory, "C:\\dir\\sub");
  configFree(&cfg);
  ASSERT_EQ(configCreateEmpty(&cfg, "a/b\\name.cfg"), 0);
  EXPECT_STREQ(cfg->directory, "a/b");
  configFree(&cfg);
  ASSERT_EQ(configCreateEmpty(&cfg, "/name.cfg"), 0);
  // A name directly below the root leaves nothing in front of the slash, and the directory is
  // null, so users of this field must allow for that.
  EXPECT_EQ(cfg->directory, nullptr);
  configFree(&cfg);
  ASSERT_EQ(configCreateEmpty(&cfg, "name.cfg"), 0);
  // A name without a separator lies in the current directory, which is stored in full.
  EXPECT_EQ(std::string(cfg->directory), std::filesystem::current_path().string());
  configFree(&cfg);
  EXPECT_EQ(configCreateEmpty(&cfg, ""), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configCreateEmpty(nullptr, "x"), CONFIG_ERR_ARGUMENT);
}

TEST(ConfigOpen, ReadOnlyObjectsRefuseChanges) {
  std::string path = writeFile("ro.cfg", "[S]\nk=v\n");
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenReadOnly(&cfg, path.c_str()), 0);
  EXPECT_EQ(configSave(cfg), CONFIG_ERR_READONLY);
  // Checked before anything is searched or changed: section and key exist, yet the call is
  // refused.
  EXPECT_EQ(configDeleteKey(cfg, "S", "k"), CONFIG_ERR_READONLY);
  EXPECT_EQ(configRenameSection(cfg, "S", "T"), CONFIG_ERR_READONLY);
  ConfigFile *other = nullptr;
  ASSERT_EQ(configCreateEmpty(&other, "x.cfg"), 0);
  // The merge reports a refusal as 0, where the other calls return an error code.
  EXPECT_EQ(configMerge(cfg, other), 0);
  EXPECT_EQ(testReadFile(path), "[S]\nk=v\n");
  // Adding nodes is allowed, and what is added is freed with the object.
  ConfigKey *k = configAddKey(configAddSection(cfg, " New "), "nk");
  ASSERT_NE(k, nullptr);
  // The blanks around the added name are gone, in the form as written as well.
  EXPECT_STREQ(configFindSection(cfg, "new")->nameAsWritten, "New");
  configFree(&other);
  // Frees nodes of two origins: those parsed in place and the ones added on the heap.
  configFree(&cfg);
}

TEST(ConfigSave, EditedObjectIsSavedAndReadBack) {
  std::string path = writeFile("edit.cfg", "//head\n[Service]\n//port comment\nPort=80\nName=x\n[Old]\na=1\n");
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenWritable(&cfg, path.c_str()), 0);
  EXPECT_EQ(configDeleteKey(cfg, "service", "NAME"), 0);
  // The key is gone by now; deleting what is not there is an error, not a silent success.
  EXPECT_EQ(configDeleteKey(cfg, "service", "NAME"), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configDeleteKey(cfg, "nosuch", "Port"), CONFIG_ERR_ARGUMENT);
  // The leading blank is kept and reaches the file, but the parser trims it on reading, so the
  // later lookup of renamed still works.
  EXPECT_EQ(configRenameSection(cfg, "old", " Renamed"), 0);
  EXPECT_EQ(configRenameSection(cfg, "old", "x"), CONFIG_ERR_ARGUMENT);
  ConfigKey *k = configAddKey(configAddSection(cfg, "Added"), "Fresh");
  ASSERT_NE(k, nullptr);
  // The value must come from the heap, because the object frees it.
  k->value = strdup("value with = sign");
  EXPECT_EQ(configSave(cfg), 0);
  configFree(&cfg);
  EXPECT_EQ(testReadFile(path),
            "//head\r\n[Service]\r\n//port comment\r\nPort=80\r\n\r\n[ Renamed]\r\na=1\r\n\r\n[Added]\r\nFresh=value with = sign\r\n\r\n");
  ASSERT_EQ(configOpenReadOnly(&cfg, path.c_str()), 0);
  char *v = configLookup(cfg, "renamed", "A");
  EXPECT_STREQ(v, "1");
  free(v);
  configFree(&cfg);
}

TEST(ConfigSave, FailedWriteLeavesTheOldFileWhole) {
  const std::string original = "[S]\r\nk=original\r\n\r\n";
  std::string dir = testMakeDir("atomic");
  std::string path = dir + "/app.cfg";
  ASSERT_TRUE(testWriteFile(path, original));
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenWritable(&cfg, path.c_str()), 0);
  ConfigKey *k = configFindKey(configFindSection(cfg, "S"), "k");
  // The object owns the value, so the old one is freed before a new heap string takes its place.
  free(k->value);
  k->value = strdup("changed");
  for (int failure : {ENOSPC, EIO}) {
    OsHookTable hooks = {};
    // Static because the hook is a plain function pointer: a lambda that captured the loop
    // variable could not be stored in it.
    static int s_errno;
    s_errno = failure;
    // A result other than 0 makes the write fail with that error number.
    hooks.beforeWrite = [](void *, int, size_t) { return s_errno; };
    osHookSet(&hooks);
    // A full disk and an input/output error both end in the same general error code.
    EXPECT_EQ(configSave(cfg), CONFIG_ERR_ARGUMENT);
    // Removed at once, so that the failure is limited to the save under test.
    osHookSet(nullptr);
    EXPECT_EQ(testReadFile(path), original);
  }
  // Here the writes succeed but the data cannot be forced to disk. That must count as a failed
  // save too, or the old file would be given up for one that may be lost.
  OsHookTable syncFails = {};
  syncFails.beforeSync = [](void *, int) { return EIO; };
  osHookSet(&syncFails);
  EXPECT_EQ(configSave(cfg), CONFIG_ERR_ARGUMENT);
  osHookSet(nullptr);
  EXPECT_EQ(testReadFile(path), original);
  // No temporary file is left behind.
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator(dir)) entries += e.is_regular_file() ? 1 : 0;
  // The one entry is app.cfg itself.
  EXPECT_EQ(entries, 1);
  // The object has survived the failed saves unchanged, so the same change can still be written.
  EXPECT_EQ(configSave(cfg), 0);
  EXPECT_EQ(testReadFile(path), "[S]\r\nk=changed\r\n\r\n");
  configFree(&cfg);
}

TEST(ConfigSave, PermissionsAndLinksAreKept) {
  std::string dir = testMakeDir("perm");
  std::string real = dir + "/real.cfg";
  std::string link = dir + "/link.cfg";
  ASSERT_TRUE(testWriteFile(real, "[S]\nk=1\n"));
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ConfigFile *cfg = nullptr;
  // Opened through the link, so the save has to find the real file behind it and must not put a
  // new file in the place of the link.
  ASSERT_EQ(configOpenWritable(&cfg, link.c_str()), 0);
  EXPECT_EQ(configSave(cfg), 0);
  configFree(&cfg);
  struct stat st = {};
  // lstat looks at the link itself, while stat below follows it to the real file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testReadFile(real), "[S]\r\nk=1\r\n\r\n");
}

// Saving never replaces a file the process could not write itself: a
// read-only file in a writable directory, or another user's file it cannot
// even read (which opens as an empty object), is refused and left as it was.
TEST(ConfigSave, AFileTheProcessCannotWriteIsRefusedNotReplaced) {
  // The directory is writable for the unprivileged child, so it could replace files in it by
  // renaming, whatever their own mode is.
  std::string shared = makeSharedDir("cfg-refuse");
  std::string readOnly = shared + "/ro.cfg", foreign = shared + "/foreign.cfg";
  bool root = geteuid() == 0;
  // The second half needs a file of another user, which only root can prepare. Without root just
  // the read-only file is tested.
  if (root) {
    ASSERT_TRUE(testWriteFile(foreign, "[Secret]\nk=v\n"));
    ASSERT_EQ(chmod(foreign.c_str(), 0600), 0);
  }
  // The result is the exit code: 21 to 23 mean that the preparation failed, 1 and 2 that a save
  // was wrongly accepted.
  int rc = runUnprivilegedCode([&] {
    if (!testWriteFile(readOnly, "[S]\nk=old\n") || chmod(readOnly.c_str(), 0444) != 0) return 21;
    ConfigFile *cfg = nullptr;
    if (configOpenWritable(&cfg, readOnly.c_str()) != CONFIG_OK) return 22;
    configSetString(cfg, "S", "k", "new");
    int saved = configSave(cfg);
    configFree(&cfg);
    if (saved != CONFIG_ERR_ARGUMENT) return 1;
    if (root) {
      // The child cannot read this file and gets an empty object; saving that would wipe out
      // content it has never seen.
      if (configOpen(&cfg, foreign.c_str(), CONFIG_OPEN_WRITABLE | CONFIG_OPEN_MISSING_OK) != CONFIG_OK) return 23;
      configSetString(cfg, "Mine", "k", "1");
      saved = configSave(cfg);
      configFree(&cfg);
      if (saved != CONFIG_ERR_ARGUMENT) return 2;
    }
    return 0;
  });
  closeSharedDirs();
  EXPECT_EQ(rc, 0) << "1: a read-only file was replaced, 2: another user's file was replaced";
  EXPECT_EQ(testReadFile(readOnly), "[S]\nk=old\n");
  if (root) {
    EXPECT_EQ(testReadFile(foreign), "[Secret]\nk=v\n");
    struct stat st = {};
    ASSERT_EQ(stat(foreign.c_str(), &st), 0);
    // A file replaced by the child would belong to the child's user instead of root.
    EXPECT_EQ(st.st_uid, 0u);
  }
}

// A file of another owner that this process may write keeps its owner,
// group and mode when it is saved.
TEST(ConfigSave, OwnerAndModeOfTheFileAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  std::string dir = testMakeDir("cfg-owner");
  std::string path = dir + "/owned.cfg";
  ASSERT_TRUE(testWriteFile(path, "[S]\nk=1\n"));
  // The test still runs as root, so a save that makes a new file would leave it owned by root
  // unless it passes the owner on.
  ASSERT_EQ(chown(path.c_str(), kNobodyId, kNobodyId), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenWritable(&cfg, path.c_str()), CONFIG_OK);
  ASSERT_EQ(configSetString(cfg, "S", "k", "2"), CONFIG_OK);
  EXPECT_EQ(configSave(cfg), CONFIG_OK);
  configFree(&cfg);
  struct stat st = {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobodyId));
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(kNobodyId));
  // The mask includes the set-id and sticky bits, so none of these may appear either.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testReadFile(path), "[S]\r\nk=2\r\n\r\n");
}

// The temporary file of a save is created exclusively under a name nobody can
// know in advance: links planted at the names a save could once be predicted
// to use are never written through.
TEST(ConfigSave, LinksPlantedBesideTheFileAreNotWrittenThrough) {
  std::string dir = testMakeDir("cfg-plant");
  std::string path = dir + "/app.cfg", victim = dir + "/victim";
  ASSERT_TRUE(testWriteFile(path, "[S]\nk=1\n"));
  ASSERT_TRUE(testWriteFile(victim, "keep me"));
  // Made of the file name, process id and thread id, for example app.cfg.120-121.tmp.
  std::string planted = path + "." + std::to_string(getpid()) + "-" + std::to_string(gettid()) + ".tmp";
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenWritable(&cfg, path.c_str()), CONFIG_OK);
  ASSERT_EQ(configSetString(cfg, "S", "k", "2"), CONFIG_OK);
  EXPECT_EQ(configSave(cfg), CONFIG_OK);
  configFree(&cfg);
  // Would hold configuration text if the save had opened the planted link for writing.
  EXPECT_EQ(testReadFile(victim), "keep me");
  EXPECT_EQ(testReadFile(path), "[S]\r\nk=2\r\n\r\n");
  struct stat st = {};
  ASSERT_EQ(lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Nothing else is left beside the file.
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator(dir)) entries += e.is_symlink() ? 0 : 1;
  // The planted link is left out of the count, so app.cfg and victim remain.
  EXPECT_EQ(entries, 2);
}

// Each allocation of a save of encoded values fails in turn: the save then
// fails and leaves the file as it was, or it succeeds and the file reads
// back as the object. A value that could not be encoded is never written raw.
TEST(ConfigSave, ExhaustedMemoryFailsTheSaveAndNeverWritesARawValue) {
  // The ampersand is encoded twice in the file. Opening takes one level off, so a value written
  // without encoding would differ from the original by that level.
  std::string path = writeFile("nomem.cfg", "[S]\r\nv=x&amp;amp;y\r\n\r\n");
  const std::string original = testReadFile(path);
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpen(&cfg, path.c_str(), CONFIG_OPEN_WRITABLE | CONFIG_OPEN_ENCODED), CONFIG_OK);
  ASSERT_EQ(configSetString(cfg, "S", "w", "a<b"), CONFIG_OK);
  const std::string saved = "[S]\r\nv=x&amp;amp;y\r\nw=a&lt;b\r\n\r\n";
  int failures = 0;
  // Lets one more allocation succeed in each round, so the failure moves through the save step by
  // step. The upper limit merely stops a loop that would not end.
  for (long succeed = 0; succeed < 10000; ++succeed) {
    int rc;
    bool reached;
    {
      // Closed before the file is read back, so that the test's own allocations do not fail.
      allocfail::Scope scope(succeed, true);
      rc = configSave(cfg);
      reached = scope.failed();
    }
    std::string text = testReadFile(path);
    // A save may succeed although an allocation failed; then the full new text is demanded, not
    // something in between.
    if (rc == CONFIG_OK) {
      EXPECT_EQ(text, saved) << "allocation " << succeed;
    } else {
      ++failures;
      EXPECT_EQ(text, original) << "allocation " << succeed;
    }
    // A successful round has changed the file, so it is put back and each round starts from the
    // same state.
    ASSERT_TRUE(testWriteFile(path, original));
    // No allocation failed in this round, so the save needs no more than were granted and all of
    // them have been tried.
    if (!reached) break;
  }
  // Guards against a loop in which no failure ever reached the save and nothing was tested.
  EXPECT_GT(failures, 0);
  configFree(&cfg);
}

TEST(ConfigSave, NothingToWriteAndSaveAs) {
  ConfigFile *cfg = nullptr;
  std::string path = testTempDir() + "/saveas-a.cfg";
  ASSERT_EQ(configCreateEmpty(&cfg, path.c_str()), 0);
  // An object without content is not saved, and no empty file appears under its name.
  EXPECT_EQ(configSave(cfg), CONFIG_ERR_READONLY);  // nothing to write
  EXPECT_FALSE(std::filesystem::exists(path));
  // A section without keys is already enough to be written.
  configAddSection(cfg, "Only");
  std::string other = testTempDir() + "/saveas-b.cfg";
  EXPECT_EQ(configSaveAs(cfg, other.c_str()), 0);
  // The object now carries the new name, so a later plain save would go there.
  EXPECT_STREQ(cfg->fileName, other.c_str());
  EXPECT_EQ(testReadFile(other), "[Only]\r\n\r\n");
  EXPECT_EQ(configSave(nullptr), CONFIG_ERR_ARGUMENT);
  std::string unwritable = testTempDir() + "/no/such/dir/x.cfg";
  // The directories on the way are not created; the save fails instead.
  EXPECT_EQ(configSaveAs(cfg, unwritable.c_str()), CONFIG_ERR_ARGUMENT);
  configFree(&cfg);
}

TEST(ConfigSave, BackslashNamesSaveAndEditTheFileThatWasRead) {
  // A name written with '\' separators is read as the file behind '/';
  // saving and removing a section must change that same file.
  std::string dir = testMakeDir("bs");
  ASSERT_TRUE(testWriteFile(dir + "/app.cfg", "[A]\nk=1\n[B]\nj=2\n"));
  // The name used below is relative, so the current directory must be the parent of the test
  // directory.
  ASSERT_EQ(chdir(testTempDir().c_str()), 0);
  std::string backslashed = std::filesystem::path(dir).filename().string() + "\\app.cfg";
  const char *name = backslashed.c_str();
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenWritable(&cfg, name), 0);
  ConfigKey *k = configAddKey(configFindSection(cfg, "A"), "added");
  ASSERT_NE(k, nullptr);
  k->value = strdup("yes");
  EXPECT_EQ(configSave(cfg), 0);
  configFree(&cfg);
  EXPECT_EQ(testReadFile(dir + "/app.cfg"), "[A]\r\nk=1\r\nadded=yes\r\n\r\n[B]\r\nj=2\r\n\r\n");
  // On this platform a backslash is an ordinary character in a name, so a save without conversion
  // would have made a file with this very name.
  EXPECT_FALSE(std::filesystem::exists(testTempDir() + "/" + name));
  EXPECT_EQ(configRemoveSectionFromFile(name, "B"), 1);
  EXPECT_EQ(testReadFile(dir + "/app.cfg"), "[A]\r\nk=1\r\nadded=yes\r\n\r\n");
  // An empty name is refused by the function that replaces a file's content as well.
  EXPECT_EQ(configWriteReplace("", "x", 1), CONFIG_ERR_ARGUMENT);
}

TEST(ConfigEnciphered, ScrambledFilesAreRecognisedAndSavedScrambled) {
  std::string plain = "[Secret]\r\nkey=value\r\n\r\n";
  std::string scrambled = plain;
  // Works in place, and running it again over the result restores the text, which the check of the
  // saved file relies on.
  scrambleBytes(scrambled.data(), scrambled.size());
  std::string path = writeFile("scrambled.cfg", scrambled);
  // Neither round passes the enciphered flag, so the reader has to recognise the scrambled text by
  // itself, for both kinds of object.
  for (int flags : {0, CONFIG_OPEN_WRITABLE}) {
    ConfigFile *cfg = nullptr;
    ASSERT_EQ(configOpen(&cfg, path.c_str(), flags), 0);
    EXPECT_EQ(cfg->enciphered, 1);
    char *v = configLookup(cfg, "secret", "KEY");
    EXPECT_STREQ(v, "value");
    free(v);
    configFree(&cfg);
  }
  // A comment first, and the XML form's first tag, are recognised too.
  for (std::string start : {std::string("//c\r\n[S]\r\nk=1\r\n"), std::string("<x>")}) {
    scrambleBytes(start.data(), start.size());
    // Uses the same name in both rounds, so the second text replaces the first.
    std::string p = writeFile("marker.cfg", start);
    ConfigFile *cfg = nullptr;
    ASSERT_EQ(configOpenReadOnly(&cfg, p.c_str()), 0);
    EXPECT_EQ(cfg->enciphered, 1);
    configFree(&cfg);
  }
  // Saving scrambles again; opening with flag 2 works on the same file.
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpen(&cfg, path.c_str(), CONFIG_OPEN_WRITABLE | CONFIG_OPEN_ENCIPHERED), 0);
  configAddKey(configFindSection(cfg, "Secret"), "more")->value = strdup("x");
  EXPECT_EQ(configSave(cfg), 0);
  configFree(&cfg);
  std::string stored = testReadFile(path);
  scrambleBytes(stored.data(), stored.size());
  // Unscrambled here by hand, because reading through the library would hide a file that was saved
  // in plain text.
  EXPECT_EQ(stored, "[Secret]\r\nkey=value\r\nmore=x\r\n\r\n");
  // A plain file is never taken for a scrambled one.
  std::string plainPath = writeFile("plain.cfg", "\xEF\xBB\xBF[S]\nk=v\n");
  ASSERT_EQ(configOpenReadOnly(&cfg, plainPath.c_str()), 0);
  // Starts with a byte-order mark, which must neither pass for scrambled text nor hide the first
  // section.
  EXPECT_EQ(cfg->enciphered, 0);
  EXPECT_NE(configFindSection(cfg, "S"), nullptr);
  configFree(&cfg);
}

TEST(ConfigEncoded, ValuesAreDecodedOnOpenAndEncodedOnlyInTheSavedText) {
  std::string path = writeFile("encoded.cfg", "[S]\r\nq=a&quot;b&#233;c\r\nplain=x\r\n\r\n");
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpen(&cfg, path.c_str(), CONFIG_OPEN_WRITABLE | CONFIG_OPEN_ENCODED), 0);
  EXPECT_EQ(cfg->encodedValues, 1);
  char *v = configLookup(cfg, "S", "q");
  // The number 233 becomes the single byte E9, as 14 * 16 + 9 = 233. The literal is split because
  // the letter c would otherwise be read as part of the hex escape.
  EXPECT_STREQ(v, "a\"b\xE9" "c");
  free(v);
  // The encoding goes into the written text alone. Were it put into the object, the second save
  // would encode the ampersands again.
  EXPECT_EQ(configSave(cfg), 0);
  EXPECT_EQ(configSave(cfg), 0);  // saving twice must not encode twice
  v = configLookup(cfg, "S", "q");
  EXPECT_STREQ(v, "a\"b\xE9" "c");
  free(v);
  configFree(&cfg);
  // Equal to the original, so both the named and the numeric form come back in the way they were
  // written.
  EXPECT_EQ(testReadFile(path), "[S]\r\nq=a&quot;b&#233;c\r\nplain=x\r\n\r\n");
  // A read-only object decodes too (the decoded values are its own copies).
  ASSERT_EQ(configOpen(&cfg, path.c_str(), CONFIG_OPEN_ENCODED), 0);
  v = configLookup(cfg, "S", "q");
  EXPECT_STREQ(v, "a\"b\xE9" "c");
  free(v);
  configFree(&cfg);
}

TEST(ConfigOpen, NativePathFlagOpensTheSameFile) {
  std::string path = writeFile("native.cfg", "[S]\nk=v\n");
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpen(&cfg, path.c_str(), CONFIG_OPEN_NATIVE_PATH), 0);
  EXPECT_NE(configFindSection(cfg, "s"), nullptr);
  configFree(&cfg);
}

TEST(ConfigEdit, SectionsCopyMergeCountAndDelete) {
  Parsed p("[Stream1]\n//c\nfile=a.log\nlevel=\n[Stream2]\nfile=b.log\n[Other]\nx=1\n//tail\n");
  // The prefix is folded like other names, so Stream1 and Stream2 match; a null or empty prefix
  // counts all three sections.
  EXPECT_EQ(configCountSectionsWithPrefix(p.copy, "stream"), 2);
  EXPECT_EQ(configCountSectionsWithPrefix(p.copy, nullptr), 3);
  EXPECT_EQ(configCountSectionsWithPrefix(p.copy, ""), 3);
  EXPECT_EQ(configCountSectionsWithPrefix(nullptr, "x"), 0);

  ConfigSection *copy = nullptr;
  // The copy includes the comments and is not yet part of any object.
  int size = configCopySection(&copy, configFindSection(p.copy, "stream1"));
  ASSERT_NE(copy, nullptr);
  EXPECT_GT(size, 0);
  EXPECT_EQ(configCopySection(&copy, configFindSection(p.copy, "stream1")), CONFIG_ERR_ARGUMENT);  // holder full
  // From here on the section belongs to the object, so the test does not free it.
  EXPECT_EQ(configAppendSection(p.copy, copy), 0);
  // Two sections are called Stream1 at this point. The rename takes the first and leaves the
  // appended copy alone.
  EXPECT_EQ(configRenameSection(p.copy, "stream1", "Stream3"), 0);  // the first of the two
  EXPECT_EQ(render(p.copy),
            "[Stream3]\r\n//c\r\nfile=a.log\r\nlevel=\r\n\r\n[Stream2]\r\nfile=b.log\r\n\r\n[Other]\r\nx=1\r\n\r\n"
            "[Stream1]\r\n//c\r\nfile=a.log\r\nlevel=\r\n\r\n//tail\r\n");

  ConfigSection *other = configFindSection(p.copy, "other");
  // Takes the address of the pointer and sets it to null, so that the freed section cannot be used
  // through it.
  EXPECT_EQ(configDeleteSection(p.copy, &other), 0);
  EXPECT_EQ(other, nullptr);
  // Removing the head of the list is a case of its own: the object has to point to the next
  // section, whose link backwards must become null.
  ConfigSection *first = p.copy->firstSection;
  EXPECT_EQ(configDeleteSection(p.copy, &first), 0);
  EXPECT_STREQ(p.copy->firstSection->name, "STREAM2");
  EXPECT_EQ(p.copy->firstSection->prev, nullptr);

  char *section = nullptr;
  section = configToTextSection(p.copy, "STREAM1");
  EXPECT_STREQ(section, "[Stream1]\r\n//c\r\nfile=a.log\r\nlevel=\r\n\r\n");
  free(section);
  section = configToTextSection(p.copy, "nosuch");
  // An unknown section gives an empty heap string rather than null, so it is freed like any other.
  EXPECT_STREQ(section, "");
  free(section);

  ConfigFile *target = nullptr;
  ASSERT_EQ(configCreateEmpty(&target, "t.cfg"), 0);
  // Shares Stream2 with the source. The merge takes over the value of file, keeps the key extra
  // and drops the old comments in favour of the source's, then adds the missing Stream1 at the
  // end.
  Parsed existing("[Stream2]\n//old comment\nfile=keep-me-not\nextra=1\n//old tail\n");
  EXPECT_EQ(configMerge(existing.copy, p.copy), 1);
  EXPECT_EQ(render(existing.copy),
            "[Stream2]\r\nfile=b.log\r\nextra=1\r\n\r\n[Stream1]\r\n//c\r\nfile=a.log\r\nlevel=\r\n\r\n//tail\r\n");
  // With either side missing nothing is merged and the result is 0, against 1 for a merge that was
  // done.
  EXPECT_EQ(configMerge(nullptr, p.copy), 0);
  EXPECT_EQ(configMerge(target, nullptr), 0);
  configFree(&target);
}

TEST(ConfigPairs, LookupIsCaseInsensitiveAndArraysAreFreed) {
  // Names and values alternate, and a null pointer ends the array: calloc supplies it as the fifth
  // entry after two pairs.
  char **pairs = static_cast<char **>(calloc(5, sizeof(char *)));
  pairs[0] = strdup("action");
  pairs[1] = strdup("query");
  pairs[2] = strdup("VERSION");
  pairs[3] = strdup("1");
  char *v = configPairLookup(pairs, "Version");
  EXPECT_STREQ(v, "1");
  // The result is a copy, so it is freed apart from the array, which still owns its own strings.
  free(v);
  // The whole name has to match, not a beginning of it or a longer word.
  EXPECT_EQ(configPairLookup(pairs, "versio"), nullptr);
  EXPECT_EQ(configPairLookup(pairs, "versions"), nullptr);
  EXPECT_EQ(configPairLookup(nullptr, "x"), nullptr);
  // Frees the strings and then the array itself; null is accepted.
  configFreeStringArray(pairs);
  configFreeStringArray(nullptr);
}

TEST(ConfigRemoveSection, RemovesOneSectionAndKeepsEverythingElseByteForByte) {
  // The header text stands 3002 characters into a line of 5010, so it must not be taken for a
  // section, even if the file is read in pieces.
  std::string longLine = "x=" + std::string(3000, 'a') + "[Target]" + std::string(2000, 'b');
  // Mixes line ends and has two sections whose names differ only in case, to show what is removed
  // and what is left alone.
  std::string text = "; head\r\n[Keep]\r\n" + longLine + "\r\n[target]\r\nk=1\r\n\r\n// gone too\r\n[After]\nj=2\n[Target]\nagain=1\n";
  std::string path = writeFile("remove.cfg", text);
  // Removes the first match from its header up to the next header, including the comment in
  // between; the second section of that name stays.
  EXPECT_EQ(configRemoveSectionFromFile(path.c_str(), "TARGET"), 1);
  EXPECT_EQ(testReadFile(path), "; head\r\n[Keep]\r\n" + longLine + "\r\n[After]\nj=2\n[Target]\nagain=1\n");
  // A section that is not there leaves the file as it was.
  std::string before = testReadFile(path);
  // The result is the number of sections removed, so 0 for no match, a missing file or a null
  // name.
  EXPECT_EQ(configRemoveSectionFromFile(path.c_str(), "Nowhere"), 0);
  EXPECT_EQ(testReadFile(path), before);
  EXPECT_EQ(configRemoveSectionFromFile((testTempDir() + "/none.cfg").c_str(), "Keep"), 0);
  EXPECT_EQ(configRemoveSectionFromFile(nullptr, "Keep"), 0);
  // The last section runs to the end of the file.
  EXPECT_EQ(configRemoveSectionFromFile(path.c_str(), "target"), 1);
  // The repeated call has now taken the second one, and the CR LF and LF line ends of the rest are
  // still as they were.
  EXPECT_EQ(testReadFile(path), "; head\r\n[Keep]\r\n" + longLine + "\r\n[After]\nj=2\n");
}
