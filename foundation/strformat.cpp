/*
 * Renders a format and its arguments into a caller's buffer while counting the length the whole
 * text needs, even when it does not fit. strVsnprintf walks the format once: plain runs go
 * straight to a FormatSink, while a conversion is parsed into a Spec, its argument is fetched by
 * length modifier, and the value goes to formatInteger, formatFloat or emitPadded. The number
 * formatters build sign, prefix and digits and leave the width to emitPadded. The sink is shared
 * by all of them, and its final pos becomes the return value.
 */
#include "foundation/strformat.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Collects the output: writes what fits below size - 1 and counts the rest.
struct FormatSink {
  char *target;
  size_t size;
  // Counts the bytes that did not fit too, so it may run far past size; it is a valid write offset
  // only while pos + 1 < size.
  size_t pos;

  void put(char c) {
    // Adding on the left matters: size - 1 would wrap for size 0 and let bytes through. With size
    // 4 only offsets 0 to 2 are filled, which keeps the last byte for the terminator.
    if (pos + 1 < size) target[pos] = c;
    ++pos;
  }
  void putN(const char *s, size_t n) {
    if (pos + 1 < size) {
      // Cannot wrap after the test above. With size 8, pos 5 and n 4 the room is 2: two bytes are
      // copied, yet pos becomes 9.
      size_t room = size - 1 - pos;
      memcpy(target + pos, s, n < room ? n : room);
    }
    pos += n;
  }
  void repeat(char c, size_t n) {
    if (pos + 1 < size) {
      size_t room = size - 1 - pos;
      memset(target + pos, c, n < room ? n : room);
    }
    pos += n;
  }
};

// Length modifiers. h, l and ll are the formatter's own; hh, z, j, t and L
// are read too, so that an argument given for them is consumed and never
// shifts the arguments of the conversions after it.
enum Length { kNone, kH, kL, kLL, kHH, kZ, kJ, kT, kLongDouble };

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  size_t width = 0;
  long long precision = -1;  // -1: none
  int length = 0;            // one of the Length values
};

// Writes prefix, zero padding and body, padded to the width.
void emitPadded(FormatSink &out, const Spec &spec, const char *prefix, size_t prefixLen, size_t zeros,
                const char *body, size_t bodyLen, bool zeroPad) {
  size_t total = prefixLen + zeros + bodyLen;
  // The width is a minimum, so a longer text is not cut; comparing first keeps the unsigned
  // subtraction from wrapping.
  size_t pad = spec.width > total ? spec.width - total : 0;
  // Only one of the three pads is ever written. Blanks go before the sign and zeros after it: -42
  // at width 6 becomes three blanks and "-42", or "-00042".
  if (!spec.left && !zeroPad) out.repeat(' ', pad);
  out.putN(prefix, prefixLen);
  if (!spec.left && zeroPad) out.repeat('0', pad);
  out.repeat('0', zeros);
  out.putN(body, bodyLen);
  if (spec.left) out.repeat(' ', pad);
}

void formatInteger(FormatSink &out, const Spec &spec, char conv, unsigned long long magnitude, bool negative,
                   bool isSigned) {
  char digits[72];
  size_t n = 0;
  unsigned base = (conv == 'o') ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
  const char *alphabet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // Gives no digit at all for 0; the default precision of 1 then supplies the single '0' through
  // zeros.
  for (unsigned long long v = magnitude; v != 0; v /= base) digits[n++] = alphabet[v % base];
  // digits are reversed; an explicit precision 0 with the value 0 gives none
  size_t precision = spec.precision < 0 ? 1 : static_cast<size_t>(spec.precision);
  // Precision is a minimum digit count: 42 with precision 5 has n = 2 and gets 3 zeros, "00042".
  size_t zeros = precision > n ? precision - n : 0;
  // '#' wants octal to start with 0, unless the precision already put one there: 8 gives "010",
  // and with precision 5 "00010". The value 0 with precision 0 has no digits and still gives "0".
  if (conv == 'o' && spec.alt && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;
  char prefix[3];
  size_t prefixLen = 0;
  if (isSigned) {
    if (negative) prefix[prefixLen++] = '-';
    else if (spec.plus) prefix[prefixLen++] = '+';
    else if (spec.space) prefix[prefixLen++] = ' ';
  }
  if ((conv == 'x' || conv == 'X') && spec.alt && magnitude != 0) {
    prefix[prefixLen++] = '0';
    prefix[prefixLen++] = conv;
  }
  char body[72];
  for (size_t i = 0; i < n; ++i) body[i] = digits[n - 1 - i];
  // An explicit precision switches the '0' flag off: "%08.3d" of 5 gives five blanks and "005".
  bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
  emitPadded(out, spec, prefix, prefixLen, zeros, body, n, zeroPad);
}

// Digits of a finite, non-negative value in fixed or scientific form.
std::string floatDigits(double v, std::chars_format form, int precision) {
  // The largest double has 309 digits before the point, so 400 leaves room for them, the point or
  // an exponent, with the fraction digits counted on top.
  std::string s(400 + static_cast<size_t>(precision), '\0');
  auto r = std::to_chars(s.data(), s.data() + s.size(), v, form, precision);
  if (r.ec != std::errc()) return std::string();
  s.resize(static_cast<size_t>(r.ptr - s.data()));
  return s;
}

void formatFloat(FormatSink &out, const Spec &spec, char conv, double value) {
  bool upper = conv == 'F' || conv == 'E' || conv == 'G';
  char lower = static_cast<char>(upper ? conv + 32 : conv);
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss: -0.0 prints
  // as "-0.000000".
  bool negative = std::signbit(value);
  char prefix[2];
  size_t prefixLen = 0;
  if (negative) prefix[prefixLen++] = '-';
  else if (spec.plus) prefix[prefixLen++] = '+';
  else if (spec.space) prefix[prefixLen++] = ' ';
  // Infinity and NaN ignore the '0' flag and are padded with blanks.
  if (!std::isfinite(value)) {
    const char *word = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    emitPadded(out, spec, prefix, prefixLen, 0, word, 3, false);
    return;
  }
  double v = std::fabs(value);
  long long p = spec.precision < 0 ? 6 : spec.precision;
  if (p > 4000) p = 4000;  // far beyond the 17 significant digits a double holds
  int precision = static_cast<int>(p);
  std::string body;
  try {
    if (lower == 'f') {
      body = floatDigits(v, std::chars_format::fixed, precision);
      if (spec.alt && precision == 0) body.push_back('.');
    } else if (lower == 'e') {
      body = floatDigits(v, std::chars_format::scientific, precision);
      if (spec.alt && precision == 0) body.insert(body.find('e'), 1, '.');
    } else {
      // %g: the exponent X of the %e form with P - 1 digits decides.
      int P = precision == 0 ? 1 : precision;
      std::string sci = floatDigits(v, std::chars_format::scientific, P - 1);
      size_t epos = sci.find('e');
      // Read from the rounded text, because rounding can raise the exponent: 9999999 with P = 6
      // becomes "1.00000e+07", so X is 7, not 6.
      int X = epos == std::string::npos ? 0 : atoi(sci.c_str() + epos + 1);
      if (P > X && X >= -4) {
        // P significant digits leave P - 1 - X after the point. For 0.0001 and P = 6, X is -4 and
        // 9 decimals give "0.000100000", trimmed below to "0.0001".
        body = floatDigits(v, std::chars_format::fixed, P - 1 - X);
      } else {
        body = sci;
      }
      size_t mantEnd = body.find('e');
      if (mantEnd == std::string::npos) mantEnd = body.size();
      size_t dot = body.find('.');
      if (!spec.alt) {
        // Without '#', trailing zeros of the fraction go, and the point too when nothing is left
        // behind it; the exponent stays: "1.00000e+07" becomes "1e+07". A body without a point is
        // left alone, so the zeros of "100000" survive.
        if (dot != std::string::npos && dot < mantEnd) {
          size_t cut = mantEnd;
          while (cut > dot + 1 && body[cut - 1] == '0') --cut;
          if (cut == dot + 1) cut = dot;
          body.erase(cut, mantEnd - cut);
        }
      } else if (dot == std::string::npos || dot > mantEnd) {
        body.insert(mantEnd, 1, '.');
      }
    }
  } catch (...) {
    return;  // no memory for the digits: the conversion writes nothing
  }
  if (upper) {
    for (char &c : body) {
      if (c == 'e') c = 'E';
    }
  }
  bool zeroPad = spec.zero && !spec.left;
  emitPadded(out, spec, prefix, prefixLen, 0, body.data(), body.size(), zeroPad);
}

size_t clampSize(long long v) { return v < 0 ? 0 : static_cast<size_t>(v > INT_MAX ? INT_MAX : v); }

// Reads a decimal number from the format, saturating at INT_MAX.
long long readNumber(const char *&f) {
  // The wider type holds the largest step, 2147483646 * 10 + 9, before it is cut back. No digits
  // give 0, so a lone '.' means precision 0.
  long long v = 0;
  while (*f >= '0' && *f <= '9') {
    if (v < INT_MAX) v = v * 10 + (*f - '0');
    if (v > INT_MAX) v = INT_MAX;
    ++f;
  }
  return v;
}

}  // namespace

int strVsnprintf(char *target, size_t size, const char *format, va_list args) {
  // Size 0 makes every sink write a no-op, so a NULL target only measures the text.
  FormatSink out{target, target == nullptr ? 0 : size, 0};
  const char *f = format == nullptr ? "" : format;
  va_list ap;
  // Arguments are taken from a copy, so the caller's list does not move and can serve a second
  // pass, for example after measuring.
  va_copy(ap, args);
  while (*f != 0) {
    if (*f != '%') {
      const char *run = f;
      while (*f != 0 && *f != '%') ++f;
      out.putN(run, static_cast<size_t>(f - run));
      continue;
    }
    ++f;
    Spec spec;
    // Takes flags in any order and repeated. A leading 0 is consumed here, so "%05d" is the flag
    // '0' with width 5.
    for (;; ++f) {
      if (*f == '-') spec.left = true;
      else if (*f == '+') spec.plus = true;
      else if (*f == ' ') spec.space = true;
      else if (*f == '#') spec.alt = true;
      else if (*f == '0') spec.zero = true;
      else if (*f == '\'') continue;
      else break;
    }
    if (*f == '*') {
      ++f;
      int w = va_arg(ap, int);
      if (w < 0) {
        spec.left = true;
        // Negating INT_MIN would overflow an int, hence the separate case.
        spec.width = w == INT_MIN ? static_cast<size_t>(INT_MAX) : static_cast<size_t>(-w);
      } else {
        spec.width = static_cast<size_t>(w);
      }
    } else {
      spec.width = clampSize(readNumber(f));
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        ++f;
        int p = va_arg(ap, int);
        spec.precision = p < 0 ? -1 : p;
      } else {
        spec.precision = readNumber(f);
      }
    }
    if (*f == 'h') {
      spec.length = kH;
      if (*++f == 'h') {
        spec.length = kHH;
        ++f;
      }
    } else if (*f == 'l') {
      spec.length = kL;
      if (*++f == 'l') {
        spec.length = kLL;
        ++f;
      }
    } else if (*f == 'z' || *f == 'j' || *f == 't' || *f == 'L') {
      spec.length = *f == 'z' ? kZ : *f == 'j' ? kJ : *f == 't' ? kT : kLongDouble;
      ++f;
    }
    char conv = *f;
    if (conv == 0) break;  // a '%' at the end writes nothing
    ++f;
    if (conv == 'D' || conv == 'O' || conv == 'U') {
      spec.length = kL;
      conv = static_cast<char>(conv + 32);
    }
    switch (conv) {
      case 'd':
      case 'i': {
        long long v;
        // Types narrower than int arrive promoted to int, so they are fetched as int and then cut
        // down: "%hhd" of 300 prints 44.
        switch (spec.length) {
          case kLL: v = va_arg(ap, long long); break;
          case kL: v = va_arg(ap, long); break;
          case kH: v = static_cast<short>(va_arg(ap, int)); break;
          case kHH: v = static_cast<signed char>(va_arg(ap, int)); break;
          case kZ: case kT: v = va_arg(ap, ptrdiff_t); break;
          case kJ: v = va_arg(ap, intmax_t); break;
          default: v = va_arg(ap, int); break;
        }
        // Negating in unsigned arithmetic is defined even for the lowest long long, whose
        // magnitude has no signed counterpart.
        unsigned long long m = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        formatInteger(out, spec, 'd', m, v < 0, true);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        switch (spec.length) {
          case kLL: v = va_arg(ap, unsigned long long); break;
          case kL: v = va_arg(ap, unsigned long); break;
          case kH: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
          case kHH: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
          case kZ: case kT: v = va_arg(ap, size_t); break;
          case kJ: v = va_arg(ap, uintmax_t); break;
          default: v = va_arg(ap, unsigned); break;
        }
        formatInteger(out, spec, conv, v, false, false);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        emitPadded(out, spec, "", 0, 0, &c, 1, false);
        break;
      }
      case 's': {
        const char *s = va_arg(ap, const char *);
        if (s == nullptr) s = "";
        // With a precision, strnlen stops after that many bytes, so an unterminated array is not
        // read beyond it.
        size_t n = spec.precision < 0 ? strlen(s) : strnlen(s, static_cast<size_t>(spec.precision));
        emitPadded(out, spec, "", 0, 0, s, n, false);
        break;
      }
      case 'p': {
        void *p = va_arg(ap, void *);
        if (p == nullptr) {
          emitPadded(out, spec, "", 0, 0, "(nil)", 5, false);
        } else {
          // Printed like "%#x" at pointer width; dropping precision and '0' leaves only blank
          // padding to reach the width.
          Spec hex = spec;
          hex.alt = true;
          hex.precision = -1;
          hex.zero = false;
          formatInteger(out, hex, 'x', static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)), false, false);
        }
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        formatFloat(out, spec, conv,
                    spec.length == kLongDouble ? static_cast<double>(va_arg(ap, long double)) : va_arg(ap, double));
        break;
      case '%':
        out.put('%');
        break;
      default:
        out.put(conv);  // not a conversion of this formatter: written as it stands
        break;
    }
  }
  va_end(ap);
  // The terminator follows the text, or takes the last byte when the text was cut.
  if (out.size > 0) target[out.pos < out.size - 1 ? out.pos : out.size - 1] = 0;
  return out.pos > INT_MAX ? INT_MAX : static_cast<int>(out.pos);
}
