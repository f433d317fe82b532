// The engine program as a test child, with the index pipe: its path, a
// request sent with the raw pipe client or with curl, the index log, and
// the queue as the program last wrote it to its files (index/main/info.db
// and indexq.dat, decoded with the queue's own codecs; an empty list while
// the files are missing or short).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/indexing/indexlistener.h"
#include "engine/indexing/indexqueue.h"
#include "platform/ospipe.h"
#include "programchild.h"
#include "testutil.h"

class IndexProgram : public ProgramChild {
 protected:
  std::string indexPipe() {
    char path[512];
    osPipePath(INDEXLISTENER_PIPE_NAME, path, sizeof path);
    return path;
  }
  std::string indexLog() { return testReadFile(dir_ + "/logs/index.log"); }
  // The whole reply, or "failed".
  std::string send(const std::string &request) {
    char *reply = nullptr;
    size_t length = 0;
    int rc = osPipeClientCall(INDEXLISTENER_PIPE_NAME, request.data(), request.size(), 20000, &reply, &length);
    std::string text = rc == 0 && reply ? std::string(reply, length) : "failed";
    std::free(reply);
    return text;
  }
  std::string curlIndex(const std::string &target) {
    std::string out;
    testRunCommand("curl -s -m 20 --unix-socket '" + indexPipe() + "' 'http://localhost/" + target + "'", &out);
    return out;
  }
  // The entries in their file order; the header goes to header_.
  std::vector<IndexQueueEntry> queueFile() {
    std::string bytes = testReadFile(dir_ + "/index/main/indexq.dat");
    std::string info = testReadFile(dir_ + "/index/main/info.db");
    std::vector<IndexQueueEntry> list;
    if (info.size() < static_cast<size_t>(INDEXQ_HEADER_SIZE)) return list;
    IndexQueueHeader h{};
    indexqueueDecodeHeader(reinterpret_cast<const uint8_t *>(info.data()), &h);
    header_ = h;
    const size_t size = INDEXQ_ENTRY_SIZE;
    for (int32_t i = 0; i < h.count && static_cast<size_t>(i + 1) * size <= bytes.size(); i++) {
      IndexQueueEntry e{};
      indexqueueDecodeEntry(reinterpret_cast<const uint8_t *>(bytes.data()) + static_cast<size_t>(i) * size, &e);
      list.push_back(e);
    }
    return list;
  }
  IndexQueueHeader header_{};
};
