// The engine settings: a table of configuration texts, each read into a
// record and checked field by field with the messages the application log
// received; the reading of the configuration file itself (the "ZEL.INI"
// fallback, the client handle's scrambling mode, FastIndex); the section
// dump; the concept parsers of the thread slots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "client/zelhandle.h"
#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "platform/osregistry.h"
#include "service/config.h"
#include "service/configparse.h"
#include "enginelanguages.h"
#include "testutil.h"
#include "text/langreg.h"
#include "text/langstart.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The text starts with the ten characters of "[Logging]\n"; the loop in ConfigurationTexts cuts
// them off with substr(10), so another first line here would break the merging there. The one
// stream, A, writes application.log into dir, and the tests read that file back.
std::string logging(const std::string &dir) {
  return "[Logging]\nLogDirectory=" + dir + "\n0=A\n[A]\nLogFile=application.log\nLogLevel=Full\n" +
         kEngineLanguages;
}

// EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
// function that returns one. After a failure the caller still gets cfg, which may be null. The
// caller releases it with configFree.
ConfigFile *parse(const std::string &text) {
  ConfigFile *cfg = nullptr;
  EXPECT_EQ(configCreateEmpty(&cfg, "engine.cfg"), 0);
  EXPECT_EQ(configParseCopy(cfg, text.c_str()), 0);
  return cfg;
}

using Check = std::function<void(const EngineSettings &, const std::string &log)>;

// One configuration text with the code settingsReadConfig must answer for it. The code alone is
// compared when check is null.
struct Case {
  const char *name;
  std::string config;  // [Logging] is added
  int rc;
  // After a failed read there is no record, so the check gets an empty EngineSettings and can only
  // look at the log.
  Check check;
};

// Three is the largest number of query threads the cases see accepted: four is refused, and so is
// the default that applies when the key is missing. Every case that expects success must therefore
// set a thread count.
const std::string kThreads = "[SERVER]\nMaximumThreads=3\n";

}  // namespace

TEST(EngineSettings, ConfigurationTexts) {
  std::string data = testMakeDir("xdg");
  // The default paths are built from this variable, so it must be set before the first read. It
  // stays set for the rest of the process, which keeps the defaults of later tests inside the test
  // directory too.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  std::string base = data + "/tamrix/pzel4";
  // The first check captures base by reference, which holds because the cases run inside this same
  // function.
  Case cases[] = {
      {"defaults", kThreads, SETTINGS_OK,
       [&](const EngineSettings &s, const std::string &log) {
         EXPECT_STREQ(s.dyntermPath, (base + "/dynterm").c_str());
         EXPECT_STREQ(s.statusPath, (base + "/Status").c_str());
         EXPECT_STREQ(s.statsFile, (base + "/main/stats.db").c_str());
         // The default equals what the "cache sizes" case gets for a value that is far too large.
         EXPECT_EQ(s.indexCacheMaxSize, 16384);
         EXPECT_EQ(s.termCacheMaxSize, 16384);
         EXPECT_EQ(s.maxResults, 20);
         EXPECT_EQ(s.maxSyncDelay, 120);
         EXPECT_EQ(s.termSize, 20);
         EXPECT_EQ(s.termsPerDoc, 50);
         EXPECT_EQ(s.encryption, 2);
         // A missing key gives LOWER and -1, while an unknown word gives NORMAL and 0, as the
         // "priority fast" case shows.
         EXPECT_EQ(s.indexThreadPriority, -1);
         EXPECT_STREQ(s.indexThreadPriorityWord, "LOWER");
         // With no reference field configured the reader adds one hash row itself, so the count is
         // 1 and not 0.
         EXPECT_EQ(s.hashFieldCount, 1);
         EXPECT_STREQ(s.hashFields[0].fieldSpec, "*/ZELREFERENCE");
         EXPECT_EQ(s.actionServer, 0);
         EXPECT_EQ(s.serverPort, -1);
         // Three query threads give a total of 5, two more than configured. Setting a port does
         // not change the sum, as the "action server" case shows.
         EXPECT_EQ(s.totalThreadCount, 5);
         EXPECT_EQ(s.defaultDocumentFormat, 1);
         EXPECT_STREQ(s.idxFieldPathPrefix, "DOCUMENT/");
         EXPECT_STREQ(s.documentDelimiterCsvs, "*/DOCUMENT");
         EXPECT_STREQ(s.killDuplicates, "*/ZELREFERENCE");
         EXPECT_DOUBLE_EQ(s.maxBiasWeight, 15000.0);
         EXPECT_DOUBLE_EQ(s.maxBiasRange, 0.9);
         EXPECT_EQ(s.queryPort, 7000);
         EXPECT_EQ(s.indexPort, 7001);
         EXPECT_EQ(s.diskHash, 100000);
         // The operator table is copied into the record as well. The row at index 3 is the last
         // one in use here, since the count at index 4 is 0.
         EXPECT_EQ(s.operatorCounts[0], 3);
         EXPECT_EQ(s.operatorRows[3][2], 2);
         EXPECT_EQ(s.operatorCounts[4], 0);
         // The conversion is logged even when the path was absolute already, so both quoted paths
         // are the same.
         EXPECT_TRUE(has(log, "Converted DynTermPath \"" + base + "/dynterm\" to absolute path \"" + base + "/dynterm\"."));
         EXPECT_TRUE(has(log, "No reference fields configured. Creating default hash field for */ZELREFERENCE"));
         EXPECT_TRUE(has(log, "[IndexCache] MaxSize set to 16384Kb"));
         EXPECT_TRUE(has(log, "[TermCache] MaxSize set to 16384Kb"));
         // Both spellings are looked for because the TermSize message writes "saturated" and the
         // TermsPerDoc message "Saturated".
         EXPECT_FALSE(has(log, "saturated") || has(log, "Saturated"));
       }},
      {"documented defaults: ten query threads", "", SETTINGS_ERR_THREADS,
       [](const EngineSettings &, const std::string &log) {
         EXPECT_TRUE(has(log, "Error: Number of query threads too high.\n"));
       }},
      {"action server", "[SERVER]\nPort=9000\nMaximumThreads=3\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) {
         // Port alone switches this on; without the key the record holds 0 here and -1 as the
         // port.
         EXPECT_EQ(s.actionServer, 1);
         EXPECT_EQ(s.serverPort, 9000);
         EXPECT_EQ(s.totalThreadCount, 5);
       }},
      {"four query threads", "[SERVER]\nPort=9000\nMaximumThreads=4\n", SETTINGS_ERR_THREADS, nullptr},
      {"Threads when MaximumThreads is missing", "[SERVER]\nPort=9000\nThreads=2\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) { EXPECT_EQ(s.queryThreadCount, 2); }},
      {"relative paths", kThreads + "[Paths]\nMainPath=./m/\nLogPath=/abs/logs/\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) {
         // The expected paths are built from the working directory at the time of the check,
         // because an earlier test may have changed it.
         char cwd[4096];
         ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
         // "./m/" loses its leading "./" and its closing slash before it is joined to the working
         // directory.
         EXPECT_STREQ(s.mainPath, (std::string(cwd) + "/m").c_str());
         EXPECT_STREQ(s.logPath, "/abs/logs");
         // The queue file was not configured; its path follows from the cleaned MainPath, so the
         // two change together.
         EXPECT_STREQ(s.indexQueueFile, (std::string(cwd) + "/m/indexq.dat").c_str());
       }},
      {"TermSize 127", "[Server]\nMaximumThreads=3\nTermSize=127\nTermsPerDoc=60\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &log) {
         // 127 is kept as it is, yet it is logged as saturated. The next case shows that 126
         // passes without a message, so the message starts at the limit itself.
         EXPECT_EQ(s.termSize, 127);
         EXPECT_TRUE(has(log, "TERMSIZE saturated at 127\n"));
         // 60 is cut to the limit of 50. Unlike TermSize, a value equal to the limit brings no
         // message, as the next case shows.
         EXPECT_EQ(s.termsPerDoc, 50);
         EXPECT_TRUE(has(log, "TermsPerDoc Saturated at 50\n"));
       }},
      {"TermSize 126", "[Server]\nMaximumThreads=3\nTermSize=126\nTermsPerDoc=50\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &log) {
         EXPECT_EQ(s.termSize, 126);
         EXPECT_FALSE(has(log, "saturated") || has(log, "Saturated"));
       }},
      {"MaxSyncDelay 4", "[Server]\nMaximumThreads=3\nMaxSyncDelay=4\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &log) {
         // A value out of range falls back to the default and not to the nearest limit: 4 becomes
         // 120, not 5, and 3601 becomes 120, not 3600.
         EXPECT_EQ(s.maxSyncDelay, 120);
         EXPECT_TRUE(has(log, "Warning the MaxSyncDelay parameter must be withing the range 5 - 3600 seconds. "
                              "Defaulting to 120\n"));
       }},
      {"MaxSyncDelay 3601", "[Server]\nMaximumThreads=3\nMaxSyncDelay=3601\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) { EXPECT_EQ(s.maxSyncDelay, 120); }},
      {"MaxSyncDelay 5", "[Server]\nMaximumThreads=3\nMaxSyncDelay=5\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &log) {
         // Both ends of the range belong to it: 5 here and 3600 below are kept.
         EXPECT_EQ(s.maxSyncDelay, 5);
         EXPECT_FALSE(has(log, "MaxSyncDelay"));
       }},
      {"MaxSyncDelay 3600", "[Server]\nMaximumThreads=3\nMaxSyncDelay=3600\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) { EXPECT_EQ(s.maxSyncDelay, 3600); }},
      {"priority higher", "[Server]\nMaximumThreads=3\nIndexThreadPriority=hiGHer\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) {
         // The word is compared without regard to case, and the record holds the upper-case form,
         // not the text from the file.
         EXPECT_EQ(s.indexThreadPriority, 1);
         EXPECT_STREQ(s.indexThreadPriorityWord, "HIGHER");
       }},
      {"priority fast", "[Server]\nMaximumThreads=3\nIndexThreadPriority=fast\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) {
         EXPECT_EQ(s.indexThreadPriority, 0);
         EXPECT_STREQ(s.indexThreadPriorityWord, "NORMAL");
       }},
      {"CompactTime 23", kThreads + "[Schedule]\nCompactTime=23\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) {
         // An hour without a colon is enough; the minutes are then 0. The interval was not
         // configured, so 86400 is what the reader supplies.
         EXPECT_EQ(s.scheduleHour, 23);
         EXPECT_EQ(s.scheduleMinute, 0);
         EXPECT_EQ(s.scheduleInterval, 86400);
       }},
      {"CompactTime 2:30", kThreads + "[Schedule]\nCompactTime=2:30\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) {
         EXPECT_EQ(s.scheduleHour, 2);
         EXPECT_EQ(s.scheduleMinute, 30);
       }},
      {"cache sizes", kThreads + "[IndexCache]\nIndexCacheMaxSize=-1\n[TermCache]\nTermCacheMaxSize=500\n",
       SETTINGS_OK,
       [](const EngineSettings &s, const std::string &log) {
         EXPECT_EQ(s.indexCacheMaxSize, 16384);  // -1 is a very large unsigned number
         // 500 is below the minimum and is raised to 1024, and the log reports the value in use,
         // not the one configured.
         EXPECT_EQ(s.termCacheMaxSize, 1024);
         EXPECT_TRUE(has(log, "[TermCache] MaxSize set to 1024Kb\n"));
       }},
      {"cache size inside", kThreads + "[IndexCache]\nIndexCacheMaxSize=2000\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) { EXPECT_EQ(s.indexCacheMaxSize, 2000); }},
      {"lengths", "[Logging]\nQueryLogTruncateLength=20000\n" + kThreads + "[SectionBreaking]\nMaxSectionLength=150\n",
       SETTINGS_OK,
       [](const EngineSettings &s, const std::string &log) {
         // Here a value out of range moves to the nearest limit: 20000 comes down to 15999, and
         // the section length of 150 goes up to 200.
         EXPECT_EQ(s.queryLogTruncateLength, 15999);
         EXPECT_EQ(s.maxSectionLength, 200);
         EXPECT_TRUE(has(log, "The minimum value for the maximum section length is 200 bytes.\n"));
       }},
      {"words", "[Server]\nMaximumThreads=3\nDefaultDocumentFormat=idxfile\nIDXFieldPrefix=\nKillDuplicates=*/ref\n"
                           "MaxResults=0\nCombineFieldsCSVs=*/a,*/b\n",
       SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) {
         EXPECT_EQ(s.defaultDocumentFormat, 0);
         // An empty value counts as a missing one, so the default prefix applies.
         EXPECT_STREQ(s.idxFieldPrefix, "DOCUMENT");
         EXPECT_STREQ(s.killDuplicates, "*/REF");
         // A result limit of 0 is replaced by the default of 20.
         EXPECT_EQ(s.maxResults, 20);
         EXPECT_STREQ(s.combineFieldsCsvs, "*/A,*/B");
       }},
      {"bad encoding", "[Server]\nMaximumThreads=3\nConfigurationEncoding=klingon\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &log) {
         // An unknown encoding is only a warning: the read still succeeds, with encoding 0.
         EXPECT_EQ(s.configurationEncoding, 0);
         EXPECT_TRUE(has(log, "The configuration encoding setting is invalid. The default will be used (ascii)\n"));
       }},
      {"UTF-8 texts upper-cased", "[Server]\nMaximumThreads=3\nConfigurationEncoding=UTF8\nDocumentDelimiterCSVs=*/caf\xC3\xA9\n"
                                            "MustHaveFieldCSVs=*/\xCE\xB1\n",
       SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) {
         EXPECT_EQ(s.configurationEncoding, 1);
         // The two-byte letter C3 A9 becomes C3 89. Upper-casing byte by byte for ASCII letters
         // alone would leave it unchanged, so the encoding must be known before these texts are
         // converted.
         EXPECT_STREQ(s.documentDelimiterCsvs, "*/CAF\xC3\x89");
         EXPECT_STREQ(s.mustHaveFieldCsvs, "*/\xCE\x91");
         // A missing list is an empty string and not null; EXPECT_STREQ tells the two apart.
         EXPECT_STREQ(s.cantHaveFieldCsvs, "");
       }},
      {"databases", kThreads + "[Databases]\nNumDBs=3\n0=News\n1=\n2=Mail\n[Mail]\nDatabaseReadOnly=yes\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &) {
         // An entry with an empty name still takes its place, so Mail stays at index 2, the number
         // it has in the file.
         EXPECT_EQ(s.databaseCount, 3);
         EXPECT_STREQ(s.databases[0].name, "News");
         EXPECT_STREQ(s.databases[1].name, "");
         EXPECT_STREQ(s.databases[2].name, "Mail");
         EXPECT_EQ(s.databases[0].readOnly, 0);
         // The flag comes from the section named after the database. News has no such section and
         // keeps 0.
         EXPECT_EQ(s.databases[2].readOnly, 1);
       }},
      {"too many databases", kThreads + "[Databases]\nNumDBs=17\n", SETTINGS_OK,
       [](const EngineSettings &s, const std::string &log) {
         // 17 is cut to 16 with a warning. No names are given here, and the read still succeeds,
         // so missing names do not count as duplicates of each other.
         EXPECT_EQ(s.databaseCount, 16);
         EXPECT_TRUE(has(log, "Maximum number of databases exceeded. Any databases after 16 will be ignored\n"));
       }},
      {"same database twice", kThreads + "[Databases]\nNumDBs=2\n0=News\n1=news\n", SETTINGS_ERR_DUPLICATE_DB,
       [](const EngineSettings &, const std::string &log) {
         // "News" and "news" are the same name, and the message shows the later spelling. Unlike
         // too many databases, this makes the read fail.
         EXPECT_TRUE(has(log, "Cannot have two databases with the same name (news)\n"));
         EXPECT_TRUE(has(log, "Edit config file and restart PZEL\n"));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = testMakeDir("settings");
    // Keys of [Logging] in the case join the section of the log streams.
    std::string text = logging(dir) + c.config;
    // rfind with position 0 only matches at the start, so this asks whether the case begins with
    // its own [Logging] section.
    if (c.config.rfind("[Logging]\n", 0) == 0) {
      // The search starts at 1 to pass the opening bracket of [Logging]. In the "lengths" case the
      // key line has 29 characters, so rest is 39 and substr(10, 29) yields just that line. Such a
      // case needs a second section: without one rest would be npos and substr(rest) would throw.
      size_t rest = c.config.find('[', 1);
      text = "[Logging]\n" + c.config.substr(10, rest - 10) + logging(dir).substr(10) + c.config.substr(rest);
    }
    ConfigFile *cfg = parse(text);
    // The log must be configured before the settings are read, or the messages the checks look for
    // would not reach application.log.
    ASSERT_EQ(elogConfigure(cfg), 0);
    EngineSettings *s = nullptr;
    ASSERT_EQ(langInitialise(), 0);
    EXPECT_EQ(settingsReadConfig(cfg, &s), c.rc);
    // The log is closed before it is read back, so that the text holds all the messages of this
    // case.
    elogClose();
    std::string log = testReadFile(dir + "/application.log");
    if (c.rc == SETTINGS_OK) {
      ASSERT_NE(s, nullptr);
      if (c.check) c.check(*s, log);
    } else {
      // A failed read hands out no record, not even a partly filled one.
      EXPECT_EQ(s, nullptr);
      if (c.check) c.check(EngineSettings{}, log);
    }
    // This runs after failed cases too, where s is null.
    settingsFreeRecord(&s);
    configFree(&cfg);
  }
}

// Without the shell's file the engine reads "ZEL.INI"; the settings set the
// client handle's scrambling mode and read FastIndex; readers of an old
// record keep it across a reload.
TEST(EngineSettings, ReadFromTheFallbackFileAndPublished) {
  std::string dir = testMakeDir("zelini");
  // "ZEL.INI" is a relative name, so the test moves to the directory that holds it. The working
  // directory stays changed afterwards.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ASSERT_TRUE(testWriteFile("ZEL.INI", logging(dir) + "[Server]\nMaximumThreads=3\nEncryption=1\nTermSize=30\n"));
  // FastIndex comes from the registry and not from the file, so it has to be in place before
  // settingsRead.
  ASSERT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 1), 0u);
  ZelHandle *client = engineGetClient();
  // The client handle must exist before the settings are read, because the read sets the
  // scrambling mode on it.
  ASSERT_EQ(zelCreateZel(client, "127.0.0.1", "", 1000, 1000), ZEL_OK);
  ASSERT_EQ(langInitialise(), 0);
  // Success is 1 here, while settingsReadConfig answers with a SETTINGS_ code.
  EXPECT_EQ(settingsRead(), 1);
  EXPECT_STREQ(settingsGetConfigFileName(), "ZEL.INI");
  ASSERT_NE(client->scrambleMode, nullptr);
  EXPECT_EQ(*client->scrambleMode, 1);
  EXPECT_EQ(engineFastIndex.load(), 1);
  // This reference takes the part of a reader that is still at work while the settings are read
  // again.
  std::shared_ptr<const EngineSettings> old = settingsGet();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->termSize, 30);

  // Encryption, TermSize and FastIndex all change, so a value left over from the first read would
  // show.
  ASSERT_TRUE(testWriteFile("ZEL.INI", logging(dir) + "[Server]\nMaximumThreads=3\nEncryption=0\nTermSize=40\n"));
  ASSERT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 0), 0u);
  EXPECT_EQ(settingsRead(), 1);
  EXPECT_EQ(settingsGet()->termSize, 40);
  EXPECT_EQ(old->termSize, 30);  // still readable: the old record lives while held
  EXPECT_EQ(*client->scrambleMode, 0);
  EXPECT_EQ(engineFastIndex.load(), 0);
  // The test gives up its own reference first; settingsFree then withdraws the published record,
  // and settingsGet answers with an empty pointer.
  old.reset();
  settingsFree();
  EXPECT_FALSE(settingsGet());
  elogClose();
  zelDestroyZel(client);
}

TEST(EngineSettings, DumpSection) {
  std::string path = testMakeDir("dump") + "/lang.cfg";
  ASSERT_TRUE(testWriteFile(path, "[LanguageTypes]\nDefault=English\n[English]\nLanguage=ENG\nEncoding = UTF-8\n"));
  // The section is found without regard to case, but its heading is printed as the file spells it.
  // The spaces around "=" are dropped. The caller owns the text and releases it with free.
  char *text = settingsDumpSection(path.c_str(), "english");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "[English]\nLanguage=ENG\nEncoding=UTF-8\n");
  std::free(text);
  // A missing section and an unreadable file give the same answer, null.
  EXPECT_EQ(settingsDumpSection(path.c_str(), "French"), nullptr);
  EXPECT_EQ(settingsDumpSection("/nonexistent/lang.cfg", "English"), nullptr);
}

TEST(EngineSettings, ConceptParsersForEverySlotAndTheGlobalOne) {
  ASSERT_EQ(langInitialise(), 0);
  // The language types of an earlier case may have made the engine's context.
  if (!engineGetTextContext()) {
    TextContext *context = nullptr;
    ASSERT_EQ(langCreateTextContext(&context), 0);
    // The engine keeps the context from here on; the test does not free it, and later tests find
    // it already made.
    engineSetTextContext(context);
  }
  // The slots must be set up first, since settingsCreateConceptParsers stores a parser in each of
  // them.
  engineInitThreadSlots();
  settingsCreateConceptParsers();
  ConceptParser *first = settingsGetGlobalConceptParser();
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < ENGINE_SLOT_COUNT; i++) EXPECT_NE(engineGetThreadSlot(i)->conceptParser, nullptr) << i;
  settingsCreateConceptParsers();  // again: the old parsers are destroyed (LeakSanitizer)
  EXPECT_NE(settingsGetGlobalConceptParser(), nullptr);
  // The operator precedence table.
  const int32_t *counts = nullptr;
  // A pointer to whole rows, so that rows[i][j] steps by SETTINGS_OPERATOR_ROW numbers for each i.
  const int32_t(*rows)[SETTINGS_OPERATOR_ROW] = nullptr;
  settingsGetOperatorLevels(&counts, &rows);
  ASSERT_NE(counts, nullptr);
  // counts[i] belongs to rows[i]; a count of 0, as at index 5, marks a level without entries.
  EXPECT_EQ(counts[1], 3);
  EXPECT_EQ(rows[0][0], 4);
  EXPECT_EQ(rows[2][2], 14);
  EXPECT_EQ(counts[5], 0);
}

// A reload reads the settings again and makes new concept parsers, with the
// reloading flag set only while it runs.
TEST(EngineSettings, ReloadReadsAgainAndMakesNewParsers) {
  std::string dir = testMakeDir("reload");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ASSERT_TRUE(testWriteFile("ZEL.INI", logging(dir) + "[Server]\nMaximumThreads=3\nSuggestTerms=7\n"));
  ASSERT_EQ(langInitialise(), 0);
  // The language types of an earlier case may have made the engine's context.
  if (!engineGetTextContext()) {
    TextContext *context = nullptr;
    ASSERT_EQ(langCreateTextContext(&context), 0);
    engineSetTextContext(context);
  }
  // The reload puts its new parsers into the slots, so these must exist before it runs.
  engineInitThreadSlots();
  engineReloadConfig();
  EXPECT_EQ(engineReloading.load(), 0);
  ASSERT_TRUE(settingsGet());
  EXPECT_EQ(settingsGet()->suggestTerms, 7);
  // Slot 2 stands as a sample for the others.
  ConceptParser *parser = engineGetThreadSlot(2)->conceptParser;
  ASSERT_NE(parser, nullptr);
  // The configuration names no directory for the tables; the expected one lies under the test's
  // working directory.
  EXPECT_STREQ(engineGetThreadSlot(2)->conversion.tableDirectory, (dir + "/langfiles").c_str());
  ASSERT_TRUE(testWriteFile("ZEL.INI", logging(dir) + "[Server]\nMaximumThreads=3\nSuggestTerms=9\n"));
  engineReloadConfig();
  EXPECT_EQ(settingsGet()->suggestTerms, 9);
  // The new pointer is not compared with the old one, because a new parser may be given the
  // address of the one just destroyed.
  EXPECT_NE(engineGetThreadSlot(2)->conceptParser, nullptr);
  elogClose();
}
