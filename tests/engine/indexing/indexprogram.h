// The engine program under the indexing tests: index commands sent over the
// index pipe (a raw client and curl), and the queue files read (and an
// entry's status written) from the test process while the program runs.
// The program maps the queue file shared, so a status written into the file
// is what its indexer reads next.
#pragma once

#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/indexing/indexlistener.h"
#include "engine/indexing/indexqueue.h"
#include "platform/ospipe.h"
#include "programchild.h"

class IndexProgram : public ProgramChild {
 protected:
  std::string indexPipe() {
    char path[512];
    osPipePath(INDEXLISTENER_PIPE_NAME, path, sizeof path);
    return path;
  }
  std::string indexLog() { return testReadFile(dir_ + "/logs/index.log"); }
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
  std::vector<IndexQueueEntry> queueFile() {
    std::string bytes = testReadFile(dir_ + "/index/main/indexq.dat");
    std::string info = testReadFile(dir_ + "/index/main/info.db");
    std::vector<IndexQueueEntry> list;
    if (info.size() < 16) return list;
    IndexQueueHeader h{};
    indexqueueDecodeHeader(reinterpret_cast<const uint8_t *>(info.data()), &h);
    header_ = h;
    for (int32_t i = 0; i < h.count && static_cast<size_t>(i + 1) * INDEXQ_ENTRY_SIZE <= bytes.size(); i++) {
      IndexQueueEntry e{};
      indexqueueDecodeEntry(reinterpret_cast<const uint8_t *>(bytes.data()) + static_cast<size_t>(i) * INDEXQ_ENTRY_SIZE,
                            &e);
      list.push_back(e);
    }
    return list;
  }
  // The entry with this id in the queue file (id -1 when there is none).
  IndexQueueEntry entryOf(int32_t id) {
    for (const IndexQueueEntry &e : queueFile())
      if (e.id == id) return e;
    IndexQueueEntry none{};
    none.id = -1;
    return none;
  }
  // Writes the status word of the entry with this id into the queue file:
  // false when there is no such entry.
  bool writeStatus(int32_t id, int32_t status) {
    std::vector<IndexQueueEntry> list = queueFile();
    for (size_t i = 0; i < list.size(); i++) {
      if (list[i].id != id) continue;
      std::fstream f(dir_ + "/index/main/indexq.dat", std::ios::in | std::ios::out | std::ios::binary);
      if (!f) return false;
      uint32_t value = static_cast<uint32_t>(status);
      char bytes[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                       static_cast<char>((value >> 16) & 0xff), static_cast<char>(value >> 24)};
      f.seekp(static_cast<std::streamoff>(i * INDEXQ_ENTRY_SIZE + 440));
      f.write(bytes, 4);
      return static_cast<bool>(f.flush());
    }
    return false;
  }
  // Waits (bounded) until the entry has finished; its status, or -8.
  int32_t awaitFinished(int32_t id, int seconds = 60) {
    await([this, id] { return entryOf(id).state == INDEXQ_STATE_FINISHED; }, seconds);
    IndexQueueEntry e = entryOf(id);
    return e.state == INDEXQ_STATE_FINISHED ? e.status : INDEXQ_STATUS_NO_ENTRY;
  }
  // The index id of an "INDEXID=n" reply (-1 for any other reply).
  static int32_t indexIdOf(const std::string &reply) {
    size_t at = reply.find("INDEXID=");
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 8);
  }
  IndexQueueHeader header_{};
};
