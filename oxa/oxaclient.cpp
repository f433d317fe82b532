/*
 * Keeps trees of client nodes whose data are text items in two linked lists, properties and
 * attributes; a node's own name and value are properties under reserved names. Typed setters
 * format their value and pass through oxaClientSetString to storeItem, while typed getters fetch
 * the text and parse it on each call. Items are stored under their exact name but looked up
 * without regard to case. Searches, the dump and the destruction walk the tree without recursion,
 * so depth does not use up the call stack. A single mutex, which callers can also take, covers the
 * emptying of response caches, not the nodes themselves.
 */
#include "oxa/oxaclient.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/entity.h"
#include "foundation/lrutable.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "service/configget.h"

namespace {

constexpr const char *kNodeName = "OXAO NODE NAME";
constexpr const char *kNodeValue = "OXAO NODE VALUE";
constexpr const char *kCommand = "OXAO COMMAND";
constexpr const char *kRetries = "OXAO RETRIES";
constexpr const char *kTimeout = "OXAO TIMEOUT";

// One lock for the whole process, and not recursive: a thread that holds it through oxaClientLock
// must not destroy a node that has a response cache, because freeCache takes it again.
std::mutex gClientLock;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool equalNoCase(std::string_view a, std::string_view b) { return strEqualNoCase(a, b) != 0; }

// Returns the first match in list order, so of two names differing only in case the one added
// earlier is found.
const OxaClientProperty *findNoCase(const OxaClientProperty *list, const char *name) {
  for (const OxaClientProperty *p = list; p; p = p->next)
    if (equalNoCase(p->name, name)) return p;
  return nullptr;
}

// Replaces the value of the item of that exact name, or appends a new item.
int storeItem(OxaClientProperty **list, const char *name, const char *value) {
  // The value is copied before the list is touched. A failure then leaves the old value in place,
  // and the caller may pass the very text that is about to be replaced.
  char *copy = strDup(value);
  if (!copy) return OXA_CLIENT_ERR_MEMORY;
  // Points at the link a new item has to be hung on: the list head when the list is empty,
  // otherwise the next field of the last item. An empty list therefore needs no case of its own.
  OxaClientProperty **tail = list;
  for (OxaClientProperty *p = *list; p; p = p->next) {
    if (std::strcmp(p->name, name) == 0) {
      std::free(p->value);
      p->value = copy;
      return OXA_CLIENT_OK;
    }
    tail = &p->next;
  }
  auto *item = static_cast<OxaClientProperty *>(std::calloc(1, sizeof(OxaClientProperty)));
  char *nameCopy = strDup(name);
  if (!item || !nameCopy) {
    std::free(item);
    std::free(nameCopy);
    std::free(copy);
    return OXA_CLIENT_ERR_MEMORY;
  }
  item->name = nameCopy;
  item->value = copy;
  *tail = item;
  return OXA_CLIENT_OK;
}

void freeItems(OxaClientProperty *p) {
  while (p) {
    OxaClientProperty *next = p->next;
    std::free(p->name);
    std::free(p->value);
    std::free(p);
    p = next;
  }
}

// The table's keys and values are heap blocks freed here, one pair at a time, before the table
// itself. A pop that yields neither key nor value marks the table as empty.
void freeCache(LruTable *cache) {
  if (!cache) return;
  std::lock_guard<std::mutex> guard(gClientLock);
  for (;;) {
    void *key = nullptr, *value = nullptr;
    lruPopOldest(cache, &key, &value);
    if (!key && !value) break;
    std::free(key);
    std::free(value);
  }
  lruDestroy(cache);
}

// Frees one node with its lists and cache but follows no tree links, so the caller must have read
// the links it still needs.
void freeNode(OxaClientNode *node) {
  freeItems(node->properties);
  freeItems(node->attributes);
  freeCache(node->responseCache);
  std::free(node->proxyHost);
  std::free(node->proxyUser);
  std::free(node->proxyPassword);
  std::free(node);
}

// Skips leading blanks and tabs and one '+' (from_chars does not take it).
const char *numberStart(const char *text) {
  while (*text == ' ' || *text == '\t') text++;
  // The sign is kept in front of a minus, so "+5" reads as 5 while "+-5" is no number and gives 0.
  if (text[0] == '+' && text[1] != '-') text++;
  return text;
}

// Parses the leading digits and ignores what follows: "12abc" gives 12 and "abc" gives 0. A number
// too large for 64 bits is clamped to the limit on its side instead of becoming 0.
int64_t readLong(const char *text) {
  const char *start = numberStart(text);
  long long value = 0;
  auto result = std::from_chars(start, start + std::strlen(start), value);
  if (result.ec == std::errc::result_out_of_range) return start[0] == '-' ? INT64_MIN : INT64_MAX;
  return result.ec == std::errc() ? static_cast<int64_t>(value) : 0;
}

// The property of a typed getter: 0 with *value, -4 absent, -5 empty.
int typedValue(const OxaClientNode *node, const char *name, const void *out, const char **value) {
  if (!node || !name || !*name || !out) return OXA_CLIENT_ERR_ARGUMENT;
  const OxaClientProperty *p = findNoCase(node->properties, name);
  if (!p) return OXA_CLIENT_ERR_ABSENT;
  // Only a text of length zero counts as empty; one made of blanks passes and is read as 0 by the
  // number getters.
  if (!*p->value) return OXA_CLIENT_ERR_EMPTY;
  *value = p->value;
  return OXA_CLIENT_OK;
}

// The node's own name is trimmed here, but the wanted name must arrive trimmed. A node without a
// name property does not match.
bool nameMatches(const OxaClientNode *node, std::string_view wanted) {
  const OxaClientProperty *p = findNoCase(node->properties, kNodeName);
  return p && equalNoCase(trimmed(p->value), wanted);
}

// Pre-order search from start: its descendants, and its following siblings
// too when withSiblings is set.
OxaClientNode *searchTree(const OxaClientNode *start, const char *name, bool withSiblings) {
  if (!start || !name) return nullptr;
  // Trimmed once for the whole walk; the view points into the caller's name.
  std::string_view wanted = trimmed(name);
  if (nameMatches(start, wanted)) return const_cast<OxaClientNode *>(start);
  try {
    std::vector<const OxaClientNode *> stack;
    if (withSiblings && start->nextSibling) stack.push_back(start->nextSibling);
    if (start->firstChild) stack.push_back(start->firstChild);
    while (!stack.empty()) {
      const OxaClientNode *n = stack.back();
      stack.pop_back();
      if (nameMatches(n, wanted)) return const_cast<OxaClientNode *>(n);
      // The sibling is pushed before the child so that the child is popped first. For a start R
      // with children A and B, and C below A, the order is R, A, C, B.
      if (n->nextSibling) stack.push_back(n->nextSibling);
      if (n->firstChild) stack.push_back(n->firstChild);
    }
  } catch (...) {  // no memory for the walk: nothing found
  }
  return nullptr;
}

}  // namespace

// ---- Objects ----

int oxaClientCreate(OxaClientNode **holder, int32_t kind) {
  // A holder that already points to a node is refused, so it must be cleared before the call.
  if (!holder || *holder || kind < OXA_CLIENT_CONNECTION || kind > OXA_CLIENT_RESULT)
    return OXA_CLIENT_ERR_ARGUMENT;
  auto *node = static_cast<OxaClientNode *>(std::calloc(1, sizeof(OxaClientNode)));
  if (!node) return OXA_CLIENT_ERR_ARGUMENT;
  node->kind = kind;
  node->proxyPort = -1;
  *holder = node;
  return OXA_CLIENT_OK;
}

// Also frees the siblings that follow the given node, and leaves the links of its parent and
// previous sibling untouched. It is therefore meant for the root of a tree, not for taking out a
// single child.
int oxaClientDestroy(OxaClientNode **holder) {
  if (!holder || !*holder) return OXA_CLIENT_ERR_ARGUMENT;
  // Without recursion and without memory of its own: a node's child chain is
  // spliced in before its following siblings, so the walk goes on through
  // one chain that holds every node not yet freed.
  OxaClientNode *node = *holder;
  *holder = nullptr;
  while (node) {
    OxaClientNode *next = node->nextSibling;
    if (node->firstChild) {
      // The last child may itself carry further siblings, so the real end of the chain is sought
      // before splicing. With children A and B under R, and C under A, the nodes are freed in the
      // order R, A, C, B.
      OxaClientNode *last = node->lastChild ? node->lastChild : node->firstChild;
      while (last->nextSibling) last = last->nextSibling;
      last->nextSibling = next;
      next = node->firstChild;
    }
    freeNode(node);
    node = next;
  }
  return OXA_CLIENT_OK;
}

// ---- Properties ----

int oxaClientSetString(OxaClientNode *node, const char *name, const char *value) {
  if (!node || !name || !*name || !value) return OXA_CLIENT_ERR_ARGUMENT;
  // A command gets the prefix unless it starts with a slash or already contains it somewhere:
  // "HELP" is stored as "ACTION=HELP". The property name must match exactly here, case included.
  if (std::strcmp(name, kCommand) == 0 && value[0] != '/' && !strFindNoCase(value, "ACTION=")) {
    char *prefixed = strFormatAlloc("ACTION=%s", value);
    if (!prefixed) return OXA_CLIENT_ERR_MEMORY;
    int rc = storeItem(&node->properties, name, prefixed);
    // storeItem made its own copy, so the temporary text is freed whatever the result.
    std::free(prefixed);
    return rc;
  }
  return storeItem(&node->properties, name, value);
}

int oxaClientSetInt(OxaClientNode *node, const char *name, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  return oxaClientSetString(node, name, text);
}

int oxaClientSetLong(OxaClientNode *node, const char *name, int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return oxaClientSetString(node, name, text);
}

int oxaClientSetBool(OxaClientNode *node, const char *name, int value) {
  return oxaClientSetString(node, name, value ? "true" : "false");
}

// Hands out a copy the caller must free. An empty property succeeds with an empty text here, while
// the typed getters report it as an error.
int oxaClientGetString(const OxaClientNode *node, const char *name, char **out) {
  if (!node || !name || !*name || !out) return OXA_CLIENT_ERR_ARGUMENT;
  const OxaClientProperty *p = findNoCase(node->properties, name);
  if (!p) return OXA_CLIENT_ERR_ABSENT;
  char *copy = strDup(p->value);
  if (!copy) return OXA_CLIENT_ERR_MEMORY;
  *out = copy;
  return OXA_CLIENT_OK;
}

// The returned pointer belongs to the node and is valid until the property is set again or the
// node is destroyed.
const char *oxaClientPeekString(const OxaClientNode *node, const char *name) {
  if (!node || !name) return nullptr;
  const OxaClientProperty *p = findNoCase(node->properties, name);
  return p ? p->value : nullptr;
}

int oxaClientGetInt(const OxaClientNode *node, const char *name, int32_t *out) {
  const char *value = nullptr;
  int rc = typedValue(node, name, out, &value);
  if (rc != OXA_CLIENT_OK) return rc;
  // Parsed in 64 bits first and then clamped, so "3000000000" gives 2147483647 rather than a
  // wrapped number.
  int64_t n = readLong(value);
  *out = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
  return OXA_CLIENT_OK;
}

int oxaClientGetLong(const OxaClientNode *node, const char *name, int64_t *out) {
  const char *value = nullptr;
  int rc = typedValue(node, name, out, &value);
  if (rc != OXA_CLIENT_OK) return rc;
  *out = readLong(value);
  return OXA_CLIENT_OK;
}

int oxaClientGetDouble(const OxaClientNode *node, const char *name, double *out) {
  const char *value = nullptr;
  int rc = typedValue(node, name, out, &value);
  if (rc != OXA_CLIENT_OK) return rc;
  const char *start = numberStart(value);
  double d = 0;
  // Trailing text is ignored, as in readLong, but a number out of range gives 0.0 instead of a
  // limit: "2.5x" reads as 2.5 and "1e999" as 0.0.
  auto result = std::from_chars(start, start + std::strlen(start), d);
  *out = result.ec == std::errc() ? d : 0.0;
  return OXA_CLIENT_OK;
}

int oxaClientGetBool(const OxaClientNode *node, const char *name, int *out) {
  const char *value = nullptr;
  int rc = typedValue(node, name, out, &value);
  if (rc != OXA_CLIENT_OK) return rc;
  *out = configParseBool(value);
  return OXA_CLIENT_OK;
}

// ---- Retries and time-out ----

int oxaClientSetRetries(OxaClientNode *node, int32_t n) {
  if (!node || n < 1) return OXA_CLIENT_ERR_ARGUMENT;
  return oxaClientSetInt(node, kRetries, n);
}

int32_t oxaClientGetRetries(const OxaClientNode *node) {
  int32_t n = 0;
  // The property can also be set directly as text, bypassing the check in oxaClientSetRetries. An
  // absent, empty or unreadable value, or one below 1, therefore falls back to the default.
  if (oxaClientGetInt(node, kRetries, &n) != OXA_CLIENT_OK || n < 1) return OXA_CLIENT_DEFAULT_RETRIES;
  return n;
}

int oxaClientSetTimeout(OxaClientNode *node, int32_t ms) {
  if (!node || ms < 0) return OXA_CLIENT_ERR_ARGUMENT;
  // Zero and other small values are raised to the minimum, while negative ones were refused above.
  // The getter does not apply this minimum to a value set directly as a property.
  if (ms <= OXA_CLIENT_MIN_TIMEOUT_MS) ms = OXA_CLIENT_MIN_TIMEOUT_MS;
  return oxaClientSetInt(node, kTimeout, ms);
}

int32_t oxaClientGetTimeout(const OxaClientNode *node) {
  int32_t ms = 0;
  if (oxaClientGetInt(node, kTimeout, &ms) != OXA_CLIENT_OK || ms <= 0) return OXA_CLIENT_DEFAULT_TIMEOUT_MS;
  return ms;
}

// ---- Attributes ----

int oxaClientSetAttribute(OxaClientNode *node, const char *name, const char *value) {
  // An attribute value may not be empty, unlike a property value.
  if (!node || !name || !*name || !value || !*value) return OXA_CLIENT_ERR_ARGUMENT;
  return storeItem(&node->attributes, name, value);
}

int oxaClientGetAttribute(const OxaClientNode *node, const char *name, char **out) {
  if (!node || !name || !*name || !out) return OXA_CLIENT_ERR_ARGUMENT;
  const OxaClientProperty *p = findNoCase(node->attributes, name);
  if (!p) return OXA_CLIENT_ERR_ABSENT;
  char *copy = strDup(p->value);
  if (!copy) return OXA_CLIENT_ERR_MEMORY;
  *out = copy;
  return OXA_CLIENT_OK;
}

// ---- Tree links ----

OxaClientNode *oxaClientFirstChild(const OxaClientNode *node) { return node ? node->firstChild : nullptr; }

OxaClientNode *oxaClientNextSibling(const OxaClientNode *node) { return node ? node->nextSibling : nullptr; }

// The parent takes the child over: destroying the parent frees it too. The child should be a root
// without following siblings, since adding the next child overwrites its sibling link.
int oxaClientAddChild(OxaClientNode *parent, OxaClientNode *child) {
  if (!parent || !child) return OXA_CLIENT_ERR_ARGUMENT;
  if (parent->lastChild)
    parent->lastChild->nextSibling = child;
  else
    parent->firstChild = child;
  child->parent = parent;
  parent->lastChild = child;
  return OXA_CLIENT_OK;
}

// ---- Navigation and search ----

OxaClientNode *oxaClientNextSiblingNamed(const OxaClientNode *node, const char *name) {
  if (!node || !name) return nullptr;
  for (OxaClientNode *n = node->nextSibling; n; n = n->nextSibling) {
    const char *own = oxaClientPeekString(n, kNodeName);
    // The comparison is exact, without the trimming and case folding of the tree searches, and a
    // sibling that has no name property is accepted as a match.
    if (!own || std::strcmp(own, name) == 0) return n;
  }
  return nullptr;
}

// Besides the subtree, this search covers the siblings after the given node, which
// oxaClientFindNode leaves out.
OxaClientNode *oxaClientFindNodeInList(const OxaClientNode *node, const char *name) {
  return searchTree(node, name, true);
}

OxaClientNode *oxaClientFindNode(const OxaClientNode *node, const char *name) {
  return searchTree(node, name, false);
}

char *oxaClientNodeName(const OxaClientNode *node) {
  const char *name = oxaClientPeekString(node, kNodeName);
  return name ? strDup(name) : nullptr;
}

char *oxaClientNodeValue(const OxaClientNode *node) {
  const char *value = oxaClientPeekString(node, kNodeValue);
  return value ? strDup(value) : nullptr;
}

int oxaClientGetNodeValue(const OxaClientNode *node, const char *name, char **out) {
  return oxaClientGetNodeValueDefault(node, name, out, nullptr);
}

int oxaClientGetNodeValueDefault(const OxaClientNode *node, const char *name, char **out,
                                 const char *defaultValue) {
  if (!node || !name || !out) return OXA_CLIENT_ERR_ARGUMENT;
  const OxaClientNode *found = oxaClientFindNode(node, name);
  // The default stands in for an absent or empty value, not for a missing node, which remains an
  // error.
  if (!found) return OXA_CLIENT_ERR_ABSENT;
  const char *value = oxaClientPeekString(found, kNodeValue);
  const char *chosen = value && *value ? value : defaultValue;
  // Success with a null *out means the node exists but has neither a value nor a default, so
  // callers must test the pointer as well as the result.
  if (!chosen) {
    *out = nullptr;
    return OXA_CLIENT_OK;
  }
  char *copy = strDup(chosen);
  if (!copy) return OXA_CLIENT_ERR_MEMORY;
  *out = copy;
  return OXA_CLIENT_OK;
}

int oxaClientIsSuccess(const OxaClientNode *result) {
  if (!result || result->kind != OXA_CLIENT_RESULT) return 0;
  // The first node named "response" in search order decides, even if a later one says otherwise.
  // When none is found the peek below receives null and the answer is 0.
  const OxaClientNode *found = oxaClientFindNodeInList(result, "response");
  const char *value = oxaClientPeekString(found, kNodeValue);
  return value && equalNoCase(value, "success") ? 1 : 0;
}

// ---- Dump ----

char *oxaClientDumpXml(const OxaClientNode *node) {
  if (!node) return nullptr;
  StringBuffer *out = strbufCreateSized(1024, "");
  if (!out) return nullptr;
  // A unit of pending work: a node is pushed once to write its start tag and again, with opened
  // set, to write its end tag after its children.
  struct Step {
    const OxaClientNode *node;
    int depth;
    bool opened;
  };
  try {
    std::vector<Step> stack{{node, 0, false}};
    while (!stack.empty()) {
      Step step = stack.back();
      stack.pop_back();
      const OxaClientNode *n = step.node;
      const char *name = oxaClientPeekString(n, kNodeName);
      const char *value = oxaClientPeekString(n, kNodeValue);
      bool hasValue = value && *value;
      // An unnamed node is left out together with its children; the walk goes on with its
      // siblings.
      if (!name || !*name) {
        if (n->nextSibling) stack.push_back({n->nextSibling, step.depth, false});
        continue;
      }
      if (!step.opened) {
        for (int i = 0; i < step.depth; i++) strbufAppend(out, "\t");
        strbufAppend(out, "<");
        strbufAppend(out, name);
        for (const OxaClientProperty *a = n->attributes; a; a = a->next) {
          strbufAppend(out, " ");
          strbufAppend(out, a->name);
          strbufAppend(out, "=\"");
          strbufAppendXmlEscaped(out, a->value, 1);
          strbufAppend(out, "\"");
        }
        strbufAppend(out, ">");
        // A value follows the start tag directly, so the end tag is not indented either. A node a
        // without a value, holding b with value 1, gives "<a>", then a tab and "<b>1</b>", then
        // "</a>", each on its own line.
        if (hasValue)
          strbufAppendXmlEscaped(out, value, 0);
        else
          strbufAppend(out, "\n");
        // The end tag is pushed below the first child, so the whole child chain is written before
        // it. The next sibling is pushed only once the end tag is out.
        stack.push_back({n, step.depth, true});
        if (n->firstChild) stack.push_back({n->firstChild, step.depth + 1, false});
        continue;
      }
      if (!hasValue && step.depth > 0)
        for (int i = 0; i < step.depth; i++) strbufAppend(out, "\t");
      strbufAppend(out, "</");
      strbufAppend(out, name);
      strbufAppend(out, ">\n");
      if (n->nextSibling) stack.push_back({n->nextSibling, step.depth, false});
    }
  } catch (...) {
    strbufFree(out);
    return nullptr;
  }
  if (!out->data) {  // growing failed on the way
    strbufFree(out);
    return nullptr;
  }
  return strbufDetach(out);
}

// ---- The client lock ----

void oxaClientLock() { gClientLock.lock(); }
// Must be called by the thread that called oxaClientLock, as std::mutex requires.
void oxaClientUnlock() { gClientLock.unlock(); }
