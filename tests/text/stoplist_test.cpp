// Stoplist files: tags, encodings (fixtures in UTF-8, Windows-1252 and
// Shift-JIS made with iconv), list keys, warnings and result codes.
#include "text/stoplist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/heaptext.h"
#include "foundation/rbmap.h"
#include "foundation/str.h"
#include "iconvtool.h"
#include "service/globallog.h"
#include "testutil.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"

namespace {

// Exercises the stoplist loader end to end: a test writes a list file, loads it into the entry of
// one language and encoding, and then looks terms up through a parser bound to that entry. Results
// are judged by the return code, the lookup, the warnings in a log file and, in places, the
// entry's own list and key. The text context is created anew for each test, so loaded lists do not
// carry over, while loads within one test act on the same entries. Language directories have to be
// set before a load that uses them.
constexpr int kAscii = 0;
constexpr int kUtf8 = 1;

class StoplistTest : public testing::Test {
 protected:
  // The log path is set before any load, because the tests count warnings in that file from zero.
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
    dir = testMakeDir("stoplists");
    logPath = dir + "/global.log";
    logSetGlobalPath(logPath.c_str(), 0);
    // The values are positional and follow the field order of StoplistLoadOptions, so reordering
    // that struct changes their meaning. Warnings are on here; tests change single fields
    // afterwards, and the next test gets a fresh set.
    options = StoplistLoadOptions{0, 1, 0, STOPLIST_FORMAT, 0};
  }
  // Moves the global log out of the test's directory, so that later messages do not land in a file
  // whose lines are counted.
  void TearDown() override {
    langDestroyTextContext(&tc);
    logSetGlobalPath((testTempDir() + "/after.log").c_str(), 0);
  }

  std::string write(const std::string &name, const std::string &content) {
    std::string path = dir + "/" + name;
    EXPECT_TRUE(testWriteFile(path, content));
    return path;
  }

  // Each call writes a new file (list1.txt, list2.txt, ...), so two loads in one test also differ
  // in their list key, which contains the path. The loader's code is returned unchecked for the
  // caller to compare.
  int load(const std::string &content, const char *language = "ENG", int encoding = kUtf8) {
    std::string path = write("list" + std::to_string(++files) + ".txt", content);
    return stoplistLoadFile(tc, &options, path.c_str(), language, encoding);
  }

  // stoplistIsStopWord through a parser bound to the language, on an
  // exact-size copy of the term.
  int lookup(const std::string &term, const char *language = "ENG", int encoding = kUtf8,
             int kind = STOPLIST_PRE) {
    // A new parser per lookup lets one test switch freely between entries. The checks are EXPECT
    // rather than ASSERT because a fatal assertion cannot be used in a function that returns a
    // value.
    ConceptParser *parser = nullptr;
    EXPECT_EQ(langConceptParserCreate(&parser, tc), 0);
    EXPECT_EQ(langConceptParserSetLanguage(parser, language, encoding), 0);
    HeapText t(term);
    int rc = stoplistIsStopWord(parser, t.p, kind);
    langConceptParserDestroy(&parser);
    return rc;
  }

  EncodingEntry *entry(const char *language, int encoding) {
    LanguageType *type = nullptr;
    EncodingEntry *e = nullptr;
    EXPECT_EQ(langLookup(tc, language, encoding, &type, &e), 0);
    return e;
  }

  // The entry owns its directory as a heap string, so the old one is freed and a fresh copy
  // stored; a pointer into the std::string would dangle.
  void setDirectory(const char *language, int encoding, const std::string &directory) {
    EncodingEntry *e = entry(language, encoding);
    free(e->languageDirectory);
    e->languageDirectory = strDup(directory.c_str());
  }

  int countLog(const std::string &text) {
    std::string log = testReadFile(logPath);
    int n = 0;
    // Counts over the whole log since SetUp, so the numbers add up across the loads of a test. The
    // search resumes one byte after each hit.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  static std::string tableDir() { return std::string(TAMRIX_SOURCE_DIR) + "/foundation/tables"; }

  TextContext *tc = nullptr;
  StoplistLoadOptions options{};
  std::string dir, logPath;
  int files = 0;
};

TEST_F(StoplistTest, WordsBeforeAnyTagGoToThePreListInUtf8) {
  // Mixes leading blanks, CR LF, an empty line and a tab, none of which may become part of a word.
  // Untagged words stand on two lines, yet a single warning is expected, naming the first.
  EXPECT_EQ(load("  the a\r\n\n\tof\n"), STOPLIST_OK);
  EXPECT_EQ(countLog("Stopword before tag in stoplist file"), 1);
  EXPECT_EQ(countLog("- line 1; assuming [default]"), 1);
  for (const char *w : {"THE", "A", "OF"}) EXPECT_EQ(lookup(w), STOPLIST_PRESENT) << w;
  EXPECT_EQ(lookup("HOUSE"), STOPLIST_ABSENT);
  EXPECT_EQ(lookup("the"), STOPLIST_ABSENT);  // terms are upper-cased before lookup
  EXPECT_EQ(lookup("THE", "ENG", kAscii), STOPLIST_ABSENT);  // another entry
}

TEST_F(StoplistTest, TagsSelectListAndEncoding) {
  // A lower-case post selects the POST list: loaded, never consulted, -9.
  EXPECT_EQ(load("[post]\nfoo\n"), STOPLIST_HAS_POST_LIST);
  EXPECT_EQ(lookup("FOO"), STOPLIST_ABSENT);
  EXPECT_EQ(countLog("Stopword before tag"), 0);
  // PRE, POST, PRE within one file: one PRE list keeps growing.
  EXPECT_EQ(load("[PRE]\nalpha\n[DEFAULT POST]\nbeta\n[ pre ]\ngamma\n[]\ndelta\n[UTF8 OTHER]\neps\n"),
            STOPLIST_HAS_POST_LIST);
  // DELTA and EPS show that an empty tag and one naming only UTF8 OTHER also lead to the PRE list.
  for (const char *w : {"ALPHA", "GAMMA", "DELTA", "EPS"}) EXPECT_EQ(lookup(w), STOPLIST_PRESENT) << w;
  EXPECT_EQ(lookup("BETA"), STOPLIST_ABSENT);
}

TEST_F(StoplistTest, DuplicatesAreDroppedWithAWarningEach) {
  // The three spellings become the same THE after upper-casing: the first is stored and the other
  // two each give a warning, hence two warnings and a term count of 1.
  EXPECT_EQ(load("[DEFAULT]\nthe The THE\n"), STOPLIST_OK);
  EXPECT_EQ(countLog("Duplicated term in stoplist file"), 2);
  EXPECT_EQ(lookup("THE"), STOPLIST_PRESENT);
  EncodingEntry *e = entry("ENG", kUtf8);
  ASSERT_NE(e->preStoplist, nullptr);
  EXPECT_EQ(e->preStoplist->termCount, 1);
}

TEST_F(StoplistTest, WarningsOnlyWhenAsked) {
  options.logWarnings = 0;
  // This content would otherwise log twice over, for a word before any tag and for a duplicate, so
  // an empty log covers both warnings.
  EXPECT_EQ(load("the the\n"), STOPLIST_OK);
  EXPECT_EQ(testReadFile(logPath), "");
}

TEST_F(StoplistTest, SecondFileReplacesTheFirstAndKeysNameTheList) {
  std::string first = write("first.txt", "[PRE]\nalpha\n");
  std::string second = write("second.txt", "[PRE]\nbeta\n");
  EXPECT_EQ(stoplistLoadFile(tc, &options, first.c_str(), "english", LANG_DEFAULT_ENCODING), 0);
  EXPECT_EQ(lookup("ALPHA", "ENG", kAscii), STOPLIST_PRESENT);  // ENG's first entry is 8-bit
  EXPECT_EQ(stoplistLoadFile(tc, &options, second.c_str(), "ENG", kAscii), 0);
  EXPECT_EQ(countLog("Replacing existing stoplist with stoplist from file"), 1);
  EXPECT_EQ(lookup("ALPHA", "ENG", kAscii), STOPLIST_ABSENT);
  EXPECT_EQ(lookup("BETA", "ENG", kAscii), STOPLIST_PRESENT);
  // The key is file name, language, encoding name and list kind joined by blanks. It uses ENG even
  // though the first load asked for "english".
  EXPECT_STREQ(entry("ENG", kAscii)->preStoplist->key, (second + " ENG ASCII PRE").c_str());
  // The table's map holds the list under its current key only.
  OrderedMap *map = tc->languages->stoplists;
  OrderedMapNode *now = rbmapFind(map, (second + " ENG ASCII PRE").c_str());
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->value, entry("ENG", kAscii)->preStoplist);
  OrderedMapNode *old = rbmapFind(map, (first + " ENG ASCII PRE").c_str());
  EXPECT_TRUE(old == nullptr || old->value == nullptr);
  // Back to the first file: its old key is used again.
  EXPECT_EQ(stoplistLoadFile(tc, &options, first.c_str(), "ENG", kAscii), 0);
  EXPECT_EQ(lookup("ALPHA", "ENG", kAscii), STOPLIST_PRESENT);
  EXPECT_EQ(rbmapFind(map, (first + " ENG ASCII PRE").c_str())->value,
            entry("ENG", kAscii)->preStoplist);
  // The replaced key must still have its node here, now holding null, as the result is
  // dereferenced directly.
  EXPECT_EQ(rbmapFind(map, (second + " ENG ASCII PRE").c_str())->value, nullptr);
}

TEST_F(StoplistTest, Windows1252LinesAreConvertedForAUtf8Entry) {
  setDirectory("ENG", kUtf8, tableDir());
  std::string cp1252 = iconvTool("café Æble naïve\n", "UTF-8", "WINDOWS-1252");
  // An empty conversion would leave just the tag line to load, so the test stops here instead of
  // failing later on the lookups.
  ASSERT_FALSE(cp1252.empty());
  // The tag states the encoding of the lines, not of the entry: é arrives as the single byte E9
  // and must become C3 A9 before it can be folded to E.
  EXPECT_EQ(load("[ASCII PRE]\n" + cp1252), STOPLIST_OK);
  // Converted to UTF-8, then folded by the entry's Latin transliteration.
  for (const char *w : {"CAFE", "AEBLE", "NAIVE"}) EXPECT_EQ(lookup(w), STOPLIST_PRESENT) << w;
}

// The opposite direction: lines under DEFAULT are read as UTF-8 even though the entry is 8-bit.
TEST_F(StoplistTest, Utf8LinesAreConvertedForAn8BitEntry) {
  setDirectory("ENG", kAscii, tableDir());
  EXPECT_EQ(load("[DEFAULT]\ncafé\n", "ENG", kAscii), STOPLIST_OK);
  EXPECT_EQ(lookup("CAFE", "ENG", kAscii), STOPLIST_PRESENT);
}

TEST_F(StoplistTest, ShiftJisLinesAreConvertedForTheJapaneseEntry) {
  setDirectory("JPN", kUtf8, tableDir());
  std::string sjis = iconvTool("日本 東京\tｶﾞ\n", "UTF-8", "SHIFT_JIS");
  ASSERT_FALSE(sjis.empty());
  EXPECT_EQ(load("[ShiftJIS]\n" + sjis, "JPN", kUtf8), STOPLIST_OK);
  EXPECT_EQ(lookup("日本", "JPN", kUtf8), STOPLIST_PRESENT);
  EXPECT_EQ(lookup("東京", "JPN", kUtf8), STOPLIST_PRESENT);
  // Two half-width characters, the kana and its voicing mark, combine into one full-width
  // character, so folding them one by one would not match.
  EXPECT_EQ(lookup("ガ", "JPN", kUtf8), STOPLIST_PRESENT);  // half-width folded as terms are
  EXPECT_EQ(lookup("大阪", "JPN", kUtf8), STOPLIST_ABSENT);
}

// The same word is stored as SXT in one entry and SOET in the other, so a term must be folded for
// the very entry it is looked up in.
TEST_F(StoplistTest, SwedishWordsFoldAsTheTokenizerFoldsThem) {
  std::string word = iconvTool("söt och\n", "UTF-8", "WINDOWS-1252");
  EXPECT_EQ(load("[ASCII]\n" + word, "SWE", kAscii), STOPLIST_OK);
  EXPECT_EQ(lookup("SXT", "SWE", kAscii), STOPLIST_PRESENT);  // the Swedish variant: o umlaut is x
  EXPECT_EQ(lookup("SOET", "SWE", kAscii), STOPLIST_ABSENT);
  EXPECT_EQ(load("söt\n", "SWE", kUtf8), STOPLIST_OK);  // UTF-8 entry: type 16, o umlaut is oe
  EXPECT_EQ(lookup("SOET", "SWE", kUtf8), STOPLIST_PRESENT);
}

TEST_F(StoplistTest, BadTags) {
  EXPECT_EQ(load("[ONE TWO THREE]\nx\n"), STOPLIST_BAD_TAG);
  EXPECT_EQ(countLog("Invalid tag in stoplist file"), 1);
  // A tag without its closing bracket is refused rather than read as a word.
  EXPECT_EQ(load("[PRE\nx\n"), STOPLIST_BAD_TAG);
  EXPECT_EQ(load("words\n[KLINGON]\nx\n"), STOPLIST_BAD_TAG);
  EXPECT_EQ(countLog("Unrecognised tag in stoplist file"), 1);
  // Words read before the failure stay, but the list was never frozen.
  EXPECT_EQ(lookup("WORDS"), STOPLIST_ABSENT);
  // KOREAN is a known tag name, unlike KLINGON above, but does not fit this entry, so it has its
  // own code and message.
  EXPECT_EQ(load("[KOREAN]\nx\n", "ENG", kAscii), STOPLIST_INCOMPATIBLE);
  EXPECT_EQ(countLog("Incompatible tag in stoplist file"), 1);
}

TEST_F(StoplistTest, ResultCodes) {
  // Loads a list first, so that the empty term below is tested against real contents.
  EXPECT_EQ(load("the\n"), STOPLIST_OK);
  EXPECT_EQ(lookup("", "ENG", kUtf8), STOPLIST_ABSENT);  // an empty term is never read past
  EXPECT_EQ(lookup("THE", "ENG", kUtf8, STOPLIST_POST), STOPLIST_BAD_LIST_KIND);
  ConceptParser *parser = nullptr;
  ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
  EXPECT_EQ(stoplistIsStopWord(parser, "THE", STOPLIST_PRE), STOPLIST_BAD_PARSER);  // no language
  ASSERT_EQ(langConceptParserSetLanguage(parser, "ENG", kUtf8), 0);
  EXPECT_EQ(stoplistIsStopWord(parser, nullptr, STOPLIST_PRE), STOPLIST_BAD_ARGUMENT);
  langConceptParserDestroy(&parser);
  EXPECT_EQ(stoplistIsStopWord(nullptr, "THE", STOPLIST_PRE), STOPLIST_BAD_PARSER);

  // This file exists, so the later failures come from the language, encoding, arguments or format
  // and not from opening it.
  std::string path = write("codes.txt", "x\n");
  EXPECT_EQ(stoplistLoadFile(tc, &options, (dir + "/absent.txt").c_str(), "ENG", kUtf8),
            STOPLIST_CANNOT_OPEN);
  EXPECT_EQ(stoplistLoadFile(tc, &options, path.c_str(), "NOSUCHLANGUAGE", kUtf8), LANG_NOT_FOUND);
  EXPECT_EQ(stoplistLoadFile(tc, &options, path.c_str(), "ENG", 19), LANG_NOT_FOUND);
  EXPECT_EQ(stoplistLoadFile(nullptr, &options, path.c_str(), "ENG", kUtf8), STOPLIST_BAD_ARGUMENT);
  EXPECT_EQ(stoplistLoadFile(tc, &options, nullptr, "ENG", kUtf8), STOPLIST_BAD_ARGUMENT);
  options.listFormat = 1;
  EXPECT_EQ(stoplistLoadFile(tc, &options, path.c_str(), "ENG", kUtf8), STOPLIST_BAD_FORMAT);
}

TEST_F(StoplistTest, KeyLengthLimit) {
  // File, language and encoding names together may have 118 bytes.
  std::string base = dir + "/";
  // The path is made 111 bytes long: 111 + 3 for ENG + 4 for UTF8 = 118, exactly the limit. The
  // directory part has to be shorter than 111 bytes, or the unsigned subtraction wraps.
  std::string fits = base + std::string(118 - 3 - 4 - base.size(), 'k');
  ASSERT_TRUE(testWriteFile(fits, "x\n"));
  EXPECT_EQ(stoplistLoadFile(tc, &options, fits.c_str(), "ENG", kUtf8), STOPLIST_OK);
  std::string over = fits + "k";
  ASSERT_TRUE(testWriteFile(over, "x\n"));
  // ASCII is one letter longer than UTF8, so this comes to 112 + 3 + 5 = 120 bytes, two over the
  // limit.
  EXPECT_EQ(stoplistLoadFile(tc, &options, over.c_str(), "ENG", kAscii), STOPLIST_KEY_TOO_LONG);
}

TEST_F(StoplistTest, RelativeNamesJoinTheLanguageDirectoryAndKeepTheirCase) {
  write("Stop.txt", "relative\n");
  setDirectory("ENG", kUtf8, dir);
  options.relativeName = 1;
  EXPECT_EQ(stoplistLoadFile(tc, &options, "Stop.txt", "ENG", kUtf8), STOPLIST_OK);
  EXPECT_EQ(lookup("RELATIVE"), STOPLIST_PRESENT);
  // Fails because just the capitalised name was written, which presumes a case-sensitive file
  // system.
  EXPECT_EQ(stoplistLoadFile(tc, &options, "stop.txt", "ENG", kUtf8), STOPLIST_CANNOT_OPEN);
  options.relativeName = 0;  // without the flag the name is taken as it stands
  EXPECT_EQ(stoplistLoadFile(tc, &options, "Stop.txt", "ENG", kUtf8), STOPLIST_CANNOT_OPEN);
}

TEST_F(StoplistTest, LinesFromMemory) {
  LanguageType *type = nullptr;
  EncodingEntry *e = nullptr;
  ASSERT_EQ(langLookup(tc, "ENG", kUtf8, &type, &e), 0);
  // The text takes the place of a file, and the name "builtin" takes the path's place in the key.
  // The final word has no line end and must still be stored.
  EXPECT_EQ(stoplistReadLines(tc, &options, type, e, nullptr, "[PRE]\nin memory\nlast", "builtin"),
            STOPLIST_OK);
  for (const char *w : {"IN", "MEMORY", "LAST"}) EXPECT_EQ(lookup(w), STOPLIST_PRESENT) << w;
  EXPECT_STREQ(e->preStoplist->key, "builtin ENG UTF8 PRE");
  // With neither a file nor a text there is nothing to read from, which counts as a bad argument.
  EXPECT_EQ(stoplistReadLines(tc, &options, type, e, nullptr, nullptr, "x"), STOPLIST_BAD_ARGUMENT);
}

}  // namespace
