// Exhausted memory in the text library's client helpers: the n-th C
// allocation of the test's thread fails (allocfail.h). For each n until
// a run succeeds, the operation must fail cleanly (a result code, no output,
// nothing leaked: the sanitizer checks leaks at exit) and never crash.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "text/langsettings.h"
#include "text/translit.h"
#include "text/translitterm.h"
#include "text/wordlist.h"

#include "allocfail.h"

namespace {

// Runs op with the n-th allocation failing, n = 0, 1, ... until op reports
// success; op returns true on success. Returns the number of failing runs.
template <typename Op>
int runUntilSuccess(Op op) {
  for (long n = 0; n < 10000; ++n) {
    bool ok, failed;
    {
      allocfail::Scope scope(n, true);
      ok = op();
      failed = scope.failed();  // the n-th allocation was refused
    }
    if (!failed) {
      EXPECT_TRUE(ok) << "succeeded allocations, failed result at " << n;
      return static_cast<int>(n);
    }
  }
  ADD_FAILURE() << "never succeeded";
  return -1;
}

TEST(TextAllocFail, WordListBuildText) {
  int failures = runUntilSuccess([] {
    WordList *list = nullptr;
    if (tokenWordListCreate(&list) != 0) {
      EXPECT_EQ(list, nullptr);
      return false;
    }
    bool ok = true;
    std::string big(20000, 'w');  // makes the pool grow
    for (const char *w : {"beta", "alpha", big.c_str(), "gamma"})
      ok = tokenWordListAdd(list, w) == 0 && ok;
    char *text = nullptr;
    int rc = tokenWordListBuildText(list, "<", ">", " ", &text, WORDLIST_SORT_UNIQUE | WORDLIST_PAIR_TERMS);
    if (rc != 0) {
      EXPECT_EQ(text, nullptr);
    }
    ok = ok && rc == 0 && text != nullptr;
    free(text);
    tokenWordListFree(&list);
    return ok;
  });
  EXPECT_GT(failures, 3);
}

TEST(TextAllocFail, SettingsAndTransliteration) {
  runUntilSuccess([] {
    LanguageSettings s;
    langSettingsInit(&s);
    bool ok = langSettingsSetVariant(&s, "SWEDISH") == 0;
    ok = langSettingsSetLibrary(&s, "lib") == 0 && ok;
    ok = langSettingsSetVariantByType(&s, 8) == 0 && ok;
    langSettingsFree(&s);
    return ok;
  });
  runUntilSuccess([] {
    char *out = nullptr;
    int rc = translitConvertWithSettings("Stra\xDF" "e", &out, "SWEDISH", "AND,OR");
    if (rc != 0) {
      EXPECT_EQ(out, nullptr);
    }
    bool ok = rc == 0 && out != nullptr && std::string(out) == "Strasse";
    free(out);
    return ok;
  });
  runUntilSuccess([] {
    char *out = nullptr;
    int size = 0;
    translitLatin1WithSettings("\xF6", &out, &size, "SWEDISH", nullptr, nullptr);
    // No output, or the Swedish folding: never the plain one.
    bool ok = out != nullptr;
    if (ok) {
      EXPECT_STREQ(out, "x");
    }
    free(out);
    return ok;
  });
  runUntilSuccess([] {
    char *out = nullptr;
    int size = 0;
    translitFoldUtf8Accents("\xC3\x86" "ble", &out, &size, TRANSLIT_TYPE_LATIN, 9);
    bool ok = out != nullptr;
    if (ok) {
      EXPECT_STREQ(out, "Aeble");
    }
    if (!ok) {
      EXPECT_EQ(size, 0);
    }
    free(out);
    return ok;
  });
}

}  // namespace
