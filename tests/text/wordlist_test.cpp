/*
 * Checks the word list that collects words and builds one text from them. Words go in singly or
 * cut from a text, and tokenWordListBuildText writes them out with prefix, suffix and separator,
 * while flags sort, pair or filter them. The tests look at the list's counters as well as at the
 * built text. The last test also covers the stop-word file, which is read once per process and
 * shared by threads, so it depends on no earlier call having loaded it.
 */
#include "text/wordlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

// Owns a list for the length of a test, so a failed ASSERT that leaves the test early still frees
// it.
struct ListHolder {
  WordList *list = nullptr;
  ListHolder() { EXPECT_EQ(tokenWordListCreate(&list), 0); }
  ~ListHolder() { tokenWordListFree(&list); }
};

// Builds the text and frees the allocated copy after moving it to a string. A null text reads as
// empty.
std::string build(WordList *list, const char *prefix, const char *suffix, const char *separator,
                  int flags) {
  char *text = nullptr;
  EXPECT_EQ(tokenWordListBuildText(list, prefix, suffix, separator, &text, flags), 0);
  std::string result = text == nullptr ? "" : text;
  free(text);
  return result;
}

TEST(WordList, CreateAndFree) {
  WordList *list = nullptr;
  ASSERT_EQ(tokenWordListCreate(&list), 0);
  EXPECT_EQ(list->capacity, 1024);
  EXPECT_EQ(list->poolSize, 16384);
  // A holder that already has a list is refused, so the live list is not overwritten and lost.
  EXPECT_EQ(tokenWordListCreate(&list), WORDLIST_ERROR_ARGUMENT);  // holder not empty
  tokenWordListFree(&list);
  EXPECT_EQ(list, nullptr);
  // The first free set the holder to null, which makes this second call harmless.
  tokenWordListFree(&list);
  tokenWordListFree(nullptr);
}

TEST(WordList, AddSkipsWordsWithoutLetterOrDigit) {
  ListHolder h;
  EXPECT_EQ(tokenWordListAdd(h.list, "--"), 0);
  EXPECT_EQ(tokenWordListAdd(h.list, ""), 0);
  EXPECT_EQ(tokenWordListAdd(h.list, nullptr), 0);
  EXPECT_EQ(tokenWordListAdd(h.list, "\xC3\xA9"), 0);  // no ASCII letter
  EXPECT_EQ(tokenWordListAdd(h.list, "a-b"), 0);
  EXPECT_EQ(h.list->count, 1);
  // Returns 1 when the text had at least one piece between separators, not the number of words
  // added. The doubled semicolon adds no empty word.
  EXPECT_EQ(tokenWordListAddText("one, two;;three", ",; ", h.list), 1);
  EXPECT_EQ(tokenWordListAddText(";;,", ",;", h.list), 0);
  EXPECT_EQ(tokenWordListAddText("--", ",", h.list), 1);  // a piece, not added
  EXPECT_EQ(tokenWordListAddText(nullptr, ",", h.list), 0);
  EXPECT_EQ(h.list->count, 4);
  // The separator follows the last word as well.
  EXPECT_EQ(build(h.list, nullptr, nullptr, "|", 0), "a-b|one|two|three|");
}

// The words alone come to 81390 bytes, about five times the first pool of 16384, and 3000 words
// outgrow the first 1024 pointers. Comparing the built text at the end shows that earlier words
// survive the growth.
TEST(WordList, PoolAndPointerArrayGrowWithTheirWords) {
  ListHolder h;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string w = "word" + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x');
    ASSERT_EQ(tokenWordListAdd(h.list, w.c_str()), 0);
    expected += w + " ";
  }
  EXPECT_GT(h.list->poolSize, 16384);
  EXPECT_EQ(h.list->poolSize % 16384, 0);
  // The pool keeps at least 64 bytes free after an add.
  EXPECT_GE(h.list->poolSize - h.list->poolUsed, 64);
  // 3000 words plus 8 spare places.
  EXPECT_GE(h.list->capacity, 3008);
  EXPECT_EQ(build(h.list, "", "", " ", 0), expected);
}

TEST(WordList, SortUniqueAndPairTerms) {
  ListHolder h;
  for (const char *w : {"B", "A", "B", "C"}) tokenWordListAdd(h.list, w);
  EXPECT_EQ(build(h.list, nullptr, nullptr, ",", WORDLIST_SORT_UNIQUE), "A,B,C,");
  // Sorting leaves its mark in the list itself, not just in the built text.
  EXPECT_EQ(h.list->sorted, 1);

  ListHolder pairs;
  tokenWordListAdd(pairs.list, "ALPHABET");
  tokenWordListAdd(pairs.list, "BETA");
  EXPECT_EQ(build(pairs.list, nullptr, nullptr, " ", WORDLIST_PAIR_TERMS),
            "ALPHABET ALPHABET ALPHABETA BETA ");
  // The pair terms are not stored: without the flag the same list gives its two words again.
  EXPECT_EQ(build(pairs.list, "<", ">", ";", 0), "<ALPHABET>;<BETA>;");

  // Words equal in their first 20 bytes count as repeats.
  ListHolder longWords;
  tokenWordListAdd(longWords.list, "abcdefghijklmnopqrstONE");
  tokenWordListAdd(longWords.list, "abcdefghijklmnopqrstTWO");
  EXPECT_EQ(build(longWords.list, "", "", " ", WORDLIST_SORT_UNIQUE), "abcdefghijklmnopqrstONE ");
}

// The number filter drops "007" and "42nd" but keeps "0abc" and "mp3"; the digit filter drops any
// word holding a digit.
TEST(WordList, ShortWordsNumbersAndDigits) {
  ListHolder h;
  for (const char *w : {"x", "007", "42nd", "0abc", "mp3", "word"}) tokenWordListAdd(h.list, w);
  EXPECT_EQ(build(h.list, "", "", " ", WORDLIST_NO_SHORT), "007 42nd 0abc mp3 word ");
  EXPECT_EQ(build(h.list, "", "", " ", WORDLIST_NO_NUMBERS), "x 0abc mp3 word ");
  EXPECT_EQ(build(h.list, "", "", " ", WORDLIST_NO_DIGITS), "x word ");
  // With both flags the result is that of the number filter alone.
  EXPECT_EQ(build(h.list, "", "", " ", WORDLIST_NO_NUMBERS | WORDLIST_NO_DIGITS),
            "x 0abc mp3 word ");
  char *text = nullptr;
  EXPECT_EQ(tokenWordListBuildText(nullptr, "", "", " ", &text, 0), WORDLIST_ERROR_ARGUMENT);
}

// The only test of this program that filters client stop words: the client
// file is read by the first such call of the process and never again.
TEST(WordList, StopWordFileIsLoadedOnceByConcurrentCallers) {
  std::string dir = testMakeDir("client-stop");
  // The stop-word file is given by a bare name and looked for in the current directory.
  std::filesystem::current_path(dir);
  ASSERT_TRUE(testWriteFile(dir + "/stoplist2.dat", "alpha\nbeta\n"));
  const char *words[] = {"alpha", "The", "gamma", "Beta", "house"};
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves under them.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      WordList *list = nullptr;
      // The result stays empty then, and the comparison after the joins fails in the main thread.
      if (tokenWordListCreate(&list) != 0) return;
      for (const char *w : words) tokenWordListAdd(list, w);
      char *text = nullptr;
      tokenWordListBuildText(list, "", "", " ", &text, WORDLIST_NO_STOP_WORDS);
      results[t] = text == nullptr ? "" : text;
      free(text);
      tokenWordListFree(&list);
    });
  }
  for (std::thread &t : threads) t.join();
  // The words come out in capitals, and "Beta" matches the entry "beta", so case does not matter.
  for (const std::string &r : results) EXPECT_EQ(r, "THE GAMMA HOUSE ");  // built-in list off

  // A changed or vanished file is not read again.
  ASSERT_TRUE(testWriteFile(dir + "/stoplist2.dat", "gamma\nhouse\n"));
  ListHolder h;
  for (const char *w : words) tokenWordListAdd(h.list, w);
  EXPECT_EQ(build(h.list, "", "", " ", WORDLIST_NO_STOP_WORDS), "THE GAMMA HOUSE ");
  std::filesystem::remove(dir + "/stoplist2.dat");
  EXPECT_EQ(build(h.list, "", "", " ", WORDLIST_NO_STOP_WORDS), "THE GAMMA HOUSE ");
  // Leaves the test's directory, so later tests do not depend on it.
  std::filesystem::current_path(testTempDir());
}

}  // namespace
