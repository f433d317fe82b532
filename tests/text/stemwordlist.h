// stemwordlist: test helpers for the stemmers' rule tables and word-list
// checks. Reads the Debian snowball-data vocabulary of a language (test data
// only), upper-cases each word with charsetUtf8ToUpper and runs a stemmer over
// an exact-size heap copy, so AddressSanitizer reports any read past the word.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

// True when the text's last character is complete: no lead byte (0xC0 and
// above) stands within the last bytes without all its continuation bytes.
inline bool stemTestEndsWhole(const std::string &t) {
  for (size_t back = 1; back <= 3 && back <= t.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(t[t.size() - back]);
    if (c < 0x80) return true;
    if (c >= 0xC0) return back == (c >= 0xE0 ? 3u : 2u);
  }
  return true;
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
    // A stem of a whole-character word never ends inside a character.
    if (stemTestEndsWhole(w) && !stemTestEndsWhole(s) && ++bad <= 10) ADD_FAILURE() << w << " -> cut character";
    if (s.size() > w.size() || (!prefix && (mayRewrite == nullptr || !mayRewrite(w, s)))) {
      if (++bad <= 10) ADD_FAILURE() << w << " -> " << s;
    }
  }
  EXPECT_EQ(bad, 0);
}

// ISM became IST: the stem is the word's start with its last letter made T.
inline bool stemTestRewroteIsm(const std::string &w, const std::string &s) {
  return s.size() >= 3 && s.compare(s.size() - 3, 3, "IST") == 0 && w.compare(0, s.size() - 1, s, 0, s.size() - 1) == 0;
}

// One row of a rule table: a word and the stem it must give.
struct StemRow {
  const char *word;
  const char *stem;
};

template <size_t N>
void stemTestExpect(int (*stem)(char *), const StemRow (&rows)[N]) {
  for (const StemRow &r : rows) EXPECT_EQ(stemTestRun(stem, r.word), r.stem) << r.word;
}

// The 8-bit form of an upper-case word as the tokenizer hands it over with
// transliteration on: Æ and Ä become AE, Ø OE, Å AA, É E, and Ö OE (X in the
// Swedish variant). Words with other non-ASCII letters give "".
inline std::string stemTestFoldLatin1(const std::string &w, bool swedish) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    if (static_cast<unsigned char>(w[i]) < 0x80) {
      out += w[i];
      continue;
    }
    std::string ch = w.substr(i, 2);
    ++i;
    if (ch == "\xC3\x86" || ch == "\xC3\x84") {
      out += "AE";
    } else if (ch == "\xC3\x98") {
      out += "OE";
    } else if (ch == "\xC3\x85") {
      out += "AA";
    } else if (ch == "\xC3\x89") {
      out += "E";
    } else if (ch == "\xC3\x96") {
      out += swedish ? "X" : "OE";
    } else {
      return "";
    }
  }
  return out;
}

// The folded forms of words, leaving out those the fold does not cover.
inline std::vector<std::string> stemTestFoldAll(const std::vector<std::string> &words, bool swedish) {
  std::vector<std::string> out;
  for (const std::string &w : words) {
    std::string f = stemTestFoldLatin1(w, swedish);
    if (!f.empty()) out.push_back(f);
  }
  return out;
}

// count upper-case words of 1 to 12 letters drawn, by a fixed generator, from
// the letters the Nordic rules test (É Å Ä Ö Æ Ø as UTF-8 among them): the
// rule paths that real vocabularies rarely take, for the invariants.
inline std::vector<std::string> stemTestRandomWords(int count) {
  static const char *const letters[] = {"A", "E", "I", "O", "U", "Y", "R", "N", "D", "S", "T", "L",
                                        "H", "K", "G", "M", "J", "B", "V", "P", "\xC3\x89",
                                        "\xC3\x85", "\xC3\x84", "\xC3\x96", "\xC3\x86",
                                        "\xC3\x98"};
  const uint32_t nLetters = sizeof(letters) / sizeof(letters[0]);
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) {
    std::string w;
    for (uint32_t k = 1 + next() % 12; k > 0; --k) w += letters[next() % nLetters];
    words.push_back(w);
  }
  return words;
}

// For stemTestInvariants: any rewrite is accepted (a stemmer that may replace
// letters, checked for length and whole characters only).
inline bool stemTestAnyRewrite(const std::string &, const std::string &) { return true; }
