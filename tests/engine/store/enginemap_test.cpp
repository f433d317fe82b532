// The engine's mapped files and helpers: a view grown from 40 KB to 80 KB
// keeps its first half, reads zeros in the second and leaves the engine
// lock held for writing; flushed data is in the file; a read-only engine
// never maps past the end of a file; a full disk fails the call instead of
// faulting; a flush that fails ends the process; the disk space check, path
// normalising, field paths, one-"%s" formats and conversion error texts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/enginesettings.h"
#include "platform/oshook.h"
#include "service/config.h"
#include "service/configparse.h"
#include "enginelanguages.h"
#include "testutil.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Sends all engine messages to one file at full level, so that a test can look for a logged text
// with log() whatever its type. Mapped files live in the same directory.
class EngineMap : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testMakeDir("map");
    configCreateEmpty(&cfg_, "engine.cfg");
    configParseCopy(cfg_, ("[Logging]\nLogDirectory=" + dir_ + "\n0=A\n[A]\nLogFile=all.log\nLogLevel=Full\n").c_str());
    ASSERT_EQ(elogConfigure(cfg_), 0);
    engineRegisterThread(ENGINE_SLOT_WORKER);
    // This is a global that one test switches on. Resetting it here keeps a test that stopped
    // halfway from making the next one read-only.
    engineReadOnly = 0;
  }
  void TearDown() override {
    // Hooks come off first, so that the cleanup runs without injected failures. Growing a view
    // leaves the write lock held, even when it fails, so the lock is released here for tests that
    // end that way.
    osHookSet(nullptr);
    engineUnlock();
    elogClose();
    configFree(&cfg_);
  }
  std::string log() { return testReadFile(dir_ + "/all.log"); }
  std::string file(const std::string &name, const std::string &data) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(testWriteFile(path, data));
    return path;
  }
  std::string dir_;
  ConfigFile *cfg_ = nullptr;
};

// Both hooks return the error number that ctx points to, so a test picks the failure through a
// local int. That int has to live as long as the hook is set.
int failWith(void *ctx, int, int64_t) { return *static_cast<int *>(ctx); }
int failSync(void *ctx, int) { return *static_cast<int *>(ctx); }

}  // namespace

TEST_F(EngineMap, GrowKeepsTheDataZeroesTheTailAndHoldsTheWriteLock) {
  std::string data(40 * 1024, 'a');
  std::string path = file("grow.db", data);
  auto *view = static_cast<char *>(engineMapFile(path.c_str(), 40 * 1024));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(engineGetMapSize(view), 40 * 1024);
  // Changed only in memory, with no flush by the test, so finding it after the growth shows that
  // unsaved changes are carried over.
  view[0] = 'X';
  engineSetActivity("Indexer idle");
  // The old view goes in with the old and new sizes and must not be used afterwards, since the
  // grown view may lie at another address.
  auto *grown = static_cast<char *>(engineGrowMapFile(path.c_str(), 40 * 1024, 80 * 1024, view, 0, 0));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(engineLockMode(), ENGINE_LOCK_WRITE);
  EXPECT_EQ(engineGetMapSize(grown), 80 * 1024);
  // Growth may or may not move the view. If it stayed, the address now has the new size; if it
  // moved, the old address is unknown and gives -1.
  EXPECT_EQ(engineGetMapSize(view), grown == view ? 80 * 1024 : -1);  // the old view is gone
  EXPECT_EQ(grown[0], 'X');
  EXPECT_EQ(std::string(grown + 1, 40 * 1024 - 1), data.substr(1));
  EXPECT_EQ(std::string(grown + 40 * 1024, 40 * 1024), std::string(40 * 1024, '\0'));
  char activity[ENGINE_ACTIVITY_SIZE];
  engineGetActivity(0, activity, sizeof activity);
  EXPECT_STREQ(activity, "Indexer idle");  // restored
  EXPECT_TRUE(has(log(), "Memory mapped file sync: " + path + ", 40Kb\n")) << log();
  EXPECT_TRUE(has(log(), "Memory mapped file sync: " + path + " COMPLETED\n"));
  // The last byte of the new half: finding it on disk after the flush shows that the file itself
  // was lengthened, and not just the view.
  grown[80 * 1024 - 1] = 'Z';
  engineFlushMapFile(path.c_str(), grown);
  std::string onDisk = testReadFile(path);
  ASSERT_EQ(onDisk.size(), 80u * 1024);
  EXPECT_EQ(onDisk[0], 'X');
  EXPECT_EQ(onDisk.back(), 'Z');
  // The next part starts from a read lock, so the write lock left by the first growth has to go
  // first.
  engineUnlock();

  // A caller holding the read lock hands it over with the first flag.
  engineLock(ENGINE_LOCK_READ);
  auto *again = static_cast<char *>(engineGrowMapFile(path.c_str(), 80 * 1024, 96 * 1024, grown, 1, 0));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(engineLockMode(), ENGINE_LOCK_WRITE);
  // This byte was the end of the old view, right at the border where the second growth begins.
  EXPECT_EQ(again[80 * 1024 - 1], 'Z');
  EXPECT_EQ(engineUnmapFile(path.c_str(), again), 0);
}

TEST_F(EngineMap, FailuresAreLoggedAndReported) {
  EXPECT_EQ(engineMapFile((dir_ + "/missing.db").c_str(), 4096), nullptr);
  // The 2 is ENOENT, the system's number for a missing file.
  EXPECT_TRUE(has(log(), "Error: Failed to open file for memory mapped file " + dir_ + "/missing.db. CreateFile - 2:"))
      << log();

  // Read-only: never past the end of the file.
  std::string path = file("short.db", std::string(1000, 'r'));
  // The file has 1000 bytes. A read-only engine cannot lengthen it, so 4096 is refused, since
  // touching pages beyond the end of a file raises SIGBUS. Exactly 1000 bytes still map, down to
  // index 999.
  engineReadOnly = 1;
  EXPECT_EQ(engineMapFile(path.c_str(), 4096), nullptr);
  EXPECT_TRUE(has(log(), "Error: Failed to create file mapping for memory mapped file " + path)) << log();
  auto *view = static_cast<char *>(engineMapFile(path.c_str(), 1000));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[999], 'r');
  engineUnmapFile(path.c_str(), view);
  engineReadOnly = 0;

  // A full disk: the blocks cannot be reserved, the call fails.
  int error = ENOSPC;
  OsHookTable hooks{};
  // Going from 1000 to 8192 bytes needs a resize, where the hook reports a full disk. The later
  // mapping of 1000 bytes is made with the hook off, to have a valid view for the failing growth.
  hooks.beforeResize = failWith;
  hooks.ctx = &error;
  osHookSet(&hooks);
  EXPECT_EQ(engineMapFile(path.c_str(), 8192), nullptr);
  osHookSet(nullptr);
  view = static_cast<char *>(engineMapFile(path.c_str(), 1000));
  ASSERT_NE(view, nullptr);
  osHookSet(&hooks);
  EXPECT_EQ(engineGrowMapFile(path.c_str(), 1000, 70000, view, 0, 0), nullptr);
  osHookSet(nullptr);
  // The write lock is held after a failed growth too, so a caller has to unlock whatever the
  // result.
  EXPECT_EQ(engineLockMode(), ENGINE_LOCK_WRITE);
  // The size is in whole kilobytes, rounded down: 70000 / 1024 is 68.4, logged as 68Kb.
  EXPECT_TRUE(has(log(), "Unable to memory map file: \"" + path + "\" of size 68Kb. Possible cause: Memory fragmentation.\n"))
      << log();
  EXPECT_EQ(testReadFile(path).size(), 1000u);  // nothing grown

  // Address 16 is not page-aligned and is no view of this file. The failure shows only in the log:
  // the result is 0, the same as for a good unmap.
  EXPECT_EQ(engineUnmapFile(path.c_str(), reinterpret_cast<void *>(16)), 0);
  EXPECT_TRUE(has(log(), "Error: Failed to un-map memory mapped file " + path)) << log();
}

TEST_F(EngineMap, AFailedFlushEndsTheProcess) {
  std::string path = file("flush.db", std::string(4096, 'f'));
  void *view = engineMapFile(path.c_str(), 4096);
  ASSERT_NE(view, nullptr);
  // The failing flush runs in a child of this process, which it ends.
  pid_t child = fork();
  if (child == 0) {
    int error = EIO;
    OsHookTable hooks{};
    hooks.beforeSync = failSync;
    hooks.ctx = &error;
    osHookSet(&hooks);
    engineFlushMapFile(path.c_str(), view);
    // Were the flush to return, status 0 would fail the check below. Using _exit keeps the child
    // from running the rest of the test program.
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells an orderly exit from death by a signal. The parent gets only the low eight bits of the
  // exit value, so -1 would arrive as 255.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_TRUE(has(log(), "Error: Failed to flush memory mapped file to disk " + path + " - 5:")) << log();
  engineUnmapFile(path.c_str(), view);
}

namespace {
uint64_t g_free = 0;
// Replaces the real figures with g_free, and leaves the total alone. Either pointer may be null,
// so each is checked before it is written.
void fixFree(void *, const char *, uint64_t *available, uint64_t *, uint64_t *free) {
  if (available) *available = g_free;
  if (free) *free = g_free;
}
}  // namespace

TEST_F(EngineMap, DiskSpace) {
  OsHookTable hooks{};
  hooks.afterDiskSpace = fixFree;
  osHookSet(&hooks);
  g_free = 50ull * 1048576;
  EXPECT_EQ(engineCheckDiskSpace(dir_.c_str(), 50ll * 1048576), 1);  // exactly enough
  // One byte more than is free is refused. Both figures in the message are cut to whole megabytes,
  // so it names 50 MB twice although the need is larger.
  EXPECT_EQ(engineCheckDiskSpace("./", 50ll * 1048576 + 1), 0);
  EXPECT_TRUE(has(log(), "Warning: The drive on which ")) << log();
  EXPECT_TRUE(has(log(), "/ is mounted has only 50 MB disk space remaining. The folder requires at least 50 MB free space.\n"));
  osHookSet(nullptr);
  // With the hook off the real query fails for a missing directory. The result is 0, as for a full
  // disk, and only the log tells the two apart. The logged path has gained a closing slash.
  EXPECT_EQ(engineCheckDiskSpace((dir_ + "/no/such/dir").c_str(), 1), 0);
  EXPECT_TRUE(has(log(), "Error: Unable to determine disk free space for folder " + dir_ + "/no/such/dir/ : \""))
      << log();
}

TEST(EngineMapHelpers, PathsFormatsAndFieldNames) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char *in;
    std::string out;
  } paths[] = {{"./data/", std::string(cwd) + "/data"}, {"./x", std::string(cwd) + "/x"},
               {"./", "."},                            {"/srv/idx/", "/srv/idx"},
               {"ab", "ab"},                           {"rel\\", "rel"}};
  for (const Case &c : paths) {
    // Starts from a heap string to show that an earlier value is replaced; the test frees only
    // what comes back. A leading "./" becomes the working directory, except for "./" alone, which
    // gives ".". One closing slash or backslash is dropped.
    char *out = strdup("old");
    EXPECT_EQ(engineNormalisePath(c.in, &out), ENGINE_PATH_OK) << c.in;
    EXPECT_EQ(std::string(out), c.out) << c.in;
    free(out);
  }
  char *out = nullptr;
  EXPECT_EQ(engineNormalisePath(nullptr, &out), ENGINE_PATH_BAD_ARGUMENT);

  char *text = engineAllocPrintf("%s.cfg", "tamrix");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "tamrix.cfg");
  free(text);
  text = engineAllocPrintf("100%% %s", "sure");
  EXPECT_STREQ(text, "100% sure");
  free(text);
  // The format must hold exactly one "%s" and no other conversion, though "%%" is allowed. These
  // have a wrong type, two strings, an extra "%n" or none at all. An empty format or argument
  // gives null as well.
  for (const char *bad : {"%d", "%s%s", "%n%s", "none"}) EXPECT_EQ(engineAllocPrintf(bad, "x"), nullptr) << bad;
  EXPECT_EQ(engineAllocPrintf("%s", ""), nullptr);
  EXPECT_EQ(engineAllocPrintf("", "x"), nullptr);

  // An array and not a literal, because the text is cut in place.
  char line[] = "first\r\nsecond";
  engineCutAtLineEnd(line);
  EXPECT_STREQ(line, "first");

  struct Field {
    const char *name;
    // Before the slash must stand "*", nothing, or the whole word "document" in either case:
    // "DOCUMENTS/x" has one letter too many, and "TITLE" has no slash.
    int want;
  } fields[] = {{"*/TITLE", 1}, {"/TITLE", 1}, {"document/title", 1}, {"TITLE", 0}, {"DOCUMENTS/x", 0}};
  for (const Field &f : fields) EXPECT_EQ(engineIsFieldPath(f.name), f.want) << f.name;
  ConfigFile *cfg = nullptr;
  configCreateEmpty(&cfg, "e.cfg");
  // A configured prefix takes the place of "document": "REC/a" then matches, ignoring case, and
  // "document/a" no longer does.
  configParseCopy(cfg, (std::string("[Server]\nIDXFieldPrefix=Rec\nMaximumThreads=3\n") + kEngineLanguages).c_str());
  EngineSettings *s = nullptr;
  ASSERT_EQ(langInitialise(), 0);
  ASSERT_EQ(settingsReadConfig(cfg, &s), SETTINGS_OK);
  // engineIsFieldPath takes no settings argument, so the new prefix counts only once the settings
  // are published. They are released through settingsFree, not through s.
  settingsPublish(s);
  EXPECT_EQ(engineIsFieldPath("REC/a"), 1);
  EXPECT_EQ(engineIsFieldPath("document/a"), 0);
  settingsFree();
  configFree(&cfg);
}

namespace {
std::string captured;
// Stands in for the log function and keeps "level:text" in a global, as a plain function has no
// other place for it. Each call overwrites the last, so a check sees only the latest message.
void capture(int32_t level, const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  captured = std::to_string(level) + ":" + buffer;
}
}  // namespace

TEST(EngineMapHelpers, ConversionErrorTexts) {
  struct Case {
    int code;
    const char *text;
  } cases[] = {
      {-1, "4:Unspecified unicode conversion error.\n"},
      {-2, "4:Unknown encoding. Cannot convert document text.\n"},
      {-3, "4:Error reading unicode table files, please ensure that all \"TB*.txt\" files are in the language files "
           "directory /lang.  Cannot convert document text.\n"},
      {-4, "4:Incompatible conversion types. Cannot convert document text.\n"},
      {-5, "4:Invalid UTF8 in input. Cannot convert document text.\n"},
      {-6, "4:Invalid parameter. Cannot convert document text.\n"},
      {-7, "4:Memory allocation error. Length = 12345. Cannot convert document text.\n"},
      {-99, "4:Unknown unicode conversion error.\n"},
      {0, ""},
  };
  for (const Case &c : cases) {
    // Clearing first lets code 0 show that nothing was logged, instead of leaving the text of -99.
    // The result is 0 for every code; the directory appears only in the text of -3 and the length
    // only in that of -7.
    captured.clear();
    EXPECT_EQ(engineReportConversionError(c.code, capture, "/lang", 12345), 0);
    EXPECT_EQ(captured, c.text) << c.code;
  }
}

// Sentence breaking: an empty text and a language without a breaker pass
// unchanged with 0; a breaker the configuration does not name is logged at
// level 4 with the language name, the text stays as it was and the result is 2.
TEST(EngineMapHelpers, SentenceBreakingAndItsErrorTexts) {
  // The order counts: the language tables first, then the context, then the parser made on it.
  // They are destroyed in reverse.
  ASSERT_EQ(langInitialise(), 0);
  TextContext *tc = nullptr;
  ASSERT_EQ(langCreateTextContext(&tc), 0);
  ConceptParser *parser = nullptr;
  ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
  struct Case {
    const char *language;
    int encoding;
    const char *text;
    int result;
    const char *log;
  } cases[] = {
      {"ITA", 0, "una frase. Due.", 0, ""},
      {"ZHO", 1, "", 0, ""},
      {"ZHO", 1, "\xE4\xB8\xAD\xE6\x96\x87",  2,
       "4:Error: Unable to break sentence, for language \"Chinese\". Sentence breaking library not configured in cfg "
       "file.\n"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(langConceptParserSetLanguage(parser, c.language, c.encoding), 0) << c.language;
    captured.clear();
    const char *out = nullptr;
    // Starts at -1, so the 0 expected below must have been written by the call.
    int allocated = -1;
    EXPECT_EQ(engineBreakSentences(parser, c.language == std::string("ZHO") ? "Chinese" : c.language, c.text, &out,
                                   &allocated, capture),
              c.result)
        << c.text;
    // Compares the pointers, not the characters: the caller gets its own buffer back, and an
    // allocated value of 0 means there is nothing to free.
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(captured, c.log);
  }
  const char *out = nullptr;
  EXPECT_EQ(engineBreakSentences(parser, "ITA", "x", &out, nullptr, capture), 2);
  langConceptParserDestroy(&parser);
  langDestroyTextContext(&tc);
}
