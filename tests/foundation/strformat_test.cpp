#include "foundation/strformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

// Formats of this file are the formatter's own repertoire, some outside what
// the compiler's printf checks know.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

namespace {

int ours(char *target, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = strVsnprintf(target, size, format, args);
  va_end(args);
  return n;
}

// Formats with both the C library and ours and expects the same text and
// the same needed length.
#define EXPECT_AGREES(format, ...)                                         \
  do {                                                                     \
    char expect[512], got[512];                                            \
    int ne = snprintf(expect, sizeof expect, format, __VA_ARGS__);         \
    int ng = ours(got, sizeof got, format, __VA_ARGS__);                   \
    EXPECT_STREQ(got, expect) << "format " << format;                      \
    EXPECT_EQ(ng, ne) << "format " << format;                              \
  } while (0)

std::string fmt(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  strVsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

}  // namespace

TEST(StrVsnprintf, IntegersAgreeWithTheCLibrary) {
  for (int v : {0, 1, -1, 42, -42, 2147483647, -2147483647 - 1}) {
    EXPECT_AGREES("%d", v);
    EXPECT_AGREES("%i|%5d|%-5d|", v, v, v);
    EXPECT_AGREES("%+d % d %05d %-+6d|", v, v, v, v);
    EXPECT_AGREES("%.3d %8.4d %-8.4d| %.0d|", v, v, v, v);
    EXPECT_AGREES("%u %o %x %X", v, v, v, v);
    EXPECT_AGREES("%#o %#x %#X %#8x %#08x %08X", v, v, v, v, v, v);
    EXPECT_AGREES("%.0u|%#.0o|%.0x|", v, v, v);
    EXPECT_AGREES("%hd %hu %hx", v, v, v);
    EXPECT_AGREES("%*d|%-*d|%*d|", 6, v, 6, v, -6, v);
    EXPECT_AGREES("%.*d|%.*d|", 4, v, -1, v);
    EXPECT_AGREES("%0*d|", 7, v);
  }
  for (long long v : {0LL, 123456789012345LL, -9223372036854775807LL - 1, 9223372036854775807LL}) {
    EXPECT_AGREES("%lld %llu %llx %20lld %-20llo|", v, v, v, v, v);
    EXPECT_AGREES("%ld %lu %lX", static_cast<long>(v), static_cast<unsigned long>(v), static_cast<unsigned long>(v));
  }
}

TEST(StrVsnprintf, StringsCharsAndPointersAgreeWithTheCLibrary) {
  EXPECT_AGREES("[%s]", "hello");
  EXPECT_AGREES("[%10s][%-10s][%.3s][%10.2s][%-*s]", "abc", "abc", "abcdef", "abcdef", 5, "ab");
  EXPECT_AGREES("[%c][%3c][%-3c]", 'x', 'y', 'z');
  EXPECT_AGREES("100%% %s", "sure");
  EXPECT_AGREES("%'d", 1234567);  // apostrophe accepted, no grouping in the C locale
  int x = 0;
  EXPECT_AGREES("%p", static_cast<void *>(&x));
  EXPECT_AGREES("%20p|%-20p|", static_cast<void *>(&x), static_cast<void *>(&x));
  EXPECT_AGREES("%p", static_cast<void *>(nullptr));
}

TEST(StrVsnprintf, FloatsAgreeWithTheCLibrary) {
  const double values[] = {0.0, -0.0, 1.0, -1.5, 0.5, 2.5, 3.14159265358979, 1e-5, 123456.789, 1e15,
                           1.5e300, -2.2250738585072014e-308, 9.9999999, 0.000123456, 100.0, 1e-320};
  for (double v : values) {
    EXPECT_AGREES("%f|%.0f|%.2f|%10.3f|%-10.1f|%+f|% f|%010.2f|%#.0f", v, v, v, v, v, v, v, v, v);
    EXPECT_AGREES("%e|%.0e|%.3e|%E|%12.2e|%-12.2E|%+e|%#.0e|%013.3e", v, v, v, v, v, v, v, v, v);
    EXPECT_AGREES("%g|%.0g|%.1g|%.3g|%.10g|%G|%10g|%-10g|%+g|%#g|%#.3g|%010g", v, v, v, v, v, v, v, v, v,
                  v, v, v);
    EXPECT_AGREES("%.17g|%.15g|%F|%.*f", v, v, v, 3, v);
  }
  for (double v : {INFINITY, -INFINITY, NAN}) {
    EXPECT_AGREES("%f|%e|%g|%F|%E|%G|%8f|%-8e|%+g|%08f", v, v, v, v, v, v, v, v, v, v);
  }
  EXPECT_AGREES("%.60f", 0.1);  // long exact expansions
  EXPECT_AGREES("%f", 1e308);
}

TEST(StrVsnprintf, C99LengthModifiersConsumeTheirArguments) {
  // a modifier left unread would shift every later argument: %s would then
  // read an integer as a pointer
  EXPECT_AGREES("%zu %s", static_cast<size_t>(123456789012ULL), "after");
  EXPECT_AGREES("%zd %s", static_cast<ptrdiff_t>(-5), "after");
  EXPECT_AGREES("%jd %ju %s", static_cast<intmax_t>(-7), static_cast<uintmax_t>(7), "after");
  EXPECT_AGREES("%td %s", static_cast<ptrdiff_t>(-9), "after");
  EXPECT_AGREES("%hhd %hhu %hhx %s", 300, 300, 255, "after");
  EXPECT_AGREES("%Lf %Lg %s", static_cast<long double>(2.5), static_cast<long double>(1e-3), "after");
}

TEST(StrVsnprintf, TruncationAndTheNeededLength) {
  char buf[16];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ours(buf, 4, "%s", "0123456789"), 10);  // 3 bytes and a terminator
  EXPECT_EQ(std::string(buf), "012");
  EXPECT_EQ(buf[4], 'x');
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ours(buf, 0, "%d", 12345), 5);  // size 0: nothing written
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(ours(nullptr, 0, "%d-%s", 12345, "ab"), 8);
  EXPECT_EQ(ours(buf, 1, "abc"), 3);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(ours(buf, 6, "%8d", 42), 8);
  EXPECT_STREQ(buf, "     ");
  EXPECT_EQ(ours(buf, 5, "%.3f", 3.14159), 5);
  EXPECT_STREQ(buf, "3.14");
  EXPECT_EQ(ours(buf, sizeof buf, "%s", "fits"), 4);
  EXPECT_STREQ(buf, "fits");
  // exact-size heap target: nothing written past it
  char *heap = static_cast<char *>(malloc(3));
  EXPECT_EQ(ours(heap, 3, "%s%d%c", "abc", 77, 'z'), 6);
  EXPECT_STREQ(heap, "ab");
  free(heap);
  // a huge width is counted, not written
  EXPECT_EQ(ours(buf, sizeof buf, "%100000d", 1), 100000);
  EXPECT_EQ(strlen(buf), sizeof buf - 1);
}

TEST(StrVsnprintf, RepertoireBeyondTheCLibrary) {
  struct Case {
    std::string got, expected;
  } cases[] = {
      {fmt("[%s]", static_cast<const char *>(nullptr)), "[]"},  // NULL string prints nothing
      {fmt("[%5s]", static_cast<const char *>(nullptr)), "[     ]"},
      {fmt("%D|%O|%U", -5L, 8L, 9UL), "-5|10|9"},
      {fmt("%y%k", 1), "yk"},  // unknown conversions are written unchanged
      {fmt("%a|%C", 1), "a|C"},
      {fmt("%n|", nullptr), "n|"},  // never writes through an argument
      {fmt("abc%"), "abc"},         // '%' at the end writes nothing
      {fmt("abc%-5"), "abc"},
      {fmt(nullptr), ""},
      {fmt("%.3s", "ab\xe9\xe9\xe9"), "ab\xe9"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);
  // a precision bounds the bytes read from an unterminated string
  char *raw = static_cast<char *>(malloc(4));
  memcpy(raw, "abcd", 4);
  EXPECT_EQ(fmt("%.4s|%.2s", raw, raw), "abcd|ab");
  free(raw);
}

namespace {

// One random conversion of the repertoire the C standard defines, with
// literal text around it, formatted by the C library and by ours into a
// target of a random size (0 included). Excluded, as C leaves them undefined
// or to the implementation: '#' with d, i, u, c and s; '0' with c and s; a
// precision with c; length modifiers with c, s and floating point (but for
// the l that f, e and g ignore); '%p' (implementation-defined text) and
// conversion characters outside the repertoire.
class RandomFormats {
 public:
  explicit RandomFormats(uint32_t seed) : rng_(seed) {}

  // Runs one case; false (with the case described in *why) on a difference.
  bool runOne(std::string *why) {
    static const char kConversions[] = "diuoxXcsfFeEgG%";
    char conv = kConversions[pick(sizeof kConversions - 1)];
    bool integer = strchr("diuoxX", conv) != nullptr;
    bool signedConv = conv == 'd' || conv == 'i';
    bool floating = strchr("fFeEgG", conv) != nullptr;
    std::string f = literal();
    f += '%';
    if (conv != '%') {
      for (int i = pick(4); i > 0; i--) {
        char flag = "-+ #0'"[pick(6)];
        if (flag == '#' && !(conv == 'o' || conv == 'x' || conv == 'X' || floating)) continue;
        if (flag == '0' && !(integer || floating)) continue;
        if (flag == '\'' && !(integer || floating)) continue;
        f += flag;
      }
    }
    int starWidth = 0, starPrecision = 0;
    bool useStarWidth = false, useStarPrecision = false;
    if (conv != '%') {
      int w = pick(4);
      if (w == 1) f += std::to_string(1 + pick(25));
      if (w == 2) {
        f += '*';
        useStarWidth = true;
        starWidth = pick(51) - 25;
      }
      if (conv != 'c' && pick(2)) {
        f += '.';
        int p = pick(4);
        if (p == 1) f += std::to_string(pick(20));
        if (p == 2) {
          f += '*';
          useStarPrecision = true;
          starPrecision = pick(41) - 20;
        }
      }
    }
    enum Kind { INT, LONG, LLONG, SHORT, CHAR, SIZE, MAX, PTRDIFF, DOUBLE, STRING, NONE } kind = NONE;
    if (integer) {
      static const char *const kMods[] = {"", "l", "ll", "h", "hh", "z", "j", "t"};
      static const Kind kKinds[] = {INT, LONG, LLONG, SHORT, CHAR, SIZE, MAX, PTRDIFF};
      int m = pick(8);
      f += kMods[m];
      kind = kKinds[m];
    } else if (floating) {
      if (pick(4) == 0) f += 'l';
      kind = DOUBLE;
    } else if (conv == 'c') {
      kind = INT;
    } else if (conv == 's') {
      kind = STRING;
    }
    f += conv;
    f += literal();
    size_t size = pick(4) == 0 ? static_cast<size_t>(pick(6)) : static_cast<size_t>(pick(120));

    uint64_t bits = (static_cast<uint64_t>(rng_()) << 32) | rng_();
    int shift = pick(64);
    bits >>= shift;  // small values as often as large ones
    int64_t value = static_cast<int64_t>(bits);
    if (signedConv && pick(2)) value = -value;
    if (conv == 'c') value = pick(256);
    std::string text = randomText();
    double number = randomDouble();

    switch (kind) {
      case INT: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, static_cast<int>(value), why);
      case LONG: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, static_cast<long>(value), why);
      case LLONG: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, static_cast<long long>(value), why);
      case SHORT: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, static_cast<int>(value), why);
      case CHAR: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, static_cast<int>(value), why);
      case SIZE: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, static_cast<size_t>(value), why);
      case MAX: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, static_cast<intmax_t>(value), why);
      case PTRDIFF: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, static_cast<ptrdiff_t>(value), why);
      case DOUBLE: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, number, why);
      case STRING: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, text.c_str(), why);
      case NONE: return compare(f, size, useStarWidth, starWidth, useStarPrecision, starPrecision, 0, why);
    }
    return true;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string literal() {
    std::string s;
    for (int i = pick(4); i > 0; i--) {
      char c = static_cast<char>(' ' + pick(95));
      s += c == '%' ? 'q' : c;
    }
    return s;
  }

  std::string randomText() {
    std::string s;
    for (int i = pick(30); i > 0; i--) s += static_cast<char>(pick(255) + 1);
    return s;
  }

  double randomDouble() {
    switch (pick(5)) {
      case 0: return 0.0;
      case 1: return static_cast<double>(pick(2000)) - 1000.0;
      case 2: return (static_cast<double>(rng_()) / 4294967296.0 - 0.5) * 1000.0;
      case 3: return std::ldexp(static_cast<double>(rng_()), pick(120) - 80) * (pick(2) ? 1 : -1);
      default: return static_cast<double>(pick(100000)) / 8.0;  // exact halves and eighths
    }
  }

  // Formats with both and compares the needed length and every byte written.
  template <typename T>
  bool compare(const std::string &f, size_t size, bool sw, int w, bool sp, int p, T arg, std::string *why) {
    char expect[256], got[256];
    memset(expect, 0x5a, sizeof expect);
    memset(got, 0x5a, sizeof got);
    int ne, ng;
    if (sw && sp) {
      ne = snprintf(expect, size, f.c_str(), w, p, arg);
      ng = ours(got, size, f.c_str(), w, p, arg);
    } else if (sw) {
      ne = snprintf(expect, size, f.c_str(), w, arg);
      ng = ours(got, size, f.c_str(), w, arg);
    } else if (sp) {
      ne = snprintf(expect, size, f.c_str(), p, arg);
      ng = ours(got, size, f.c_str(), p, arg);
    } else {
      ne = snprintf(expect, size, f.c_str(), arg);
      ng = ours(got, size, f.c_str(), arg);
    }
    if (ne == ng && memcmp(expect, got, sizeof expect) == 0) return true;
    *why = "format \"" + f + "\" size " + std::to_string(size) + " width " + std::to_string(w) + " precision " +
           std::to_string(p) + ": C library " + std::to_string(ne) + " \"" +
           std::string(expect, std::min<size_t>(size, sizeof expect)) + "\", ours " + std::to_string(ng) +
           " \"" + std::string(got, std::min<size_t>(size, sizeof got)) + "\"";
    return false;
  }

  std::mt19937 rng_;
};

}  // namespace

// A seeded run of random formats against the C library: the same needed
// length and the same bytes in the target (and nothing written past its
// size) for every case.
TEST(StrVsnprintf, RandomFormatsAgreeWithTheCLibrary) {
  RandomFormats formats(20261219);
  int differences = 0;
  for (int i = 0; i < 300000 && differences < 10; i++) {
    std::string why;
    if (!formats.runOne(&why)) {
      ++differences;
      ADD_FAILURE() << "case " << i << ": " << why;
    }
  }
  EXPECT_EQ(differences, 0);
}
