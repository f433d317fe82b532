// Encoding ids and names, XML declaration detection, and the table loader:
// family results, the ISO overlay, the built-in Windows-1252 table, the
// Shift-JIS middle dot and concurrent first use.
#include "foundation/encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/charset.h"
#include "service/globallog.h"
#include "support/testutil.h"

namespace {

std::string tableDir() { return std::string(TAMRIX_SOURCE_DIR) + "/foundation/tables"; }

std::string tableFile(const std::string &name) { return testReadFile(tableDir() + "/" + name); }

// A table directory holding copies of the named shipped files.
std::string dirWith(const std::string &stem, const std::vector<std::string> &names) {
  std::string dir = testMakeDir(stem);
  for (const std::string &name : names)
    EXPECT_TRUE(testWriteFile(dir + "/" + name, tableFile(name)));
  return dir;
}

} // namespace

TEST(EncodingNames, LookupsByIdAndName) {
  EXPECT_EQ(charsetGetEncodingId("utf8"), 1);
  EXPECT_EQ(charsetGetEncodingId(""), -1);
  EXPECT_EQ(charsetGetEncodingId(nullptr), -1);
  EXPECT_EQ(charsetLookupEncodingName("northerneuropean_iso"), 25);
  EXPECT_EQ(charsetGetEncodingIdFromIana("shift_jis"), 19);
  EXPECT_EQ(charsetGetEncodingIdFromIana("iso-8859-1"), 0);
  EXPECT_EQ(charsetGetEncodingIdFromIana("windows-1252"), 27);
  EXPECT_EQ(charsetGetEncodingIdFromIana("latin1"), -1);
  EXPECT_STREQ(charsetGetIanaName(-2), "Default");
  EXPECT_STREQ(charsetGetIanaName(33), "Unknown");
  EXPECT_STREQ(charsetGetIanaName(18), "KS_C_5601-1987");
  EXPECT_STREQ(charsetGetEncodingName(-2), "Default");
  EXPECT_STREQ(charsetGetEncodingName(-1), "Unknown");
  EXPECT_STREQ(charsetGetEncodingName(32), "LATIN9");
  EXPECT_EQ(charsetIsValidEncoding(33), 0);
  EXPECT_EQ(charsetIsValidEncoding(0), 1);
  int singles = 0;
  for (int id = -3; id < 40; id++)
    singles += charsetIsSingleByte(id);
  EXPECT_EQ(singles, 25);
  EXPECT_EQ(charsetIsSingleByte(16), 0);
  for (int id = 0; id < CHARSET_COUNT; id++) {
    EXPECT_EQ(charsetGetEncodingId(charsetGetEncodingName(id)), id);
    EXPECT_EQ(charsetGetEncodingIdFromIana(charsetGetIanaName(id)), id);
  }
}

TEST(EncodingNames, XmlDeclaration) {
  EXPECT_EQ(charsetDetectXmlEncoding("<?xml version=\"1.0\" encoding = 'windows-1251'?><a/>"), 9);
  EXPECT_EQ(charsetDetectXmlEncoding("<?xml version=\"1.0\" encoding=\r\n\"UTF-8\"?>"), 1);
  EXPECT_EQ(charsetDetectXmlEncoding("<?xml version=\"1.0\"?><a/>"), -1);
  EXPECT_EQ(charsetDetectXmlEncoding("<a encoding=\"UTF-8\"/>"), -1);
  EXPECT_EQ(charsetDetectXmlEncoding("<?xml encoding=\"UTF-8'?>"), -1);
  EXPECT_EQ(charsetDetectXmlEncoding("<?xml encoding=\"koi8\"?>"), -1);
  EXPECT_EQ(charsetDetectXmlEncoding(nullptr), -1);
  char *text = charsetReplaceEncodingName("<?xml encoding=\"Windows-1251\"?>", 9, 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "<?xml encoding=\"UTF-8\"?>");
  free(text);
}

// A family loads as a whole: a missing first file fails it even when the
// last one is there, and it is tried again (and succeeds) once the file
// exists.
TEST(EncodingLoad, FamilyFailsWhenAnyFileIsMissing) {
  std::string dir = dirWith("cyr", {"TB_cyrillickoi8_ucs2.txt", "TB_cyrillicdos_ucs2.txt"});
  EXPECT_EQ(charsetLoadTables(CHARSET_CYRILLIC, dir.c_str()), -3);
  EXPECT_EQ(charsetLoadTables(CHARSET_LATIN9, dir.c_str()), -3);
  EXPECT_EQ(charsetLoadTables(CHARSET_UTF8, dir.c_str()), -1);
  EXPECT_EQ(charsetLoadTables(CHARSET_GREEK_ISO, dir.c_str()), -1);
  ASSERT_TRUE(testWriteFile(dir + "/TB_cyrillic_ucs2.txt", tableFile("TB_cyrillic_ucs2.txt")));
  EXPECT_EQ(charsetLoadTables(CHARSET_CYRILLIC, dir.c_str()), 0);
  // The Chinese traditional family needs its overlay file as well.
  std::string big5 = dirWith("big5", {"TB_chtraditional_ucs2.txt"});
  EXPECT_EQ(charsetLoadTables(CHARSET_CHINESETRADITIONAL, big5.c_str()), -3);
  ASSERT_TRUE(testWriteFile(big5 + "/TB_ucs2chsimp_ucs2chtrad.txt", "4e07 842c\nnot a line\n"));
  EXPECT_EQ(charsetLoadTables(CHARSET_CHINESETRADITIONAL, big5.c_str()), -3);
  ASSERT_TRUE(testWriteFile(big5 + "/TB_ucs2chsimp_ucs2chtrad.txt", "4e07 842c\r\n"));
  EXPECT_EQ(charsetLoadTables(CHARSET_CHINESETRADITIONAL, big5.c_str()), 0);
}

// Missing and corrupt table files are written to the global log.
TEST(EncodingLoad, FailuresAreLogged) {
  std::string log = testMakeDir("log") + "/global.log";
  logSetGlobalPath(log.c_str(), 0);
  std::string dir = testMakeDir("empty");
  EXPECT_EQ(charsetLoadTables(CHARSET_LATIN9, dir.c_str()), -3);
  EXPECT_EQ(charsetLoadTables(CHARSET_KOREAN, dir.c_str()), -3);
  std::string big5 = dirWith("corrupt", {"TB_chtraditional_ucs2.txt"});
  ASSERT_TRUE(testWriteFile(big5 + "/TB_ucs2chsimp_ucs2chtrad.txt", "4e07\n"));
  EXPECT_EQ(charsetLoadTables(CHARSET_CHINESETRADITIONAL, big5.c_str()), -3);
  std::string text = testReadFile(log);
  EXPECT_NE(text.find(":ERROR: ERROR: Could not load file " + dir + "/TB_latin9_ucs2.txt\n"), std::string::npos) << text;
  EXPECT_NE(text.find(":ERROR: Could not load file TB_korean_ucs2.txt\n"), std::string::npos) << text;
  EXPECT_NE(text.find(":ERROR: Corrupt file TB_ucs2chsimp_ucs2chtrad.txt\n"), std::string::npos) << text;
  logSetGlobalPath("", 1);
}

// The ISO section is laid over the twin only, and a byte that takes a new
// character gives up its old Windows one in both directions.
TEST(EncodingLoad, IsoOverlayReplacesWindowsCells) {
  std::string dir = dirWith("greek", {"TB_greek_ucs2.txt"});
  ASSERT_TRUE(testWriteFile(dir + "/TB_iso8859.txt",
                            "// iso overrides\n\nGREEK\nXX:A1 = U+02BD : MODIFIER LETTER\n"
                            "XX:80 = U+0000 : <unassigned>\nend\nXX:A2 = U+02BE : NOT READ\n"));
  ASSERT_EQ(charsetLoadTables(CHARSET_GREEK, dir.c_str()), 0);
  const CharsetByteTable *windows = nullptr, *iso = nullptr;
  ASSERT_EQ(charsetGetByteTable(CHARSET_GREEK, dir.c_str(), &windows), 0);
  ASSERT_EQ(charsetGetByteTable(CHARSET_GREEK_ISO, dir.c_str(), &iso), 0);
  EXPECT_EQ(iso->forward[0xa1], 0x02bd);
  EXPECT_EQ(iso->reverse[0x02bd], 0xa1);
  EXPECT_EQ(iso->reverse[0x0385], 0);   // the Windows character of A1
  EXPECT_EQ(iso->forward[0x80], 0);     // no character
  EXPECT_EQ(iso->reverse[0x20ac], 0);   // the euro sign was Windows 0x80
  EXPECT_EQ(iso->forward[0xa2], 0x0386); // the section ended before A2
  EXPECT_EQ(windows->forward[0xa1], 0x0385);
  EXPECT_EQ(windows->reverse[0x20ac], 0x80);
  // Back to the shipped tables for the other tests of this process.
  ASSERT_EQ(charsetLoadTables(CHARSET_GREEK, tableDir().c_str()), 0);
}

// The shipped ISO sections give exactly iconv's ISO tables (checked in the
// charset tests); here: no Windows-only character survives in a twin.
TEST(EncodingLoad, ShippedTwinsHoldNoWindowsOnlyCharacters) {
  ASSERT_EQ(charsetLoadTables(CHARSET_CYRILLIC, tableDir().c_str()), 0);
  const CharsetByteTable *iso = nullptr;
  ASSERT_EQ(charsetGetByteTable(CHARSET_CYRILLIC_ISO, tableDir().c_str(), &iso), 0);
  EXPECT_EQ(iso->reverse[0x201e], 0); // „ is Windows-1251 0x84 only
  EXPECT_EQ(iso->reverse[0x0410], 0xb0);
  EXPECT_EQ(iso->forward[0x84], 0x84);
}

// Without "TB_ascii_ucs2.txt" the first load writes it (creating the missing
// directories) and reads it: 256 lines, no line end after the last, and the
// same text as the shipped file.
TEST(EncodingLoad, BuiltinAsciiTableIsWritten) {
  std::string dir = testMakeDir("ascii") + "/lang/files";
  ASSERT_EQ(charsetLoadTables(CHARSET_ASCII, dir.c_str()), 0);
  std::string written = testReadFile(dir + "/TB_ascii_ucs2.txt");
  EXPECT_EQ(written, tableFile("TB_ascii_ucs2.txt"));
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 255);
  EXPECT_EQ(written.substr(0, 8), "0x0-0x0\n");
  EXPECT_NE(written.find("\n0x80-0x20ac\n"), std::string::npos);
  EXPECT_EQ(written.substr(written.size() - 10), "\n0xff-0xff");
  const CharsetByteTable *table = nullptr;
  ASSERT_EQ(charsetGetByteTable(CHARSET_ASCII, dir.c_str(), &table), 0);
  EXPECT_EQ(table->forward[0x80], 0x20ac);
  EXPECT_EQ(table->forward[0x81], 0x81);
  EXPECT_EQ(table->reverse[0x178], 0x9f);
}

TEST(EncodingLoad, ShiftJisMiddleDotAndLineRules) {
  const CharsetPairTable *sjis = nullptr;
  ASSERT_EQ(charsetGetPairTable(CHARSET_SHIFTJIS, tableDir().c_str(), &sjis), 0);
  EXPECT_EQ(sjis->reverse[0x30fb], 0x4581);
  EXPECT_EQ(sjis->forward[0x4081], 0x3000);
  EXPECT_EQ(sjis->forward[0x2081], 0x30fb);
  // A file with odd lines: bad numbers and out-of-range cells are skipped,
  // CR LF line ends are fine, a short file leaves the rest empty.
  std::string dir = testMakeDir("odd");
  ASSERT_TRUE(testWriteFile(dir + "/TB_latin3_ucs2.txt",
                            "0x41-0x391\r\n300-0x41\nzz-12\n0x42-0x10000\n066-0102\nno dash\n"));
  ASSERT_EQ(charsetLoadTables(CHARSET_LATIN3, dir.c_str()), 0);
  const CharsetByteTable *t = nullptr;
  ASSERT_EQ(charsetGetByteTable(CHARSET_LATIN3, dir.c_str(), &t), 0);
  EXPECT_EQ(t->forward[0x41], 0x391);
  EXPECT_EQ(t->forward[0x42], 0);
  EXPECT_EQ(t->forward[066], 0102);
  EXPECT_EQ(t->forward[0x43], 0);
  EXPECT_EQ(t->reverse[0x391], 0x41);
  ASSERT_EQ(charsetLoadTables(CHARSET_LATIN3, tableDir().c_str()), 0);
}

TEST(EncodingLoad, EntityList) {
  ASSERT_EQ(charsetLoadTables(CHARSET_ASCII, tableDir().c_str()), 0);
  EXPECT_EQ(charsetIsEntity(256), 1);
  EXPECT_EQ(charsetIsEntity(65), 0);
  EXPECT_EQ(charsetIsEntity(0xe9), 0);
  EXPECT_EQ(charsetIsEntity(0x20ac), 0); // Windows-1252 has the euro sign
  EXPECT_EQ(charsetIsEntity(0xd800), 0);
  EXPECT_EQ(charsetIsEntity(0xfeff), 0);
  EXPECT_EQ(charsetIsEntity(0x4e00), 1);
  EXPECT_EQ(charsetIsEntity(0x10000), 0);
}

// Many threads converting with a family nobody loaded yet all succeed and
// agree.
TEST(EncodingLoad, ConcurrentFirstUse) {
  std::string dir = dirWith("threads", {"TB_korean_ucs2.txt", "TB_unicode_entities.txt"});
  ConversionContext ctx{dir.data(), -1};
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      char *out = nullptr;
      int n = 0;
      if (charsetConvert(CHARSET_UTF8, CHARSET_KOREAN, "\xea\xb0\x80", 3, &out, &n, &ctx) == 0)
        results[t].assign(out, n);
      free(out);
    });
  }
  for (std::thread &th : threads)
    th.join();
  for (const std::string &r : results)
    EXPECT_EQ(r, "\xb0\xa1");
}
