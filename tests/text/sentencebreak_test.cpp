#include "text/sentencebreak.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dll.h"
#include "foundation/heaptext.h"
#include "foundation/nomemory.h"
#include "allocfail.h"
#include "support/testutil.h"
#include "text/concept.h"
#include "text/langerror.h"
#include "text/langreg.h"
#include "text/langstart.h"
#include "text/langutil.h"

namespace {

std::string plugin(const std::string &form) { return testBinPath("sbtest_" + form + ".so"); }
std::string tableDir() { return std::string(TAMRIX_SOURCE_DIR) + "/foundation/tables"; }

// The text iconv makes of a UTF-8 text in the named encoding.
std::string iconvFrom(const std::string &utf8, const char *encoding) {
  std::string dir = testMakeDir("iconv");
  EXPECT_TRUE(testWriteFile(dir + "/in", utf8));
  std::string cmd = "iconv -f UTF-8 -t " + std::string(encoding) + " " + dir + "/in > " + dir + "/out";
  EXPECT_EQ(testRunCommand(cmd), 0) << cmd;
  return testReadFile(dir + "/out");
}

// The text of the thread's error description, "<none>" without one.
std::string threadError() {
  LangErrorText *e = nullptr;
  if (langGetThreadError(&e) != LANGERROR_OK) return "<none>";
  std::string text = e->text;
  langFreeHolder(&e);
  return text;
}

typedef const char *(*TextHook)();
typedef int (*CountHook)();

class SentenceBreakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
  }
  void TearDown() override {
    langConceptParserDestroy(&parser);
    for (DllModule *m : hooks) dllFree(m);
    EXPECT_EQ(langDestroyTextContext(&tc), 0);
  }
  EncodingEntry *entry(const char *name, int enc = 1) {
    LanguageType *l = nullptr;
    EncodingEntry *e = nullptr;
    EXPECT_EQ(langLookup(tc, name, enc, &l, &e), 0) << name;
    return e;
  }
  // A second handle on a loaded plug-in, for reading what it saw.
  void *hook(const std::string &form, const char *symbol) {
    DllModule *m = dllLoad(plugin(form).c_str(), nullptr, nullptr);
    EXPECT_NE(m, nullptr);
    hooks.push_back(m);
    return dllGetSymbol(m, symbol);
  }
  std::string seen(const std::string &form, const char *symbol) {
    auto f = reinterpret_cast<TextHook>(hook(form, symbol));
    return f != nullptr ? f() : "<no hook>";
  }
  int count(const std::string &form, const char *symbol) {
    auto f = reinterpret_cast<CountHook>(hook(form, symbol));
    return f != nullptr ? f() : -1000;
  }
  // Loads a plug-in for the language's UTF-8 entry with the table directory
  // as language directory.
  int load(const char *name, const std::string &form, const std::string &directory = tableDir()) {
    int rc = langSetDirectory(tc, name, 1, directory.c_str());
    EXPECT_TRUE(rc == 0 || rc == SENTENCEBREAK_UNCHANGED) << rc;
    return sentenceBreakSetLibrary(tc, name, 1, plugin(form).c_str());
  }
  // Breaks text with the language's UTF-8 entry: the result code, and the
  // broken text in *out ("" when the text stayed as it was).
  int breakText(const char *name, const std::string &text, std::string *out, int enc = 1) {
    if (parser == nullptr) {
      EXPECT_EQ(langConceptParserCreate(&parser, tc), 0);
    }
    EXPECT_EQ(langConceptParserSetLanguage(parser, name, enc), 0);
    HeapText t(text);
    const char *result = nullptr;
    int broken = -1;
    int rc = sentenceBreakText(parser, t.p, &result, &broken);
    out->clear();
    if (broken == 1) {
      *out = result;
      free(const_cast<char *>(result));
    } else {
      EXPECT_EQ(broken, 0);
      EXPECT_EQ(result, t.p);
    }
    return rc;
  }

  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
  std::vector<DllModule *> hooks;
};

}  // namespace

TEST(SentenceBreakInfo, DescriptionTable) {
  struct {
    const char *xml;
    int rc;
    const char *version;
    int major, minor, patch;
    const char *language;
    int encoding;
    int threadSafe;
  } cases[] = {
      {"<A><VERSION NAME=\"v\" MAJOR=\"3\" MINOR=\"2x\" PATCH=\"-1\" DATE=\"d\"/></A>", 0, "v", 3, 2, -1, "", -1, 0},
      {"<PRIMARYLANGUAGE NAME=\"JAPANESE\" DEFAULTENCODING=\"shiftjis\"/>", 0, "", 0, 0, 0, "JAPANESE", 19, 0},
      {"<PRIMARYLANGUAGE NAME=\"X\" DEFAULTENCODING=\"NOSUCH\"/>", 0, "", 0, 0, 0, "X", -1, 0},
      {"<RUNTIME THREADSAFE=\"Yes\"/>", 0, "", 0, 0, 0, "", -1, 1},
      {"<RUNTIME THREADSAFE=\"y\"/>", 0, "", 0, 0, 0, "", -1, 1},
      {"<RUNTIME THREADSAFE=\"TRUE\"/>", 0, "", 0, 0, 0, "", -1, 0},
      {"<RUNTIME THREADSAFE=\"YESS\"/>", 0, "", 0, 0, 0, "", -1, 0},
      // Names are case-sensitive.
      {"<runtime THREADSAFE=\"YES\"/>", 0, "", 0, 0, 0, "", -1, 0},
      {"<RUNTIME threadsafe=\"YES\"/>", 0, "", 0, 0, 0, "", -1, 0},
      {"<VERSION MAJOR=\"99999999999\"/>", 0, "", 2147483647, 0, 0, "", -1, 0},
      {"<VERSION NAME=\"x\">", SENTENCEBREAK_BAD_ARGUMENT, "", 0, 0, 0, "", -1, 0},
      {"", SENTENCEBREAK_BAD_ARGUMENT, "", 0, 0, 0, "", -1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.xml);
    SentenceBreakInfo info;
    HeapText xml(c.xml);
    EXPECT_EQ(sentenceBreakParseInfo(xml.p, &info), c.rc);
    EXPECT_STREQ(info.versionName ? info.versionName : "", c.version);
    EXPECT_EQ(info.major, c.major);
    EXPECT_EQ(info.minor, c.minor);
    EXPECT_EQ(info.patch, c.patch);
    EXPECT_STREQ(info.primaryLanguage ? info.primaryLanguage : "", c.language);
    EXPECT_EQ(info.defaultEncoding, c.encoding);
    EXPECT_EQ(info.threadSafe, c.threadSafe);
    sentenceBreakFreeInfo(&info);
  }
  SentenceBreakInfo info;
  EXPECT_EQ(sentenceBreakParseInfo(nullptr, &info), SENTENCEBREAK_BAD_ARGUMENT);
  EXPECT_EQ(sentenceBreakParseInfo("<A/>", nullptr), SENTENCEBREAK_BAD_ARGUMENT);
}

TEST_F(SentenceBreakTest, LoadResults) {
  EXPECT_EQ(load("ZHO", "chinese"), SENTENCEBREAK_OK);
  EXPECT_NE(entry("ZHO")->pluginModule, nullptr);
  EXPECT_EQ(entry("ZHO")->pluginLockInUse, 0);  // declares itself thread-safe
  EXPECT_EQ(count("chinese", "sbTestInitialisedCount"), 1);
  // The same library again changes nothing; a new directory initialises it again.
  EXPECT_EQ(load("ZHO", "chinese"), SENTENCEBREAK_UNCHANGED);
  EXPECT_EQ(count("chinese", "sbTestInitialisedCount"), 1);
  std::string other = testMakeDir("otherdir");
  EXPECT_EQ(load("ZHO", "chinese", other), SENTENCEBREAK_OK);
  EXPECT_EQ(count("chinese", "sbTestInitialisedCount"), 2);
  EXPECT_EQ(load("ZHO", "chinese", other), SENTENCEBREAK_UNCHANGED);

  // Without the break function: refused and unloaded.
  EXPECT_EQ(load("KOR", "noentry"), SENTENCEBREAK_NO_ENTRY_POINT);
  EXPECT_EQ(entry("KOR")->pluginModule, nullptr);
  EXPECT_EQ(entry("KOR")->pluginLibrary, nullptr);
  // Without the optional functions: loaded and not tested. Only a description
  // switches serialisation on, so this plug-in's calls are not serialised.
  EXPECT_EQ(load("KOR", "minimal"), SENTENCEBREAK_NOT_TESTED);
  EXPECT_NE(entry("KOR")->pluginModule, nullptr);
  EXPECT_NE(entry("KOR")->sentenceBreakEx, nullptr);
  EXPECT_EQ(entry("KOR")->pluginLockInUse, 0);

  // A description of another language, or of one the registry does not know.
  EXPECT_EQ(load("THA", "other"), SENTENCEBREAK_INCOMPATIBLE);
  EXPECT_EQ(entry("THA")->pluginModule, nullptr);
  EXPECT_EQ(load("THA", "unknown"), SENTENCEBREAK_INCOMPATIBLE);
  // A description that does not parse is ignored (nothing is serialised then).
  EXPECT_EQ(load("THA", "brokenxml"), SENTENCEBREAK_OK);
  EXPECT_EQ(entry("THA")->pluginLockInUse, 0);

  // A file that is not there: the loader's text is the thread's error.
  EXPECT_EQ(load("JPN", "nosuchform"), SENTENCEBREAK_NO_LIBRARY);
  EXPECT_EQ(entry("JPN")->pluginLibrary, nullptr);
  EXPECT_EQ(threadError(), "Unable to load library. File does not exist.");

  EXPECT_EQ(sentenceBreakSetLibrary(tc, "NOSUCHLANGUAGE", 1, plugin("chinese").c_str()), LANG_NOT_FOUND);
  EXPECT_EQ(sentenceBreakSetLibrary(tc, "ZHO", 1, nullptr), SENTENCEBREAK_BAD_ARGUMENT);
  EXPECT_EQ(sentenceBreakSetLibrary(nullptr, "ZHO", 1, "x"), SENTENCEBREAK_BAD_ARGUMENT);
}

TEST_F(SentenceBreakTest, RelativeNamesAreTakenFromTheLanguageDirectory) {
  std::string dir = testMakeDir("plugins");
  std::filesystem::copy_file(plugin("chinese"), dir + "/breaker.so");
  std::filesystem::path before = std::filesystem::current_path();
  ASSERT_EQ(langSetDirectory(tc, "ZHO", 1, dir.c_str()), 0);
  EXPECT_EQ(sentenceBreakSetLibrary(tc, "ZHO", 1, "breaker.dll"), SENTENCEBREAK_OK);
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(SentenceBreakTest, InitialisationResultsAreMapped) {
  // Our own handle keeps the plug-in (and its counters) loaded while the
  // failed loads unload it.
  auto freed = reinterpret_cast<CountHook>(hook("chinese", "sbTestFreedCount"));
  ASSERT_NE(freed, nullptr);
  struct {
    const char *directory;
    int rc;
  } cases[] = {
      {"init-7", SENTENCEBREAK_PLUGIN_FAILED}, {"init-4", SENTENCEBREAK_MISSING_FILE},
      {"init-1", SENTENCEBREAK_MISSING_FILE},  {"init-99", SENTENCEBREAK_LIBRARY_ERROR},
      {"init3", SENTENCEBREAK_LIBRARY_ERROR},  {"init-8", SENTENCEBREAK_OK},
      {"init0", SENTENCEBREAK_OK},
  };
  int calls = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.directory);
    std::string dir = testMakeDir("sb") + "/" + c.directory;
    std::filesystem::create_directories(dir);
    langSetThreadError("earlier");
    EXPECT_EQ(load("ZHO", "chinese", dir), c.rc);
    // The plug-in's text becomes the thread's error on a failure only, and
    // every text it gave out goes back to it.
    EXPECT_EQ(threadError(), c.rc == SENTENCEBREAK_OK ? "earlier" : "plug-in says " + std::string(c.directory + 4));
    EXPECT_EQ(freed(), ++calls);
    EXPECT_EQ(entry("ZHO")->pluginModule != nullptr, c.rc == SENTENCEBREAK_OK);
    EXPECT_EQ(entry("ZHO")->pluginLibrary != nullptr, c.rc == SENTENCEBREAK_OK);
  }
}

TEST_F(SentenceBreakTest, PluginTextsTravelInThePluginsEncoding) {
  struct {
    const char *language;
    const char *form;
    const char *text;      // UTF-8 in
    const char *expected;  // UTF-8 out
    const char *iconvName; // what the plug-in must have been given, by iconv
    const char *plugText;  // the text iconv converts for that (UTF-8)
    const char *variant;
    const char *second;
  } cases[] = {
      // Traditional characters reach a Chinese plug-in simplified, in GB2312.
      {"ZHO", "chinese", "中國人", "中 国 人 ", "GB2312", "中国人", "SIMPLIFIED", "*?"},
      // ... and without a blank before a last double-byte character.
      {"ZHO", "chinese", "中 國", "中 国 ", "GB2312", "中国", "SIMPLIFIED", "*?"},
      {"ZHO", "chinese", "中 國 人", "中 国 人 ", "GB2312", "中国人", "SIMPLIFIED", "*?"},
      {"ZHO", "chinese", "中國 ab", "中 国   a b ", "GB2312", "中国 ab", "SIMPLIFIED", "*?"},
      {"JPN", "japanese", "日本語のテキスト", "日 本 語 の テ キ ス ト ", "SHIFT_JIS", "日本語のテキスト", " ",
       "*?:._[]~/\""},
      {"KOR", "korean", "한국어", "한 국 어 ", "EUC-KR", "한국어", " ", "*?:._[]~/\""},
      {"THA", "thai", "ภาษา", "ภ า ษ า ", "TIS-620", "ภาษา", " ", "*?"},
      // A plug-in that asks for UTF-8 gets the text as it is.
      {"ZHO", "utf8", "中國", "中 國 ", "UTF-8", "中國", " ", "*?"},
      // The next plug-in without an encoding of its own does not inherit that one.
      {"ZHO", "chinese", "中國", "中 国 ", "GB2312", "中国", "SIMPLIFIED", "*?"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.form);
    int rc = load(c.language, c.form);
    ASSERT_TRUE(rc == SENTENCEBREAK_OK || rc == SENTENCEBREAK_UNCHANGED) << rc;
    std::string out;
    EXPECT_EQ(breakText(c.language, c.text, &out), 0);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(seen(c.form, "sbTestLastInput"), iconvFrom(c.plugText, c.iconvName));
    EXPECT_EQ(seen(c.form, "sbTestLastVariant"), c.variant);
    EXPECT_EQ(seen(c.form, "sbTestLastSecond"), c.second);
    EXPECT_EQ(seen(c.form, "sbTestLastDirectory"), tableDir());
  }
}

TEST_F(SentenceBreakTest, ConversionFailuresAreReported) {
  // A plug-in that wants Shift-JIS for Chinese: the conversion is refused.
  ASSERT_EQ(load("ZHO", "shiftjis"), SENTENCEBREAK_OK);
  std::string out;
  EXPECT_EQ(breakText("ZHO", "中文", &out), SENTENCEBREAK_INCOMPATIBLE);
  EXPECT_EQ(out, "");
  // A language directory without the conversion tables.
  ASSERT_EQ(load("THA", "thai", testMakeDir("notables")), SENTENCEBREAK_OK);
  EXPECT_EQ(breakText("THA", "ภาษา", &out), SENTENCEBREAK_MISSING_FILE);
  EXPECT_EQ(out, "");
}

TEST_F(SentenceBreakTest, OverlongAnswersAreRefused) {
  ASSERT_EQ(load("ZHO", "overlong"), SENTENCEBREAK_OK);
  std::string out;
  EXPECT_EQ(breakText("ZHO", "中文", &out), SENTENCEBREAK_PLUGIN_FAILED);
  EXPECT_EQ(out, "");
  // The same plug-in with a text of its own that fits: only the length is refused.
  ASSERT_EQ(load("ZHO", "chinese"), SENTENCEBREAK_OK);
  EXPECT_EQ(breakText("ZHO", "中文", &out), 0);
  EXPECT_EQ(out, "中 文 ");
}

TEST_F(SentenceBreakTest, PluginsThatAreNotThreadSafeAreCalledOneAtATime) {
  ASSERT_EQ(load("ZHO", "unsafe"), SENTENCEBREAK_OK);
  EXPECT_EQ(entry("ZHO")->pluginLockInUse, 1);
  // Setting the same library again keeps its calls serialised.
  EXPECT_EQ(load("ZHO", "unsafe"), SENTENCEBREAK_UNCHANGED);
  EXPECT_EQ(entry("ZHO")->pluginLockInUse, 1);
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t, &failures] {
      ConceptParser *p = nullptr;
      langConceptParserCreate(&p, tc);
      langConceptParserSetLanguage(p, "ZHO", 1);
      for (int i = 0; i < 40; ++i) {
        const char *result = nullptr;
        int broken = 0;
        // The plug-in fails any call that meets another one inside it.
        if (sentenceBreakText(p, "中文字", &result, &broken) != 0 || broken != 1) ++failures[t];
        if (broken == 1) free(const_cast<char *>(result));
      }
      langConceptParserDestroy(&p);
    });
  }
  for (std::thread &t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  // The caller can switch serialisation off and on.
  EXPECT_EQ(sentenceBreakSetSerialised(tc, "ZHO", 1, 0), 0);
  EXPECT_EQ(entry("ZHO")->pluginLockInUse, 0);
  EXPECT_EQ(entry("ZHO")->pluginLock, nullptr);
  EXPECT_EQ(sentenceBreakSetSerialised(tc, "ZHO", 1, 1), 0);
  EXPECT_EQ(entry("ZHO")->pluginLockInUse, 1);
  EXPECT_EQ(sentenceBreakSetSerialised(tc, "NOSUCH", 1, 1), LANG_NOT_FOUND);
}

TEST_F(SentenceBreakTest, TextsThatStayUnbroken) {
  std::string out;
  // 8-bit entries and languages without a plug-in encoding.
  EXPECT_EQ(breakText("ITA", "una frase", &out, 0), 0);
  EXPECT_EQ(breakText("ITA", "una frase", &out, 1), 0);
  // No library named, or named without a break function to call.
  EXPECT_EQ(breakText("ZHO", "中文", &out), SENTENCEBREAK_LIBRARY_ERROR);
  EncodingEntry *e = entry("ZHO");
  e->pluginLibrary = strdup("named");
  EXPECT_EQ(breakText("ZHO", "中文", &out), SENTENCEBREAK_NO_LIBRARY);
  // An entry in another encoding (added without separators: there are no
  // character operations for GB2312, which the addition reports).
  EXPECT_EQ(langAddEncodingEntry(tc, tc->languages, "ZHO", 16, 2, 2, -1, "", "", "", "", "", 0), LANG_NOT_FOUND);
  EXPECT_EQ(breakText("ZHO", "x", &out, 16), SENTENCEBREAK_BAD_ENCODING);
  // An empty text, and an answer that is empty.
  ASSERT_EQ(load("ZHO", "chinese"), SENTENCEBREAK_OK);
  EXPECT_EQ(breakText("ZHO", "", &out), 0);
  EXPECT_EQ(out, "");

  // Arguments.
  const char *result = nullptr;
  int broken = 0;
  EXPECT_EQ(sentenceBreakText(nullptr, "x", &result, &broken), SENTENCEBREAK_BAD_PARSER);
  langConceptParserDestroy(&parser);
  ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
  EXPECT_EQ(sentenceBreakText(parser, "x", &result, &broken), SENTENCEBREAK_BAD_PARSER);  // no language
  ASSERT_EQ(langConceptParserSetLanguage(parser, "ZHO", 1), 0);
  EXPECT_EQ(sentenceBreakText(parser, nullptr, &result, &broken), SENTENCEBREAK_BAD_ARGUMENT);
  EXPECT_EQ(sentenceBreakText(parser, "x", nullptr, &broken), SENTENCEBREAK_BAD_ARGUMENT);
  EXPECT_EQ(sentenceBreakText(parser, "x", &result, nullptr), SENTENCEBREAK_BAD_ARGUMENT);
  result = "set";
  EXPECT_EQ(sentenceBreakText(parser, "x", &result, &broken), SENTENCEBREAK_BAD_ARGUMENT);
}

TEST_F(SentenceBreakTest, DirectoryAndPluginKind) {
  EXPECT_EQ(langSetDirectory(tc, "ZHO", 1, "/a"), 0);
  EXPECT_EQ(entry("ZHO")->pluginNeedsInit, 1);
  EXPECT_STREQ(entry("ZHO")->languageDirectory, "/a");
  EXPECT_EQ(langSetDirectory(tc, "ZHO", 1, "/a"), SENTENCEBREAK_UNCHANGED);
  EXPECT_EQ(langSetDirectory(tc, "ZHO", 1, nullptr), SENTENCEBREAK_BAD_ARGUMENT);
  EXPECT_EQ(langSetDirectory(tc, "NOSUCH", 1, "/a"), LANG_NOT_FOUND);
  EXPECT_EQ(entry("KOR")->pluginKind, 2);
  EXPECT_EQ(sentenceBreakSetPluginKind(tc, "KOR", 1, 1), 0);
  EXPECT_EQ(entry("KOR")->pluginKind, 1);
  EXPECT_EQ(sentenceBreakSetPluginKind(tc, "KOR", 7, 1), LANG_NOT_FOUND);
}

TEST_F(SentenceBreakTest, ExhaustedMemoryLeavesTheTextUnbroken) {
  ASSERT_EQ(load("ZHO", "chinese"), SENTENCEBREAK_OK);
  std::string out;
  ASSERT_EQ(breakText("ZHO", "中國", &out), 0);  // the tables are loaded now
  HeapText text("中國人");
  for (long succeed = 0;; ++succeed) {
    SCOPED_TRACE(succeed);
    const char *result = nullptr;
    int broken = 0;
    int rc;
    bool failed;
    {
      allocfail::Scope scope(succeed, true);
      rc = sentenceBreakText(parser, text.p, &result, &broken);
      failed = scope.failed();
    }
    if (broken == 1) {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(result, "中 国 人 ");
      free(const_cast<char *>(result));
    } else {
      EXPECT_EQ(rc, SENTENCEBREAK_NO_MEMORY);
      EXPECT_EQ(result, text.p);
    }
    if (!failed) {
      EXPECT_EQ(broken, 1);
      break;
    }
  }
}
