// config.db: the bytes written, checked at the documented offsets by an
// independent reader (Python's struct module), the read-back, every refusal
// with its message, the consistency check reverting changed structural
// settings, and a save killed between its temporary file and the rename.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/enginemain.h"
#include "engine/store/configdb.h"
#include "engine/store/enginesettings.h"
#include "engine/store/xmlfields.h"
#include "foundation/str.h"
#include "storetest.h"

namespace {

// A settings record with the structural values and hash field rows given.
struct Settings {
  // Owned by this struct. calloc zeroes the record, so a value the constructor does not set is 0
  // or null and the row count starts at 0.
  EngineSettings *s;
  // Each entry of trims becomes one hash field row, so {0, 1} gives two rows with the flags 0 and
  // 1. The texts are heap copies because the record owns and frees them.
  Settings(int32_t refHashes, std::initializer_list<int32_t> trims) {
    s = static_cast<EngineSettings *>(std::calloc(1, sizeof(EngineSettings)));
    s->diskHash = 100000;
    s->refHashes = refHashes;
    s->refDocs = 20;
    s->dyntermPath = strDup("/idx/dynterm");
    s->nodetablePath = strDup("/idx/nodetable");
    s->mainPath = strDup("/idx/main");
    for (int32_t trim : trims) {
      HashFieldEntry &row = s->hashFields[s->hashFieldCount++];
      row.fieldSpec = strDup(("*/REF" + std::to_string(s->hashFieldCount)).c_str());
      row.trimSpaces = trim;
    }
  }
  ~Settings() { settingsFreeRecord(&s); }
};

// configdbWrite takes the build from the digits after '#', here 4321, which the bytes test finds
// at offset 260.
constexpr const char *kKeyword = "$Id: //depot/v4/defs#4321 $";

// The file's fields as Python reads them at the documented offsets.
std::string pythonFields(const std::string &path) {
  // The header takes 272 bytes and the settings block follows. Its seven texts of 1024 bytes end
  // at 7168, where the creation value stands, and the 32 trim flags at 7192 end the file: 272 +
  // 7192 + 128 = 7592. The creation value is printed last, on its own line, so that the caller can
  // cut it off.
  std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "t=lambda o:d[o:o+1024].rstrip(b'\\0').decode()\n"
      "i=lambda o:struct.unpack_from('<i',d,o)[0]\n"
      "b=d[272:]\n"
      "print(len(d),d[:256].rstrip(b'\\0').decode(),d[256],d[257:260].hex(),i(260),i(264),i(268))\n"
      "print(t(272),t(272+1024),len(t(272+2048)),len(t(272+3072)),t(272+4096),t(272+5120),t(272+6144))\n"
      "print(i(272+7172),i(272+7176),i(272+7180),i(272+7184),i(272+7188),"
      "list(struct.unpack_from('<32i',d,272+7192)))\n"
      "print(i(272+7168))\n";
  std::string scriptPath = testMakeDir("py") + "/read.py";
  testWriteFile(scriptPath, script);
  std::string out;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns a string.
  EXPECT_EQ(testRunCommand("python3 " + scriptPath + " " + path, &out), 0);
  return out;
}

}  // namespace

TEST(ConfigDb, BytesAtTheDocumentedOffsets) {
  StoreLog log("configdblog");
  std::string dir = testMakeDir("configdb");
  Settings s(5000, {0, 1});
  ASSERT_EQ(configdbWrite(s.s, dir.c_str(), kKeyword), CONFIGDB_OK);
  std::string out = pythonFields(dir + "/config.db");
  // The file has 32 flag slots whatever the row count, so the two flags in use are followed by
  // thirty zeros.
  std::string trims = "[0, 1";
  for (int i = 2; i < 32; i++) trims += ", 0";
  trims += "]";
  std::string expected = "7592 VORNX_ZEL 1 000000 4321 317 0\n"
                         "PZEL " + std::string(kKeyword) + " 0 0 /idx/dynterm /idx/nodetable /idx/main\n"
                         "0 100000 5000 20 2 " + trims + "\n";
  // The search starts at size - 2 to step over the final newline, so it finds the one before the
  // last line. What comes up to it is compared exactly; the creation value after it differs
  // between runs and gets just a lower bound below.
  EXPECT_EQ(out.substr(0, out.rfind('\n', out.size() - 2) + 1), expected);
  long created = std::atol(out.substr(out.rfind('\n', out.size() - 2) + 1).c_str());
  EXPECT_GT(created, 1700000000L);

  // Read back through the engine's own reader.
  ConfigDbSettingsBlock block;
  // 317 is the lowest build this file admits, as the header states; the refusal test shows 316
  // turned away.
  ASSERT_EQ(configdbReadFile(&block, (dir + "/config.db").c_str(), 317), CONFIGDB_OK);
  EXPECT_STREQ(block.application, "PZEL");
  EXPECT_STREQ(block.revision, kKeyword);
  EXPECT_STREQ(block.mainPath, "/idx/main");
  EXPECT_EQ(block.refHashes, 5000);
  EXPECT_EQ(block.hashFieldCount, 2);
  EXPECT_EQ(block.trimSpaces[1], 1);
  EXPECT_EQ(block.created, created);

  // The engine's own build writes a build of at least the oldest reader.
  EXPECT_GE(configdbBuildNumber(ENGINE_BUILD_KEYWORD), CONFIGDB_OLDEST_READER);
  // A keyword without a '#' number gives -1, and configdbWrite then refuses to save instead of
  // storing a build no reader could compare.
  EXPECT_EQ(configdbBuildNumber("$Id: no number $"), -1);
  EXPECT_EQ(configdbWrite(s.s, dir.c_str(), "$Id: none $"), CONFIGDB_ERR_BUILD);
  EXPECT_TRUE(storeHas(log.text(), "Unable to determine PZEL build\n"));
}

// A text longer than 1024 bytes is cut to fill its field, with no zero byte at the end, so a
// reader has to bound each text by the field size.
TEST(ConfigDb, LongTextsFillTheirFieldsWithoutTerminator) {
  std::string dir = testMakeDir("configdblong");
  Settings s(5000, {0});
  // The record owns its path, so the old copy is freed before the replacement goes in; the
  // destructor frees the replacement.
  std::free(s.s->mainPath);
  s.s->mainPath = strDup(std::string(1500, 'm').c_str());
  ASSERT_EQ(configdbWrite(s.s, dir.c_str(), kKeyword), CONFIGDB_OK);
  std::string bytes = testReadFile(dir + "/config.db");
  // The 1500 characters must not push later fields along: the size stays 7592, and the last 'm' is
  // the byte just before the creation value at 272 + 7168.
  ASSERT_EQ(bytes.size(), 7592u);
  EXPECT_EQ(bytes.substr(272 + 6144, 1024), std::string(1024, 'm'));
  EXPECT_EQ(bytes[272 + 7168 - 1], 'm');
}

// Each row is a variation of one good file, written over the same path and read with the build
// given, so a refusal comes from the row's single change.
TEST(ConfigDb, RefusedFiles) {
  StoreLog log("configdbbad");
  std::string dir = testMakeDir("configdbbad");
  Settings s(5000, {0});
  ASSERT_EQ(configdbWrite(s.s, dir.c_str(), kKeyword), CONFIGDB_OK);
  std::string good = testReadFile(dir + "/config.db");
  std::string path = dir + "/test.db";
  // Byte 256 is the platform, 1 in a good file. Cutting at 272 leaves a whole header without
  // settings, while 271 is one byte short of the header, and the two have different codes and
  // messages. The build -1 is what a keyword without a number yields.
  struct Row {
    const char *name;
    std::string bytes;
    int32_t build;
    int rc;
    std::string message;
  } rows[] = {
      {"good", good, 4321, CONFIGDB_OK, ""},
      {"platform 2", good.substr(0, 256) + '\2' + good.substr(257), 4321, CONFIGDB_ERR_PLATFORM,
       "Fatal Error: This database was created on an incompatible platform. Exiting\n"},
      {"header only", good.substr(0, 272), 4321, CONFIGDB_ERR_SHORT,
       "File " + path + " is shorter than expected. Exiting\n"},
      {"short header", good.substr(0, 271), 4321, CONFIGDB_ERR_HEADER,
       "Fatal Error: Cannot read header of " + path + ". Exiting\n"},
      {"newer reader", good, 316, CONFIGDB_ERR_NEWER,
       "The database was created by a newer version of the PZEL. Exiting\n"},
      {"no build", good, -1, CONFIGDB_ERR_BUILD, "Error: Unable to determine product build\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(testWriteFile(path, r.bytes));
    ConfigDbSettingsBlock block;
    EXPECT_EQ(configdbReadFile(&block, path.c_str(), r.build), r.rc);
    // An empty message means that the log is not searched, not that it has to be empty.
    if (!r.message.empty()) {
      EXPECT_TRUE(storeHas(log.text(), r.message));
    }
  }
  ConfigDbSettingsBlock block;
  std::string missing = dir + "/missing.db";
  EXPECT_EQ(configdbReadFile(&block, missing.c_str(), 4321), CONFIGDB_ERR_OPEN);
  EXPECT_TRUE(storeHas(log.text(), "Cannot read " + missing + ". Exiting\n"));
  EXPECT_EQ(configdbRead(&block, missing.c_str()), -1);
}

TEST(ConfigDb, CheckRevertsStructuralSettings) {
  StoreLog log("configdbcheck");
  std::string dir = testMakeDir("configdbcheck");
  {
    // The inner scope frees this record before the check runs, so the old values can come from the
    // file alone.
    Settings stored(5000, {0, 1});
    ASSERT_EQ(configdbWrite(stored.s, dir.c_str(), ENGINE_BUILD_KEYWORD), CONFIGDB_OK);
  }
  // RefHashes changed, one reference property removed, TrimSpaces flipped.
  Settings now(6000, {1});
  // RefDocs differs from the stored 20, while DiskHash keeps its stored value, so the log must not
  // name DiskHash below.
  now.s->refDocs = 99;
  XmlFieldTable *fields = nullptr;
  ASSERT_EQ(xmlfieldsWriteNew(dir.c_str(), XMLFIELDS_FILE_NAME), XMLFIELDS_OK);
  ASSERT_EQ(xmlfieldsOpen(&fields, dir.c_str(), XMLFIELDS_FILE_NAME, 0), XMLFIELDS_OK);
  ASSERT_EQ(configdbCheckSettings(now.s, dir.c_str(), fields), CONFIGDB_OK);
  EXPECT_EQ(now.s->refHashes, 5000);
  EXPECT_EQ(now.s->refDocs, 20);
  EXPECT_EQ(now.s->diskHash, 100000);
  // The stored count wins over the single row configured now. Row 0 goes back from flag 1 to the
  // stored 0, and row 1, known just from the file, gets its flag but no field specification.
  EXPECT_EQ(now.s->hashFieldCount, 2);
  EXPECT_EQ(now.s->hashFields[0].trimSpaces, 0);
  EXPECT_EQ(now.s->hashFields[1].fieldSpec, nullptr);  // a row that matches no field
  EXPECT_EQ(now.s->hashFields[1].trimSpaces, 1);
  // Adding the name again returns the id the check has already put into the record, which shows
  // that the field was registered in this table.
  EXPECT_EQ(now.s->bestTermsFieldId, xmlfieldsAddField(fields, "ZELBESTTERMS", 0));
  EXPECT_GT(now.s->bestTermsFieldId, 0);
  std::string text = log.text();
  EXPECT_TRUE(storeHas(text, "The 'RefHashes' parameter cannot be changed without re-initialising. Reverting to "
                             "old value 5000\n"));
  EXPECT_TRUE(storeHas(text, "The 'RefDocs' parameter cannot be changed without re-initialising. Reverting to old "
                             "value 20\n"));
  EXPECT_FALSE(storeHas(text, "'DiskHash'")) << text;
  EXPECT_TRUE(storeHas(text, "The number of reference fields cannot be changed without re-initialising. Reverting "
                             "to old value\n"));
  EXPECT_TRUE(storeHas(text, "Warning. The 0 hashfield differs from the settings in the config file. Using "
                             "previous configuration\n"));
  EXPECT_TRUE(storeHas(text, "Warning. The 1 hashfield differs"));  // the appended row takes the stored flag

  // An added reference property keeps the stored count.
  Settings more(5000, {0, 1, 0});
  // The check also runs without a field table. Three rows shrink to the stored two, and the row
  // past the count loses its specification.
  ASSERT_EQ(configdbCheckSettings(more.s, dir.c_str(), nullptr), CONFIGDB_OK);
  EXPECT_EQ(more.s->hashFieldCount, 2);
  EXPECT_EQ(more.s->hashFields[2].fieldSpec, nullptr);
  xmlfieldsFree(&fields);

  EXPECT_EQ(configdbCheckSettings(more.s, (dir + "/none").c_str(), nullptr), CONFIGDB_ERR_OPEN);
}

TEST(ConfigDb, CrashBetweenTemporaryFileAndRenameKeepsTheOldFile) {
  std::string dir = testMakeDir("configdbcrash");
  Settings first(5000, {0});
  ASSERT_EQ(configdbWrite(first.s, dir.c_str(), kKeyword), CONFIGDB_OK);
  std::string before = testReadFile(dir + "/config.db");
  // Every structural value that varies here differs from the first record, so a partly replaced
  // file could not compare equal.
  Settings second(7000, {1, 1});
  // The kill has to be confirmed: if the save ran to its end or never reached a sync, the
  // comparison below would prove nothing about a crash.
  EXPECT_TRUE(storeKillAtFirstSync([&] { configdbWrite(second.s, dir.c_str(), kKeyword); }));
  EXPECT_EQ(testReadFile(dir + "/config.db"), before);
}
