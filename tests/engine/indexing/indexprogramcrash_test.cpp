// Crashes of the engine program while it indexes a file. Each round starts
// the program in a new directory with FastIndex on, writes an IDX file of
// a few thousand documents, sends ZELADD on the index pipe and ends the
// program with SIGKILL at a random moment of the job: uniform over the time
// an uninterrupted job took (measured first, from the log line "Index
// Queue Command" to the finished queue entry) and a little beyond it, so
// some kills come after the job's end. The program then starts again in the
// same directory, the queue retries the entry that was running, and once
// the entry is finished the program is stopped with SIGTERM. The test
// process opens the program's stores (its own engine on the program's index
// directories, with the program's built-in configuration) and checks them
// against the documents: every document live exactly once, every term's
// live postings exactly the documents that hold it.
//
// The program runs with a small index cache, so the job merges with the disk
// index many times; every second round kills at a moment uniform over one
// merge (from its log line "Merging with disk", over the longest merge of
// the measured job), which a moment of the whole job seldom hits.
//
// TAMRIX_CRASH_ROUNDS sets the number of rounds, with a random seed (without
// it a short run with a fixed seed runs in the test suite); TAMRIX_CRASH_SEED
// repeats the run of a seed. Each round prints a line "crash round ...".

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "engine/core/enginemain.h"
#include "engine/indexing/indexerdb.h"
#include "indexfixture.h"
#include "indexprogram.h"
#include "mailcorpus.h"
#include "platform/osregistry.h"

namespace {

constexpr int32_t kDocuments = 2000;
// A cache this small (in KB) fills many times while the file is indexed.
constexpr const char *kSmallCache = "[IndexCache]\nIndexCacheMaxSize=1024\n";

// Replaces every occurrence of from in text.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

size_t countOf(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

// Where the last job of the index log was when the log ends: inside its
// n-th merge with the disk index, after n merges, or finished.
std::string phaseOf(const std::string &log) {
  size_t from = log.rfind("Index Queue Command: ZELADD?");
  std::string job = from == std::string::npos ? std::string() : log.substr(from);
  if (has(job, "Index command finished")) return "the job finished";
  size_t merges = countOf(job, "Merging with disk"), done = countOf(job, "] Done");
  if (merges > done) return "in merge " + std::to_string(merges);
  return "after " + std::to_string(merges) + " merges";
}

long msSince(std::chrono::steady_clock::time_point from) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count());
}

// Waits (bounded: ten minutes) until the condition holds, looking every
// millisecond: the moments of a merge are found closely.
bool watch(const std::function<bool()> &condition) {
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

class IndexProgramCrash : public IndexProgram {
 protected:
  void SetUp() override {
    ASSERT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 1), 0u);
    config_ = std::string(engineDefaultConfig()) + kSmallCache;
  }
  void TearDown() override {
    IndexProgram::TearDown();
    osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 0);
  }

  // The queue entry of this id as the files hold it (id -1 when absent).
  IndexQueueEntry entryOf(int32_t id) {
    for (const IndexQueueEntry &e : queueFile())
      if (e.id == id) return e;
    return IndexFixture::entry(-1, "", -1, 0);
  }
  bool finished(int32_t id) { return entryOf(id).state == INDEXQ_STATE_FINISHED; }

  // Starts the program in a new directory, writes the file and sends ZELADD;
  // the entry's id. Returns when the indexer has taken the command.
  int32_t startJob() {
    start(config_);
    if (HasFatalFailure()) return -1;
    std::string path = dir_ + "/mails.idx";
    EXPECT_TRUE(mailcorpus::writeFile(path, kDocuments));
    std::string reply = send("/ZELADD?" + path);
    size_t at = reply.find("INDEXID=");
    EXPECT_NE(at, std::string::npos) << reply;
    if (at == std::string::npos) return -1;
    int32_t id = std::atoi(reply.c_str() + at + 8);
    EXPECT_TRUE(await([this] { return has(indexLog(), "Index Queue Command: ZELADD?"); }, 60)) << indexLog();
    return id;
  }

  // Stops the program with SIGTERM and checks its stores against the
  // documents; "" when they hold exactly them.
  std::string stopAndVerify() {
    EXPECT_TRUE(stopWith(SIGTERM, 60));
    EXPECT_TRUE(exitedCleanly()) << status_ << appLog();
    // The program's built-in configuration with its relative paths made
    // absolute; the test's own log goes beside the program's.
    std::string text = replaceAll(config_, "=./index/", "=" + dir_ + "/index/");
    text = replaceAll(text, "=./logs", "=" + dir_ + "/check-logs");
    indexfixtureOpenEngine(dir_ + "/check.cfg", text, false);
    if (HasFatalFailure()) return "the program's index could not be opened";
    indexerOpenDatabase();
    std::string result = mailcorpus::verify(engineGetStores(), kDocuments);
    indexerCloseDatabase();
    indexfixtureCloseEngine();
    return result;
  }

  std::string config_;
};

TEST_F(IndexProgramCrash, EveryDocumentIsIndexedExactlyOnceAfterAKillAndARestart) {
  const char *rounds = std::getenv("TAMRIX_CRASH_ROUNDS");
  const char *seedText = std::getenv("TAMRIX_CRASH_SEED");
  const int32_t roundCount = rounds ? std::atoi(rounds) : 2;
  const uint32_t seed = seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10))
                        : rounds ? std::random_device{}()
                                 : 20261219u;
  std::mt19937 random(seed);
  std::printf("crash campaign of the engine program: %d rounds, seed %u\n", roundCount, seed);
  std::fflush(stdout);

  // An uninterrupted job, followed closely: how long it runs, how many
  // merges it makes and how long the longest takes; and that it indexes the
  // file.
  int32_t id = startJob();
  ASSERT_GT(id, 0);
  const Clock::time_point begun = Clock::now();
  size_t merges = 0, mergesDone = 0;
  long mergeMs = 0;
  Clock::time_point mergeBegun = begun;
  ASSERT_TRUE(watch([&] {
    std::string log = indexLog();
    size_t started = countOf(log, "Merging with disk"), done = countOf(log, "] Done");
    if (started > merges) {
      merges = started;
      mergeBegun = Clock::now();
    }
    if (done > mergesDone) {
      mergesDone = done;
      mergeMs = std::max(mergeMs, msSince(mergeBegun));
    }
    return finished(id);
  })) << indexLog();
  const long jobMs = msSince(begun);
  EXPECT_EQ(entryOf(id).status, -1) << indexLog();
  EXPECT_TRUE(has(testReadFile(dir_ + "/logs/indextime.log"), "Total Docs: " + std::to_string(kDocuments) + ". Added "))
      << testReadFile(dir_ + "/logs/indextime.log");
  ASSERT_EQ(stopAndVerify(), "");
  std::printf("crash campaign of the engine program: an uninterrupted job took %ld ms, %zu merges, the longest %ld ms\n",
              jobMs, merges, mergeMs);
  ASSERT_GT(jobMs, 0);
  ASSERT_GT(merges, 1u) << "the cache must fill while the file is indexed";

  int32_t failures = 0;
  for (int32_t round = 1; round <= roundCount; round++) {
    // Odd rounds: a moment uniform over the job and a tenth beyond its end.
    // Even rounds: a moment uniform over one merge, which a uniform moment of
    // the whole job seldom hits.
    const bool inMerge = round % 2 == 0;
    const size_t merge = 1 + random() % merges;
    const long killMs = static_cast<long>(random() % static_cast<uint32_t>(inMerge ? mergeMs + 1 : jobMs + jobMs / 10 + 1));
    id = startJob();
    ASSERT_GT(id, 0);
    if (inMerge) {
      ASSERT_TRUE(watch([&] { return countOf(indexLog(), "Merging with disk") >= merge || finished(id); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(killMs));
    ASSERT_TRUE(stopWith(SIGKILL, 20));
    const bool wasRunning = !finished(id);
    std::string plan = "round " + std::to_string(round) + ": SIGKILL " + std::to_string(killMs) + " ms into " +
                       (inMerge ? "merge " + std::to_string(merge) : std::string("the job")) + ", " +
                       phaseOf(indexLog()) + ", the entry " + (wasRunning ? "running" : "finished");
    SCOPED_TRACE(plan);
    // The restart: the queue retries the running entry.
    start(config_, {}, nullptr, dir_);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(await([&] { return finished(id); }, 600)) << indexLog();
    IndexQueueEntry e = entryOf(id);
    EXPECT_EQ(e.status, -1) << indexLog();
    if (wasRunning) {
      EXPECT_EQ(e.retries, 1);
    }
    std::string result = stopAndVerify();
    EXPECT_EQ(result, "") << dir_;
    failures += !result.empty();
    std::printf("crash %s: %s\n", plan.c_str(), result.empty() ? "verified" : result.c_str());
    std::fflush(stdout);
  }
  std::printf("crash campaign of the engine program: %d rounds, %d failed\n", roundCount, failures);
}

}  // namespace
