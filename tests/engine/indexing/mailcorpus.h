// The documents of the crash campaigns and the check of an index against
// them. Document d has the reference "mail-d", the database "Default", its
// own word and 150 words of a shared vocabulary chosen from d; every word is
// letters only, distinct for every number, and unchanged by the stemmers, so
// its term is known without the text library. writeFile writes
// documents 0..n-1 as an IDX file (through the IDX writer); verify
// reads the open stores (the node table and the disk index) and says what
// differs from exactly those documents: every document live exactly once,
// every term's live postings exactly the documents that hold it (no phantom
// postings from ids a recovery reverted, nothing committed lost).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../store/diskindextest.h"
#include "engine/core/enginerun.h"
#include "engine/indexing/idxparse.h"
#include "engine/store/docrecord.h"
#include "engine/store/nodetable.h"
#include "foundation/strbuf.h"
#include "testutil.h"

namespace mailcorpus {

constexpr int32_t kVocabulary = 3000;
constexpr int32_t kSharedWords = 150;

// Word number n: letters only, distinct for every number, that no stemmer
// changes; its term is termOf(word(n)).
inline std::string word(int32_t n) {
  std::string w = "q";
  do {
    w += "bcdfghjk"[n % 8];
    n /= 8;
  } while (n > 0);
  return w;
}

inline std::string termOf(const std::string &w) {
  std::string t = "A";
  for (char c : w) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// The word numbers of document d: its own (100000 + d), then the shared ones.
inline std::vector<int32_t> wordsOf(int32_t d) {
  std::vector<int32_t> out{100000 + d};
  uint32_t x = static_cast<uint32_t>(d) * 2654435761u + 1;
  for (int k = 0; k < kSharedWords; k++) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<int32_t>((x >> 8) % kVocabulary));
  }
  return out;
}

// Writes documents 0..n-1 to path; false when the file could not be written.
inline bool writeFile(const std::string &path, int32_t documents) {
  StringBuffer *out = strbufCreate("");
  if (!out) return false;
  bool ok = true;
  for (int32_t d = 0; d < documents && ok; d++) {
    std::string content;
    for (int32_t w : wordsOf(d)) content += word(w) + " ";
    content += "\n";
    std::string reference = "mail-" + std::to_string(d);
    IdxWriteDocument doc{};
    doc.reference = reference.c_str();
    doc.database = "Default";
    doc.content = content.c_str();
    doc.contentLength = -1;
    ok = idxWriteDocument(out, &doc) == IDX_WRITE_OK;
  }
  ok = ok && idxWriteEnd(out) == IDX_WRITE_OK &&
       testWriteFile(path, std::string(out->data, static_cast<size_t>(out->length)));
  strbufFree(out);
  return ok;
}

// The reference of node id ("" when it has none).
inline std::string referenceOf(NodeTable *t, uint32_t id) {
  DocumentRecord *d = nodetableLoadDocument(t, id, 0x20);
  std::string out;
  for (int32_t i = 0; d && i < d->nodeCount; i++)
    if (d->nodes[i].value && d->nodes[i].value->length > 0) {
      out.assign(d->nodes[i].value->data, static_cast<size_t>(d->nodes[i].value->length));
      break;
    }
  docDestroy(&d);
  return out;
}

// Checks the stores against documents 0..n-1: "" when they hold exactly
// those, else the first difference found.
inline std::string verify(EngineStores *st, int32_t documents) {
  NodeTable *t = st->nodeTable;
  uint32_t last = nodetableGetLastCommittedNodeId(t);
  std::map<int32_t, uint32_t> nodeOf;  // document -> its live node
  for (uint32_t id = 1; id <= last; id++) {
    if (nodetableIsDeleted(t, id)) continue;
    std::string ref = referenceOf(t, id);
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

}  // namespace mailcorpus
