// stemvocab: test helpers for running a stemmer over a real word list
// (Debian's snowball-data vocabularies, a test-only dependency) and over
// golden tables. Every stemmer call gets an exact-size heap copy of its word,
// so AddressSanitizer reports any read or write past the word.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/heaptext.h"
#include "foundation/utf8.h"
#include "text/stemcommon.h"

using StemFunction = int (*)(char *);

// The words of a snowball-data vocabulary, one a line, as written (lower case).
inline std::vector<std::string> stemReadVocabulary(const std::string &language) {
  std::vector<std::string> words;
  std::ifstream in("/usr/share/snowball/data/" + language + "/voc.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) words.push_back(line);
  }
  return words;
}

// The word upper-cased with the foundation's UTF-8 upper-casing, the way the
// tokenizer hands it to a stemmer.
inline std::string stemUpperUtf8(const std::string &word) {
  std::string out(word.size() + 1, '\0');
  int32_t n = charsetUtf8ToUpper(out.data(), word.c_str());
  out.resize(static_cast<size_t>(n));
  return out;
}

// The 8-bit (Latin-1) form of a UTF-8 word; false when a character lies
// outside Latin-1.
inline bool stemToLatin1(const std::string &utf8, std::string *out) {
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

// Stems an exact-size heap copy of word and returns the result; the
// stemmer's return value goes to *result when given.
inline std::string stemRun(StemFunction stem, const std::string &word, int *result = nullptr) {
  HeapText t(word);
  int r = stem(t.p);
  if (result != nullptr) *result = r;
  return std::string(t.p);
}

struct StemCase {
  const char *word;
  const char *expected;
};

// Checks a golden table; each row names the rule it shows in a comment.
template <size_t N>
void stemExpectTable(StemFunction stem, const StemCase (&cases)[N]) {
  for (const StemCase &c : cases) {
    int result = -1;
    EXPECT_EQ(stemRun(stem, c.word, &result), c.expected) << "word " << c.word;
    EXPECT_EQ(result, 1) << "word " << c.word;
  }
}

// Stems every word of one to four letters from letters, bare and with each
// of the given prefixes and suffixes around it: nothing may come out longer
// (and AddressSanitizer sees every access outside the word).
inline void stemSweepShortWords(StemFunction stem, const std::vector<std::string> &letters,
                                const std::vector<std::string> &prefixes,
                                const std::vector<std::string> &suffixes) {
  std::vector<std::string> words = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string &w : words) {
      for (const std::string &l : letters) longer.push_back(w + l);
    }
    for (const std::string &w : longer) {
      EXPECT_LE(stemRun(stem, w).size(), w.size()) << w;
      for (const std::string &p : prefixes) EXPECT_LE(stemRun(stem, p + w).size(), p.size() + w.size()) << p + w;
      for (const std::string &x : suffixes) EXPECT_LE(stemRun(stem, w + x).size(), w.size() + x.size()) << w + x;
    }
    words.swap(longer);
  }
}

// The word-list invariants of a stemmer that starts with stemUpperLength:
// lower-case and 8-bit accented words are not all upper-case UTF-8 letters
// and pass unchanged; with wholeCharacters an upper-case word also leaves as
// upper-case UTF-8 letters (no ending is cut inside a character).
inline void stemExpectUpperCaseForms(const std::string &in, const std::string &out, int form,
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
inline StemListStats stemRunVocabulary(
    StemFunction stem, const std::string &language,
    const std::function<void(const std::string &, const std::string &, int)> &check) {
  StemListStats stats;
  for (const std::string &word : stemReadVocabulary(language)) {
    ++stats.words;
    std::string upper = stemUpperUtf8(word);
    std::string latin1;
    std::string forms[3] = {word, upper, ""};
    int count = 2;
    if (stemToLatin1(upper, &latin1) && latin1 != upper) {
      forms[2] = latin1;
      count = 3;
      ++stats.latin1Accented;
    }
    for (int form = 0; form < count; ++form) {
      std::string out = stemRun(stem, forms[form]);
      EXPECT_LE(out.size(), forms[form].size()) << forms[form];
      if (form == 1 && out != forms[form]) ++stats.changed;
      check(forms[form], out, form);
    }
  }
  return stats;
}
