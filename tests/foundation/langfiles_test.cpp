// The carried table archive: a real zip (checked with unzip) holding every
// shipped table file byte for byte, unpacked into the current directory
// without overwriting anything; tables loaded straight from it without
// writing into the current directory.
#include "foundation/langfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/charset.h"
#include "support/testutil.h"

namespace {

std::string tableDir() { return std::string(TAMRIX_SOURCE_DIR) + "/foundation/tables"; }

// Names only, in whatever order the directory yields them. Files without the TB_ prefix are passed
// over, because only tables are expected in the archive.
std::vector<std::string> shippedTables() {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(tableDir())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("TB_", 0) == 0)
      names.push_back(name);
  }
  return names;
}

} // namespace

TEST(Langfiles, ArchiveIsAZipOfTheShippedTables) {
  size_t length = 0;
  const unsigned char *bytes = langfilesArchive(&length);
  ASSERT_GT(length, 100000u);
  std::string dir = testMakeDir("zip");
  ASSERT_TRUE(testWriteFile(dir + "/l.zip", std::string(reinterpret_cast<const char *>(bytes), length)));
  EXPECT_EQ(testRunCommand("unzip -tq '" + dir + "/l.zip' >/dev/null"), 0);
  std::string listing;
  ASSERT_EQ(testRunCommand("unzip -Z1 '" + dir + "/l.zip'", &listing), 0);
  std::vector<std::string> names = shippedTables();
  // Without this lower bound an empty table directory would let the loop below pass without
  // checking anything.
  EXPECT_GE(names.size(), 28u);
  // unzip -Z1 prints one name per line. Searching with the newline attached keeps a name from
  // matching as the mere beginning of a longer one.
  for (const std::string &name : names)
    EXPECT_NE(listing.find(name + "\n"), std::string::npos) << name;
}

TEST(Langfiles, UnpacksMissingTablesWithoutOverwriting) {
  std::string dir = testMakeDir("unpack");
  std::filesystem::path previous = std::filesystem::current_path();
  // langfilesUnpack writes to the current directory, which belongs to the whole process, so it is
  // changed here and put back at the end.
  std::filesystem::current_path(dir);
  // The content differs from the shipped table, so an overwrite would show in the comparison
  // below.
  ASSERT_TRUE(testWriteFile(dir + "/TB_greek_ucs2.txt", "mine"));
  EXPECT_EQ(langfilesUnpack(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/langfiles.zip"));
  EXPECT_EQ(testReadFile(dir + "/TB_greek_ucs2.txt"), "mine");
  for (const std::string &name : shippedTables()) {
    if (name != "TB_greek_ucs2.txt") {
      EXPECT_EQ(testReadFile(dir + "/" + name), testReadFile(tableDir() + "/" + name)) << name;
    }
  }
  // Present tables: nothing is written.
  std::filesystem::remove(dir + "/TB_korean_ucs2.txt");
  // The first call filled in the tables around the planted Greek one. This one finds the others
  // present and does not bring the removed Korean table back.
  EXPECT_EQ(langfilesUnpack(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/TB_korean_ucs2.txt"));
  std::filesystem::current_path(previous);
}

TEST(Langfiles, TablesLoadFromTheArchiveLeavingNoFiles) {
  std::string work = testMakeDir("load-cwd");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(work);
  // Loading has to come before the conversion below, whose context names a directory that does not
  // exist.
  EXPECT_EQ(langfilesLoadTables(CHARSET_KOREAN), 0);
  EXPECT_EQ(langfilesLoadTables(CHARSET_EUC), 0);  // through the Shift-JIS family
  EXPECT_EQ(langfilesLoadTables(CHARSET_UTF8), 0);  // needs none
  EXPECT_EQ(langfilesLoadTables(99), -1);
  // The loaded tables serve conversions that name a directory without any.
  ConversionContext context{const_cast<char *>("/nonexistent-tables"), -1};
  char *out = nullptr;
  int length = 0;
  ASSERT_EQ(charsetConvert(CHARSET_KOREAN, CHARSET_UTF8, "\xc7\xd1", 2, &out, &length, &context), 0);
  // D55C is 1101 010101 011100 in bits. Behind the UTF-8 prefixes 1110, 10 and 10 that gives ED 95
  // 9C.
  EXPECT_EQ(std::string(out, static_cast<size_t>(length)), "\xed\x95\x9c");  // U+D55C
  free(out);
  bool empty = std::filesystem::is_empty(work);
  std::filesystem::current_path(old);
  EXPECT_TRUE(empty);
  // No entry may begin with "tables-": rfind from position 0 returns 0 exactly for such names. The
  // environment variable must be set for the test to run.
  for (const auto &entry : std::filesystem::directory_iterator(std::getenv("TAMRIX_RUNTIME_DIR")))
    EXPECT_NE(entry.path().filename().string().rfind("tables-", 0), 0u) << entry.path();
}
