// Tests of SOAP requests, SOAP replies and the WSDL document: detection,
// the body parser on envelopes that real SOAP tools made (python3-zeep and
// SOAP::Lite), our replies read back by the same tools, the WSDL loaded by
// zeep and checked by xmllint, and the reply of a handler that flushes early.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/strbuf.h"
#include "oxa/oxaaction.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "oxa/oxasoap.h"
#include "allocfail.h"
#include "../foundation/nomemory.h"
#include "testutil.h"

namespace {

// ---- a server with one QUERY action that echoes its parameters ----

enum class Mode { Echo, Error, Stream };
// The handler has a fixed signature, so tests choose its behaviour through this shared variable.
// Set it before serving, because a value left by one test is still there in the next.
Mode g_mode = Mode::Echo;

// Reads a parameter the way an action does, so the result is decoded. A missing parameter gives a
// marker text rather than an empty string, which keeps it apart from one that was sent empty. The
// reader allocates the value and it is freed here.
std::string getParam(OxaRequest *request, const char *name) {
  char *value = nullptr;
  oxaRequestGetString(request, OXA_LIST_PARAMS, OXA_GET_NO_TRIM, 0, name, &value, nullptr);
  std::string out = value ? value : "<none>";
  free(value);
  return out;
}

// Error mode returns before any data is added. Stream mode writes the response out after each
// value, so one reply leaves in several pieces and the envelope has to survive that. Echo mode
// leaves all writing to the request handler.
int echoHandler(OxaServer *server, OxaRequest *request, StringBuffer *, OxaResponse *response, char **) {
  if (g_mode == Mode::Error) {
    oxaResponseAddError(response, OXA_RETURN_PARAMBAD, 7, "bad <text>", nullptr);
    return 1;
  }
  oxaResponseAddString(response, 0, nullptr, "text", getParam(request, "TEXT").c_str());
  if (g_mode == Mode::Stream) oxaServerWriteResponse(server, 0, request, response, nullptr, 0, 0, 0);
  oxaResponseAddString(response, 0, nullptr, "maxresults", getParam(request, "MAXRESULTS").c_str());
  if (g_mode == Mode::Stream) oxaServerWriteResponse(server, 0, request, response, nullptr, 0, 0, 0);
  return 1;
}

// Owns one server for the length of a test and destroys it even when an ASSERT returns early. The
// constructor checks with EXPECT because ASSERT returns from the function, which a constructor
// does not allow.
struct Server {
  OxaServer *server = nullptr;
  Server(const char *prefix = "") {
    EXPECT_EQ(oxaServerCreate(&server, 1, 9000, nullptr, prefix), 0);
    oxaServerSetClients(server, "127.0.0.1", "127.0.0.1");
    // The host is a heap string that the server holds, so the old one is freed before it is
    // replaced. A fixed value lets the WSDL test know which address appears when a request has no
    // Host header.
    free(server->host);
    server->host = strdup("127.0.0.1");
    OxaAction *action = nullptr;
    EXPECT_EQ(oxaActionCreate("QUERY", echoHandler, 0, nullptr, 0, OXA_PERMISSION_QUERY, 0, &action), 0);
    oxaActionAddParam(action, 0, "text", "xsd:string");
    oxaActionAddParam(action, 0, "maxresults", "xsd:int");
    oxaActionAddReturn(action, 0, "text", "xsd:string");
    oxaActionAddReturn(action, 0, "maxresults", "xsd:string");
    EXPECT_EQ(oxaServerRegisterAction(&server, &action, 0), 0);
    EXPECT_EQ(oxaServerAddBuiltinAction(server, "GETWSD", oxaSoapActionGetWsd, 1, OXA_PERMISSION_QUERY, 1), 0);
  }
  ~Server() { oxaServerDestroy(&server); }
};

// May be called several times for one reply, as in Stream mode, so it appends. It goes by the
// length and needs no terminating zero.
int collect(const char *bytes, int32_t length, void *context) {
  static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
  return 1;
}

// Parses and serves one request; the whole reply.
std::string serve(OxaServer *server, const std::string &head, const std::string &body, int *parseResult = nullptr) {
  // The parser wants a writable buffer, so the body is copied. The zero added at the end is not
  // part of the size that is passed on.
  std::vector<char> b(body.begin(), body.end());
  b.push_back('\0');
  OxaRequest *request = nullptr;
  // The copy of the head belongs to the request once that exists, so it is not freed here.
  int rc = oxaServerParseRequest(server, strdup(head.c_str()), body.empty() ? nullptr : b.data(),
                                 static_cast<int32_t>(body.size()), &request);
  if (parseResult) *parseResult = rc;
  std::string reply;
  char *headCopy = nullptr, *bodyCopy = nullptr;
  // The request is handled whatever the parse returned, so a parse error also produces a reply.
  // Both copies start as null and are freed afterwards, as the handler may set them.
  oxaServerHandleRequest(&headCopy, &bodyCopy, nullptr, server, 0, "127.0.0.1", request, collect, &reply,
                         OXA_OUTPUT_FULL);
  free(headCopy);
  free(bodyCopy);
  oxaServerFreeRequest(&request);
  return reply;
}

// The head ends at the first empty line. For a head of "A: b" the mark is found at 4 and the body
// starts at 8. A reply without that line gives an empty body.
std::string replyBody(const std::string &reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// Returns the exit status, 0 when the text is well-formed XML. No schema is given, so this does
// not show that a WSDL or an envelope is valid. A second call with the same name overwrites the
// file.
int xmllint(const std::string &text, const std::string &name) {
  std::string path = testTempDir() + "/" + name;
  testWriteFile(path, text);
  return testRunCommand("xmllint --noout '" + path + "' 2>&1");
}

// Takes the system interpreter if that path is executable, otherwise whichever python3 the PATH
// finds.
std::string python() { return testRunCommand("test -x /usr/bin/python3") == 0 ? "/usr/bin/python3" : "python3"; }

// The host goes into the header as it is, without escaping, which lets a test send quotes and
// angle brackets.
std::string wsdlOf(OxaServer *server, const std::string &host) {
  std::string reply = serve(server, "GET /ACTION=GETWSD HTTP/1.1\r\nHost: " + host + "\r\n", "");
  return replyBody(reply);
}

// The search moves on by one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// ---- detection and parsing ----

TEST(OxaSoap, DetectsByHeaderManPrefixOrEnvelope) {
  // The rows show the order of the decision. A SOAPAction or Man header settles it before the body
  // is looked at, so a blank SOAPAction gives 0 even with an envelope. With Man, the number after
  // ns= must match the prefix of the SOAPAction header: 01 with 01 is SOAP, 01 with 02 is not. The
  // body counts only when neither header is there.
  struct Case {
    const char *headers;
    const char *body;
    int soap;
  } cases[] = {
      {"SOAPAction: \"urn#QUERY\"\r\n", "x=1", 1},
      {"SOAPAction:   \r\n", "<SOAP-ENV:Envelope/>", 0},  // empty: never SOAP
      {"SOAPAction:\r\n", "<SOAP-ENV:Envelope/>", 0},
      {"Man: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n01-SOAPAction: \"a\"\r\n", "x", 1},
      {"Man: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n02-SOAPAction: \"a\"\r\n", "x", 0},
      {"Man: nothing\r\n", "<SOAP-ENV:Envelope/>", 0},
      {"Host: x\r\n", "<SOAP-ENV:Envelope/>", 1},
      {"Host: x\r\n", "text=cats", 0},
  };
  for (const Case &c : cases) {
    std::string head = std::string("/ACTION=X HTTP/1.1\r\n") + c.headers;
    OxaRequest *request = nullptr;
    // Parsed without a body, so the detection below gets the body of the row directly. Neither
    // step needs a server.
    oxaServerParseRequest(nullptr, strdup(head.c_str()), nullptr, 0, &request);
    EXPECT_EQ(oxaSoapDetect(request, c.body, nullptr, nullptr), c.soap) << c.headers;
    // The answer is also stored in the request, and both must agree.
    EXPECT_EQ(request->soap, c.soap) << c.headers;
    oxaServerFreeRequest(&request);
  }
}

// Frees the request at the end of the scope, also when an ASSERT leaves the test early. It is
// passed by reference so that there is one owner.
struct Parsed {
  int rc = 0;
  OxaRequest *request = nullptr;
  ~Parsed() { oxaServerFreeRequest(&request); }
};

// The default path names SOAPACTION, which stands for no action of its own: the element in the
// body supplies the name. The buffer is overwritten after the parse, so a parameter that still
// pointed into it would show up as a wrong value.
void parsePost(Parsed &p, const std::string &body, const char *path = "/ACTION=SOAPACTION") {
  std::string head = std::string("POST ") + path + " HTTP/1.1\r\nSOAPAction: \"x\"\r\n";
  std::vector<char> b(body.begin(), body.end());
  b.push_back('\0');
  p.rc = oxaServerParseRequest(nullptr, strdup(head.c_str()), b.data(), static_cast<int32_t>(body.size()), &p.request);
  // The parameters were copied out of the body.
  std::fill(b.begin(), b.end(), 'Z');
}

// Shows the stored values in list order without decoding them, unlike getParam. A space therefore
// appears as %20 here. A null value looks the same as an empty one.
std::string paramList(const OxaRequest *request) {
  std::string out;
  for (const OxaParam *p = request->params; p; p = p->next) {
    if (!out.empty()) out += "|";
    out += std::string(p->name) + "=" + (p->value ? p->value : "");
  }
  return out;
}

TEST(OxaSoap, ParsesTheActionElementAndItsLeaves) {
  Parsed p;
  parsePost(p,
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/'><SOAP-ENV:Body>"
            "<m:QUERY xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><text>cats</text><maxresults>5</maxresults>"
            "<group><inner>x</inner>dropped</group></m:QUERY></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.request->soap, 1);
  EXPECT_STREQ(p.request->actionName, "QUERY");
  // Names are stored in upper case. The group element is no parameter because it has a child; its
  // leaf is lifted to the top level and the loose text beside that leaf is lost.
  EXPECT_EQ(paramList(p.request), "TEXT=cats|MAXRESULTS=5|INNER=x");
  EXPECT_EQ(getParam(p.request, "TEXT"), "cats");
}

TEST(OxaSoap, ValuesReadBackExactly) {
  // The readers decode parameters: a SOAP value must come back as sent.
  Parsed p;
  // A plus sign and %25 are what URL decoding would change, to a space and a percent sign, if the
  // parser stored the text raw. The outer spaces must survive as well.
  parsePost(p,
            "<e xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><m:QUERY><text> 1+1=2 &amp; 100%25 \xC3\xA9 </text>"
            "<empty/></m:QUERY></e>");
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(getParam(p.request, "TEXT"), " 1+1=2 & 100%25 \xC3\xA9 ");
  // An empty element is a parameter with an empty value, not a missing one.
  EXPECT_EQ(getParam(p.request, "EMPTY"), "");
}

TEST(OxaSoap, ThePathActionWinsOverTheElement) {
  Parsed p;
  // A real action in the path is kept and put in upper case, while the element name OTHER is
  // ignored.
  parsePost(p, "<m:OTHER xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><a>1</a></m:OTHER>", "/ACTION=query");
  EXPECT_EQ(p.rc, 0);
  EXPECT_STREQ(p.request->actionName, "QUERY");
  Parsed q;
  // SOAPACTION is recognised in any case, so here the element decides.
  parsePost(q, "<m:OTHER xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><a>1</a></m:OTHER>", "/ACTION=soapaction");
  EXPECT_STREQ(q.request->actionName, "OTHER");
}

TEST(OxaSoap, MalformedBodiesChangeNothing) {
  // In turn: the action element is never closed, a leaf is closed by the wrong tag, no element is
  // bound to the service namespace, and a control character that XML forbids stands in the
  // envelope.
  for (const char *body : {"<m:QUERY xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><text>cats</text>",
                           "<m:QUERY xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><text>a</m:QUERY>",
                           "<x:QUERY><text>a</text></x:QUERY>", "<SOAP-ENV:Envelope>\x01</SOAP-ENV:Envelope>"}) {
    Parsed p;
    parsePost(p, body);
    EXPECT_EQ(p.rc, OXA_ERROR_BAD_ARGUMENT) << body;
    // The SOAPAction header had marked this as SOAP, so the failed parse must take the mark back.
    // The request itself still exists and keeps the action from its path.
    EXPECT_EQ(p.request->soap, 0) << body;
    EXPECT_STREQ(p.request->actionName, "SOAPACTION") << body;
    // In the first body the leaf was complete before the error came, yet it must not remain as a
    // parameter.
    EXPECT_EQ(p.request->params, nullptr) << body;
  }
  OxaRequest request{};
  // An empty body and a null request are both refused, with the same code as malformed XML.
  EXPECT_EQ(oxaSoapParseRequest(nullptr, &request, "", 0), OXA_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(oxaSoapParseRequest(nullptr, nullptr, "<a/>", 4), OXA_ERROR_BAD_ARGUMENT);
}

// ---- replies ----

TEST(OxaSoap, ReplyCarriesDataAndReturnCodes) {
  Server s;
  g_mode = Mode::Echo;
  // The escaped less-than sign is decoded by the parser, echoed by the handler and must be escaped
  // again in the reply. MAXRESULTS is not sent, so its marker text, which has angle brackets, must
  // be escaped too for xmllint to pass.
  std::string reply = serve(s.server, "POST /ACTION=SOAPACTION HTTP/1.1\r\nSOAPAction: \"q\"\r\n",
                            "<m:QUERY xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><text>a&lt;b</text></m:QUERY>");
  std::string body = replyBody(reply);
  EXPECT_EQ(xmllint(body, "reply.xml"), 0) << body;
  EXPECT_NE(body.find("<SOAPVORN:QUERYResponse xmlns:SOAPVORN='uri:/ACTION=SOAPACTIONwsdl'"), std::string::npos);
  EXPECT_NE(body.find("SOAP-ENV:encodingStyle='" OXA_SOAP_ENCODING_NS "'"), std::string::npos);
  EXPECT_NE(body.find("xmlns:SOAP-ENV='" OXA_SOAP_ENVELOPE_NS "'"), std::string::npos);
  EXPECT_NE(body.find("<text>a&lt;b</text>"), std::string::npos) << body;
  EXPECT_NE(body.find("<errorcode>SUCCESS</errorcode>"), std::string::npos) << body;
  // The error id is the action name followed by the error number, here 0 for success. Error 7 in
  // the next test gives QUERY7.
  EXPECT_NE(body.find("<errorid>QUERY0</errorid>"), std::string::npos) << body;
  EXPECT_EQ(body.find("vornresponse"), std::string::npos);
  // The 16 skips the header name, colon and space; atol then stops at the line end. The length
  // must count the finished envelope, in bytes.
  size_t length = static_cast<size_t>(atol(reply.c_str() + reply.find("Content-Length: ") + 16));
  EXPECT_EQ(length, body.size());
}

TEST(OxaSoap, ErrorsAndStreamingGiveOneEnvelope) {
  Server s;
  for (Mode mode : {Mode::Error, Mode::Stream}) {
    g_mode = mode;
    std::string body = replyBody(serve(s.server, "POST /ACTION=SOAPACTION HTTP/1.1\r\nSOAPAction: \"q\"\r\n",
                                       "<m:QUERY xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><text>t</text>"
                                       "<maxresults>3</maxresults></m:QUERY>"));
    // In Stream mode the handler writes twice before the request handler finishes the reply. If
    // each write opened its own envelope, there would be more than one here and the XML would not
    // be well-formed.
    EXPECT_EQ(count(body, "<SOAP-ENV:Envelope"), 1u) << body;
    EXPECT_EQ(count(body, "<?xml"), 1u) << body;
    EXPECT_EQ(xmllint(body, "reply.xml"), 0) << body;
    if (mode == Mode::Error) {
      EXPECT_NE(body.find("<errorcode>ERRORPARAMBAD</errorcode>"), std::string::npos) << body;
      EXPECT_NE(body.find("<errorstring>bad &lt;text&gt;</errorstring>"), std::string::npos) << body;
      // The handler passes null as the last argument of the error, and the element is still
      // written, with NONE as its text.
      EXPECT_NE(body.find("<errordescription>NONE</errordescription>"), std::string::npos) << body;
      EXPECT_NE(body.find("<errorid>QUERY7</errorid>"), std::string::npos) << body;
    } else {
      EXPECT_NE(body.find("<text>t</text>"), std::string::npos) << body;
      EXPECT_NE(body.find("<maxresults>3</maxresults>"), std::string::npos) << body;
    }
  }
  // The mode outlives the test, so it is set back for those that follow.
  g_mode = Mode::Echo;
}

// ---- the service description ----

TEST(OxaSoap, WsdlNamesTheRequestHostOnly) {
  Server s;
  // GETWSD answers the document itself, as XML.
  std::string whole = serve(s.server, "GET /ACTION=GETWSD&XMLRESPONSE=false HTTP/1.1\r\nHost: myhost:9000\r\n", "");
  // The document has its own content type even though the request turned the XML response off.
  EXPECT_NE(whole.find("\r\nContent-Type: text/xml\r\n"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("vornresponse"), std::string::npos) << whole;
  // Searching backwards from position 0 can match only at the start, so this means "begins with".
  // Nothing may stand before the XML declaration.
  EXPECT_EQ(replyBody(whole).rfind("<?xml version='1.0' encoding='UTF-8' ?>\n<definitions", 0), 0u) << whole;
  std::string wsdl = wsdlOf(s.server, "myhost:9000");
  EXPECT_EQ(xmllint(wsdl, "a.wsdl"), 0) << wsdl;
  // The service has one address for all actions, while soapAction in the next check is separate
  // for each action.
  EXPECT_NE(wsdl.find("location='http://myhost:9000/ACTION=SOAPACTION'"), std::string::npos) << wsdl;
  EXPECT_NE(wsdl.find("soapAction='http://myhost:9000/action/QUERY'"), std::string::npos) << wsdl;
  EXPECT_EQ(wsdl.find("127.0.0.1"), std::string::npos);
  // A hostile Host header is escaped, and the next request names its own host.
  std::string hostile = wsdlOf(s.server, "a'b\"<c>&d");
  EXPECT_EQ(xmllint(hostile, "b.wsdl"), 0) << hostile;
  // The name comes from the header but the port is the server's own, which is why 9000 is added to
  // a header that had none.
  EXPECT_NE(hostile.find("http://a&apos;b&quot;&lt;c&gt;&amp;d:9000/"), std::string::npos) << hostile;
  // Without a Host header the server's own host is used. The name from the earlier request must
  // not be remembered.
  std::string plain = replyBody(serve(s.server, "GET /ACTION=GETWSD HTTP/1.1\r\n", ""));
  EXPECT_NE(plain.find("http://127.0.0.1:9000/action/QUERY"), std::string::npos);
  EXPECT_EQ(plain.find("myhost"), std::string::npos);
  EXPECT_STREQ(s.server->host, "127.0.0.1");
  // The colons inside the brackets belong to the address. Only the port after the bracket is
  // dropped, and 8000 becomes the server's 9000.
  std::string v6 = wsdlOf(s.server, "[::1]:8000");
  EXPECT_NE(v6.find("http://[::1]:9000/ACTION=SOAPACTION"), std::string::npos) << v6;
  // The standard namespaces, exactly.
  for (const char *ns : {OXA_WSDL_NS, OXA_WSDL_SOAP_NS, OXA_XSD_NS, OXA_SOAP_ENCODING_NS, OXA_SOAP_HTTP_TRANSPORT}) {
    // The quotes are part of the search, so a longer address that merely contains the namespace
    // does not match.
    EXPECT_NE(wsdl.find(std::string("'") + ns + "'"), std::string::npos) << ns;
  }
}

TEST(OxaSoap, WsdlPartNamesAreValid) {
  Server s;
  OxaAction *action = nullptr;
  ASSERT_EQ(oxaActionCreate("ODD", echoHandler, 0, nullptr, 0, OXA_PERMISSION_QUERY, 0, &action), 0);
  // A part name may not contain a colon, so it becomes an underscore. That makes this name equal
  // to the next one, and the description may hold it only once.
  oxaActionAddParam(action, 0, "vorn:name", "xsd:string");
  oxaActionAddParam(action, 0, "vorn_name", "xsd:string");  // the same once made valid
  oxaActionAddParam(action, 0, "9lives", "xsd:string");
  oxaActionAddParam(action, 0, "a b", "xsd:string");
  oxaActionAddParam(action, 3, "secret", "xsd:string");  // required, not described
  oxaActionAddReturn(action, 0, "x", "vorn:T'");
  ASSERT_EQ(oxaServerRegisterAction(&s.server, &action, 0), 0);
  OxaAction *bad = nullptr;
  // An action whose name has a colon can be registered, but it is left out of the description
  // entirely.
  ASSERT_EQ(oxaActionCreate("A:B", echoHandler, 0, nullptr, 0, OXA_PERMISSION_QUERY, 0, &bad), 0);
  ASSERT_EQ(oxaServerRegisterAction(&s.server, &bad, 0), 0);
  std::string wsdl = wsdlOf(s.server, "h");
  EXPECT_EQ(xmllint(wsdl, "odd.wsdl"), 0) << wsdl;
  EXPECT_EQ(count(wsdl, "name='vorn_name'"), 1u) << wsdl;
  // A name cannot start with a digit, so the 9 is replaced, not kept behind an underscore.
  EXPECT_NE(wsdl.find("name='_lives'"), std::string::npos) << wsdl;
  EXPECT_NE(wsdl.find("name='a_b'"), std::string::npos) << wsdl;
  EXPECT_NE(wsdl.find("type='vorn:T&apos;'"), std::string::npos) << wsdl;
  EXPECT_EQ(wsdl.find("A:B"), std::string::npos) << wsdl;
  // Flag bit 1 keeps a parameter out of the description.
  EXPECT_EQ(wsdl.find("secret"), std::string::npos);
}

TEST(OxaSoap, ZeepLoadsTheWsdl) {
  Server s;
  std::string path = testTempDir() + "/zeep.wsdl";
  testWriteFile(path, wsdlOf(s.server, "localhost:9000"));
  std::string out;
  // Error output is joined to the normal output, so a Python traceback appears in the failure
  // message.
  ASSERT_EQ(testRunCommand(python() + " '" + testDataPath("soap/zeepclient.py") + "' wsdl '" + path + "' 2>&1", &out), 0)
      << out;
  // The script prints the operation, its soapAction and its input parts; the parts must keep the
  // order in which the parameters were added.
  EXPECT_NE(out.find("QUERY http://localhost:9000/action/QUERY text maxresults\n"), std::string::npos) << out;
  EXPECT_NE(out.find("GETWSD http://localhost:9000/action/GETWSD"), std::string::npos) << out;
  EXPECT_NE(out.find("address http://localhost:9000/ACTION=SOAPACTION"), std::string::npos) << out;
}

// A request file the tools wrote: the SOAPAction header line, then the body.
void splitToolRequest(const std::string &file, std::string &header, std::string &body) {
  // The file must have a newline after the header. The header is returned without a line end, and
  // the callers add one when they build the head.
  size_t nl = file.find('\n');
  header = file.substr(0, nl);
  body = file.substr(nl + 1);
}

// Holds what XML must escape, what URL decoding would change, and characters of two bytes in
// UTF-8. It is put between single quotes on a shell command line, so it must not contain a single
// quote.
const char *kToolText = "cats & dogs <1+1=2> 100% \xC3\xA9t\xC3\xA9";

TEST(OxaSoap, ZeepRequestsAndReplies) {
  Server s;
  g_mode = Mode::Echo;
  std::string wsdlPath = testTempDir() + "/zeep2.wsdl", requestPath = testTempDir() + "/zeep.req",
              replyPath = testTempDir() + "/zeep.reply";
  // The tool builds its request from our own description, so a wrong type or namespace there shows
  // up in the request it writes.
  testWriteFile(wsdlPath, wsdlOf(s.server, "localhost:9000"));
  std::string script = python() + " '" + testDataPath("soap/zeepclient.py") + "' ";
  std::string out;
  ASSERT_EQ(testRunCommand(script + "request '" + wsdlPath + "' '" + requestPath + "' 'text=" + kToolText +
                               "' maxresults=5 2>&1",
                           &out),
            0)
      << out;
  std::string header, body;
  splitToolRequest(testReadFile(requestPath), header, body);
  Parsed p;
  std::vector<char> b(body.begin(), body.end());
  b.push_back('\0');
  std::string head = "POST /ACTION=SOAPACTION HTTP/1.1\r\n" + header + "\r\n";
  // Parsed once by itself, to check the parameters before a reply is involved. The parser gets a
  // copy, so the same body can be served again below.
  p.rc = oxaServerParseRequest(s.server, strdup(head.c_str()), b.data(), static_cast<int32_t>(body.size()), &p.request);
  ASSERT_EQ(p.rc, 0) << body;
  EXPECT_STREQ(p.request->actionName, "QUERY");
  EXPECT_EQ(getParam(p.request, "TEXT"), kToolText) << body;
  EXPECT_EQ(getParam(p.request, "MAXRESULTS"), "5") << body;

  std::string reply = replyBody(serve(s.server, head, body));
  testWriteFile(replyPath, reply);
  ASSERT_EQ(testRunCommand(script + "reply '" + wsdlPath + "' '" + replyPath + "' 2>&1", &out), 0) << out << reply;
  EXPECT_NE(out.find(std::string("text='") + "cats & dogs <1+1=2> 100% \xC3\xA9t\xC3\xA9'"), std::string::npos) << out;
  // The quotes show that the script got a string: maxresults is declared as an integer for the
  // request but as a string for the reply.
  EXPECT_NE(out.find("maxresults='5'"), std::string::npos) << out;
}

TEST(OxaSoap, SoapLiteRequestsAndReplies) {
  Server s;
  g_mode = Mode::Echo;
  std::string requestPath = testTempDir() + "/lite.req", replyPath = testTempDir() + "/lite.reply";
  std::string script = "perl '" + testDataPath("soap/soaplite.pl") + "' ";
  std::string out;
  // SOAP::Lite works without the WSDL here, so the service namespace is given by hand. It must
  // equal the one the server derives from its empty prefix.
  ASSERT_EQ(testRunCommand(script + "request 'uri:/ACTION=SOAPACTIONwsdl' '" + requestPath + "' 'text=" + kToolText +
                               "' maxresults=5 2>&1",
                           &out),
            0)
      << out;
  std::string header, body;
  splitToolRequest(testReadFile(requestPath), header, body);
  std::string head = "POST /ACTION=SOAPACTION HTTP/1.1\r\n" + header + "\r\n";
  Parsed p;
  std::vector<char> b(body.begin(), body.end());
  b.push_back('\0');
  p.rc = oxaServerParseRequest(s.server, strdup(head.c_str()), b.data(), static_cast<int32_t>(body.size()), &p.request);
  ASSERT_EQ(p.rc, 0) << body;
  EXPECT_STREQ(p.request->actionName, "QUERY");
  EXPECT_EQ(getParam(p.request, "TEXT"), kToolText) << body;
  EXPECT_EQ(getParam(p.request, "MAXRESULTS"), "5") << body;

  std::string reply = replyBody(serve(s.server, head, body));
  testWriteFile(replyPath, reply);
  ASSERT_EQ(testRunCommand(script + "reply '" + replyPath + "' 2>&1", &out), 0) << out << reply;
  // The line end in the search makes sure that nothing follows the value.
  EXPECT_NE(out.find(std::string("text=") + kToolText + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("maxresults=5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("errorcode=SUCCESS\n"), std::string::npos) << out;
}

TEST(OxaSoap, NamespaceFollowsThePrefix) {
  Server s("ZX");
  // The variable starts with an older text to show that the function replaces it and does not
  // append.
  char *ns = strdup("old");
  ASSERT_EQ(oxaSoapNamespace(s.server, &ns), 0);
  // The prefix stands between "uri:" and the slash. With the empty prefix of the other tests this
  // gives "uri:/ACTION=SOAPACTIONwsdl".
  EXPECT_STREQ(ns, "uri:ZX/ACTION=SOAPACTIONwsdl");
  free(ns);
  char *wsdl = nullptr;
  ASSERT_EQ(oxaSoapWriteWsdl(s.server, &wsdl), 0);
  std::string text = wsdl;
  free(wsdl);
  EXPECT_NE(text.find("<portType name='ZXSoapPort'"), std::string::npos) << text;
  // The binding refers to the port type by name, so both must carry the prefix or the reference
  // would lead nowhere.
  EXPECT_NE(text.find("type='vorn:ZXSoapPort'"), std::string::npos) << text;
  EXPECT_NE(text.find("<service name='ZX'"), std::string::npos) << text;
  EXPECT_EQ(oxaSoapWriteWsdl(nullptr, &wsdl), OXA_ERROR_BAD_ARGUMENT);
}

// Every allocation of a parse and of a reply failed in turn: the parse is
// whole or says -7 (and adds nothing), the reply is whole or says -7.
TEST(OxaSoapNoMemory, ParseAndReplyAreWholeOrFail) {
  const std::string head = "POST /ACTION=SOAPACTION HTTP/1.1\r\nSOAPAction: \"q\"\r\n";
  const std::string body =
      "<m:QUERY xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><text>a b+c</text><maxresults>5</maxresults></m:QUERY>";
  int failures = 0;
  for (bool onlyOne : {false, true})
    for (long spare = 0; spare < 10000; spare++) {
      // Made before the failing scope begins, so the only allocations that can fail are those of
      // the parse.
      char *copy = strdup(head.c_str());
      std::string b = body;
      OxaRequest *r = nullptr;
      int rc = 0;
      bool failed = false;
      {
        // The inner block ends the scope before the checks, as these allocate memory themselves.
        // The result of failed() is read inside because the scope is gone afterwards.
        allocfail::Scope scope(spare, onlyOne);
        rc = oxaServerParseRequest(nullptr, copy, b.data(), static_cast<int32_t>(b.size()), &r);
        failed = scope.failed();
      }
      if (rc == 0) {
        EXPECT_STREQ(r->actionName, "QUERY") << spare;
        // The stored form is URL-encoded: the space becomes %20 and the plus %2B, so decoding
        // gives the text back.
        EXPECT_EQ(paramList(r), "TEXT=a%20b%2Bc|MAXRESULTS=5") << spare;
      } else {
        EXPECT_EQ(rc, OXA_ERROR_NO_MEMORY) << spare;
      }
      // Without a request nobody took over the head, so it is still ours to free. Freeing it in
      // the other case would free it twice.
      if (!r) free(copy);
      oxaServerFreeRequest(&r);
      // The first round without a failure has passed every allocation, which ends the sweep. The
      // limit of 10000 only guards against a loop without end.
      if (!failed) break;
      failures++;
    }
  // Shows that failures really were injected; otherwise the checks above would prove nothing.
  EXPECT_GT(failures, 5);

  Server s;
  // The request, response and output buffer are built outside the scope, so the failures hit only
  // the writing of the envelope. A negative count stands for a run without failures.
  auto reply = [&](long spare, bool onlyOne, int *rc, bool *failed) {
    OxaRequest *r = nullptr;
    oxaServerParseRequest(nullptr, strdup("/ACTION=QUERY"), nullptr, 0, &r);
    OxaResponse *response = nullptr;
    oxaResponseCreate(r, &response);
    oxaResponseAddString(response, 0, "a/b", "text", "x<y");
    StringBuffer *out = strbufCreate("");
    {
      allocfail::Scope scope(spare < 0 ? 1000000 : spare, onlyOne);
      *rc = oxaSoapWriteResponse(s.server, r, response, out);
      *failed = scope.failed();
    }
    std::string text = out->data ? out->data : "";
    strbufFree(out);
    oxaResponseFree(&response);
    oxaServerFreeRequest(&r);
    return text;
  };
  int rc = 0;
  bool failed = false;
  // The undisturbed reply is the measure: a later run that reports success must match it byte for
  // byte, so a piece lost for want of memory cannot pass unnoticed.
  const std::string reference = reply(-1, false, &rc, &failed);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(xmllint(reference, "nomemory.xml"), 0) << reference;
  failures = 0;
  for (bool onlyOne : {false, true})
    for (long spare = 0; spare < 10000; spare++) {
      std::string text = reply(spare, onlyOne, &rc, &failed);
      if (rc == 0) EXPECT_EQ(text, reference) << spare;
      else EXPECT_EQ(rc, OXA_ERROR_NO_MEMORY) << spare;
      if (!failed) break;
      failures++;
    }
  EXPECT_GT(failures, 5);
}

}  // namespace
