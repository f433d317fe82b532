// Tests of response templates: the tag language table-tested with small
// templates over small trees, the template cache and the four template
// actions, pages served over the pipe socket with curl, and XSLT
// stylesheets compared byte for byte with xsltproc on the same stylesheet and
// captured XML, with the reads, writes and network access a stylesheet may
// not do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/date.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "oxa/oxaaction.h"
#include "oxa/oxapipe.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "oxa/oxatemplate.h"
#include "oxa/oxatree.h"
#include "oxa/oxaxslt.h"
#include "platform/ospipe.h"
#include "allocfail.h"
#include "testutil.h"
#include "../foundation/nomemory.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// One value to put into a response tree. The fixture passes an empty path on as a null pointer, so
// the value is added without a parent path; a path such as "vorn:hit#{0" puts it under that hit.
struct Node {
  std::string path;  // "" for none
  std::string name;
  std::string value;
};

// A request and a response whose tree holds the nodes.
struct Fixture {
  OxaRequest *request = nullptr;
  OxaResponse *response = nullptr;
  // Parses a bare request line with no server behind it, so the tag language can be tested without
  // sockets or registered actions. Nodes are added in the order given.
  Fixture(const std::string &target, const std::vector<Node> &nodes) {
    oxaServerParseRequest(nullptr, strDup(("GET /" + target).c_str()), nullptr, 0, &request);
    oxaResponseCreate(request, &response);
    for (const Node &n : nodes)
      oxaResponseAddString(response, 0, n.path.empty() ? nullptr : n.path.c_str(), n.name.c_str(), n.value.c_str());
  }
  // The response goes first because it was created from the request.
  ~Fixture() {
    oxaResponseFree(&response);
    oxaServerFreeRequest(&request);
  }
  // Runs one template text through parse, condition matching and render, starting at the first
  // node of the tree. The field list is gathered by the parse, so it does not depend on which
  // nodes the response holds.
  std::string render(const std::string &text, std::string *fields = nullptr) {
    OxaTemplate t;
    std::string f;
    EXPECT_EQ(oxaTemplateParse(text.data(), text.size(), &t, f, request), OXA_OK);
    oxaTemplateMatchConditions(&t);
    std::string out;
    EXPECT_EQ(oxaTemplateRender("", 0, response, request, response->tree->first, out, &t), OXA_OK);
    // The outer template lives on the stack, so just its nested ones are freed by hand. The loop
    // works on copies of the pointers, which is why the vector is cleared afterwards: it would
    // otherwise still hold the freed addresses.
    for (OxaTemplate *n : t.nested) oxaTemplateFree(&n);
    t.nested.clear();
    if (fields) *fields = f;
    return out;
  }
};

// Builds hits numbered from 0 with matching titles: hits(2) gives "vorn:hit#{0" with T0 and
// "vorn:hit#{1" with T1. The brace stays open in these paths.
std::vector<Node> hits(int count) {
  std::vector<Node> nodes;
  for (int i = 0; i < count; i++) nodes.push_back({"vorn:hit#{" + std::to_string(i), "vorn:title", "T" + std::to_string(i)});
  return nodes;
}

}  // namespace

TEST(TemplateLanguage, Table) {
  char *epoch = nullptr;
  // The expected year of time 0 is asked of dateFormat instead of being written down, so the
  // "DATEFORMAT 0" row does not depend on whether the time zone puts that moment in 1969 or 1970.
  ASSERT_EQ(dateFormat("YYYY", 0, &epoch), 0);
  std::string epochYear = epoch;
  free(epoch);
  // One row of the table. The expected text is a std::string because the "DATEFORMAT 0" row puts
  // it together at run time; the name is printed when a row fails.
  struct Case {
    const char *name;
    const char *target;
    std::vector<Node> nodes;
    const char *text;
    std::string expected;
  } cases[] = {
      {"a node value", "action=x", {{"", "vorn:numhits", "7"}}, "<p><vorn_tag:vorn:numhits></p>", "<p>7</p>"},
      {"IF -gt true", "action=x", {{"", "vorn:numhits", "7"}},
       "<vorn_tag:[IF -gt 5]vorn:numhits>many<vorn_tag:[ENDIF]>.", "many."},
      {"IF -gt false", "action=x", {{"", "vorn:numhits", "3"}},
       "<vorn_tag:[IF -gt 5]vorn:numhits>many<vorn_tag:[ENDIF]>.", "."},
      {"no node: only -empty", "action=x", {}, "<vorn_tag:[IF -gt 5]vorn:numhits>a<vorn_tag:[ENDIF]>"
       "<vorn_tag:[IF -empty]vorn:numhits>b<vorn_tag:[ENDIF]>", "b"},
      {"nested IF", "action=x", {{"", "vorn:a", "x"}, {"", "vorn:b", "y"}},
       "<vorn_tag:[IF -eq x]vorn:a>1<vorn_tag:[IF -eq z]vorn:b>2<vorn_tag:[ENDIF]>3<vorn_tag:[ENDIF]>4", "134"},
      {"-eqNoCase and -ne", "action=x", {{"", "vorn:a", "Cat"}},
       "<vorn_tag:[IF -eqNoCase cAT]vorn:a>y<vorn_tag:[ENDIF]><vorn_tag:[IF -ne Cat]vorn:a>n<vorn_tag:[ENDIF]>",
       "y"},
      {"-strvalid", "action=x", {{"", "vorn:a", "v"}}, "<vorn_tag:[IF -strvalid]vorn:a>ok<vorn_tag:[ENDIF]>",
       "ok"},
      {"IF without ENDIF skips nothing", "action=x", {{"", "vorn:a", "1"}},
       "<vorn_tag:[IF -gt 9]vorn:a>kept", "kept"},
      {"DATEFORMAT abc", "action=x", {{"", "vorn:d", "abc"}}, "[<vorn_tag:[DATEFORMAT YYYY]vorn:d>]", "[]"},
      {"DATEFORMAT 0", "action=x", {{"", "vorn:d", "0"}}, "[<vorn_tag:[DATEFORMAT YYYY]vorn:d>]",
       "[" + epochYear + "]"},
      {"ESCAPE", "action=x", {{"", "vorn:q", "a b&c"}}, "<vorn_tag:[ESCAPE]vorn:q>", "a%20b%26c"},
      {"UNESCAPE escapes for the page", "action=x", {{"", "vorn:q", "%3Cb%3E"}}, "<vorn_tag:[UNESCAPE]vorn:q>",
       "&lt;b&gt;"},
      {"document values are escaped", "action=x", {{"", "vorn:t", "<script>x</script> & \"q\""}},
       "<b><vorn_tag:vorn:t></b>", "<b>&lt;script&gt;x&lt;/script&gt; &amp; &quot;q&quot;</b>"},
      {"getoxavar escapes", "action=x&name=%3Ci%3E", {}, "<vorn_getoxavar:name>|<vorn_getoxavar:none>",
       "&lt;i&gt;|"},
      {"setoxavar adds a missing parameter", "action=x", {},
       "<vorn_setoxavar:SORT=date><vorn_getoxavar:sort>", "date"},
      {"setoxavar keeps the request's own", "action=x&sort=name", {},
       "<vorn_setoxavar:SORT=date><vorn_getoxavar:sort>", "name"},
      {"other vorn_ tags are text", "action=x", {}, "<vorn_other:x> <vorn_tag:vorn:none", "<vorn_other:x> <vorn_tag:vorn:none"},
      {"unclosed foreach is text", "action=x", hits(2), "<vorn_foreach:vorn:hit>[<vorn_tag:vorn:title>]",
       "<vorn_foreach:vorn:hit>[T0]"},
      {"foreach and COUNT", "action=x", hits(3),
       "<vorn_foreach:vorn:hit>[<vorn_tag:[COUNT]vorn:hit><vorn_tag:vorn:title>]</vorn_foreach:vorn:hit>"
       "<vorn_foreach:vorn:hit>again</vorn_foreach:vorn:hit>",
       "[1T0][2T1][3T2]"},
      {"#{1 is not #{10", "action=x",
       {{"vorn:hit#{0", "vorn:title", "A"}, {"vorn:hit#{10", "vorn:title", "K"}},
       "<vorn_foreach:vorn:hit>[<vorn_tag:vorn:title>]</vorn_foreach:vorn:hit>", "[A]"},
  };
  // Each row gets a new request and response, so a parameter added by setoxavar cannot reach the
  // next row. In the nested row, a is x, so 1 is printed; b is y and not z, so 2 is skipped; 3 and
  // 4 follow, giving "134". In the COUNT row the numbering starts at 1, and a second foreach over
  // the same hits prints nothing. In the last row hit 1 is absent, so the loop ends after A
  // although hit 10 exists.
  for (Case &c : cases) {
    Fixture f(c.target, c.nodes);
    EXPECT_EQ(f.render(c.text), c.expected) << c.name;
  }
  // Eleven hits: the second is T1, never T10.
  Fixture eleven("action=x", hits(11));
  // Index 10 is the first whose path begins with the whole path of another hit, "#{1" against
  // "#{10". A plain prefix comparison would mix the two, and sorting by text would put T10 before
  // T2.
  std::string out = eleven.render("<vorn_foreach:vorn:hit><vorn_tag:vorn:title>,</vorn_foreach:vorn:hit>");
  EXPECT_EQ(out, "T0,T1,T2,T3,T4,T5,T6,T7,T8,T9,T10,");
}

// Values from documents at the ends of the number range do not break the functions.
TEST(TemplateLanguage, ExtremeNumbers) {
  // Two values beyond 64 bits, one of each sign, then the largest signed 64-bit number and a plain
  // negative one.
  for (const char *v : {"99999999999999999999", "-99999999999999999999", "9223372036854775807", "-1"}) {
    Fixture f("action=x", {{"", "vorn:d", v}, {"", "vorn:hit", v}});
    std::string out = f.render("[<vorn_tag:[DATEFORMAT YYYY]vorn:d>|<vorn_tag:[IF -gt 5]vorn:d>big<vorn_tag:[ENDIF]>]");
    // The brackets stand outside the tags, so finding them at both ends shows that rendering ran
    // through to the end. What a date makes of such a number is left open.
    EXPECT_EQ(out.front(), '[') << v;
    EXPECT_EQ(out.back(), ']') << v;
  }
}

TEST(TemplateLanguage, FieldListAndSplit) {
  Fixture f("action=x", {});
  std::string fields;
  f.render("<vorn_tag:vorn:numhits>x<vorn_tag:[IF -gt 1]vorn:a><vorn_tag:[ENDIF]>", &fields);
  // The list keeps template order and the function prefix of each tag, and [ENDIF] is listed
  // although it names no node.
  EXPECT_EQ(fields, "vorn:numhits,[IF -gt 1]vorn:a,[ENDIF]");
  std::string function, argument, node;
  // The first space ends the function name and the bracket ends the argument, so "DD MONTH" keeps
  // its inner space.
  oxaTemplateSplitFunction("[DATEFORMAT DD MONTH]vorn:date", &function, &argument, &node);
  EXPECT_EQ(function, "DATEFORMAT");
  EXPECT_EQ(argument, "DD MONTH");
  EXPECT_EQ(node, "vorn:date");
  // The same three strings are passed again, which also shows that argument and node are emptied
  // and do not keep "DD MONTH" and "vorn:date" from the call before.
  oxaTemplateSplitFunction("[ENDIF]", &function, &argument, &node);
  EXPECT_EQ(function, "ENDIF");
  EXPECT_EQ(argument, "");
  EXPECT_EQ(node, "");
}

TEST(TemplateNames, OnlySafeNames) {
  for (const char *good : {"a", "results", "my-page_2.v1", "UPPER"}) EXPECT_EQ(oxaTemplateIsValidName(good), 1) << good;
  // The limit lies between these two: 127 characters are accepted, 128 are not.
  std::string longest(127, 'a'), tooLong(128, 'a');
  EXPECT_EQ(oxaTemplateIsValidName(longest.c_str()), 1);
  // A single dot is fine, as in "my-page_2.v1" above, but two in a row are refused even inside a
  // name. Percent signs are refused too, so an encoded slash does not pass, and so are bytes
  // outside ASCII, here the UTF-8 form of an accented e.
  for (const char *bad : {"", "../x", "a..b", "a/b", "a\\b", "a b", "x%2f", "..", "na\xc3\xa9"})
    EXPECT_EQ(oxaTemplateIsValidName(bad), 0) << bad;
  EXPECT_EQ(oxaTemplateIsValidName(tooLong.c_str()), 0);
}

// --- served templates -------------------------------------------------------------

namespace {

int alwaysRunning() { return 1; }

// Answers with a count and two hits. The first title is the request's "text" parameter, which lets
// a test send its own characters through a page; the second is fixed. The pointer starts as null
// and is checked before use because the memory test runs this handler while allocations fail.
int handlerHits(OxaServer *, OxaRequest *request, StringBuffer *, OxaResponse *response, char **) {
  char *text = nullptr;
  oxaRequestGetString(request, 0, 0, 0, "text", &text, "");
  oxaResponseAddString(response, 0, nullptr, "vorn:numhits", "2");
  oxaResponseAddString(response, 0, "vorn:hit#{0", "vorn:title", text ? text : "");
  oxaResponseAddString(response, 0, "vorn:hit#{1", "vorn:title", "second");
  free(text);
  return 0;
}

// Runs a server on a thread of its own and talks to it with curl over its Unix socket. A test
// calls start first, since that sets the template directory and the socket path which the other
// helpers use.
class Served : public ::testing::Test {
 protected:
  void SetUp() override { oxaPipeSetRunningCheck(alwaysRunning); }
  // Returns void because gtest's ASSERT macros need that. Everything that changes the server's
  // settings happens before its thread is started, so these writes need no lock.
  void start(bool xslt) {
    dir_ = testMakeDir("templates");
    ASSERT_EQ(oxaServerCreate(&server_, 2, 7000, nullptr, ""), OXA_OK);
    ASSERT_EQ(oxaServerSetClients(server_, "*.*.*.*", "127.0.0.1"), OXA_OK);
    // The server holds heap strings here, so the old one is freed and the new one is a heap copy
    // too. The template directory below is replaced in the same way.
    free(server_->workingDirectory);
    server_->workingDirectory = strDup(dir_.c_str());
    free(server_->templateDirectory);
    templates_ = dir_ + "/oxatemplates";
    server_->templateDirectory = strDup(templates_.c_str());
    // Stylesheet support is loaded per test, so the tests of the tag language run without it.
    if (xslt) {
      ASSERT_EQ(oxaXsltLoad(server_), OXA_OK);
    }
    OxaAction *a = nullptr;
    ASSERT_EQ(oxaActionCreate("hits", handlerHits, 0, nullptr, 0, 0, 0, &a), OXA_OK);
    ASSERT_EQ(oxaServerRegisterAction(&server_, &a, 0), OXA_OK);
    ASSERT_EQ(oxaServerSetVersionInfo(server_, "1.0", 1, "1 Jan 2026"), OXA_OK);
    // The async policy forces a real thread; with the default policy the call could be put off
    // until the future is waited on. The future lets TearDown see when the run has ended.
    result_ = std::async(std::launch::async, [this] { return oxaServerRun(server_); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The counter is a plain integer that the server's threads change meanwhile, hence the atomic
    // access. The wait ends when the count reaches workerCount or after ten seconds.
    while (std::atomic_ref<int32_t>(server_->startedWorkers).load() < server_->workerCount &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char path[512];
    ASSERT_EQ(osPipePath(OXA_PIPE_NAME, path, sizeof path), 0);
    socket_ = path;
  }
  // The order matters: stop asks the run to end, the wait sees its thread return, and only then is
  // the server destroyed, since the run uses it until it returns. The running check is reset last,
  // when no server needs it.
  void TearDown() override {
    if (server_) {
      oxaServerStop(server_);
      EXPECT_EQ(result_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      oxaServerDestroy(&server_);
    }
    oxaPipeSetRunningCheck(nullptr);
  }
  // The whole reply, head included.
  std::string curl(const std::string &target, const std::string &options = "") {
    std::string out;
    // The -i option puts the head into the output and -m 10 ends a request that hangs. The single
    // quotes keep the & of a target away from a shell, so a target must not hold a single quote
    // itself. Without -f, curl also exits with 0 on an HTTP error status, so error replies come
    // back as text.
    EXPECT_EQ(testRunCommand("curl -s -i -m 10 " + options + " --unix-socket '" + socket_ + "' 'http://localhost/" +
                                 target + "'",
                             &out),
              0);
    return out;
  }
  // Cuts after the first blank line, whose two line ends are the 4 characters skipped. A reply
  // without one is returned whole, so a failed comparison shows what arrived.
  static std::string body(const std::string &reply) {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? reply : reply.substr(at + 4);
  }
  // Writes the file directly and not through the upload action, so the server is not told of the
  // change. The cache test relies on this.
  void writeTemplate(const std::string &name, const std::string &text) {
    std::filesystem::create_directories(templates_);
    ASSERT_TRUE(testWriteFile(templates_ + "/" + name + ".tmpl", text));
  }
  std::string dir_, templates_, socket_;
  OxaServer *server_ = nullptr;
  std::future<int> result_;
};

}  // namespace

TEST_F(Served, TemplateActionsManageTheFiles) {
  start(false);
  // Text upload (admin), list, show, delete.
  std::string reply = curl("action=templateupload&templatename=Page&templatedata=%3Cp%3E%3Cvorn_tag%3Avorn%3Anumhits%3E%3C%2Fp%3E");
  EXPECT_TRUE(has(reply, "<response>SUCCESS</response>")) << reply;
  // Uploaded as "Page" but stored in lower case; the show request further down finds the same file
  // as "PAGE".
  EXPECT_EQ(testReadFile(templates_ + "/page.tmpl"), "<p><vorn_tag:vorn:numhits></p>");
  writeTemplate("upper", "x");
  // Neither file ends in exactly ".tmpl": one has the extension in capitals, the other a further
  // suffix. Both must stay out of the list.
  ASSERT_TRUE(testWriteFile(templates_ + "/ignored.TMPL", "x"));
  ASSERT_TRUE(testWriteFile(templates_ + "/ignored.tmpl.bak", "x"));
  reply = curl("action=templatelist");
  EXPECT_TRUE(has(reply, "<vorn:template>page</vorn:template><vorn:template>upper</vorn:template>")) << reply;
  EXPECT_FALSE(has(reply, "ignored")) << reply;
  reply = curl("action=templateshow&templatename=PAGE");
  EXPECT_TRUE(has(reply, "<vorn:templatedata>&lt;p&gt;&lt;vorn_tag:vorn:numhits&gt;&lt;/p&gt;</vorn:templatedata>"))
      << reply;
  std::string longName(128, 'a');
  reply = curl("action=templateshow&templatename=" + longName);
  EXPECT_TRUE(has(reply, "Template name invalid or too long")) << reply;
  // The %2F is decoded before the name is checked, so the check sees real slashes.
  reply = curl("action=templateshow&templatename=..%2F..%2Fetc%2Fpasswd");
  EXPECT_TRUE(has(reply, "Template name invalid or too long")) << reply;
  // A well-formed name without a file gets a different error from a name that is refused.
  reply = curl("action=templateshow&templatename=missing");
  EXPECT_TRUE(has(reply, "<errorcode>ERRORFILENOTFOUND</errorcode>")) << reply;
  reply = curl("action=templateupload&templatename=..%2Fescape&templatedata=x");
  EXPECT_TRUE(has(reply, "Template name invalid or too long")) << reply;
  // The template directory lies directly under dir_, so "../escape" would have landed here.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/escape.tmpl"));

  // A link planted under a template's name is replaced, its target untouched.
  std::string victim = dir_ + "/victim.txt";
  ASSERT_TRUE(testWriteFile(victim, "keep"));
  std::filesystem::create_symlink(victim, templates_ + "/linked.tmpl");
  reply = curl("action=templateupload&templatename=linked&templatedata=new");
  EXPECT_TRUE(has(reply, "<response>SUCCESS</response>")) << reply;
  // Writing through the link would also make linked.tmpl read as "new". The victim's text and the
  // file type are what tell a replaced link from a followed one.
  EXPECT_EQ(testReadFile(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(templates_ + "/linked.tmpl"));
  EXPECT_EQ(testReadFile(templates_ + "/linked.tmpl"), "new");

  writeTemplate("fromfile", "[<vorn_tag:vorn:numhits>]");
  reply = curl("action=hits&template=fromfile&directtemplate=true");
  EXPECT_TRUE(has(reply, "Content-Type: text/html\r\n")) << reply;
  EXPECT_EQ(body(reply), "[2]");

  reply = curl("action=templatedelete&templatename=fromfile");
  EXPECT_TRUE(has(reply, "<response>SUCCESS</response>")) << reply;
  EXPECT_FALSE(std::filesystem::exists(templates_ + "/fromfile.tmpl"));
  // The template was served just before, so this shows that a delete also takes effect for a
  // template already used, not just for the file on disk.
  reply = curl("action=hits&template=fromfile&directtemplate=true");
  EXPECT_TRUE(has(reply, "Template not found")) << reply;
}

// An uploaded file becomes the template; an upload under a name that is too
// long is refused.
TEST(TemplateUpload, UploadedFileBecomesTheTemplate) {
  // Uploads are stored in "temp" under the current directory, so the test moves into a directory
  // of its own and goes back at the end.
  std::filesystem::path old = std::filesystem::current_path();
  std::string dir = testMakeDir("upload");
  std::filesystem::current_path(dir);
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 1, 7000, nullptr, ""), OXA_OK);
  free(server->templateDirectory);
  server->templateDirectory = strDup((dir + "/tmpl").c_str());
  // Calls the parser and the upload action directly, with no socket or server thread. Returns the
  // description of the response's error, or an empty string when there is none.
  auto upload = [&](const std::string &name) {
    std::string head = "POST /action=templateupload&templatename=" + name +
                       " HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n";
    std::string bodyText =
        "--XyZ\r\nContent-Disposition: form-data; name=\"templatedata\"; filename=\"a.tmpl\"\r\n"
        "Content-Type: text/plain\r\n\r\n[<vorn_tag:vorn:numhits>]\r\n--XyZ--\r\n";
    // The parser gets a writable copy of the body with a zero byte behind it; the length passed
    // leaves that byte out.
    std::vector<char> bytes(bodyText.begin(), bodyText.end());
    bytes.push_back('\0');
    OxaRequest *request = nullptr;
    oxaServerParseRequest(server, strDup(head.c_str()), bytes.data(), static_cast<int32_t>(bodyText.size()),
                          &request);
    OxaResponse *response = nullptr;
    oxaResponseCreate(request, &response);
    oxaTemplateActionUpload(server, request, nullptr, response, nullptr);
    // Copied into a string because the response that owns the text is freed below. The uploaded
    // files are removed while the request still exists, as it is the request that knows them.
    std::string error = response->errors ? response->errors->description : "";
    oxaRequestRemoveUploads(request);
    oxaResponseFree(&response);
    oxaServerFreeRequest(&request);
    return error;
  };
  EXPECT_EQ(upload(std::string(128, 'a')), "Template name invalid or too long");
  EXPECT_EQ(upload("FromFile"), "");
  // The template is the content of the part without the line end before the closing boundary,
  // under the name in lower case.
  EXPECT_EQ(testReadFile(dir + "/tmpl/fromfile.tmpl"), "[<vorn_tag:vorn:numhits>]");
  // Covers both calls, the refused one as well. is_empty throws if the directory does not exist,
  // so "temp" must have been created.
  EXPECT_TRUE(std::filesystem::is_empty("temp"));
  std::filesystem::current_path(old);
  oxaServerDestroy(&server);
}

TEST_F(Served, PagesFromTemplates) {
  start(false);
  writeTemplate("list", "<ul><vorn_foreach:vorn:hit><li><vorn_tag:vorn:title></li></vorn_foreach:vorn:hit></ul>");
  // Direct: the page alone, document values escaped.
  std::string reply = curl("action=hits&template=list&directtemplate=1&text=%3Cb%3Ebold");
  EXPECT_EQ(body(reply), "<ul><li>&lt;b&gt;bold</li><li>second</li></ul>") << reply;
  // In the envelope: the page as vorn:templatedata; includevars keeps the hits.
  reply = curl("action=hits&template=list&text=a&includevars=vorn:hit/*");
  EXPECT_TRUE(has(reply, "<vorn:templatedata>&lt;ul&gt;&lt;li&gt;a&lt;/li&gt;")) << reply;
  EXPECT_TRUE(has(reply, "<vorn:title>second</vorn:title>")) << reply;
  EXPECT_FALSE(has(reply, "<vorn:numhits>")) << reply;
  reply = curl("action=hits&template=list&text=a");
  EXPECT_FALSE(has(reply, "<vorn:title>")) << reply;
  // The cache holds the parsed template until a refresh.
  writeTemplate("list", "changed");
  // No "text" is sent, so the first item is empty; the list layout shows that the old template is
  // still in use although the file now says "changed".
  EXPECT_EQ(body(curl("action=hits&template=list&directtemplate=1")), "<ul><li></li><li>second</li></ul>");
  EXPECT_EQ(body(curl("action=hits&template=list&directtemplate=1&forcetemplaterefresh=true")), "changed");
  // Built-in actions take no templates.
  reply = curl("action=getversion&template=list&directtemplate=1");
  // The "list" template exists and has just been served, so getting the usual envelope means that
  // the parameters were ignored, not that the template was missing.
  EXPECT_TRUE(has(reply, "<action>GETVERSION</action>")) << reply;
}

TEST_F(Served, LoadingAddsThePrintFields) {
  start(false);
  writeTemplate("fields", "<vorn_tag:vorn:numhits><vorn_foreach:vorn:hit><vorn_tag:vorn:title></vorn_foreach:vorn:hit>");
  OxaRequest *request = nullptr;
  oxaServerParseRequest(server_, strDup("GET /action=hits&template=fields"), nullptr, 0, &request);
  OxaResponse *response = nullptr;
  ASSERT_EQ(oxaResponseCreate(request, &response), OXA_OK);
  ASSERT_NE(oxaTemplateLoad(server_, response, request, "fields"), nullptr);
  char *fields = nullptr;
  oxaRequestGetString(request, 0, 0, 0, "printfields", &fields, "");
  // Loading writes the fields of the template into the request's "printfields" parameter. The
  // title comes from inside the foreach, so nested tags are gathered as well, while the node that
  // the loop runs over is not listed by itself.
  EXPECT_STREQ(fields, "vorn:numhits,vorn:title");
  free(fields);
  EXPECT_EQ(oxaTemplateLoad(server_, response, request, "../fields"), nullptr);
  EXPECT_EQ(oxaTemplateLoad(server_, response, request, "absent"), nullptr);
  oxaResponseFree(&response);
  oxaServerFreeRequest(&request);
}

// --- XSLT -------------------------------------------------------------------------

namespace {

// Selects names without a prefix, such as //numhits, although the handler adds "vorn:numhits". It
// therefore finds values only when the prefix has been taken off the XML first.
const char *kStylesheet =
    "<?xml version='1.0'?>\n"
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n"
    "<xsl:output method='html'/>\n"
    "<xsl:template match='/'>\n"
    "<html><body><h1>Hits: <xsl:value-of select='//numhits'/></h1>\n"
    "<xsl:for-each select='//hit'><p class='hit'><xsl:value-of select='title'/></p></xsl:for-each>\n"
    "</body></html>\n"
    "</xsl:template>\n"
    "</xsl:stylesheet>\n";

}  // namespace

TEST_F(Served, XsltOutputIsWhatXsltprocMakes) {
  start(true);
  writeTemplate("page", kStylesheet);
  // The XML the action answers without a template, as the server captures it.
  std::string xml = body(curl("action=hits&text=first"));
  ASSERT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
  std::string plain = xml;
  // Takes off each "vorn:", 5 characters, so that xsltproc gets the names the stylesheet selects.
  // The search starts again from the front, and the loop ends because each round shortens the
  // text.
  for (size_t at; (at = plain.find("vorn:")) != std::string::npos;) plain.erase(at, 5);
  ASSERT_TRUE(testWriteFile(dir_ + "/captured.xml", plain));
  std::string expected;
  ASSERT_EQ(testRunCommand("xsltproc '" + templates_ + "/page.tmpl' '" + dir_ + "/captured.xml'", &expected), 0);
  // Makes sure the reference page really holds a hit; otherwise two pages without hits could
  // compare as equal.
  ASSERT_TRUE(has(expected, "<p class=\"hit\">first</p>")) << expected;

  std::string reply = curl("action=hits&text=first&template=page");
  EXPECT_TRUE(has(reply, "Content-Type: text/html\r\n")) << reply;
  // The request has no directtemplate, yet the body is the page alone: unlike a tag template, a
  // stylesheet's output is not wrapped in the envelope.
  EXPECT_EQ(body(reply), expected);
}

TEST_F(Served, XsltPageEscapesDocumentValuesOnly) {
  start(true);
  // With the text output method XSLT itself escapes nothing, so &lt;p&gt; in the stylesheet comes
  // out as a real tag. Escaping of the document's title must then come from the server.
  writeTemplate("mixed",
                "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                "<xsl:output method='text'/>"
                "<xsl:template match='/'>&lt;p&gt;<xsl:value-of select='//hit/title'/>&lt;/p&gt;"
                " OXAVAR(value=extra escaped=true) OXAVAR(value=extra) OXAVAR(none)</xsl:template>"
                "</xsl:stylesheet>");
  std::string reply = curl("action=hits&template=mixed&text=%3Cscript%3E%26&extra=a%20b%3C");
  // The stylesheet's own markup is live; the document's text stays escaped.
  EXPECT_EQ(body(reply), "<p>&lt;script&gt;&amp;</p> a%20b%3C a b&lt; OXAVAR(none)") << reply;
}

TEST_F(Served, XsltMayNotReadOutsideNorWriteNorConnect) {
  start(true);
  std::string outside = dir_ + "/outside.xml";
  ASSERT_TRUE(testWriteFile(outside, "<secret>hidden-outside</secret>"));
  writeTemplate("inside", "<ok>readable-inside</ok>");
  // Wraps an expression in brackets inside a text stylesheet, so a successful read shows up as
  // "[...]". The exsl prefix is declared as an extension so that exsl:document counts as an
  // instruction and not as literal output.
  auto sheet = [](const std::string &body) {
    return "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"
           " xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'>"
           "<xsl:output method='text'/><xsl:template match='/'>[" + body + "]</xsl:template></xsl:stylesheet>";
  };
  // A relative name in document() is resolved against the stylesheet's own location, here the
  // template directory.
  writeTemplate("readinside", sheet("<xsl:value-of select=\"document('inside.tmpl')\"/>"));
  writeTemplate("readoutside", sheet("<xsl:value-of select=\"document('" + outside + "')\"/>"));
  writeTemplate("passwd", sheet("<xsl:value-of select=\"document('/etc/passwd')\"/>"));
  writeTemplate("network", sheet("<xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/>"));
  std::string written = dir_ + "/written.txt";
  writeTemplate("write", sheet("<xsl:document href='" + written + "' method='text'>x</xsl:document>"));
  writeTemplate("exslwrite", sheet("<exsl:document href='" + written + "' method='text'>x</exsl:document>"));
  writeTemplate("mkdir", sheet("<xsl:document href='" + dir_ + "/newdir/f.txt' method='text'>x</xsl:document>"));
  // This read is made by the XML parser while it expands the entity, not by document(), so it
  // needs a test of its own.
  writeTemplate("entity",
                "<!DOCTYPE x [<!ENTITY e SYSTEM 'file://" + outside + "'>]>" + sheet("&e;"));

  // The counterpart of the reads below: as document() works within the template directory, their
  // failure comes from the place asked for and not from the function.
  EXPECT_TRUE(has(curl("action=hits&template=readinside"), "[readable-inside]"));
  std::string reply = curl("action=hits&template=readoutside");
  EXPECT_FALSE(has(reply, "hidden-outside")) << reply;
  EXPECT_TRUE(has(reply, "refused")) << reply;
  reply = curl("action=hits&template=passwd");
  EXPECT_FALSE(has(reply, "root:")) << reply;
  reply = curl("action=hits&template=network");
  EXPECT_TRUE(has(reply, "refused")) << reply;
  for (const char *name : {"write", "exslwrite", "mkdir"}) {
    reply = curl(std::string("action=hits&template=") + name);
    EXPECT_FALSE(std::filesystem::exists(written)) << name << ": " << reply;
  }
  // Checked apart from the file, since a write to a missing directory could create the directory
  // first and then fail.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/newdir"));
  reply = curl("action=hits&template=entity");
  EXPECT_FALSE(has(reply, "hidden-outside")) << reply;
}

// Errors of the library land on the response of the request that caused
// them, also when requests on other threads use stylesheets at the same time.
TEST_F(Served, XsltErrorsGoToTheirOwnRequest) {
  start(true);
  // "((" is not a valid XPath expression, so the error comes up while the stylesheet is compiled,
  // before there is any document to transform.
  writeTemplate("broken", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                          "<xsl:template match='/'><xsl:value-of select='(('/></xsl:template></xsl:stylesheet>");
  writeTemplate("good", kStylesheet);
  // Parsed on six threads at once, each with its own response.
  std::vector<std::future<std::string>> errors;
  // Odd numbers parse the broken stylesheet and even ones the good one, so threads that must
  // report an error run beside threads that must not.
  for (int i = 0; i < 6; i++)
    errors.push_back(std::async(std::launch::async, [this, i] {
      OxaResponse *response = nullptr;
      oxaResponseCreate(reinterpret_cast<OxaRequest *>(this), &response);
      std::string path = templates_ + (i % 2 ? "/broken.tmpl" : "/good.tmpl");
      void *sheet = oxaXsltParseFile(server_, response, path.c_str());
      std::string text = response->errors ? std::to_string(response->errors->number) + " " +
                                                response->errors->description
                                          : std::string(sheet ? "parsed" : "none");
      oxaXsltFreeStylesheet(sheet);
      oxaResponseFree(&response);
      return text;
    }));
  for (int i = 0; i < 6; i++) {
    std::string text = errors[i].get();
    // The even threads must give exactly "parsed". An error that landed on a neighbour's response
    // would replace that word with its number and text, and would be missing where it belongs.
    if (i % 2) EXPECT_TRUE(has(text, "1009 ") && has(text, "Invalid expression")) << text;
    else EXPECT_EQ(text, "parsed");
  }
  // Served: the broken stylesheet is not found, the good one makes a page.
  EXPECT_TRUE(has(curl("action=hits&template=broken"), "Template not found"));
  EXPECT_TRUE(has(curl("action=hits&template=good"), "Content-Type: text/html"));
}

// Exhausted memory at any allocation of loading, rendering and writing a
// page gives a reply or an error, never a crash, and the cache stays usable.
TEST(TemplateMemory, AllocationFailuresWhileServingAPage) {
  std::string dir = testMakeDir("sweep");
  ASSERT_TRUE(testWriteFile(dir + "/list.tmpl",
                            "<ul><vorn_foreach:vorn:hit><li><vorn_tag:[IF -strvalid]vorn:title><vorn_tag:vorn:title>"
                            "<vorn_tag:[ENDIF]></li></vorn_foreach:vorn:hit></ul><vorn_setoxavar:x=1>"));
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 1, 7000, nullptr, ""), OXA_OK);
  ASSERT_EQ(oxaServerSetClients(server, "*.*.*.*", "127.0.0.1"), OXA_OK);
  free(server->templateDirectory);
  server->templateDirectory = strDup(dir.c_str());
  OxaAction *a = nullptr;
  ASSERT_EQ(oxaActionCreate("hits", handlerHits, 0, nullptr, 0, 0, 0, &a), OXA_OK);
  ASSERT_EQ(oxaServerRegisterAction(&server, &a, 0), OXA_OK);
  // Handles one request in the calling thread and returns what was written. Here spare is how many
  // allocations succeed before one fails, and onlyOne chooses between a single failure and
  // failures from there on. A negative spare stands for an ordinary run, using a number too high
  // to be reached.
  auto serveOnce = [&](const std::string &target, long spare, bool onlyOne, bool *failed) {
    std::string head = "GET /" + target;
    OxaRequest *request = nullptr;
    // The request, the copies and the buffer are made before the failures are switched on, so that
    // these hit the handling and not the set-up.
    oxaServerParseRequest(server, strDup(head.c_str()), nullptr, 0, &request);
    char *headCopy = strDup(head.c_str());
    char *bodyCopy = strDup("");
    StringBuffer *body = strbufCreate("");
    std::string out;
    // Reserved in advance so that appending the reply does not allocate while allocations fail, as
    // long as the reply fits in 8192 bytes.
    out.reserve(8192);
    {
      allocfail::Scope scope(spare < 0 ? 1000000 : spare, onlyOne);
      oxaServerHandleRequest(&headCopy, &bodyCopy, body, server, 0, "127.0.0.1", request,
                             [](const char *bytes, int32_t length, void *context) {
                               static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
                               return 1;
                             },
                             &out, OXA_OUTPUT_FULL);
      // Read inside the block because the scope object ends with it.
      if (failed) *failed = scope.failed();
    }
    free(headCopy);
    free(bodyCopy);
    strbufFree(body);
    oxaServerFreeRequest(&request);
    return out;
  };
  long rounds = 0;
  // The first target parses the template anew in each round and sends the page alone; the second
  // can use the cached template and builds the envelope.
  for (const char *target : {"action=hits&template=list&directtemplate=1&forcetemplaterefresh=1&text=a",
                             "action=hits&template=list&text=b"})
    for (bool onlyOne : {false, true})
      for (long spare = 0; spare < 5000; spare++) {
        rounds++;
        bool failed = false;
        serveOnce(target, spare, onlyOne, &failed);
        // A round without a failure means that spare covered the whole request. If handling takes
        // 300 allocations, spare 0 to 299 each fail at a different one and 300 ends the sweep;
        // 5000 is just an upper bound.
        if (!failed) break;
      }
  // There are four sweeps, two targets times two kinds of failure. If no failure were ever
  // injected, each would stop after its first round and the total would be 4.
  EXPECT_GT(rounds, 100);
  // An ordinary request on the same server after the failures. It must give the complete page, so
  // nothing half-built may have been left behind by the sweeps.
  std::string page = serveOnce("action=hits&template=list&directtemplate=1&forcetemplaterefresh=1&text=z", -1, false,
                               nullptr);
  EXPECT_NE(page.find("<ul><li>z</li><li>second</li></ul>"), std::string::npos) << page;
  oxaServerDestroy(&server);
}
