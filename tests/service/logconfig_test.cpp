/*
 * Checks how a set of log streams is built from a configuration file. Each test parses a text, has
 * the fixture configure a set from it, and then looks at the fields of the streams, the files
 * written through them and the warnings in the global log. Numbered keys in [Logging] name the
 * streams, each of which has a section of its own. The fixture holds the clock and the time zone
 * fixed, so that stamps can be compared as plain text. A test that configures more than once must
 * release the objects in between.
 */
#include "service/logconfig.h"

#include "foundation/tea.h"
#include "foundation/timeutil.h"
#include "service/config.h"
#include "service/configparse.h"
#include "service/globallog.h"
#include "service/logstream.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include <dirent.h>

namespace {

// Runs parallel to kTypeBits: the name at an index stands for the bit at the same index, so both
// must be changed together, as must the count 4 passed to logConfigure.
const char *const kTypeNames[] = {"APPLICATION", "QUERY", "INDEX", "QUERYTERMS"};
const uint32_t kTypeBits[] = {0x1, 0x2, 0x4, 0x8};
constexpr int64_t kNow = 1772719629;  // 05/03/2026 14:07:09 UTC

// Declared separately because GCC does not accept an attribute in this place on a definition. It
// has the compiler check the arguments: the format is parameter 4, its values start at 5.
int writeLog(LogStreamSet *set, int32_t level, uint32_t type, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int writeLog(LogStreamSet *set, int32_t level, uint32_t type, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = logWriteV(set, level, type, -1, format, args);
  va_end(args);
  return rc;
}

// Returns the names in a directory without "." and "..". The set sorts them, since readdir
// promises no order, and a directory that cannot be opened gives an empty set.
std::set<std::string> listDir(const std::string &dir) {
  std::set<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

struct ConfigureFixture : ::testing::Test {
  std::string dir = testMakeDir("cfg");
  std::string logs = dir + "/logs";
  std::string globalLog = dir + "/global.log";
  ConfigFile *cfg = nullptr;
  LogStreamSet *set = nullptr;

  void SetUp() override {
    // Stamps are in local time, so the zone must be fixed too; tzset makes the C library take over
    // the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    timeSetTestClock(&kNow);
    logSetGlobalPath(globalLog.c_str(), 0);
  }
  // Also runs when a test left set null, as the refused configurations do. The test clock must be
  // cleared because it applies beyond this fixture.
  void TearDown() override {
    logCloseAll(&set);
    configFree(&cfg);
    timeSetTestClock(nullptr);
  }
  // Parses text with "$LOGS" standing for the log directory.
  void parse(std::string text) {
    // Replaces each "$LOGS", five characters long, until none is left. The directory name itself
    // must not contain that text, or the loop would not end.
    for (size_t at; (at = text.find("$LOGS")) != std::string::npos;) text.replace(at, 5, logs);
    // Stores a new object in cfg, so a test that parses a second time has to free the first one
    // before.
    ASSERT_EQ(configCreateEmpty(&cfg, (dir + "/test.cfg").c_str()), 0);
    ASSERT_EQ(configParseCopy(cfg, text.c_str()), 0);
  }
  int configure() { return logConfigure(&set, cfg, kTypeNames, kTypeBits, 4); }
  std::string global() { return testReadFile(globalLog); }
};

}  // namespace

TEST_F(ConfigureFixture, StreamsTakeTheirSettingsFromTheirSectionThenFromLogging) {
  parse("[Logging]\n"
        "LogDirectory=$LOGS\n"
        "LogLevel=Warning\n"
        "LogMaxOldFiles=3\n"
        "0=Main\n"
        "1=Queries\n"
        "2=\n"
        "3=Exact\n"
        "[Main]\n"
        "LogFile=main.log\n"
        "[Queries]\n"
        "LogFile=query.log\n"
        "LogLevel=Full\n"
        "LogTypeCSVs=query querYterms\n"
        "LogTime=off\n"
        "LogHistorySize=1000\n"
        "LogMaxSizeKBs=-1\n"
        "[Exact]\n"
        "LogFile=exact.log\n"
        "LogLevelMatch=equal\n"
        "LogMaxSizeKBs=0\n"
        "LogExpireAction=consecutive\n"
        "LogOldAction=Move\n");
  ASSERT_EQ(configure(), LOG_OK);
  // Four numbered keys but three streams: "2=" is empty and is passed over, and reading goes on to
  // 3, so Exact is at index 2.
  ASSERT_EQ(set->count, 3);
  EXPECT_EQ(std::string(set->directory), logs);
  const LogStream &main = set->streams[0], &queries = set->streams[1], &exact = set->streams[2];
  EXPECT_EQ(main.level, LOG_LEVEL_WARNING);  // from [Logging]
  EXPECT_EQ(main.levelMatch, LOG_MATCH_GREATER_OR_EQUAL);
  EXPECT_EQ(main.typeMask, 0xfu);            // all types
  // With no size key anywhere, the limit is the default of 1 MB.
  EXPECT_EQ(main.maxSize, 1024 * 1024);
  EXPECT_EQ(main.maxOldFiles, 3);
  EXPECT_EQ(main.historySize, 100);
  EXPECT_EQ(main.expireAction, LOG_EXPIRE_DATESTAMP);
  EXPECT_EQ(main.oldFileAction, LOG_OLD_DELETE);
  EXPECT_EQ(std::string(main.archiveDirectory), "archive");
  EXPECT_EQ(std::string(main.path), logs + "/main.log");
  EXPECT_EQ(queries.level, LOG_LEVEL_FULL);
  // QUERY is 0x2 and QUERYTERMS is 0x8, together 0xa. The names match in any mix of case and may
  // be separated by a space, although the key speaks of CSVs.
  EXPECT_EQ(queries.typeMask, 0xau);
  EXPECT_EQ(queries.time, 0);
  // The section asks for 1000, but the history is limited to 500.
  EXPECT_EQ(queries.historySize, 500);
  // A size of -1 is kept as it is, whereas the 0 in [Exact] is replaced by the default of 1048576.
  EXPECT_EQ(queries.maxSize, -1);
  EXPECT_EQ(exact.levelMatch, LOG_MATCH_EQUAL);
  EXPECT_EQ(exact.level, LOG_LEVEL_WARNING);
  EXPECT_EQ(exact.maxSize, 1048576);
  EXPECT_EQ(exact.expireAction, LOG_EXPIRE_CONSECUTIVE);
  EXPECT_EQ(exact.oldFileAction, LOG_OLD_MOVE);

  // Main starts at Warning, so levels 3, 4 and 5 pass; Exact takes level 3 alone. Queries gets
  // none of them, since type 0x1 is not in its mask 0xa.
  for (int level = 1; level <= 5; level++) writeLog(set, level, 0x1, "app %d\n", level);
  // Level 1 is below what Main and Exact accept, but Queries is set to Full and takes type 0x2.
  // With LogTime off its line has no stamp.
  writeLog(set, 1, 0x2, "query\n");
  EXPECT_EQ(testReadFile(logs + "/main.log"),
            "05/03/2026 14:07:09 app 3\n05/03/2026 14:07:09 app 4\n05/03/2026 14:07:09 app 5\n");
  EXPECT_EQ(testReadFile(logs + "/exact.log"), "05/03/2026 14:07:09 app 3\n");
  EXPECT_EQ(testReadFile(logs + "/query.log"), "query\n");
  // Returns an allocated copy with a slash added at the end; the caller frees it.
  char *where = logGetDirectory(set);
  EXPECT_EQ(std::string(where), logs + "/");
  free(where);
}

TEST_F(ConfigureFixture, OldMaxSizeKeyAndExpireDefaultsAreHonoured) {
  // There is no LogDirectory here, so the directory comes from LOGPATH in [PATHS]. Key names are
  // written in mixed case and are still found.
  parse("[PATHS]\nLOGPATH=$LOGS\n"
        "[Logging]\n0=A\n1=B\noldlogfileaction=COMPRESS\n"
        "[A]\nLogFile=a.log\nMaxLogSizeKbs=2\n"
        "[B]\nLogFile=b.log\nLogMaxSizeKBs=4\nMaxLogSizeKbs=2\nLogExpireAction=bogus\n");
  ASSERT_EQ(configure(), LOG_OK);
  // The older key counts in KB as well: 2 * 1024 is 2048. Stream B has both keys, and there
  // LogMaxSizeKBs wins with 4 * 1024.
  EXPECT_EQ(set->streams[0].maxSize, 2048);
  EXPECT_EQ(set->streams[0].expireAction, LOG_EXPIRE_COMPRESS);
  EXPECT_EQ(set->streams[1].maxSize, 4096);
  // An unknown action in the stream's own section gives PREVIOUS; it does not fall back to the
  // COMPRESS that stream A takes from [Logging].
  EXPECT_EQ(set->streams[1].expireAction, LOG_EXPIRE_PREVIOUS);
  // Nothing has been logged yet, so configuring the streams already creates their files.
  EXPECT_EQ(listDir(logs), (std::set<std::string>{"a.log", "b.log"}));
}

TEST_F(ConfigureFixture, StreamsThatCannotBeMadeAreSkippedWithAWarning) {
  parse("[Logging]\nLogDirectory=$LOGS\n0=NoFile\n1=NoType\n2=Good\n"
        "[NoFile]\nLogLevel=Full\n"
        "[NoType]\nLogFile=t.log\nLogTypeCSVs=BOGUS, OTHER\n"
        "[Good]\nLogFile=g.log\n");
  // A bad stream does not fail the whole configuration. NoFile lacks a file name, NoType lists no
  // known type, and the remaining stream is the only one counted.
  ASSERT_EQ(configure(), LOG_OK);
  EXPECT_EQ(set->count, 1);
  std::string g = global();
  EXPECT_NE(g.find("WARNING : Failed to initialize log stream NoFile, this stream has been disabled."),
            std::string::npos);
  EXPECT_NE(g.find("WARNING : Failed to initialize log stream NoType, this stream has been disabled."),
            std::string::npos);
  EXPECT_EQ(g.find("Good"), std::string::npos);
}

TEST_F(ConfigureFixture, EncryptionNeedsExactlyFourKeys) {
  parse("[Logging]\nLogDirectory=$LOGS\nLogEncryptionKeys=1,2,3\n0=S\n[S]\nLogFile=s.log\nLogEncryption=yes\n");
  ASSERT_EQ(configure(), LOG_OK);
  // With three keys the stream still exists but writes plain text. Two warnings tell of it, one
  // for the set and one naming the stream.
  EXPECT_EQ(set->streams[0].encryption, 0);
  EXPECT_EQ(set->key, nullptr);
  std::string g = global();
  EXPECT_NE(g.find("WARNING Encrypted logging is not enabled. Check your configuration settings"),
            std::string::npos);
  EXPECT_NE(g.find("WARNING : Failed to initialize log file encryption for stream S."), std::string::npos);
  // The set and the configuration are released here so that the second half starts with empty
  // holders.
  logCloseAll(&set);
  configFree(&cfg);

  parse("[Logging]\nLogDirectory=$LOGS\nLogEncryptionKeys=11,22,33,44\n0=S\n[S]\nLogFile=e.log\nLogEncryption=yes\n");
  ASSERT_EQ(configure(), LOG_OK);
  EXPECT_EQ(set->streams[0].encryption, 1);
  ASSERT_NE(set->key, nullptr);
  // The keys are stored in the order given, so the fourth number, 44, is in word 3.
  EXPECT_EQ(set->key->words[3], 44u);
  writeLog(set, 2, 1, "secret\n");
  std::string text = testReadFile(logs + "/e.log");
  EXPECT_EQ(text.find("secret"), std::string::npos);
  // Needed beside the search above, which would also succeed if nothing had been written.
  EXPECT_FALSE(text.empty());
}

TEST_F(ConfigureFixture, RefusesBadArgumentsAndAnUnusableDirectory) {
  parse("[Logging]\nLogDirectory=$LOGS\n0=S\n[S]\nLogFile=s.log\n");
  EXPECT_EQ(logConfigure(&set, nullptr, kTypeNames, kTypeBits, 4), LOG_ERR_ARG);
  // The number of types must be above 0 and below 64; both ends are refused like a null argument,
  // and the set stays null.
  EXPECT_EQ(logConfigure(&set, cfg, kTypeNames, kTypeBits, 0), LOG_ERR_ARG);
  EXPECT_EQ(logConfigure(&set, cfg, kTypeNames, kTypeBits, 64), LOG_ERR_ARG);
  EXPECT_EQ(logConfigure(nullptr, cfg, kTypeNames, kTypeBits, 4), LOG_ERR_ARG);
  EXPECT_EQ(set, nullptr);
  configFree(&cfg);

  // A regular file stands where a parent directory is needed, so the log directory cannot be
  // created, whatever rights the test runs with.
  ASSERT_TRUE(testWriteFile(dir + "/plainfile", "x"));
  parse("[Logging]\nLogDirectory=" + dir + "/plainfile/logs\n0=S\n[S]\nLogFile=s.log\n");
  EXPECT_EQ(configure(), LOG_ERR_DIRECTORY);
  EXPECT_EQ(set, nullptr);
  configFree(&cfg);

  // The single numbered key is empty, so there is no stream at all. That is an error and not an
  // empty set, unlike a configuration in which just some streams fail.
  parse("[Logging]\nLogDirectory=$LOGS\n0=\n");
  EXPECT_EQ(configure(), LOG_ERR_ARG);  // no stream
  EXPECT_EQ(set, nullptr);
}
