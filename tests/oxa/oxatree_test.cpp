/*
 * Checks a linked list of nodes, each holding an optional path, a name and a value, and the XML
 * and sectioned text written from it. Tests build a tree through a TreeHolder, add nodes with
 * flags, inspect the node handed back, then compare the whole output from toXml or toText. The
 * order of the adds matters, because the XML follows list order and the tree's last pointer is a
 * cursor that adds work from. Node pointers lead into the tree, so they hold only until the tree
 * or its list is freed.
 */
#include "oxa/oxatree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/encoding.h"
#include "foundation/strbuf.h"
#include "testutil.h"
#include "../foundation/nomemory.h"

namespace {

// Ties the tree to the test's scope, so it is destroyed also when a failed ASSERT leaves the test
// body early. The constructor uses EXPECT because ASSERT returns from the function and cannot be
// used in a constructor. Keep holders as locals and do not copy them: two copies would destroy the
// same tree.
struct TreeHolder {
  OxaTree *tree = nullptr;
  TreeHolder() { EXPECT_EQ(oxaTreeCreate(&tree), 0); }
  ~TreeHolder() { oxaTreeDestroy(&tree); }
};

std::string toXml(OxaTree *tree) {
  StringBuffer *b = strbufCreate("");
  EXPECT_EQ(oxaTreeToXml(tree, b), 0);
  // The copy goes by length and not up to a terminator, so a wrong length shows up in the
  // comparison. A null data pointer is replaced by an empty literal.
  std::string out(b->data ? b->data : "", b->length);
  strbufFree(b);
  return out;
}

std::string toText(OxaTree *tree) {
  StringBuffer *b = strbufCreate("");
  // Takes the address of the list head, not the tree, because writing the text relinks the list by
  // section. The first node may be a different one afterwards.
  EXPECT_EQ(oxaTreeToText(&tree->first, b), 0);
  std::string out(b->data ? b->data : "", b->length);
  strbufFree(b);
  return out;
}

// Wraps the fragment in a root element and asks xmllint whether it is
// well-formed.
bool wellFormed(const std::string &fragment) {
  std::string path = testTempDir() + "/fragment.xml";
  // The root is needed because several top-level elements, or bare text beside them, are no
  // document on their own. It declares the vorn prefix so that names such as vorn:hit are bound to
  // a namespace.
  testWriteFile(path, "<root xmlns:vorn='http://x/oxa/'>" + fragment + "</root>");
  return testRunCommand("xmllint --noout '" + path + "' 2>/dev/null") == 0;
}

// Walks the main list only; attributes hang off a node in a list of their own and are not counted.
// The tests use the count to tell a reused node from a new one.
int countNodes(const OxaTree *tree) {
  int n = 0;
  for (const OxaTreeNode *p = tree->first; p; p = p->next) n++;
  return n;
}

TEST(OxaTree, AddNormalisesPathsAndEscapesValues) {
  TreeHolder h;
  OxaTreeNode *node = nullptr;
  // Trailing slashes are cut from the path, and the value is escaped when it is added, not when
  // the XML is written.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a/b//", "n", "a<b", &node), 0);
  EXPECT_STREQ(node->path, "a/b");
  EXPECT_STREQ(node->value, "a&lt;b");
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "x", "n", "v", &node), 0);
  EXPECT_STREQ(node->path, "x");
  // A path of slashes alone has no element in it, so the node is kept at the top level with a null
  // path. OXA_TREE_ESCAPED marks the value as finished markup, so its "<" stays.
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_ESCAPED, "///", "top", "a<b", &node), 0);
  EXPECT_EQ(node->path, nullptr);
  EXPECT_STREQ(node->value, "a<b");
  // A path without a name means the value belongs to the path's own element. Such a node carries
  // the name "<>", which cannot clash with a real element name.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "p", nullptr, "self", &node), 0);
  EXPECT_STREQ(node->name, "<>");
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_LOWER_NAME | OXA_TREE_LOWER_PATH, "A/B", "NaMe", "",
                             &node),
            0);
  EXPECT_STREQ(node->path, "a/b");
  EXPECT_STREQ(node->name, "name");
  // Control bytes become blanks; tab, LF and CR stay.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, nullptr, "c", "a\x01\tb\n", &node), 0);
  // One blank replaces the one control byte, so five bytes go in and five come out.
  EXPECT_STREQ(node->value, "a \tb\n");

  // Without a path there is no element for a nameless value to belong to, so path and name may not
  // both be null. A null value is refused too, while an empty one was accepted above.
  EXPECT_EQ(oxaTreeAddString(h.tree, 0, nullptr, nullptr, "v", nullptr), OXA_TREE_MISSING);
  EXPECT_EQ(oxaTreeAddString(h.tree, 0, nullptr, "n", nullptr, nullptr), OXA_TREE_MISSING);
  EXPECT_EQ(oxaTreeAdd(nullptr, nullptr, 0, nullptr, "n", "v", nullptr), OXA_TREE_MISSING);
  // A null list gives a different code here than a null tree gives the calls around it.
  EXPECT_EQ(oxaTreeSetInList(nullptr, nullptr, 0, nullptr, "n", "v", nullptr), OXA_TREE_BAD_ARGUMENT);
  EXPECT_EQ(oxaTreeAddString(nullptr, 0, nullptr, "n", "v", nullptr), OXA_TREE_MISSING);
  // A value handed over is freed also when the call fails (no leak under ASan).
  EXPECT_EQ(oxaTreeAddString(h.tree, OXA_TREE_TAKE_VALUE, nullptr, nullptr, strdup("x"), nullptr),
            OXA_TREE_MISSING);
}

TEST(OxaTree, TakeValueFreesTheCallersText) {
  TreeHolder h;
  OxaTreeNode *node = nullptr;
  // The text must come from malloc, hence strdup, and belongs to the callee from here on; the test
  // neither frees nor reads it again.
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_TAKE_VALUE, "p", "a", strdup("x&y"), &node), 0);
  EXPECT_STREQ(node->value, "x&amp;y");
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_TAKE_VALUE | OXA_TREE_ESCAPED, "p", "b",
                             strdup("<i/>"), &node),
            0);
  EXPECT_STREQ(node->value, "<i/>");
  // The pre-escaped "<i/>" comes out as a real element inside b, while "x&y" comes out as text.
  EXPECT_EQ(toXml(h.tree), "<p><a>x&amp;y</a><b><i/></b></p>");
}

// Replace and append look for a node of the same path and name and change it; when there is none
// they add one. The node counts show which of the two happened.
TEST(OxaTree, ReplaceAndAppend) {
  TreeHolder h;
  OxaTreeNode *node = nullptr;
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_REPLACE, "r", "count", "1", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_REPLACE, "r", "count", "2", &node), 0);
  EXPECT_STREQ(node->value, "2");
  EXPECT_EQ(h.tree->last, nullptr);  // found, not created: the cursor is cleared
  // The cursor was cleared by the replace, so this add has to find the end of the list itself.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "s", "other", "o", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_APPEND, "s", "text", "ab", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "s", "more", "m", nullptr), 0);
  // Append from the cursor at the end wraps round to the node before it.
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_APPEND, "s", "text", "c&d", &node), 0);
  // The added piece is escaped before it is joined on: "ab" and "c&d" give "abc&amp;d".
  EXPECT_STREQ(node->value, "abc&amp;d");
  // The four are count, other, text and more; the second "count" and the second "text" reused
  // their nodes.
  EXPECT_EQ(countNodes(h.tree), 4);
  // Replace matches the exact path only: "r#{1" is not "r#{10".
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "h#{10", "t", "ten", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_REPLACE, "h#{1", "t", "one", &node), 0);
  EXPECT_STREQ(node->path, "h#{1");
  EXPECT_EQ(countNodes(h.tree), 6);
  // Replace at the top level does not touch a node of that name under a path.
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_REPLACE, nullptr, "count", "top", &node), 0);
  EXPECT_EQ(node->path, nullptr);
  EXPECT_EQ(countNodes(h.tree), 7);
}

// Inserting at the front clears the cursor, so the next plain add must still land at the end: b,
// then a before it, then c after b.
TEST(OxaTree, FrontAndCursorPlacement) {
  TreeHolder h;
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, nullptr, "b", "2", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, OXA_TREE_FRONT, nullptr, "a", "1", nullptr), 0);
  EXPECT_EQ(h.tree->last, nullptr);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, nullptr, "c", "3", nullptr), 0);
  EXPECT_EQ(toXml(h.tree), "<a>1</a><b>2</b><c>3</c>");
}

// The arguments of oxaTreeFind are the list head to wrap to, the node to start from, a holder for
// the last node looked at, the path, the name, the wrap flag and the suffix flag. A path matches
// when it is equal or when the node lies below it.
TEST(OxaTree, FindDoesNotTakeAPrefixForAPath) {
  TreeHolder h;
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a#{10", "t", "ten", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a#{1/x", "t", "deep", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a#{1", "t", "one", nullptr), 0);
  OxaTreeNode *lastSeen = nullptr;
  // The list holds ten, deep, one. For "a#{1" the first node fails because "0" follows the prefix,
  // and the second matches because "/" does. The first match wins, so the exact path in third
  // place is not reached.
  OxaTreeNode *found = oxaTreeFind(h.tree->first, h.tree->first, &lastSeen, "a#{1", "t", 0, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->value, "deep");  // below "a#{1", never "a#{10"
  // A failed search leaves the holder on the last node it looked at, here the end of the list.
  EXPECT_EQ(oxaTreeFind(h.tree->first, h.tree->first, &lastSeen, "a#{1/x#", "t", 0, 0), nullptr);
  EXPECT_EQ(lastSeen, h.tree->last);
  // Names: exact, or up to "#{" with the suffix flag.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, nullptr, "hit#{3", "h", nullptr), 0);
  // The list head may be null as long as the wrap flag is off.
  EXPECT_EQ(oxaTreeFind(nullptr, h.tree->first, nullptr, nullptr, "hit", 0, 0), nullptr);
  EXPECT_NE(oxaTreeFind(nullptr, h.tree->first, nullptr, nullptr, "hit", 0, 1), nullptr);
  // The suffix flag cuts "hit#{3" to "hit", which must then be equal: "hi" is only a prefix of it.
  EXPECT_EQ(oxaTreeFind(nullptr, h.tree->first, nullptr, nullptr, "hi", 0, 1), nullptr);
  // With the suffix flag only the node's name is cut at "#{"; the name asked
  // for is taken as it is.
  EXPECT_EQ(oxaTreeFind(nullptr, h.tree->first, nullptr, nullptr, "hit#{4", 0, 1), nullptr);
  EXPECT_NE(oxaTreeFind(nullptr, h.tree->first, nullptr, nullptr, "hit#{3", 0, 0), nullptr);
  // Wrapping from the second node finds the first and stops.
  OxaTreeNode *second = h.tree->first->next;
  EXPECT_EQ(oxaTreeFind(h.tree->first, second, nullptr, "a#{10", "t", 1, 0), h.tree->first);
  // A wrapped search that finds nothing ends once it has come round, instead of circling the list.
  EXPECT_EQ(oxaTreeFind(h.tree->first, second, nullptr, "zz", "t", 1, 0), nullptr);
}

// Neighbours with the same path share one element. The "#{1" and "#{2" endings keep the two hits
// apart and are dropped from the element name, so title and score fall into one vorn:hit and the
// second title opens another.
TEST(OxaTree, XmlGroupsConsecutiveNodesOfOnePath) {
  TreeHolder h;
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, nullptr, "vorn:numhits", "2", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "vorn:hit#{1", "title", "A", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "vorn:hit#{1", "score", "9", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "vorn:hit#{2", "title", "B", nullptr), 0);
  std::string xml = toXml(h.tree);
  EXPECT_EQ(xml,
            "<vorn:numhits>2</vorn:numhits><vorn:hit><title>A</title><score>9</score></vorn:hit>"
            "<vorn:hit><title>B</title></vorn:hit>");
  EXPECT_TRUE(wellFormed(xml));
}

// The writer keeps elements open while the next path shares them and closes only what differs.
// Each node below adds one case to a single expected string, so the order of the adds is part of
// the test.
TEST(OxaTree, XmlNestingSelfNodesAttributesAndEmptyValues) {
  TreeHolder h;
  OxaTreeNode *node = nullptr;
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a/b", nullptr, "text", &node), 0);
  // The attribute of a nameless node lands on the path's own element, here b. OXA_TREE_QUOTES also
  // escapes both kinds of quote, needed because the value is written between double quotes.
  ASSERT_EQ(oxaTreeSetInList(&node->attributes, nullptr, OXA_TREE_QUOTES, nullptr, "k", "x\"<'",
                             nullptr),
            0);
  // An empty value gives a self-closing element, which can still carry attributes.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a/b", "empty", "", &node), 0);
  ASSERT_EQ(oxaTreeSetInList(&node->attributes, nullptr, OXA_TREE_QUOTES, nullptr, "n", "1",
                             nullptr),
            0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a/b/c#{1", "d", "1", nullptr), 0);
  // From "a/b/c#{1" to "a/b/c#{2" only c is closed and reopened; a and b stay open, and "tail"
  // then goes straight into b.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a/b/c#{2", "d", "2", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a/b", "tail", "t", nullptr), 0);
  // Paths are compared by whole steps: "ab" shares a letter with "a/b" but no element, so both b
  // and a are closed first.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "ab", "other", "o", nullptr), 0);
  // An empty name, unlike a null one, writes the value as bare text. Without OXA_TREE_ESCAPED its
  // "&" is escaped once more, giving "&amp;amp;".
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, nullptr, "", "bare&amp;", nullptr), 0);
  // This path was closed earlier, so a and b are opened a second time; nodes are not gathered from
  // across the list.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a/b", "again", "g", nullptr), 0);
  std::string xml = toXml(h.tree);
  EXPECT_EQ(xml,
            "<a><b k=\"x&quot;&lt;&apos;\">text<empty n=\"1\" /><c><d>1</d></c><c><d>2</d></c>"
            "<tail>t</tail></b></a><ab><other>o</other></ab>bare&amp;amp;"
            "<a><b><again>g</again></b></a>");
  EXPECT_TRUE(wellFormed(xml));
}

// An empty tree is a success that writes nothing, while a null tree or a null buffer is an error.
TEST(OxaTree, EmptyTreeWritesNothing) {
  TreeHolder h;
  EXPECT_EQ(toXml(h.tree), "");
  EXPECT_EQ(toText(h.tree), "");
  StringBuffer *b = strbufCreate("");
  EXPECT_EQ(oxaTreeToXml(nullptr, b), OXA_TREE_MISSING);
  EXPECT_EQ(oxaTreeToXml(h.tree, nullptr), OXA_TREE_MISSING);
  strbufFree(b);
}

TEST(OxaTree, NumbersAndBooleans) {
  TreeHolder h;
  OxaTreeNode *node = nullptr;
  struct Case {
    double value;
    int decimals;
    // Decimals are held between 0 and 10: 15 gives ten digits and -3 gives none. The tie 2.5 then
    // rounds to the even "2". A null expectation means only the length is checked.
    const char *expected;
  } cases[] = {{3.14159, 2, "3.14"}, {3.14159, 15, "3.1415900000"}, {2.5, -3, "2"},
               {-0.125, 3, "-0.125"}, {1e300, 0, nullptr}};
  for (const Case &c : cases) {
    ASSERT_EQ(oxaTreeAddDouble(h.tree, 0, nullptr, "d", c.value, c.decimals, &node), 0);
    if (c.expected) {
      EXPECT_STREQ(node->value, c.expected);
    } else {
      // 1e300 has 301 digits before the point, so the number's text must not be cut to a short
      // fixed size.
      EXPECT_EQ(strlen(node->value), 301u);
    }
  }
  // With a bool or a number the caller hands over no text, so OXA_TREE_TAKE_VALUE must make no
  // difference. Any non-zero value, such as 5, is true.
  ASSERT_EQ(oxaTreeAddBool(h.tree, OXA_TREE_TAKE_VALUE, nullptr, "b", 5, &node), 0);
  EXPECT_STREQ(node->value, "true");
  ASSERT_EQ(oxaTreeAddBool(h.tree, 0, nullptr, "b", 0, &node), 0);
  EXPECT_STREQ(node->value, "false");
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  ASSERT_EQ(oxaTreeAddInt(h.tree, OXA_TREE_TAKE_VALUE, nullptr, "i", -2147483647 - 1, &node), 0);
  EXPECT_STREQ(node->value, "-2147483648");
  ASSERT_EQ(oxaTreeAddLong(h.tree, 0, nullptr, "l", 1234567L, &node), 0);
  EXPECT_STREQ(node->value, "1234567");
}

TEST(OxaTree, TextFormSortsBySection) {
  TreeHolder h;
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "b", "x", "1", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, nullptr, "top", "t", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "a", "y", "2", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "b", "z", "3", nullptr), 0);
  // Nodes without a path come first under [Default], then the sections in sorted order. Within a
  // section the order of adding stays: x before z.
  EXPECT_EQ(toText(h.tree), "[Default]\ntop=t\n[a]\ny=2\n[b]\nx=1\nz=3\n");
  // The list was relinked in that order.
  EXPECT_STREQ(h.tree->first->name, "top");
  TreeHolder g;
  ASSERT_EQ(oxaTreeAddString(g.tree, 0, "s", "k", "v", nullptr), 0);
  // No [Default] heading appears when there is no top-level node.
  EXPECT_EQ(toText(g.tree), "[s]\nk=v\n");
}

TEST(OxaTree, XmlIsConvertedToTheOutputEncoding) {
  TreeHolder h;
  ConversionContext context{};
  std::string tables = std::string(TAMRIX_SOURCE_DIR) + "/foundation/tables";
  // Points into the local string, which must outlive every conversion that uses the context.
  context.tableDirectory = const_cast<char *>(tables.c_str());
  context.languageType = -1;
  ASSERT_EQ(oxaTreeSetEncoding(h.tree, CHARSET_ASCII, CHARSET_UTF8, &context), 0);
  EXPECT_STREQ(h.tree->outputEncodingName, charsetGetIanaName(CHARSET_UTF8));
  // Path, name and value are all converted. The input bytes are above 127 although the input id is
  // CHARSET_ASCII: 0xe9 becomes é, and 0x80 the euro sign, as in Windows-1252.
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "caf\xe9", "n\xe4me", "\xe9t\xe9 & \x80", nullptr), 0);
  std::string xml = toXml(h.tree);
  EXPECT_EQ(xml, "<caf\xc3\xa9><n\xc3\xa4me>\xc3\xa9t\xc3\xa9 &amp; \xe2\x82\xac</n\xc3\xa4me>"
                 "</caf\xc3\xa9>");
  std::string path = testTempDir() + "/utf8.xml";
  testWriteFile(path, "<?xml version='1.0' encoding='UTF-8' ?>" + xml);
  EXPECT_EQ(testRunCommand("xmllint --noout '" + path + "'"), 0);

  // Equal ids: as it is; no conversion set: unconverted by the caller.
  ASSERT_EQ(oxaTreeSetEncoding(h.tree, CHARSET_UTF8, CHARSET_UTF8, &context), 0);
  StringBuffer *b = strbufCreate("");
  // A result of 1 means the text was put into the buffer. With equal ids the byte goes in
  // unchanged, although 0xe9 alone is not valid UTF-8. A result of 0 tells the caller to write the
  // text itself.
  EXPECT_EQ(oxaTreeConvertText(b, h.tree, "\xe9", 1), 1);
  EXPECT_EQ(b->length, 1);
  TreeHolder plain;
  EXPECT_EQ(oxaTreeConvertText(b, plain.tree, "x", 1), 0);
  strbufFree(b);
  EXPECT_EQ(oxaTreeSetEncoding(h.tree, 0, 1, nullptr), OXA_TREE_BAD_ARGUMENT);
}

TEST(OxaTree, FreeNodesClearsTheListAndAttributes) {
  TreeHolder h;
  OxaTreeNode *node = nullptr;
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, "p", "n", "v", &node), 0);
  ASSERT_EQ(oxaTreeSetInList(&node->attributes, nullptr, 0, nullptr, "a", "1", nullptr), 0);
  // Replace works in an attribute list too: the one entry gets the new value and no second "a"
  // appears.
  ASSERT_EQ(oxaTreeSetInList(&node->attributes, nullptr, OXA_TREE_REPLACE, nullptr, "a", "2",
                             nullptr),
            0);
  EXPECT_STREQ(node->attributes->value, "2");
  EXPECT_EQ(node->attributes->next, nullptr);
  // Frees the nodes along with their attributes and clears the head, so node must not be used
  // after this.
  oxaTreeFreeNodes(&h.tree->first);
  EXPECT_EQ(h.tree->first, nullptr);
  oxaTreeFreeNodes(nullptr);
  OxaTree *none = nullptr;
  oxaTreeDestroy(&none);
  oxaTreeDestroy(nullptr);
}

// Exhausted memory gives a result code, never an exception, and leaves the
// list and the buffer as they were.
TEST(OxaTree, ExhaustedMemoryIsAResultCode) {
  TreeHolder h;
  // Long enough that a std::string copy needs the heap; a short text could sit inside the string
  // object and the failure would not be met.
  const std::string longPath = "vorn:hit#{1/a/rather/long/path/for/a/heap/copy";
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, longPath.c_str(), "t", "x", nullptr), 0);
  ASSERT_EQ(oxaTreeAddString(h.tree, 0, nullptr, "n", "1", nullptr), 0);
  StringBuffer *b = strbufCreate("");
  // Results are kept in plain ints and checked after the scope ends, because the test macros may
  // need memory themselves.
  int added = 0, listed = 0, xml = 0, text = 0;
  OxaTreeNode *first = h.tree->first;
  {
    nomemory::Scope scope;
    added = oxaTreeAddString(h.tree, 0, longPath.c_str(), "u", "y", nullptr);
    listed = oxaTreeSetInList(&first->attributes, nullptr, 0, longPath.c_str(), "k", "v", nullptr);
    xml = oxaTreeToXml(h.tree, b);
    text = oxaTreeToText(&h.tree->first, b);
  }
  EXPECT_EQ(added, OXA_TREE_NO_NODE);
  EXPECT_EQ(listed, OXA_TREE_NO_NODE);
  EXPECT_EQ(xml, OXA_TREE_NO_MEMORY);
  EXPECT_EQ(text, OXA_TREE_NO_MEMORY);
  EXPECT_EQ(b->length, 0);
  EXPECT_EQ(countNodes(h.tree), 2);
  EXPECT_EQ(h.tree->first, first);
  EXPECT_EQ(first->attributes, nullptr);
  strbufFree(b);
  // The tree is still usable once memory is back. In the first step of the path "#{1" is cut off
  // and the rest become nested elements.
  EXPECT_EQ(toXml(h.tree), "<vorn:hit><a><rather><long><path><for><a><heap><copy><t>x</t></copy>"
                           "</heap></a></for></path></long></rather></a></vorn:hit><n>1</n>");
}

}  // namespace
