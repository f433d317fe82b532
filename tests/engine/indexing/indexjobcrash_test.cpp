// Crashes while a file of documents is indexed. Each round indexes an IDX
// file of many documents in a forked child that ends (SIGKILL or _exit) at a
// random pass of a random fault point of the stores; the parent then opens
// the stores again (their recovery runs), indexes the same file again as the
// queue's retry of the running entry would, and checks the index against
// the documents: every document is live exactly once, and every term's live
// postings name exactly the documents that hold the term (no phantom
// postings from ids reverted by the recovery, nothing committed lost).
//
// TAMRIX_CRASH_ROUNDS sets the number of rounds (the short default runs in
// the test suite; scripts/crash-campaign runs a long campaign).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../store/diskindextest.h"
#include "crashpoint.h"
#include "engine/core/enginerun.h"
#include "engine/indexing/idxparse.h"
#include "engine/indexing/indexcmd.h"
#include "engine/indexing/indexerdb.h"
#include "engine/indexing/indexjob.h"
#include "engine/store/docrecord.h"
#include "engine/store/nodetable.h"
#include "engine/store/xmlfields.h"
#include "foundation/file.h"
#include "foundation/strbuf.h"
#include "indexfixture.h"
#include "text/langreg.h"

namespace {

// A word of letters only, distinct for every number, that no stemmer changes.
std::string word(int32_t n) {
  std::string w = "q";
  do {
    w += "bcdfghjk"[n % 8];
    n /= 8;
  } while (n > 0);
  return w;
}

std::string termOf(const std::string &w) {
  std::string t = "A";
  for (char c : w) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

constexpr int32_t kVocabulary = 3000;

// Document d holds its own word (number 100000 + d) and 150 words of the
// shared vocabulary chosen from d.
std::vector<int32_t> wordsOf(int32_t d) {
  std::vector<int32_t> out{100000 + d};
  uint32_t x = static_cast<uint32_t>(d) * 2654435761u + 1;
  for (int k = 0; k < 150; k++) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<int32_t>((x >> 8) % kVocabulary));
  }
  return out;
}

class IndexJobCrash : public IndexFixture {
 protected:
  void SetUp() override {
    extraServer_ = "";
    extraConfig_ = std::string(kIdxFieldConfig) + "[IndexCache]\nIndexCacheMaxSize=1024\n";
    IndexFixture::SetUp();
    if (!engineGetTextContext()) {
      TextContext *context = nullptr;
      ASSERT_EQ(langCreateTextContext(&context), 0);
      engineSetTextContext(context);
    }
    settingsCreateConceptParsers();
    indexcmdInstallHandlers();
    engineFastIndex = 1;
  }
  // A new, empty index (the settings read anew, with their text context).
  void freshEngine() {
    closeEngine();
    openEngine(true);
    settingsCreateConceptParsers();
    engineFastIndex = 1;  // the merge makes no idle pauses
  }
  void openStores() {
    std::shared_ptr<const EngineSettings> s = settingsGet();
    if (fileCheckReadable((std::string(s->dyntermPath) + "/dba.db").c_str()) != 0) indexerCreateEmptyDatabase();
    indexerOpenDatabase();
  }
  std::string writeFile(int32_t documents) {
    StringBuffer *out = strbufCreate("");
    for (int32_t d = 0; d < documents; d++) {
      std::string content;
      for (int32_t w : wordsOf(d)) content += word(w) + " ";
      content += "\n";
      std::string reference = "mail-" + std::to_string(d);
      IdxWriteDocument doc{};
      doc.reference = reference.c_str();
      doc.database = "Default";
      doc.content = content.c_str();
      doc.contentLength = -1;
      idxWriteDocument(out, &doc);
    }
    idxWriteEnd(out);
    std::string path = dir_ + "/mails.idx";
    EXPECT_TRUE(testWriteFile(path, std::string(out->data, static_cast<size_t>(out->length))));
    strbufFree(out);
    return path;
  }
  // The job and the deletions it queued, as the indexer loop runs them.
  int32_t index(const std::string &path) {
    int32_t rc =
        indexerRunIndexFile(path.c_str(), "*/ZELREFERENCE", 3, nullptr, nullptr, nullptr, nullptr, 0, -1, 0, 0, 0);
    nodetableApplyDeletions(engineGetStores()->nodeTable);
    return rc;
  }
  std::string referenceOf(uint32_t id) {
    DocumentRecord *d = nodetableLoadDocument(engineGetStores()->nodeTable, id, 0x20);
    std::string out;
    for (int32_t i = 0; d && i < d->nodeCount; i++)
      if (d->nodes[i].value && d->nodes[i].value->length > 0) {
        out.assign(d->nodes[i].value->data, static_cast<size_t>(d->nodes[i].value->length));
        break;
      }
    docDestroy(&d);
    return out;
  }
  // Checks the index against documents 0..n-1; "" when it holds them exactly.
  std::string verify(int32_t documents) {
    EngineStores *st = engineGetStores();
    NodeTable *t = st->nodeTable;
    uint32_t last = nodetableGetLastCommittedNodeId(t);
    std::map<int32_t, uint32_t> nodeOf;  // document -> its live node
    for (uint32_t id = 1; id <= last; id++) {
      if (nodetableIsDeleted(t, id)) continue;
      std::string ref = referenceOf(id);
      if (ref.compare(0, 5, "mail-") != 0) return "node " + std::to_string(id) + " has reference '" + ref + "'";
      int32_t d = std::atoi(ref.c_str() + 5);
      if (nodeOf.count(d)) return ref + " is live twice";
      nodeOf[d] = id;
    }
    if (static_cast<int32_t>(nodeOf.size()) != documents)
      return std::to_string(nodeOf.size()) + " live documents of " + std::to_string(documents);
    std::map<int32_t, std::set<uint32_t>> expected;
    for (int32_t d = 0; d < documents; d++)
      for (int32_t w : wordsOf(d)) expected[w].insert(nodeOf[d]);
    for (const auto &[w, nodes] : expected) {
      std::set<uint32_t> live;
      for (uint32_t id : disktest::nodesOf(st->diskIndex, termOf(word(w))))
        if (id <= last && !nodetableIsDeleted(t, id)) live.insert(id);
      if (live != nodes) return "term " + termOf(word(w)) + " names other live documents";
    }
    return "";
  }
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
  std::mt19937 random(rounds ? std::random_device{}() : 20261219u);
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
    EXPECT_EQ(verify(documents), "") << plan;
    indexerCloseDatabase();
    // And once more from the files alone.
    openStores();
    EXPECT_EQ(verify(documents), "") << plan << " (reopened)";
    indexerCloseDatabase();
  }
}

}  // namespace
