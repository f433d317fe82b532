// stemvocab: test helpers for the Italian and Russian stemmers: run a stemmer
// on an exact-size heap copy (AddressSanitizer reports any read past the
// word), read a Debian snowball-data vocabulary upper-cased with
// charsetUtf8ToUpper, and check the invariants every stemmed word keeps.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/heaptext.h"
#include "foundation/utf8.h"

// The stem of word, computed in an exact-size heap copy.
inline std::string stemVocabRun(int (*stem)(char *), const std::string &word) {
  HeapText t(word);
  EXPECT_EQ(stem(t.p), 1) << word;
  return std::string(t.p);
}

// The words of /usr/share/snowball/data/<language>/voc.txt, upper-cased.
inline std::vector<std::string> stemVocabRead(const std::string &language) {
  std::vector<std::string> words;
  std::ifstream in("/usr/share/snowball/data/" + language + "/voc.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<char> up(line.size() + 1);
    charsetUtf8ToUpper(up.data(), line.c_str());
    words.emplace_back(up.data());
  }
  return words;
}

// True when no character is cut at the end of t (no lead byte within its
// last bytes lacks its continuation bytes).
inline bool stemVocabEndsWhole(const std::string &t) {
  for (size_t back = 1; back <= 3 && back <= t.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(t[t.size() - back]);
    if (c < 0x80) return true;
    if (c >= 0xC0) return back == (c >= 0xE0 ? 3u : 2u);
  }
  return true;
}

// Every stem is no longer than its word and ends on a whole character; with
// prefixOnly it is also the word's start (a stemmer that only removes).
inline void stemVocabCheck(int (*stem)(char *), const std::vector<std::string> &words, bool prefixOnly) {
  ASSERT_GT(words.size(), 1000u) << "snowball-data word list missing (scripts/deps installs it)";
  int bad = 0;
  for (const std::string &w : words) {
    std::string s = stemVocabRun(stem, w);
    bool ok = s.size() <= w.size() && (!stemVocabEndsWhole(w) || stemVocabEndsWhole(s)) &&
              (!prefixOnly || w.compare(0, s.size(), s) == 0);
    if (!ok && ++bad <= 10) ADD_FAILURE() << w << " -> " << s;
  }
  EXPECT_EQ(bad, 0);
}

// One word and the stem it must give.
struct StemVocabRow {
  const char *word;
  const char *stem;
};
