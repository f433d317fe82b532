// Tests of the action-protocol client objects: properties and their typed
// getters, retries and time-out, tree links and searches, destruction of
// sibling chains and deep trees, and the XML dump (checked with xmllint).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/nomemory.h"
#include "allocfail.h"
#include "oxa/oxaclient.h"
#include "oxa/oxaclientexec.h"
#include "testutil.h"

namespace {

// Exercises the client node calls directly, with no network, and checks return codes, stored texts
// and list pointers. Node owns one object for a scope, while element builds named result nodes and
// hands them to a parent, so destroying a root frees the tree below it. Texts that the getters
// hand out belong to the caller, and take copies and frees them. Holders must be null before a
// creation, and a destruction sets them back to null. The last test repeats a parse, a dump and a
// setter with a growing allowance of allocations.
struct Node {
  OxaClientNode *p = nullptr;
  explicit Node(int32_t kind = OXA_CLIENT_RESULT) { EXPECT_EQ(oxaClientCreate(&p, kind), OXA_CLIENT_OK); }
  ~Node() {
    if (p) oxaClientDestroy(&p);
  }
};

// Frees text, so a pointer may be passed once and is dangling afterwards; tests set it back to
// nullptr before they use it again. A null gives "<null>", and free accepts null.
std::string take(char *text) {
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// Folds every failure code into "<absent>". Where the particular code matters, the tests call the
// getter themselves.
std::string getString(OxaClientNode *n, const char *name) {
  char *out = nullptr;
  if (oxaClientGetString(n, name, &out) != OXA_CLIENT_OK) return "<absent>";
  return take(out);
}

// A result element named name (with a value when given), appended to parent.
OxaClientNode *element(OxaClientNode *parent, const char *name, const char *value = nullptr) {
  // Starts as null because creation refuses a holder that already points to something.
  OxaClientNode *n = nullptr;
  EXPECT_EQ(oxaClientCreate(&n, OXA_CLIENT_RESULT), OXA_CLIENT_OK);
  // The name is an ordinary property, so a result node created without this step is what the tests
  // below call nameless.
  oxaClientSetString(n, "OXAO NODE NAME", name);
  if (value) oxaClientSetString(n, "OXAO NODE VALUE", value);
  // From here the parent owns n, and the returned pointer is just a view of it. With no parent the
  // caller must destroy n or link it to something that is destroyed.
  if (parent) oxaClientAddChild(parent, n);
  return n;
}

}  // namespace

TEST(OxaClientObjects, CreationAndDestructionArguments) {
  OxaClientNode *n = nullptr;
  EXPECT_EQ(oxaClientCreate(nullptr, OXA_CLIENT_RESULT), OXA_CLIENT_ERR_ARGUMENT);
  // Neither 0 nor 4 is accepted as a kind. The refusals leave n null, which the successful
  // creation below depends on.
  EXPECT_EQ(oxaClientCreate(&n, 0), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientCreate(&n, 4), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(n, nullptr);
  ASSERT_EQ(oxaClientCreate(&n, OXA_CLIENT_COMMAND), OXA_CLIENT_OK);
  // Kept to show that a refused creation does not overwrite the pointer, which would leak the
  // first object.
  OxaClientNode *kept = n;
  EXPECT_EQ(oxaClientCreate(&n, OXA_CLIENT_COMMAND), OXA_CLIENT_ERR_ARGUMENT);  // holder not empty
  EXPECT_EQ(n, kept);
  EXPECT_EQ(n->kind, OXA_CLIENT_COMMAND);
  EXPECT_EQ(oxaClientDestroy(&n), OXA_CLIENT_OK);
  EXPECT_EQ(n, nullptr);
  // The first destruction cleared n, so a second one is reported as an argument error instead of
  // freeing twice.
  EXPECT_EQ(oxaClientDestroy(&n), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientDestroy(nullptr), OXA_CLIENT_ERR_ARGUMENT);
}

TEST(OxaClientObjects, CommandTextGetsTheActionPrefix) {
  // QUERY gains the prefix. Text that already holds ACTION=, in lower case or further in, and text
  // that starts with a slash are stored as given.
  struct Case {
    const char *value;
    const char *stored;
  } cases[] = {
      {"QUERY", "ACTION=QUERY"}, {"action=QUERY", "action=QUERY"}, {"/x", "/x"},
      {"a&ACTION=b", "a&ACTION=b"}, {"", "ACTION="},
  };
  for (const Case &c : cases) {
    Node cmd(OXA_CLIENT_COMMAND);
    ASSERT_EQ(oxaClientSetString(cmd.p, "OXAO COMMAND", c.value), OXA_CLIENT_OK);
    EXPECT_EQ(getString(cmd.p, "OXAO COMMAND"), c.stored) << c.value;
  }
  // Only the exact name is the command.
  Node cmd(OXA_CLIENT_COMMAND);
  oxaClientSetString(cmd.p, "oxao command", "QUERY");
  // The item was stored under the lower-case name, without a prefix. The getter ignores case and
  // so finds it under the usual name.
  EXPECT_EQ(getString(cmd.p, "OXAO COMMAND"), "QUERY");
}

TEST(OxaClientObjects, ReplaceInPlaceOrAppend) {
  // The setter compares names exactly, the getter without regard to case. After the four sets
  // below the list is OXAO PORT=2, OTHER=x, oxao port=3, and either spelling of the port stops at
  // the first item.
  Node c(OXA_CLIENT_CONNECTION);
  oxaClientSetString(c.p, "OXAO PORT", "1");
  oxaClientSetString(c.p, "OTHER", "x");
  oxaClientSetString(c.p, "OXAO PORT", "2");
  ASSERT_NE(c.p->properties, nullptr);
  EXPECT_STREQ(c.p->properties->value, "2");  // replaced where it stood
  EXPECT_STREQ(c.p->properties->next->name, "OTHER");
  EXPECT_EQ(c.p->properties->next->next, nullptr);
  oxaClientSetString(c.p, "oxao port", "3");  // another case: a second item
  EXPECT_STREQ(c.p->properties->next->next->name, "oxao port");
  EXPECT_EQ(getString(c.p, "oxao port"), "2");  // the first item answers
  EXPECT_EQ(getString(c.p, "OXAO PORT"), "2");
  // Refusals change nothing.
  EXPECT_EQ(oxaClientSetString(c.p, "X", nullptr), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientSetString(c.p, "", "v"), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientSetString(nullptr, "X", "v"), OXA_CLIENT_ERR_ARGUMENT);
  // Two of the refused calls named X, so its absence shows that no half-made item was left behind.
  EXPECT_EQ(getString(c.p, "X"), "<absent>");
}

TEST(OxaClientObjects, TypedGetters) {
  Node n(OXA_CLIENT_COMMAND);
  oxaClientSetString(n.p, "EMPTY", "");
  // Values are kept as text and converted on reading. A leading number counts and the rest is
  // ignored, so "12abc" reads as 12 and "abc" as 0, both with an OK code: OK does not prove that
  // the text was a number.
  oxaClientSetString(n.p, "MIXED", "12abc");
  oxaClientSetString(n.p, "WORD", "abc");
  oxaClientSetString(n.p, "NEG", " -7");
  oxaClientSetString(n.p, "BIG", "99999999999");
  oxaClientSetString(n.p, "REAL", "2.5x");
  oxaClientSetBool(n.p, "FLAG", 1);
  oxaClientSetString(n.p, "NO", "No");
  oxaClientSetLong(n.p, "LONG", 5000000000LL);
  // The start value 77 is none of the expected answers, so it shows whether a failed getter wrote
  // to its output.
  int32_t i = 77;
  EXPECT_EQ(oxaClientGetInt(n.p, "EMPTY", &i), OXA_CLIENT_ERR_EMPTY);
  EXPECT_EQ(oxaClientGetInt(n.p, "MISSING", &i), OXA_CLIENT_ERR_ABSENT);
  EXPECT_EQ(i, 77);  // untouched
  EXPECT_EQ(oxaClientGetInt(n.p, "mixed", &i), OXA_CLIENT_OK);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(oxaClientGetInt(n.p, "WORD", &i), OXA_CLIENT_OK);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(oxaClientGetInt(n.p, "NEG", &i), OXA_CLIENT_OK);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(oxaClientGetInt(n.p, "BIG", &i), OXA_CLIENT_OK);
  // 99999999999 does not fit 32 bits and is held at the largest value, 2147483647, instead of
  // wrapping.
  EXPECT_EQ(i, INT32_MAX);
  int64_t l = 0;
  EXPECT_EQ(oxaClientGetLong(n.p, "LONG", &l), OXA_CLIENT_OK);
  // 5000000000 is above the 32-bit range, so this would fail if the value passed through an
  // int32_t on its way in or out.
  EXPECT_EQ(l, 5000000000LL);
  double d = 0;
  EXPECT_EQ(oxaClientGetDouble(n.p, "REAL", &d), OXA_CLIENT_OK);
  EXPECT_DOUBLE_EQ(d, 2.5);
  int b = 5;
  EXPECT_EQ(oxaClientGetBool(n.p, "FLAG", &b), OXA_CLIENT_OK);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(getString(n.p, "FLAG"), "true");
  EXPECT_EQ(oxaClientGetBool(n.p, "NO", &b), OXA_CLIENT_OK);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(oxaClientGetBool(n.p, "EMPTY", &b), OXA_CLIENT_ERR_EMPTY);
  EXPECT_EQ(getString(n.p, "EMPTY"), "");
}

TEST(OxaClientObjects, RetriesAndTimeout) {
  Node c(OXA_CLIENT_CONNECTION);
  EXPECT_EQ(oxaClientGetTimeout(c.p), 10000);
  EXPECT_EQ(oxaClientGetRetries(c.p), 5);
  struct Case {
    int32_t ms;
    int rc;
    const char *stored;
  } cases[] = {{0, 0, "1000"}, {500, 0, "1000"}, {1000, 0, "1000"}, {1001, 0, "1001"}, {-1, -1, "1001"}};
  // The rows share one connection and their order matters: 500 is raised to 1000, 1001 is kept,
  // and the refused -1 must leave the 1001 of the row before.
  for (const Case &k : cases) {
    EXPECT_EQ(oxaClientSetTimeout(c.p, k.ms), k.rc) << k.ms;
    EXPECT_EQ(getString(c.p, "OXAO TIMEOUT"), k.stored) << k.ms;
  }
  // Storing the text directly goes round the setter's minimum. A stored 0 then reads as the
  // default of 10000.
  oxaClientSetString(c.p, "OXAO TIMEOUT", "0");
  EXPECT_EQ(oxaClientGetTimeout(c.p), 10000);
  EXPECT_EQ(oxaClientSetRetries(c.p, 0), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientGetRetries(c.p), 5);
  EXPECT_EQ(oxaClientSetRetries(c.p, 3), OXA_CLIENT_OK);
  EXPECT_EQ(oxaClientGetRetries(c.p), 3);
}

TEST(OxaClientObjects, Attributes) {
  Node n;
  EXPECT_EQ(oxaClientSetAttribute(n.p, "q", ""), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientSetAttribute(n.p, "", "v"), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientSetAttribute(n.p, "q", "1"), OXA_CLIENT_OK);
  EXPECT_EQ(oxaClientSetAttribute(n.p, "q", "2"), OXA_CLIENT_OK);
  char *v = nullptr;
  // Attributes are looked up without regard to case as well, and the second set replaced the first
  // value.
  EXPECT_EQ(oxaClientGetAttribute(n.p, "Q", &v), OXA_CLIENT_OK);
  EXPECT_EQ(take(v), "2");
  v = nullptr;
  EXPECT_EQ(oxaClientGetAttribute(n.p, "r", &v), OXA_CLIENT_ERR_ABSENT);
  EXPECT_EQ(v, nullptr);
}

TEST(OxaClientObjects, SearchesAndNodeValues) {
  // <top><first><response>deep</response></first><empty/></top> <response>sibling</response>
  OxaClientNode *top = element(nullptr, "top");
  // Three nodes are named response: "deep" under first, "later" as the last child of top, and
  // "SUCCESS" beside top. The searches below differ in which of them they reach.
  OxaClientNode *first = element(top, "first");
  element(first, "response", "deep");
  OxaClientNode *empty = element(top, "empty");
  element(top, "response", "later");
  OxaClientNode *sibling = element(nullptr, "response", "SUCCESS");
  // Linked by hand, as two roots have no parent to append to. From here destroying top frees
  // sibling too, so sibling must not be destroyed by itself.
  top->nextSibling = sibling;

  // The search goes down into first before it moves on to the later children, so "deep" comes
  // before "later". Blanks around the wanted name and its case are ignored.
  EXPECT_EQ(take(oxaClientNodeValue(oxaClientFindNode(top, " Response "))), "deep");
  EXPECT_EQ(oxaClientFindNode(first->firstChild, "top"), nullptr);
  // Siblings are searched only by the list search, after the descendants.
  EXPECT_EQ(oxaClientFindNode(empty, "response"), nullptr);
  EXPECT_EQ(take(oxaClientNodeValue(oxaClientFindNodeInList(empty, "\tRESPONSE\n"))), "later");
  EXPECT_EQ(oxaClientFindNodeInList(first->firstChild, "top"), nullptr);  // ancestors are not searched
  EXPECT_EQ(oxaClientFindNodeInList(top, "nothing"), nullptr);

  char *out = nullptr;
  EXPECT_EQ(oxaClientGetNodeValueDefault(top, "empty", &out, "dflt"), OXA_CLIENT_OK);
  EXPECT_EQ(take(out), "dflt");
  out = nullptr;
  // A node without a value still gives OK and leaves out null, whereas a missing node gives the
  // absent code. Callers must therefore check the pointer as well as the code.
  EXPECT_EQ(oxaClientGetNodeValue(top, "empty", &out), OXA_CLIENT_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(oxaClientGetNodeValue(top, "response", &out), OXA_CLIENT_OK);
  EXPECT_EQ(take(out), "deep");
  out = nullptr;
  EXPECT_EQ(oxaClientGetNodeValue(top, "missing", &out), OXA_CLIENT_ERR_ABSENT);

  // Success is the first "response" node's value: here the deep one.
  EXPECT_EQ(oxaClientIsSuccess(top), 0);
  // The starting node itself takes part in the search, so sibling answers with its own value.
  EXPECT_EQ(oxaClientIsSuccess(sibling), 1);

  // The named sibling search stops at a nameless sibling.
  OxaClientNode *a = element(nullptr, "a");
  OxaClientNode *nameless = nullptr;
  oxaClientCreate(&nameless, OXA_CLIENT_RESULT);
  OxaClientNode *b = element(nullptr, "b");
  a->nextSibling = b;
  EXPECT_EQ(oxaClientNextSiblingNamed(a, "b"), b);
  // Unlike the searches above, this one compares names with their case.
  EXPECT_EQ(oxaClientNextSiblingNamed(a, "B"), nullptr);
  b->nextSibling = nameless;
  // The list is now a, b, nameless. The walk passes b and returns the nameless node although its
  // name is not c, so a caller cannot take a non-null answer as a match.
  EXPECT_EQ(oxaClientNextSiblingNamed(a, "c"), nameless);
  oxaClientDestroy(&a);  // all three siblings
  EXPECT_EQ(oxaClientDestroy(&top), OXA_CLIENT_OK);  // with its sibling
}

TEST(OxaClientObjects, DeepAndWideTreesAreDestroyedWithoutRecursion) {
  OxaClientNode *root = element(nullptr, "root");
  OxaClientNode *at = root;
  // Each new node becomes the parent of the next, giving a chain 200000 levels deep. One stack
  // frame per level could exhaust the stack.
  for (int i = 0; i < 200000; i++) at = element(at, "d");
  for (int i = 0; i < 1000; i++) element(root, "w", "v");
  EXPECT_EQ(oxaClientFindNode(root, "nothing-here"), nullptr);  // the search does not recurse either
  EXPECT_EQ(oxaClientDestroy(&root), OXA_CLIENT_OK);
}

TEST(OxaClientObjects, DumpLayout) {
  OxaClientNode *a = element(nullptr, "a", "x<y");
  oxaClientSetAttribute(a, "q", "say \"hi\" & <go>");
  // An element without child elements is written on one line. Quotes, ampersands and angle
  // brackets are escaped in the attribute, and the angle bracket in the text.
  EXPECT_EQ(take(oxaClientDumpXml(a)), "<a q=\"say &quot;hi&quot; &amp; &lt;go&gt;\">x&lt;y</a>\n");
  oxaClientDestroy(&a);

  OxaClientNode *top = element(nullptr, "top");
  OxaClientNode *mid = element(top, "mid");
  element(mid, "leaf", "1");
  element(top, "leaf", "2");
  OxaClientNode *nameless = nullptr;
  oxaClientCreate(&nameless, OXA_CLIENT_RESULT);
  element(nameless, "hidden", "h");
  oxaClientAddChild(top, nameless);  // a nameless node and its children write nothing
  element(top, "after", "3");
  EXPECT_EQ(take(oxaClientDumpXml(top)),
            "<top>\n"
            "\t<mid>\n"
            "\t\t<leaf>1</leaf>\n"
            "\t</mid>\n"
            "\t<leaf>2</leaf>\n"
            "\t<after>3</after>\n"
            "</top>\n");
  std::string path = testTempDir() + "/dump.xml";
  char *dump = oxaClientDumpXml(top);
  testWriteFile(path, take(dump));
  EXPECT_EQ(testRunCommand("xmllint --noout '" + path + "' 2>&1"), 0);
  oxaClientDestroy(&top);

  OxaClientNode *root = nullptr;
  oxaClientCreate(&root, OXA_CLIENT_RESULT);
  element(root, "error", "e");
  // The rule for nameless nodes holds at the root too: its named child is not written either.
  EXPECT_EQ(take(oxaClientDumpXml(root)), "");
  oxaClientDestroy(&root);
}

// Each allocation of a parse, a dump and a setter fails in turn: the result
// is then either whole or absent, never a crash or a leak.
TEST(OxaClientObjects, FailedAllocationsAreReported) {
  const char *doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vorn:r xmlns:vorn='urn:x' q='1'><a x='2'>one</a>"
      "<b>two<c>three</c></b><d/></vorn:r>";
  OxaResult *expected = nullptr;
  ASSERT_EQ(oxaClientParseReply(&expected, doc), OXA_CLIENT_OK);
  // The dump of an undisturbed parse is the reference for every later round.
  std::string dump = take(oxaClientDumpXml(expected));
  int outcomes[2] = {0, 0};
  for (long succeed = 0; succeed < 100000; succeed++) {
    OxaResult *r = nullptr;
    int rc;
    bool failed;
    {
      // The scope encloses just the call under test, so the checks and string copies outside can
      // allocate freely. Its failed flag must be read before the scope ends.
      allocfail::Scope scope(succeed, true);
      rc = oxaClientParseReply(&r, doc);
      failed = scope.failed();
    }
    if (rc == OXA_CLIENT_OK) {
      ASSERT_NE(r, nullptr);
      // A parse may succeed although an allocation failed on the way, but its tree must then be
      // complete.
      EXPECT_EQ(take(oxaClientDumpXml(r)), dump) << succeed;
      outcomes[0]++;
    } else {
      // No memory, or an error result standing in for a parse that ran out.
      EXPECT_TRUE(rc == OXA_CLIENT_ERR_MEMORY || rc == OXA_CLIENT_ERR_UNPARSABLE) << rc;
      // Lack of memory leaves no tree, while an unparsable reply still hands one over, and that
      // one must be destroyed like a good one.
      EXPECT_TRUE(rc == OXA_CLIENT_ERR_MEMORY ? r == nullptr : r != nullptr);
      outcomes[1]++;
    }
    if (r) oxaClientDestroy(&r);
    // A round in which no allocation failed has gone past the last one, so larger allowances would
    // add nothing.
    if (!failed) break;
  }
  EXPECT_GT(outcomes[0] + outcomes[1], 20);  // that many allocations were reached
  EXPECT_GT(outcomes[1], 0);
  for (long succeed = 0; succeed < 1000; succeed++) {
    char *text;
    bool failed;
    {
      allocfail::Scope scope(succeed, true);
      text = oxaClientDumpXml(expected);
      failed = scope.failed();
    }
    // A null is the one permitted sign of failure here; a shortened text would fail the
    // comparison.
    if (text) {
      EXPECT_EQ(take(text), dump);
    }
    if (!failed) break;
  }
  for (long succeed = 0; succeed < 100; succeed++) {
    // Created outside the scope, so that it is the setter and not the creation that runs short.
    Node n(OXA_CLIENT_COMMAND);
    int rc;
    bool failed;
    {
      allocfail::Scope scope(succeed, true);
      rc = oxaClientSetString(n.p, "OXAO COMMAND", "QUERY");
      failed = scope.failed();
    }
    EXPECT_EQ(getString(n.p, "OXAO COMMAND"), rc == OXA_CLIENT_OK ? "ACTION=QUERY" : "<absent>");
    if (!failed) break;
  }
  oxaClientDestroy(&expected);
}
