/*
 * Checks OXA replies from the parsed request to the bytes a client would receive. An Exchange
 * parses a request head, creates the response for it and connects that response to an in-memory
 * Sink. A test then adds values, headers or errors, writes the reply and compares the collected
 * bytes. The order matters: the final write comes first, and the envelope is closed after it. Many
 * replies are also handed to xmllint or to Python's HTTP client, so both programs must be
 * installed. Log messages travel through one global pointer, so the Exchange constructed last
 * receives them.
 */
#include "oxa/oxaresponse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/encoding.h"
#include "foundation/strbuf.h"
#include "foundation/tea.h"
#include "oxa/oxarequest.h"
#include "oxa/oxatree.h"
#include "allocfail.h"
#include "testutil.h"
#include "../foundation/nomemory.h"

namespace {

// Stands in for the client connection. Since writes counts successful calls and stops at
// failAfter, the write with that index fails and so does each later one; -1 turns failing off.
struct Sink {
  std::string data;
  int writes = 0;
  int failAfter = -1;  // fail the write with this index
};

// Follows the contract of the response's write callback: 1 means the bytes were taken, 0 means the
// write failed. The length is passed on explicitly, so zero bytes in a reply are kept.
int sinkWrite(const char *bytes, int32_t length, void *context) {
  auto *sink = static_cast<Sink *>(context);
  if (sink->failAfter >= 0 && sink->writes >= sink->failAfter) return 0;
  sink->writes++;
  sink->data.append(bytes, static_cast<size_t>(length));
  return 1;
}

// The log callback gets no context pointer, so the target has to be global. It is null between
// exchanges, and logLine then drops the text.
std::vector<std::string> *gLog = nullptr;
void logLine(int32_t, const char *text) {
  if (gLog) gLog->push_back(text);
}

// One request with its reply. The response keeps a pointer to sink and gLog one to log, so an
// Exchange must stay where it was constructed and must not be copied or moved.
struct Exchange {
  OxaServer server{};
  OxaRequest *request = nullptr;
  OxaResponse *response = nullptr;
  Sink sink;
  std::vector<std::string> log;
  // The log is connected before parsing, so messages from the parser are captured too. The write
  // callback can be set only once oxaResponseCreate has made the response.
  explicit Exchange(const std::string &head) {
    server.logCallback = logLine;
    gLog = &log;
    oxaServerParseRequest(&server, strdup(head.c_str()), nullptr, 0, &request);
    EXPECT_EQ(oxaResponseCreate(request, &response), 0);
    response->write = sinkWrite;
    response->writeContext = &sink;
    response->log = logLine;
  }
  // The response goes before the request it was created from. gLog is cleared last, while log
  // still exists, so nothing can be appended to a destroyed vector afterwards.
  ~Exchange() {
    oxaResponseFree(&response);
    oxaServerFreeRequest(&request);
    gLog = nullptr;
  }
  // The server's final write and the closing of the envelope.
  int finish(int raw = 0) {
    // The second argument, 1, marks the last write of the reply; streaming tests pass 0 there. The
    // envelope is closed only after a successful write, and raw must be the same in both calls so
    // that they agree on whether an envelope exists.
    int rc = oxaServerWriteResponse(&server, 1, request, response, nullptr, 0, 0, raw);
    if (rc == 0) rc = oxaServerCloseEnvelope(request, raw, response);
    return rc;
  }
  // Gives an empty string when no blank line ends a head. Replies in body-only mode have no head,
  // so their tests look at sink.data directly.
  std::string body() const {
    size_t at = sink.data.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : sink.data.substr(at + 4);
  }
  // The + 2 keeps the line end of the last header, so each header can be searched for together
  // with its closing CRLF. It expects a reply that has a head.
  std::string headers() const { return sink.data.substr(0, sink.data.find("\r\n\r\n") + 2); }
};

// Records a test failure itself, with xmllint's output and the document, so the reason is shown
// even though callers only see a bool. The counter gives each document its own file, which keeps
// earlier ones for inspection.
bool xmlWellFormed(const std::string &xml) {
  static int n = 0;
  std::string path = testTempDir() + "/reply" + std::to_string(n++) + ".xml";
  testWriteFile(path, xml);
  std::string out;
  int rc = testRunCommand("xmllint --noout '" + path + "' 2>&1", &out);
  if (rc != 0) ADD_FAILURE() << out << "\n" << xml;
  return rc == 0;
}

// Parses the whole reply with Python's HTTP client: the body it reads by
// Content-Length must be everything after the head, nothing left over.
void expectHttpClientReadsAll(const std::string &reply) {
  static int n = 0;
  std::string path = testTempDir() + "/http" + std::to_string(n++) + ".txt";
  testWriteFile(path, reply);
  // HTTPResponse only needs an object with makefile(), so S replaces the socket. It closes its
  // stream once the body is read; B ignores that close, because the last read(), which counts
  // leftover bytes, would otherwise raise an error on a closed stream.
  std::string script =
      "import http.client,io,sys\n"
      "class B(io.BytesIO):\n"
      "  def close(s): pass\n"
      "class S:\n"
      "  def __init__(s,d): s.f=B(d)\n"
      "  def makefile(s,*a,**k): return s.f\n"
      "s=S(open(sys.argv[1],'rb').read())\n"
      "r=http.client.HTTPResponse(s); r.begin(); b=r.read()\n"
      "print(r.status, len(b), r.getheader('Content-Length'), len(s.f.read()))\n";
  std::string scriptPath = testTempDir() + "/readreply.py";
  testWriteFile(scriptPath, script);
  std::string out;
  ASSERT_EQ(testRunCommand("python3 '" + scriptPath + "' '" + path + "'", &out), 0) << out;
  size_t bodyLength = reply.size() - (reply.find("\r\n\r\n") + 4);
  // The printed values are the status, the bytes read, the Content-Length header and the bytes
  // left over. The status is fixed at 200, so this helper does not suit replies with another code.
  EXPECT_EQ(out, "200 " + std::to_string(bodyLength) + " " + std::to_string(bodyLength) + " 0\n");
}

// Follows one value of each kind through the tree into XML. The suffix after # in a path tells
// siblings apart: vorn:hit#{1 and vorn:hit#{2 become two separate vorn:hit elements, and the
// suffix itself is not written.
TEST(OxaResponseWrite, SuccessReplyWithContentLength) {
  Exchange x("/action=query&text=cats");
  ASSERT_EQ(oxaResponseAddInt(x.response, 0, nullptr, "vorn:numhits", 2), 0);
  // The node variant of the add call hands back the new element, which is needed to attach
  // attributes. The pointer is borrowed from the tree and must not be used after the write, which
  // frees the nodes.
  OxaTreeNode *node = nullptr;
  ASSERT_EQ(oxaResponseAddStringNode(x.response, 0, "vorn:hit#{1", "title", "Tom & \"Jerry\" <1>",
                                     &node),
            0);
  ASSERT_EQ(oxaResponseAddAttribute(node, 0, "lang", "e\"n'<"), 0);
  // A second value for the same attribute replaces the first and keeps its place: the output has
  // lang="en" before rank, and nothing of the earlier value.
  ASSERT_EQ(oxaResponseAddAttribute(node, 0, "lang", "en"), 0);
  ASSERT_EQ(oxaResponseAddAttributeInt(node, 0, "rank", 1), 0);
  // The last argument is the number of decimals, and the value is rounded rather than cut: 0.98765
  // with 2 becomes 0.99.
  ASSERT_EQ(oxaResponseAddDouble(x.response, 0, "vorn:hit#{1", "score", 0.98765, 2), 0);
  ASSERT_EQ(oxaResponseAddBool(x.response, 0, "vorn:hit#{2", "new", 0), 0);
  ASSERT_EQ(oxaResponseAddLong(x.response, 0, "vorn:hit#{2", "size", 123456789L), 0);
  ASSERT_EQ(x.finish(), 0);
  std::string reply = x.sink.data;
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // "begins with". The same idiom is used throughout these tests.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nContent-Length: ", 0), 0u) << reply;
  EXPECT_NE(x.headers().find("Content-Type: text/xml\r\n"), std::string::npos);
  std::string body = x.body();
  // Compares the whole body, so order and spacing count as well. In element text &, < and > are
  // escaped while double quotes stay as they are.
  EXPECT_EQ(body,
            "<?xml version='1.0' encoding='UTF-8' ?><vornresponse xmlns:vorn='" OXA_SCHEMA_HOST
            "/oxa/'><action>QUERY</action><response>SUCCESS</response><responsedata>\r\n"
            "<vorn:numhits>2</vorn:numhits><vorn:hit><title lang=\"en\" rank=\"1\">Tom &amp; "
            "\"Jerry\" &lt;1&gt;</title><score>0.99</score></vorn:hit><vorn:hit><new>false</new>"
            "<size>123456789</size></vorn:hit></responsedata></vornresponse>");
  EXPECT_TRUE(xmlWellFormed(body));
  expectHttpClientReadsAll(reply);
  EXPECT_EQ(x.response->tree->first, nullptr);  // written nodes are freed
}

// Once a response holds an error, the reply consists of the errors and the data tree is left out.
// An error id is the server's prefix, the action and the error's number: SRV_, QUERY and 4001 give
// SRV_QUERY4001.
TEST(OxaResponseWrite, ErrorsAreEscapedAndNamed) {
  Exchange x("/action=query&text=cats");
  ASSERT_EQ(oxaResponseAddString(x.response, 0, nullptr, "ignored", "tree is not written"), 0);
  ASSERT_EQ(oxaResponseAddError(x.response, 15, 0, "Missing required parameters TEXT", "Some"), 0);
  ASSERT_EQ(oxaResponseAddError(x.response, 99, 4001, "a < b & \"c\" 'd'", "<x>&amp;</y>"), 0);
  // Code 0 means success, so it is refused as an error. Both refused calls must leave the list at
  // two errors, which the text form below shows by its numbering.
  EXPECT_EQ(oxaResponseAddError(x.response, 0, 1, "success is no error", ""), -3);
  EXPECT_EQ(oxaResponseAddError(nullptr, 1, 1, "", ""), -3);
  x.server.idPrefix = const_cast<char *>("SRV_");
  ASSERT_EQ(x.finish(), 0);
  std::string body = x.body();
  EXPECT_NE(body.find("<response>ERROR</response>"), std::string::npos);
  // The comparison stops at the opening errortime tag because the time differs from run to run.
  EXPECT_NE(body.find("<errorid>SRV_QUERY0</errorid>\n<errorstring>Missing required parameters "
                      "TEXT</errorstring>\n<errordescription>Some</errordescription>\n<errorcode>"
                      "ERRORPARAMMISSING</errorcode>\n<errortime>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<errorid>SRV_QUERY4001</errorid>"), std::string::npos);
  EXPECT_NE(body.find("<errorcode>UNKNOWN</errorcode>"), std::string::npos);
  EXPECT_EQ(body.find("ignored"), std::string::npos);
  EXPECT_TRUE(xmlWellFormed(body));
  expectHttpClientReadsAll(x.sink.data);

  // The text form.
  StringBuffer *b = strbufCreate("");
  // The errors are still held after the reply was sent, so they can be written again into a
  // buffer. The final 0 selects the text form, where each error opens with a numbered mark such as
  // [error1].
  ASSERT_EQ(oxaResponseWriteErrors(&x.server, x.request, x.response, b, 0), 0);
  EXPECT_EQ(std::string(b->data).rfind("[error0]errorid=SRV_QUERY0\nerrorstring=Missing required "
                                       "parameters TEXT\nerrordescription=Some\nerrorcode="
                                       "ERRORPARAMMISSING\n[error1]errorid=SRV_QUERY4001\n",
                                       0),
            0u)
      << b->data;
  strbufFree(b);
  // Takes the address of the response pointer, yet the response itself stays usable; only its
  // error list is emptied.
  ASSERT_EQ(oxaResponseClearErrors(&x.response), 0);
  EXPECT_EQ(x.response->errors, nullptr);
}

// With a conversion set, the action name and the error texts are converted along with the data.
// Only ASCII letters of the action are put in upper case: caf%E9 becomes CAF followed by a small e
// with acute, in UTF-8.
TEST(OxaResponseWrite, ErrorTextsFollowTheOutputEncoding) {
  Exchange x("/action=caf%E9");
  ConversionContext context{};
  std::string tables = std::string(TAMRIX_SOURCE_DIR) + "/foundation/tables";
  context.tableDirectory = const_cast<char *>(tables.c_str());
  context.languageType = -1;
  ASSERT_EQ(oxaResponseSetEncoding(x.response, 0, 1, &context), 0);
  // The byte 0x80 must come out as the euro sign, which is its Windows-1252 meaning; in ISO-8859-1
  // it would be a control character. Error texts also have their apostrophes escaped, unlike the
  // quotes in element text.
  ASSERT_EQ(oxaResponseAddError(x.response, 16, 7, "Invalid field 'd\xe9j\xe0' <>", "\x80 & co"), 0);
  ASSERT_EQ(x.finish(), 0);
  std::string body = x.body();
  EXPECT_NE(body.find("<action>CAF\xc3\xa9</action>"), std::string::npos) << body;
  EXPECT_NE(body.find("<errorstring>Invalid field &apos;d\xc3\xa9j\xc3\xa0&apos; &lt;&gt;"),
            std::string::npos);
  EXPECT_NE(body.find("<errordescription>\xe2\x82\xac &amp; co</errordescription>"),
            std::string::npos);
  EXPECT_EQ(body.rfind("<?xml version='1.0' encoding='UTF-8' ?>", 0), 0u);
  EXPECT_TRUE(xmlWellFormed(body));
  expectHttpClientReadsAll(x.sink.data);
}

// In text form the action, response and responsedata marks remain, but the declaration and the
// vornresponse element are dropped.
TEST(OxaResponseWrite, TextModeKeepsTheEnvelopeMarks) {
  Exchange x("/action=list&XMLRESPONSE=false");
  ASSERT_EQ(oxaResponseAddString(x.response, 0, "doc#{1", "ref", "a&b"), 0);
  ASSERT_EQ(oxaResponseAddString(x.response, 0, nullptr, "count", "1"), 0);
  ASSERT_EQ(x.finish(), 0);
  EXPECT_NE(x.headers().find("Content-Type: text/plain\r\n"), std::string::npos);
  std::string body = x.body();
  // Values without a path go under [Default], which is written first although count was added
  // last. Section names keep their #{1 suffix here, and & is still escaped.
  EXPECT_EQ(body,
            "<action>LIST</action><response>SUCCESS</response><responsedata>\r\n"
            "[Default]\ncount=1\n[doc#{1]\nref=a&amp;b\n</responsedata>");
  expectHttpClientReadsAll(x.sink.data);
}

// A Content-Type set by the handler takes the place of the default one. The request also turns off
// the XML declaration.
TEST(OxaResponseWrite, HandlerHeadersAndStatusCodes) {
  Exchange x("/action=query&SUPPRESSXMLHEADER=1");
  ASSERT_EQ(oxaResponseAddHeader(x.response, 0, 0, "Content-Type", "text/html"), 0);
  // A differently spelled name is added as a second header, not merged with the first. The CR and
  // LF in its value each become a space, so the value cannot begin a header line of its own.
  ASSERT_EQ(oxaResponseAddHeader(x.response, 0, 0, "content-type", "a\r\nInjected: yes"), 0);
  EXPECT_EQ(oxaResponseAddHeader(x.response, 0, 0, "", "x"), -3);
  x.response->statusCode = 404;
  ASSERT_EQ(x.finish(), 0);
  std::string head = x.headers();
  EXPECT_EQ(head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_NE(head.find("\r\nContent-Type: text/html\r\ncontent-type: a  Injected: yes\r\n"),
            std::string::npos)
      << head;
  EXPECT_EQ(head.find("text/xml"), std::string::npos);
  EXPECT_EQ(x.body().rfind("<vornresponse xmlns:vorn=", 0), 0u);  // no declaration

  StringBuffer *b = strbufCreate("");
  OxaResponse r{};
  // A code without a known phrase falls back to the whole line for 200, so 299 is written as 200
  // OK. 306 does have an entry and keeps its number. Each call appends to the buffer.
  r.statusCode = 299;
  oxaResponseWriteStatusLine(b, &r);
  r.statusCode = 306;
  oxaResponseWriteStatusLine(b, &r);
  EXPECT_STREQ(b->data, "HTTP/1.1 200 OK\r\nHTTP/1.1 306 (Unused)\r\n");
  strbufFree(b);
  EXPECT_STREQ(oxaServerReasonPhrase(417), "Expectation Failed");
  EXPECT_STREQ(oxaServerReasonPhrase(505), "HTTP Version Not Supported");
  // An unknown code gives a null pointer, not an empty string, so callers have to test for it
  // before printing.
  EXPECT_EQ(oxaServerReasonPhrase(418), nullptr);
  EXPECT_EQ(oxaServerReasonPhrase(0), nullptr);
}

// Passing 0 as the second argument sends what has been added so far and leaves the envelope open.
// The head leaves with the first write, when the total size is still unknown, so it cannot carry a
// Content-Length.
TEST(OxaResponseWrite, StreamedReplyHasOneHeadAndNoLength) {
  Exchange x("/action=list");
  ASSERT_EQ(oxaResponseAddString(x.response, 0, "doc#{1", "ref", "one"), 0);
  ASSERT_EQ(oxaServerWriteResponse(&x.server, 0, x.request, x.response, nullptr, 0, 0, 0), 0);
  ASSERT_EQ(oxaResponseAddString(x.response, 0, "doc#{2", "ref", "two"), 0);
  ASSERT_EQ(oxaServerWriteResponse(&x.server, 0, x.request, x.response, nullptr, 0, 0, 0), 0);
  ASSERT_EQ(oxaResponseAddString(x.response, 0, "doc#{3", "ref", "three"), 0);
  ASSERT_EQ(x.finish(), 0);
  const std::string &all = x.sink.data;
  // The first and the last occurrence being at the same position proves that the mark appears
  // exactly once.
  EXPECT_EQ(all.find("HTTP/1.1"), all.rfind("HTTP/1.1"));
  EXPECT_EQ(all.find("<vornresponse"), all.rfind("<vornresponse"));
  EXPECT_EQ(all.find("Content-Length"), std::string::npos);
  EXPECT_NE(all.find("<doc><ref>one</ref></doc><doc><ref>two</ref></doc><doc><ref>three</ref></doc>"
                     "</responsedata></vornresponse>"),
            std::string::npos)
      << all;
  EXPECT_TRUE(xmlWellFormed(x.body()));

  // A named template suppresses streaming writes.
  Exchange t("/action=list&template=t.html");
  // The template parameter takes effect only with this permission set. The early write then still
  // reports success but sends nothing.
  t.request->templatesAllowed = 1;
  ASSERT_EQ(oxaResponseAddString(t.response, 0, nullptr, "a", "1"), 0);
  ASSERT_EQ(oxaServerWriteResponse(&t.server, 0, t.request, t.response, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(t.sink.data, "");
}

TEST(OxaResponseWrite, ExtraTextRawOutputAndBodyOnlyMode) {
  Exchange x("/action=help");
  const char extra[] = "plain help text, not XML";
  // The length 5 cuts the extra text to its first word. The last argument asks for raw output,
  // which puts the text into the body without an envelope, so closing it must add nothing.
  ASSERT_EQ(oxaServerWriteResponse(&x.server, 1, x.request, x.response, extra, 5, 0, 1), 0);
  ASSERT_EQ(oxaServerCloseEnvelope(x.request, 1, x.response), 0);
  EXPECT_EQ(x.body(), "plain");
  expectHttpClientReadsAll(x.sink.data);

  Exchange q("/action=query");
  // Body-only output leaves out the status line and headers, so the reply begins with the XML
  // declaration.
  q.response->outputMode = OXA_OUTPUT_BODY;
  ASSERT_EQ(oxaResponseAddString(q.response, 0, nullptr, "n", "1"), 0);
  ASSERT_EQ(q.finish(), 0);
  EXPECT_EQ(q.sink.data.rfind("<?xml", 0), 0u);
  EXPECT_EQ(q.sink.data.find("HTTP/"), std::string::npos);

  Exchange f("/action=secret");
  f.response->outputMode = OXA_OUTPUT_BODY;
  // In this mode the refusal shrinks to a single plain sentence, with neither XML nor a 403 status
  // line.
  ASSERT_EQ(oxaServerWriteForbidden(&f.server, f.request, f.response, 0), 0);
  EXPECT_EQ(f.sink.data, "Action forbidden by your client");
}

// The forbidden reply is a complete document written in one call, so finish() is not used. It
// carries status 403 and no Content-Length.
TEST(OxaResponseWrite, ForbiddenReplyIsWellFormed) {
  Exchange x("/action=%3Cscript%3E%26%22x%27&p=1");
  x.request->clientAddress = strdup("10.0.0.9");
  ASSERT_EQ(oxaServerWriteForbidden(&x.server, x.request, x.response, 0), 0);
  EXPECT_EQ(x.sink.data.rfind("HTTP/1.1 403 Forbidden\r\nContent-Type: text/xml\r\n\r\n", 0), 0u);
  std::string body = x.body();
  // The action name is first decoded, then put in upper case, then escaped; %3Cscript%3E therefore
  // arrives as &lt;SCRIPT&gt;. It comes from the request, so unescaped it could break the
  // document.
  EXPECT_NE(body.find("<action>&lt;SCRIPT&gt;&amp;&quot;X&apos;</action><response>The action you "
                      "attempted is forbidden by your client</response></vornresponse>"),
            std::string::npos)
      << body;
  EXPECT_TRUE(xmlWellFormed(body));
  ASSERT_EQ(x.log.size(), 1u);
  // The log quotes the query as it was received, still percent-encoded and without the leading
  // slash, unlike the reply.
  EXPECT_EQ(x.log[0], "Action forbidden by client (10.0.0.9): \"action=%3Cscript%3E%26%22x%27&p=1\"");

  // With no action in the request the reply names it NONE, and the log uses the same word for an
  // unset client address.
  Exchange n("/x=&XMLRESPONSE=0");
  ASSERT_EQ(oxaServerWriteForbidden(&n.server, n.request, n.response, 0), 0);
  // The declaration is written in text mode too, unless suppressed.
  EXPECT_EQ(n.sink.data,
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\n\r\n<?xml version='1.0' "
            "encoding='UTF-8' ?><vornresponse><action>NONE"
            "</action><response>The action you attempted is forbidden by your client</response>"
            "</vornresponse>");
  EXPECT_TRUE(xmlWellFormed(n.body()));
  EXPECT_EQ(n.log[0], "Action forbidden by client (NONE): \"x=&XMLRESPONSE=0\"");
  Exchange s("/x=&XMLRESPONSE=0&SUPPRESSXMLHEADER=yes");
  ASSERT_EQ(oxaServerWriteForbidden(&s.server, s.request, s.response, 0), 0);
  EXPECT_EQ(s.body().rfind("<vornresponse><action>NONE</action>", 0), 0u) << s.body();
}

// Covers which encoding name the declaration carries. The output encoding of the tree wins over
// the server's setting, and UTF-8 is the fallback.
TEST(OxaResponseWrite, XmlDeclarationEncoding) {
  // A treeOutput of -1 means that no conversion is set. The requested name is used only when it
  // matches what is really written, and then in the client's own spelling, so utf-8 stays in lower
  // case. A request for UTF-16, or a value that is no valid encoding name, such as 9bad, falls
  // back to the encoding chosen without it.
  struct Case {
    const char *head;
    const char *serverEncoding;
    int treeOutput;
    const char *expected;
  } cases[] = {
      {"/action=q", nullptr, -1, "UTF-8"},
      {"/action=q", "ISO-8859-1", -1, "ISO-8859-1"},
      {"/action=q", "ISO-8859-1", 1, "UTF-8"},
      // The request names the encoding only of what is written.
      {"/action=q&xmlencoding=windows-1252", "ISO-8859-1", 1, "UTF-8"},
      {"/action=q&xmlencoding=UTF-16", nullptr, -1, "UTF-8"},
      {"/action=q&xmlencoding=utf-8", nullptr, -1, "utf-8"},
      {"/action=q&xmlencoding=UTF8", nullptr, -1, "UTF8"},
      {"/action=q&xmlencoding=iso-8859-1", "ISO-8859-1", -1, "iso-8859-1"},
      {"/action=q&xmlencoding=windows-1252", nullptr, 27, "windows-1252"},
      {"/action=q&xmlencoding=x'%20?><evil/><?x%20y='", nullptr, -1, "UTF-8"},
      {"/action=q&xmlencoding=9bad", "US-ASCII", -1, "US-ASCII"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head);
    Exchange x(c.head);
    x.server.xmlEncoding = const_cast<char *>(c.serverEncoding);
    if (c.treeOutput >= 0) {
      ConversionContext context{};
      context.languageType = -1;
      ASSERT_EQ(oxaResponseSetEncoding(x.response, c.treeOutput, c.treeOutput, &context), 0);
    }
    // Starting from null makes the writer create the buffer itself; the caller owns it and frees
    // it on each turn.
    StringBuffer *b = nullptr;
    ASSERT_EQ(oxaResponseWriteXmlHeader(&b, &x.server, x.request, x.response), 0);
    EXPECT_EQ(std::string(b->data), std::string("<?xml version='1.0' encoding='") + c.expected + "' ?>");
    strbufFree(b);
  }
  EXPECT_EQ(oxaResponseWriteXmlHeader(nullptr, nullptr, nullptr, nullptr), -3);
}

// Replies that asked for an encoding they are not written in stay readable
// XML: a UTF-16 declaration is not put on a UTF-8 body, and a UCS-2 output
// encoding (which the ASCII envelope cannot share) is refused.
TEST(OxaResponseWrite, RepliesDeclareOnlyTheEncodingTheyAreWrittenIn) {
  Exchange x("/action=caf%C3%A9&xmlencoding=UTF-16");
  // The text is already UTF-8 and no conversion is set, so it has to match the declaration that is
  // checked below.
  ASSERT_EQ(oxaResponseAddString(x.response, 0, nullptr, "word", "na\xc3\xafve"), 0);
  ASSERT_EQ(x.finish(), 0);
  EXPECT_EQ(x.body().rfind("<?xml version='1.0' encoding='UTF-8' ?>", 0), 0u) << x.body();
  EXPECT_TRUE(xmlWellFormed(x.body()));

  Exchange u("/action=query");
  ConversionContext context{};
  context.languageType = -1;
  // Being refused must not leave the response half changed: the reply that follows is still
  // written and declared as UTF-8.
  EXPECT_EQ(oxaResponseSetEncoding(u.response, CHARSET_UTF8, CHARSET_UCS2, &context), -3);
  ASSERT_EQ(oxaResponseAddString(u.response, 0, nullptr, "word", "na\xc3\xafve"), 0);
  ASSERT_EQ(u.finish(), 0);
  EXPECT_EQ(u.body().rfind("<?xml version='1.0' encoding='UTF-8' ?>", 0), 0u) << u.body();
  EXPECT_NE(u.body().find("<word>na\xc3\xafve</word>"), std::string::npos) << u.body();
  EXPECT_TRUE(xmlWellFormed(u.body()));
}

// The first failure is remembered in writeFailed. Later writes answer -12 without trying again,
// while closing the envelope and writing single bytes answer 0 and send nothing.
TEST(OxaResponseWrite, FailedWritesStopTheReply) {
  Exchange x("/action=list");
  x.sink.failAfter = 0;
  ASSERT_EQ(oxaResponseAddString(x.response, 0, nullptr, "a", "1"), 0);
  EXPECT_EQ(oxaServerWriteResponse(&x.server, 0, x.request, x.response, nullptr, 0, 0, 0), -12);
  EXPECT_EQ(x.response->writeFailed, 1);
  EXPECT_EQ(oxaServerWriteResponse(&x.server, 1, x.request, x.response, nullptr, 0, 0, 0), -12);
  EXPECT_EQ(oxaServerCloseEnvelope(x.request, 0, x.response), 0);
  EXPECT_EQ(oxaResponseWriteBytes(x.response, "x", 1), 0);
  EXPECT_EQ(x.sink.data, "");
  // A response without a write callback is an error of its own, -1, but only if there are bytes to
  // send; a length of 0 succeeds.
  OxaResponse none{};
  EXPECT_EQ(oxaResponseWriteBytes(&none, "x", 1), -1);
  EXPECT_EQ(oxaResponseWriteBytes(&none, "x", 0), 0);
  EXPECT_EQ(oxaServerWriteResponse(nullptr, 1, x.request, x.response, nullptr, 0, 0, 0), 0);
}

// The outer envelope is still sent in clear with SUCCESS. The problem is reported by a second
// document inside responsedata, so a client has to look there as well.
TEST(OxaResponseWrite, EncryptionRequestedWithoutAKey) {
  Exchange x("/action=query&ENCRYPTRESPONSE=true");
  ASSERT_EQ(oxaResponseAddString(x.response, 0, nullptr, "n", "1"), 0);
  ASSERT_EQ(x.finish(), 0);
  std::string body = x.body();
  EXPECT_NE(body.find("<action>QUERY</action><response>SUCCESS</response><responsedata>\r\n"
                      "<vornresponse><response>OXASERVER_ERRORBADPARAMETER</response>"),
            std::string::npos)
      << body;
  EXPECT_TRUE(xmlWellFormed(body));
  expectHttpClientReadsAll(x.sink.data);
  ASSERT_FALSE(x.log.empty());
  EXPECT_EQ(x.log.back(),
            "ERROR : Failed to encrypt OXA response. Please check your configuration settings");

  // Also when the action answers nothing.
  Exchange e("/action=query&ENCRYPTRESPONSE=true");
  // No value was added here, yet the inner error document must still appear, as an empty reply
  // would hide the bad configuration.
  ASSERT_EQ(e.finish(), 0);
  EXPECT_NE(e.body().find("<responsedata>\r\n<vornresponse><response>OXASERVER_ERRORBADPARAMETER"
                          "</response>"),
            std::string::npos)
      << e.body();
  EXPECT_TRUE(xmlWellFormed(e.body()));
  expectHttpClientReadsAll(e.sink.data);
}

// Returns the text between the first opening mark at or after from and the next closing mark. If
// either is absent the result is empty, the same as for an empty element.
std::string between(const std::string &text, const std::string &open, const std::string &close,
                    size_t from = 0) {
  size_t a = text.find(open, from);
  if (a == std::string::npos) return std::string();
  a += open.size();
  size_t b = text.find(close, a);
  return b == std::string::npos ? std::string() : text.substr(a, b - a);
}

// The decrypted text is allocated by the cipher code and released here. The null check keeps a
// failed decryption from building a string out of a null pointer.
std::string decipher(const TeaKey *key, const std::string &blob) {
  char *plain = nullptr;
  EXPECT_EQ(teaDecryptString(key, blob.c_str(), &plain), 0);
  std::string out = plain ? plain : "";
  free(plain);
  return out;
}

// Header and data are enciphered separately, and each write produces its own encrypteddata element
// that can be decrypted alone.
TEST(OxaResponseWrite, EncryptedReplyRoundTrips) {
  Exchange x("/action=query");
  x.request->encryptResponse = 1;  // as the transport sets it for an encrypted request
  OxaEncryptionContext context{};
  uint32_t words[4] = {11, 22, 33, 44};
  // teaKeyCreate answers 1 on success, unlike the oxa calls, which answer 0.
  ASSERT_EQ(teaKeyCreate(&context.key, words), 1);
  context.cipherType = OXA_CIPHER_TEA;
  x.server.encryption = &context;
  // Forty numbers give the first block some length. The values are multiples of 7919, so n1 is
  // 7919 and n39 is 308841.
  for (int i = 0; i < 40; i++)
    ASSERT_EQ(oxaResponseAddInt(x.response, 0, "h",
                                ("n" + std::to_string(i)).c_str(), i * 7919),
              0);
  ASSERT_EQ(oxaServerWriteResponse(&x.server, 0, x.request, x.response, nullptr, 0, 0, 0), 0);
  ASSERT_EQ(oxaResponseAddString(x.response, 0, nullptr, "last", "a<b"), 0);
  ASSERT_EQ(x.finish(), 0);
  std::string body = x.body();
  EXPECT_TRUE(xmlWellFormed(body));
  std::string header = between(body, "<vorn:encryptedheader>", "</vorn:encryptedheader>");
  EXPECT_EQ(decipher(context.key, header), "<action>QUERY</action><response>SUCCESS</response>");
  std::string first = between(body, "<vorn:encrypteddata>", "</vorn:encrypteddata>");
  // The search begins where the first block's content was found, so its own opening mark is
  // already behind and the next hit belongs to the second block.
  size_t second = body.find("<vorn:encrypteddata>", body.find(first));
  std::string next = between(body, "<vorn:encrypteddata>", "</vorn:encrypteddata>", second);
  std::string plain = decipher(context.key, first);
  EXPECT_EQ(plain.rfind("<h><n0>0</n0><n1>7919</n1>", 0), 0u) << plain;
  EXPECT_EQ(decipher(context.key, next), "<last>a&lt;b</last>");
  EXPECT_NE(body.find("</vorn:encrypteddata></responsedata></vornresponse>"), std::string::npos);

  // A complete encrypted reply in one write carries the right length.
  Exchange y("/action=query&encryptresponse=1");
  y.server.encryption = &context;
  // Three thousand equal characters in a single final write: Content-Length has to count the
  // enciphered body, not the clear text.
  ASSERT_EQ(oxaResponseAddString(y.response, 0, nullptr, "t", std::string(3000, 'x').c_str()), 0);
  ASSERT_EQ(y.finish(), 0);
  expectHttpClientReadsAll(y.sink.data);
  EXPECT_TRUE(xmlWellFormed(y.body()));

  // A failing cipher gives the fixed documents, never the clear text.
  Exchange z("/action=query&encryptresponse=1");
  OxaEncryptionContext broken{};
  // Neither a key nor a usable cipher is set, so enciphering the header and the data both fail.
  // Each failure is logged on its own, the header first.
  broken.cipherType = 5;
  z.server.encryption = &broken;
  ASSERT_EQ(oxaResponseAddString(z.response, 0, nullptr, "secret", "s3cret"), 0);
  ASSERT_EQ(z.finish(), 0);
  EXPECT_EQ(z.body().find("s3cret"), std::string::npos);
  EXPECT_NE(z.body().find("<action>ENCRYPTION</action><response>FAILED</response>"),
            std::string::npos);
  EXPECT_NE(z.body().find("<response>ERRORENCRYPTIONFAILED</response>"), std::string::npos);
  EXPECT_TRUE(xmlWellFormed(z.body()));
  ASSERT_GE(z.log.size(), 2u);
  EXPECT_EQ(z.log[0].rfind("ERROR : Failed to encrypt OXA header.", 0), 0u);
  EXPECT_EQ(z.log[1].rfind("ERROR : Failed to encrypt OXA response.", 0), 0u);
  // The test owns the key; x and y only reached it through the shared context. No reply may be
  // written with that context after this.
  teaKeyDestroy(&context.key);
}

// An error is sent once: a flush after it and the final write do not repeat
// it, in XML and in text form.
TEST(OxaResponseWrite, StreamedErrorIsWrittenOnce) {
  for (const char *head : {"/action=list", "/action=list&XMLRESPONSE=false"}) {
    Exchange x(head);
    ASSERT_EQ(oxaResponseAddError(x.response, 16, 7, "bad value", "the value"), 0);
    ASSERT_EQ(oxaServerWriteResponse(&x.server, 0, x.request, x.response, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(oxaServerWriteResponse(&x.server, 0, x.request, x.response, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(x.finish(), 0);
    const std::string &all = x.sink.data;
    // The two forms mark the same text differently, so the mark has to be chosen by the request.
    // It contains the error text, which makes it suitable for counting how often the error was
    // sent.
    const std::string mark = std::strstr(head, "XMLRESPONSE") ? "errorstring=bad value" : "<errorstring>bad value";
    EXPECT_NE(all.find(mark), std::string::npos) << all;
    EXPECT_EQ(all.find(mark), all.rfind(mark)) << all;
    if (!std::strstr(head, "XMLRESPONSE")) {
      EXPECT_TRUE(xmlWellFormed(x.body()));
    }
    // An error added after the first was sent goes out with the next write.
    ASSERT_EQ(oxaResponseAddError(x.response, 16, 8, "second", "more"), 0);
    // Uses the plain write instead of finish(), because the envelope was already closed above. The
    // name all is a reference to the sink, so the checks below see the new bytes.
    ASSERT_EQ(oxaServerWriteResponse(&x.server, 1, x.request, x.response, nullptr, 0, 0, 0), 0);
    EXPECT_NE(all.find("second"), std::string::npos) << all;
    EXPECT_EQ(all.find(mark), all.rfind(mark)) << all;
  }
}

// An encrypted body is enciphered whole, zero bytes included (a handler's
// extra text may be binary).
TEST(OxaResponseWrite, EncryptedBodyKeepsItsZeroBytes) {
  Exchange x("/action=getfile");
  x.request->encryptResponse = 1;
  OxaEncryptionContext context{};
  uint32_t words[4] = {5, 6, 7, 8};
  ASSERT_EQ(teaKeyCreate(&context.key, words), 1);
  context.cipherType = OXA_CIPHER_TEA;
  x.server.encryption = &context;
  // The explicit length keeps the inner zero byte. The literal has 6 + 1 + 19 = 26 characters, so
  // 27 also takes in its terminator and the data ends with a zero byte as well.
  const std::string extra("before\0after the zero byte", 27);
  ASSERT_EQ(oxaServerWriteResponse(&x.server, 1, x.request, x.response, extra.data(),
                                   static_cast<int32_t>(extra.size()), 0, 1),
            0);
  std::string blob = between(x.body(), "<vorn:encrypteddata>", "</vorn:encrypteddata>");
  char *plain = nullptr;
  size_t length = 0;
  // The variant that returns a length is needed here, since a C string would seem to end after
  // "before".
  ASSERT_EQ(teaDecryptBytes(context.key, blob.c_str(), &plain, &length), 0);
  EXPECT_EQ(std::string(plain, length), extra);
  free(plain);
  teaKeyDestroy(&context.key);
}

// Covers the codes 0 to 19 and one value beyond each end. Values without a name, 3 among them,
// give UNKNOWN instead of an error.
TEST(OxaResponseCodes, NamesOfReturnCodes) {
  struct Case {
    int code;
    const char *name;
  } cases[] = {{0, "SUCCESS"},           {1, "ERROR"},
               {2, "ERROROVERFLOW"},     {3, "UNKNOWN"},
               {4, "ERRORFILENOTFOUND"}, {5, "ERRORINTERNAL"},
               {6, "ERRORNOTIMPLEMENTED"}, {7, "ERRORDEPRECATED"},
               {8, "ERRORCONFIGURATION"}, {9, "ERRORDISKSPACE"},
               {10, "ERRORMEMORY"},      {11, "ERRORTIMEOUT"},
               {12, "ERRORPERMISSION"},  {13, "ERRORDIVIDE"},
               {14, "ERRORPARAMBAD"},    {15, "ERRORPARAMMISSING"},
               {16, "ERRORPARAMINVALID"}, {17, "ERRORPARAMOUTOFRANGE"},
               {18, "ERRORNOTARGETMATCHED"}, {19, "ERRORENCRYPTIONFAILED"},
               {20, "UNKNOWN"},          {-1, "UNKNOWN"}};
  for (const Case &c : cases) {
    char buffer[32];
    EXPECT_EQ(oxaServerReturnCodeName(c.code, buffer, sizeof buffer), static_cast<int>(strlen(c.name)));
    EXPECT_STREQ(buffer, c.name);
  }
  char small[4];
  // The result is the length of the full name even if it does not fit, so 17 with a buffer of 4
  // tells the caller that the text was cut. Three characters and the terminator are stored.
  EXPECT_EQ(oxaServerReturnCodeName(15, small, sizeof small), 17);
  EXPECT_STREQ(small, "ERR");
  EXPECT_EQ(oxaServerReturnCodeName(15, nullptr, 4), -3);
}

// Calls with a null response or null request answer -3 and leave the output pointer null. Freeing
// a holder that is already null is also answered with -3.
TEST(OxaResponseBuild, HoldersAndMissingArguments) {
  OxaResponse *r = nullptr;
  EXPECT_EQ(oxaResponseCreate(nullptr, &r), -3);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(oxaResponseFree(&r), -3);
  // The flag hands the strdup copy over to the call. Nothing here frees it, so the callee must do
  // so even when it refuses.
  EXPECT_EQ(oxaResponseAddString(nullptr, OXA_TREE_TAKE_VALUE, nullptr, "a", strdup("x")), -3);
  EXPECT_EQ(oxaResponseAddInt(nullptr, 0, nullptr, "a", 1), -3);
  EXPECT_EQ(oxaResponseAddAttribute(nullptr, 0, "a", "b"), -3);
  EXPECT_EQ(oxaResponseSetEncoding(nullptr, 0, 0, nullptr), -3);
  EXPECT_EQ(oxaServerCloseEnvelope(nullptr, 0, nullptr), -3);
  EXPECT_EQ(oxaServerWriteForbidden(nullptr, nullptr, nullptr, 0), -3);
}

// The tree flags apply to reply headers: replace keeps one header of a name;
// a value handed over is freed also when the call is refused (ASan checks).
TEST(OxaResponseWrite, HeaderFlags) {
  Exchange x("/action=query");
  ASSERT_EQ(oxaResponseAddHeader(x.response, 0, 0, "Content-Type", "text/plain"), 0);
  // Replacing leaves a single Content-Type, so text/plain must not appear anywhere in the head.
  ASSERT_EQ(oxaResponseAddHeader(x.response, OXA_TREE_REPLACE, 0, "Content-Type", "text/html"), 0);
  ASSERT_EQ(oxaResponseAddHeader(x.response, OXA_TREE_TAKE_VALUE, 0, "X-Count",
                                 strdup("1 & <2>")),
            0);
  // The front flag puts this header before those added earlier, which is why X-First leads the
  // expected text. Header values are not XML, so & and < are sent unescaped.
  ASSERT_EQ(oxaResponseAddHeader(x.response, OXA_TREE_FRONT, 0, "X-First", "yes"), 0);
  EXPECT_EQ(oxaResponseAddHeader(x.response, OXA_TREE_TAKE_VALUE, 0, "", strdup("lost?")), -3);
  EXPECT_EQ(oxaResponseAddHeader(nullptr, OXA_TREE_TAKE_VALUE, 0, "A", strdup("lost?")), -3);
  ASSERT_EQ(x.finish(), 0);
  std::string head = x.headers();
  EXPECT_NE(head.find("\r\nX-First: yes\r\nContent-Type: text/html\r\nX-Count: 1 & <2>\r\n"),
            std::string::npos)
      << head;
  EXPECT_EQ(head.find("text/plain"), std::string::npos);
  expectHttpClientReadsAll(x.sink.data);
}

// Without memory for the reply texts the writers answer -7, write nothing and
// keep the tree, so that a later write still sends everything.
TEST(OxaResponseWrite, ExhaustedMemoryLosesNothing) {
  Exchange x("/action=query");
  ASSERT_EQ(oxaResponseAddString(x.response, 0, "vorn:hit#{1", "title", "a title long enough"), 0);
  // The results are stored here and checked after the scopes end, because the test framework needs
  // memory for its own checks. The buffer is created early for the same reason.
  int written = 0, forbidden = 0, errors = 0;
  StringBuffer *b = strbufCreate("");
  ASSERT_EQ(oxaResponseAddError(x.response, 1, 2, "an error text long enough", "description"), 0);
  {
    nomemory::Scope scope;
    errors = oxaResponseWriteErrors(&x.server, x.request, x.response, b, 1);
  }
  // The error has to go first: while a response holds errors its tree is not written, and the rest
  // of the test is about the tree.
  ASSERT_EQ(oxaResponseClearErrors(&x.response), 0);
  {
    nomemory::Scope scope;
    written = oxaServerWriteResponse(&x.server, 1, x.request, x.response, nullptr, 0, 0, 0);
    forbidden = oxaServerWriteForbidden(&x.server, x.request, x.response, 0);
  }
  strbufFree(b);
  EXPECT_EQ(errors, OXA_ERROR_NO_MEMORY);
  EXPECT_EQ(written, OXA_ERROR_NO_MEMORY);
  EXPECT_EQ(forbidden, OXA_ERROR_NO_MEMORY);
  EXPECT_EQ(x.sink.data, "");
  // The nodes must survive the failed writes. They are released only after a successful write, so
  // the retry below can send them.
  ASSERT_NE(x.response->tree->first, nullptr);
  ASSERT_EQ(x.finish(), 0);
  EXPECT_NE(x.body().find("<vorn:hit><title>a title long enough</title></vorn:hit>"),
            std::string::npos);
  EXPECT_TRUE(xmlWellFormed(x.body()));
  expectHttpClientReadsAll(x.sink.data);
}

// Bytes of a client's action name (or an error text) that are not UTF-8 and
// are not converted would make a UTF-8 reply unreadable: they are written as
// character references of their Windows-1252 characters, as Python maps them.
TEST(OxaResponseWrite, UnconvertedBytesStayReadable) {
  std::string action, path = "/action=";
  // The bytes go in ascending order, so continuation bytes (80 to BF) come before the lead bytes
  // and a lead byte is followed by another one, as C2 by C3. No neighbours form valid UTF-8, and
  // each byte needs its own reference.
  for (int c = 0x80; c <= 0xFF; c++) {
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) continue;  // undefined
    // Exactly enough for the percent sign, two hex digits and the terminator, such as %80.
    char escape[4];
    snprintf(escape, sizeof escape, "%%%02X", c);
    path += escape;
  }
  std::string expected;
  // Python supplies the expected mapping, independent of the code under test: 0x80 becomes &#8364;
  // and 0xE9 becomes &#233;. Skipping the same five bytes as the loop above leaves 123 references.
  ASSERT_EQ(testRunCommand("python3 -c \"import sys; sys.stdout.write(''.join('&#%d;' % "
                           "ord(bytes([b]).decode('cp1252')) for b in range(128, 256) if b not in "
                           "(0x81, 0x8d, 0x8f, 0x90, 0x9d)))\"",
                           &expected),
            0);
  Exchange x(path);
  ASSERT_EQ(oxaServerWriteForbidden(&x.server, x.request, x.response, 0), 0);
  EXPECT_NE(x.body().find("<action>" + expected + "</action>"), std::string::npos) << x.body();
  EXPECT_TRUE(xmlWellFormed(x.body()));

  // Error texts too; valid UTF-8 stays as it is.
  Exchange e("/action=query");
  // Mixes both cases: 0xE9 followed by j is no UTF-8 sequence and becomes &#233;, while the pair
  // C3 A9 is valid and passes unchanged.
  ASSERT_EQ(oxaResponseAddError(e.response, 16, 1, "field 'd\xe9j\xe0'", "caf\xc3\xa9"), 0);
  ASSERT_EQ(e.finish(), 0);
  EXPECT_NE(e.body().find("<errorstring>field &apos;d&#233;j&#224;&apos;</errorstring>"),
            std::string::npos)
      << e.body();
  EXPECT_NE(e.body().find("<errordescription>caf\xc3\xa9</errordescription>"), std::string::npos);
  EXPECT_TRUE(xmlWellFormed(e.body()));
  expectHttpClientReadsAll(e.sink.data);

  // A request asking for an 8-bit declaration cannot change what is written:
  // the reply stays UTF-8 and the byte becomes a character reference.
  Exchange l("/action=caf%E9&xmlencoding=ISO-8859-1");
  ASSERT_EQ(oxaServerWriteForbidden(&l.server, l.request, l.response, 0), 0);
  EXPECT_NE(l.body().find("encoding='UTF-8'"), std::string::npos) << l.body();
  EXPECT_NE(l.body().find("<action>CAF&#233;</action>"), std::string::npos) << l.body();
  EXPECT_TRUE(xmlWellFormed(l.body()));

  // Declared as an 8-bit encoding by the server, the bytes are read as they are.
  Exchange d("/action=caf%E9");
  // Here the server setting, not the client, names the encoding. The byte E9 is then correct as it
  // stands and must not become a reference.
  d.server.xmlEncoding = const_cast<char *>("ISO-8859-1");
  ASSERT_EQ(oxaServerWriteForbidden(&d.server, d.request, d.response, 0), 0);
  EXPECT_NE(d.body().find("<action>CAF\xe9</action>"), std::string::npos) << d.body();
  EXPECT_TRUE(xmlWellFormed(d.body()));
}

// A failing C allocator (and operator new, which allocates with malloc here)
// at any point of a reply is reported; a write that reports success sent the
// whole reply: status line, headers, Content-Length, declaration, envelope,
// data and error elements. Replies with data, with errors and in text form.
TEST(OxaResponseWrite, FailingAllocatorIsReportedNeverASilentlyCutReply) {
  struct Case {
    const char *head;
    bool withError;
  } cases[] = {
      {"/action=query&text=cats", false},
      {"/action=query", true},
      {"/action=query&XMLRESPONSE=false", true},
      {"/action=query&XMLRESPONSE=false", false},
  };
  for (const Case &k : cases) {
    // Gives the reference run and each failing run the same content. It is called before the
    // allocator is limited, so its own allocations do not count.
    auto fill = [&k](Exchange &x) {
      ASSERT_EQ(oxaResponseAddString(x.response, 0, "vorn:hit#{1", "title", "a title"), 0);
      ASSERT_EQ(oxaResponseAddHeader(x.response, 0, 0, "X-Extra", "yes"), 0);
      if (k.withError) {
        ASSERT_EQ(oxaResponseAddError(x.response, 15, 3, "Missing TEXT", "Needed"), 0);
      }
    };
    std::string reference;
    {
      Exchange x(k.head);
      fill(x);
      ASSERT_EQ(x.finish(), 0);
      reference = x.sink.data;
    }
    // Error times are stamped when added: compare without them.
    auto withoutTimes = [](std::string text) {
      size_t at;
      // Erases the opening tag and the time but leaves the closing tag. Removing the opening tag
      // is what ends the loop, since the next search no longer finds it.
      while ((at = text.find("<errortime>")) != std::string::npos)
        text.erase(at, text.find("</errortime>") - at);
      return text;
    };
    int failures = 0;
    for (bool onlyOne : {false, true})
    for (long spare = 0; spare < 10000; spare++) {
      // A fresh exchange for each turn, so nothing left by an earlier failure can affect the
      // result.
      Exchange x(k.head);
      fill(x);
      int rc = 0;
      bool failed = false;
      {
        allocfail::Scope scope(spare, onlyOne);
        rc = x.finish();
        // Read while the scope still exists. It tells whether an allocation was really refused,
        // which rc alone does not show.
        failed = scope.failed();
      }
      // Success is allowed despite a refused allocation, but then the bytes must equal the
      // undisturbed reply. With another result a partly sent reply is accepted.
      if (rc == 0) {
        EXPECT_EQ(withoutTimes(x.sink.data), withoutTimes(reference)) << k.head << " allocation " << spare;
      }
      // No allocation was refused, so the reply needs no more than spare of them and larger values
      // would repeat this run.
      if (!failed) break;
      failures++;
    }
    // Guards the test itself: if the injected failures no longer reached the writer, the loops
    // would end at once and the checks above would pass without testing anything.
    EXPECT_GT(failures, 3) << k.head;
  }
}

}  // namespace
