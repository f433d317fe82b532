// clientpeer: the loopback HTTP peer of the action-protocol client tests,
// tests/data/oxaclient/peer.py run with python3 in a directory of its own.
// It stores every request byte for byte and replays scripted answers
// ("replay"), or plays a small service registry ("registry"). Only ever
// 127.0.0.1; stopped by the destructor.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

#include "pythonpeer.h"
#include "testutil.h"

class ClientPeer {
 public:
  explicit ClientPeer(const std::string &mode)
      : dir_(testMakeDir("peer")), peer_("oxaclient/peer.py", {mode, dir_}) {}
  int port() const { return peer_.port(); }
  const std::string &dir() const { return dir_; }
  // The answer to request n (0: to every request without an answer of its own).
  void answer(const std::string &text, int n = 0) {
    testWriteFile(dir_ + (n ? "/answer-" + std::to_string(n) : std::string("/answer")), text);
  }
  // Requests stored so far.
  int count() const {
    std::istringstream lines(testReadFile(dir_ + "/count"));
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
      if (!line.empty()) n++;
    return n;
  }
  std::string request(int n) const { return testReadFile(dir_ + "/request-" + std::to_string(n)); }

 private:
  std::string dir_;
  PythonPeer peer_;
};
