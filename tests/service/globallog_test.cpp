/*
 * Checks the process-wide log: setting its path, the time stamp on each line, the optional echo
 * stream and writing from several threads. Each test points the log at a file of its own, writes
 * through the logging calls, then reads the file back and matches its lines against the stamp
 * pattern. The path is global state that stays set from one test to the next, so a test must set
 * its own before it writes. For the same reason the first test depends on running before the
 * others.
 */
#include "service/globallog.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/testutil.h"

namespace {

// Splits at LF and drops it. A final line end does not add an empty entry, so "a\n" gives one line
// and the sizes checked below are counts of messages.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The stamp has two spaces between date and time and a colon directly before the message, which is
// the captured group. In this regex syntax the dot does not match CR, so a line ending in CR LF
// would not match.
const std::regex kStampedLine(R"(\d{2}/\d{2}/\d{4}  \d{2}:\d{2}:\d{2}:(.*))");

}  // namespace

// Runs first in this program: no path has been set yet.
TEST(GlobalLog, WritingBeforeAPathIsSetDoesNothing) {
  logPrintf("early message %d\n", 1);
  logLine("early line");
  std::string path = testTempDir() + "/first.log";
  logSetGlobalPath(path.c_str(), 0);
  logPrintf("after\n");
  std::vector<std::string> lines = splitLines(testReadFile(path));
  // One line means the two early messages were dropped, not stored and written once the path was
  // known.
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kStampedLine)) << lines[0];
  EXPECT_EQ(m[1], "after");
}

TEST(GlobalLog, AppendFlagKeepsTheFileAndClearFlagEmptiesIt) {
  std::string path = testTempDir() + "/mode.log";
  ASSERT_TRUE(testWriteFile(path, "old content\n"));
  // The last argument chooses the mode: 1 keeps the existing content, 0 empties the file. Both
  // take effect when the path is set, before anything is logged.
  logSetGlobalPath(path.c_str(), 1);
  EXPECT_EQ(testReadFile(path), "old content\n");
  logSetGlobalPath(path.c_str(), 0);
  EXPECT_EQ(testReadFile(path), "");
}

TEST(GlobalLog, LinesCarryTheLocalTimeAndTheMessage) {
  std::string path = testTempDir() + "/format.log";
  logSetGlobalPath(path.c_str(), 0);
  // Taken before the first write, for the comparison with the date in its stamp.
  time_t before = time(nullptr);
  logPrintf("value=%d text=%s\n", 42, "abc");
  // logLine adds the line end itself, whereas the text given to logPrintf carries its own.
  logLine("one line");
  const char *noFormat = nullptr;
  // A null format is not ignored: it writes a stamped line with the text NULL, the third one
  // expected below.
  logPrintf(noFormat);
  std::vector<std::string> lines = splitLines(testReadFile(path));
  ASSERT_EQ(lines.size(), 3u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kStampedLine));
  EXPECT_EQ(m[1], "value=42 text=abc");
  ASSERT_TRUE(std::regex_match(lines[1], m, kStampedLine));
  EXPECT_EQ(m[1], "one line");
  ASSERT_TRUE(std::regex_match(lines[2], m, kStampedLine));
  EXPECT_EQ(m[1], "NULL");

  // The stamp is day/month/year of the local time.
  struct tm local = {};
  localtime_r(&before, &local);
  char day[64];
  // struct tm counts months from 0 and years from 1900, so March 2026 is held as 2 and 126 and
  // needs the two additions.
  snprintf(day, sizeof day, "%02d/%02d/%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
  EXPECT_EQ(lines[0].substr(0, 10), day);
}

TEST(GlobalLog, EchoStreamGetsTheMessageWithoutTheStamp) {
  std::string path = testTempDir() + "/echo.log";
  logSetGlobalPath(path.c_str(), 0);
  FILE *echo = tmpfile();
  ASSERT_NE(echo, nullptr);
  // logWriteGlobalV takes a va_list, which only a variadic function can supply, so this lambda
  // stands between the test and the call.
  auto write = [&](const char *format, ...) {
    va_list args;
    va_start(args, format);
    logWriteGlobalV(echo, format, args);
    va_end(args);
  };
  write("echo %s\n", "me");
  // The stream was just written, so it must be repositioned before it is read.
  rewind(echo);
  char buffer[64] = {0};
  size_t n = fread(buffer, 1, sizeof buffer - 1, echo);
  fclose(echo);
  EXPECT_EQ(std::string(buffer, n), "echo me\n");
  std::smatch m;
  std::string line = splitLines(testReadFile(path)).at(0);
  ASSERT_TRUE(std::regex_match(line, m, kStampedLine));
  EXPECT_EQ(m[1], "echo me");
}

TEST(GlobalLog, OverlongAndNullNamesAreIgnored) {
  std::string path = testTempDir() + "/kept.log";
  logSetGlobalPath(path.c_str(), 0);
  // The name part alone has LOG_GLOBAL_PATH_MAX characters, so the whole path is over the limit
  // whatever the directory is.
  std::string tooLong = testTempDir() + "/" + std::string(LOG_GLOBAL_PATH_MAX, 'x');
  logSetGlobalPath(tooLong.c_str(), 0);
  logSetGlobalPath(nullptr, 0);
  logLine("still here");
  // Both calls above must leave kept.log in use: neither a cut-off path nor an unset one is
  // acceptable.
  EXPECT_NE(testReadFile(path).find("still here"), std::string::npos);
}

TEST(GlobalLog, BackslashSeparatorsNameTheSameFile) {
  // A configured name in the Windows form writes the file below the
  // directories it names, not a file with backslashes in its name.
  std::string dir = testMakeDir("glog");
  std::string slashed = dir + "/win.log";
  std::string backslashed = dir + "\\win.log";
  // The old content lets the test see that the clearing reaches this file as well, and not just
  // the lines logged later.
  ASSERT_TRUE(testWriteFile(slashed, "old\n"));
  logSetGlobalPath(backslashed.c_str(), 0);
  EXPECT_EQ(testReadFile(slashed), "");
  logLine("through backslashes");
  std::vector<std::string> lines = splitLines(testReadFile(slashed));
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kStampedLine)) << lines[0];
  EXPECT_EQ(m[1], "through backslashes");
  // A file whose name really contains a backslash is legal on Linux, so its absence has to be
  // checked separately.
  FILE *probe = fopen(backslashed.c_str(), "r");
  EXPECT_EQ(probe, nullptr);
  if (probe) fclose(probe);
}

// Threads write messages of every length, longer than any stdio buffer
// among them: each line arrives whole.
class GlobalLogLengths : public ::testing::TestWithParam<int> {};

TEST_P(GlobalLogLengths, ConcurrentWritersNeverSplitALine) {
  const int length = GetParam();
  std::string path = testTempDir() + "/threads" + std::to_string(length) + ".log";
  logSetGlobalPath(path.c_str(), 0);
  const int threads = 8, perThread = 100;
  std::string payload(static_cast<size_t>(length), 'p');
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // The thread number is copied because the loop changes it while threads run. The payload is
    // shared by reference, which works because it is only read and the threads are joined before
    // it goes out of scope.
    pool.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) logPrintf("t%d i%d %s\n", t, i, payload.c_str());
    });
  }
  for (auto &th : pool) th.join();
  std::vector<std::string> lines = splitLines(testReadFile(path));
  // 8 threads times 100 messages give 800 lines. A lost line or a stray line end would change the
  // count.
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
  const std::regex head(R"(\d{2}/\d{2}/\d{4}  \d{2}:\d{2}:\d{2}:t\d i\d+ )");
  int broken = 0;
  for (const std::string &line : lines) {
    std::smatch m;
    // A line is whole if it starts with the stamp and the thread and message numbers, and the rest
    // is exactly the payload. At length 300 that means the matched head plus 300 characters, all
    // of them 'p'; pieces of another message would change the size or the characters.
    if (!std::regex_search(line, m, head) || m.position(0) != 0 ||
        line.size() != static_cast<size_t>(m.length(0)) + payload.size() ||
        line.find_first_not_of('p', static_cast<size_t>(m.length(0))) != std::string::npos)
      broken++;
  }
  EXPECT_EQ(broken, 0);
}

// Each length becomes a test of its own, with its own file such as threads300.log.
INSTANTIATE_TEST_SUITE_P(Lengths, GlobalLogLengths, ::testing::Values(300, 5000, 20000));

TEST(GlobalLog, GlobalDirectoryIsANewEmptyString) {
  // The caller receives an allocated string, even though it is empty, and has to free it.
  char *dir = logGetGlobalDirectory();
  ASSERT_NE(dir, nullptr);
  EXPECT_STREQ(dir, "");
  free(dir);
}
