/*
 * Checks the way from the raw bytes of a request to its readable parameters: the grammar of the
 * head, form and multipart bodies, the typed readers, and the decryption step that rewrites a
 * request before it is parsed. Most tests build a Parsed, which runs the parser once and owns the
 * outcome, and then compare the lists as text or read single values. Upload tests first change
 * into a directory of their own, because files are written to a relative temp directory, and
 * change back at the end. The last tests repeat parses while memory runs out and require either
 * the complete request or the no-memory result.
 */
#include "oxa/oxarequest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/strbuf.h"
#include "foundation/tea.h"
#include "foundation/url.h"
#include "oxa/oxatree.h"
#include "allocfail.h"
#include "testutil.h"
#include "../foundation/nomemory.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps a request together with the body buffer it was parsed from, for as long as a test looks at
// it.
struct Parsed {
  OxaRequest *request = nullptr;
  std::string bodyStore;
  int result = 0;
  // The head is duplicated because the parser takes it over, while the body stays with the caller
  // and is held in the member. Its length is passed along, so zero bytes inside a body are part of
  // it.
  Parsed(const std::string &head, const std::string *body = nullptr) {
    char *copy = strdup(head.c_str());
    if (body) bodyStore = *body;
    result = oxaServerParseRequest(nullptr, copy, body ? bodyStore.data() : nullptr,
                                   body ? static_cast<int32_t>(bodyStore.size()) : 0, &request);
  }
  // This runs before the members are destroyed, so the request is released while the body buffer
  // still exists.
  ~Parsed() { oxaServerFreeRequest(&request); }
  // A copy would hold the same request pointer and release it a second time.
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
};

// "NAME=value" items of a list in order ("NAME" for a node without value).
std::string listText(const OxaParam *p) {
  std::string out;
  for (; p; p = p->next) {
    if (!out.empty()) out += '|';
    out += p->name ? p->name : "(null)";
    // Without a value there is no '=' either, so "E=" for an empty value and "XY" for none stay
    // distinguishable in the tables.
    if (p->value) out += "=" + std::string(p->value);
  }
  return out;
}

std::string getString(const OxaRequest *r, const char *name, int flags = 0,
                      const char *def = nullptr, int *rc = nullptr) {
  // The reader refuses a holder that is not null, so it starts empty. The result is a new string
  // that the caller frees.
  char *out = nullptr;
  int result = oxaRequestGetString(r, OXA_LIST_PARAMS, flags, 0, name, &out, def);
  if (rc) *rc = result;
  std::string s = out ? out : "(null)";
  free(out);
  return s;
}

TEST(OxaRequestGrammar, TableOfRequests) {
  // The value of the first parameter names the action, whatever that parameter is called:
  // "/x=query&Action=list" runs QUERY and keeps ACTION as an ordinary parameter. A head without a
  // slash gives -3 but still fills method and action. An item of a single character without '=' is
  // dropped, while "xy" stays as a name without value. For "%71uery" upper-casing gives "%71UERY"
  // and decoding then gives "qUERY".
  struct Case {
    const char *head;
    int result;
    const char *method;
    const char *action;  // nullptr: none
    const char *params;
    const char *headers;
    const char *path;    // nullptr: none
  } cases[] = {
      {"/ACTION=GETVERSION", 0, "", "GETVERSION", "", "", "ACTION=GETVERSION"},
      {"GET /action=query&text=a%20b HTTP/1.1\r\nHost: x\r\n", 0, "GET", "QUERY", "TEXT=a%20b",
       "HOST=x", "action=query&text=a%20b"},
      {"GETVERSION", -3, "GETVERSION", "GETVERSION", "", "", nullptr},
      {" getversion%20 \r\n", -3, " getversion%20 \r\n", "getversion", "", "", nullptr},
      {"/action=query&x&text=a", 0, "", "QUERY", "TEXT=a", "", "action=query&x&text=a"},
      {"/action=query&xy&text=a", 0, "", "QUERY", "XY|TEXT=a", "", "action=query&xy&text=a"},
      {"/action=query&&text=a&", 0, "", "QUERY", "TEXT=a", "", "action=query&&text=a&"},
      {"/query=1", 0, "", "1", "", "", "query=1"},
      {"/x=query&Action=list&text=cats", 0, "", "QUERY", "ACTION=list|TEXT=cats", "", nullptr},
      {"/?ACTION=QUERY", 0, "", "QUERY", "", "", "?ACTION=QUERY"},
      {"/nothing", -3, "", nullptr, "", "", "nothing"},
      {"/", -3, "", nullptr, "", "", ""},
      {"", -3, "", nullptr, "", "", nullptr},
      // Repeated and empty parameters: all kept in order, the first wins on reading.
      {"/a=q&t=1&t=2&e=&=v", 0, "", "Q", "T=1|T=2|E=|=v", "", nullptr},
      // The first '=' names the action; an escape is decoded after upper-casing.
      {"/action=%71uery", 0, "", "qUERY", "", "", nullptr},
      {"/action=qu%65ry", 0, "", "QUeRY", "", "", nullptr},
      {"/action=+list+", 0, "", "LIST", "", "", nullptr},
      // Request line ends: LF only, a lone CR, " HTTP/" only on the first line.
      {"/a=b&c=d\nX-Y: z", 0, "", "B", "C=d", "X-Y=z", "a=b&c=d"},
      {"/a=b\rHost: h", 0, "", "B", "", "HOST=h", "a=b"},
      {"/a=b\r\nReferer: u HTTP/1.0\r\n", 0, "", "B", "", "REFERER=u HTTP/1.0", "a=b"},
      {"POST  /a=b HTTP/1.0\r\n\r\n", 0, "POST", "B", "", "", "a=b"},
      // Bytes above 0x7F stay as they are (names are upper-cased in ASCII only).
      {"/a=b&n\xe4me=v\xe9\xff", 0, "", "B", "N\xe4ME=v\xe9\xff", "", nullptr},
      // Percent escapes cut short stay as they are.
      {"/a=b&t=%4&u=%&w=%zz", 0, "", "B", "T=%4|U=%|W=%zz", "", nullptr},
      // Header without a value, header names upper-cased, blanks after ':' skipped.
      {"/a=b HTTP/1.1\r\nx\r\nSOAPAction:   \"s\"\r\nNoColon\r\n", 0, "", "B", "",
       "SOAPACTION=\"s\"|NOCOLON", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head);
    Parsed p(c.head);
    // A request is expected even when the result is -3, so the checks below can look at what was
    // read of a refused head.
    ASSERT_NE(p.request, nullptr);
    EXPECT_EQ(p.result, c.result);
    EXPECT_STREQ(p.request->method, c.method);
    if (c.action) {
      EXPECT_STREQ(p.request->actionName, c.action);
    } else {
      EXPECT_EQ(p.request->actionName, nullptr);
    }
    EXPECT_EQ(listText(p.request->params), c.params);
    EXPECT_EQ(listText(p.request->headers), c.headers);
    // A null path in the table mostly means that the path is not compared. It stands for a missing
    // path only in the rows that the next condition picks, a refused head that still names an
    // action.
    if (c.path) {
      EXPECT_STREQ(p.request->path, c.path);
    }
    if (!c.path && c.result == -3 && c.action) {
      EXPECT_EQ(p.request->path, nullptr);
    }
    // No body is passed here, so this stays 0 even for the row whose method is POST.
    EXPECT_EQ(p.request->post, 0);
  }
  // A NULL head still gives a request to free.
  OxaRequest *r = nullptr;
  EXPECT_EQ(oxaServerParseRequest(nullptr, nullptr, nullptr, 0, &r), -3);
  ASSERT_NE(r, nullptr);
  // Freeing sets the holder to null, which turns a second call into a plain -3 instead of a double
  // release.
  EXPECT_EQ(oxaServerFreeRequest(&r), 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(oxaServerFreeRequest(&r), -3);
  EXPECT_EQ(oxaServerParseRequest(nullptr, nullptr, nullptr, 0, nullptr), -3);
}

TEST(OxaRequestGrammar, LongValuesAndManyParameters) {
  std::string longValue(100000, 'v');
  // A value of 100000 characters and 2000 further parameters must come through whole. The last
  // parameter and a header of 5000 characters are read back, since a limit on size or count would
  // cut there first.
  std::string head = "/action=query&text=" + longValue;
  for (int i = 0; i < 2000; i++) head += "&p" + std::to_string(i) + "=" + std::to_string(i);
  head += " HTTP/1.1\r\nHost: " + std::string(5000, 'h') + "\r\n";
  Parsed p(head);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(getString(p.request, "TEXT"), longValue);
  EXPECT_EQ(getString(p.request, "P1999"), "1999");
  const char *host = nullptr;
  ASSERT_EQ(oxaRequestFindValue(p.request, OXA_LIST_HEADERS, 0, "host", &host), 0);
  EXPECT_EQ(strlen(host), 5000u);
}

TEST(OxaRequestGrammar, PostBodiesAddParameters) {
  // A line end separates parameters in a body just as '&' does. The body has 31 bytes although the
  // header below says 30, and the last value still arrives whole, because the parser goes by the
  // length it is given.
  std::string body = "text=dogs\r\nnum=5&ACTION=ignored";
  Parsed p("POST /action=query&a=1 HTTP/1.1\r\nContent-Length: 30\r\n", &body);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.request->post, 1);
  EXPECT_STREQ(p.request->actionName, "QUERY");
  EXPECT_EQ(listText(p.request->params), "A=1|TEXT=dogs|NUM=5|ACTION=ignored");
  // The body is joined to the path with '&', and CR and LF each turn into '&' as well, hence the
  // two between dogs and num.
  EXPECT_STREQ(p.request->path, "action=query&a=1&text=dogs&&num=5&ACTION=ignored");

  // The action may come from the body's ACTION parameter.
  std::string body2 = "ACTION=list&x=1";
  Parsed q("POST /x HTTP/1.0\r\n", &body2);
  // The result stays -3 because the head itself names no action, even though the body supplies
  // one.
  EXPECT_EQ(q.result, -3);
  EXPECT_STREQ(q.request->actionName, "LIST");

  // A body with a method other than POST is not read.
  std::string body3 = "text=x";
  Parsed g("GET /action=a HTTP/1.0\r\n", &body3);
  // A body that is not read leaves both the flag and the parameter list untouched.
  EXPECT_EQ(g.request->post, 0);
  EXPECT_EQ(listText(g.request->params), "");
  // "POST" is compared case-sensitively.
  Parsed l("post /action=a HTTP/1.0\r\n", &body3);
  EXPECT_EQ(l.request->post, 0);
}

TEST(OxaRequestReaders, StringFlags) {
  Parsed p("/action=q&text=a%2bb&sp=+%20x%20+&esc=a\\nb\\tc\\\\q&empty=&none&Mixed=1");
  // With no flags the value is decoded first and trimmed afterwards, so "+%20x%20+" becomes two
  // blanks, x, two blanks and then "x". Stored names are upper case, so keeping the case finds
  // TEXT but not text. The escape flag turns a backslash with n or t into a line feed or a tab and
  // leaves a double backslash alone. A return of 0 means that the name exists, even without a
  // value, and 1 that the default was used.
  struct Case {
    const char *name;
    int flags;
    const char *expected;
    int rc;
  } cases[] = {
      {"text", 0x100, "A+B", 0},
      {"text", 4, "a%2bb", 0},
      {"text", 0, "a+b", 0},
      {"TEXT", OXA_GET_KEEP_CASE, "a+b", 0},
      {"text", OXA_GET_KEEP_CASE, "(null)", 1},
      {"sp", 0, "x", 0},  // trimmed after decoding
      {"sp", OXA_GET_NO_TRIM, "  x  ", 0},
      {"sp", OXA_GET_NO_DECODE, "+%20x%20+", 0},
      {"esc", OXA_GET_ESCAPES | OXA_GET_NO_DECODE, "a\nb\tc\\\\q", 0},
      {"esc", OXA_GET_NO_DECODE, "a\\nb\\tc\\\\q", 0},
      {"empty", 0, "", 0},
      {"none", 0, "(null)", 0},
      {"mixed", 0, "1", 0},
      {"missing", 0, "(null)", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
    int rc = 99;
    EXPECT_EQ(getString(p.request, c.name, c.flags, nullptr, &rc), c.expected);
    EXPECT_EQ(rc, c.rc);
  }
  // Defaults are trimmed and decoded as well.
  int rc = 0;
  EXPECT_EQ(getString(p.request, "missing", 0, " a%41 ", &rc), "aA");
  EXPECT_EQ(rc, 1);
  // A missing request or an empty name counts as a parameter that was not found, so the default is
  // returned with 1.
  EXPECT_EQ(getString(nullptr, "text", 0, "d", &rc), "d");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(getString(p.request, "", 0, "d", &rc), "d");
  EXPECT_EQ(rc, 1);
  // A value present without '=' leaves the holder as it was.
  char *out = nullptr;
  // The name exists, so the default "d" is not used either.
  EXPECT_EQ(oxaRequestGetString(p.request, 0, 0, 0, "none", &out, "d"), 0);
  EXPECT_EQ(out, nullptr);
  char held[] = "x";
  // A holder that already points to something is refused with -3, which protects a string the
  // caller still owns from being lost.
  out = held;
  EXPECT_EQ(oxaRequestGetString(p.request, 0, 0, 0, "text", &out, nullptr), -3);
  EXPECT_EQ(oxaRequestGetString(p.request, 0, 0, 0, "text", nullptr, nullptr), -3);
  // FindValue returns the stored text and refuses a full holder.
  const char *value = nullptr;
  // This lookup hands out the text inside the request, still encoded. It is not freed and ends
  // with the request, unlike the result of oxaRequestGetString.
  EXPECT_EQ(oxaRequestFindValue(p.request, 0, 0, "TEXT", &value), 0);
  EXPECT_STREQ(value, "a%2bb");
  EXPECT_EQ(oxaRequestFindValue(p.request, 0, 0, "TEXT", &value), -3);
  value = nullptr;
  // A name that is not in the list gives -5, which differs from the -3 for bad arguments. TEXT is
  // a parameter, so list 1 does not have it, and a list number of 2 is refused.
  EXPECT_EQ(oxaRequestFindValue(p.request, 0, 0, "nope", &value), -5);
  EXPECT_EQ(oxaRequestFindValue(p.request, 1, 0, "TEXT", &value), -5);
  EXPECT_EQ(oxaRequestFindValue(p.request, 2, 0, "TEXT", &value), -3);
  EXPECT_EQ(oxaRequestFindValue(nullptr, 0, 0, "TEXT", &value), -3);
}

TEST(OxaRequestReaders, NumbersAndBooleans) {
  Parsed p("/action=q&b1=yes&b2=Off&b3=2&b4=t&b5&n1=%2042&n2=-17abc&n3=99999999999&d=2.5e1x&bad=x");
  // Any number other than zero would be a guess from one row, but "2" does read as true and a bare
  // "t" as false. A parameter without a value returns 0 and leaves the 7 in place, while a missing
  // one takes the default and returns 1.
  struct BoolCase {
    const char *name;
    int expected;
    int rc;
  } bools[] = {{"b1", 1, 0}, {"b2", 0, 0}, {"b3", 1, 0}, {"b4", 0, 0}, {"b5", 7, 0}, {"zz", 1, 1}};
  for (const BoolCase &c : bools) {
    int v = 7;
    EXPECT_EQ(oxaRequestGetBool(p.request, 0, 0, 0, c.name, &v, c.rc == 1 ? 1 : 0), c.rc) << c.name;
    EXPECT_EQ(v, c.expected) << c.name;
  }
  int32_t i = 0;
  EXPECT_EQ(oxaRequestGetInt(p.request, 0, 0, 0, "n1", &i, 5), 0);
  EXPECT_EQ(i, 0);  // not URL-decoded: "%2042" reads as no number
  EXPECT_EQ(oxaRequestGetInt(p.request, 0, 0, 0, "n2", &i, 5), 0);
  // Reading stops at the first character that is no digit, so "-17abc" gives -17.
  EXPECT_EQ(i, -17);
  EXPECT_EQ(oxaRequestGetInt(p.request, 0, 0, 0, "n3", &i, 5), 0);
  // A number too large for 32 bits is held at the upper limit and does not wrap around.
  EXPECT_EQ(i, INT32_MAX);
  EXPECT_EQ(oxaRequestGetInt(p.request, 0, 0, 0, "missing", &i, 5), 1);
  EXPECT_EQ(i, 5);
  long l = 0;
  EXPECT_EQ(oxaRequestGetLong(p.request, 0, 0, 0, "n2", &l, 0), 0);
  EXPECT_EQ(l, -17);
  double d = 0;
  EXPECT_EQ(oxaRequestGetDouble(p.request, 0, 0, 0, "d", &d, 0), 0);
  // The exponent is understood and the rest ignored: "2.5e1x" is 2.5 times ten.
  EXPECT_DOUBLE_EQ(d, 25.0);
  // The default is for a missing name only. Text that is no number was still found, so it gives 0
  // with a return of 0 and not the default of 1.
  EXPECT_EQ(oxaRequestGetDouble(p.request, 0, 0, 0, "bad", &d, 1), 0);
  EXPECT_DOUBLE_EQ(d, 0.0);
  // Without a request this reader returns -3, where oxaRequestGetString falls back to its default
  // and returns 1.
  EXPECT_EQ(oxaRequestGetDouble(nullptr, 0, 0, 0, "d", &d, 3), -3);
  EXPECT_DOUBLE_EQ(d, 0.0);
  EXPECT_EQ(oxaRequestGetInt(p.request, 0, 0, 0, "n2", nullptr, 3), -3);
  // ENCRYPTRESPONSE and XMLENCODING are read into the request.
  Parsed e("/action=q&encryptresponse=true&xmlencoding=+ISO-8859-1%20");
  EXPECT_EQ(e.request->encryptResponse, 1);
  EXPECT_STREQ(e.request->xmlEncoding, "ISO-8859-1");
}

TEST(OxaRequestLists, ItemsAndLists) {
  char a[] = "x";
  // A single character without a separator makes no item, the same rule that drops "x" from a
  // request.
  EXPECT_EQ(oxaRequestParseItem(a, "=", 0, 0), nullptr);
  char b[] = "ab";
  OxaParam *n = oxaRequestParseItem(b, "=", 0, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->name, nullptr);  // copied item without separator: neither
  EXPECT_EQ(n->owned, 1);
  oxaTreeFreeNodes(&n);
  // The name is upper-cased, the blanks after the separator are skipped, and decoding turns '+'
  // into a blank and %21 into '!'.
  char c[] = "name=  a+b%21";
  n = oxaRequestParseItem(c, "=", OXA_PARSE_DECODE, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->name, "NAME");
  EXPECT_STREQ(n->value, "a b!");
  oxaTreeFreeNodes(&n);
  char d[] = "k=v";
  n = oxaRequestParseItem(d, "=", 0, 0);
  ASSERT_NE(n, nullptr);
  // Without copying, the node points straight into the caller's buffer. The buffer has to outlive
  // the node, and freeing the node must leave it alone, which the owned flag of 0 records.
  EXPECT_EQ(n->name, d);
  EXPECT_EQ(n->owned, 0);
  oxaTreeFreeNodes(&n);

  // Each character of the separator string ends an item by itself, so the lone LF after b:2 counts
  // too. Empty items between separators are skipped.
  char text[] = "\r\nA: 1\r\n\r\nb:2\n";
  OxaParam *list = nullptr;
  ASSERT_EQ(oxaRequestParseList(text, "\r\n", ":", 0, &list), 0);
  EXPECT_EQ(listText(list), "A=1|B=2");
  char more[] = "c:3";
  // A list that already has nodes is refused, so its nodes cannot be lost.
  EXPECT_EQ(oxaRequestParseList(more, "\r\n", ":", 0, &list), -3);
  oxaTreeFreeNodes(&list);
  char empty[] = "";
  EXPECT_EQ(oxaRequestParseList(empty, "&", "=", 0, &list), -3);
  char singles[] = "a&b&&c";
  // Items of one character are dropped here as well. Nothing is left of the text, and that gives
  // -3 with the list still null.
  EXPECT_EQ(oxaRequestParseList(singles, "&", "=", 0, &list), -3);
  EXPECT_EQ(list, nullptr);
}

// ---- Multipart ----

std::string multipartBody(const std::string &boundary) {
  // Builds a body with one part for each rule: text before the first delimiter, plain fields, two
  // uploads with paths in their file names, a file name without a content type, a part without a
  // name, and a part behind the closing delimiter.
  std::string b;
  b += "preamble\r\n--" + boundary + "\r\n";
  b += "Content-Disposition: form-data; name=\"action\"\r\n\r\nupload\r\n--" + boundary + "\r\n";
  b += "Content-Disposition: form-data; name=\"note\"\r\n\r\nline1\r\nline2\r\n--" + boundary + "\r\n";
  b += "Content-Disposition: form-data; filename=\"..\\..\\evil.sh\"; name=\"DataFile\"\r\n";
  b += "Content-Type: application/octet-stream\r\n\r\n";
  // The length is given because of the zero byte inside. Eleven counts the ten written bytes and
  // the literal's closing zero, and the line end and '-' in the data look like the start of a
  // delimiter.
  b += std::string("bin\0ary\r\n-", 11) + "\r\n--" + boundary + "\r\n";
  b += "Content-Disposition: form-data; name=\"second\"; filename=\"/etc/passwd\"\r\n";
  b += "Content-Type: text/plain\r\n\r\nsecond file\r\n--" + boundary + "\r\n";
  b += "Content-Disposition: form-data; name=\"nofile\"; filename=\"x.txt\"\r\n\r\nplain\r\n--";
  b += boundary + "\r\n";
  b += "Content-Disposition: form-data\r\n\r\nno name\r\n--" + boundary + "--\r\n";
  b += "Content-Disposition: form-data; name=\"after\"\r\n\r\nignored\r\n--" + boundary + "--\r\n";
  return b;
}

TEST(OxaRequestMultipart, FieldsAndFilesStayInTheUploadDirectory) {
  std::string work = testMakeDir("multipart");
  // Passing null lets getcwd allocate the buffer, so it is freed at the end of the test.
  char *old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(work.c_str()), 0);
  std::string body = multipartBody("XyZ");
  {
    Parsed p("POST /x HTTP/1.1\r\ncontent-type: Multipart/Form-Data; boundary=\"XyZ\"\r\n", &body);
    EXPECT_EQ(p.request->multipart, 1);
    // A multipart request is marked by its own flag and not as a form post, although the method is
    // POST.
    EXPECT_EQ(p.request->post, 0);
    EXPECT_STREQ(p.request->actionName, "UPLOAD");
    const OxaParam *params = p.request->params;
    std::vector<std::string> names;
    for (const OxaParam *n = params; n; n = n->next) names.push_back(n->name);
    // Field names are upper-cased, but an upload keeps the client's spelling. The part with a file
    // name and no content type is treated as a field, and the parts without a name or behind the
    // closing delimiter are missing.
    EXPECT_EQ(names, (std::vector<std::string>{"ACTION", "NOTE", "DataFile", "second", "NOFILE"}));
    EXPECT_EQ(getString(p.request, "note", OXA_GET_NO_DECODE | OXA_GET_NO_TRIM), "line1\r\nline2");
    EXPECT_EQ(getString(p.request, "nofile"), "plain");
    // The third node is the first upload. Its value is the path on disk, and what the client said
    // about the file is kept in the attributes, first the name and then the type.
    const OxaParam *file = params->next->next;
    ASSERT_NE(file->attributes, nullptr);
    EXPECT_STREQ(file->attributes->name, OXA_UPLOAD_ORIGINAL_NAME);
    EXPECT_STREQ(file->attributes->value, "..\\..\\evil.sh");
    EXPECT_STREQ(file->attributes->next->name, OXA_UPLOAD_CONTENT_TYPE);
    EXPECT_STREQ(file->attributes->next->value, "application/octet-stream");
    // Written under ./temp by the server's own name, whatever the client called it.
    std::string path = file->value;
    // Searching backwards from position 0 can only match at the start, so this tests a prefix. The
    // number in the name counts the uploads of one request, 0 for the first and 1 for the second.
    EXPECT_EQ(path.rfind("./temp/fileupload_0_", 0), 0u) << path;
    EXPECT_EQ(path.find(".."), std::string::npos);
    EXPECT_EQ(testReadFile(path), std::string("bin\0ary\r\n-", 11));
    std::string second = file->next->value;
    EXPECT_EQ(second.rfind("./temp/fileupload_1_", 0), 0u) << second;
    EXPECT_EQ(testReadFile(second), "second file");
    std::string listing;
    // Both the working directory and temp are listed, so a file named by the client would show up
    // in either place.
    testRunCommand("ls -A '" + work + "' '" + work + "/temp'", &listing);
    EXPECT_EQ(listing.find("evil"), std::string::npos);
    EXPECT_EQ(listing.find("passwd"), std::string::npos);
  }
  // Without the multipart header the body is form data of a POST.
  std::string plain = "a=1";
  Parsed q("POST /action=x HTTP/1.1\r\nContent-Type: text/plain\r\n", &plain);
  EXPECT_EQ(q.request->multipart, 0);
  EXPECT_EQ(q.request->post, 1);
  // A truncated body (no further delimiter) gives no parts but is still multipart.
  std::string cut = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue";
  Parsed t("POST /action=x HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n", &cut);
  EXPECT_EQ(t.request->multipart, 1);
  EXPECT_EQ(listText(t.request->params), "");
  // The working directory belongs to the whole process, so later tests with relative paths depend
  // on this step back.
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

// An upload directory that is not the server's own private directory is
// refused (its file parts are dropped, nothing is written there), and an
// upload file is created exclusively: a link planted at the predictable name
// never makes the upload write through it.
TEST(OxaRequestMultipart, UploadsGoOnlyIntoAPrivateDirectoryAndNeverThroughALink) {
  const std::string head = "POST /x HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n";
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nuploaded\r\n--B--\r\n";
  char *old = getcwd(nullptr, 0);
  // Upload paths of one parse; "" when the part was dropped.
  auto upload = [&]() {
    // Every parse gets a fresh copy, because the parser receives a writable buffer. The path is
    // copied into a string before the request ends.
    std::string b = body;
    Parsed p(head, &b);
    return p.request && p.request->params && p.request->params->value ? std::string(p.request->params->value)
                                                                     : std::string();
  };
  struct Case {
    const char *name;
    int mode;          // mode of an existing ./temp; -1 none (made by the parse)
    bool link;         // ./temp is a link to a directory elsewhere
    bool foreign;      // ./temp belongs to another user (needs root)
    bool accepted;
  } cases[] = {
      {"missing", -1, false, false, true},
      {"private", 0700, false, false, true},
      {"open to all", 0777, false, false, false},
      {"group readable", 0750, false, false, false},
      {"link", 0700, true, false, false},
      {"foreign", 0700, false, true, false},
  };
  for (const Case &k : cases) {
    if (k.foreign && geteuid() != 0) continue;  // only root can give a directory away
    std::string work = testMakeDir(std::string("upload_") + k.name);
    ASSERT_EQ(chdir(work.c_str()), 0);
    std::string elsewhere = work + "/elsewhere";
    if (k.link) {
      ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
      ASSERT_EQ(symlink(elsewhere.c_str(), "temp"), 0);
    } else if (k.mode >= 0) {
      ASSERT_EQ(mkdir("temp", 0700), 0);
      // The mode is set in a second step because the umask takes bits away from what mkdir is
      // given: with a umask of 022, a mode of 0777 would become 0755.
      ASSERT_EQ(chmod("temp", static_cast<mode_t>(k.mode)), 0);
      if (k.foreign) {
        ASSERT_EQ(chown("temp", 65534, 65534), 0);
      }
    }
    std::string path = upload();
    std::string listing;
    // The slash at the end makes ls list what a link points to, not the link itself. Errors are
    // dropped, because elsewhere exists only in the link case.
    testRunCommand("ls -A '" + work + "/temp/' '" + work + "/elsewhere/' 2>/dev/null", &listing);
    if (k.accepted) {
      EXPECT_EQ(path.rfind("./temp/fileupload_0_", 0), 0u) << k.name << ": " << path;
      struct stat st;
      ASSERT_EQ(stat("temp", &st), 0);
      // In the "missing" case the parse made the directory itself, and it must be open to its
      // owner alone.
      EXPECT_EQ(st.st_mode & 0777, 0700u) << k.name;
    } else {
      EXPECT_EQ(path, "") << k.name;
      EXPECT_EQ(listing.find("fileupload"), std::string::npos) << k.name << ": " << listing;
    }
  }

  // A link planted at the name the next upload will use points at a victim
  // file: the victim stays as it was and the upload goes to a new file.
  std::string work = testMakeDir("upload_planted");
  ASSERT_EQ(chdir(work.c_str()), 0);
  ASSERT_EQ(mkdir("temp", 0700), 0);
  ASSERT_TRUE(testWriteFile(work + "/victim", "precious"));
  // Asks for a temporary name with the prefix that the first upload of a request uses, and puts
  // the link there before the upload runs.
  char *predicted = fileTempName("./temp/fileupload_0_");
  ASSERT_NE(predicted, nullptr);
  ASSERT_EQ(symlink((work + "/victim").c_str(), predicted), 0);
  std::string path = upload();
  EXPECT_EQ(testReadFile(work + "/victim"), "precious");
  EXPECT_NE(path, "");
  // A different path shows that the taken name was passed over and another one was used, not that
  // the link was removed and replaced.
  EXPECT_NE(path, predicted);
  free(predicted);
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

// curl builds the multipart request; a small listener on a Unix socket in the
// test's directory captures the bytes it sends.
TEST(OxaRequestMultipart, BodyBuiltByCurl) {
  std::string work = testMakeDir("curlupload");
  // The data holds a zero byte and a line end followed by two dashes, so a reader that stops at
  // either one would cut the file. The 24 bytes include the literal's closing zero.
  testWriteFile(work + "/data.bin", std::string("\x00\x01\xff\r\n--not a boundary\r\n", 24));
  // The socket listens before curl starts, so curl cannot come too early. The script reads up to
  // the blank line, takes the content length and reads on until the body is complete, since one
  // receive may bring only a part of it. Splitting at the blank line removes the last line end of
  // the head, so it is added again when the head is written.
  std::string script =
      "import socket,subprocess,sys,os\n"
      "d=sys.argv[1]; p=os.path.join(d,'s')\n"
      "srv=socket.socket(socket.AF_UNIX); srv.bind(p); srv.listen(1)\n"
      "c=subprocess.Popen(['curl','-s','-o','/dev/null','--unix-socket',p,\n"
      "  '-F','action=upload','-F','Password=pw&1','-F','file=@'+os.path.join(d,'data.bin'),\n"
      "  '-F','text=caf\\u00e9 & more','http://localhost/x'])\n"
      "s,_=srv.accept(); data=b''\n"
      "while b'\\r\\n\\r\\n' not in data: data+=s.recv(65536)\n"
      "head,body=data.split(b'\\r\\n\\r\\n',1)\n"
      "n=[int(l.split(b':')[1]) for l in head.split(b'\\r\\n') if l.lower().startswith(b'content-length')][0]\n"
      "while len(body)<n: body+=s.recv(65536)\n"
      "s.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n'); s.close(); c.wait()\n"
      "open(os.path.join(d,'head'),'wb').write(head+b'\\r\\n')\n"
      "open(os.path.join(d,'body'),'wb').write(body)\n";
  testWriteFile(work + "/capture.py", script);
  std::string out;
  // The script's error output is captured too and shown when it fails, for example when Python or
  // curl cannot run.
  ASSERT_EQ(testRunCommand("cd '" + work + "' && python3 capture.py '" + work + "' 2>&1", &out), 0)
      << out;
  std::string head = testReadFile(work + "/head");
  std::string body = testReadFile(work + "/body");
  ASSERT_NE(head.find("multipart/form-data; boundary="), std::string::npos) << head;

  char *old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(work.c_str()), 0);
  {
    Parsed p(head, &body);
    EXPECT_EQ(p.request->multipart, 1);
    EXPECT_STREQ(p.request->actionName, "UPLOAD");
    EXPECT_STREQ(p.request->method, "POST");
    // In a multipart field '&' is ordinary content and separates nothing.
    EXPECT_EQ(getString(p.request, "password", OXA_GET_NO_DECODE), "pw&1");
    EXPECT_EQ(getString(p.request, "text", OXA_GET_NO_DECODE), "caf\xc3\xa9 & more");
    const char *path = nullptr;
    // An upload's name is not upper-cased, so it has to be looked up exactly as it was sent.
    ASSERT_EQ(oxaRequestFindValue(p.request, 0, OXA_GET_KEEP_CASE, "file", &path), 0);
    EXPECT_EQ(testReadFile(path), std::string("\x00\x01\xff\r\n--not a boundary\r\n", 24));
    const OxaParam *node = p.request->params;
    while (node && strcmp(node->name, "file") != 0) node = node->next;
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->attributes->value, "data.bin");
    EXPECT_STREQ(node->attributes->next->value, "application/octet-stream");
  }
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

// ---- Encrypted requests ----

struct CipherServer {
  // A server with a key, plus a record of the lines it logs. It points to its own context member,
  // so the object must stay where it was built.
  OxaServer server{};
  OxaEncryptionContext context{};
  std::vector<std::string> log;
  // The callback gets no pointer to its object and its lambda captures nothing, so it finds the
  // log through this variable. The object built last receives the lines, so a test uses one at a
  // time.
  static CipherServer *current;
  CipherServer() {
    uint32_t words[4] = {0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u};
    EXPECT_EQ(teaKeyCreate(&context.key, words), 1);
    context.cipherType = OXA_CIPHER_TEA;
    server.encryption = &context;
    server.logCallback = [](int32_t, const char *text) { current->log.push_back(text); };
    current = this;
  }
  ~CipherServer() { teaKeyDestroy(&context.key); }
  std::string encrypt(const std::string &plain) {
    char *blob = nullptr;
    EXPECT_EQ(oxaServerEncrypt(&server, plain.c_str(), &blob), 0);
    // Copied so that the allocated blob can be freed here.
    std::string out = blob ? blob : "";
    free(blob);
    return out;
  }
};
CipherServer *CipherServer::current = nullptr;

std::string urlEncoded(const std::string &text) {
  char *e = urlEncode(text.c_str());
  std::string out = e;
  free(e);
  return out;
}

// A plain text whose blob holds both '+' and '/'.
std::string plainWithPlusAndSlash(CipherServer &s, const std::string &prefix, std::string *blob) {
  // The blob changes with its plain text, so a rising number is appended until both characters
  // occur. They are wanted because '+' would be decoded to a blank and '/' is the path separator.
  for (int i = 0; i < 500; i++) {
    std::string plain = prefix + std::to_string(i);
    *blob = s.encrypt(plain);
    if (blob->find('+') != std::string::npos && blob->find('/') != std::string::npos) return plain;
  }
  // Marks the test as failed but lets it go on, so a value is still returned.
  ADD_FAILURE() << "no blob with '+' and '/'";
  return prefix;
}

TEST(OxaRequestEncrypted, HeadFormRoundTripsWithPlusAndSlash) {
  CipherServer s;
  std::string blob;
  std::string plain = plainWithPlusAndSlash(s, "ACTION=QUERY&TEXT=cats&n=", &blob);
  // The blob is percent-encoded so that '+' survives the decoding. The '&' in the Host header
  // checks that nothing after the request line is touched.
  std::string head = "GET /ACTION=ENCRYPTED&DATA=" + urlEncoded(blob) + " HTTP/1.1\r\nHost: a&b\r\n";
  StringBuffer *h = strbufCreate(head.c_str());
  int code = 0;
  EXPECT_EQ(oxaServerDecryptRequest(&s.server, h, nullptr, &code), 1);
  EXPECT_EQ(code, 0);
  // The marker and the data are replaced together by the plain text, inside the same buffer, and
  // the protocol and the headers close up behind it.
  EXPECT_EQ(std::string(h->data), "GET /" + plain + " HTTP/1.1\r\nHost: a&b\r\n");
  Parsed p(h->data);
  EXPECT_STREQ(p.request->actionName, "QUERY");
  EXPECT_EQ(getString(p.request, "TEXT"), "cats");
  strbufFree(h);

  // Unescaped, '+' turns into a blank and the blob no longer deciphers.
  std::string raw = "/ACTION=ENCRYPTED&DATA=" + blob + "&x=1";
  h = strbufCreate(raw.c_str());
  // A failed attempt returns 0 like a request that is not encrypted. The code and the log line
  // tell the two apart, and the head stays byte for byte the same.
  EXPECT_EQ(oxaServerDecryptRequest(&s.server, h, nullptr, &code), 0);
  EXPECT_NE(code, 0);
  EXPECT_EQ(std::string(h->data), raw);
  ASSERT_FALSE(s.log.empty());
  EXPECT_EQ(s.log.back().rfind("ERROR : Failed to decrypt encrypted OXA header request. Error "
                               "message is \"",
                               0),
            0u)
      << s.log.back();
  strbufFree(h);
}

TEST(OxaRequestEncrypted, HeadFormEdgeCases) {
  CipherServer s;
  std::string blob = urlEncoded(s.encrypt("action=getversion"));
  // The data needs something behind it that ends it, either '&', a blank or a line end. The marker
  // is found in either case and also after "/x?", and the text behind the data is kept, so
  // "&more=1" follows the plain request.
  struct Case {
    std::string head;
    int result;
    std::string after;
  } cases[] = {
      // No '&', blank or line end after the data: not tried.
      {"/ACTION=ENCRYPTED&DATA=" + blob, 0, ""},
      // The marker at the very start of the head is not taken.
      {"ACTION=ENCRYPTED&DATA=" + blob + "&", 0, ""},
      {"/action=encrypted&data=" + blob + "\r\n", 1, "/action=getversion\r\n"},
      {"/x?ACTION=ENCRYPTED&DATA=" + blob + "&more=1", 1, "/x?action=getversion&more=1"},
      {"/ACTION=QUERY&DATA=" + blob + "&", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head);
    StringBuffer *h = strbufCreate(c.head.c_str());
    int code = 0;
    EXPECT_EQ(oxaServerDecryptRequest(&s.server, h, nullptr, &code), c.result);
    // On a result of 0 the head must equal its input, so the table needs no expected text for
    // those rows.
    EXPECT_EQ(std::string(h->data), c.result ? c.after : c.head);
    strbufFree(h);
  }
  // Without an encryption context nothing is tried.
  OxaServer plain{};
  StringBuffer *h = strbufCreate(("/ACTION=ENCRYPTED&DATA=" + blob + "&").c_str());
  int code = 0;
  EXPECT_EQ(oxaServerDecryptRequest(&plain, h, nullptr, &code), 0);
  // The missing context is reported through the code, while the return stays at 0 as for a request
  // left alone.
  EXPECT_EQ(code, -3);
  // With a context but no key: logged as not initialized.
  OxaEncryptionContext empty{};
  plain.encryption = &empty;
  std::vector<std::string> lines;
  // Static, because a lambda that serves as a plain function pointer cannot capture the local
  // list.
  static std::vector<std::string> *sink;
  sink = &lines;
  plain.logCallback = [](int32_t, const char *text) { sink->push_back(text); };
  EXPECT_EQ(oxaServerDecryptRequest(&plain, h, nullptr, &code), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "ERROR : Failed to decrypt encrypted OXA header request. Encryption is not initialized");
  strbufFree(h);
  // Decrypt and Encrypt refuse bad arguments and other ciphers.
  char *out = nullptr;
  EXPECT_EQ(oxaServerDecrypt(nullptr, "x", &out), -3);
  // The context has to name the TEA cipher; another type gives -4, not the -3 for bad arguments.
  empty.cipherType = 7;
  EXPECT_EQ(oxaServerEncrypt(&plain, "x", &out), -4);
}

TEST(OxaRequestEncrypted, BodyForm) {
  CipherServer s;
  std::string blob;
  std::string plain = plainWithPlusAndSlash(s, "ACTION=QUERY&TEXT=dogs&k=", &blob);
  // The part from the first '&' on, "&TEXT=dogs&k=" and the number. The action before it belongs
  // in the head, and only this part is expected in the body.
  std::string rest = plain.substr(plain.find('&'));
  StringBuffer *h = strbufCreate("POST /ACTION=ENCRYPTED HTTP/1.1\r\nHost: x\r\n");
  std::string bodyText = "DATA=" + urlEncoded(blob) + "&tail=1";
  StringBuffer *b = strbufCreate(bodyText.c_str());
  int code = 0;
  EXPECT_EQ(oxaServerDecryptRequest(&s.server, h, b, &code), 1);
  // The plain text is divided: QUERY takes the place of ENCRYPTED in the head, and the remaining
  // parameters take the place of DATA in the body. The body then begins with '&', which the parser
  // skips as an empty item.
  EXPECT_EQ(std::string(h->data), "POST /ACTION=QUERY HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(std::string(b->data), rest + "&tail=1");
  std::string bodyCopy(b->data, b->length);
  Parsed p(h->data, &bodyCopy);
  EXPECT_STREQ(p.request->actionName, "QUERY");
  EXPECT_EQ(getString(p.request, "TEXT"), "dogs");
  EXPECT_EQ(getString(p.request, "TAIL"), "1");
  strbufFree(h);
  strbufFree(b);

  // A body DATA= for a head that does not name ENCRYPTED is left alone.
  h = strbufCreate("POST /action=query HTTP/1.1\r\n");
  b = strbufCreate("data=hello");
  EXPECT_EQ(oxaServerDecryptRequest(&s.server, h, b, &code), 0);
  EXPECT_EQ(std::string(b->data), "data=hello");
  // An empty log shows that no decryption was attempted, as opposed to one that failed.
  EXPECT_TRUE(s.log.empty());
  strbufFree(h);
  strbufFree(b);
  // A failed body decryption is logged and changes nothing.
  h = strbufCreate("POST /ACTION=ENCRYPTED HTTP/1.1\r\n");
  // DATA is found behind another parameter too. It does not decipher, so both buffers keep their
  // text and a single line is logged.
  b = strbufCreate("x=1&DATA=garbage");
  EXPECT_EQ(oxaServerDecryptRequest(&s.server, h, b, &code), 0);
  EXPECT_EQ(std::string(b->data), "x=1&DATA=garbage");
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0].rfind("ERROR : Failed to decrypt encrypted OXA body request.", 0), 0u);
  strbufFree(h);
  strbufFree(b);
}

// Exhausted memory never throws out of the parser: lookups need no memory,
// and a multipart body that cannot be walked leaves no parameter and no file
// behind.
TEST(OxaRequestNoMemory, LookupsAndMultipart) {
  Parsed p("/action=query&A_RATHER_LONG_PARAMETER_NAME=1");
  const char *value = nullptr;
  int found = 0;
  {
    // The shortage lasts only for the lookup. The checks after the block need memory of their own.
    nomemory::Scope scope;
    found = oxaRequestFindValue(p.request, OXA_LIST_PARAMS, 0, "a_rather_long_parameter_name",
                                &value);
  }
  EXPECT_EQ(found, 0);
  EXPECT_STREQ(value, "1");

  std::string work = testMakeDir("nomemory");
  char *old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(work.c_str()), 0);
  // With 37 characters it exceeds the usual short-string buffer of std::string, so holding a copy
  // takes an allocation that can fail.
  const std::string boundary = "a-boundary-longer-than-a-short-string";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\ndata\r\n--" +
                     boundary + "--\r\n";
  // Parsed without a body first, while memory is available, so that only the multipart step below
  // runs during the shortage.
  Parsed m("POST /action=upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" +
               boundary + "\r\n",
           nullptr);
  int multipart = 0;
  {
    nomemory::Scope scope;
    multipart = oxaRequestParseMultipart(&m.request, body.data(), static_cast<int32_t>(body.size()));
  }
  // The request is still recognised as multipart, although none of its parts could be kept.
  EXPECT_EQ(multipart, 1);
  EXPECT_EQ(m.request->multipart, 1);
  EXPECT_EQ(m.request->params, nullptr);
  std::string listing;
  // The temp directory may not have been made at all. The error is then dropped and the listing is
  // empty, just as for an existing empty directory.
  testRunCommand("ls -A '" + work + "/temp' 2>/dev/null", &listing);
  EXPECT_EQ(listing, "");
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

// Everything a parse gives, as one text.
std::string describeRequest(const OxaRequest *r) {
  // Joins the fields into one text, with marks for null, so that a single comparison reveals a
  // part that was silently dropped.
  if (!r) return "(none)";
  auto text = [](const char *t) { return std::string(t ? t : "(null)"); };
  return "method=" + text(r->method) + "\npath=" + text(r->path) + "\naction=" + text(r->actionName) +
         "\nheaders=" + listText(r->headers) + "\nparams=" + listText(r->params) +
         "\nxmlencoding=" + text(r->xmlEncoding) + "\nencrypt=" + std::to_string(r->encryptResponse) +
         "\npost=" + std::to_string(r->post) + "\nmultipart=" + std::to_string(r->multipart);
}

// A failing C allocator (malloc, calloc, realloc, strdup) at any point of a
// parse is reported as no memory; a parse that reports success gave the
// whole request, never one with its path, parameters or headers dropped.
TEST(OxaRequestNoMemory, FailingCAllocatorIsReportedNeverHidden) {
  const std::string head =
      "POST /action=query&text=a%20b&xmlencoding=UTF-8&log=0 HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: text/plain\r\n";
  const std::string body = "extra=1\r\nmore=two";
  std::string reference;
  {
    // A parse with working memory gives the text that the successful parses of the sweep must
    // match.
    std::string b = body;
    Parsed p(head, &b);
    ASSERT_EQ(p.result, 0);
    reference = describeRequest(p.request);
  }
  int failures = 0;
  for (bool onlyOne : {false, true})
  for (long spare = 0; spare < 10000; spare++) {
    // Duplicated before the scope begins, so this allocation does not count as one of the parse.
    char *copy = strdup(head.c_str());
    std::string b = body;
    OxaRequest *r = nullptr;
    int rc = 0;
    bool failed = false;
    {
      allocfail::Scope scope(spare, onlyOne);
      rc = oxaServerParseRequest(nullptr, copy, b.data(), static_cast<int32_t>(b.size()), &r);
      // Has to be read while the scope exists, and it decides below whether the sweep is finished.
      failed = scope.failed();
    }
    if (rc == 0)
      EXPECT_EQ(describeRequest(r), reference) << "allocation " << spare;
    else
      EXPECT_EQ(rc, OXA_ERROR_NO_MEMORY) << "allocation " << spare;
    if (!r) free(copy);  // without a request nobody took the head
    oxaServerFreeRequest(&r);
    if (!failed) {
      // When no allocation failed, the parse has no excuse left and must succeed.
      EXPECT_EQ(rc, 0);
      break;
    }
    failures++;
  }
  EXPECT_GT(failures, 5);  // the sweep met the parse's allocations
}

// The same for a multipart body with a field and an uploaded file: a parse
// that ran out of memory says so and leaves no upload file behind it.
TEST(OxaRequestNoMemory, MultipartParseReportsAndLeavesNoFile) {
  std::string work = testMakeDir("nomemory_multipart");
  char *old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(work.c_str()), 0);
  const std::string head =
      "POST /action=upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n";
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"action\"\r\n\r\nupload\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nuploaded\r\n--B--\r\n";
  // Lists what is left in temp; a directory that does not exist counts as empty.
  auto uploads = [&]() {
    std::string listing;
    testRunCommand("ls -A '" + work + "/temp' 2>/dev/null", &listing);
    return listing;
  };
  int failures = 0;
  for (bool onlyOne : {false, true})
  for (long spare = 0; spare < 10000; spare++) {
    char *copy = strdup(head.c_str());
    std::string b = body;
    OxaRequest *r = nullptr;
    int rc = 0;
    bool failed = false;
    {
      allocfail::Scope scope(spare, onlyOne);
      rc = oxaServerParseRequest(nullptr, copy, b.data(), static_cast<int32_t>(b.size()), &r);
      failed = scope.failed();
    }
    // A success must be complete: the action field is the first parameter and the upload the
    // second, with its whole content on disk.
    if (rc == 0) {
      EXPECT_STREQ(r->actionName, "UPLOAD") << "allocation " << spare;
      ASSERT_NE(r->params, nullptr);
      ASSERT_NE(r->params->next, nullptr) << "allocation " << spare;
      EXPECT_EQ(testReadFile(r->params->next->value), "uploaded") << "allocation " << spare;
    } else {
      EXPECT_EQ(rc, OXA_ERROR_NO_MEMORY) << "allocation " << spare;
    }
    // A served request's files go with its handling; a refused parse took
    // its own away.
    if (rc == 0) oxaRequestRemoveUploads(r);
    if (!r) free(copy);
    oxaServerFreeRequest(&r);
    // Checked in each round, so a file left behind is reported with the allocation that caused it
    // and does not disturb the next round.
    EXPECT_EQ(uploads(), "") << "allocation " << spare;
    if (!failed) {
      EXPECT_EQ(rc, 0);
      break;
    }
    failures++;
  }
  // If the failures never reached the parser, each sweep would end at once and look like a
  // success. This lower bound rules that out.
  EXPECT_GT(failures, 5);
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

}  // namespace
