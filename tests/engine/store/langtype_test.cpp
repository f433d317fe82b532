// Language types from [LanguageTypes]: the table and its lookups, the
// default type, the refusals with their messages, and language.dat: a code's
// section added on its first use (scrambled, read back by our own
// unscrambler), accepted on later starts, a changed type refused with the
// stored settings written out for the user, and a save killed between its
// temporary file and the rename.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/store/enginesettings.h"
#include "engine/store/langtype.h"
#include "foundation/encoding.h"
#include "foundation/scramble.h"
#include "foundation/str.h"
#include "storetest.h"
#include "text/langstart.h"

namespace {

// The type section the tests append after their [LanguageTypes] list. Language is written in mixed
// case on purpose of comparison: lookups return "ENGLISH", while language.dat keeps "English" as
// typed. Stemming=off is an extra setting that has to reach the stored section too.
const std::string kEnglish = "[englishASCII]\nLanguage=English\nEncoding=ASCII\nLanguageCode=1\nStemming=off\n";

// Stands for one installation whose directory outlives each start. Calling configure again on the
// same object acts as a restart: settings and log are replaced, but main/language.dat stays, so
// the second run meets the codes stored by the first.
struct TypeRun {
  std::string dir;       // holds engine.cfg and main/
  EngineSettings *s = nullptr;
  // Stays -1 until langtypeConfigure has run. The tests then expect 1 when at least one user type
  // was accepted and 0 when none was.
  int rc = -1;
  // Holds the messages of the latest configure only, so a test can check that a restart did not
  // repeat an earlier message.
  std::string log;

  explicit TypeRun(const std::string &dirIn) : dir(dirIn) {}
  ~TypeRun() { settingsFreeRecord(&s); }

  // The ASSERT macros return from this function only, not from the calling test. After such an
  // early exit rc and log keep their previous values, which is why callers check rc themselves.
  void configure(const std::string &types) {
    ASSERT_EQ(langInitialise(), 0);
    std::string path = dir + "/engine.cfg";
    ASSERT_TRUE(testWriteFile(path, types));
    ConfigFile *cfg = nullptr;
    ASSERT_EQ(configOpenWritable(&cfg, path.c_str()), 0);
    settingsFreeRecord(&s);
    // Zeroed memory makes each field not set below read as null or 0. The record belongs to this
    // object and is released by the next configure or by the destructor.
    s = static_cast<EngineSettings *>(std::calloc(1, sizeof(EngineSettings)));
    s->mainPath = strDup((dir + "/main").c_str());
    s->languageDirectory = strDup(dir.c_str());
    // Created before the call so that its messages are captured; the text is copied out before
    // this local goes out of scope.
    StoreLog l("langlog");
    rc = langtypeConfigure(cfg, s);
    log = l.text();
    // The configuration is released before the tests query the table, so what they read must not
    // depend on it.
    configFree(&cfg);
  }
  std::string persistentText() const {
    std::string text = testReadFile(dir + "/main/language.dat");
    // XOR with the same key byte restores the original character. One key byte is fetched per
    // character, in file order.
    for (char &c : text) c = static_cast<char>(c ^ scrambleGetValueByte());
    return text;
  }
};

}  // namespace

TEST(LangType, FirstStartStoresTheTypeAndLaterStartsAcceptIt) {
  TypeRun run(testMakeDir("langtype"));
  run.configure("[LanguageTypes]\n0=englishASCII\n" + kEnglish);
  ASSERT_EQ(run.rc, 1) << run.log;
  // Two entries from one configured type: genericutf8 is built in at index 0, and englishASCII
  // follows at index 1.
  EXPECT_EQ(langtypeGetCount(), 2);
  const LanguageTypeConfig *generic = langtypeFindByName("genericutf8");
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(generic->code, 0);
  EXPECT_EQ(generic->encoding, 1);
  EXPECT_EQ(generic->languageId, -3);
  EXPECT_STREQ(generic->language, "none");
  EXPECT_EQ(langtypeIndexForCode(0), -1);  // the built-in type is not found by code
  EXPECT_EQ(langtypeIndexForCode(1), 1);
  EXPECT_STREQ(langtypeGetLanguage(1), "ENGLISH");
  EXPECT_EQ(langtypeGetEncoding(1), charsetGetEncodingId("ASCII"));
  EXPECT_EQ(langtypeGetEncoding(2), -1);
  EXPECT_EQ(langtypeGetLanguage(256), nullptr);
  // Type names match regardless of letter case.
  EXPECT_EQ(langtypeCodeForName("ENGLISHascii"), 1);
  EXPECT_EQ(langtypeCodeForName("none"), 0);
  EXPECT_EQ(langtypeFindByName(""), nullptr);
  char *owner = nullptr;
  // A return of 0 means the code is taken; the owner's name is handed over as an allocation that
  // the caller frees. A free code, as 2 is below, returns 1, and the name pointer may then be
  // null.
  EXPECT_EQ(langtypeCodeOwner(1, &owner), 0);
  EXPECT_STREQ(owner, "englishASCII");
  std::free(owner);
  EXPECT_EQ(langtypeCodeOwner(2, nullptr), 1);
  EXPECT_NE(langtypeGetIndexProfile(), nullptr);
  // No DefaultLanguageType is configured, so the first listed type supplies the default name,
  // language, code and encoding.
  EXPECT_STREQ(run.s->defaultLanguageType, "englishASCII");
  EXPECT_STREQ(run.s->defaultLanguage, "ENGLISH");
  EXPECT_EQ(run.s->defaultLanguageCode, 1);
  EXPECT_EQ(run.s->defaultEncoding, charsetGetEncodingId("ASCII"));
  EXPECT_TRUE(storeHas(run.log, "Created persistent language information file.\n"));
  EXPECT_TRUE(storeHas(run.log, "LanguageCode '1' is new.  Adding info to persistent data file.\n"));
  EXPECT_TRUE(storeHas(run.log, "Default language is ENGLISH\n"));
  EXPECT_TRUE(storeHas(run.log, "Default encoding is ASCII\n"));

  std::string raw = testReadFile(run.dir + "/main/language.dat");
  ASSERT_FALSE(raw.empty());
  EXPECT_NE(raw[0], '[');  // stored scrambled
  std::string text = run.persistentText();
  // The stored section is headed by the code instead of the type name, so the name is kept in an
  // added Name line at the end.
  EXPECT_TRUE(storeHas(text, "[1]\r\nLanguage=English\r\nEncoding=ASCII\r\nLanguageCode=1\r\nStemming=off\r\n"
                             "Name=englishASCII\r\n"))
      << text;

  run.configure("[LanguageTypes]\n0=englishASCII\n" + kEnglish);
  ASSERT_EQ(run.rc, 1);
  EXPECT_TRUE(storeHas(run.log, "Loaded persistent language information file.\n"));
  EXPECT_TRUE(storeHas(run.log, "Language Type \"englishASCII\" is correctly configured. LanguageCode = 1 "
                                "Language = English Encoding = ASCII\n"));
  EXPECT_FALSE(storeHas(run.log, "is new"));
  // Accepting a known type must leave the stored text as it was, with no second [1] section.
  EXPECT_EQ(run.persistentText(), text);
}

TEST(LangType, ChangedTypeIsRefusedAndItsStoredSettingsWrittenOut) {
  TypeRun run(testMakeDir("langchange"));
  run.configure("[LanguageTypes]\n0=englishASCII\n" + kEnglish);
  ASSERT_EQ(run.rc, 1);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // LanguageCode1.txt is expected in the working directory, so the run is moved into the test
  // directory. The paths built from dir are used after this move and must therefore be absolute.
  ASSERT_EQ(chdir(run.dir.c_str()), 0);
  // Code 1 was stored with ASCII and now claims UTF8. This is the only type listed, so refusing it
  // leaves no user type and rc becomes 0.
  run.configure("[LanguageTypes]\n0=englishASCII\n[englishASCII]\nLanguage=English\nEncoding=UTF8\n"
                "LanguageCode=1\n");
  // Restored before the checks. A failed ASSERT inside configure does not skip this, because it
  // leaves only configure.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(run.rc, 0);
  EXPECT_TRUE(storeHas(run.log, "Error: LanguageCode '1' is incorrectly configured, '1' was previously used with "
                                "Language 'English' and encoding 'ASCII'\n"));
  EXPECT_TRUE(storeHas(run.log, "Error: Please see 'LanguageCode1.txt' for the correct settings for this type.\n"));
  EXPECT_TRUE(storeHas(run.log, "Error: No user defined languages configured.\n"));
  std::string written = testReadFile(run.dir + "/LanguageCode1.txt");
  // The written section is headed by the type name again, ready for a configuration file, so the
  // Name line of the stored form must be gone.
  EXPECT_TRUE(storeHas(written, "[englishASCII]\r\nLanguage=English\r\nEncoding=ASCII\r\nLanguageCode=1\r\n"));
  EXPECT_FALSE(storeHas(written, "Name="));
}

TEST(LangType, ConfigurationsThatAreRefusedOrSkipped) {
  // A bad type is skipped by itself, so rc depends on what remains: with code 3 used twice,
  // "first" survives and rc is 1, whereas a lone type with code 0 leaves nothing and rc is 0. An
  // unknown encoding does not cost the type its place; it falls back to the default encoding.
  struct Row {
    const char *name;
    std::string config;
    int rc;
    std::string message;
  } rows[] = {
      {"no types", "[LanguageTypes]\nLanguageDirectory=.\n", 0, "Error: No user defined languages configured.\n"},
      {"code 0", "[LanguageTypes]\n0=t\n[t]\nLanguage=ENGLISH\nEncoding=UTF8\nLanguageCode=0\n", 0,
       "Error: The language code [0] for language type '[t]' is invalid.  The language code must be greater than 0 "
       "and less than 256\n"},
      {"code 256", "[LanguageTypes]\n0=t\n[t]\nLanguage=ENGLISH\nEncoding=UTF8\nLanguageCode=256\n", 0,
       "The language code [256] for language type '[t]' is invalid."},
      {"no section", "[LanguageTypes]\n0=missing\n", 0,
       "Error: The language type '[missing]' is has no section in the configuration file\n"},
      {"no encoding", "[LanguageTypes]\n0=t\n[t]\nLanguage=ENGLISH\nLanguageCode=4\n", 0,
       "Error: Language type '[t]' is missing at least of the following settings: \"Language\", or \"Encoding\"\n"},
      {"code twice",
       "[LanguageTypes]\n0=first\n1=second\n[first]\nLanguage=ENGLISH\nEncoding=UTF8\nLanguageCode=3\n"
       "[second]\nLanguage=FRENCH\nEncoding=UTF8\nLanguageCode=3\n",
       1,
       "Error: The language code for language type '[second]' is not unique.  Language type '[first]' is also "
       "using code 3\n"},
      {"unknown language", "[LanguageTypes]\n0=t\n1=englishASCII\n[t]\nLanguage=KLINGON\nEncoding=UTF8\nLanguageCode=5\n" + kEnglish,
       1, "Error: : Invalid Language specified: KLINGON\n"},
      {"unknown encoding", "[LanguageTypes]\n0=t\n[t]\nLanguage=FRENCH\nEncoding=EBCDIC9\nLanguageCode=6\n", 1,
       "Unknown encoding \"EBCDIC9\" specified in language type t. Using default.\n"},
      {"default skipped",
       "[LanguageTypes]\nDefaultLanguageType=t\n0=t\n1=englishASCII\n[t]\nLanguage=KLINGON\nEncoding=UTF8\n"
       "LanguageCode=5\n" + kEnglish,
       1,
       "Unable to load the chosen default language type. Using first configured language. Type: englishASCII, "
       "Lang: ENGLISH, Enc: 0, LangCode: 1\n"},
      {"multi stem",
       "[LanguageTypes]\n0=englishASCII\nAdditionalMultiStemLanguageCSVs=englishASCII,nothing\n" + kEnglish, 1,
       "Warning: Invalid LanguageType specified in \"AdditionalMultiStripLanguageCSVs\" setting: nothing\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    TypeRun run(testMakeDir("langrows"));
    run.configure(r.config);
    EXPECT_EQ(run.rc, r.rc);
    // Matches part of the log, so a row may give just a piece of the message.
    EXPECT_TRUE(storeHas(run.log, r.message)) << run.log;
  }
  TypeRun multi(testMakeDir("langmulti"));
  multi.configure("[LanguageTypes]\n0=englishASCII\nAdditionalMultiStemLanguageCSVs=englishASCII,nothing\n" + kEnglish);
  // The shared pointer keeps this table alive while its fields are read.
  std::shared_ptr<const LanguageTypeConfigTable> t = langtypeGetTable();
  ASSERT_NE(t, nullptr);
  // Two names were listed; "nothing" is dropped with a warning, leaving the single entry 1 for
  // englishASCII.
  EXPECT_EQ(t->multiStemCount, 1);
  EXPECT_EQ(t->multiStemList[0], 1);
}

TEST(LangType, CrashBetweenTemporaryFileAndRenameKeepsLanguageDat) {
  TypeRun run(testMakeDir("langcrash"));
  run.configure("[LanguageTypes]\n0=englishASCII\n" + kEnglish);
  ASSERT_EQ(run.rc, 1);
  std::string before = testReadFile(run.dir + "/main/language.dat");
  // Adding code 2 forces a write to language.dat; repeating the first configuration would not need
  // one.
  std::string two = "[LanguageTypes]\n0=englishASCII\n1=french\n" + kEnglish +
                    "[french]\nLanguage=FRENCH\nEncoding=UTF8\nLanguageCode=2\n";
  // The save is stopped at its first sync, before the rename, so language.dat must still equal the
  // one-type file byte for byte.
  EXPECT_TRUE(storeKillAtFirstSync([&] { run.configure(two); }));
  EXPECT_EQ(testReadFile(run.dir + "/main/language.dat"), before);
  run.configure(two);  // the next start adds the code whole
  EXPECT_EQ(run.rc, 1);
  EXPECT_TRUE(storeHas(run.persistentText(), "[2]\r\nLanguage=FRENCH\r\n"));
  langtypeFreeTable();
  // Freeing the table removes the built-in type as well, so the count drops to 0 and not to 1.
  EXPECT_EQ(langtypeGetCount(), 0);
}
