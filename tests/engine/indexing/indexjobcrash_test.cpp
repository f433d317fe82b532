// Crashes while a file of documents is indexed. Each round indexes an IDX
// file of many documents in a forked child that ends (SIGKILL or _exit) at a
// random pass of a random fault point of the stores; the parent then opens
// the stores again (their recovery runs), indexes the same file again as the
// queue's retry of the running entry would, and checks the index against
// the documents: every document is live exactly once, and every term's live
// postings name exactly the documents that hold the term (no phantom
// postings from ids reverted by the recovery, nothing committed lost).
//
// TAMRIX_CRASH_ROUNDS sets the number of rounds, with a random seed (the
// short default, with a fixed seed, runs in the test suite;
// scripts/crash-campaign runs a long campaign); TAMRIX_CRASH_SEED repeats the
// run of a seed. Each round prints a line "crash round ...".

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "crashpoint.h"
#include "engine/core/enginerun.h"
#include "engine/indexing/indexcmd.h"
#include "engine/indexing/indexerdb.h"
#include "engine/indexing/indexjob.h"
#include "engine/store/nodetable.h"
#include "foundation/file.h"
#include "indexfixture.h"
#include "mailcorpus.h"
#include "text/langreg.h"

namespace {

class IndexJobCrash : public IndexFixture {
 protected:
  void SetUp() override {
    extraServer_ = "";
    extraConfig_ = std::string(kIdxFieldConfig) + "[IndexCache]\nIndexCacheMaxSize=1024\n";
    IndexFixture::SetUp();
    prepareTextContext();
    indexcmdInstallHandlers();
  }
  // A new, empty index (the settings read anew, with their text context).
  void freshEngine() {
    closeEngine();
    openEngine(true);
    prepareTextContext();
  }
  void openStores() { openStoresOnDisk(); }
  std::string writeFile(int32_t documents) {
    std::string path = dir_ + "/mails.idx";
    EXPECT_TRUE(mailcorpus::writeFile(path, documents));
    return path;
  }
  // The job and the deletions it queued, as the indexer loop runs them.
  int32_t index(const std::string &path) {
    int32_t rc =
        indexerRunIndexFile(path.c_str(), "*/ZELREFERENCE", 3, nullptr, nullptr, nullptr, nullptr, 0, -1, 0, 0, 0);
    nodetableApplyDeletions(engineGetStores()->nodeTable);
    return rc;
  }
  std::string verify(int32_t documents) { return mailcorpus::verify(engineGetStores(), documents); }
};

// The passes of each fault point while the file is indexed from empty.
std::map<std::string, long> countEveryPoint(const std::function<int()> &work) {
  std::map<std::string, long> counts;
  int fds[2];
  if (pipe(fds) != 0) return counts;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    static std::map<std::string, long> seen;
#ifdef TAMRIX_FAULT_POINTS
    FaultpointHandler h{[](void *, const char *name) { seen[name]++; }, nullptr};
    faultpointSetHandler(&h);
#endif
    work();
    std::string text;
    for (const auto &[name, n] : seen) text += name + " " + std::to_string(n) + "\n";
    ssize_t w = write(fds[1], text.data(), text.size());
    _exit(w == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t r;
  while ((r = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(r));
  close(fds[0]);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0) {
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t blank = line.rfind(' ');
    counts[line.substr(0, blank)] = std::atol(line.c_str() + blank + 1);
  }
  return counts;
}

TEST_F(IndexJobCrash, EveryDocumentIsIndexedExactlyOnceAfterACrashAnywhere) {
#ifndef TAMRIX_FAULT_POINTS
  GTEST_SKIP() << "needs a build with fault points";
#endif
  const char *rounds = std::getenv("TAMRIX_CRASH_ROUNDS");
  const int32_t roundCount = rounds ? std::atoi(rounds) : 6;
  const int32_t documents = 500;
  const char *seedText = std::getenv("TAMRIX_CRASH_SEED");
  const uint32_t seed = seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10))
                        : rounds ? std::random_device{}()
                                 : 20261219u;
  std::mt19937 random(seed);
  std::printf("crash campaign of the stores: %d rounds, seed %u\n", roundCount, seed);
  int32_t failures = 0;
  std::map<std::string, long> counts;
  for (int32_t round = 0; round < roundCount; round++) {
    if (round > 0) freshEngine();
    std::string path = writeFile(documents);
    auto work = [&] {
      openStores();
      return index(path) == IDX_DONE ? 0 : 1;
    };
    if (counts.empty()) {
      counts = countEveryPoint(work);
      ASSERT_FALSE(counts.empty());
      ASSERT_GT(counts["merge.data-synced"], 1) << "the cache must fill while the file is indexed";
      // The count ran on this index: start the round from an empty one.
      freshEngine();
      path = writeFile(documents);
    }
    auto it = counts.begin();
    std::advance(it, static_cast<long>(random() % counts.size()));
    long hit = 1 + static_cast<long>(random() % static_cast<unsigned long>(it->second));
    crashpoint::Ending ending = random() % 2 ? crashpoint::Ending::Kill : crashpoint::Ending::Exit;
    std::string plan = it->first + " pass " + std::to_string(hit);
    SCOPED_TRACE(plan);
    crashpoint::Outcome out = crashpoint::run({it->first, hit, ending}, work);
    ASSERT_TRUE(out.crashed) << plan;
    // The restart: the stores recover, the queue runs the file again.
    openStores();
    ASSERT_EQ(index(path), IDX_DONE) << log();
    std::string result = verify(documents);
    EXPECT_EQ(result, "") << plan;
    indexerCloseDatabase();
    // And once more from the files alone.
    openStores();
    std::string reopened = verify(documents);
    EXPECT_EQ(reopened, "") << plan << " (reopened)";
    indexerCloseDatabase();
    if (result.empty()) result = reopened.empty() ? "" : reopened + " (reopened)";
    failures += !result.empty();
    std::printf("crash round %d: %s, %s: %s\n", round + 1, plan.c_str(),
                ending == crashpoint::Ending::Kill ? "SIGKILL" : "_exit", result.empty() ? "verified" : result.c_str());
    std::fflush(stdout);
  }
  std::printf("crash campaign of the stores: %d rounds, %d failed\n", roundCount, failures);
}

}  // namespace
