// Tests of the configuration XML form: the written layout, round trips
// through both forms (sections, keys, comments and every byte of a value),
// xmllint on what is written, the simple layout, and damaged files, which
// leave the object and the file as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/strbuf.h"
#include "service/config.h"
#include "service/configparse.h"
#include "service/configsave.h"
#include "service/configxml.h"
#include "service/globallog.h"
#include "allocfail.h"
#include "../foundation/nomemory.h"
#include "testutil.h"

namespace {

// Builds an object from configuration text; the caller must release it with configFree. It checks
// with EXPECT because ASSERT can only be used in a function that returns void.
ConfigFile *fromText(const std::string &text) {
  ConfigFile *cfg = nullptr;
  EXPECT_EQ(configCreateEmpty(&cfg, "x.cfg"), 0);
  EXPECT_EQ(configParseCopy(cfg, text.c_str()), 0);
  return cfg;
}

// Turns the object into its text form as a std::string and frees the heap buffer. A null result
// becomes "<null>", since building a std::string from a null pointer is undefined and the marker
// shows up clearly in a failed comparison.
std::string textOf(ConfigFile *cfg) {
  char *text = configToText(cfg);
  std::string out = text ? text : "<null>";
  free(text);
  return out;
}

std::string xmlOf(ConfigFile *cfg) {
  char *text = configToXml(cfg);
  std::string out = text ? text : "<null>";
  free(text);
  return out;
}

// Returns the result of the command, which the round trip expects to be 0 for well-formed XML. The
// quotes keep a path with spaces in one piece, and 2>&1 sends the parser's complaints to the same
// place as its normal output.
int xmllint(const std::string &path) { return testRunCommand("xmllint --noout '" + path + "' 2>&1"); }

TEST(ConfigXml, WritesTheVornLayout) {
  ConfigFile *cfg = fromText("[A]\nk=v\n");
  std::string xml = xmlOf(cfg);
  EXPECT_NE(xml.find("<vorn:section>\n<vorn:sectionname>A</vorn:sectionname>\n<vorn:key>\n"
                     "<vorn:keyname>k</vorn:keyname>\n<vorn:keyvalue>v</vorn:keyvalue>\n</vorn:key>\n"
                     "</vorn:section>\n\n"),
            std::string::npos)
      << xml;
  // Writing the XML also sets textSize on the object, to the length of the text without its
  // terminating NUL.
  EXPECT_EQ(cfg->textSize, static_cast<int32_t>(xml.size()));
  configFree(&cfg);
  cfg = fromText("[A]\nk=a<b&c\n");
  EXPECT_NE(xmlOf(cfg).find("<vorn:keyvalue>a&lt;b&amp;c</vorn:keyvalue>"), std::string::npos);
  configFree(&cfg);
  // An object with nothing in it has no XML form: the result is null, not an empty document.
  ConfigFile *empty = nullptr;
  ASSERT_EQ(configCreateEmpty(&empty, "e.cfg"), 0);
  EXPECT_EQ(configToXml(empty), nullptr);
  configFree(&empty);

  StringBuffer *b = strbufCreate("");
  // An empty tag name and a null buffer are both refused. The refused open tag must leave the
  // buffer untouched, because the comparison below expects the one good element and nothing before
  // it.
  EXPECT_EQ(configXmlOpenTag(b, ""), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configXmlElement(nullptr, "a", "b"), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configXmlElement(b, "a", "x>y"), 0);
  EXPECT_STREQ(b->data, "<vorn:a>x&gt;y</vorn:a>\n");
  strbufFree(b);
}

// Every byte but NUL, CR and LF (which no value can hold) in a value.
std::string everyByte() {
  // Gives 253 bytes: the 255 values from 1 to 255 less CR and LF. Among them are control bytes
  // that XML 1.0 does not allow, so a writer that copied them as they are would fail the xmllint
  // check.
  std::string v;
  for (int c = 1; c < 256; c++)
    if (c != '\r' && c != '\n') v += static_cast<char>(c);
  return v;
}

TEST(ConfigXml, RoundTripsThroughBothForms) {
  const std::string original =
      "// before the section\n[Server]\n// about the port\nPort=8080\nEmpty=\nName = caf\xC3\xA9 <&>\n"
      "[Second]\nx=1\n[Server]\ny=2\n// at the end\n";
  ConfigFile *cfg = fromText(original);
  // This key has no value at all, unlike Empty= above, whose value is an empty string. The XML
  // form has to keep the two apart, which the null check after reopening verifies.
  configAddKey(configFindSection(cfg, "Second"), "NoValue");
  ConfigKey *bytes = configAddKey(configFindSection(cfg, "Second"), "Bytes");
  bytes->value = strdup(everyByte().c_str());
  // Taken after both keys were added, so that later comparisons cover them too.
  std::string expected = textOf(cfg);

  // Saved in the XML form, opened again with flag 4, the same object.
  std::string path = testTempDir() + "/round.xml";
  cfg->xml = 1;
  ASSERT_EQ(configSaveAs(cfg, path.c_str()), 0);
  configFree(&cfg);
  EXPECT_EQ(xmllint(path), 0) << testReadFile(path);
  ConfigFile *back = nullptr;
  ASSERT_EQ(configOpen(&back, path.c_str(), CONFIG_OPEN_XML | CONFIG_OPEN_WRITABLE), 0);
  // Comparing the text forms covers section order, the repeated [Server] section, the comments and
  // the values in one step.
  EXPECT_EQ(textOf(back), expected);
  // The names are looked up in capitals although they were written as "Second" and "NoValue":
  // finding sections and keys ignores case.
  EXPECT_EQ(configFindKey(configFindSection(back, "SECOND"), "NOVALUE")->value, nullptr);
  EXPECT_STREQ(configFindKey(configFindSection(back, "SECOND"), "BYTES")->value, everyByte().c_str());
  // And saved again (flagged XML) it is the same file.
  std::string first = testReadFile(path);
  // Nothing sets back->xml here. Opening with CONFIG_OPEN_XML has to mark the object, or this save
  // would write the other form and the byte comparison would fail.
  ASSERT_EQ(configSave(back), 0);
  EXPECT_EQ(testReadFile(path), first);
  configFree(&back);

  // Read-only and enciphered objects read the form as well.
  ASSERT_EQ(configOpen(&back, path.c_str(), CONFIG_OPEN_XML), 0);
  EXPECT_EQ(textOf(back), expected);
  configFree(&back);
  ASSERT_EQ(configOpen(&back, path.c_str(), CONFIG_OPEN_XML | CONFIG_OPEN_WRITABLE), 0);
  // Once enciphered, the saved file no longer shows the "vorn:" tags. Opening it again with the
  // same XML flag must recognise the enciphered content, set the mark on the object and give the
  // same text.
  back->enciphered = 1;
  ASSERT_EQ(configSave(back), 0);
  configFree(&back);
  EXPECT_EQ(testReadFile(path).find("vorn:"), std::string::npos);
  ASSERT_EQ(configOpen(&back, path.c_str(), CONFIG_OPEN_XML), 0);
  EXPECT_EQ(back->enciphered, 1);
  EXPECT_EQ(textOf(back), expected);
  configFree(&back);
}

TEST(ConfigXml, ReadsTheSimpleLayout) {
  ConfigFile *cfg = fromText("");
  // An element with children becomes a section, and top-level elements that hold just text are
  // gathered under [Default]. Of the two Port elements the later value, 81, wins but stays in the
  // first one's place ahead of Host. The empty element None becomes a key with nothing after the
  // equals sign.
  ASSERT_EQ(configParseXml(cfg, "<?xml version='1.0'?>\n<Server><Port> 80 </Port><Host>h</Host>"
                                "<Port>81</Port><None/></Server><a>1</a><b>2</b><c>3</c>"),
            0);
  EXPECT_EQ(textOf(cfg), "[Server]\r\nPort=81\r\nHost=h\r\nNone=\r\n\r\n[Default]\r\na=1\r\nb=2\r\nc=3\r\n\r\n");
  configFree(&cfg);
  cfg = fromText("");
  EXPECT_EQ(configParseXml(cfg, "no markup at all"), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configParseXml(cfg, nullptr), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(configParseXml(nullptr, "<a/>"), CONFIG_ERR_ARGUMENT);
  EXPECT_EQ(cfg->firstSection, nullptr);
  configFree(&cfg);
}

TEST(ConfigXml, DamagedFilesChangeNothing) {
  std::string logPath = testTempDir() + "/xml.log";
  logSetGlobalPath(logPath.c_str(), 0);
  std::string path = testTempDir() + "/damaged.xml";
  // In order: a wrong closing tag, elements that are never closed, a raw control byte, an entity
  // declared in a DTD, and a value with a line end. The last is well-formed XML but is refused all
  // the same, because a value cannot hold a line end.
  for (const char *text : {"<a><b>x</a>", "<vorn:configuration><vorn:section>", "<a>\x01</a>",
                           "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "<a><k>two\nlines</k></a>"}) {
    ASSERT_TRUE(testWriteFile(path, text));
    ConfigFile *cfg = nullptr;
    EXPECT_EQ(configOpen(&cfg, path.c_str(), CONFIG_OPEN_XML | CONFIG_OPEN_WRITABLE), CONFIG_ERR_ARGUMENT) << text;
    EXPECT_EQ(cfg, nullptr);
    // The file was opened writable, so this shows that a failed open does not write back.
    EXPECT_EQ(testReadFile(path), text);
    // An object that is read into keeps what it held.
    ConfigFile *kept = fromText("[A]\nk=v\n// c\n");
    // The error must be found before the object is touched: the section, the key and the trailing
    // comment are all still there afterwards.
    EXPECT_EQ(configParseXml(kept, text), CONFIG_ERR_ARGUMENT) << text;
    EXPECT_EQ(textOf(kept), "[A]\r\nk=v\r\n\r\n// c\r\n");
    configFree(&kept);
  }
  std::string log = testReadFile(logPath);
  EXPECT_NE(log.find("damaged.xml\" is not well-formed XML (line 1, column"), std::string::npos) << log;
  EXPECT_NE(log.find("holds a line end"), std::string::npos) << log;
  logSetGlobalPath("", 0);
}

// Every allocation of writing and reading failed in turn: the text is whole
// or NULL; a read is whole or -2 with the object left empty.
TEST(ConfigXmlNoMemory, WriteAndReadAreWholeOrFail) {
  ConfigFile *cfg = fromText("// c\n[A]\n// k\nk=v\x01\nn=\n[B]\nx=y\n// t\n");
  const std::string reference = xmlOf(cfg);
  int failures = 0;
  for (bool onlyOne : {false, true})
    for (long spare = 0; spare < 10000; spare++) {
      char *text = nullptr;
      bool failed = false;
      {
        // The inner block limits the failures to the call under test. The result of failed() is
        // read while the scope still exists, and the comparisons, which allocate memory
        // themselves, run after it has ended.
        allocfail::Scope scope(spare, onlyOne);
        text = configToXml(cfg);
        failed = scope.failed();
      }
      if (text) {
        EXPECT_EQ(std::string(text), reference) << spare;
      }
      free(text);
      if (!failed) break;
      failures++;
    }
  // Guards the test itself: if no failure were ever injected, both loops would stop at their first
  // round and the checks above would prove nothing.
  EXPECT_GT(failures, 3);
  const std::string expected = textOf(cfg);
  configFree(&cfg);
  failures = 0;
  for (bool onlyOne : {false, true})
    for (long spare = 0; spare < 10000; spare++) {
      // Each round needs an empty object of its own, made before the scope starts so that its own
      // allocations cannot fail.
      ConfigFile *target = fromText("");
      int rc = 0;
      bool failed = false;
      {
        allocfail::Scope scope(spare, onlyOne);
        rc = configParseXml(target, reference.c_str());
        failed = scope.failed();
      }
      if (rc == 0) {
        EXPECT_EQ(textOf(target), expected) << spare;
      } else {
        // Memory is the one error accepted here, since the reference text is known to be good.
        // Neither sections nor trailing comments may remain from the part already read.
        EXPECT_EQ(rc, CONFIG_ERR_MEMORY) << spare;
        EXPECT_EQ(target->firstSection, nullptr) << spare;
        EXPECT_EQ(target->trailingComments.count, 0) << spare;
      }
      configFree(&target);
      if (!failed) break;
      failures++;
    }
  EXPECT_GT(failures, 5);
}

}  // namespace
