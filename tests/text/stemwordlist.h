// stemwordlist: test helpers for the stemmers' word-list checks. Reads the
// Debian snowball-data vocabulary of a language (test data only), upper-cases
// each word with charsetUtf8ToUpper and runs a stemmer over an exact-size heap
// copy, so AddressSanitizer reports any read past the word.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/heaptext.h"
#include "foundation/utf8.h"

// The lines of a snowball-data file of language ("voc.txt" or "output.txt"),
// upper-cased; empty when the file is missing.
inline std::vector<std::string> stemTestReadWords(const std::string &language, const char *file) {
  std::vector<std::string> words;
  std::ifstream in("/usr/share/snowball/data/" + language + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<char> up(line.size() + 1);
    charsetUtf8ToUpper(up.data(), line.c_str());
    words.emplace_back(up.data());
  }
  return words;
}

// Stems word in an exact-size heap copy and returns the result; the copy
// leaves two bytes of room only where the stemmer may grow a word, which
// these stemmers never do, so none is given.
inline std::string stemTestRun(int (*stem)(char *), const std::string &word) {
  HeapText t(word);
  stem(t.p);
  return std::string(t.p);
}

// Runs stem over every word: the result must never be longer than the word
// and must be a prefix of it unless mayRewrite accepts the pair (a stemmer
// that replaces letters in place).
inline void stemTestInvariants(int (*stem)(char *), const std::vector<std::string> &words,
                               bool (*mayRewrite)(const std::string &, const std::string &)) {
  ASSERT_GT(words.size(), 1000u) << "snowball-data word list missing (scripts/deps installs it)";
  int bad = 0;
  for (const std::string &w : words) {
    std::string s = stemTestRun(stem, w);
    bool prefix = w.compare(0, s.size(), s) == 0;
    if (s.size() > w.size() || (!prefix && (mayRewrite == nullptr || !mayRewrite(w, s)))) {
      if (++bad <= 10) ADD_FAILURE() << w << " -> " << s;
    }
  }
  EXPECT_EQ(bad, 0);
}
