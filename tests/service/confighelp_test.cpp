/*
 * Exercises the configuration help generator: cutting and rendering templates, wrapping text,
 * writing the XML, HTML and text forms, and answering the command-line switch. Two builders supply
 * the descriptors, one full of characters that need escaping and one plain, and several tests
 * change single fields before rendering. Rendered strings come back through an out pointer and are
 * copied and freed by one helper. Generated files go to test directories, where xmllint, Python
 * scripts and string searches judge them. The last test depends on order, since it needs an empty
 * descriptor registry first, fills it, and empties it at its end.
 */
#include "service/confighelp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "service/settings.h"
#include "support/testutil.h"

namespace {

// Takes ownership of s: the text is copied, then the C string is freed, so the caller's pointer is
// stale until another render sets it. Null becomes "<null>", which makes a missing result fail as
// a readable mismatch instead of crashing.
std::string take(char *s) {
  std::string out = s ? s : "<null>";
  free(s);
  return out;
}

// A descriptor whose texts hold everything that needs escaping.
SettingDescriptor nastyDescriptor() {
  // The empty braces zero the fields that are not set below, so no renderer reads an indeterminate
  // value.
  SettingDescriptor d{};
  d.keyName = "1st key&<x>";
  d.module = "Mod <&> \"quoted\" 'single'";
  d.subsection = "Sub\"section";
  d.allowedSections = "Engine,<Other>";
  d.typeName = "configLong";
  // A hex escape swallows each hex digit that follows it. The "u" after \x80 ends the escape,
  // where an "e" would have become part of it; the blank after \x01 in the description does the
  // same job.
  d.defaultValue = "<b>bold</b> & \"q\" 'a' caf\xe9 \x80uro";
  d.description[0] = "Less < more > amp & quote \" apos ' ctrl\x01 end";
  d.description[1] = "second <script>alert(1)</script>";
  d.shortDescription[0] = "short & sweet";
  d.comment[0] = "comment <i>";
  d.example = "Key=\"<v>\"";
  d.seeAlso = "Other&Key";
  d.allowedMin = -5;
  d.allowedMax = 50;
  d.recommendedMin = 1;
  d.recommendedMax = 90;  // above the allowed maximum: shown as 50
  d.allowedPatterns = "a*,<b>";
  d.allowedNotPatterns = "x&y";
  d.allowedAlert = "alert \"<\"";
  return d;
}

// Holds nothing that needs escaping and no numeric range, so a test that overrides one field can
// put a changed result down to that field.
SettingDescriptor plainDescriptor(const char *key, const char *module) {
  SettingDescriptor d{};
  d.keyName = key;
  d.module = module;
  d.subsection = "General";
  d.allowedSections = "*";
  d.typeName = "configString";
  d.defaultValue = "plain";
  d.description[0] = "A plain setting.";
  return d;
}

// Runs a python3 check over a file: 0 when the script exits 0.
int runPython(const std::string &script, const std::string &file) {
  // The script always gets the same name, so calls must run one after another. Both paths are put
  // in single quotes for the shell and so must not contain one. Standard error is merged into the
  // output, which puts the traceback of a failed Python assert into the test message.
  std::string scriptPath = testTempDir() + "/check.py";
  EXPECT_TRUE(testWriteFile(scriptPath, script));
  std::string out;
  int rc = testRunCommand("python3 '" + scriptPath + "' '" + file + "' 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  return rc;
}

TEST(HelpTemplate, CutsTheItemAtItsTags) {
  HelpTemplate *t = cfghelpCreateTemplate("H", "a<!--CFGTAG_KEYNAME-->b<!--CFGTAG_DEFAULT-->c<!--CFGTAG_OPEN", "F");
  ASSERT_NE(t, nullptr);
  // Two tags give three pieces: pieces[i] is the text before tags[i], and the last piece is what
  // follows the final tag.
  ASSERT_EQ(t->tagCount, 2);
  EXPECT_STREQ(t->pieces[0], "a");
  EXPECT_STREQ(t->tags[0], "KEYNAME");
  EXPECT_STREQ(t->pieces[1], "b");
  EXPECT_STREQ(t->tags[1], "DEFAULT");
  EXPECT_STREQ(t->pieces[2], "c<!--CFGTAG_OPEN");  // a marker without its end stays text
  EXPECT_EQ(t->headerLength, 1);
  // Freeing takes the address of the pointer and sets it to null, so the repeated call below
  // receives null and must accept it.
  cfghelpFreeTemplate(&t);
  EXPECT_EQ(t, nullptr);
  cfghelpFreeTemplate(&t);
  // The item is required, while other tests pass null for the header and footer and still get a
  // template.
  EXPECT_EQ(cfghelpCreateTemplate("H", nullptr, "F"), nullptr);
}

// A marker without its own "-->" stays text and never swallows the tag after
// it, wherever it stands.
TEST(HelpTemplate, AMarkerWithoutItsEndNeverSwallowsTheNextTag) {
  SettingDescriptor d = plainDescriptor("Key", "m");
  struct Case {
    const char *item;
    int tags;
    const char *rendered;
  } cases[] = {
      {"a<!--CFGTAG_X b<!--CFGTAG_KEYNAMEINTERNAL-->c", 1, "a<!--CFGTAG_X bKeyc"},
      {"<!--CFGTAG_<!--CFGTAG_KEYNAMEINTERNAL-->", 1, "<!--CFGTAG_Key"},
      {"<!--CFGTAG_A <!--CFGTAG_B <!--CFGTAG_KEYNAMEINTERNAL--><!--CFGTAG_C", 1,
       "<!--CFGTAG_A <!--CFGTAG_B Key<!--CFGTAG_C"},
      {"<!--CFGTAG_KEYNAMEINTERNAL--> <!--CFGTAG_Y <!--CFGTAG_KEYNAMEINTERNAL-->", 2, "Key <!--CFGTAG_Y Key"},
      {"x<!--CFGTAG_Z", 0, "x<!--CFGTAG_Z"},
  };
  // In the first case the only "-->" belongs to the second marker. The first marker therefore
  // stays as text, one tag is counted, and rendering puts "Key" between "b" and "c".
  for (const Case &c : cases) {
    HelpTemplate *t = cfghelpCreateTemplate(nullptr, c.item, nullptr);
    ASSERT_NE(t, nullptr) << c.item;
    EXPECT_EQ(t->tagCount, c.tags) << c.item;
    char *out = nullptr;
    cfghelpRenderAll(1, &d, t, &out);
    EXPECT_EQ(take(out), c.rendered) << c.item;
    cfghelpFreeTemplate(&t);
  }
}

TEST(HelpTemplate, ItemWithoutTagsIsWrittenOnce) {
  SettingDescriptor ds[] = {plainDescriptor("A", "m"), plainDescriptor("B", "m")};
  // The count tag is replaced in the header and footer too. With two descriptors both show 2,
  // while the item appears once because it has no tag that could vary by key. The call returns 0
  // although it produced text, so 0 does not mean empty output.
  HelpTemplate *t = cfghelpCreateTemplate("<h><!--CFGTAG_NUMKEYS-->|", "item", "|<!--CFGTAG_NUMKEYS--></h>");
  char *out = nullptr;
  EXPECT_EQ(cfghelpRenderAll(2, ds, t, &out), 0);
  EXPECT_EQ(take(out), "<h>2|item|2</h>");
  cfghelpFreeTemplate(&t);
}

TEST(HelpTemplate, TagValues) {
  SettingDescriptor d = nastyDescriptor();
  // The displayed name drops the leading dot and the trailing "_1", giving "Log_Level", while the
  // internal name is kept whole. The suffix goes even though numbered is 0.
  d.keyName = ".Log_Level_1";
  d.defaultValue = "7";
  d.structural = 1;
  d.numbered = 0;
  HelpTemplate *t = cfghelpCreateTemplate(
      nullptr,
      "[<!--CFGTAG_KEYNAME-->|<!--CFGTAG_KEYNAMEINTERNAL-->|<!--CFGTAG_ALLOWEDMIN-->..<!--CFGTAG_ALLOWEDMAX-->|"
      "<!--CFGTAG_RECOMMENDEDMIN-->..<!--CFGTAG_RECOMMENDEDMAX-->|<!--CFGTAG_STRUCTURAL-->|<!--CFGTAG_NUMBERED-->|"
      "<!--CFGTAG_MODULETOSHOW-->|<!--CFGTAG_SUBSECTIONTOSHOW-->|<!--CFGTAG_DEFAULT-->|<!--CFGTAG_NOSUCHTAG-->]",
      nullptr);
  char *out = nullptr;
  // The last two arguments fill the module and subsection "to show" tags; a null one renders as
  // nothing, as does an unknown tag. The recommended maximum of 90 comes out as 50, the allowed
  // maximum.
  EXPECT_EQ(cfghelpRender(1, &d, 0, t, &out, "ShownModule", nullptr), 1);
  EXPECT_EQ(take(out), "[Log_Level|.Log_Level_1|-5..50|1..50|true|false|ShownModule||7|]");
  // Range numbers are shown for configLong keys only.
  d.typeName = "configString";
  out = nullptr;
  // This variant takes no module or subsection to show, so both places are empty and only their
  // separators remain.
  cfghelpRenderDefault(1, &d, 0, t, &out);
  EXPECT_EQ(take(out), "[Log_Level|.Log_Level_1|..|..|true|false|||7|]");
  // A bad index renders nothing.
  out = nullptr;
  // Index 3 is past the single descriptor. The pointer had to be cleared first, because it still
  // held the string that take had freed and the null check below would fail.
  EXPECT_EQ(cfghelpRender(1, &d, 3, t, &out, nullptr, nullptr), 0);
  EXPECT_EQ(out, nullptr);
  cfghelpFreeTemplate(&t);
}

TEST(HelpTemplate, EscapingFollowsTheFlags) {
  SettingDescriptor d = plainDescriptor("K", "m");
  d.defaultValue = "a\t\"$x@y\"<&>";
  d.description[0] = "see \\otagb\\ctagbold\\otag/b\\ctag & <more>";
  // The flags are read at render time, so one template serves all the cases below. Each flag is
  // cleared before the next is set, so that its effect is seen alone.
  HelpTemplate *t = cfghelpCreateTemplate(nullptr, "<!--CFGTAG_DEFAULT-->|<!--CFGTAG_DESCRIPTION-->", nullptr);
  char *out = nullptr;
  cfghelpRenderAll(1, &d, t, &out);
  // No flag: only the help texts are entity-escaped.
  EXPECT_EQ(take(out), "a\t\"$x@y\"<&>|see \\otagb\\ctagbold\\otag/b\\ctag &amp; &lt;more&gt;");
  // With this flag a tab becomes \t, and quotes and backslashes gain a backslash. The help text is
  // then no longer entity-escaped.
  t->escapeBackslash = 1;
  cfghelpRenderAll(1, &d, t, &out);
  EXPECT_EQ(take(out), "a\\t\\\"$x@y\\\"<&>|see \\\\otagb\\\\ctagbold\\\\otag/b\\\\ctag & <more>");
  t->escapeBackslash = 0;
  t->escapeSigils = 1;
  cfghelpRenderAll(1, &d, t, &out);
  // The sigil flag escapes $ and @ on top of tabs and quotes, even with the backslash flag off.
  // The 17 characters compared are exactly the escaped default and its separator.
  EXPECT_EQ(take(out).substr(0, 17), "a\\t\\\"\\$x\\@y\\\"<&>|");
  t->escapeSigils = 0;
  // Only the HTML form turns \otag and \ctag into real angle brackets; the other forms leave the
  // markers in the text.
  t->html = 1;
  cfghelpRenderAll(1, &d, t, &out);
  EXPECT_EQ(take(out), "a\t&quot;$x@y&quot;&lt;&amp;&gt;|see <b>bold</b> &amp; &lt;more&gt;");
  t->html = 0;
  t->xml = 1;
  d.defaultValue = "caf\xe9 \x80 \x01<";
  cfghelpRenderAll(1, &d, t, &out);
  // Bytes above ASCII become numeric references. The control byte becomes a blank, which with the
  // blank before it gives the two in the result.
  EXPECT_EQ(take(out), "caf&#233; &#8364;  &lt;|see \\otagb\\ctagbold\\otag/b\\ctag &amp; &lt;more&gt;");
  cfghelpFreeTemplate(&t);
}

TEST(HelpWrap, BreaksAtTheLastBlankWithinTheWidth) {
  // The width is inclusive: "aaa bbb" is exactly 7 long and stays together, and the blank at the
  // break is replaced by the newline. A word longer than the width is not split, and a newline
  // already in the text starts the count again.
  EXPECT_EQ(take(cfghelpWrap("aaa bbb ccc", 7)), "aaa bbb\nccc");
  EXPECT_EQ(take(cfghelpWrap("aaaaaaaaaa bb", 4)), "aaaaaaaaaa\nbb");
  EXPECT_EQ(take(cfghelpWrap("ab\ncd ef", 5)), "ab\ncd ef");
  EXPECT_EQ(cfghelpWrap(nullptr, 70), nullptr);
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  std::string wrapped = take(cfghelpWrap(words.c_str(), CFGHELP_WRAP_WIDTH));
  size_t start = 0;
  for (size_t nl = wrapped.find('\n'); nl != std::string::npos; nl = wrapped.find('\n', start)) {
    EXPECT_LE(nl - start, 70u);
    start = nl + 1;
  }
  // Without a newline the loop above would have checked nothing, so this proves that wrapping took
  // place.
  EXPECT_NE(wrapped.find('\n'), std::string::npos);
}

// The XML help is well-formed whatever the texts hold, and every text reads
// back exactly (the Windows-1252 bytes as their characters).
// Well-formed with namespaces too: a key holding ':' ("Proxy:Host") must not
// become an element with an undeclared prefix.
TEST(HelpFiles, XmlIsWellFormedAndKeepsEveryText) {
  // The keys cover the ways a name can fail as an XML element: a leading digit, forbidden
  // characters, the reserved "xml" prefix, and one or several colons. Bad characters become
  // underscores, so "1st key&<x>" turns into "_st_key__x_", while "xmlish" gets an underscore in
  // front.
  SettingDescriptor ds[] = {nastyDescriptor(), plainDescriptor("xmlish", "m"), plainDescriptor("Plain", "m"),
                            plainDescriptor("Proxy:Host", "m"), plainDescriptor("a:b:c", "m")};
  std::string dir = testMakeDir("xmlhelp");
  ASSERT_EQ(cfghelpWriteFiles(CFGHELP_FORM_XML, 5, ds, dir.c_str()), 0);
  std::string path = dir + "/cfghelp.xml";
  std::string out;
  EXPECT_EQ(testRunCommand("xmllint --noout '" + path + "' 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "");  // namespace errors are only printed
  // The full child order is asserted, so adding or moving an element means updating this list. The
  // two description parts are expected as one text joined by a blank.
  runPython(R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == 'configsettingdescriptors', root.tag
keys = [e.tag for e in root]
assert keys == ['_st_key__x_', '_xmlish', 'Plain', 'Proxy_Host', 'a_b_c'], keys
k = root[0]
order = [c.tag for c in k]
assert order == ['module','subsection','description','shortdescription','example','type','structural','default',
  'allowedsections','allowedmin','allowedmax','allowedselectortokens','allowedflagtokens','allowedflagvalues',
  'allowedwild','allowednotwild','allowedalert','recommendedmin','recommendedmax','recommendedwild',
  'recommendednotwild','recommendedalert','numbered','seealso'], order
want = {
  'module': 'Mod <&> "quoted" \'single\'',
  'default': '<b>bold</b> & "q" \'a\' caf\u00e9 \u20acuro',
  'description': 'Less < more > amp & quote " apos \' ctrl  end second <script>alert(1)</script>',
  'example': 'Key="<v>"',
  'allowedmin': '-5', 'allowedmax': '50', 'recommendedmax': '50',
  'allowedwild': 'a*,<b>', 'seealso': 'Other&Key',
}
for tag, value in want.items():
  got = k.find(tag).text or ''
  assert got == value, (tag, got, value)
)PY",
            path);
  char *xml = nullptr;
  // The in-memory form must match the written file byte for byte.
  ASSERT_EQ(cfghelpXml(5, ds, &xml), 1);
  EXPECT_EQ(take(xml), testReadFile(path));
  EXPECT_EQ(cfghelpXml(0, ds, &xml), 0);
}

// Every HTML page parses, and no text of a descriptor turns into markup: the
// default and help texts come back as text, with their tags shown, not run.
TEST(HelpFiles, HtmlEscapesEveryValue) {
  // The input is deliberately unsorted, with the two "Beta" keys apart, so the index checks below
  // prove sorting and grouping.
  SettingDescriptor ds[] = {plainDescriptor("Zeta", "Beta"), nastyDescriptor(), plainDescriptor("Alpha", "Beta")};
  std::string dir = testMakeDir("htmlhelp");
  ASSERT_EQ(cfghelpWriteFiles(CFGHELP_FORM_HTML, 3, ds, dir.c_str()), 0);
  for (const char *name : {"main.html", "cfgindex.html", "cfghelp.html", "cfghelpguide.html"}) {
    std::string out;
    std::string path = dir + "/" + name;
    EXPECT_EQ(testRunCommand("xmllint --html --noout '" + path + "' 2>&1", &out), 0) << name << ": " << out;
    // xmllint can print warnings and still exit with 0, so its output must be empty as well.
    EXPECT_TRUE(out.empty()) << name << ": " << out;
  }
  EXPECT_FALSE(testReadFile(dir + "/morvenda.css").empty());
  // The parser decodes character references, so the script compares what a reader would see.
  // Whitespace is collapsed on both sides, which keeps line breaks in the page from mattering.
  runPython(R"PY(
import sys, html.parser
class P(html.parser.HTMLParser):
  def __init__(self):
    super().__init__(convert_charrefs=True)
    self.tags = []; self.text = []; self.attrs = []
  def handle_starttag(self, tag, attrs):
    self.tags.append(tag); self.attrs.extend(v for _, v in attrs if v)
  def handle_data(self, data): self.text.append(data)
p = P()
p.feed(open(sys.argv[1], encoding='cp1252').read())
assert 'script' not in p.tags and 'i' not in p.tags, p.tags
assert p.tags.count('b') == 0, p.tags
text = ' '.join(' '.join(p.text).split())
for want in ['<b>bold</b> & "q" \'a\' caf\u00e9 \u20acuro', 'second <script>alert(1)</script>',
             'Mod <&> "quoted" \'single\'', 'comment <i>', 'Less < more > amp & quote " apos \' ctrl end']:
  assert ' '.join(want.split()) in text, (want, text)
assert '1st key&<x>' in p.attrs, p.attrs
)PY",
            dir + "/cfghelp.html");
  // The index lists the keys grouped by module, each group named once.
  std::string index = testReadFile(dir + "/cfgindex.html");
  // Including the angle brackets matches a name only as the whole text between two tags, not
  // inside an attribute.
  size_t alpha = index.find(">Alpha<"), zeta = index.find(">Zeta<"), nasty = index.find("1st key&amp;&lt;x&gt;");
  ASSERT_NE(alpha, std::string::npos);
  ASSERT_NE(zeta, std::string::npos);
  ASSERT_NE(nasty, std::string::npos);
  EXPECT_LT(alpha, zeta);
  EXPECT_LT(zeta, nasty);  // "Beta" sorts before "Mod ..."
  size_t first = index.find(">Beta<");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(index.find(">Beta<", first + 1), std::string::npos);
}

TEST(HelpFiles, TextForm) {
  SettingDescriptor d = nastyDescriptor();
  d.keyName = "MaxDocs";
  d.numbered = 1;
  std::string dir = testMakeDir("texthelp");
  ASSERT_EQ(cfghelpWriteFiles(CFGHELP_FORM_TEXT, 1, &d, dir.c_str()), 0);
  std::string text = testReadFile(dir + "/cfghelp.txt");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind("Configuration Settings for , version: \nThis module supports the following configuration "
                       "settings:\n\n    Key: MaxDocs\n    Module: Mod <&> \"quoted\" 'single'\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\n    Allowed Range: -5 to 50\n"), std::string::npos);
  EXPECT_NE(text.find("\n    Recommended Range: 1 to 50\n"), std::string::npos);
  EXPECT_NE(text.find("\n    Allowed Values: Must Match a*,<b>  Can't Match x&y\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n    Numbered: true\n\n    See Also: Other&Key\n\n\n"), std::string::npos);
  // As with a template that has no flag set, the help text is entity-escaped while values such as
  // the module stay raw.
  EXPECT_NE(text.find("    Description: Less &lt; more"), std::string::npos);
}

TEST(HelpMain, HelpSwitch) {
  // Nothing registered: "-help" is not answered.
  char arg0[] = "prog", help[] = "-help", xml[] = "-xml";
  char *argv[] = {arg0, help, xml, nullptr};
  EXPECT_EQ(cfghelpMain(3, argv), 0);
  char *out = nullptr;
  EXPECT_EQ(cfghelpRegisteredXml(&out), 0);

  SettingDescriptor d = plainDescriptor("Registered", "m");
  ASSERT_EQ(settingRegisterDescriptors(1, &d), 1);
  char *noHelp[] = {arg0, xml, nullptr};
  // Descriptors are registered now, but without "-help" the switch is still not answered.
  EXPECT_EQ(cfghelpMain(2, noHelp), 0);
  ASSERT_EQ(cfghelpRegisteredXml(&out), 1);
  EXPECT_NE(take(out).find("<Registered>\n<module>m</module>"), std::string::npos);

  // The death test runs in a new copy of this program with a temporary
  // directory of its own: it writes into this process's directory, named
  // through the environment (set once, by the parent), and removes its own.
  std::string dir = testMakeDir("mainhelp");
  // The final 0 keeps an existing value, so the child, which runs this line again, still sees the
  // parent's directory.
  setenv("CONFIGHELP_TEST_DIR", dir.c_str(), 0);
  // Exit code 0 can come only from inside cfghelpMain: 9 means the directory change failed, and 8
  // means the call returned instead of ending the program.
  EXPECT_EXIT(
      {
        std::error_code ec;
        std::filesystem::remove_all(testTempDir(), ec);
        if (chdir(getenv("CONFIGHELP_TEST_DIR")) != 0) exit(9);
        cfghelpMain(3, argv);
        exit(8);
      },
      ::testing::ExitedWithCode(0), "");
  // The child wrote into its working directory, so finding the file here also shows that the
  // directory change took effect.
  std::string written = testReadFile(dir + "/cfghelp.xml");
  EXPECT_EQ(written.rfind("<configsettingdescriptors>\n<Registered>\n", 0), 0u) << dir << ": " << written;
  // The registry is shared by the whole process, so it is emptied for tests that may run later.
  settingFreeRegistered();
}

}  // namespace
