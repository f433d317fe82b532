/*
 * Checks the zip reader and writer against outside tools: archives made by the zip program and by
 * Python are listed, read and extracted, and archives written by the code under test are checked
 * and unpacked by unzip and zipinfo. listNames and readEntry wrap the C calls, and free what these
 * hand over; ZipFixture builds the archive that several tests share. Damaged copies are made by
 * changing a byte at a place found by its content, so that one chosen entry or header is hit. The
 * tests need zip, unzip, zipinfo, python3 and a POSIX shell.
 */
#include "foundation/zipfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/strsplit.h"
#include "support/testutil.h"

namespace {

std::vector<std::string> listNames(const std::string &archive, int dirs, int *rc = nullptr) {
  char **names = nullptr;
  // If a failing call leaves count alone, -1 keeps the loop below from touching names.
  int32_t count = -1;
  int r = zipfileList(archive.c_str(), &names, &count, dirs);
  if (rc) *rc = r;
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; i++) out.push_back(names[i]);
  strArrayFree(&count, &names);
  return out;
}

int readEntry(const std::string &archive, const std::string &entry, std::string *data,
              ZipEntryInfo *info = nullptr, int caseFlag = 1) {
  unsigned char *bytes = nullptr;
  int64_t length = -1;
  ZipEntryInfo *rec = nullptr;
  int rc = zipfileReadEntry(archive.c_str(), entry.c_str(), &bytes, &length, &rec, caseFlag);
  // On success the caller owns both the bytes and the record, and a zero byte follows the counted
  // length. On failure both pointers must be null, which makes the two free calls below harmless
  // in either case.
  if (rc == 0) {
    EXPECT_NE(bytes, nullptr);
    if (data) data->assign(reinterpret_cast<char *>(bytes), static_cast<size_t>(length));
    EXPECT_EQ(bytes[length], 0);
    EXPECT_NE(rec, nullptr);
    if (info && rec) *info = *rec;
  } else {
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(rec, nullptr);
  }
  free(bytes);
  free(rec);
  return rc;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run. Such
// bytes hardly compress, unlike the runs of one letter used beside them.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(rng());
  return s;
}

uint32_t crcOf(const std::string &s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(s.data()), static_cast<uInt>(s.size())));
}

// An archive made by the zip program: a directory entry, a deflated text, a
// stored binary and a larger deflated mix.
struct ZipFixture {
  std::string dir, archive, text, binary, big;
  ZipFixture() {
    dir = testMakeDir("zip");
    archive = dir + "/made.zip";
    text = std::string(4000, 'x') + "\nline two\n";
    binary = randomBytes(3000, 1);
    big = randomBytes(100000, 2) + std::string(200000, 'q');
    EXPECT_EQ(mkdir((dir + "/src").c_str(), 0755), 0);
    EXPECT_EQ(mkdir((dir + "/src/a").c_str(), 0755), 0);
    EXPECT_TRUE(testWriteFile(dir + "/src/a/b.txt", text));
    EXPECT_TRUE(testWriteFile(dir + "/src/stored.bin", binary));
    EXPECT_TRUE(testWriteFile(dir + "/src/a/big.dat", big));
    // The first call stores without compression because of -0, the second adds deflated entries to
    // the same archive. Each path is named instead of using -r, which fixes the entry order that
    // the list test relies on.
    EXPECT_EQ(testRunCommand("cd '" + dir + "/src' && zip -q -0 ../made.zip stored.bin && zip -q ../made.zip a a/b.txt a/big.dat"), 0);
  }
};

}  // namespace

TEST(ZipList, NamesInArchiveOrderWithOrWithoutDirectories) {
  ZipFixture fx;
  std::string order;
  // zipinfo confirms the order of the fixture first, so a wrong list below points to zipfileList
  // and not to the zip program.
  ASSERT_EQ(testRunCommand("zipinfo -1 '" + fx.archive + "'", &order), 0);
  EXPECT_EQ(order, "stored.bin\na/\na/b.txt\na/big.dat\n");
  int rc = 1;
  EXPECT_EQ(listNames(fx.archive, 0, &rc), (std::vector<std::string>{"stored.bin", "a/b.txt", "a/big.dat"}));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(listNames(fx.archive, 1), (std::vector<std::string>{"stored.bin", "a/", "a/b.txt", "a/big.dat"}));

  // Listing gives one error for a missing file, a file that is no archive and an archive with
  // nothing to list. Reading an entry tells the first two apart, as ZIPFILE_ERR_MISSING and
  // ZIPFILE_ERR_SOURCE.
  EXPECT_TRUE(listNames(fx.dir + "/missing.zip", 0, &rc).empty());
  EXPECT_EQ(rc, ZIPFILE_ERR_ENTRY);
  ASSERT_TRUE(testWriteFile(fx.dir + "/not.zip", "this is not an archive"));
  listNames(fx.dir + "/not.zip", 0, &rc);
  EXPECT_EQ(rc, ZIPFILE_ERR_ENTRY);
  // Only a directory entry: nothing to list without directories.
  ASSERT_EQ(testRunCommand("cd '" + fx.dir + "/src' && zip -q ../dironly.zip a"), 0);
  EXPECT_TRUE(listNames(fx.dir + "/dironly.zip", 0, &rc).empty());
  EXPECT_EQ(rc, ZIPFILE_ERR_ENTRY);
  EXPECT_EQ(listNames(fx.dir + "/dironly.zip", 1, &rc), (std::vector<std::string>{"a/"}));
}

TEST(ZipRead, EntriesMadeByZipComeBackByteExact) {
  ZipFixture fx;
  struct Case {
    const char *name;
    const std::string *data;
    // The compression method as the zip format numbers it: 0 is stored, 8 is deflated.
    int method;
  } cases[] = {{"stored.bin", &fx.binary, 0}, {"a/b.txt", &fx.text, 8}, {"a/big.dat", &fx.big, 8}};
  for (const Case &c : cases) {
    std::string data;
    ZipEntryInfo info{};
    ASSERT_EQ(readEntry(fx.archive, c.name, &data, &info), 0) << c.name;
    EXPECT_EQ(data, *c.data) << c.name;
    EXPECT_EQ(info.method, c.method) << c.name;
    EXPECT_EQ(info.uncompressedSize, c.data->size());
    EXPECT_EQ(info.crc32, crcOf(*c.data));
  }
  std::string data;
  // A caseFlag of 2 ignores case, while 1 asks for the exact spelling: "A/B.TXT" finds "a/b.txt"
  // here but not two lines below.
  EXPECT_EQ(readEntry(fx.archive, "A/B.TXT", &data, nullptr, 2), 0);
  EXPECT_EQ(data, fx.text);
  EXPECT_EQ(readEntry(fx.archive, "A/B.TXT", nullptr, nullptr, 1), ZIPFILE_ERR_ENTRY);
  EXPECT_EQ(readEntry(fx.archive, "nope.txt", nullptr), ZIPFILE_ERR_ENTRY);
  EXPECT_EQ(readEntry(fx.archive, "a/", nullptr), ZIPFILE_ERR_ENTRY);  // empty
  EXPECT_EQ(readEntry(fx.dir + "/missing.zip", "a/b.txt", nullptr), ZIPFILE_ERR_MISSING);
  ASSERT_TRUE(testWriteFile(fx.dir + "/not.zip", "this is not an archive"));
  EXPECT_EQ(readEntry(fx.dir + "/not.zip", "a/b.txt", nullptr), ZIPFILE_ERR_SOURCE);
}

TEST(ZipRead, DamagedDataIsReportedNotReturned) {
  ZipFixture fx;
  std::string bytes = testReadFile(fx.archive);
  // Flip a byte inside the stored entry's data (it follows its local header).
  size_t at = bytes.find(fx.binary.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // XOR with a nonzero value is sure to change the byte. Offset 100 lies well inside the 3000
  // bytes of data, so headers and sizes stay right and the checksum is what gives the damage away.
  bytes[at + 100] = static_cast<char>(bytes[at + 100] ^ 0x55);
  std::string damaged = fx.dir + "/damaged.zip";
  ASSERT_TRUE(testWriteFile(damaged, bytes));
  EXPECT_EQ(readEntry(damaged, "stored.bin", nullptr), ZIPFILE_ERR_DATA);
  std::string ok;
  // The damage stays with one entry: the others in the same archive must still be readable.
  EXPECT_EQ(readEntry(damaged, "a/b.txt", &ok), 0);
  EXPECT_EQ(ok, fx.text);
}

TEST(ZipExtract, WritesTargetsAndHonoursOverwrite) {
  ZipFixture fx;
  // Neither out nor deep exists yet, so the extraction has to create both directories.
  std::string target = fx.dir + "/out/deep/b.txt";
  ZipEntryInfo *info = nullptr;
  ASSERT_EQ(zipfileExtractEntry(fx.archive.c_str(), "a/b.txt", target.c_str(), &info, 1, 0), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->uncompressedSize, fx.text.size());
  // The record belongs to the caller; the calls below pass null because they do not need it.
  free(info);
  EXPECT_EQ(testReadFile(target), fx.text);

  // Other contents make a refusal and a real overwrite distinguishable: with a last argument of 0
  // "keep me" must survive, with 1 the entry's text must replace it.
  ASSERT_TRUE(testWriteFile(target, "keep me"));
  EXPECT_EQ(zipfileExtractEntry(fx.archive.c_str(), "a/b.txt", target.c_str(), nullptr, 1, 0), ZIPFILE_ERR_EXISTS);
  EXPECT_EQ(testReadFile(target), "keep me");
  EXPECT_EQ(zipfileExtractEntry(fx.archive.c_str(), "a/b.txt", target.c_str(), nullptr, 1, 1), 0);
  EXPECT_EQ(testReadFile(target), fx.text);
  EXPECT_EQ(zipfileExtractEntry(fx.archive.c_str(), "nope", (fx.dir + "/n").c_str(), nullptr, 1, 0),
            ZIPFILE_ERR_ENTRY);
}

// Entry names that would climb out of, or ignore, the extraction directory
// are refused and nothing is written.
TEST(ZipExtract, RefusesNamesThatLeaveTheTarget) {
  std::string dir = testMakeDir("evil");
  std::string archive = dir + "/evil.zip";
  const char *names[] = {"../evil.txt", "a/../../evil.txt", "/abs.txt", "\\abs.txt", "..\\evil.txt",
                         "C:evil.txt", "a/..", ".."};
  std::string script = "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  // The r prefix makes a raw Python string, so the backslashes in these names reach the archive
  // unchanged.
  for (const char *n : names) script += std::string("z.writestr(r'") + n + "', 'payload')\n";
  script += "z.writestr('fine/ok.txt', 'payload')\nz.close()\n";
  ASSERT_TRUE(testWriteFile(dir + "/make.py", script));
  ASSERT_EQ(testRunCommand("python3 '" + dir + "/make.py' '" + archive + "'"), 0);
  std::string work = dir + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  for (const char *n : names) {
    std::string target = work + "/" + n;
    // Overwriting is allowed here, so the refusal comes from the name and not from an existing
    // target.
    EXPECT_EQ(zipfileExtractEntry(archive.c_str(), n, target.c_str(), nullptr, 1, 1), ZIPFILE_ERR_UNSAFE_NAME) << n;
  }
  // The search covers dir and not just work, because "../evil.txt" would land one level above the
  // target directory.
  std::string listing;
  ASSERT_EQ(testRunCommand("find '" + dir + "' -type f | sort", &listing), 0);
  EXPECT_EQ(listing, dir + "/evil.zip\n" + dir + "/make.py\n");
  // An ordinary name from the same archive still extracts: the refusal concerns single entries,
  // not the whole archive.
  EXPECT_EQ(zipfileExtractEntry(archive.c_str(), "fine/ok.txt", (work + "/fine/ok.txt").c_str(), nullptr, 1, 0), 0);
  EXPECT_EQ(testReadFile(work + "/fine/ok.txt"), "payload");
}

// Archives we write pass unzip -t and zipinfo, and unzip to the same bytes.
TEST(ZipCompress, WritesAnArchiveThatZipToolsAccept) {
  std::string dir = testMakeDir("compress");
  std::string log = dir + "/log.txt";
  std::string content;
  for (int i = 0; i < 20000; i++) content += "2026-12-19 00:00:00 line " + std::to_string(i) + "\n";
  content += randomBytes(50000, 3);
  ASSERT_TRUE(testWriteFile(log, content));
  ASSERT_EQ(zipfileCompressFile(log.c_str(), 0), 0);
  std::string zip = log + ".zip";
  EXPECT_EQ(testRunCommand("unzip -tq '" + zip + "'"), 0);
  std::string info;
  EXPECT_EQ(testRunCommand("zipinfo '" + zip + "'", &info), 0);
  std::string entry = log.substr(1);  // stored relative: the leading '/' dropped
  EXPECT_NE(info.find(entry), std::string::npos) << info;
  // zipinfo prints "defN" for an entry deflated at the normal level, so the file was compressed
  // and not merely stored.
  EXPECT_NE(info.find("defN"), std::string::npos) << info;
  std::string unzipped;
  EXPECT_EQ(testRunCommand("unzip -p '" + zip + "'", &unzipped), 0);
  EXPECT_EQ(unzipped, content);
  std::string back;
  EXPECT_EQ(readEntry(zip, entry, &back), 0);
  EXPECT_EQ(back, content);

  EXPECT_EQ(zipfileCompressFile(log.c_str(), 0), ZIPFILE_ERR_EXISTS);
  // The new contents are far shorter than the old, so anything left over from the first archive
  // would show in the output of unzip.
  ASSERT_TRUE(testWriteFile(log, "short now"));
  EXPECT_EQ(zipfileCompressFile(log.c_str(), 1), 0);
  EXPECT_EQ(testRunCommand("unzip -p '" + zip + "'", &unzipped), 0);
  EXPECT_EQ(unzipped, "short now");

  EXPECT_EQ(zipfileCompressFile((dir + "/missing.txt").c_str(), 1), ZIPFILE_ERR_SOURCE);
  // A source that cannot be opened must not leave an archive with contents behind.
  EXPECT_EQ(testReadFile(dir + "/missing.txt.zip"), "");
  EXPECT_EQ(zipfileCompressFile("", 1), ZIPFILE_ERR_ENTRY);
  EXPECT_EQ(zipfileCompressFile(nullptr, 1), ZIPFILE_ERR_ENTRY);
}

TEST(ZipCompress, EntryNamesAreRelative) {
  std::string dir = testMakeDir("names");
  ASSERT_TRUE(testWriteFile(dir + "/x.log", "x"));
  // An entry is named by its path without the leading slash, and "./" is kept. A path with ".." in
  // it is cut down to the file name: "/t/names/x.log" gives "t/names/x.log", but
  // "/t/names/../names/x.log" gives "x.log".
  struct Case {
    std::string path, entry;
  } cases[] = {{dir + "/x.log", dir.substr(1) + "/x.log"},
               {dir + "/./x.log", dir.substr(1) + "/./x.log"},
               {dir + "/../" + dir.substr(dir.find_last_of('/') + 1) + "/x.log", "x.log"}};
  for (const Case &c : cases) {
    // All three paths lead to the same file and therefore to the same archive, so overwriting has
    // to be allowed.
    ASSERT_EQ(zipfileCompressFile(c.path.c_str(), 1), 0) << c.path;
    EXPECT_EQ(listNames(c.path + ".zip", 1), (std::vector<std::string>{c.entry})) << c.path;
    EXPECT_EQ(testRunCommand("unzip -tq '" + c.path + ".zip'"), 0);
  }
}

TEST(ZipErrors, ZlibStatusesMapToTheirCodes) {
  // Statuses that are no errors give 0 and unknown ones, positive or negative, give -99. The rest
  // needs a table, since the codes do not keep a fixed distance: Z_DATA_ERROR is -3 and gives -23,
  // but Z_BUF_ERROR is -5 and gives -24.
  struct Row {
    int status, code;
  } rows[] = {{Z_OK, 0}, {Z_STREAM_END, 0}, {Z_NEED_DICT, 0}, {Z_ERRNO, -21}, {Z_STREAM_ERROR, -22},
              {Z_DATA_ERROR, -23}, {Z_MEM_ERROR, -1}, {Z_BUF_ERROR, -24}, {Z_VERSION_ERROR, -25}, {-105, -99},
              {7, -99}};
  for (const Row &r : rows) EXPECT_EQ(zipErrorCode(r.status), r.code) << r.status;
}

// A damaged central header ends the listing with an error, never with a
// partial list reported as the archive's contents.
TEST(ZipList, ADamagedCentralHeaderIsReported) {
  std::string dir = testMakeDir("zipdamaged");
  for (const char *n : {"one.txt", "two.txt", "three.txt"}) ASSERT_TRUE(testWriteFile(dir + "/" + n, n));
  ASSERT_EQ(testRunCommand("cd '" + dir + "' && zip -q three.zip one.txt two.txt three.txt"), 0);
  std::string bytes = testReadFile(dir + "/three.zip");
  int rc = 1;
  EXPECT_EQ(listNames(dir + "/three.zip", 0, &rc).size(), 3u);
  EXPECT_EQ(rc, 0);
  const std::string central("PK\x01\x02", 4);
  // The files contain only their own names, so this signature is looked for without the file data
  // getting in the way.
  size_t first = bytes.find(central);
  ASSERT_NE(first, std::string::npos);
  for (int damaged : {1, 2}) {
    std::string copy = bytes;
    size_t at = first;
    // Starting at + 1 steps past the header already found: one step leads to the second header,
    // two steps to the third.
    for (int i = 0; i < damaged; i++) at = copy.find(central, at + 1);
    ASSERT_NE(at, std::string::npos);
    copy[at + 2] = 'X';  // the signature of the second (third) central header
    std::string path = dir + "/damaged" + std::to_string(damaged) + ".zip";
    ASSERT_TRUE(testWriteFile(path, copy));
    // Called directly because listNames hides the array and the count, which must be null and 0
    // after a failure even though earlier headers were readable.
    char **names = nullptr;
    int32_t count = -1;
    EXPECT_EQ(zipfileList(path.c_str(), &names, &count, 0), ZIPFILE_ERR_ENTRY) << damaged;
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(count, 0);
    strArrayFree(&count, &names);
  }
}
