/*
 * Sends log lines to a plain file and reads them back to check their layout and that threads do
 * not mix their text. The sink is set for the whole process, so each test sets its own and clears
 * it when its writes are done.
 */
#include "platform/ossyslog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/testutil.h"

TEST(OsSyslog, FileSinkLinesAndTheirFields) {
  std::string sink = testMakeDir("syslog") + "/log.txt";
  osSyslogSetFileSink(sink.c_str());
  std::string pid = std::to_string(getpid());
  // The text is data, not a format: its percent signs arrive unchanged. The line ends at its tail
  // are replaced by a single newline.
  EXPECT_EQ(osSyslogWrite("ident", OS_SYSLOG_AUTH, OS_SYSLOG_NOTICE, "text %s %d\n\r\n"), 1);
  EXPECT_EQ(osSyslogWrite(nullptr, OS_SYSLOG_USER, OS_SYSLOG_INFO, "no ident"), 1);
  // A null text returns 0 and adds no line, as the file content below shows.
  EXPECT_EQ(osSyslogWrite("x", OS_SYSLOG_USER, OS_SYSLOG_INFO, nullptr), 0);
  EXPECT_EQ(testReadFile(sink), "ident[" + pid + "]: auth.notice: text %s %d\n[" + pid + "]: user.info: no ident\n");
  osSyslogSetFileSink(nullptr);
}

TEST(OsSyslog, ConcurrentWritersGiveWholeLines) {
  std::string sink = testMakeDir("syslog") + "/threads.txt";
  osSyslogSetFileSink(sink.c_str());
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([t] {
      // Digit and filler letter belong together, so thread 2 writes 500 times c; a mixed line
      // would break that pairing.
      std::string text = "thread " + std::to_string(t) + " " + std::string(500, 'a' + t);
      for (int i = 0; i < 100; ++i) osSyslogWrite("w", OS_SYSLOG_USER, OS_SYSLOG_ERR, text.c_str());
    });
  }
  for (auto &th : pool) th.join();
  osSyslogSetFileSink(nullptr);
  std::string all = testReadFile(sink);
  size_t lines = 0, pos = 0;
  std::string prefix = "w[" + std::to_string(getpid()) + "]: user.err: thread ";
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = all.substr(pos, end - pos);
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // One digit is enough for threads 0 to 3. The filler starts two characters after the prefix,
    // past the digit and a space.
    int t = line[prefix.size()] - '0';
    EXPECT_EQ(line.substr(prefix.size() + 2), std::string(500, static_cast<char>('a' + t)));
    ++lines;
    pos = end + 1;
  }
  // 4 threads times 100 lines: none lost and none split.
  EXPECT_EQ(lines, 400u);
}
