// The mail converter: crafted mails whose lines look like IDX commands
// ("#ZELENDDATA", "#ZELREFERENCE", "#ZELDELETEDOC?", "##ZEL") are read back
// by the engine's IDX parser as they were written, one document each, with
// the reference, the unfolded Subject and the Date as YYYY/MM/DD; the files
// are split per directory and mail count; bad usage is refused.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/indexing/elemlevel.h"
#include "engine/indexing/idxparse.h"
#include "engine/store/docrecord.h"
#include "engine/store/xmlfields.h"
#include "foundation/strbuf.h"
#include "testutil.h"

namespace {

// One document read back: field name (without the "DOCUMENT/" prefix) to value.
using Fields = std::map<std::string, std::string>;

// Shared by the fixture and the parser callbacks, which get it as their untyped context. Documents
// pile up over successive parses until a test clears docs, while no test resets deletes. The table
// must be open before a parse, because field names are looked up in it.
struct ReadBack {
  XmlFieldTable *table = nullptr;
  std::vector<Fields> docs;
  int deletes = 0;
};

// Flattens the parser's node list into a map by looking up each node's field id in the table. A
// field that occurs twice keeps only its last value, and an id without a name is filed under "?".
int32_t readAdd(void *context, DocumentRecord *document, ElementLevel *) {
  auto *r = static_cast<ReadBack *>(context);
  Fields fields;
  for (int32_t i = 0; i < document->nodeCount; i++) {
    const FieldNode &n = document->nodes[i];
    const char *name = xmlfieldsGetName(r->table, n.fieldId);
    std::string key = name ? name : "?";
    // Strips the prefix only at the start of the name; 9 is the length of "DOCUMENT/", so
    // "DOCUMENT/ZELTITLE" becomes "ZELTITLE".
    if (key.rfind("DOCUMENT/", 0) == 0) key.erase(0, 9);
    // The length comes from the node, not from a terminator, so the comparison covers every byte
    // of the value.
    fields[key] = std::string(n.value && n.value->data ? n.value->data : "", n.valueLength);
  }
  r->docs.push_back(fields);
  return 0;
}

// Serves both kinds of delete command. None of the mails should cause one, so a count above 0
// means that a mail line was read as a command.
int32_t readDelete(void *context, const char *) {
  static_cast<ReadBack *>(context)->deletes++;
  return 0;
}

// A test writes mails with addMail, runs the real converter over the corpus with convert, and
// feeds each produced file to the engine's parser with parse, which leaves the documents in read_.
class MailIdx : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testMakeDir("mailidx");
    corpus_ = dir_ + "/corpus";
    out_ = dir_ + "/out";
    // Only the corpus directories are made here; out_ does not exist yet when the converter first
    // runs.
    ASSERT_EQ(testRunCommand("mkdir -p '" + corpus_ + "/ham' '" + corpus_ + "/spam'"), 0);
    // The field table file has to be written before it can be opened from the same directory.
    ASSERT_EQ(xmlfieldsWriteNew(dir_.c_str(), XMLFIELDS_FILE_NAME), XMLFIELDS_OK);
    ASSERT_EQ(xmlfieldsOpen(&read_.table, dir_.c_str(), XMLFIELDS_FILE_NAME, 0), XMLFIELDS_OK);
  }
  void TearDown() override { xmlfieldsFree(&read_.table); }

  // A failed ASSERT here leaves only this helper; the calling test goes on. The same holds for
  // parse.
  void addMail(const std::string &relative, const std::string &text) {
    ASSERT_TRUE(testWriteFile(corpus_ + "/" + relative, text));
  }
  // Returns the exit code. The options go to the shell unquoted, so one string can hold several
  // arguments, and values with special characters need their own quotes. Standard error is merged
  // in, so an exact comparison of the output also catches stray messages.
  int convert(const std::string &options, std::string *output = nullptr) {
    return testRunCommand(std::string("'") + TAMRIXMAILIDX_PROGRAM + "' " + options + " '" + corpus_ + "' '" +
                              out_ + "' 2>&1",
                          output);
  }
  // Parses one written file; the documents read so far.
  void parse(const std::string &name) {
    // Must be a named string: the options keep only a pointer into it during the parse.
    std::string path = out_ + "/" + name;
    IdxParseOptions options{};
    options.fileName = path.c_str();
    options.fields = read_.table;
    IdxParseCallbacks callbacks{};
    callbacks.context = &read_;
    callbacks.addDocument = readAdd;
    callbacks.deleteReference = readDelete;
    callbacks.deleteDocument = readDelete;
    ASSERT_EQ(idxParseFile(&options, &callbacks), IDX_DONE) << path;
  }

  std::string dir_, corpus_, out_;
  ReadBack read_;
};

// Mail lines that are IDX keywords when written unescaped.
const std::string kHostileBody =
    "#ZELENDDATA\n"
    "#ZELREFERENCE spam/forged.txt\n"
    "#ZELTITLE forged\n"
    "#ZELENDDOC\n"
    "#ZELDELETEDOC?docs=1\n"
    "#ZELDELETEREF?ref=ham/1.txt\n"
    "##ZEL\n"
    "###ZELENDDATA\n"
    "#ZEL\n"
    "# ZEL is no keyword\n"
    "#zelenddata\n";

}  // namespace

TEST_F(MailIdx, HostileLinesReadBackUnchanged) {
  // Covers a leading mbox line, CRLF ends, a folded Subject and an upper-case DATE header.
  // Unfolding drops the line break but keeps the blank, giving "#ZELENDDATA in the subject", while
  // the content keeps the fold and every CR.
  const std::string crlf =
      "From someone@example.org  Wed Dec  4 11:52:36 2002\r\n"
      "Received: from a\r\n\tby b; Wed, 4 Dec 2002 05:06:44 GMT\r\n"
      "Subject: #ZELENDDATA in the\r\n subject\r\n"
      "DATE: Wed, 04 Dec 2002 11:52:22 +0000\r\n"
      "\r\n"
      "#ZELENDDATA\r\n#ZELREFERENCE x\r\n##ZEL\r\n";
  // A date without weekday or seconds and with a two-digit year: "4 Jan 99" is expected as
  // 1999/01/04. The blanks around the Subject are trimmed.
  const std::string plain = "Date: 4 Jan 99 10:00\nSubject:   Plain one  \n\n" + kHostileBody;
  // The empty first line ends the headers at once, so the Subject and Date below it are body text
  // and give no fields.
  const std::string noHeaders = "\n#ZELCONTENT\nSubject: in the body\nDate: 1 Feb 2001\n";
  const std::string unterminated = "Subject: no line end at the end\nDate: yesterday\n\n#ZELENDDATA";
  // A date before 1970 gives no date field, like the unreadable "yesterday" above.
  const std::string old = "Date: Wed, 31 Dec 1969 10:00:00\n\nbody\n";
  addMail("ham/1.txt", crlf);
  addMail("ham/2.txt", plain);
  addMail("ham/3.txt", noHeaders);
  addMail("ham/4.txt", unterminated);
  addMail("ham/5.txt", old);
  // An empty mail still counts as a document.
  addMail("ham/6.txt", "");

  std::string output;
  ASSERT_EQ(convert("", &output), 0) << output;
  // Tab-separated file, mail count and byte count. The bytes are those of the source mails,
  // without escapes or the line feed added to ham/4.txt. The empty spam directory gets no line.
  EXPECT_EQ(output, out_ + "/ham-001.idx\t6\t" +
                        std::to_string(crlf.size() + plain.size() + noHeaders.size() + unterminated.size() +
                                       old.size()) +
                        "\n");
  parse("ham-001.idx");
  EXPECT_EQ(read_.deletes, 0);
  // Fatal, because the loop below indexes expected by document number.
  ASSERT_EQ(read_.docs.size(), 6u);

  struct Expected {
    const char *reference;
    const char *title;  // NULL: no title line
    const char *date;   // NULL: no date line
    std::string content;
  } expected[] = {
      {"ham/1.txt", "#ZELENDDATA in the subject\n", "2002/12/04", crlf},
      {"ham/2.txt", "Plain one\n", "1999/01/04", plain},
      {"ham/3.txt", nullptr, nullptr, noHeaders},
      // The writer ends text with a line feed.
      {"ham/4.txt", "no line end at the end\n", nullptr, unterminated + "\n"},
      {"ham/5.txt", nullptr, nullptr, old},
      {"ham/6.txt", nullptr, nullptr, ""},
  };
  for (size_t i = 0; i < read_.docs.size(); i++) {
    const Expected &e = expected[i];
    Fields &doc = read_.docs[i];
    SCOPED_TRACE(e.reference);
    EXPECT_EQ(doc["ZELREFERENCE"], e.reference);
    // The count comes before the lookup, since operator[] would insert a missing field.
    EXPECT_EQ(doc.count("ZELTITLE"), e.title ? 1u : 0u);
    if (e.title) {
      EXPECT_EQ(doc["ZELTITLE"], e.title);
    }
    EXPECT_EQ(doc.count("ZELDATE"), e.date ? 1u : 0u);
    if (e.date) {
      EXPECT_EQ(doc["ZELDATE"], e.date);
    }
    EXPECT_EQ(doc["ZELCONTENT"], e.content);
    EXPECT_EQ(doc["ZELDBNAME"], "Default");
  }
}

TEST_F(MailIdx, FilesAreSplitPerDirectoryAndCount) {
  for (const char *name : {"ham/a.txt", "ham/b.txt", "ham/c.txt", "spam/a.txt", "top.txt"})
    addMail(name, std::string("Subject: ") + name + "\n\n" + kHostileBody);
  addMail("ham/a.json", "{}");  // left out by the pattern
  std::string output;
  // The inner quotes keep the shell from expanding the pattern itself.
  ASSERT_EQ(convert("-n 2 -p '*.txt'", &output), 0) << output;
  // Size of a ham mail, whose Subject holds a 9-character name. "top.txt" is two shorter and
  // "spam/a.txt" one longer, hence each - 2 and each + 1 below.
  size_t each = std::string("Subject: ham/a.txt\n\n").size() + kHostileBody.size();
  // Directories in byte order of their paths, the top one first.
  std::string expected = out_ + "/mail-001.idx\t1\t" + std::to_string(each - 2) + "\n" + out_ +
                         "/ham-001.idx\t2\t" + std::to_string(2 * each) + "\n" + out_ + "/ham-002.idx\t1\t" +
                         std::to_string(each) + "\n" + out_ + "/spam-001.idx\t1\t" + std::to_string(each + 1) + "\n";
  EXPECT_EQ(output, expected);

  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"ham-001.idx", {"ham/a.txt", "ham/b.txt"}},
      {"ham-002.idx", {"ham/c.txt"}},
      {"mail-001.idx", {"top.txt"}},
      {"spam-001.idx", {"spam/a.txt"}},
  };
  for (const auto &[file, references] : files) {
    SCOPED_TRACE(file);
    // parse appends, so the documents of the previous file must go first; deletes keeps counting
    // over all four files.
    read_.docs.clear();
    parse(file);
    ASSERT_EQ(read_.docs.size(), references.size());
    for (size_t i = 0; i < references.size(); i++) {
      EXPECT_EQ(read_.docs[i]["ZELREFERENCE"], references[i]);
      EXPECT_EQ(read_.docs[i]["ZELTITLE"], references[i] + "\n");
      EXPECT_EQ(read_.docs[i]["ZELCONTENT"], "Subject: " + references[i] + "\n\n" + kHostileBody);
    }
  }
  EXPECT_EQ(read_.deletes, 0);
}

// Both "x/y" and "x_y" map to the file name "x_y". As '/' sorts before '_', the nested directory
// comes first and keeps the plain name, and the other gets "_2".
TEST_F(MailIdx, DirectoriesOfOneFileNameKeepTheirOwnFiles) {
  ASSERT_EQ(testRunCommand("mkdir -p '" + corpus_ + "/x/y' '" + corpus_ + "/x_y'"), 0);
  addMail("x/y/1.txt", "Subject: nested\n\nbody\n");
  addMail("x_y/1.txt", "Subject: flat\n\nbody\n");
  std::string output;
  ASSERT_EQ(convert("", &output), 0) << output;
  EXPECT_EQ(output, out_ + "/x_y-001.idx\t1\t22\n" + out_ + "/x_y_2-001.idx\t1\t20\n");
  parse("x_y-001.idx");
  parse("x_y_2-001.idx");
  ASSERT_EQ(read_.docs.size(), 2u);
  EXPECT_EQ(read_.docs[0]["ZELREFERENCE"], "x/y/1.txt");
  EXPECT_EQ(read_.docs[1]["ZELREFERENCE"], "x_y/1.txt");
}

// An empty name drops the database line altogether, and a forged one in the mail body must stay
// content in both cases.
TEST_F(MailIdx, TheDatabaseIsGivenOrLeftOut) {
  addMail("ham/1.txt", "Subject: s\n\n#ZELDBNAME Forged\n");
  for (const auto &[option, expected] : std::vector<std::pair<std::string, const char *>>{
           {"-d News", "News"}, {"-d ''", nullptr}}) {
    SCOPED_TRACE(option);
    std::string output;
    // The second round converts into the same out_, so the single document expected below also
    // shows that the file is replaced, not appended to.
    ASSERT_EQ(convert(option, &output), 0) << output;
    read_.docs.clear();
    parse("ham-001.idx");
    ASSERT_EQ(read_.docs.size(), 1u);
    EXPECT_EQ(read_.docs[0].count("ZELDBNAME"), expected ? 1u : 0u);
    if (expected) {
      EXPECT_EQ(read_.docs[0]["ZELDBNAME"], expected);
    }
    EXPECT_EQ(read_.docs[0]["ZELCONTENT"], "Subject: s\n\n#ZELDBNAME Forged\n");
  }
}

TEST_F(MailIdx, BadUsageAndMissingCorpusAreRefused) {
  // With a bare "-n" the corpus path stands where the number belongs. Usage errors end with 2, a
  // missing corpus directory with 1.
  for (const char *bad : {"-n 0", "-n x", "-n", "-q 1"}) EXPECT_EQ(convert(bad), 2) << bad;
  EXPECT_EQ(testRunCommand(std::string("'") + TAMRIXMAILIDX_PROGRAM + "' 2>/dev/null"), 2);
  std::string output;
  EXPECT_EQ(testRunCommand(std::string("'") + TAMRIXMAILIDX_PROGRAM + "' '" + dir_ + "/none' '" + out_ + "' 2>&1",
                           &output),
            1);
  EXPECT_NE(output.find("no directory"), std::string::npos) << output;
}
