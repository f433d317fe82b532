// heaptext: an exact-size heap copy of a test text (terminator included), so
// that AddressSanitizer reports any read past its end.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

struct HeapText {
  char *p;
  size_t n;
  explicit HeapText(const std::string &s) : p(static_cast<char *>(malloc(s.size() + 1))), n(s.size()) {
    memcpy(p, s.c_str(), s.size() + 1);
  }
  ~HeapText() { free(p); }
  HeapText(const HeapText &) = delete;
  HeapText &operator=(const HeapText &) = delete;
  char *end() const { return p + n; }
};

// An exact-size heap copy of a test input without a terminator, for
// functions that take a length: AddressSanitizer reports a read of even one
// byte past the input.
struct HeapBytes {
  unsigned char *p;
  size_t n;
  explicit HeapBytes(const std::string &s)
      : p(static_cast<unsigned char *>(malloc(s.empty() ? 1 : s.size()))), n(s.size()) {
    memcpy(p, s.data(), s.size());
  }
  ~HeapBytes() { free(p); }
  HeapBytes(const HeapBytes &) = delete;
  HeapBytes &operator=(const HeapBytes &) = delete;
};
