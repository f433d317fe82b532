/*
 * Turns a command's properties into an HTTP request, sends it with retries and parses the XML
 * answer into a tree of result nodes. oxaClientExecute drives the path: it reads the options,
 * builds the query or multipart text, enciphers it when asked and looks in the connection's
 * response cache; on a miss it sends, deciphers and stores the reply, and in both cases
 * oxaClientParseReply gets the text. The cache key is made from the texts as sent, while the cache
 * holds the deciphered reply, so the order of these steps matters. Parsing runs on expat callbacks
 * that share one ParseState and link nodes below a temporary root.
 */
#include "oxa/oxaclientexec.h"

#include <expat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/charset.h"
#include "foundation/encoding.h"
#include "foundation/entity.h"
#include "foundation/hashtable.h"
#include "foundation/http.h"
#include "foundation/langfiles.h"
#include "foundation/lrutable.h"
#include "foundation/md5.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/strlist.h"
#include "foundation/strsplit.h"
#include "foundation/tea.h"
#include "foundation/timeutil.h"
#include "foundation/url.h"
#include "oxa/oxaresponse.h"
#include "platform/osruntime.h"

namespace {

// Kept on the connection: emptied when an execute begins and filled by refuse() with the reason
// when it gives up.
constexpr const char *kError = "OXAO ERROR";
constexpr const char *kData = "OXAO DATA";
constexpr const char *kNodeName = "OXAO NODE NAME";
constexpr const char *kNodeValue = "OXAO NODE VALUE";
constexpr int32_t kRetryStepMs = 500;   // the pause grows by this much with each failed attempt
constexpr int32_t kRetryMaxMs = 5000;   // and never exceeds this
// Given to the HTTP request of each attempt beside the connection's own time-out, so it bounds one
// attempt and not the whole execute.
constexpr int32_t kOverallTimeoutSeconds = 600;

// Atomic because executes on different connections may pause on different threads while the hook
// is being set.
std::atomic<OxaClientSleepFn> gSleepHook{nullptr};

void pause(int32_t ms) {
  // Loaded once into a local, so that a hook cleared between the test and the call cannot lead to
  // a call through NULL.
  OxaClientSleepFn hook = gSleepHook.load();
  if (hook) {
    hook(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool equalNoCase(std::string_view a, std::string_view b) { return strEqualNoCase(a, b) != 0; }

// An absent, an empty and a false option all read as false.
bool boolOption(const OxaClientNode *node, const char *name) {
  int value = 0;
  return oxaClientGetBool(node, name, &value) == OXA_CLIENT_OK && value;
}

// Absent and empty both read as an empty text. Code that must tell them apart uses
// oxaClientPeekString directly, as the execute does for OXAO COMMAND.
std::string textOption(const OxaClientNode *node, const char *name) {
  const char *value = oxaClientPeekString(node, name);
  return value ? value : "";
}

// Leaves the reason of a refused execute on the connection.
int refuse(OxaConnection *connection, const char *why) {
  // The outcome of this store is ignored: the caller gets the same error code even when there is
  // no memory for the reason.
  oxaClientSetString(connection, kError, why);
  return OXA_CLIENT_ERR_ARGUMENT;
}

// One key word: a decimal number from 1 to 4294967295 (blanks around it
// allowed), as the server reads its own key words.
bool readKeyWord(const char *text, uint32_t *word) {
  // An absent property arrives here as NULL and counts as a bad key word.
  if (!text) return false;
  while (*text == ' ' || *text == '\t') text++;
  uint64_t value = 0;
  const char *p = text;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after every digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit arithmetic cannot wrap however long the digit string is. "4294967295" passes,
    // "4294967296" is refused at its last digit.
    if (value > 0xFFFFFFFFull) return false;
    p++;
  }
  if (p == text) return false;
  while (*p == ' ' || *p == '\t') p++;
  // Anything left after the number and its blanks is refused, as is zero: "12a" and "0" both fail,
  // " 12 " gives 12.
  if (*p || value == 0) return false;
  *word = static_cast<uint32_t>(value);
  return true;
}

// The request key from "OXAO SECKEY1" to "OXAO SECKEY4": all four are needed.
int buildKey(OxaConnection *connection, TeaKey **key) {
  uint32_t words[4];
  for (int i = 0; i < 4; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "OXAO SECKEY%d", i + 1);
    // Stops at the first missing or malformed word, before a key object exists, so there is
    // nothing to release on this path.
    if (!readKeyWord(oxaClientPeekString(connection, name), &words[i]))
      return refuse(connection,
                    "Encryption needs the four key words OXAO SECKEY1 to OXAO SECKEY4, each a decimal "
                    "number from 1 to 4294967295");
  }
  if (!teaKeyCreate(key, words)) return refuse(connection, "The encryption key cannot be made");
  return OXA_CLIENT_OK;
}

bool skippedName(const char *name, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (equalNoCase(name, n)) return true;
  return false;
}

// Turns a NULL from the C function into an exception, which the callers' catch blocks turn back
// into their own failure result.
void appendEncoded(std::string &out, const char *text) {
  char *encoded = urlEncode(text);
  if (!encoded) throw std::bad_alloc();
  out += encoded;
  std::free(encoded);
}

// Allocated with malloc because the text leaves through interfaces whose callers release it with
// free.
char *copyOut(const std::string &text) {
  char *out = static_cast<char *>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// ---- Encrypted replies ----

// Percent escapes of a piece decoded; '+' is kept, being a character of the
// cipher text's own alphabet rather than an encoded blank.
std::string decodePiece(const char *piece) {
  // For example "ab+c%2F" is rewritten to "ab%2Bc%2F", which decodes to "ab+c/"; without the
  // rewriting the plus would be open to being read as a blank.
  std::string text;
  for (const char *p = piece; *p; p++) {
    if (*p == '+')
      text += "%2B";
    else
      text += *p;
  }
  // urlDecode works in place, so it gets a writable, NUL-terminated copy.
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  urlDecode(copy.data());
  return copy.data();
}

// Deciphers each piece into out; false when one fails (the others still count).
bool decipherPieces(const TeaKey *key, StringList *pieces, std::string &out) {
  bool good = true;
  for (int32_t i = 0; pieces && i < pieces->count; i++) {
    if (!pieces->strings[i]) continue;
    std::string cipher = decodePiece(pieces->strings[i]);
    char *plain = nullptr;
    if (teaDecryptString(key, cipher.c_str(), &plain) != TEA_OK) {
      // A failed piece adds nothing to out, and the loop goes on with the next one.
      good = false;
    } else if (plain) {
      out += plain;
    }
    std::free(plain);
  }
  return good;
}

std::string decryptionFailedDocument(int code) {
  char id[32];
  // The code keeps its sign: a piece that failed to decipher (-11) gives "OXACLIENT-11", a reply
  // without the encrypted parts (-1) gives "OXACLIENT-1".
  std::snprintf(id, sizeof id, "OXACLIENT%d", code);
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                     "<vornresponse xmlns:vorn='" OXA_SCHEMA_HOST "/oxa/'>"
                     "<action>UNKNOWN</action><response>ERROR</response><responsedata><error><errorid>") +
         id +
         "</errorid><errorstring>Decryption Failed</errorstring><errordescription>Failed to decrypt "
         "encrypted response. Check your decryption keys are correct</errordescription>"
         "<errorcode>ERRORDECRYPTIONFAILED</errorcode></error></responsedata></vornresponse>";
}

// ---- Reply parsing ----

struct Frame {
  // The node whose children are being added. Not owned: the tree below the root owns it.
  OxaClientNode *node;
  std::optional<std::string> text;  // character data meant for the node's last child
};

struct ParseState {
  // The open elements from the root down, one frame for each that has received a child; the
  // innermost is at the back. An element without children so far has no frame and is just the last
  // child of the top frame's node.
  std::vector<Frame> frames;
  // True from a start tag until the next end tag. It tells onStart whether the last child is still
  // open, so that a new element goes inside it, or closed, so that the new element becomes its
  // sibling.
  bool afterStart = false;
  // The encoding that node texts are converted to; -1 means no declaration was seen and expat's
  // UTF-8 is kept.
  int encodingId = -1;
  ConversionContext context{nullptr, -1};
  bool failed = false;  // no memory, or a conversion that failed
  XML_Parser parser = nullptr;
};

// Expat may still deliver some callbacks after being stopped, which is why each handler tests
// failed before it does anything.
void stopParse(ParseState *state) {
  state->failed = true;
  XML_StopParser(state->parser, XML_FALSE);
}

// A UTF-8 text from expat in the document's own encoding.
bool toDocument(ParseState *state, const std::string &utf8, std::string &out) {
  // No conversion is needed for UTF-8 or an undeclared encoding, and an empty text is passed
  // through without calling the converter.
  if (state->encodingId == -1 || state->encodingId == CHARSET_UTF8 || utf8.empty()) {
    out = utf8;
    return true;
  }
  char *converted = nullptr;
  int length = 0;
  int rc = charsetConvert(CHARSET_UTF8, state->encodingId, utf8.data(), static_cast<int>(utf8.size()), &converted,
                          &length, &state->context);
  if (rc != CHARSET_OK) return false;
  out.assign(converted ? converted : "", static_cast<size_t>(length));
  std::free(converted);
  return true;
}

// Expat has already resolved one level of entities when this runs. A doubly escaped "&amp;lt;"
// arrives as "&lt;" and is unescaped a second time here.
std::string unescaped(const std::string &text) {
  if (text.empty()) return text;
  char *plain = entityUnescape(text.c_str());
  if (!plain) throw std::bad_alloc();
  std::string out(plain);
  std::free(plain);
  return out;
}

// Builds the node with its name and attributes, then links it by the state of the top frame. For
// an element a holding b and then c: a is added to the root; b comes while a is open, so it goes
// below a and a gets a frame; c comes after the end of b, so it is added to the frame's node,
// again a.
void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **attributes) {
  auto *state = static_cast<ParseState *>(data);
  if (state->failed || state->frames.empty()) return;
  // The new node belongs to this guard until it is linked into the tree.
  struct Pending {
    OxaClientNode *node = nullptr;
    ~Pending() {
      if (node) oxaClientDestroy(&node);
    }
  } pending;
  // No exception may leave a handler, since it would pass through expat's C code; each one becomes
  // a stopped parse instead.
  try {
    std::string tag;
    if (!toDocument(state, name, tag)) return stopParse(state);
    if (oxaClientCreate(&pending.node, OXA_CLIENT_RESULT) != OXA_CLIENT_OK ||
        oxaClientSetString(pending.node, kNodeName, tag.c_str()) != OXA_CLIENT_OK)
      return stopParse(state);
    // Expat gives names and values in alternate slots, ended by a NULL name.
    for (int i = 0; attributes && attributes[i]; i += 2) {
      if (std::strstr(attributes[i], "xmlns:")) continue;  // namespace declarations are not kept
      std::string attrName, attrValue;
      if (!toDocument(state, attributes[i], attrName) || !toDocument(state, attributes[i + 1], attrValue))
        return stopParse(state);
      attrValue = unescaped(attrValue);
      // An attribute with an empty value is left out; its element stays.
      if (attrValue.empty()) continue;
      if (oxaClientSetAttribute(pending.node, attrName.c_str(), attrValue.c_str()) != OXA_CLIENT_OK)
        return stopParse(state);
    }
    state->frames.reserve(state->frames.size() + 1);  // the pushes below cannot fail then
    Frame top = std::move(state->frames.back());
    state->frames.pop_back();
    OxaClientNode *last = top.node->lastChild;
    OxaClientNode *node = pending.node;
    pending.node = nullptr;
    // The last child is still open, so it becomes a parent: its own text so far stays in the old
    // frame below, and a new frame collects the text of the new node.
    if (state->afterStart && last) {
      oxaClientAddChild(last, node);
      state->frames.push_back(std::move(top));
      state->frames.push_back(Frame{last, std::string()});
    } else {
      oxaClientAddChild(top.node, node);
      // After an end tag the frame has no text buffer; a new one is opened here to collect the
      // characters of the element just added.
      if (!top.text) top.text = std::string();
      state->frames.push_back(std::move(top));
    }
    state->afterStart = true;
  } catch (...) {
    stopParse(state);
  }
}

// Expat may deliver one run of characters in several calls, so the pieces are appended and the
// value is set only at an end tag.
void XMLCALL onText(void *data, const XML_Char *text, int length) {
  auto *state = static_cast<ParseState *>(data);
  if (state->failed || state->frames.empty() || length <= 0) return;
  Frame &top = state->frames.back();
  // Between an end tag and the next start tag the frame takes no text, so the line breaks and
  // indentation between siblings are dropped.
  if (!top.text) return;
  try {
    top.text->append(text, static_cast<size_t>(length));
  } catch (...) {
    stopParse(state);
  }
}

// The top frame tells what ends. While its node's last child is open, the text gathered is that
// child's value. An end tag that matches the frame node's own name closes the node, and the frame
// is gone for good.
void XMLCALL onEnd(void *data, const XML_Char *name) {
  auto *state = static_cast<ParseState *>(data);
  if (state->failed || state->frames.empty()) return;
  try {
    Frame top = std::move(state->frames.back());
    state->frames.pop_back();
    OxaClientNode *last = top.node->lastChild;
    // An element without character data gets no value property at all, so its value reads as
    // absent and not as empty. One holding only blanks gets an empty value.
    if (last && top.text && !top.text->empty()) {
      // The character data collected for the frame, in the document's
      // encoding, unescaped once more and trimmed.
      std::string value;
      if (!toDocument(state, *top.text, value)) return stopParse(state);
      value = unescaped(value);
      size_t first = 0, end = value.size();
      while (first < end && isBlank(value[first])) first++;
      while (end > first && isBlank(value[end - 1])) end--;
      if (oxaClientSetString(last, kNodeValue, value.substr(first, end - first).c_str()) != OXA_CLIENT_OK)
        return stopParse(state);
    }
    std::string tag;
    if (!toDocument(state, name, tag)) return stopParse(state);
    const char *own = oxaClientPeekString(top.node, kNodeName);
    // The tag does not name the frame's own node, so it closed a child: the frame goes back,
    // without a text buffer, to take further children. The root has no name, so its frame comes
    // back too.
    if (!(own && equalNoCase(own, tag))) state->frames.push_back(Frame{top.node, std::nullopt});
    state->afterStart = false;
  } catch (...) {
    stopParse(state);
  }
}

// Parses text (already in UTF-8, or in the encoding its declaration names
// when that is ISO-8859-1) into a tree below a nameless root.
OxaClientNode *parseDocument(const std::string &text, int encodingId) {
  char *runtime = nullptr;
  osRuntimeGetDir(&runtime);
  OxaClientNode *root = nullptr;
  // The root only stands in as the parent of the document element, so that onStart needs no
  // special case for the first tag. It is destroyed before the function returns.
  if (oxaClientCreate(&root, OXA_CLIENT_RESULT) != OXA_CLIENT_OK) {
    std::free(runtime);
    return nullptr;
  }
  ParseState state;
  state.encodingId = encodingId;
  // Tables are loaded before the parse (langfilesLoadTables); the directory
  // named here is never the current one.
  state.context.tableDirectory = runtime;
  bool good = false;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser) {
    try {
      // Inside the try because the push can run out of memory, and the parser and the root must
      // still be released then.
      state.frames.push_back(Frame{root, std::string()});
      state.parser = parser;
      XML_SetUserData(parser, &state);
      XML_SetElementHandler(parser, onStart, onEnd);
      XML_SetCharacterDataHandler(parser, onText);
      // XML_Parse takes its length as an int, so a longer text is refused before the cast. The
      // final flag makes expat report a document that ends too early.
      good = text.size() <= static_cast<size_t>(INT32_MAX) &&
             XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK &&
             !state.failed;
    } catch (...) {
      good = false;
    }
    XML_ParserFree(parser);
  }
  // Released only after the parse, since the conversion context points at this text while the
  // handlers run.
  std::free(runtime);
  // After a failed parse the part already built stays below the root and is destroyed with it.
  OxaClientNode *document = good ? root->firstChild : nullptr;
  if (document) {
    // Detach the document element; its siblings (there are none in a
    // well-formed document) stay with the root.
    root->firstChild = document->nextSibling;
    if (root->lastChild == document) root->lastChild = nullptr;
    document->nextSibling = nullptr;
    document->parent = nullptr;
  }
  oxaClientDestroy(&root);
  return document;
}

// Replaces bytes one for one, so the length stays the same. With controls set it blanks those
// below 32 other than tab, LF and CR; otherwise it blanks those above 127, so a two-byte UTF-8
// letter becomes two blanks.
void blankBytes(std::string &text, bool controls) {
  for (char &c : text) {
    auto b = static_cast<unsigned char>(c);
    if (controls ? (b < 32 && b != '\t' && b != '\n' && b != '\r') : b > 127) c = ' ';
  }
}

}  // namespace

// ---- Parsing ----

OxaResult *oxaClientParseXml(const char *text) {
  if (!text || !*text) return nullptr;
  try {
    // Without a declaration the bytes go to expat as they are, and it takes them as UTF-8.
    if (std::strncmp(text, "<?xml", 5) != 0) return parseDocument(text, -1);
    int id = charsetDetectXmlEncoding(text);
    if (id < 0) return nullptr;
    if (id == CHARSET_ASCII || id == CHARSET_UTF8) {
      if (id == CHARSET_ASCII && langfilesLoadTables(id) != 0) return nullptr;
      return parseDocument(text, id);
    }
    if (langfilesLoadTables(id) != 0) return nullptr;
    char *runtime = nullptr;
    osRuntimeGetDir(&runtime);
    // Expat follows the declaration, so it must name UTF-8 before the converted bytes are parsed;
    // otherwise they would be decoded a second time in the old encoding.
    char *renamed = charsetReplaceEncodingName(text, id, CHARSET_UTF8);
    if (!renamed) {
      std::free(runtime);
      return nullptr;
    }
    ConversionContext context{runtime, -1};
    char *utf8 = nullptr;
    int length = 0;
    int rc = charsetConvert(id, CHARSET_UTF8, renamed, static_cast<int>(std::strlen(renamed)), &utf8, &length,
                            &context);
    std::free(renamed);
    std::free(runtime);
    if (rc != CHARSET_OK || length <= 0 || !utf8) {
      std::free(utf8);
      return nullptr;
    }
    std::string converted(utf8, static_cast<size_t>(length));
    std::free(utf8);
    // The original encoding is passed on, so that names and values in the tree are in the encoding
    // the document declared.
    return parseDocument(converted, id);
  } catch (...) {
    return nullptr;
  }
}

// Builds the whole error element with its four children first and links it to the result last, so
// a failure on the way leaves the result unchanged.
int oxaClientAddErrorNode(OxaResult *result, const char *errorId, const char *errorString,
                          const char *description, const char *errorCode) {
  if (!result || result->kind != OXA_CLIENT_RESULT) return OXA_CLIENT_ERR_ARGUMENT;
  const char *values[4] = {errorId, errorString, description, errorCode};
  static const char *const kNames[4] = {"errorid", "errorstring", "errordescription", "errorcode"};
  for (const char *v : values)
    if (!v || !*v) return OXA_CLIENT_ERR_ARGUMENT;
  OxaClientNode *error = nullptr;
  if (oxaClientCreate(&error, OXA_CLIENT_RESULT) != OXA_CLIENT_OK ||
      oxaClientSetString(error, kNodeName, "error") != OXA_CLIENT_OK) {
    oxaClientDestroy(&error);
    return OXA_CLIENT_ERR_MEMORY;
  }
  for (int i = 0; i < 4; i++) {
    OxaClientNode *child = nullptr;
    if (oxaClientCreate(&child, OXA_CLIENT_RESULT) != OXA_CLIENT_OK ||
        oxaClientSetString(child, kNodeName, kNames[i]) != OXA_CLIENT_OK ||
        oxaClientSetString(child, kNodeValue, values[i]) != OXA_CLIENT_OK) {
      // The child is not linked yet, so destroying the error element alone would not release it.
      oxaClientDestroy(&child);
      oxaClientDestroy(&error);
      return OXA_CLIENT_ERR_MEMORY;
    }
    oxaClientAddChild(error, child);
  }
  oxaClientAddChild(result, error);
  return OXA_CLIENT_OK;
}

// Tries the trimmed text as it is, then with control characters blanked, then with bytes above 127
// blanked as well, so that as little as possible is lost. A reply with a stray byte 1 parses on
// the second try and keeps its accented letters. If all three fail, an error tree is made and
// handed out together with a negative code, so the caller has a tree to destroy in that case too.
int oxaClientParseReply(OxaResult **result, const char *reply) {
  if (!result || *result || !reply || !*reply) return OXA_CLIENT_ERR_ARGUMENT;
  try {
    std::string text(reply);
    size_t first = 0, end = text.size();
    while (first < end && isBlank(text[first])) first++;
    while (end > first && isBlank(text[end - 1])) end--;
    text = text.substr(first, end - first);

    OxaResult *root = oxaClientParseXml(text.c_str());
    if (!root) {
      blankBytes(text, true);
      root = oxaClientParseXml(text.c_str());
    }
    if (!root) {
      blankBytes(text, false);
      root = oxaClientParseXml(text.c_str());
    }
    int rc = OXA_CLIENT_OK;
    if (!root) {
      if (oxaClientCreate(&root, OXA_CLIENT_RESULT) != OXA_CLIENT_OK) return OXA_CLIENT_ERR_MEMORY;
      if (oxaClientAddErrorNode(root, "UNPARSABLE XML", "UNPARSABLE XML", "Error: XML response is unparsable",
                                "ERROR") != OXA_CLIENT_OK) {
        oxaClientDestroy(&root);
        return OXA_CLIENT_ERR_MEMORY;
      }
      rc = OXA_CLIENT_ERR_UNPARSABLE;
    }
    // Keeps the text of the last try, trimmed and with its blanked bytes. It is set on the error
    // result as well, so the unparsable reply can still be looked at there.
    if (oxaClientSetString(root, kData, text.c_str()) != OXA_CLIENT_OK) {
      oxaClientDestroy(&root);
      return OXA_CLIENT_ERR_MEMORY;
    }
    *result = root;
    return rc;
  } catch (...) {
    return OXA_CLIENT_ERR_MEMORY;
  }
}

// Rebuilds a readable document from four parts: the text before the first encrypted header, the
// deciphered headers, the deciphered data, and the rest from the closing responsedata tag on. If
// any piece fails, *out stays NULL, even when others were deciphered.
int oxaClientEncryptedReply(const TeaKey *key, const char *reply, char **out) {
  if (!key || !reply || !out || *out) return OXA_CLIENT_ERR_ARGUMENT;
  const char *header = std::strstr(reply, "<vorn:encryptedheader>");
  const char *close = std::strstr(reply, "</responsedata>");
  if (!header || !close) return OXA_CLIENT_ERR_ARGUMENT;
  StringList *headers = nullptr, *data = nullptr;
  strExtractBetween(reply, "<vorn:encryptedheader>", "</vorn:encryptedheader>", 0, 0, &headers);
  strExtractBetween(reply, "<vorn:encrypteddata>", "</vorn:encrypteddata>", 0, 0, &data);
  int rc = OXA_CLIENT_OK;
  if (!headers || !data || headers->count < 1 || data->count < 1) rc = OXA_CLIENT_ERR_ARGUMENT;
  std::string document;
  if (rc == OXA_CLIENT_OK) {
    try {
      document.assign(reply, static_cast<size_t>(header - reply));
      bool good = decipherPieces(key, headers, document);
      // What stood between the first encrypted header and the closing tag is not copied, so the
      // opening tag is written anew.
      document += "<responsedata>";
      good = decipherPieces(key, data, document) && good;
      document += close;
      if (!good) rc = OXA_CLIENT_ERR_DECRYPT;
    } catch (...) {
      rc = OXA_CLIENT_ERR_MEMORY;
    }
  }
  strlistFree(headers);
  strlistFree(data);
  if (rc != OXA_CLIENT_OK) return rc;
  *out = copyOut(document);
  return *out ? OXA_CLIENT_OK : OXA_CLIENT_ERR_MEMORY;
}

// ---- Requests ----

char *oxaClientBuildQuery(const OxaCommand *command) {
  if (!command) return nullptr;
  try {
    std::string query;
    for (const OxaClientProperty *p = command->properties; p; p = p->next) {
      if (!*p->name || !*p->value) continue;
      // These steer the client and are not sent. Any other name goes to the server, including
      // ENCRYPTRESPONSE, which the execute also reads for itself.
      if (skippedName(p->name, {"OXAO COMMAND", "OXAO METHOD", "OXAO DONTCACHE", "OXAO MULTIPART"})) continue;
      if (equalNoCase(p->name, "OXAO IDXDATA")) {
        // Since the loop ends here, parameters stored after OXAO IDXDATA are not sent; they must
        // be set before it.
        query += p->value;  // raw index data ends the parameters
        break;
      }
      // Each parameter begins with '&' because the query is appended directly to the command:
      // "ACTION=Query" and Text=cat give "ACTION=Query&Text=cat".
      query += '&';
      appendEncoded(query, p->name);
      query += '=';
      appendEncoded(query, p->value);
    }
    return copyOut(query);
  } catch (...) {
    return nullptr;
  }
}

char *oxaClientBuildMultipart(const OxaCommand *command, int64_t seconds) {
  if (!command) return nullptr;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "---------------------------------------%lld",
                static_cast<long long>(seconds));
  // The boundary can be guessed from the time: while a value holds it, it
  // grows, so that no value can end its part and start a field of its own.
  std::string boundary;
  try {
    boundary = stamp;
    // After each growth all values are searched again, since the longer boundary may occur in
    // another one. The loop ends because a boundary longer than every value can be in none.
    for (bool clash = true; clash;) {
      clash = false;
      for (const OxaClientProperty *p = command->properties; p && !clash; p = p->next)
        clash = std::strstr(p->value, boundary.c_str()) != nullptr;
      if (clash) boundary += 'x';
    }
  } catch (...) {
    return nullptr;
  }
  StringBuffer *body = strbufCreateSized(4096, "");
  if (!body) return nullptr;
  for (const OxaClientProperty *p = command->properties; p; p = p->next) {
    if (!*p->name || !*p->value) continue;
    if (skippedName(p->name, {"OXAO COMMAND", "OXAO METHOD", "OXAO MULTIPART"})) continue;
    // The blank line after the header ends it, and the line break added after the value belongs to
    // the next boundary, not to the value.
    strbufAppendFormat(body, "--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n", boundary.c_str(), p->name);
    strbufAppend(body, p->value);
    strbufAppend(body, "\r\n");
  }
  // The two dashes after the boundary mark the end of the body.
  strbufAppendFormat(body, "--%s--\r\n", boundary.c_str());
  return strbufDetach(body);
}

// Joins everything that decides the answer and takes the MD5 of it. The flags are reduced to 0 or
// 1, so different nonzero values give the same key.
char *oxaClientCacheKey(const char *commandText, const char *host, int32_t port, const char *requestText,
                        int post, int multipart) {
  if (!commandText || !host || !requestText) return nullptr;
  char *text = strFormatAlloc("%s:%s:%d:%s:%d:%d", commandText, host, static_cast<int>(port), requestText,
                              post ? 1 : 0, multipart ? 1 : 0);
  if (!text) return nullptr;
  char *key = md5HexString(text);
  std::free(text);
  return key;
}

// Grows by half a second: 1 failure gives 500 ms, 2 give 1000, and from 10 on it stays at 5000.
// The product is 64-bit, so a very large count cannot overflow before it is capped.
int32_t oxaClientRetryDelay(int32_t failedAttempts) {
  if (failedAttempts < 1) return 0;
  int64_t ms = static_cast<int64_t>(failedAttempts) * kRetryStepMs;
  return ms > kRetryMaxMs ? kRetryMaxMs : static_cast<int32_t>(ms);
}

// NULL brings back the real sleep.
void oxaClientSetSleepHook(OxaClientSleepFn sleep) { gSleepHook.store(sleep); }

namespace {

// Makes one attempt with a request object of its own and returns the reply body, which the caller
// frees, or NULL for any failure. The reason is not passed on; to the retry loop all failures are
// alike.
char *oxaClientSendUnguarded(const char *host, int32_t port, const char *commandText, const char *requestText,
                             int post, int multipart, int32_t timeoutSeconds, int32_t proxyPort,
                             const char *proxyHost, const char *proxyUser, const char *proxyPassword) {
  if (!host || !*host || !commandText || !*commandText || !requestText || port < 1) return nullptr;
  HttpRequest *request = nullptr;
  if (httpRequestCreate(&request) != HTTP_OK || !request) return nullptr;
  // Frees the request on every way out, including an exception from the string work below.
  struct Release {
    HttpRequest *&request;
    ~Release() { httpRequestFree(&request); }
  } release{request};
  char *reply = nullptr;
  do {
    if (httpRequestSetHost(request, host, port) != HTTP_OK) break;
    if (proxyPort > 0 && proxyHost && *proxyHost &&
        httpRequestSetProxy(request, proxyHost, proxyPort, proxyUser, proxyPassword) != HTTP_OK)
      break;
    httpRequestSetTimeouts(request, timeoutSeconds, kOverallTimeoutSeconds);
    if (post) {
      httpRequestSetMethod(request, "POST");
      httpRequestSetProtocol(request, "HTTP/1.1");
      std::string type = "text/html";
      if (multipart) {
        // The boundary as the body's first line gives it.
        std::string_view body(requestText);
        size_t cr = body.find('\r');
        std::string_view first = body.substr(0, cr);
        // The first line of the body is two dashes and the boundary, while the header must hold
        // the boundary alone. Reading it from the body keeps the two equal even when the boundary
        // has grown.
        if (first.size() >= 2 && first.substr(0, 2) == "--") first.remove_prefix(2);
        type = "multipart/form-data; boundary=" + std::string(first);
      }
      if (httpRequestSetContentType(request, type.c_str()) != HTTP_OK) break;
      if (*requestText) {
        if (httpRequestSetPostData(request, requestText) != HTTP_OK) break;
        httpRequestSetPostLength(request, static_cast<int>(std::strlen(requestText)));
      }
    }
    // Commands such as "ACTION=Query" are stored without a slash, which a request path needs; one
    // that begins with '/' is taken as it is.
    std::string path = commandText[0] == '/' ? "" : "/";
    path += commandText;
    // A GET carries its parameters in the path; for POST they have gone into the body above.
    if (!post) path += requestText;
    if (httpRequestSetPath(request, path.c_str()) != HTTP_OK) break;
    char *body = nullptr;
    int length = 0;
    // An answer with an empty body counts as a failure, so the execute tries again.
    if (httpRequestPerform(request, nullptr, nullptr, &body, &length) == HTTP_OK && body && length > 0)
      reply = body;
    else
      std::free(body);
  } while (false);
  return reply;
}

}  // namespace

char *oxaClientSend(const char *host, int32_t port, const char *commandText, const char *requestText,
                    int post, int multipart, int32_t timeoutSeconds, int32_t proxyPort,
                    const char *proxyHost, const char *proxyUser, const char *proxyPassword) {
  try {
    return oxaClientSendUnguarded(host, port, commandText, requestText, post, multipart, timeoutSeconds,
                                  proxyPort, proxyHost, proxyUser, proxyPassword);
  } catch (...) {
    return nullptr;
  }
}

// ---- Execute ----

namespace {

// The two halves of a request: command goes into the path, and request follows it there for GET or
// becomes the body for POST. Encryption rewrites both.
struct ExecuteTexts {
  std::string command;
  std::string request;
};

int oxaClientExecuteUnguarded(OxaConnection *connection, OxaCommand *command, OxaResult **result) {
  // Emptied first, so that a reason left by an earlier execute is not taken for one of this call.
  oxaClientSetString(connection, kError, "");
  // 2. Connection options.
  bool encrypt = boolOption(connection, "OXAO ENCRYPTION");
  std::string cipherType = textOption(connection, "OXAO ENCRYPTION TYPE");
  if (cipherType.empty()) cipherType = OXA_CLIENT_ENCRYPTION_TEA;
  // Stays 0 when the option is absent or empty, and then no cache is made.
  int64_t cacheSize = 0;
  oxaClientGetLong(connection, "OXAO CACHE SIZE", &cacheSize);
  if (cacheSize > OXA_CLIENT_CACHE_MAX) cacheSize = OXA_CLIENT_CACHE_MAX;

  // 3. The response cache.
  bool cacheActive;
  oxaClientLock();
  // The first execute with a positive size makes the cache. Later changes of the option neither
  // resize nor remove it. If it cannot be made, the execute goes on without one.
  if (!connection->responseCache && cacheSize > 0)
    connection->responseCache =
        lruCreate(static_cast<int32_t>(cacheSize), hashCompareString, hashString);
  cacheActive = connection->responseCache != nullptr;
  oxaClientUnlock();

  // 4. The server.
  std::string host = textOption(connection, "OXAO HOST");
  int32_t port = 0;
  if (host.empty() || oxaClientGetInt(connection, "OXAO PORT", &port) != OXA_CLIENT_OK || port < 1)
    return refuse(connection, "The connection needs OXAO HOST and an OXAO PORT of 1 or more");

  // 5.-7. The command and its request text.
  bool multipart = boolOption(command, "OXAO MULTIPART");
  bool dontCache = boolOption(command, "OXAO DONTCACHE");
  std::string idxData = textOption(command, "OXAO IDXDATA");
  const char *commandValue = oxaClientPeekString(command, "OXAO COMMAND");
  if (!commandValue) return refuse(connection, "The command has no OXAO COMMAND");
  ExecuteTexts texts;
  texts.command = commandValue;
  // With index data the command is sent without its "ACTION=" prefix, which the property setter
  // adds to names that lack it: "ACTION=ADD" becomes "ADD" (7 is the length of the prefix). A
  // command that begins with '/' and has no such prefix is unchanged.
  if (!idxData.empty()) {
    size_t at = texts.command.find("ACTION=");
    if (at != std::string::npos) texts.command = texts.command.substr(at + 7);
  }
  char *request = nullptr;
  if (multipart) {
    // A multipart body can only travel by POST, so the option is written to the caller's command
    // and stays there afterwards. It must be set before post is read below.
    oxaClientSetBool(command, "OXAO METHOD", 1);
    request = oxaClientBuildMultipart(command, timeGetCurrent());
  } else {
    request = oxaClientBuildQuery(command);
  }
  if (!request) return refuse(connection, "No memory for the request");
  texts.request = request;
  std::free(request);

  // 8. Transport settings. A stored time-out is stored again (so that it is
  // at least one second); an absent one stays absent and reads as 10 s.
  bool post = boolOption(command, "OXAO METHOD");
  int32_t retries = 0;
  if (oxaClientGetInt(connection, "OXAO RETRIES", &retries) == OXA_CLIENT_OK && retries > 0)
    oxaClientSetRetries(connection, retries);
  int32_t timeout = 0;
  // A stored 250 becomes 1000 here. A negative value goes through 0 to 1000 as well, and so does
  // not fall back to the default of 10 seconds.
  if (oxaClientGetInt(connection, "OXAO TIMEOUT", &timeout) == OXA_CLIENT_OK)
    oxaClientSetTimeout(connection, timeout < 0 ? 0 : timeout);
  std::string proxyHost = textOption(connection, "OXAO PROXY HOSTNAME");
  int32_t proxyPort = -1;
  oxaClientGetInt(connection, "OXAO PROXY PORT", &proxyPort);
  if (!proxyHost.empty() && proxyPort > 0) {
    char *h = strDup(proxyHost.c_str());
    char *u = strDup(textOption(connection, "OXAO PROXY USERNAME").c_str());
    char *p = strDup(textOption(connection, "OXAO PROXY PASSWORD").c_str());
    // All three copies are made before the old strings are released, so running out of memory
    // leaves the connection's former proxy settings whole.
    if (!h || !u || !p) {
      std::free(h);
      std::free(u);
      std::free(p);
      return refuse(connection, "No memory for the proxy settings");
    }
    std::free(connection->proxyHost);
    std::free(connection->proxyUser);
    std::free(connection->proxyPassword);
    connection->proxyHost = h;
    connection->proxyUser = u;
    connection->proxyPassword = p;
    connection->proxyPort = proxyPort;
  }

  // 9. Encryption of the request.
  struct KeyHolder {
    // Released on every way out. It stays NULL when neither the request nor the reply is
    // enciphered.
    TeaKey *key = nullptr;
    ~KeyHolder() { teaKeyDestroy(&key); }
  } key;
  bool encryptResponse = boolOption(command, "ENCRYPTRESPONSE");
  if (encrypt) {
    if (cipherType != OXA_CLIENT_ENCRYPTION_TEA)
      return refuse(connection, "OXAO ENCRYPTION TYPE names no cipher this client has");
    if (buildKey(connection, &key.key) != OXA_CLIENT_OK) return OXA_CLIENT_ERR_ARGUMENT;
    // Command and parameters are enciphered as one text, so the real action is hidden too; what is
    // sent names only the action ENCRYPTED and the DATA parameter.
    std::string plain = texts.command + texts.request;
    char *cipher = nullptr;
    if (teaEncryptString(key.key, plain.c_str(), &cipher) != TEA_OK || !cipher) {
      std::free(cipher);
      return refuse(connection, "The request could not be enciphered");
    }
    // The cipher text is URL-encoded because it travels as a parameter value, in the path for GET
    // and in the body for POST.
    char *encoded = urlEncode(cipher);
    std::free(cipher);
    if (!encoded) return refuse(connection, "No memory for the enciphered request");
    if (post) {
      texts.command = "ACTION=ENCRYPTED";
      texts.request = std::string("DATA=") + encoded;
    } else {
      texts.command = std::string("ACTION=ENCRYPTED&DATA=") + encoded;
      texts.request.clear();
    }
    std::free(encoded);
  } else if (encryptResponse && buildKey(connection, &key.key) != OXA_CLIENT_OK) {
    // An enciphered reply could not be read: nothing is sent.
    return OXA_CLIENT_ERR_ARGUMENT;
  }

  // 10. Something to send.
  if (texts.command.empty()) return refuse(connection, "The command text is empty");

  // 11. The cache.
  char *reply = nullptr;
  char *cacheKey = nullptr;
  bool useCache = cacheActive && !dontCache;
  if (useCache) {
    // Made after encryption, from the texts as they will be sent. If the key cannot be made, the
    // execute goes on and simply does not use the cache.
    cacheKey = oxaClientCacheKey(texts.command.c_str(), host.c_str(), port, texts.request.c_str(), post,
                                 multipart);
    if (cacheKey) {
      oxaClientLock();
      const char *hit = static_cast<const char *>(lruGet(connection->responseCache, cacheKey));
      // The table owns the text it returns, so it is copied before the lock is released. If the
      // copy fails, this counts as a miss and the request is sent.
      if (hit) reply = strDup(hit);
      oxaClientUnlock();
    }
  }
  bool fromCache = reply != nullptr;

  // 12. Attempts, spaced out.
  if (!fromCache) {
    int32_t attempts = oxaClientGetRetries(connection);
    // Whole seconds, rounded down: 1500 ms gives 1. The minimum of 1000 ms stored above keeps this
    // from becoming 0.
    int32_t seconds = oxaClientGetTimeout(connection) / 1000;
    for (int32_t i = 0; i < attempts && !reply; i++) {
      // No pause comes before the first attempt or after the last. The default of 5 attempts waits
      // 500, 1000, 1500 and 2000 ms, 5 seconds in all if every attempt fails.
      if (i > 0) pause(oxaClientRetryDelay(i));
      reply = oxaClientSend(host.c_str(), port, texts.command.c_str(), texts.request.c_str(), post, multipart,
                            seconds, connection->proxyPort, connection->proxyHost, connection->proxyUser,
                            connection->proxyPassword);
    }
    if (!reply) {
      std::free(cacheKey);
      return refuse(connection, "No reply from the server after all attempts");
    }

    // 13. Decryption. The failure document is this client's own, not the
    // server's answer: it is not cached.
    if (encrypt || encryptResponse) {
      char *plain = nullptr;
      int rc = oxaClientEncryptedReply(key.key, reply, &plain);
      if (rc != OXA_CLIENT_OK) useCache = false;
      std::free(reply);
      // A reply that cannot be read is replaced by an error document, so the caller gets a normal
      // result tree describing the failure rather than a refused execute.
      reply = rc == OXA_CLIENT_OK ? plain : copyOut(decryptionFailedDocument(rc));
      if (!reply) {
        std::free(cacheKey);
        return refuse(connection, "No memory for the reply");
      }
    }

    // 14. Store.
    if (useCache && cacheKey && *reply) {
      char *stored = strDup(reply);
      if (stored) {
        // Receive what the table gives up in the exchange; it is freed after the lock is released,
        // to keep the locked part short.
        void *oldKey = nullptr, *oldValue = nullptr;
        oxaClientLock();
        lruPut(connection->responseCache, cacheKey, stored, &oldKey, &oldValue);
        oxaClientUnlock();
        cacheKey = nullptr;  // the table holds it now, or handed it back
        std::free(oldKey);
        std::free(oldValue);
      }
    }
  }
  std::free(cacheKey);

  // 15. Parse.
  int rc = oxaClientParseReply(result, reply);
  std::free(reply);
  return rc;
}

}  // namespace

// Checks the arguments and turns exceptions into a refusal. A holder that is not empty is refused,
// since overwriting it would lose the tree it points to. The reason is written only when the first
// argument really is a connection, so that no property lands on a node of another kind.
int oxaClientExecute(OxaConnection *connection, OxaCommand *command, OxaResult **result) {
  if (!connection || !command || !result || *result || connection->kind != OXA_CLIENT_CONNECTION ||
      command->kind != OXA_CLIENT_COMMAND) {
    if (connection && connection->kind == OXA_CLIENT_CONNECTION)
      refuse(connection, "Execute needs a connection, a command and an empty result holder");
    return OXA_CLIENT_ERR_ARGUMENT;
  }
  try {
    return oxaClientExecuteUnguarded(connection, command, result);
  } catch (...) {
    return refuse(connection, "No memory for the request");
  }
}
