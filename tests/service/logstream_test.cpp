/*
 * Tests the log streams through their public functions: which streams take a message, what reaches
 * a file, the history, the error queue or the system log, and how streams share and rotate files.
 * A test adds streams to the fixture's set, sends messages with writeLog and reads back the
 * results. Streams are addressed by index, which follows the order of adding. The clock is pinned
 * to one second in UTC, so expected lines can be spelt out in full. The queue functions defined
 * here are linked in place of the shell's and record messages in globals that outlive a single
 * test.
 */
#include "service/logstream.h"

#include "foundation/strbuf.h"
#include "foundation/tea.h"
#include "foundation/timeutil.h"
#include "platform/ossyslog.h"
#include "service/eventlog.h"
#include "testutil.h"
#include "../platform/childutil.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// The service shell's error queue as the log streams see it: a test double
// that records what it is handed (the real queue lives in the shell).
namespace {
// Both variables keep their values from test to test, so a test that uses them has to clear queued
// first and set queueExists back.
bool queueExists = false;
std::vector<std::string> queued;
}  // namespace
// This function and the next stand outside the anonymous namespace because they need external
// linkage for the log code's calls to reach them.
bool serviceErrorQueuePresent() { return queueExists; }
// Takes over the message: it copies the text, frees the buffer and clears the caller's pointer, so
// the caller is left with nothing to free. The buffer must come from malloc and must not be null.
int serviceErrorQueuePut(char **message) {
  queued.push_back(*message);
  free(*message);
  *message = nullptr;
  return 1;
}

namespace {

int writeLog(LogStreamSet *set, int32_t level, uint32_t type, int32_t thread, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
int writeLog(LogStreamSet *set, int32_t level, uint32_t type, int32_t thread, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = logWriteV(set, level, type, thread, format, args);
  va_end(args);
  return rc;
}

// 2026-03-05 14:07:09 UTC.
constexpr int64_t kNow = 1772719629;

struct LogFixture : ::testing::Test {
  LogStreamSet *set = nullptr;
  std::string dir = testMakeDir("logs");
  void SetUp() override {
    // tzset makes the C library take up the changed TZ. Without it the local times in the expected
    // lines could follow the zone of the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // The value is constant, so within a test every prefix reads 05/03/2026 14:07:09, with the day
    // first.
    timeSetTestClock(&kNow);
    ASSERT_EQ(logCreateSet(&set), LOG_OK);
  }
  void TearDown() override {
    logCloseAll(&set);
    timeSetTestClock(nullptr);
  }
  // Passes on the result of logAddStream, the new index or an error code. The defaults accept
  // every message of level 1 and up, set no size limit, keep 10 history lines and write the time
  // prefix.
  int add(const std::string &name, int32_t level = LOG_LEVEL_FULL, int32_t match = LOG_MATCH_GREATER_OR_EQUAL,
          uint32_t mask = 0xffffffffu, int64_t maxSize = -1, int32_t history = 10, int timeFlag = 1) {
    // An empty name becomes a null path, which makes a stream without a file that still keeps its
    // history.
    std::string path = name.empty() ? "" : dir + "/" + name;
    return logAddStream(set, path.empty() ? nullptr : path.c_str(), level, match, mask, maxSize, history, timeFlag,
                        0, 0);
  }
  std::string file(const std::string &name) { return testReadFile(dir + "/" + name); }
  std::string history(int index, int form = 0) {
    StringBuffer *b = strbufCreate("");
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failure
    // the helper still frees the buffer and returns whatever it holds.
    EXPECT_EQ(logGetHistory(set, index, b, form), LOG_OK);
    std::string out = b->data ? b->data : "";
    strbufFree(b);
    return out;
  }
};

}  // namespace

// Words are matched without regard to case, and an unknown word falls back to a default instead of
// failing: level 2 for "loud" and for null, the .previous action for "rotate", deletion for
// "archive".
TEST(LogNames, WordsAndLevelOperators) {
  EXPECT_EQ(logLevelFromName("full"), 1);
  EXPECT_EQ(logLevelFromName("WARNING"), 3);
  EXPECT_EQ(logLevelFromName("Always"), 5);
  EXPECT_EQ(logLevelFromName("loud"), 2);
  EXPECT_EQ(logLevelFromName(nullptr), 2);
  EXPECT_EQ(logMatchFromName("lessthanorequal"), LOG_MATCH_LESS_OR_EQUAL);
  EXPECT_EQ(logMatchFromName("Greater"), LOG_MATCH_GREATER_OR_EQUAL);
  EXPECT_EQ(logExpireFromName("compress"), LOG_EXPIRE_COMPRESS);
  EXPECT_EQ(logExpireFromName("rotate"), LOG_EXPIRE_PREVIOUS);
  EXPECT_EQ(logOldActionFromName("move"), LOG_OLD_MOVE);
  EXPECT_EQ(logOldActionFromName("archive"), LOG_OLD_DELETE);

  // Which of the levels 1..5 a stream of level 3 takes under each operator.
  const std::map<int32_t, std::string> expected = {{LOG_MATCH_EQUAL, "3"},
                                                   {LOG_MATCH_LESS, "12"},
                                                   {LOG_MATCH_LESS_OR_EQUAL, "123"},
                                                   {LOG_MATCH_GREATER, "45"},
                                                   {LOG_MATCH_GREATER_OR_EQUAL, "345"},
                                                   {17, "345"}};
  // Collects the levels that pass as a string of digits, so "12" means that 1 and 2 pass and 3 to
  // 5 do not. The entry 17 is no known operator and acts like greater-or-equal.
  for (const auto &[op, levels] : expected) {
    std::string got;
    for (int level = 1; level <= 5; level++)
      if (logLevelPasses(level, 3, op)) got += std::to_string(level);
    EXPECT_EQ(got, levels) << "operator " << op;
  }
}

TEST_F(LogFixture, LevelAndTypeDecideWhichStreamsTakeAMessage) {
  ASSERT_EQ(add("warn.log", LOG_LEVEL_WARNING), 0);
  ASSERT_EQ(add("equal.log", LOG_LEVEL_WARNING, LOG_MATCH_EQUAL), 1);
  // The mask 0x2 keeps the five messages of type 0x1 out of this stream, although its level would
  // let them in.
  ASSERT_EQ(add("query.log", LOG_LEVEL_FULL, LOG_MATCH_GREATER_OR_EQUAL, 0x2), 2);
  for (int level = 1; level <= 5; level++) writeLog(set, level, 0x1, -1, "level %d\n", level);
  // One shared bit is enough: 0x2 | 0x8 meets the mask 0x2 although 0x8 is not in it. Level 1
  // keeps the message out of the two warning streams.
  writeLog(set, 1, 0x2 | 0x8, -1, "query\n");
  EXPECT_EQ(file("warn.log"),
            "05/03/2026 14:07:09 level 3\n05/03/2026 14:07:09 level 4\n05/03/2026 14:07:09 level 5\n");
  EXPECT_EQ(file("equal.log"), "05/03/2026 14:07:09 level 3\n");
  EXPECT_EQ(file("query.log"), "05/03/2026 14:07:09 query\n");
}

TEST_F(LogFixture, PrefixCarriesTheThreadIdOnlyWithTheTimeFlag) {
  ASSERT_EQ(add("timed.log"), 0);
  ASSERT_EQ(add("plain.log", 1, 4, 0xffffffffu, -1, 1, 0), 1);
  writeLog(set, 2, 1, 7, "with thread\n");
  writeLog(set, 2, 1, -1, "without\n");
  // Thread 0 is a real id and is printed as [0]; only -1 in these calls leaves the brackets out. A
  // message without a line end is written as it is, with none added.
  writeLog(set, 2, 1, 0, "%s", "no line end");
  EXPECT_EQ(file("timed.log"),
            "05/03/2026 14:07:09 [7] with thread\n05/03/2026 14:07:09 without\n05/03/2026 14:07:09 [0] no line end");
  EXPECT_EQ(file("plain.log"), "with thread\nwithout\nno line end");
}

TEST_F(LogFixture, HistoryKeepsTheNewestLinesCutTo1020Characters) {
  ASSERT_EQ(add("", 1, 4, 0xffffffffu, -1, 3, 0), 0);
  EXPECT_EQ(history(0), "");
  // Four lines go into a history of three, so "a" drops out and the rest comes back newest first.
  for (const char *m : {"a\n", "b\n", "c\n", "d\n"}) writeLog(set, 2, 1, -1, "%s", m);
  EXPECT_EQ(history(0), "d\nc\nb\n");
  EXPECT_EQ(history(0, 1), "<TR><TD>d\n</TR></TD>\n<TR><TD>c\n</TR></TD>\n<TR><TD>b\n</TR></TD>\n");

  std::string longText(5000, 'x');
  writeLog(set, 2, 1, -1, "%s\n", longText.c_str());
  // The cut at 1020 characters also removes the newline, so the older line "d" follows the x's
  // directly. Searching for "d\n" therefore finds the end of the newest entry.
  std::string newest = history(0).substr(0, history(0).find("d\n"));
  EXPECT_EQ(newest, std::string(1020, 'x'));

  // A message longer than the message limit is cut at 16000 - 1 bytes in the file.
  ASSERT_EQ(add("long.log", 1, 4, 0xffffffffu, -1, 1, 0), 1);
  std::string huge(20000, 'y');
  writeLog(set, 2, 1, -1, "%s", huge.c_str());
  // The cut message has no line end either. The file takes far more of a message than the history
  // does, 15999 bytes against 1020.
  EXPECT_EQ(file("long.log"), std::string(LOG_MESSAGE_LIMIT - 1, 'y'));

  EXPECT_EQ(logGetHistory(set, 9, nullptr, 0), LOG_ERR_ARG);
}

TEST_F(LogFixture, HistorySizeIsKeptBetweenOneAnd500) {
  // Sizes outside the range are moved to its nearest end and the stream is still added: 1000
  // becomes 500 and 0 becomes 1.
  ASSERT_EQ(add("", 1, 4, 0xffffffffu, -1, 1000), 0);
  EXPECT_EQ(set->streams[0].historySize, 500);
  ASSERT_EQ(add("", 1, 4, 0xffffffffu, -1, 0), 1);
  EXPECT_EQ(set->streams[1].historySize, 1);
  // Unlike logAddStream this call returns LOG_OK and not the index, so the test relies on the new
  // stream being the third, at index 2.
  ASSERT_EQ(logAddHistoryStream(set, "queries", 50), LOG_OK);
  const LogStream &h = set->streams[2];
  EXPECT_EQ(h.historySize, 50);
  EXPECT_EQ(h.path, nullptr);
  EXPECT_EQ(h.level, 1);
  EXPECT_EQ(h.typeMask, 0xffffffffu);
  writeLog(set, 1, 0x40, 3, "q\n");
  EXPECT_EQ(history(2), "05/03/2026 14:07:09 [3] q\n");
}

TEST_F(LogFixture, SizeLimitZeroMeansOneMegabyteAndMinusOneNoLimit) {
  ASSERT_EQ(add("a.log", 1, 4, 0xffffffffu, 0), 0);
  ASSERT_EQ(add("b.log", 1, 4, 0xffffffffu, -1), 1);
  EXPECT_EQ(set->streams[0].maxSize, LOG_DEFAULT_MAX_SIZE);
  EXPECT_EQ(set->streams[1].maxSize, -1);
  std::string chunk(4096, 'z');
  // A line takes 20 bytes of prefix, 4096 of text and a newline, 4117 in all. The 255th write
  // passes 1048576 bytes and rotates a.log; the other 45 lines go into the new file, about 185 KB.
  // No expire action is set, so the rotated file gets the default name .previous.
  for (int i = 0; i < 300; i++) writeLog(set, 2, 1, -1, "%s\n", chunk.c_str());  // about 1.2 MB each
  EXPECT_FALSE(testReadFile(dir + "/a.log.previous").empty());
  EXPECT_LT(file("a.log").size(), 1048576u);
  EXPECT_EQ(testReadFile(dir + "/b.log.previous"), "");
  EXPECT_GT(file("b.log").size(), 1048576u);
}

// Arguments beyond the registers: a reused, consumed argument list would
// garble or crash the second and third stream.
TEST_F(LogFixture, EveryStreamFormatsTheWholeArgumentList) {
  for (const char *n : {"1.log", "2.log", "3.log"}) ASSERT_GE(add(n, 1, 4, 0xffffffffu, -1, 1, 0), 0);
  // A va_list may be read only once, so formatting for each of the three streams needs its own
  // copy. The cast to long long makes the argument fit %lld and lets the shift by 40 exceed the
  // range of int; the result is 1099511627776.
  writeLog(set, 2, 1, -1, "%s %d %s %d %s %d %s %.2f %lld\n", "a", 1, "b", 2, "c", 3, "d", 4.5,
           static_cast<long long>(1) << 40);
  const std::string want = "a 1 b 2 c 3 d 4.50 1099511627776\n";
  for (const char *n : {"1.log", "2.log", "3.log"}) EXPECT_EQ(file(n), want) << n;
}

TEST_F(LogFixture, AnErrorIsQueuedOnceWhateverTheNumberOfStreams) {
  // The set notes whether a queue exists when it is created. The fixture's set was made while the
  // flag was false and keeps errorQueue 0, and setting the flag back afterwards does not change
  // the new set.
  queueExists = true;
  queued.clear();
  LogStreamSet *withQueue = nullptr;
  ASSERT_EQ(logCreateSet(&withQueue), LOG_OK);
  queueExists = false;
  EXPECT_EQ(withQueue->errorQueue, 1);
  EXPECT_EQ(set->errorQueue, 0);
  std::string a = dir + "/qa.log", b = dir + "/qb.log";
  ASSERT_EQ(logAddStream(withQueue, a.c_str(), 1, 4, 0xffffffffu, -1, 1, 1, 0, 0), 0);
  ASSERT_EQ(logAddStream(withQueue, b.c_str(), 1, 4, 0xffffffffu, -1, 1, 1, 0, 0), 1);
  // Both streams take all three messages, but only the one of level error is queued, and only
  // once. A warning is too low and "always" does not count as an error, although its level is
  // higher.
  writeLog(withQueue, LOG_LEVEL_ERROR, 1, 2, "disk %s\n", "full");
  writeLog(withQueue, LOG_LEVEL_WARNING, 1, 2, "only a warning\n");
  writeLog(withQueue, LOG_LEVEL_ALWAYS, 1, 2, "always\n");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], "05/03/2026 14:07:09 [2] disk full\n");
  logCloseAll(&withQueue);
  EXPECT_EQ(withQueue, nullptr);
}

TEST_F(LogFixture, EncryptedLinesDecipherToTheSaltedMessage) {
  const uint32_t words[4] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210};
  // The key belongs to the set and not to a stream; logSetEncryption then switches single streams
  // over to it.
  ASSERT_EQ(teaKeyCreate(&set->key, words), 1);
  ASSERT_EQ(add("secret.log"), 0);
  logSetEncryption(set, 0, 1);
  writeLog(set, 2, 1, -1, "password=%s\n", "hunter2");
  std::string text = file("secret.log");
  const std::string prefix = "05/03/2026 14:07:09 ";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // Only the message is enciphered. The time prefix stays readable, and a plain newline ends each
  // record, so both are cut off before the blob is deciphered. The message's own newline is inside
  // the blob and reappears below.
  std::string blob = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  char *plain = nullptr;
  ASSERT_EQ(teaDecryptString(set->key, blob.c_str(), &plain), TEA_OK);
  std::string p(plain);
  free(plain);
  // "{{random-seconds}}message"
  ASSERT_EQ(p.compare(0, 2, "{{"), 0);
  size_t close = p.find("}}");
  ASSERT_NE(close, std::string::npos);
  std::string salt = p.substr(2, close - 2);
  // The seconds follow the last dash of the salt, so the check holds even if the random part has
  // dashes of its own.
  EXPECT_EQ(salt.substr(salt.rfind('-') + 1), std::to_string(kNow));
  EXPECT_EQ(p.substr(close + 2), "password=hunter2\n");
  EXPECT_EQ(history(0), "05/03/2026 14:07:09 password=hunter2\n");  // the history is in memory only

  // Without a key the line is dropped, nothing is written in the clear.
  ASSERT_EQ(add("nokey.log"), 1);
  logSetEncryption(set, 1, 1);
  // The stream stays marked for encryption while the key goes, which is the state that must not
  // fall back to plain text.
  teaKeyDestroy(&set->key);
  writeLog(set, 2, 1, -1, "password=%s\n", "hunter2");
  EXPECT_EQ(file("nokey.log"), "");
}

// Run by an unprivileged user (root writes any file): as nobody in a child
// when the tests run as root, else in the test process itself.
TEST_F(LogFixture, AFileThatCannotBeWrittenMakesAReadOnlyStream) {
  std::string path = dir + "/locked.log";
  ASSERT_TRUE(testWriteFile(path, "old\n"));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The checks are packed into a function that returns a number, because an assertion failing in a
  // child process would not reach the parent's test result. Each step has its own code, and the
  // exit status carries it back.
  auto body = [&]() -> int {
    if (add("locked.log") != 0) return 10;
    if (set->streams[0].readOnly != 1) return 11;
    writeLog(set, 2, 1, -1, "new\n");
    if (file("locked.log") != "old\n") return 12;
    if (history(0) != "05/03/2026 14:07:09 new\n") return 13;
    return 0;
  };
  if (geteuid() == 0) {
    // The user nobody must be able to pass through the temporary root and to work in the test
    // directory. With the directories open, only the mode 0444 of the file itself stands in the
    // way of writing.
    ASSERT_EQ(chmod(testTempDir().c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    int status = runAsNobody(body);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not added, 11: not read-only, 12: written, 13: no history";
  } else {
    EXPECT_EQ(body(), 0) << "10: not added, 11: not read-only, 12: written, 13: no history";
  }
  // Read again from the parent after the child has ended; then the mode is set back.
  EXPECT_EQ(testReadFile(path), "old\n");
  chmod(path.c_str(), 0644);
}

TEST_F(LogFixture, AddStreamRefusesWhatItCannotDo) {
  EXPECT_EQ(logAddStream(nullptr, nullptr, 1, 4, 1, 0, 1, 1, 0, 0), LOG_ERR_ARG);
  std::string blocked = dir + "/afile";
  ASSERT_TRUE(testWriteFile(blocked, "x"));
  std::string below = blocked + "/x.log";  // a file stands where the directory should be
  EXPECT_EQ(logAddStream(set, below.c_str(), 1, 4, 1, 0, 1, 1, 0, 0), LOG_ERR_OPEN);
  // A failed open must leave no half-made stream behind, so the next stream still gets index 0.
  EXPECT_EQ(set->count, 0);
  std::string nested = dir + "/deep/er/n.log";
  EXPECT_EQ(logAddStream(set, nested.c_str(), 1, 4, 1, 0, 1, 1, 0, 0), 0);  // directories are made
  // The nested stream holds index 0, so this loop fills the remaining places up to LOG_MAX_STREAMS
  // - 1, and the next add is refused.
  for (int i = 1; i < LOG_MAX_STREAMS; i++) ASSERT_EQ(add(""), i);
  EXPECT_EQ(add(""), LOG_ERR_ARG);
  // logCreateSet takes only a pointer that is still null. Overwriting a set in use would lose the
  // caller's only handle on it.
  LogStreamSet *other = set;
  EXPECT_EQ(logCreateSet(&other), LOG_ERR_ARG);
  EXPECT_EQ(logCreateSet(nullptr), LOG_ERR_ARG);
  EXPECT_EQ(writeLog(nullptr, 1, 1, -1, "x"), LOG_ERR_ARG);
  // A null format is not an error: the call returns LOG_OK before any argument is needed.
  EXPECT_EQ(logWriteV(set, 1, 1, -1, nullptr, nullptr), LOG_OK);
}

TEST_F(LogFixture, DirectoryOfTheSetOrOfTheFirstStream) {
  // There is neither a directory in the set nor a stream with a file, so there is nothing to
  // report.
  EXPECT_EQ(logGetDirectory(set), nullptr);
  ASSERT_EQ(add("first.log"), 0);
  char *d = logGetDirectory(set);
  EXPECT_EQ(std::string(d), dir + "/");
  free(d);
  // The set's own directory wins over that of the first stream, and a missing slash is added at
  // the end. Each result is a new string that the caller frees.
  set->directory = strdup("/var/log/tamrix");
  d = logGetDirectory(set);
  EXPECT_EQ(std::string(d), "/var/log/tamrix/");
  free(d);
}

TEST_F(LogFixture, AClosedStreamTakesNoMoreMessages) {
  ASSERT_EQ(add("closed.log"), 0);
  ASSERT_EQ(add("open.log"), 1);
  writeLog(set, 2, 1, -1, "one\n");
  // Closing leaves the place empty and moves nothing: open.log keeps index 1 and goes on receiving
  // messages. The history of the closed stream is gone too, so asking for it gives an argument
  // error.
  EXPECT_EQ(logCloseStream(set, 0), LOG_OK);
  writeLog(set, 2, 1, -1, "two\n");
  EXPECT_EQ(file("closed.log"), "05/03/2026 14:07:09 one\n");
  EXPECT_EQ(file("open.log"), "05/03/2026 14:07:09 one\n05/03/2026 14:07:09 two\n");
  EXPECT_EQ(logCloseStream(set, 5), LOG_ERR_ARG);
  StringBuffer *b = strbufCreate("");
  EXPECT_EQ(logGetHistory(set, 0, b, 0), LOG_ERR_ARG);
  strbufFree(b);
}

namespace {

// Checks that text is made of whole lines "T<thread> L<n> <padding>\n" and
// adds each to seen; returns the number of malformed lines.
int collectLines(const std::string &text, std::map<std::string, int> &seen) {
  int bad = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "05/03/2026 14:07:09 ";
    if (line.compare(0, prefix.size(), prefix) != 0) {
      bad++;
      continue;
    }
    std::string body = line.substr(prefix.size());
    // The text splits at the blank before the padding. From there on exactly 100 dots and nothing
    // else may follow, so a torn line is too short and two merged lines have other characters
    // among the dots. What stands before, such as "T3 L17", becomes the key.
    size_t pad = body.find(" .");
    if (pad == std::string::npos || body.find_first_not_of('.', pad + 1) != std::string::npos ||
        body.size() - pad - 1 != 100) {
      bad++;
      continue;
    }
    seen[body.substr(0, pad)]++;
  }
  return bad;
}

}  // namespace

// Several threads write to one stream, once without a limit and once through
// many rotations: every line arrives exactly once and whole.
TEST_F(LogFixture, ConcurrentWritersLoseNoLineAndInterleaveNone) {
  constexpr int kThreads = 8, kLines = 400;
  // 8 threads with 400 lines each make 3200 lines. A line has about 129 bytes, so the limit of
  // 8192 is passed after some 64 lines, which gives about 50 rotations.
  ASSERT_EQ(add("shared.log"), 0);
  ASSERT_EQ(add("rotated.log", 1, 4, 0xffffffffu, 8192), 1);
  logSetExpireAction(set, 1, LOG_EXPIRE_CONSECUTIVE);
  const std::string padding(100, '.');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; i++) writeLog(set, 2, 1, -1, "T%d L%d %s\n", t, i, padding.c_str());
    });
  for (auto &th : threads) th.join();

  for (const char *name : {"shared.log", "rotated.log"}) {
    std::string all = file(name);
    if (std::string(name) == "rotated.log")
      for (int n = 0; n < 1000; n++) {
        std::string old = testReadFile(dir + "/rotated.log.previous" + std::to_string(n));
        if (old.empty()) break;
        all += old;
      }
    std::map<std::string, int> seen;
    EXPECT_EQ(collectLines(all, seen), 0) << name;
    // All 3200 keys must be there, which rules out lost lines; the count of 1 for each rules out
    // doubled ones.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines)) << name;
    for (const auto &[key, count] : seen) ASSERT_EQ(count, 1) << name << " " << key;
  }
  EXPECT_FALSE(testReadFile(dir + "/rotated.log.previous40").empty());  // it did rotate many times
}

namespace {

// The lines of text, in order.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

// Two streams naming one file (spelt two ways) share its handle and its
// rotation: through many rotations by either stream no line is lost,
// misplaced or doubled.
class SharedLogFile : public LogFixture, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SharedLogFile, StreamsOnOnePathShareOneHandleAndOneRotation) {
  const int32_t action = GetParam();
  // The two shared streams have separate type bits, so a message reaches the file through just one
  // of them. The third stream takes type 2 as well, into a file of its own.
  ASSERT_EQ(add("shared.log", 1, 4, 1, 100, 10, 0), 0);
  ASSERT_EQ(add("./shared.log", 1, 4, 2, 100, 10, 0), 1);
  ASSERT_EQ(add("other.log", 1, 4, 2, -1, 10, 0), 2);
  // The spelling "./shared.log" has to lead to the same handle. With two handles, a rotation
  // through one would leave the other writing into the renamed file.
  EXPECT_EQ(set->streams[0].file, set->streams[1].file);
  EXPECT_NE(set->streams[0].file, set->streams[2].file);
  for (int i = 0; i < 2; i++) logSetExpireAction(set, i, action);
  constexpr int kLines = 200;
  std::vector<std::string> expected;
  for (int i = 0; i < kLines; i++) {
    char line[32];
    // With its newline a line has 9 bytes: 11 lines are 99 bytes and the twelfth makes 108, over
    // the limit of 100. The 200 lines thus give 16 rotations and leave 8 lines in the live file.
    snprintf(line, sizeof line, "line %03d", i);
    expected.push_back(line);
    writeLog(set, 2, i % 3 == 0 ? 1u : 2u, -1, "%s\n", line);  // both streams rotate
  }
  ASSERT_EQ(logCloseStream(set, 0), LOG_OK);  // the other stream keeps the file open
  writeLog(set, 2, 2, -1, "last\n");
  expected.push_back("last");
  // Closing also sets the pointer to null, so the call in TearDown finds no set left.
  logCloseAll(&set);

  std::vector<std::string> got;
  if (action == LOG_EXPIRE_CONSECUTIVE) {
    // In rotation order: .previous0, .previous1, ..., then the live file.
    int n = 0;
    for (; n < 1000; n++) {
      std::string old = testReadFile(dir + "/shared.log.previous" + std::to_string(n));
      if (old.empty()) break;
      for (const std::string &l : splitLines(old)) got.push_back(l);
    }
    // Guards against a test that passes without having rotated much; by the sizes above n should
    // be 16.
    EXPECT_GT(n, 10);
    for (const std::string &l : splitLines(file("shared.log"))) got.push_back(l);
    EXPECT_EQ(got, expected);
  } else {
    // Archives in any order: every line exactly once.
    std::string out;
    ASSERT_EQ(testRunCommand("cd '" + dir + "' && for z in shared.log.*.zip; do unzip -p \"$z\"; done", &out), 0);
    got = splitLines(out + file("shared.log"));
    // The archives share one clock second and differ by number, and the shell lists them by name,
    // where -10 comes before -2. Sorting both sides drops the order but still shows a lost or
    // doubled line.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(ExpireActions, SharedLogFile,
                         ::testing::Values(LOG_EXPIRE_CONSECUTIVE, LOG_EXPIRE_COMPRESS),
                         [](const ::testing::TestParamInfo<int32_t> &info) {
                           // Gives the test cases readable names; gtest allows only letters,
                           // digits and underscores here.
                           return info.param == LOG_EXPIRE_CONSECUTIVE ? "Consecutive" : "Compress";
                         });

TEST_F(LogFixture, AnEventLogStreamReportsInformationEvents) {
  std::string sink = dir + "/syslog.txt";
  // Sends the system log output to a file for the test. It is switched back before the file is
  // read, so later tests do not write there.
  osSyslogSetFileSink(sink.c_str());
  ASSERT_EQ(eventsinkOpen(&set->eventSink, "tamrixlogtest"), EVENTSINK_OK);
  // A null path with the last argument set to 1 makes a stream that reports to the event log only.
  ASSERT_EQ(logAddStream(set, nullptr, 1, 4, 0xffffffffu, 0, 1, 1, 0, 1), 0);
  writeLog(set, LOG_LEVEL_ERROR, 1, -1, "index %s\n", "opened");
  osSyslogSetFileSink(nullptr);
  std::string text = testReadFile(sink);
  EXPECT_NE(text.find("tamrixlogtest["), std::string::npos) << text;
  EXPECT_NE(text.find("05/03/2026 14:07:09 index opened"), std::string::npos) << text;
  // The message has level error, yet the entry is filed as info: the stream does not turn its
  // level into a syslog priority.
  EXPECT_NE(text.find("user.info:"), std::string::npos) << text;
}
