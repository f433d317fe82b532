// Test sentence-break plug-ins, built from this one source in several forms
// (tests/text/sentencebreak.cmake sets the SBP_ macros):
//   SBP_LANGUAGE, SBP_ENCODING, SBP_THREADSAFE  description fields (strings)
//   SBP_BROKEN_XML      a description that does not parse
//   SBP_NO_INFO, SBP_NO_INIT, SBP_NO_EX  leave out the optional or the required functions
//   SBP_WIDTH           character widths of the encoding: 1 single byte, 2 GB2312 or
//                       KS C 5601 (lead 0x81 and above), 3 Shift-JIS, 4 UTF-8
//   SBP_OVERLONG        answers with more bytes than the contract allows
//   SBP_CHECK_OVERLAP   fails when a second call runs at the same time
// Every form breaks its text after every character with a blank. Each
// initialisation takes its result from the directory's last part: "init-7"
// returns -7 with an error text, anything else 0.
#include "text/sentencebreakplugin.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#define SBP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What the last call saw, in fixed buffers: the break function allocates
// nothing, so tests may make the program's allocations fail around it.
char gLastInput[256], gLastVariant[64], gLastSecond[64], gLastDirectory[1024];

[[maybe_unused]] void keep(char *to, size_t size, const char *from) {
  snprintf(to, size, "%s", from != nullptr ? from : "<null>");
}
std::atomic<int> gInside{0};
std::atomic<int> gFreed{0};
std::atomic<int> gInitialised{0};

[[maybe_unused]] size_t charWidth(const unsigned char *p) {
  unsigned c = p[0];
  switch (SBP_WIDTH) {
    case 2: return c >= 0x81 && p[1] != 0 ? 2 : 1;
    case 3: return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && p[1] != 0 ? 2 : 1;
    case 4: {
      size_t w = c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      for (size_t i = 1; i < w; ++i) {
        if (p[i] == 0) return i;
      }
      return w;
    }
    default: return 1;
  }
}

}  // namespace

#ifndef SBP_NO_EX
SBP_EXPORT int sentenceBreakEx(const char *text, char *out, SentenceBreakContext *context) {
#ifdef SBP_CHECK_OVERLAP
  bool alone = gInside.fetch_add(1) == 0;
  // Give another caller every chance to come in meanwhile.
  for (int i = 0; i < 200 && alone; ++i) {
    std::this_thread::yield();
    if (gInside.load() > 1) alone = false;
  }
#endif
  keep(gLastInput, sizeof gLastInput, text);
  keep(gLastVariant, sizeof gLastVariant, context->variant);
  keep(gLastSecond, sizeof gLastSecond, context->second);
  keep(gLastDirectory, sizeof gLastDirectory, context->directory);
  size_t n = strlen(text);
  size_t o = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != 0) {
    size_t w = charWidth(p);
    memcpy(out + o, p, w);
    o += w;
    out[o++] = ' ';
    p += w;
  }
#ifdef SBP_OVERLONG
  // Blanks past what the contract allows: the answer ends after the buffer's
  // contracted size.
  while (o < SENTENCE_BREAK_OUTPUT_SIZE(n) + 3) out[o++] = ' ';
#else
  (void)n;
#endif
  out[o] = 0;
#ifdef SBP_CHECK_OVERLAP
  gInside.fetch_sub(1);
  if (!alone) return SENTENCE_BREAK_FAILED;
#endif
  return 0;
}
#endif

#ifndef SBP_NO_INFO
SBP_EXPORT const char *sentenceBreakGetInfo(void) {
#ifdef SBP_BROKEN_XML
  return "<VERSION NAME=\"broken\"><PRIMARYLANGUAGE NAME=\"KOREAN\">";
#else
  static const std::string info = std::string("<PLUGIN><VERSION NAME=\"test\" MAJOR=\"2\" MINOR=\"1\" PATCH=\"7\"/>")
#ifdef SBP_LANGUAGE
                                  + "<PRIMARYLANGUAGE NAME=\"" SBP_LANGUAGE "\""
#ifdef SBP_ENCODING
                                  + " DEFAULTENCODING=\"" SBP_ENCODING "\""
#endif
                                  + "/>"
#endif
#ifdef SBP_THREADSAFE
                                  + "<RUNTIME THREADSAFE=\"" SBP_THREADSAFE "\"/>"
#endif
                                  + "</PLUGIN>";
  return info.c_str();
#endif
}
#endif

#ifndef SBP_NO_INIT
SBP_EXPORT int sentenceBreakInitialise(const char *directory, char **errorText) {
  gInitialised.fetch_add(1);
  const char *last = directory != nullptr ? strrchr(directory, '/') : nullptr;
  last = last != nullptr ? last + 1 : directory;
  if (last == nullptr || strncmp(last, "init", 4) != 0) return 0;
  int r = atoi(last + 4);
  std::string message = "plug-in says " + std::to_string(r);
  *errorText = strdup(message.c_str());
  return r;
}

SBP_EXPORT void sentenceBreakFreeErrorDescription(char **errorText) {
  gFreed.fetch_add(1);
  free(*errorText);
  *errorText = nullptr;
}
#endif

// What the tests read back through their own handle on the library.
SBP_EXPORT const char *sbTestLastInput() { return gLastInput; }
SBP_EXPORT const char *sbTestLastVariant() { return gLastVariant; }
SBP_EXPORT const char *sbTestLastSecond() { return gLastSecond; }
SBP_EXPORT const char *sbTestLastDirectory() { return gLastDirectory; }
SBP_EXPORT int sbTestFreedCount() { return gFreed.load(); }
SBP_EXPORT int sbTestInitialisedCount() { return gInitialised.load(); }
