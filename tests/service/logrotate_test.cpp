/*
 * Drives log rotation and the clean-up of old log files in a real temporary directory, and judges
 * both by the names and bytes left there. The fixture opens one stream with a small size limit and
 * a pinned clock; a test picks an expire action and writes through the stream, and the rotation
 * happens inside the write that passes the limit. Other tests call the rotation, clean-up and name
 * functions directly, without a stream. Expire action, number of files kept and archive directory
 * have to be set before the writes they should govern, since any write may rotate and clean up at
 * once.
 */
#include "service/logrotate.h"

#include "foundation/timeutil.h"
#include "service/logstream.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The attribute makes the compiler check the arguments against the format, parameter 2, from
// parameter 3 on. It needs this separate declaration because GCC does not accept it after the
// declarator of a function definition.
int writeLog(LogStreamSet *set, const char *format, ...) __attribute__((format(printf, 2, 3)));
int writeLog(LogStreamSet *set, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = logWriteV(set, 2, 1, -1, format, args);
  va_end(args);
  return rc;
}

std::set<std::string> listDir(const std::string &dir) {
  std::set<std::string> names;
  // A directory that cannot be opened gives an empty set, just like an empty one, so the
  // comparison with the expected names fails. Subdirectories are listed too, which is how the
  // archive directory shows up in the move test.
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Local time (the tests run in UTC) as epoch seconds.
int64_t at(int year, int month, int day, int hour, int minute, int second) {
  // timegm reads the fields as UTC whatever TZ says. struct tm counts years from 1900 and months
  // from 0, so March 2026 is stored as 126 and 2.
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

// A stream on app.log without time prefix that rotates after more than 50
// bytes: every second 40-byte message makes one rotation.
struct RotateFixture : ::testing::Test {
  LogStreamSet *set = nullptr;
  // Members are initialized in the order of their declaration, so dir must stay above live, which
  // is built from it.
  std::string dir = testMakeDir("rot");
  std::string live = dir + "/app.log";
  int64_t now = at(2026, 3, 5, 14, 7, 9);

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    timeSetTestClock(&now);
    ASSERT_EQ(logCreateSet(&set), LOG_OK);
    // The first stream of a new set gets index 0, and the tests pass that 0 to each setter.
    ASSERT_EQ(logAddStream(set, live.c_str(), 1, 4, 0xffffffffu, 50, 1, 0, 0, 0), 0);
  }
  void TearDown() override {
    // The set is closed while the test clock is still in place. The clock must then be released,
    // because now dies with the fixture object.
    logCloseAll(&set);
    timeSetTestClock(nullptr);
  }
  void setClock(int64_t t) {
    now = t;
    timeSetTestClock(&now);
  }
  // Two 40-byte lines "<tag>...": the second passes the limit and rotates.
  void rotateWith(const std::string &tag) {
    // A tag may have at most 39 bytes: "one" gets 36 dashes and the newline, 40 bytes in all, and
    // the second copy brings the file to 80, over the limit of 50. With a longer tag the unsigned
    // subtraction would wrap and the string constructor would throw.
    std::string line = tag + std::string(39 - tag.size(), '-');
    writeLog(set, "%s\n", line.c_str());
    writeLog(set, "%s\n", line.c_str());
  }
  static std::string content(const std::string &tag) {
    // Must match the lines of rotateWith byte for byte, so a change to the layout there belongs
    // here as well.
    std::string line = tag + std::string(39 - tag.size(), '-') + "\n";
    return line + line;
  }
  std::string read(const std::string &name) { return testReadFile(dir + "/" + name); }
};

}  // namespace

// A rotated name is the log name plus .previous with optional digits, or plus a complete date
// stamp with an optional dash and number and an optional .zip. The refused cases mark the edges: a
// stamp without seconds, a dash without a number, and .zip after .previous.
TEST(LogRotatedNames, OnlyTheNamesTheRotationMakes) {
  struct Case {
    const char *name;
    int rotated;
  } cases[] = {
      {"app.log.previous", 1},
      {"app.log.previous0", 1},
      {"app.log.previous17", 1},
      {"app.log.05 Mar 26 14.07.09", 1},
      {"app.log.05 Mar 26 14.07.09-2", 1},
      {"app.log.05 Mar 26 14.07.09.zip", 1},
      {"app.log.05 Mar 26 14.07.09-3.zip", 1},
      {"app.log", 0},             // the live file
      {"app.log2.log", 0},        // another stream's live file
      {"app.logger", 0},
      {"app.log.previousX", 0},
      {"app.log.notes", 0},
      {"app.log.05 Mar 26 14.07", 0},
      {"app.log.05 Mar 26 14.07.09-", 0},
      {"app.log.previous.zip", 0},
      {"other.log.previous", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(logIsRotatedName("app.log", c.name), c.rotated) << c.name;
  // A null or empty log name matches nothing; otherwise ".previous" would pass as the rotated file
  // of a log without a name.
  EXPECT_EQ(logIsRotatedName(nullptr, "x"), 0);
  EXPECT_EQ(logIsRotatedName("", ".previous"), 0);
}

TEST_F(RotateFixture, PreviousKeepsOneFileAndReplacesIt) {
  logSetExpireAction(set, 0, LOG_EXPIRE_PREVIOUS);
  writeLog(set, "%s\n", std::string(39, 'a').c_str());
  EXPECT_EQ(listDir(dir), (std::set<std::string>{"app.log"}));  // 40 bytes: within the limit
  // This line takes the file from 40 to 80 bytes, so the rotation runs within the call. The line
  // that passes the limit moves away with the others and is not carried into the new file.
  writeLog(set, "%s\n", std::string(39, 'a').c_str());
  EXPECT_EQ(read("app.log.previous"), std::string(39, 'a') + "\n" + std::string(39, 'a') + "\n");
  // An empty result could also come from a missing file; the listing further down shows that
  // app.log does exist after a rotation.
  EXPECT_EQ(read("app.log"), "");
  rotateWith("second");
  EXPECT_EQ(read("app.log.previous"), content("second"));
  EXPECT_EQ(listDir(dir), (std::set<std::string>{"app.log", "app.log.previous"}));
  writeLog(set, "after\n");
  EXPECT_EQ(read("app.log"), "after\n");  // the file was opened again
}

TEST_F(RotateFixture, ConsecutiveNumbersTheRotatedFiles) {
  logSetExpireAction(set, 0, LOG_EXPIRE_CONSECUTIVE);
  for (const char *tag : {"one", "two", "three"}) rotateWith(tag);
  EXPECT_EQ(read("app.log.previous0"), content("one"));
  EXPECT_EQ(read("app.log.previous1"), content("two"));
  EXPECT_EQ(read("app.log.previous2"), content("three"));
  EXPECT_EQ(listDir(dir).size(), 4u);
}

TEST_F(RotateFixture, DatestampNamesByTheClockAndNeverReusesAName) {
  logSetExpireAction(set, 0, LOG_EXPIRE_DATESTAMP);
  rotateWith("first");
  rotateWith("second");  // the same second
  // A new second gives a new stamp, so the third file needs no number. The stamp puts the day
  // first, shortens the year to two digits and uses dots in the time.
  setClock(at(2027, 1, 1, 0, 0, 1));
  rotateWith("third");
  EXPECT_EQ(read("app.log.05 Mar 26 14.07.09"), content("first"));
  EXPECT_EQ(read("app.log.05 Mar 26 14.07.09-1"), content("second"));
  EXPECT_EQ(read("app.log.01 Jan 27 00.00.01"), content("third"));
  EXPECT_EQ(listDir(dir).size(), 4u);
}

TEST_F(RotateFixture, CompressArchivesTheRotatedTextByteExact) {
  logSetExpireAction(set, 0, LOG_EXPIRE_COMPRESS);
  // The listing below no longer holds this file and the first archive holds only the new text, so
  // a compressing rotation has to clear a leftover .previous without archiving it.
  ASSERT_TRUE(testWriteFile(live + ".previous", "left by another expire action\n"));
  // Bytes of every kind, Windows-1252 letters among them.
  std::string text;
  // Byte 0 is left out because %s would stop there. The 254 bytes that remain include CR and LF,
  // so a translation of line ends would show in the comparison.
  for (int c = 1; c < 256; c++)
    if (c != '%') text += static_cast<char>(c);
  writeLog(set, "%s", text.c_str());  // one write passes the limit
  rotateWith("again");                // the same second: a second archive
  const std::string zip1 = "app.log.05 Mar 26 14.07.09.zip", zip2 = "app.log.05 Mar 26 14.07.09-1.zip";
  EXPECT_EQ(listDir(dir), (std::set<std::string>{"app.log", zip1, zip2}));
  for (const std::string &zip : {zip1, zip2}) {
    std::string out;
    // The names hold spaces, hence the quotes in the command. The test needs unzip on the machine;
    // its output is shown when the archive check fails.
    EXPECT_EQ(testRunCommand("unzip -tq '" + dir + "/" + zip + "'", &out), 0) << out;
  }
  std::string extracted;
  ASSERT_EQ(testRunCommand("unzip -p '" + dir + "/" + zip1 + "'", &extracted), 0);
  EXPECT_EQ(extracted, text);
  ASSERT_EQ(testRunCommand("unzip -p '" + dir + "/" + zip2 + "'", &extracted), 0);
  EXPECT_EQ(extracted, content("again"));
}

// Date stamps whose names sort otherwise than their ages: the clean-up keeps
// the newest, not the last by name.
TEST_F(RotateFixture, CleanupKeepsTheNewestFilesByAge) {
  logSetExpireAction(set, 0, LOG_EXPIRE_DATESTAMP);
  logSetMaxOldFiles(set, 0, 2);
  setClock(at(2026, 12, 19, 10, 0, 0));
  rotateWith("december");
  setClock(at(2027, 1, 1, 10, 0, 0));
  rotateWith("january1");
  setClock(at(2027, 1, 5, 10, 0, 0));
  rotateWith("january5");
  // By name the order is 01 Jan 27, 05 Jan 27, 19 Dec 26, so keeping the last two names would
  // delete the file of 1 January. By age it is December's that goes.
  EXPECT_EQ(listDir(dir),
            (std::set<std::string>{"app.log", "app.log.01 Jan 27 10.00.00", "app.log.05 Jan 27 10.00.00"}));
  EXPECT_EQ(read("app.log.05 Jan 27 10.00.00"), content("january5"));
}

TEST_F(RotateFixture, CleanupTouchesOnlyThisLogsRotatedFiles) {
  logSetExpireAction(set, 0, LOG_EXPIRE_CONSECUTIVE);
  logSetMaxOldFiles(set, 0, 1);
  // Near misses of the rotated names, each holding its own name as content so that an overwritten
  // file is noticed too. The last differs from a rotated name only in letter case, which takes a
  // case-sensitive file system.
  const std::vector<std::string> others = {"app.log2.log", "app.logger", "app.log.notes", "APP.LOG.previous5"};
  for (const std::string &o : others) ASSERT_TRUE(testWriteFile(dir + "/" + o, o));
  // With one file kept, .previous0 goes once .previous1 exists, and .previous1 goes once
  // .previous2 does. Picking the lowest free number would name the third file .previous0 again.
  for (const char *tag : {"one", "two", "three"}) rotateWith(tag);
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert("app.log");
  expected.insert("app.log.previous2");  // the third rotation's: numbers are never reused
  EXPECT_EQ(listDir(dir), expected);
  EXPECT_EQ(read("app.log.previous2"), content("three"));
  for (const std::string &o : others) EXPECT_EQ(read(o), o);
}

TEST_F(RotateFixture, MoveArchivesOldFilesWithoutReplacingEarlierOnes) {
  // The test does not create this directory; the move has to make it when the first old file
  // leaves.
  std::string archive = dir + "/old";
  logSetExpireAction(set, 0, LOG_EXPIRE_CONSECUTIVE);
  logSetOldFileAction(set, 0, LOG_OLD_MOVE);
  logSetArchiveDirectory(set, 0, archive.c_str());
  logSetMaxOldFiles(set, 0, 1);
  for (const char *tag : {"one", "two", "three"}) rotateWith(tag);
  EXPECT_EQ(listDir(dir), (std::set<std::string>{"app.log", "app.log.previous2", "old"}));
  EXPECT_EQ(read("app.log.previous2"), content("three"));
  EXPECT_EQ(listDir(archive), (std::set<std::string>{"app.log.previous0", "app.log.previous1"}));
  EXPECT_EQ(testReadFile(archive + "/app.log.previous0"), content("one"));
  EXPECT_EQ(testReadFile(archive + "/app.log.previous1"), content("two"));
  // A name the archive holds already is not replaced.
  ASSERT_TRUE(testWriteFile(archive + "/app.log.previous2", "kept"));
  // This rotation makes .previous3 and pushes .previous2 out. The archive has that name already,
  // so the moved file gets -1 appended.
  rotateWith("four");
  EXPECT_EQ(testReadFile(archive + "/app.log.previous2"), "kept");
  EXPECT_EQ(testReadFile(archive + "/app.log.previous2-1"), content("three"));
}

TEST_F(RotateFixture, NothingHappensWithoutAFileOrWithoutAKeptNumber) {
  // A missing file means there is nothing to do and gives 0, while a null path is an error and
  // gives -1.
  EXPECT_EQ(logRotate((dir + "/missing.log").c_str(), LOG_EXPIRE_PREVIOUS, 0, nullptr, -1), 0);
  EXPECT_EQ(logRotate(nullptr, LOG_EXPIRE_PREVIOUS, 0, nullptr, -1), -1);
  ASSERT_TRUE(testWriteFile(live + ".previous0", "x"));
  ASSERT_TRUE(testWriteFile(live + ".previous1", "y"));
  // A kept number of -1 or 0 switches the clean-up off; 0 does not mean that all files go. With 1,
  // one of the two files is removed and the call returns 1.
  EXPECT_EQ(logCleanOldFiles(live.c_str(), LOG_OLD_DELETE, nullptr, -1), 0);
  EXPECT_EQ(logCleanOldFiles(live.c_str(), LOG_OLD_DELETE, nullptr, 0), 0);
  EXPECT_EQ(logCleanOldFiles((dir + "/app").c_str(), LOG_OLD_DELETE, nullptr, 1), 0);  // no extension
  EXPECT_EQ(logCleanOldFiles(live.c_str(), LOG_OLD_DELETE, nullptr, 1), 1);
  EXPECT_EQ(read("app.log.previous1"), "y");
}

namespace {

// Gives every rotated file of the log one modification time, as a file
// system with one-second time stamps shows files written within a second.
void sameTimeForAll(const std::string &dir) {
  // The pair is access time and modification time, both set to the second at which the fixture's
  // clock starts.
  struct timespec times[2] = {{1772719629, 0}, {1772719629, 0}};
  for (const std::string &name : listDir(dir)) {
    if (name == "app.log") continue;
    // A failed ASSERT leaves only this helper; the calling test goes on, though it is already
    // marked as failed.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0), 0) << name;
  }
}

}  // namespace

// With equal modification times the clean-up still keeps the newest files,
// whatever numbers earlier clean-ups freed.
TEST_F(RotateFixture, CleanupWithEqualTimesKeepsTheNewestConsecutiveFiles) {
  logSetExpireAction(set, 0, LOG_EXPIRE_CONSECUTIVE);
  logSetMaxOldFiles(set, 0, 2);
  for (const char *tag : {"g1", "g2", "g3", "g4", "g5", "g6", "g7"}) {
    // Runs before the rotation, so the older files tie with each other. When g3 rotates, g1 and g2
    // show the same time and g1 must still be the one to go.
    sameTimeForAll(dir);
    rotateWith(tag);
  }
  std::set<std::string> kept;
  // Compares contents and not names, so the test does not depend on which numbers the files carry.
  for (const std::string &name : listDir(dir))
    if (name != "app.log") kept.insert(read(name));
  EXPECT_EQ(kept, (std::set<std::string>{content("g6"), content("g7")}));
}

// A live name holding ',' or " AND " (which a pattern list would split) is
// cleaned up like any other.
TEST(LogCleanup, NamesWithCommasOrAndAreCleanedUp) {
  std::string dir = testMakeDir("rot-names");
  for (const std::string name : {"a,b.log", "x AND y.log", "p;q*.log"}) {
    std::string path = dir + "/" + name;
    for (int i = 0; i < 4; i++) {
      ASSERT_TRUE(testWriteFile(path, "round " + std::to_string(i) + "\n"));
      // No stream is involved here, so nothing opens the live file again and each round has to
      // write it anew. The fourth round should leave one rotated file and no live one.
      ASSERT_EQ(logRotate(path.c_str(), LOG_EXPIRE_CONSECUTIVE, LOG_OLD_DELETE, nullptr, 1), 0) << name;
    }
    std::set<std::string> left;
    // The three logs share the directory, and the prefix picks out the files of the current one.
    for (const std::string &n : listDir(dir))
      if (n.compare(0, name.size(), name) == 0) left.insert(n);
    ASSERT_EQ(left.size(), 1u) << name;
    EXPECT_EQ(testReadFile(dir + "/" + *left.begin()), "round 3\n") << name;
  }
}
