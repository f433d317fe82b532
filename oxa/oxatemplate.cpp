/*
 * Stores, parses, caches and renders page templates, and puts the rendered page into a response's
 * tree. Parsing cuts a text into literals and the tags between them, with each foreach body as a
 * nested template; rendering walks both lists in step and fills in values from the tree and the
 * request. The parsed templates are kept in one cache per server under templateLock: loading fills
 * it, applying only looks there, so a load has to come first, and upload and delete drop the entry
 * they change. Helpers throw bad_alloc when memory runs out, and the functions open to other code
 * turn that into a return code, null or an error reply.
 */
#include "oxa/oxatemplate.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/date.h"
#include "foundation/entity.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/rwlock.h"
#include "foundation/scramble.h"
#include "foundation/str.h"
#include "foundation/url.h"
#include "foundation/wildcard.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxatree.h"
#include "oxa/oxaxslt.h"
#include "platform/osdir.h"
#include "service/configsave.h"

namespace {

// The server's cache: lower-case name -> template.
struct TemplateCache {
  // The map owns its templates, which leave it through dropCached or oxaTemplateFreeCache. Since
  // the keys are lower case, "Page" and "page" share one entry.
  std::unordered_map<std::string, OxaTemplate *> entries;
};

// A closing tag does not match this, because its '/' comes directly after the '<'.
constexpr const char *kTagStart = "<vorn_";

bool startsWith(const std::string &text, const char *prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// Changes ASCII letters only, whatever the locale, so a name always maps to the same cache key and
// file. Null gives "".
std::string lowerCopy(const char *text) {
  std::string out = text ? text : "";
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text of a malloc'd string, which it frees in every case; bad_alloc for NULL.
std::string takeText(char *text) {
  // The holder also frees the text when building the std::string throws.
  std::unique_ptr<char, decltype(&free)> holder(text, &free);
  if (!text) throw std::bad_alloc();
  return std::string(text);
}

// A C library copy with urlDecode applied, as a string.
std::string decodedText(const std::string &text) {
  // urlDecode changes its argument in place, so it gets a copy that may be written to.
  char *copy = strDup(text.c_str());
  if (!copy) throw std::bad_alloc();
  urlDecode(copy);
  return takeText(copy);
}

// Empty text is returned at once, so a null from the escaper is taken by takeText as lack of
// memory.
std::string escapeText(const std::string &text) {
  if (text.empty()) return text;
  return takeText(entityEscapeQuotes(text.c_str(), 1));
}

std::string unescapeText(const char *text) {
  if (!text || !*text) return std::string();
  return takeText(entityUnescape(text));
}

// A request parameter's value (URL-decoded), "" when absent.
std::string requestText(const OxaRequest *request, const char *name) {
  char *value = nullptr;
  // Lack of memory is thrown, so that it cannot be mistaken for a parameter that is absent.
  if (oxaRequestGetString(request, OXA_LIST_PARAMS, 0, 0, name, &value, "") == OXA_ERROR_NO_MEMORY)
    throw std::bad_alloc();
  return value ? takeText(value) : std::string();
}

// The default is both the starting value and the call's default, so it stands even if the call
// leaves the variable alone.
int requestBool(const OxaRequest *request, const char *name, int defaultValue) {
  int value = defaultValue;
  oxaRequestGetBool(request, OXA_LIST_PARAMS, 0, 0, name, &value, defaultValue);
  return value;
}

// Appends an owned parameter (name upper-cased, value stored as received).
void appendParam(OxaRequest *request, const std::string &name, const std::string &value) {
  // A local string, as the parser is given a buffer it may write to.
  std::string item = name + "=" + value;
  OxaParam *node = oxaRequestParseItem(item.data(), "=", 0, 1);
  if (!node) throw std::bad_alloc();
  // The new node goes to the end, so parameters that the request already had stay ahead of it.
  OxaParam **link = &request->params;
  while (*link) link = &(*link)->next;
  *link = node;
}

// The name becomes part of a path, so callers must have checked it with oxaTemplateIsValidName
// before they touch the file. Directory "t" and name "page" give "t/page.tmpl"; without a
// directory the current one is used.
std::string templatePath(const OxaServer *server, const std::string &name) {
  return std::string(server->templateDirectory ? server->templateDirectory : ".") + "/" + name + ".tmpl";
}

// The server holds the cache as an untyped pointer, which keeps the type private to this code. It
// is null until the first load.
TemplateCache *cacheOf(OxaServer *server) { return static_cast<TemplateCache *>(server->templateCache); }

// The key occurs in the text as a whole path segment run: at the start or
// after '/', and followed by the end or '/' ("a#{1" is not in "a#{10").
bool containsKey(const char *text, const std::string &key) {
  // An empty key would match everywhere, so it counts as not found.
  if (!text || key.empty()) return false;
  const char *p = text;
  while ((p = strstr(p, key.c_str())) != nullptr) {
    bool startOk = p == text || p[-1] == '/';
    char after = p[key.size()];
    if (startOk && (after == '\0' || after == '/')) return true;
    // Goes on by one character so that a later occurrence is still tried. For the key "a#{1" in
    // "a#{10/a#{1" the first hit is refused because '0' follows it, and the second is accepted.
    p++;
  }
  return false;
}

// Drops the cached template of that name; the caller holds the lock for writing.
void dropCached(OxaServer *server, const std::string &name) {
  TemplateCache *cache = cacheOf(server);
  if (!cache) return;
  auto it = cache->entries.find(name);
  if (it == cache->entries.end()) return;
  // Taken out of the map before it is freed, so the map never holds a dangling pointer.
  OxaTemplate *t = it->second;
  cache->entries.erase(it);
  oxaTemplateFree(&t);
}

}  // namespace

// Accepts 1 to OXA_TEMPLATE_NAME_MAX characters from a fixed set. No slash is in the set, so a
// name cannot lead into another directory, and ".." is refused wherever it stands: "a.b" passes,
// "a..b" does not.
int oxaTemplateIsValidName(const char *name) {
  if (!name) return 0;
  size_t n = strlen(name);
  if (n < 1 || n > static_cast<size_t>(OXA_TEMPLATE_NAME_MAX)) return 0;
  for (size_t i = 0; i < n; i++) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    if (!ok) return 0;
  }
  return strstr(name, "..") ? 0 : 1;
}

// --- parsing --------------------------------------------------------------------

namespace {

// Calls itself for each foreach body, with the same fields and request. "A<vorn_tag:x>B" gives the
// literals "A" and "B", the tag "tag:x" and the fields "x".
void parseInto(const std::string &text, OxaTemplate *tmpl, std::string &fields, OxaRequest *request) {
  // pos is where the search goes on, literalStart where the pending literal begins. Text that
  // proves not to be a tag moves only pos, and so stays in the literal.
  size_t pos = 0, literalStart = 0;
  const size_t startLength = strlen(kTagStart);
  while (true) {
    size_t at = text.find(kTagStart, pos);
    if (at == std::string::npos) break;
    size_t gt = text.find('>', at + startLength);
    if (gt == std::string::npos) break;  // no tag can follow
    std::string tag = text.substr(at + startLength, gt - at - startLength);
    if (startsWith(tag, "tag:") || startsWith(tag, "getoxavar:") || startsWith(tag, "setoxavar:")) {
      // Each tag is stored together with the literal before it. With the closing literal after the
      // loop there is always one literal more than tags, which render relies on.
      tmpl->literals.push_back(text.substr(literalStart, at - literalStart));
      tmpl->tags.push_back(tag);
      literalStart = pos = gt + 1;
      if (startsWith(tag, "tag:")) {
        // Names from nested bodies land in the same comma-separated list.
        if (!fields.empty()) fields += ",";
        fields += tag.substr(4);
      } else if (startsWith(tag, "setoxavar:") && tag.size() > 10 && request) {
        // Works as a default and takes effect while parsing, not while rendering:
        // "setoxavar:color=red" adds color=red unless the request already has a non-empty color.
        // Without '=' the whole text is the name and the value is empty.
        std::string pair = tag.substr(10);
        size_t eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        if (!name.empty() && requestText(request, name.c_str()).empty())
          appendParam(request, name, eq == std::string::npos ? std::string() : pair.substr(eq + 1));
      }
    } else if (startsWith(tag, "foreach:")) {
      // The closing tag repeats the whole tag text: "foreach:hit" ends at "</vorn_foreach:hit>".
      // Loops over different paths can therefore be nested, while the first matching close ends a
      // loop.
      std::string close = "</vorn_" + tag + ">";
      size_t end = text.find(close, gt + 1);
      if (end == std::string::npos) {
        // Resuming right after the prefix still finds tags that stand further on in the unclosed
        // body.
        pos = at + startLength;  // ordinary text
        continue;
      }
      // Owns the nested template until the parent's list has taken it, so a bad_alloc in the
      // recursion or in push_back does not leak it.
      std::unique_ptr<OxaTemplate, void (*)(OxaTemplate *)> nested(new OxaTemplate, [](OxaTemplate *t) {
        oxaTemplateFree(&t);
      });
      nested->name = tmpl->name;
      nested->foreachPath = tag.substr(8);
      parseInto(text.substr(gt + 1, end - gt - 1), nested.get(), fields, request);
      // Bodies are stored in the order of their foreach tags, the order in which render looks for
      // them.
      tmpl->nested.push_back(nested.get());
      nested.release();
      tmpl->literals.push_back(text.substr(literalStart, at - literalStart));
      tmpl->tags.push_back(tag);
      literalStart = pos = end + close.size();
    } else {
      // An unknown tag is left in the page as plain text.
      pos = at + startLength;
    }
  }
  // Added even when it is empty, to keep the count at one more than the tags.
  tmpl->literals.push_back(text.substr(literalStart));
}

}  // namespace

// Appends to the template and to fields without clearing them, so it wants a fresh template. A
// null request is allowed, and setoxavar tags then set nothing. The result is not ready to render
// conditions until oxaTemplateMatchConditions has run.
int oxaTemplateParse(const char *text, size_t length, OxaTemplate *tmpl, std::string &fields,
                     OxaRequest *request) {
  if (!text || !tmpl) return OXA_ERROR_BAD_ARGUMENT;
  try {
    parseInto(std::string(text, length), tmpl, fields, request);
    return OXA_OK;
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
}

// "[IF -gt 5]price" gives function "IF", argument "-gt 5" and node "price". Without a leading '['
// or a closing ']' the whole text is the node name.
void oxaTemplateSplitFunction(const std::string &tagText, std::string *function, std::string *argument,
                              std::string *node) {
  function->clear();
  argument->clear();
  *node = tagText;
  if (tagText.empty() || tagText[0] != '[') return;
  size_t close = tagText.find(']');
  if (close == std::string::npos) return;
  std::string inside = tagText.substr(1, close - 1);
  // Only the first blank separates; later ones stay in the argument.
  size_t blank = inside.find(' ');
  *function = inside.substr(0, blank);
  if (blank != std::string::npos) *argument = inside.substr(blank + 1);
  *node = tagText.substr(close + 1);
}

// Pairs each ENDIF with the nearest open IF by means of a stack. The tags IF, x, ENDIF at 0, 1 and
// 2 give ifMap[0] = 2. Nested templates are matched on their own, so an IF and its ENDIF must
// stand in the same foreach body.
void oxaTemplateMatchConditions(OxaTemplate *tmpl) {
  if (!tmpl) return;
  // 0 can stand for "no partner" because an ENDIF always has a higher index than its IF, and so is
  // never at 0.
  tmpl->ifMap.assign(tmpl->tags.size(), 0);
  std::vector<size_t> open;
  for (size_t i = 0; i < tmpl->tags.size(); i++) {
    if (!startsWith(tmpl->tags[i], "tag:")) continue;
    std::string function, argument, node;
    oxaTemplateSplitFunction(tmpl->tags[i].substr(4), &function, &argument, &node);
    if (strcasecmp(function.c_str(), "IF") == 0) {
      open.push_back(i);
    } else if (strcasecmp(function.c_str(), "ENDIF") == 0 && !open.empty()) {
      tmpl->ifMap[open.back()] = static_cast<int32_t>(i);
      open.pop_back();
    }
  }
  for (OxaTemplate *n : tmpl->nested) oxaTemplateMatchConditions(n);
}

// --- rendering ------------------------------------------------------------------

namespace {

// The node a "tag:" names, searched under the prefix and then under each
// shorter prefix.
OxaTreeNode *findNode(OxaTree *tree, OxaTreeNode *start, const std::string &prefix, const std::string &name) {
  // With prefix "a#{1/b#{0" the name is looked for there first and then under "a#{1", so a loop
  // body can also use the fields of the loops around it.
  if (!tree || !tree->first) return nullptr;
  OxaTreeNode *from = start ? start : tree->first;
  OxaTreeNode *found = oxaTreeFind(tree->first, from, nullptr, prefix.empty() ? nullptr : prefix.c_str(),
                                   name.c_str(), 1, 1);
  std::string shorter = prefix;
  while (!found && !shorter.empty()) {
    size_t slash = shorter.rfind('/');
    shorter = slash == std::string::npos ? std::string() : shorter.substr(0, slash);
    // The search stops before the prefix becomes empty; a lookup without a prefix happens only if
    // the caller passed none.
    if (shorter.empty()) break;
    found = oxaTreeFind(tree->first, from, nullptr, shorter.c_str(), name.c_str(), 1, 0);
  }
  return found;
}

// Text that does not begin with a number gives 0 and false. Anything after the digits is ignored,
// so "12px" reads as 12.
bool readLong(const std::string &text, long *out) {
  char *end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  *out = v;
  return end != text.c_str();
}

bool condition(const std::string &argumentRaw, bool found, const std::string &value) {
  if (argumentRaw.empty()) return false;
  std::string argument = argumentRaw;
  // For a missing node only "-empty" holds; every comparison is false, "-ne" included.
  if (!found) return strcasecmp(argument.c_str(), "-empty") == 0;
  // A '>' would end the tag in the template, so an operand that needs one is written URL-encoded,
  // as %3E.
  argument = decodedText(argument);
  size_t blank = argument.find(' ');
  if (blank == std::string::npos) return strcasecmp(argument.c_str(), "-strvalid") == 0;
  std::string op = argument.substr(0, blank), operand = argument.substr(blank + 1);
  // These four compare numbers: "10" is greater than "9" here, which a comparison of the texts
  // would deny. A side that is not a number counts as 0.
  if (op == "-gt" || op == "-ge" || op == "-lt" || op == "-le") {
    long a = 0, b = 0;
    readLong(value, &a);
    readLong(operand, &b);
    if (op == "-gt") return a > b;
    if (op == "-ge") return a >= b;
    if (op == "-lt") return a < b;
    return a <= b;
  }
  // Equality compares the texts, so "1" and "01" differ.
  if (op == "-eq") return value == operand;
  if (op == "-ne") return value != operand;
  if (op == "-eqNoCase") return strcasecmp(value.c_str(), operand.c_str()) == 0;
  if (op == "-neNoCase") return strcasecmp(value.c_str(), operand.c_str()) != 0;
  return false;
}

// What a function writes for the (unescaped) value; escaped for the page.
std::string applyFunction(const std::string &function, const std::string &argument, const std::string &name,
                          const std::string &value, const std::string &prefix) {
  const char *f = function.c_str();
  if (function.empty()) return escapeText(value);
  if (strcasecmp(f, "ESCAPE") == 0) {
    if (value.empty()) return std::string();
    // Encoded for use in a URL first and then escaped for the page; the other order would encode
    // the entities.
    return escapeText(takeText(urlEncode(value.c_str())));
  }
  if (strcasecmp(f, "UNESCAPE") == 0) {
    if (value.empty()) return std::string();
    return escapeText(decodedText(value));
  }
  if (strcasecmp(f, "DATEFORMAT") == 0) {
    if (value.empty()) return std::string();
    char *end = nullptr;
    long long seconds = strtoll(value.c_str(), &end, 10);
    // strtoll also returns 0 for text without a number, so zero is accepted only when the value is
    // exactly "0".
    if ((seconds == 0 && value != "0") || end == value.c_str()) return std::string();
    char *text = nullptr;
    int rc = dateFormat(argument.c_str(), seconds, &text);
    // A return of -2 without a text is treated as lack of memory; after any other failure nothing
    // is written.
    if (rc == -2 && !text) throw std::bad_alloc();
    return text ? escapeText(takeText(text)) : std::string();
  }
  if (strcasecmp(f, "ENCRYPT") == 0) {
    if (value.empty()) return std::string();
    // Works on a copy, as the scrambling changes the bytes in place.
    std::string bytes = value;
    scrambleBytes(bytes.data(), bytes.size());
    return escapeText(takeText(urlEncode(bytes.c_str())));
  }
  if (strcasecmp(f, "COUNT") == 0) {
    // Reads the loop index out of the prefix and counts from 1: the name "hit" under the prefix
    // "hit#{2" writes 3. Outside a loop over that name nothing is written.
    std::string marker = name + "#{";
    size_t at = prefix.find(marker);
    if (name.empty() || at == std::string::npos) return std::string();
    long n = strtol(prefix.c_str() + at + marker.size(), nullptr, 10);
    return std::to_string(n + 1);
  }
  // An unknown function name writes nothing.
  return std::string();
}

void render(const std::string &prefix, int32_t index, OxaResponse *response, OxaRequest *request,
            OxaTreeNode *start, std::string &out, const OxaTemplate *tmpl) {
  // The loop reads literals[i + 1] for each tag, so a template that breaks the count is not
  // rendered at all.
  if (!tmpl || tmpl->literals.size() != tmpl->tags.size() + 1) return;
  OxaTree *tree = response ? response->tree : nullptr;
  out += tmpl->literals[0];
  OxaTreeNode *cursor = start;  // the foreach cursor of this call
  size_t nestedIndex = 0;
  for (size_t i = 0; i < tmpl->tags.size(); i++) {
    const std::string &tag = tmpl->tags[i];
    if (startsWith(tag, "tag:")) {
      std::string function, argument, name;
      oxaTemplateSplitFunction(tag.substr(4), &function, &argument, &name);
      OxaTreeNode *node = name.empty() ? nullptr : findNode(tree, start, prefix, name);
      // Node values are unescaped here so that conditions and functions see the plain text;
      // applyFunction escapes what it writes.
      std::string value = node ? unescapeText(node->value) : std::string();
      if (strcasecmp(function.c_str(), "IF") == 0) {
        // A false condition moves i to the ENDIF, and the text that follows that tag is written
        // next. With IF at 0 and ENDIF at 2 the output goes on with literals[3]. An IF without a
        // partner has 0 in the map and hides nothing.
        if (!condition(argument, node != nullptr, value) && i < tmpl->ifMap.size() && tmpl->ifMap[i] > 0)
          i = static_cast<size_t>(tmpl->ifMap[i]);
      } else if (strcasecmp(function.c_str(), "ENDIF") != 0 && (node || strcasecmp(function.c_str(), "COUNT") == 0)) {
        // A missing node writes nothing. COUNT is the exception, because it works from the prefix
        // alone.
        out += applyFunction(function, argument, name, value, prefix);
      }
    } else if (startsWith(tag, "getoxavar:")) {
      // Request parameters come from the client, so they are escaped like the node values.
      out += escapeText(requestText(request, tag.substr(10).c_str()));
    } else if (startsWith(tag, "foreach:")) {
      std::string path = tag.substr(8);
      const OxaTemplate *nested = nullptr;
      // Starts behind the body used last, so that of two foreach tags with the same path each
      // finds its own body.
      for (size_t k = nestedIndex; k < tmpl->nested.size() && !nested; k++)
        if (tmpl->nested[k]->foreachPath == path) {
          nested = tmpl->nested[k];
          nestedIndex = k + 1;
        }
      // Prefix "a#{1", path "b" and index 0 give "a#{1/b#{0".
      auto keyFor = [&](int32_t k) {
        return (prefix.empty() ? path : prefix + "/" + path) + "#{" + std::to_string(k);
      };
      int32_t k = 0;
      OxaTreeNode *node = cursor;
      // Each round looks forward for the first node that carries index k, renders the body from
      // there, and moves past that round's nodes. A missing index ends the loop, and the search
      // never goes back, so the tree must hold the rounds in ascending order.
      while (nested && node) {
        std::string key = keyFor(k);
        OxaTreeNode *hit = nullptr;
        bool byName = false;
        for (OxaTreeNode *n = node; n && !hit; n = n->next) {
          // A node with a path is matched by its path, one without by its name.
          if (n->path ? containsKey(n->path, key) : containsKey(n->name, key)) {
            hit = n;
            byName = n->path == nullptr;
          }
        }
        node = hit;
        if (!hit) break;
        // The hit becomes the start node of the nested call, so its lookups begin at this round's
        // nodes. After a match by name the node has no path, and the body is rendered without a
        // prefix.
        render(byName ? std::string() : key, k, response, request, hit, out, nested);
        // The next iteration's nodes follow the last node of this one.
        while (node->next && (node->next->path ? containsKey(node->next->path, key) : false)) node = node->next;
        node = node->next;
        k++;
      }
      cursor = nullptr;  // the search ran off the end of the tree
    }
    out += tmpl->literals[i + 1];
  }
  (void)index;
}

}  // namespace

// On lack of memory, out may already hold part of the page. IF tags work only if
// oxaTemplateMatchConditions has filled the map.
int oxaTemplateRender(const std::string &prefix, int32_t index, OxaResponse *response, OxaRequest *request,
                      OxaTreeNode *start, std::string &out, const OxaTemplate *tmpl) {
  try {
    render(prefix, index, response, request, start, out, tmpl);
    return OXA_OK;
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
}

// --- the cache ------------------------------------------------------------------

void oxaTemplateFree(OxaTemplate **ppTemplate) {
  // The caller's pointer is set to null at the end, so a second call does nothing.
  if (!ppTemplate || !*ppTemplate) return;
  OxaTemplate *t = *ppTemplate;
  for (OxaTemplate *n : t->nested) oxaTemplateFree(&n);
  oxaXsltFreeStylesheet(t->stylesheet);
  delete t;
  *ppTemplate = nullptr;
}

// Takes no lock, so no request may still be using the cache. The pointer is cleared, and a later
// load would start a new cache.
void oxaTemplateFreeCache(OxaServer *server) {
  if (!server || !server->templateCache) return;
  TemplateCache *cache = cacheOf(server);
  for (auto &entry : cache->entries) oxaTemplateFree(&entry.second);
  delete cache;
  server->templateCache = nullptr;
}

namespace {

// Reads and parses the template file; NULL when it cannot be read.
struct TemplateFree {
  void operator()(OxaTemplate *t) const { oxaTemplateFree(&t); }
};
using TemplateHolder = std::unique_ptr<OxaTemplate, TemplateFree>;

// With XSLT enabled the file becomes a stylesheet and the tag lists stay empty; otherwise it is
// parsed for tags. The request matters because parsing can add parameters to it.
OxaTemplate *readTemplate(OxaServer *server, OxaResponse *response, OxaRequest *request,
                          const std::string &name) {
  std::string path = templatePath(server, name);
  TemplateHolder t(new OxaTemplate);
  t->name = name;
  if (server->xsltEnabled) {
    t->stylesheet = oxaXsltParseFile(server, response, path.c_str());
    if (!t->stylesheet) {
      oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 1007, "PARAM INVALID",
                          "Could not parse XSL Template for XSL Transformation");
      return nullptr;
    }
    return t.release();
  }
  char *data = nullptr;
  int64_t length = fileReadAll(path.c_str(), &data);
  std::unique_ptr<char, decltype(&free)> dataHolder(data, &free);
  // An empty file counts as unreadable.
  if (length <= 0 || !data) return nullptr;
  std::string fields;
  if (oxaTemplateParse(data, static_cast<size_t>(length), t.get(), fields, request) != OXA_OK)
    throw std::bad_alloc();
  // Has to happen before the template is cached, as rendering gets it as const and cannot fill the
  // map.
  oxaTemplateMatchConditions(t.get());
  // Encoded because parameters are stored as received and decoded when they are read.
  if (!fields.empty() && request) appendParam(request, "printfields", takeText(urlEncode(fields.c_str())));
  return t.release();
}

// Looks under the read lock first and takes the write lock only when the template has to be read.
// A forced refresh skips the first look and drops the cached copy.
OxaTemplate *loadTemplate(OxaServer *server, OxaResponse *response, OxaRequest *request, const char *rawName) {
  if (!oxaTemplateIsValidName(rawName)) return nullptr;
  std::string name = lowerCopy(rawName);
  bool refresh = requestBool(request, "forcetemplaterefresh", 0) != 0;
  OxaTemplate *t = nullptr;
  if (!refresh) {
    rwlockReadLock(&server->templateLock);
    TemplateCache *cache = cacheOf(server);
    if (cache) {
      auto it = cache->entries.find(name);
      if (it != cache->entries.end()) t = it->second;
    }
    rwlockReadUnlock(&server->templateLock);
    if (t) return t;
  }
  // The read lock is already released at this point, so another request may have filled the entry
  // in between; that is why the map is searched again.
  rwlockWriteLock(&server->templateLock);
  OxaTemplate *result = nullptr;
  try {
    if (!server->templateCache) server->templateCache = new TemplateCache;
    TemplateCache *cache = cacheOf(server);
    // Dropped before the file is read, so if reading fails the old version is not served again.
    if (refresh) dropCached(server, name);
    auto it = cache->entries.find(name);
    if (it != cache->entries.end()) {
      result = it->second;  // loaded by another request meanwhile
    } else {
      OxaTemplate *fresh = readTemplate(server, response, request, name);
      if (fresh) {
        try {
          cache->entries.emplace(name, fresh);
        } catch (...) {
          // The map has not taken the template when emplace throws, so it is freed here before the
          // error goes on.
          oxaTemplateFree(&fresh);
          throw;
        }
        result = fresh;
      }
    }
  } catch (const std::bad_alloc &) {
    // Caught here and not further out, so that the write lock is released below.
    result = nullptr;
  }
  rwlockWriteUnlock(&server->templateLock);
  return result;
}

}  // namespace

// The cache keeps ownership, so the caller must not free the result. Null stands alike for bad
// arguments, an invalid name, a file that cannot be read or parsed, and lack of memory.
OxaTemplate *oxaTemplateLoad(OxaServer *server, OxaResponse *response, OxaRequest *request, const char *name) {
  if (!server || !name) return nullptr;
  try {
    return loadTemplate(server, response, request, name);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// --- applying -------------------------------------------------------------------

namespace {

// Keeps the tree nodes that "includevars" names (all for "*", none when empty).
void keepIncluded(OxaResponse *response, const std::string &includeVars) {
  OxaTree *tree = response->tree;
  if (includeVars == "*") return;
  // The whole list is detached and rebuilt from the nodes to keep. With an empty includevars
  // nothing is put back and all nodes are freed.
  OxaTreeNode *all = tree->first;
  tree->first = nullptr;
  tree->last = nullptr;
  if (!includeVars.empty()) {
    std::string patterns;
    for (char c : includeVars) {
      if (c == '/') patterns += "*/";
      else patterns += c;
    }
    std::vector<std::string> list;
    size_t from = 0;
    while (from <= patterns.size()) {
      size_t comma = patterns.find(',', from);
      list.push_back(patterns.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    OxaTreeNode **tail = &tree->first;
    OxaTreeNode *node = all;
    // From here on "all" is the head of the list of dropped nodes, so every node ends in exactly
    // one of the two lists.
    all = nullptr;
    OxaTreeNode **dropTail = &all;
    while (node) {
      // Saved first, because the next line cuts the link.
      OxaTreeNode *next = node->next;
      node->next = nullptr;
      std::string full = node->path ? std::string(node->path) + "/" + node->name : std::string(node->name);
      bool keep = false;
      for (const std::string &p : list)
        if (!p.empty() && strWildcardMatchAll(p.c_str(), full.c_str())) keep = true;
      if (keep) {
        *tail = node;
        tail = &node->next;
        tree->last = node;
      } else {
        *dropTail = node;
        dropTail = &node->next;
      }
      node = next;
    }
  }
  oxaTreeFreeNodes(&all);
}

int applyTemplate(OxaServer *server, OxaResponse *response, OxaRequest *request, const char *rawName,
                  const char *captured, int32_t capturedLength) {
  std::string name = lowerCopy(rawName);
  rwlockReadLock(&server->templateLock);
  // Holds the read lock until the function is left, on the error paths and on exceptions too.
  // Without it an upload or delete could free the template while it is being rendered.
  struct Unlock {
    RwLock *lock;
    ~Unlock() { rwlockReadUnlock(lock); }
  } unlock{&server->templateLock};
  TemplateCache *cache = cacheOf(server);
  // As long as nothing has been loaded, the response is left as it is.
  if (!cache) return OXA_OK;
  // An invalid name gets the same answer as an unknown one.
  auto it = oxaTemplateIsValidName(rawName) ? cache->entries.find(name) : cache->entries.end();
  if (it == cache->entries.end()) {
    oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 1002, "PARAM INVALID", "Template not found");
    return OXA_ERROR_NOT_FOUND;
  }
  const OxaTemplate *t = it->second;
  if (server->xsltEnabled && t->stylesheet) {
    std::string page;
    int rc = oxaXsltTransform(server, response, request, t->stylesheet, captured, capturedLength, page);
    // Lack of memory goes back to the caller as a code; other failures become an error in the
    // response, and the call still returns OXA_OK.
    if (rc == OXA_ERROR_NO_MEMORY) return rc;
    if (rc != 0) {
      oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, rc, "PARAM INVALID",
                          rc == 1008 ? "Could not parse XML for XSL Transformation"
                                     : "Could not parse XML for XSL Transformation");
      return OXA_OK;
    }
    oxaTreeAddString(response->tree, OXA_TREE_ESCAPED, nullptr, "vorn:templatedata", page.c_str(), nullptr);
    return OXA_OK;
  }
  std::string page;
  render("", 0, response, request, response->tree->first, page, t);
  // An empty page leaves the tree unfiltered and adds no field.
  if (page.empty()) return OXA_OK;
  // Must come after rendering, which reads the nodes that are freed here, and before the page is
  // added, which would otherwise be filtered as well.
  keepIncluded(response, requestText(request, "includevars"));
  int flags = requestBool(request, "DirectTemplate", 0) ? OXA_TREE_ESCAPED : 0;
  if (oxaTreeAddString(response->tree, flags, nullptr, "vorn:templatedata", page.c_str(), nullptr) != 0)
    return OXA_ERROR_NO_MEMORY;
  return OXA_OK;
}

}  // namespace

// The captured output is used only by the XSLT branch; tag templates read the response's tree. The
// template must have been loaded before.
int oxaTemplateApply(OxaServer *server, OxaResponse *response, OxaRequest *request, const char *name,
                     const char *captured, int32_t capturedLength) {
  if (!server || !response || !response->tree || !name) return OXA_ERROR_BAD_ARGUMENT;
  try {
    return applyTemplate(server, response, request, name, captured, capturedLength);
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
}

// Returns 1 to go on and 0 to stop. An empty chunk is no failure, but lack of memory is, and it is
// also noted in the capture.
int oxaTemplateCaptureOutput(const char *bytes, int32_t length, void *context) {
  auto *capture = static_cast<OxaTemplateCapture *>(context);
  if (!capture) return 0;
  if (!bytes || length < 1) return 1;
  try {
    capture->text.append(bytes, static_cast<size_t>(length));
  } catch (const std::bad_alloc &) {
    capture->failed = 1;
    return 0;
  }
  return 1;
}

// Keeps a copy while passing each chunk on to the real writer, whose result it returns. Once a
// copy has failed no more is added, so the text never holds a page with a gap in it.
int oxaTemplateTeeOutput(const char *bytes, int32_t length, void *context) {
  auto *capture = static_cast<OxaTemplateCapture *>(context);
  if (!capture) return 0;
  if (bytes && length > 0 && !capture->failed) {
    try {
      capture->text.append(bytes, static_cast<size_t>(length));
    } catch (const std::bad_alloc &) {
      capture->failed = 1;  // the copy is lost; the reply still goes out
      capture->text.clear();
    }
  }
  return capture->write ? capture->write(bytes, length, capture->writeContext) : 1;
}

// --- the actions ----------------------------------------------------------------

namespace {

// A directory that exists is taken as it is; a new one is open to its owner only.
bool makeTemplateDirectory(const OxaServer *server) {
  const char *dir = server->templateDirectory;
  if (!dir) return false;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  return osDirCreateAll(dir, 0700) == 0;
}

// The uploaded file of a parameter, or "".
std::string uploadedFile(const OxaRequest *request, const char *name) {
  // A file is recognised by its first attribute, which must be the original-name one; the
  // parameter's value is then the path of the received file. A plain text parameter of the same
  // name is passed over.
  for (const OxaParam *p = request->params; p; p = p->next) {
    if (!p->name || strcasecmp(p->name, name) != 0) continue;
    if (p->attributes && p->attributes->name && strcmp(p->attributes->name, OXA_UPLOAD_ORIGINAL_NAME) == 0)
      return p->value ? p->value : "";
  }
  return std::string();
}

// Takes the template from an uploaded file if there is a readable one, else from the parameter's
// text. The write lock covers the change of the file and the drop from the cache, so no load can
// fall between them. Failures are reported in the response, and the return value is 1 throughout.
int uploadUnguarded(OxaServer *server, OxaRequest *request, OxaResponse *response) {
  rwlockWriteLock(&server->templateLock);
  struct Unlock {
    RwLock *lock;
    ~Unlock() { rwlockWriteUnlock(lock); }
  } unlock{&server->templateLock};
  if (!makeTemplateDirectory(server)) {
    std::string text = std::string("Could not create template directory \"") +
                       (server->templateDirectory ? server->templateDirectory : "") + "\".\n";
    oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 1004, "INTERNAL ERROR", text.c_str());
    return 1;
  }
  std::string rawName = requestText(request, "templatename");
  bool valid = oxaTemplateIsValidName(rawName.c_str()) != 0;
  // The file name is lower case like the cache key, so both always mean the same template.
  std::string name = lowerCopy(rawName.c_str());
  std::string target = templatePath(server, name);
  std::string upload = uploadedFile(request, "templatedata");
  bool stored = false;
  if (!upload.empty() && fileCheckReadable(upload.c_str()) == 0) {
    if (valid) {
      fileDeleteIfPresent(target.c_str());
      stored = fileMove(upload.c_str(), target.c_str()) != 0;
      if (!stored)
        oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 1003, "INTERNAL ERROR", "Could not create template.");
    } else {
      oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 1002, "PARAM INVALID",
                          "Template name invalid or too long");
    }
  } else {
    std::string data = requestText(request, "templatedata");
    if (!data.empty() && !rawName.empty()) {
      if (!valid) {
        oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 1002, "PARAM INVALID",
                            "Template name invalid or too long");
      } else if (!fileDeleteIfPresent(target.c_str()) ||
                 configWriteReplace(target.c_str(), data.data(), data.size()) != 0) {
        // (deleted first: a link planted under the name is replaced, never followed)
        oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 1003, "INTERNAL ERROR", "Could not create template.");
      } else {
        stored = true;
      }
    }
  }
  // Makes the next load read the new file.
  if (stored) dropCached(server, name);
  return 1;
}

}  // namespace

int oxaTemplateActionUpload(OxaServer *server, OxaRequest *request, StringBuffer *, OxaResponse *response,
                            char **) {
  try {
    return uploadUnguarded(server, request, response);
  } catch (const std::bad_alloc &) {
    oxaResponseAddError(response, OXA_RETURN_MEMORY, 0, "Out of memory", "");
    return 1;
  }
}

int oxaTemplateActionList(OxaServer *server, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  try {
    std::vector<std::string> names;
    rwlockReadLock(&server->templateLock);
    std::error_code ec;
    // The error_code forms end the loop when the directory is missing or cannot be read, so the
    // answer is an empty or shorter list and not an exception.
    if (server->templateDirectory)
      for (std::filesystem::directory_iterator it(server->templateDirectory, ec), end; !ec && it != end;
           it.increment(ec)) {
        std::string file = it->path().filename().string();
        // The length must exceed 5, so a file named just ".tmpl" is not listed as a template
        // without a name.
        if (file.size() > 5 && file.compare(file.size() - 5, 5, ".tmpl") == 0 && !it->is_directory(ec))
          names.push_back(file);
      }
    rwlockReadUnlock(&server->templateLock);
    // The order in which a directory is read is unspecified, so the names are sorted to give a
    // steady list.
    std::sort(names.begin(), names.end());
    int32_t n = 0;
    for (const std::string &file : names) {
      // The counter keeps the repeated elements apart: "a.tmpl" and "b.tmpl" become
      // "vorn:template#{0" with "a" and "vorn:template#{1" with "b".
      std::string element = "vorn:template#{" + std::to_string(n++);
      oxaResponseAddString(response, 0, nullptr, element.c_str(), file.substr(0, file.size() - 5).c_str());
    }
  } catch (const std::bad_alloc &) {
    oxaResponseAddError(response, OXA_RETURN_MEMORY, 0, "Out of memory", "");
  }
  return 1;
}

// Reads the file and not the cache, because a parsed template no longer holds its source text.
int oxaTemplateActionShow(OxaServer *server, OxaRequest *request, StringBuffer *, OxaResponse *response,
                          char **) {
  try {
    std::string rawName = requestText(request, "templatename");
    if (!oxaTemplateIsValidName(rawName.c_str())) {
      oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 1001, "PARAM INVALID",
                          "Template name invalid or too long");
      return 1;
    }
    std::string path = templatePath(server, lowerCopy(rawName.c_str()));
    char *data = nullptr;
    rwlockReadLock(&server->templateLock);
    int64_t length = fileReadAll(path.c_str(), &data);
    rwlockReadUnlock(&server->templateLock);
    // An empty file is reported as not found too.
    if (length <= 0 || !data) {
      free(data);
      std::string text = "Template file \"" + path + "\" not found";
      oxaResponseAddError(response, OXA_RETURN_FILENOTFOUND, 1000, "FILE NOT FOUND", text.c_str());
      return 1;
    }
    oxaResponseAddString(response, 0, nullptr, "vorn:templatedata", data);
    free(data);
  } catch (const std::bad_alloc &) {
    oxaResponseAddError(response, OXA_RETURN_MEMORY, 0, "Out of memory", "");
  }
  return 1;
}

int oxaTemplateActionDelete(OxaServer *server, OxaRequest *request, StringBuffer *, OxaResponse *response,
                            char **) {
  try {
    std::string rawName = requestText(request, "templatename");
    if (!oxaTemplateIsValidName(rawName.c_str())) {
      oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 1001, "PARAM INVALID",
                          "Template name invalid or too long");
      return 1;
    }
    std::string name = lowerCopy(rawName.c_str());
    // The file and its cache entry go under one write lock, so no request can load the file again
    // in between. A name without a file is not reported as an error.
    rwlockWriteLock(&server->templateLock);
    fileDeleteIfPresent(templatePath(server, name).c_str());
    dropCached(server, name);
    rwlockWriteUnlock(&server->templateLock);
  } catch (const std::bad_alloc &) {
    oxaResponseAddError(response, OXA_RETURN_MEMORY, 0, "Out of memory", "");
  }
  return 1;
}
