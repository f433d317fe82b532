#include "foundation/scramble.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/base64.h"
#include "foundation/str.h"

namespace {

std::atomic<uint8_t> g_pathByte{SCRAMBLE_PATH_BYTE_DEFAULT};
std::atomic<uint8_t> g_valueByte{SCRAMBLE_VALUE_BYTE_DEFAULT};

constexpr char kVorn[] = "/VORN";
constexpr size_t kVornLength = 5;
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool scrambleIsPathEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string scrambleBase64Encode(const std::string &bytes) {
  char *out = nullptr;
  if (bytes.size() > static_cast<size_t>(BASE64_MAX_ENCODE_LENGTH)) return std::string();  // refused, never cut
  base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()),
               static_cast<int64_t>(bytes.size()), &out, 0);
  std::unique_ptr<char, decltype(&free)> owned(out, &free);  // freed also when the copy throws
  return std::string(out ? out : "");
}

std::string scrambleBase64Decode(const char *text) {
  char *out = nullptr;
  int32_t n = base64Decode(text, &out);
  std::unique_ptr<char, decltype(&free)> owned(out, &free);  // freed also when the copy throws
  std::string s;
  if (out && n > 0) s.assign(reinterpret_cast<const char *>(out), static_cast<size_t>(n));
  return s;
}

// Where the path of a request begins: the first '/' after the command word
// (the text up to the first blank of the first line; a text without a blank
// there has none). When the word after it is an absolute URL ("http://host..."
// : a scheme of two or more letters, digits, '+', '-' or '.' and "://"), the
// search starts after the scheme's "//", so that the host is kept as it is;
// any other "//" is part of the path. The start of the text when there is no
// '/' at all.
size_t scramblePathStart(const std::string &text) {
  if (!text.empty() && text[0] == '/') return 0;  // no command word: the text is the path
  size_t lineEnd = std::min(text.find_first_of("\r\n"), text.size());
  size_t blank = text.find_first_of(" \t", 0);
  size_t from = blank != std::string::npos && blank < lineEnd ? blank : 0;
  while (from < lineEnd && (text[from] == ' ' || text[from] == '\t')) from++;
  size_t scheme = from;
  while (scheme < lineEnd && (isalnum(static_cast<unsigned char>(text[scheme])) || text[scheme] == '+' ||
                              text[scheme] == '-' || text[scheme] == '.'))
    scheme++;
  if (scheme - from >= 2 && text.compare(scheme, 3, "://") == 0) from = scheme + 3;
  size_t start = text.find('/', from);
  return start == std::string::npos ? 0 : start;
}

}  // namespace

uint8_t scrambleGetPathByte() { return g_pathByte.load(); }
void scrambleSetPathByte(uint8_t value) { g_pathByte.store(value); }
uint8_t scrambleGetValueByte() { return g_valueByte.load(); }
void scrambleSetValueByte(uint8_t value) { g_valueByte.store(value); }

int32_t scrambleChecksum(const char *path, size_t length) {
  int32_t sum = 0;
  for (size_t i = 0; i < length; i++)
    sum = (sum + static_cast<int32_t>(static_cast<signed char>(path[i]))) %
          SCRAMBLE_PATH_CHECKSUM_MODULUS;
  return sum;
}

char *scrambleEncodePath(const char *path) {
  if (!path) return nullptr;
  size_t length = strlen(path);
  char head[16];
  snprintf(head, sizeof head, "%06d", static_cast<int>(scrambleChecksum(path, length)));
  std::string framed(head);
  uint8_t key = scrambleGetPathByte();
  for (size_t i = 0; i < length; i++) framed.push_back(static_cast<char>(path[i] ^ key));
  std::string encoded = scrambleBase64Encode(framed);
  if (encoded.empty()) return nullptr;
  return strDup((kVorn + encoded).c_str());
}

char *scrambleRequestPath(const int *mode, const char *request) {
  if (!request || !*request) return nullptr;
  if (!mode || *mode != SCRAMBLE_MODE_REQUIRED) return strDup(request);

  std::string text(request);
  size_t start = scramblePathStart(text);
  size_t end = start;
  while (end < text.size() && !scrambleIsPathEnd(text[end])) end++;

  std::string path = text.substr(start, end - start);
  char *encoded = scrambleEncodePath(path.c_str());
  if (!encoded) return nullptr;
  std::string result = text.substr(0, start) + encoded + text.substr(end);
  free(encoded);
  return strDup(result.c_str());
}

int scrambleDecodeRequestPath(const int *mode, char *request) {
  if (!mode || !request) return 1;
  if (*mode != SCRAMBLE_MODE_REQUIRED && *mode != SCRAMBLE_MODE_OPTIONAL) return 1;
  char *vorn = strstr(request, kVorn);
  if (!vorn) {
    if (*mode == SCRAMBLE_MODE_OPTIONAL) return 1;
    request[0] = '\0';
    return 0;
  }
  char *start = vorn + kVornLength;
  size_t room = strlen(start);  // bytes that may be overwritten after "/VORN"
  char *end = start;
  while (*end && !scrambleIsPathEnd(*end)) end++;
  *end = '\0';

  std::string framed = scrambleBase64Decode(start);
  bool ok = false;
  std::string path;
  if (framed.size() >= 6) {
    std::string head = framed.substr(0, 6);
    char *stop = nullptr;
    long expected = strtol(head.c_str(), &stop, 10);
    bool numeric = stop == head.c_str() + 6 && head.find_first_of(" \t\r\n+") == std::string::npos;
    uint8_t key = scrambleGetPathByte();
    path = framed.substr(6);
    for (char &c : path) c = static_cast<char>(c ^ key);
    ok = numeric && expected == scrambleChecksum(path.data(), path.size());
  }
  if (ok && path.size() <= room) {
    memcpy(start, path.data(), path.size());
    start[path.size()] = '\0';
    return 1;
  }
  if (room < 4) {
    request[0] = '\0';
    return 0;
  }
  memcpy(start, "/ERR", 5);
  return 0;
}

int scrambleBytes(void *buffer, size_t length) {
  if (!buffer) return 1;
  unsigned char *b = static_cast<unsigned char *>(buffer);
  uint8_t key = scrambleGetValueByte();
  for (size_t i = 0; i < length; i++) b[i] ^= key;
  return 1;
}

int scrambleDecodeConfigValue(char *text) {
  if (!text) return 0;
  size_t length = strlen(text);
  if (length < 3) return 0;

  // The Base64 form of '[' ... ']' under the value byte starts with one
  // character and, depending on the length, ends with one of three (or a
  // pad character).
  uint8_t key = scrambleGetValueByte();
  unsigned char open = static_cast<unsigned char>('[' ^ key);
  unsigned char close = static_cast<unsigned char>(']' ^ key);
  char first = kBase64Alphabet[open >> 2];
  char lastChars[4] = {kBase64Alphabet[close & 0x3f], kBase64Alphabet[(close & 0x03) << 4],
                       kBase64Alphabet[(close & 0x0f) << 2], '='};
  char last = text[length - 1];
  if (text[0] != first || !memchr(lastChars, last, sizeof lastChars)) return 0;

  std::string padded(text);
  while (padded.size() % 4 != 0) padded.push_back('=');
  std::string plain = scrambleBase64Decode(padded.c_str());
  scrambleBytes(plain.data(), plain.size());
  if (plain.size() < 2 || plain.front() != '[' || plain.back() != ']') return 0;
  std::string value = plain.substr(1, plain.size() - 2);
  if (value.size() > length) return 0;
  memcpy(text, value.data(), value.size());
  text[value.size()] = '\0';
  return 1;
}
