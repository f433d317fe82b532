/*
 * Checks what the library refuses before it is started, and that many threads starting it at once
 * end up with one working state. The start is global to the process and these tests do not undo
 * it, so the test of the unstarted state has to come first. The concurrent test goes on to use the
 * language table, the plugin lock and the global profiles that exist after the start.
 */
#include "text/langstart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ossync.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langtable.h"

namespace {

// These must run before any start in this process (each test also runs alone).
TEST(LangStart, NothingWorksBeforeTheStart) {
  if (langIsInitialised()) GTEST_SKIP() << "started by an earlier test of this process";
  TextContext *tc = nullptr;
  EXPECT_EQ(langCreateTextContext(&tc), LANG_NOT_INITIALISED);
  EXPECT_EQ(tc, nullptr);
  TextContext dummy{};
  LanguageTable *table = nullptr;
  EXPECT_EQ(langBuildLanguageTable(&dummy, &table), LANGTABLE_NOT_STARTED);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(textoptGetGlobalProfile(24), nullptr);
  EXPECT_EQ(langGetPluginSetupLock(), nullptr);
  // An entry added before the start stops at its separators and stays in
  // the table with what was set so far.
  ASSERT_EQ(langCreateLanguageTable(&table), LANG_OK);
  ASSERT_EQ(langAddLanguage(table, 10, 2, "ENG", "English"), LANG_OK);
  EXPECT_EQ(langAddEncodingEntry(nullptr, table, "english", 1, 6, 6, 13, "", "-", "", ".", ",", 1),
            LANG_NOT_INITIALISED);
  ASSERT_EQ(table->languages[0]->entryCount, 1);
  EncodingEntry *e = table->languages[0]->entries[0];
  EXPECT_EQ(e->encodingId, 1);
  EXPECT_EQ(e->stemmerIdForEncoding, 6);
  EXPECT_EQ(e->transliterationType, 13);
  EXPECT_STREQ(e->separators, "");
  // The call passed "-" for the hyphens, but they are set after the separators, where it stopped.
  // The encoding and the codes checked above were set before that point.
  EXPECT_STREQ(e->hyphenChars, "");
  langDestroyLanguageTable(&table);
  EXPECT_EQ(table, nullptr);
}

TEST(LangStart, ConcurrentFirstStartsStartOnce) {
  constexpr int kThreads = 8;
  // The threads report in and then wait for go, so that their first calls fall as close together
  // as possible.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int> results(kThreads, -100), contexts(kThreads, -100);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      results[i] = langInitialise();
      TextContext *tc = nullptr;
      contexts[i] = langCreateTextContext(&tc);
      if (tc != nullptr && tc->languages != nullptr) {
        int id = 0;
        // The value -99 marks a context that was created but whose table gives a wrong answer, and
        // -100 a thread that never stored a result.
        if (langGetLanguageId(tc, "JAPANESE", &id) != 0 || id != 19) contexts[i] = -99;
      }
      langDestroyTextContext(&tc);
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (std::thread &t : threads) t.join();
  // Each thread writes only its own elements, and they are read after the joins, so the vectors
  // need no lock.
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 0) << i;
    EXPECT_EQ(contexts[i], 0) << i;
  }
  EXPECT_EQ(langIsInitialised(), 1);
  OsCriticalSection *lock = langGetPluginSetupLock();
  EXPECT_NE(lock, nullptr);
  EXPECT_EQ(langInitialise(), 0);  // a second start changes nothing
  EXPECT_EQ(langGetPluginSetupLock(), lock);
  const TextOptionProfile *p24 = textoptGetGlobalProfile(24);
  const TextOptionProfile *p25 = textoptGetGlobalProfile(25);
  ASSERT_NE(p24, nullptr);
  ASSERT_NE(p25, nullptr);
  EXPECT_EQ(p24->flags[TEXTOPT_STOP_WORDS], 1);
  EXPECT_EQ(p24->flags[TEXTOPT_PROPER_NAMES], 0);
  EXPECT_EQ(p25->flags[TEXTOPT_PROPER_NAMES], 1);
  // Profile 23 can be created by number, but it is not kept as a global one.
  EXPECT_EQ(textoptGetGlobalProfile(23), nullptr);
}

}  // namespace
