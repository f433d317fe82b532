// stemwordlist: test helpers for the stemmers' rule tables and word-list
// checks. Reads the Debian snowball-data vocabulary of a language (test data
// only), upper-cases words with charsetUtf8ToUpper the way the tokenizer
// hands them to a stemmer, and runs a stemmer over an exact-size heap copy of
// each word, so AddressSanitizer reports any read or write past the word.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/heaptext.h"
#include "foundation/utf8.h"
#include "text/stemclient.h"
#include "text/stemcommon.h"

// The lines of a snowball-data file of language ("voc.txt" or "output.txt")
// as written; empty when the file is missing.
inline std::vector<std::string> stemTestReadLines(const std::string &language, const char *file) {
  std::vector<std::string> lines;
  std::ifstream in("/usr/share/snowball/data/" + language + "/" + file);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The word upper-cased with the foundation's UTF-8 upper-casing.
inline std::string stemTestUpper(const std::string &word) {
  std::vector<char> up(word.size() + 1);
  charsetUtf8ToUpper(up.data(), word.c_str());
  return std::string(up.data());
}

// The lines of a snowball-data file, upper-cased (empty lines kept).
inline std::vector<std::string> stemTestReadWords(const std::string &language, const char *file) {
  std::vector<std::string> words;
  for (const std::string &line : stemTestReadLines(language, file)) words.push_back(stemTestUpper(line));
  return words;
}

// The words of a snowball-data vocabulary as written (lower case), without
// empty lines.
inline std::vector<std::string> stemTestReadVocabulary(const std::string &language) {
  std::vector<std::string> words;
  for (std::string &line : stemTestReadLines(language, "voc.txt")) {
    if (!line.empty()) words.push_back(std::move(line));
  }
  return words;
}

// The 8-bit (Latin-1) form of a UTF-8 word; false when a character lies
// outside Latin-1.
inline bool stemTestToLatin1(const std::string &utf8, std::string *out) {
  out->clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      unsigned char d = static_cast<unsigned char>(utf8[++i]);
      if (d < 0x80 || d > 0xBF) return false;
      out->push_back(static_cast<char>(((c & 0x1F) << 6) | (d & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

// Stems word in an exact-size heap copy and returns the result; the
// stemmer's return value goes to *result when given. The copy leaves no room
// behind the word: the stemmers tested here never grow a word.
inline std::string stemTestRun(StemFunction stem, const std::string &word, int *result = nullptr) {
  HeapText t(word);
  int r = stem(t.p);
  if (result != nullptr) *result = r;
  return std::string(t.p);
}

// One row of a rule table: a word and the stem it must give (each row names
// the rule it shows in a comment).
struct StemRow {
  const char *word;
  const char *stem;
};

// Checks a rule table: every row gives its stem, and the stemmer returns 1.
template <size_t N>
void stemTestExpect(StemFunction stem, const StemRow (&rows)[N]) {
  for (const StemRow &r : rows) {
    int result = -1;
    EXPECT_EQ(stemTestRun(stem, r.word, &result), r.stem) << "word " << r.word;
    EXPECT_EQ(result, 1) << "word " << r.word;
  }
}

// Stems every word of one to four letters from letters, bare and with each
// of the given prefixes and suffixes around it: nothing may come out longer
// (and AddressSanitizer sees every access outside the word).
inline void stemTestSweepShortWords(StemFunction stem, const std::vector<std::string> &letters,
                                    const std::vector<std::string> &prefixes,
                                    const std::vector<std::string> &suffixes) {
  std::vector<std::string> words = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string &w : words) {
      for (const std::string &l : letters) longer.push_back(w + l);
    }
    for (const std::string &w : longer) {
      EXPECT_LE(stemTestRun(stem, w).size(), w.size()) << w;
      for (const std::string &p : prefixes) EXPECT_LE(stemTestRun(stem, p + w).size(), p.size() + w.size()) << p + w;
      for (const std::string &x : suffixes) EXPECT_LE(stemTestRun(stem, w + x).size(), w.size() + x.size()) << w + x;
    }
    words.swap(longer);
  }
}

// The word-list invariants of a stemmer that starts with stemUpperLength:
// lower-case and 8-bit accented words are not all upper-case UTF-8 letters
// and pass unchanged; with wholeCharacters an upper-case word also leaves as
// upper-case UTF-8 letters (no ending is cut inside a character).
inline void stemTestExpectUpperCaseForms(const std::string &in, const std::string &out, int form,
                                         bool wholeCharacters) {
  if (form != 1) {
    EXPECT_EQ(out, in);
  } else if (wholeCharacters && stemUpperLength(in.c_str()) >= 0) {
    EXPECT_GE(stemUpperLength(out.c_str()), 0) << in << " -> " << out;
  }
}

// Counts of a word-list run, for checks that the list was really read.
struct StemListStats {
  size_t words = 0;
  size_t changed = 0;
  size_t latin1Accented = 0;
};

// Runs the stemmer over every word of the vocabulary in three forms: as
// written (lower case), upper-cased UTF-8, and upper-cased Latin-1 where the
// word fits. No form may come out longer; check() gets (input, output,
// form) for further invariants, form 0 lower case, 1 UTF-8, 2 Latin-1.
inline StemListStats stemTestRunVocabulary(
    StemFunction stem, const std::string &language,
    const std::function<void(const std::string &, const std::string &, int)> &check) {
  StemListStats stats;
  for (const std::string &word : stemTestReadVocabulary(language)) {
    ++stats.words;
    std::string upper = stemTestUpper(word);
    std::string latin1;
    std::string forms[3] = {word, upper, ""};
    int count = 2;
    if (stemTestToLatin1(upper, &latin1) && latin1 != upper) {
      forms[2] = latin1;
      count = 3;
      ++stats.latin1Accented;
    }
    for (int form = 0; form < count; ++form) {
      std::string out = stemTestRun(stem, forms[form]);
      EXPECT_LE(out.size(), forms[form].size()) << forms[form];
      if (form == 1 && out != forms[form]) ++stats.changed;
      check(forms[form], out, form);
    }
  }
  return stats;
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
inline void stemTestInvariants(StemFunction stem, const std::vector<std::string> &words,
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
