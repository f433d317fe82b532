/*
 * Keeps response data as a singly linked list of name/value nodes, with nested XML elements
 * expressed only through each node's slash-separated path, and turns the list into XML or
 * sectioned "name=value" text. The typed add functions format their value and pass through
 * oxaTreeAddString to oxaTreeAddNode, which does the placement, escaping and copying. Because
 * values are escaped when stored, the XML writer copies them unchanged and converts the finished
 * text once. Node order matters: only neighbouring nodes share an open element. The tree's last
 * pointer is a cursor that saves walking the list for each addition.
 */
#include "oxa/oxatree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>
#include <new>

#include "foundation/charset.h"
#include "foundation/entity.h"
#include "foundation/mem.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"

namespace {

// Changes only ASCII letters, in place, so other bytes stay as they are. NULL is accepted because
// a node without a path passes its NULL path copy here.
void oxaTreeLowerText(char *text) {
  for (char *p = text; p && *p; p++)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
}

// The part of a name or segment that is written: up to its "#{".
std::string_view oxaTreeBareName(std::string_view name) {
  // "item#{2}" gives "item". Nodes can thus have different stored names, so that a replace tells
  // them apart, and still be written as the same element.
  size_t cut = name.find("#{");
  return cut == std::string_view::npos ? name : name.substr(0, cut);
}

// With suffixFlag the node's name is cut but the wanted name is not, so a wanted name that itself
// contains "#{" matches nothing. Without it the full stored names must be equal.
bool oxaTreeNameMatches(const OxaTreeNode *node, const char *name, int suffixFlag) {
  if (!node->name || !name) return false;
  if (!suffixFlag) return strcmp(node->name, name) == 0;
  return oxaTreeBareName(node->name) == std::string_view(name);
}

// exact: the node's path must be the path (NULL only for NULL); otherwise a
// NULL path matches any node and a given one matches its own path and the
// paths below it.
bool oxaTreePathMatches(const OxaTreeNode *node, const char *path, bool exact) {
  if (exact) {
    if (!path || !node->path) return !path && !node->path;
    return strcmp(node->path, path) == 0;
  }
  if (!path) return true;
  if (!node->path) return false;
  size_t n = strlen(path);
  if (strncmp(node->path, path, n) != 0) return false;
  // The byte after the prefix decides: the path "a/b" matches "a/b" and "a/b/c" but not "a/bc". A
  // wanted path therefore has to come without a trailing '/'.
  return node->path[n] == '\0' || node->path[n] == '/';
}

// Searches from first to the end of the list and, with wrap, goes on from wrapStart up to first.
// *ppLastSeen is set only when the search reaches the end, so a caller that gets NULL can link a
// new node there without another walk.
OxaTreeNode *oxaTreeFindNode(OxaTreeNode *wrapStart, OxaTreeNode *first, OxaTreeNode **ppLastSeen,
                             const char *path, const char *name, int wrap, int suffixFlag,
                             bool exactPath) {
  if (!first) return nullptr;
  OxaTreeNode *node = first;
  bool wrapped = false;
  while (node) {
    if (oxaTreeNameMatches(node, name, suffixFlag) && oxaTreePathMatches(node, path, exactPath))
      return node;
    if (!node->next) {
      if (ppLastSeen) *ppLastSeen = node;
      // When the search began at wrapStart the whole list has been seen already; the wrapped flag
      // also limits the search to one extra round.
      if (!wrap || wrapped || !wrapStart || wrapStart == first) return nullptr;
      wrapped = true;
      node = wrapStart;
    } else {
      node = node->next;
    }
    // Back at the starting node: the rest of the list was checked before the wrap.
    if (wrapped && node == first) return nullptr;
  }
  return nullptr;
}

// The escaped (or stored as is) form of the value, as a new string.
char *oxaTreeMakeValue(const char *value, int flags, bool inList) {
  // OXA_TREE_ESCAPED means the caller's value is already markup or escaped text; escaping it again
  // would turn "&amp;" into "&amp;amp;". Either way the result is a separate allocation that the
  // caller must free or store.
  if (flags & OXA_TREE_ESCAPED) return strDup(value);
  if (!*value) return strDup("");
  if (inList && (flags & OXA_TREE_QUOTES)) return entityEscapeQuotes(value, 1);
  return entityEscape(value);
}

// Attributes are nodes themselves, so they are freed through the same list routine. Name and value
// belong to the node only when owned is set; otherwise they are borrowed and must not be freed.
// The path is the node's own in both cases.
void oxaTreeFreeNode(OxaTreeNode *node) {
  oxaTreeFreeNodes(&node->attributes);
  if (node->owned) {
    free(node->name);
    free(node->value);
  }
  free(node->path);
  free(node);
}

// Shared core of oxaTreeAdd and oxaTreeSetInList. Replace and append first look for a node with
// the same path and name and change its value; if there is none, they create a node at the end
// like a plain add. Replace and append take precedence over OXA_TREE_FRONT. inList selects the
// code for missing arguments and lets OXA_TREE_QUOTES take effect.
int oxaTreeAddNode(OxaTreeNode **ppList, OxaTreeNode **ppCursor, int flags, const char *path,
                   const char *name, const char *value, OxaTreeNode **ppNode, bool inList) {
  const int missing = inList ? OXA_TREE_BAD_ARGUMENT : OXA_TREE_MISSING;
  // With OXA_TREE_TAKE_VALUE the caller gives up the value, which must come from malloc. The guard
  // stands before the first allocation and return, so the value is freed on errors and exceptions
  // too; the node keeps its own copy.
  char *takenValue = (flags & OXA_TREE_TAKE_VALUE) ? const_cast<char *>(value) : nullptr;
  struct ValueGuard {
    char *text;
    ~ValueGuard() { free(text); }
  } guard{takenValue};

  // 1. The path without trailing '/'; only slashes count as none.
  std::string pathText;
  bool hasPath = false;
  if (path) {
    pathText = path;
    while (!pathText.empty() && pathText.back() == '/') pathText.pop_back();
    hasPath = !pathText.empty();
  }
  // A path without a name addresses the path's element itself: the value is later written directly
  // between that element's tags.
  if (hasPath && (!name || !*name)) name = OXA_TREE_SELF_NAME;
  // 2. Missing holder, value or name.
  if (!ppList || !value || !name) return missing;
  if (ppNode) *ppNode = nullptr;
  const char *pathArg = hasPath ? pathText.c_str() : nullptr;

  // 3. Placement: an existing node for replace and append.
  OxaTreeNode *found = nullptr;
  OxaTreeNode *lastSeen = nullptr;
  if (*ppList && (flags & (OXA_TREE_REPLACE | OXA_TREE_APPEND))) {
    // Append starts at the cursor, as the node to extend is often the one just added, and wraps to
    // cover the nodes before it. Replace scans once from the head.
    bool fromCursor = (flags & OXA_TREE_APPEND) && ppCursor && *ppCursor;
    OxaTreeNode *start = fromCursor ? *ppCursor : *ppList;
    found = oxaTreeFindNode(*ppList, start, &lastSeen, pathArg, name, fromCursor ? 1 : 0, 0, true);
  }

  // 4. The value.
  char *text = oxaTreeMakeValue(value, flags, inList);
  // The new text is complete before the list is changed, so a failure here leaves the list alone.
  // It is also a copy, so a value pointing into the found node survives the free below.
  if (!text) return OXA_TREE_NO_NODE;

  if (found) {
    // 5. Append to or replace the value; the node becomes owned.
    if (!found->owned) {
      // Both copies first, so that a failure leaves the node as it was.
      char *nameCopy = strDup(found->name ? found->name : "");
      // Only append needs the old value. For replace the copy stays NULL, so the later free does
      // nothing and the borrowed value is just dropped, not freed.
      char *valueCopy =
          (flags & OXA_TREE_APPEND) ? strDup(found->value ? found->value : "") : nullptr;
      if (!nameCopy || ((flags & OXA_TREE_APPEND) && !valueCopy)) {
        free(nameCopy);
        free(valueCopy);
        free(text);
        return OXA_TREE_NO_NODE;
      }
      found->name = nameCopy;
      found->value = valueCopy;
      found->owned = 1;
    }
    if (flags & OXA_TREE_APPEND) {
      size_t oldLength = found->value ? strlen(found->value) : 0;
      size_t addLength = strlen(text);
      // Both parts are already in stored form, so they are joined without further escaping. "ab"
      // and "cd" need 2 + 2 + 1 = 5 bytes; the second memcpy brings the terminator along.
      char *joined = static_cast<char *>(malloc(oldLength + addLength + 1));
      if (!joined) {
        free(text);
        return OXA_TREE_NO_NODE;
      }
      if (oldLength) memcpy(joined, found->value, oldLength);
      memcpy(joined + oldLength, text, addLength + 1);
      free(found->value);
      free(text);
      found->value = joined;
    } else {
      free(found->value);
      found->value = text;
    }
    // The changed node may lie anywhere in the list, so the cursor is reset and the next search or
    // add starts from the head.
    if (ppCursor) *ppCursor = nullptr;
    if (ppNode) *ppNode = found;
    return OXA_TREE_OK;
  }

  // 6. A new node with copies of the name and the path.
  auto *node = static_cast<OxaTreeNode *>(memAllocZero(sizeof(OxaTreeNode)));
  char *nameCopy = strDup(name);
  char *pathCopy = pathArg ? strDup(pathArg) : nullptr;
  // Whichever allocations succeeded are released together; free accepts NULL for the others.
  // Nothing has been linked yet.
  if (!node || !nameCopy || (pathArg && !pathCopy)) {
    free(node);
    free(nameCopy);
    free(pathCopy);
    free(text);
    return OXA_TREE_NO_NODE;
  }
  if (flags & OXA_TREE_LOWER_NAME) oxaTreeLowerText(nameCopy);
  if (flags & OXA_TREE_LOWER_PATH) oxaTreeLowerText(pathCopy);
  node->name = nameCopy;
  node->path = pathCopy;
  node->value = text;
  node->owned = 1;

  bool atEnd = true;
  if (!*ppList) {
    *ppList = node;
  } else if (flags & (OXA_TREE_REPLACE | OXA_TREE_APPEND)) {
    // Not found: after the last node the search saw, which is the list's end.
    OxaTreeNode *tail = lastSeen ? lastSeen : *ppList;
    while (tail->next) tail = tail->next;
    tail->next = node;
  } else if (flags & OXA_TREE_FRONT) {
    node->next = *ppList;
    *ppList = node;
    atEnd = false;
  } else {
    // The cursor is trusted as the tail only while it has no successor, which makes consecutive
    // adds cheap. It may have one after oxaTreeToText has reordered the list; then the walk starts
    // at the head.
    OxaTreeNode *tail = (ppCursor && *ppCursor && !(*ppCursor)->next) ? *ppCursor : *ppList;
    while (tail->next) tail = tail->next;
    tail->next = node;
  }
  // 7. The cursor follows nodes created at the end.
  if (ppCursor) *ppCursor = atEnd ? node : nullptr;
  if (ppNode) *ppNode = node;
  return OXA_TREE_OK;
}

// Writes text, converted to the output encoding when the tree converts.
void oxaTreeAppendConverted(StringBuffer *out, const OxaTree *tree, std::string_view text) {
  // Falls back to the unconverted bytes when no encodings are set or the conversion fails, so the
  // text is written in either case.
  if (text.empty()) return;
  if (!oxaTreeConvertText(out, tree, text.data(), static_cast<int32_t>(text.size())))
    strbufAppendBytes(out, text.data(), static_cast<int32_t>(text.size()));
}

// Collects the XML in a string first, so running out of memory midway leaves the caller's buffer
// untouched.
struct OxaTreeWriter {
  std::string xml;

  void writeAttributes(const OxaTreeNode *node) {
    // Attribute values are written as stored, without escaping here, so they must have been stored
    // in a form that is valid between double quotes.
    for (const OxaTreeNode *a = node->attributes; a; a = a->next) {
      if (!a->name || !*a->name) continue;
      xml += ' ';
      xml += a->name;
      xml += "=\"";
      if (a->value) xml += a->value;
      xml += '"';
    }
  }

  // A child or top-level element; "<>" nodes and nodes with an empty name
  // give their value only.
  void writeElement(const OxaTreeNode *node, bool inGroup) {
    std::string_view name = node->name ? node->name : "";
    const char *value = node->value ? node->value : "";
    if (name.empty() || name == OXA_TREE_SELF_NAME) {
      xml += value;
      return;
    }
    std::string_view bare = oxaTreeBareName(name);
    xml += '<';
    xml += bare;
    writeAttributes(node);
    // An empty value gives "<x />" inside a path group but "<x></x>" at the top level.
    if (inGroup && !*value) {
      xml += " />";
      return;
    }
    xml += '>';
    xml += value;
    xml += "</";
    xml += bare;
    xml += '>';
  }

  // Splits a path into element names, dropping empty segments and "#{" suffixes: "/a/b#{1}" gives
  // "a" and "b". The views point into the node's path and are valid only as long as it is.
  static std::vector<std::string_view> segmentsOf(std::string_view path) {
    std::vector<std::string_view> segments;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    size_t start = 0;
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) slash = path.size();
      std::string_view segment = oxaTreeBareName(path.substr(start, slash - start));
      if (!segment.empty()) segments.push_back(segment);
      start = slash + 1;
    }
    return segments;
  }

  // Writes the run of nodes that starts at node and lies in its path (or
  // below it); the path's segments after the first `opened` bytes (the part
  // an outer group opened) are opened and closed here. Returns the first node
  // after the run.
  const OxaTreeNode *writeGroup(const OxaTreeNode *node, size_t opened) {
    // The caller must pass a node that has a path. Nodes x in "a", y in "a/b" and z in "a" give
    // <a><x/><b><y/></b><z/></a> in outline: the nested call gets opened = 2 and opens only "b".
    // If "a/b" came first, its group would open and close both elements, and a second <a> would
    // follow.
    std::string_view path = node->path;
    std::vector<std::string_view> segments =
        segmentsOf(path.substr(std::min(opened, path.size())));
    for (size_t i = 0; i < segments.size(); i++) {
      xml += '<';
      xml += segments[i];
      // Only the first node of the run can put attributes on the group's innermost element, and
      // only if it is the self node, because the start tag is written before later nodes are read.
      if (i + 1 == segments.size() && node->name && strcmp(node->name, OXA_TREE_SELF_NAME) == 0)
        writeAttributes(node);
      xml += '>';
    }
    const OxaTreeNode *n = node;
    // The first pass always meets the starting node, whose path is equal, so each call consumes at
    // least one node. That is what ends the recursion and the loop in oxaTreeToXml.
    while (n && n->path) {
      std::string_view p = n->path;
      if (p == path) {
        writeElement(n, true);
        n = n->next;
      } else if (p.size() > path.size() && p.substr(0, path.size()) == path &&
                 p[path.size()] == '/') {
        // The extra 1 skips the '/' after the outer path, so the inner group sees only the
        // remaining segments.
        n = writeGroup(n, path.size() + 1);
      } else {
        break;
      }
    }
    // The index is unsigned, so it is tested before it is decremented; elements close in reverse
    // order.
    for (size_t i = segments.size(); i-- > 0;) {
      xml += "</";
      xml += segments[i];
      xml += '>';
    }
    return n;
  }
};

}  // namespace

// The holder must contain NULL, so an existing tree is not overwritten and lost. The other
// functions rely on conversion being set for the tree's whole life.
int oxaTreeCreate(OxaTree **ppTree) {
  if (!ppTree || *ppTree) return OXA_TREE_NO_NODE;
  auto *tree = static_cast<OxaTree *>(memAllocZero(sizeof(OxaTree)));
  auto *context = static_cast<ConversionContext *>(memAllocZero(sizeof(ConversionContext)));
  if (!tree || !context) {
    free(tree);
    free(context);
    return OXA_TREE_NO_NODE;
  }
  context->languageType = -1;
  tree->conversion = context;
  // Negative ids mean no encoding is chosen: oxaTreeConvertText then declines and the XML is
  // written unconverted.
  tree->sourceEncodingId = -1;
  tree->outputEncodingId = -1;
  *ppTree = tree;
  return OXA_TREE_OK;
}

// The last pointer needs no free of its own, since it points into the node list. An empty holder
// is accepted, and clearing it makes a second call harmless.
void oxaTreeDestroy(OxaTree **ppTree) {
  if (!ppTree || !*ppTree) return;
  OxaTree *tree = *ppTree;
  oxaTreeFreeNodes(&tree->first);
  free(tree->outputEncodingName);
  if (tree->conversion) free(tree->conversion->tableDirectory);
  free(tree->conversion);
  free(tree);
  *ppTree = nullptr;
}

// Clears the list head but knows nothing of cursors, so a caller that keeps one into this list
// must drop it.
void oxaTreeFreeNodes(OxaTreeNode **ppFirst) {
  if (!ppFirst) return;
  OxaTreeNode *node = *ppFirst;
  while (node) {
    // The successor is read before the node is freed.
    OxaTreeNode *next = node->next;
    oxaTreeFreeNode(node);
    node = next;
  }
  *ppFirst = nullptr;
}

// Makes both copies before releasing the old strings, so a failure keeps the former settings, and
// passing the tree's own conversion context works. An invalid outputId is still stored, but leaves
// the encoding name NULL.
int oxaTreeSetEncoding(OxaTree *tree, int32_t sourceId, int32_t outputId,
                       const ConversionContext *context) {
  if (!tree || !context) return OXA_TREE_BAD_ARGUMENT;
  char *directory = context->tableDirectory ? strDup(context->tableDirectory) : nullptr;
  char *name = charsetIsValidEncoding(outputId) ? strDup(charsetGetIanaName(outputId)) : nullptr;
  if ((context->tableDirectory && !directory) || (charsetIsValidEncoding(outputId) && !name)) {
    free(directory);
    free(name);
    return OXA_TREE_NO_MEMORY;
  }
  free(tree->conversion->tableDirectory);
  tree->conversion->tableDirectory = directory;
  tree->conversion->languageType = context->languageType;
  free(tree->outputEncodingName);
  tree->outputEncodingName = name;
  tree->sourceEncodingId = sourceId;
  tree->outputEncodingId = outputId;
  return OXA_TREE_OK;
}

int oxaTreeAdd(OxaTreeNode **ppList, OxaTreeNode **ppCursor, int flags, const char *path,
               const char *name, const char *value, OxaTreeNode **ppNode) {
  try {
    return oxaTreeAddNode(ppList, ppCursor, flags & ~OXA_TREE_QUOTES, path, name, value, ppNode,
                          false);
  } catch (const std::bad_alloc &) {  // the work copy of the path; the list is untouched
    return OXA_TREE_NO_NODE;
  }
}

// Works on a bare node list, such as a node's attributes, and differs from oxaTreeAdd in honouring
// OXA_TREE_QUOTES and in answering OXA_TREE_BAD_ARGUMENT for missing arguments.
int oxaTreeSetInList(OxaTreeNode **ppList, OxaTreeNode **ppCursor, int flags, const char *path,
                     const char *name, const char *value, OxaTreeNode **ppNode) {
  try {
    return oxaTreeAddNode(ppList, ppCursor, flags, path, name, value, ppNode, true);
  } catch (const std::bad_alloc &) {
    return OXA_TREE_NO_NODE;
  }
}

int oxaTreeAddString(OxaTree *tree, int flags, const char *path, const char *name,
                     const char *value, OxaTreeNode **ppNode) {
  if (!tree) {
    // Ownership passed with the call, so the value is released even though there is no tree to add
    // it to.
    if (flags & OXA_TREE_TAKE_VALUE) free(const_cast<char *>(value));
    return OXA_TREE_MISSING;
  }
  return oxaTreeAdd(&tree->first, &tree->last, flags, path, name, value, ppNode);
}

int oxaTreeAddBool(OxaTree *tree, int flags, const char *path, const char *name, int value,
                   OxaTreeNode **ppNode) {
  // The text is a literal here and a local buffer in the number variants. OXA_TREE_TAKE_VALUE is
  // removed because it would make the core call free on memory that did not come from malloc.
  return oxaTreeAddString(tree, flags & ~OXA_TREE_TAKE_VALUE, path, name,
                          value ? "true" : "false", ppNode);
}

int oxaTreeAddLong(OxaTree *tree, int flags, const char *path, const char *name, long value,
                   OxaTreeNode **ppNode) {
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  return oxaTreeAddString(tree, flags & ~OXA_TREE_TAKE_VALUE, path, name, text, ppNode);
}

int oxaTreeAddInt(OxaTree *tree, int flags, const char *path, const char *name, int32_t value,
                  OxaTreeNode **ppNode) {
  // The longest value, "-2147483648", takes 11 characters and the terminator.
  char text[16];
  snprintf(text, sizeof text, "%d", static_cast<int>(value));
  return oxaTreeAddString(tree, flags & ~OXA_TREE_TAKE_VALUE, path, name, text, ppNode);
}

int oxaTreeAddDouble(OxaTree *tree, int flags, const char *path, const char *name, double value,
                     int32_t decimals, OxaTreeNode **ppNode) {
  // Decimals are clamped to 0 through 10. The length is measured first because "%f" writes large
  // values in full: 1e300 needs 301 digits before the point. For 3.14159 with 2 decimals, needed
  // is 4 and 5 bytes are allocated for "3.14".
  int n = decimals < 0 ? 0 : (decimals > 10 ? 10 : decimals);
  int needed = snprintf(nullptr, 0, "%.*f", n, value);
  if (needed < 0) return OXA_TREE_NO_MEMORY;
  char *text = static_cast<char *>(malloc(static_cast<size_t>(needed) + 1));
  if (!text) return OXA_TREE_NO_MEMORY;
  snprintf(text, static_cast<size_t>(needed) + 1, "%.*f", n, value);
  int result = oxaTreeAddString(tree, flags & ~OXA_TREE_TAKE_VALUE, path, name, text, ppNode);
  free(text);
  return result == OXA_TREE_NO_NODE ? OXA_TREE_NO_MEMORY : result;
}

// Uses the loose path rule: a NULL path finds the name anywhere, and a given path also covers the
// paths below it. The add functions search by exact path instead.
OxaTreeNode *oxaTreeFind(OxaTreeNode *wrapStart, OxaTreeNode *first, OxaTreeNode **ppLastSeen,
                         const char *path, const char *name, int wrap, int suffixFlag) {
  return oxaTreeFindNode(wrapStart, first, ppLastSeen, path, name, wrap, suffixFlag, false);
}

// Walks the list once. A node without a path is written alone; one with a path hands over to
// writeGroup, which returns the first node it did not consume.
int oxaTreeToXml(OxaTree *tree, StringBuffer *buffer) {
  if (!tree || !buffer) return OXA_TREE_MISSING;
  try {
    OxaTreeWriter writer;
    const OxaTreeNode *node = tree->first;
    while (node) {
      if (!node->path) {
        writer.writeElement(node, false);
        node = node->next;
      } else {
        node = writer.writeGroup(node, 0);
      }
    }
    // The markup is ASCII; converting the whole text at once keeps multi-byte
    // and stateful output encodings intact.
    oxaTreeAppendConverted(buffer, tree, writer.xml);
  } catch (const std::bad_alloc &) {  // nothing appended, the tree unchanged
    return OXA_TREE_NO_MEMORY;
  }
  return OXA_TREE_OK;
}

// Sorts the nodes by path and leaves the list in that order, so a later oxaTreeToXml sees the new
// order too. x=1 without a path, y=2 in "b" and z=3 in "a" give "[Default]", "x=1", "[a]", "z=3",
// "[b]", "y=2", one per line.
int oxaTreeToText(OxaTreeNode **ppFirst, StringBuffer *buffer) {
  if (!ppFirst || !buffer) return OXA_TREE_MISSING;
  std::vector<OxaTreeNode *> nodes;
  try {
    for (OxaTreeNode *n = *ppFirst; n; n = n->next) nodes.push_back(n);
    if (nodes.empty()) return OXA_TREE_OK;
    // The stable sort keeps nodes of one path in their order of insertion. Nodes without a path
    // compare lowest, which puts them under "[Default]" at the top.
    std::stable_sort(nodes.begin(), nodes.end(), [](const OxaTreeNode *a, const OxaTreeNode *b) {
      if (!a->path || !b->path) return !a->path && b->path;
      return strcmp(a->path, b->path) < 0;
    });
  } catch (const std::bad_alloc &) {  // before relinking: the list is as it was
    return OXA_TREE_NO_MEMORY;
  }
  // The whole text first, then one append: a failure appends nothing.
  std::string text;
  try {
    const char *section = nullptr;
    if (!nodes.front()->path) text += "[Default]\n";
    for (const OxaTreeNode *n : nodes) {
      // After the sort, equal paths are neighbours, so comparing with the previous section writes
      // each heading once.
      if (n->path && (!section || strcmp(section, n->path) != 0)) {
        text += "[";
        text += n->path;
        text += "]\n";
        section = n->path;
      }
      text += n->name ? n->name : "";
      text += "=";
      text += n->value ? n->value : "";
      text += "\n";
    }
  } catch (const std::bad_alloc &) {  // before relinking: the list is as it was
    return OXA_TREE_NO_MEMORY;
  }
  // Relinking only assigns pointers and cannot fail, so it waits until everything that can throw
  // is done.
  for (size_t i = 0; i < nodes.size(); i++) nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
  *ppFirst = nodes.front();
  strbufAppendBytes(buffer, text.data(), static_cast<int32_t>(text.size()));
  return buffer->data ? OXA_TREE_OK : OXA_TREE_NO_MEMORY;
}

// Returns 1 when it appended text and 0 when it appended nothing, so the caller can choose its own
// fallback. Equal encodings are copied straight through without calling the converter.
int oxaTreeConvertText(StringBuffer *buffer, const OxaTree *tree, const char *text, int32_t length) {
  if (!buffer || !tree || !text || length < 1 || !tree->conversion) return 0;
  if (tree->sourceEncodingId < 0 || tree->outputEncodingId < 0) return 0;
  if (tree->sourceEncodingId == tree->outputEncodingId) {
    strbufAppendBytes(buffer, text, length);
    return 1;
  }
  char *converted = nullptr;
  int convertedLength = 0;
  int rc = charsetConvert(tree->sourceEncodingId, tree->outputEncodingId, text, length, &converted,
                          &convertedLength, tree->conversion);
  // A converter may leave a buffer behind even when its result is unusable, so it is freed on this
  // path as well.
  if (rc != 0 || !converted || convertedLength < 1) {
    free(converted);
    return 0;
  }
  strbufAppendBytes(buffer, converted, convertedLength);
  free(converted);
  return 1;
}
