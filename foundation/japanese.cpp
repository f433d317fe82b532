#include "foundation/japanese.h"

#include <cstring>

namespace {

const unsigned char ESC = 0x1b;
const unsigned char SO = 0x0e;
const unsigned char SI = 0x0f;

bool isSjisLead(unsigned c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xef); }

// JIS X 0208 row and cell (0x21-0x7E each) to the Shift-JIS pair.
void jisToSjis(unsigned c1, unsigned c2, unsigned char *out) {
  unsigned lead = (c1 + 1) / 2 + (c1 < 0x5f ? 0x70 : 0xb0);
  unsigned trail = c2 + ((c1 & 1) ? (c2 < 0x60 ? 0x1f : 0x20) : 0x7e);
  out[0] = static_cast<unsigned char>(lead);
  out[1] = static_cast<unsigned char>(trail);
}

// Shift-JIS pair (lead 0x81-0x9F or 0xE0-0xEF) to the JIS X 0208 row and cell.
void sjisToJis(unsigned lead, unsigned trail, unsigned &c1, unsigned &c2) {
  unsigned adjust = trail < 0x9f ? 1 : 0;
  unsigned rowOffset = lead < 0xa0 ? 0x70 : 0xb0;
  unsigned cellOffset = adjust ? (trail > 0x7f ? 0x20 : 0x1f) : 0x7e;
  c1 = (((lead - rowOffset) << 1) - adjust) & 0xff;
  c2 = (trail - cellOffset) & 0xff;
}

// The input, bounded by its length and its first zero byte.
struct Input {
  const unsigned char *text;
  size_t length;
  size_t at(size_t i) const { return i < length ? text[i] : 0; }
};

size_t boundedLength(const unsigned char *text, size_t length) {
  const void *zero = memchr(text, 0, length);
  return zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(zero) - text) : length;
}

// Character sets of the JIS output.
enum JisSet { SET_ASCII, SET_X0208, SET_KANA, SET_X0212 };

struct JisWriter {
  unsigned char *out;
  size_t n = 0;
  JisSet set = SET_ASCII;
  void put(unsigned c) { out[n++] = static_cast<unsigned char>(c); }
  void select(JisSet next) {
    if (next == set)
      return;
    set = next;
    switch (next) {
    case SET_ASCII: put(ESC); put('('); put('B'); break;
    case SET_X0208: put(ESC); put('$'); put('B'); break;
    case SET_KANA: put(ESC); put('('); put('I'); break;
    case SET_X0212: put(ESC); put('$'); put('('); put('D'); break;
    }
  }
  void finish() { select(SET_ASCII); }
};

// True for a row or cell byte of a JIS X 0208 or X 0212 pair.
bool isJisByte(unsigned c) { return c >= 0x21 && c <= 0x7e; }

// True for the second byte of an EUC pair (and the bytes of a JIS X 0212
// triple after 0x8F).
bool isEucTrail(unsigned c) { return c >= 0xa1 && c <= 0xfe; }

// The two converters to JIS drop what names no character instead of writing
// bytes the 7-bit form cannot hold (a zero byte or a control character
// inside a pair): a pair whose bytes give no JIS pair is dropped; when the
// byte after a lead byte is ASCII (below 0x40 for Shift-JIS, below 0x80 for
// EUC) only the lead byte goes, and the follower stands for itself.

size_t sjisToJisText(const Input &in, unsigned char *out) {
  JisWriter w{out};
  for (size_t i = 0; i < in.length; i++) {
    unsigned c = in.text[i];
    if (isSjisLead(c) && i + 1 < in.length) {
      unsigned trail = in.text[i + 1];
      if (trail < 0x40) continue;  // the lead alone is dropped
      unsigned c1, c2;
      sjisToJis(c, trail, c1, c2);
      i++;
      if (!isJisByte(c1) || !isJisByte(c2)) continue;  // no character: the pair is dropped
      w.select(SET_X0208);
      w.put(c1);
      w.put(c2);
    } else if (c >= 0xa1 && c <= 0xdf) {
      w.select(SET_KANA);
      w.put(c & 0x7f);
    } else if (c >= 0xf0 && c <= 0xfc && i + 1 < in.length && in.text[i + 1] >= 0x40) {
      // A pair of the user-defined and extension rows (private-use
      // characters): JIS X 0208 has no such character, so it is dropped
      // rather than written as 8-bit bytes into the 7-bit form.
      i++;
    } else {
      w.select(SET_ASCII);
      w.put(c);
    }
  }
  w.finish();
  return w.n;
}

size_t eucToJisText(const Input &in, unsigned char *out) {
  JisWriter w{out};
  for (size_t i = 0; i < in.length; i++) {
    unsigned c = in.text[i];
    bool lead = (c == 0x8e && i + 1 < in.length) || (c == 0x8f && i + 2 < in.length) ||
                (c >= 0xa1 && c <= 0xfe && i + 1 < in.length);
    if (lead && in.text[i + 1] < 0x80) continue;  // the lead alone is dropped
    if (c == 0x8e && i + 1 < in.length) {
      unsigned kana = in.text[++i];
      if (kana < 0xa1 || kana > 0xdf) continue;  // no katakana: dropped
      w.select(SET_KANA);
      w.put(kana & 0x7f);
    } else if (c == 0x8f && i + 2 < in.length) {
      unsigned a = in.text[i + 1], b = in.text[i + 2];
      if (b < 0x80) {  // the lead and the first byte go; the ASCII byte stands
        i++;
        continue;
      }
      i += 2;
      if (!isEucTrail(a) || !isEucTrail(b)) continue;
      w.select(SET_X0212);
      w.put(a & 0x7f);
      w.put(b & 0x7f);
    } else if (c >= 0xa1 && c <= 0xfe && i + 1 < in.length) {
      unsigned trail = in.text[++i];
      if (!isEucTrail(trail)) continue;  // no character: the pair is dropped
      w.select(SET_X0208);
      w.put(c & 0x7f);
      w.put(trail & 0x7f);
    } else {
      w.select(SET_ASCII);
      w.put(c);
    }
  }
  w.finish();
  return w.n;
}

size_t eucToSjisText(const Input &in, unsigned char *out) {
  size_t n = 0;
  for (size_t i = 0; i < in.length; i++) {
    unsigned c = in.text[i];
    if (c >= 0xa1 && c <= 0xfe && i + 1 < in.length) {
      jisToSjis(c & 0x7f, in.text[i + 1] & 0x7f, out + n);
      n += 2;
      i++;
    } else if (c == 0x8e) {
      if (i + 1 < in.length)
        out[n++] = in.text[++i];
    } else {
      out[n++] = static_cast<unsigned char>(c);
    }
  }
  return n;
}

size_t sjisToEucText(const Input &in, unsigned char *out) {
  size_t n = 0;
  for (size_t i = 0; i < in.length; i++) {
    unsigned c = in.text[i];
    if (c >= 0xa1 && c <= 0xdf) {
      out[n++] = 0x8e;
      out[n++] = static_cast<unsigned char>(c);
    } else if (isSjisLead(c) && i + 1 < in.length) {
      unsigned c1, c2;
      sjisToJis(c, in.text[i + 1], c1, c2);
      out[n++] = static_cast<unsigned char>(c1 | 0x80);
      out[n++] = static_cast<unsigned char>(c2 | 0x80);
      i++;
    } else {
      out[n++] = static_cast<unsigned char>(c);
    }
  }
  return n;
}

// JIS to Shift-JIS (toEuc false) or EUC (toEuc true).
size_t jisToText(const Input &in, unsigned char *out, bool toEuc) {
  enum Mode { ONE_BYTE, TWO_BYTE, KANA, X0212 } mode = ONE_BYTE;
  size_t n = 0;
  for (size_t i = 0; i < in.length; i++) {
    unsigned c = in.text[i];
    if (c == ESC) {
      unsigned a = in.at(i + 1), b = in.at(i + 2), d = in.at(i + 3);
      if (a == '$' && (b == '@' || b == 'B')) {
        mode = TWO_BYTE;
        i += 2;
        continue;
      }
      if (a == '(' && (b == 'B' || b == 'J')) {
        mode = ONE_BYTE;
        i += 2;
        continue;
      }
      if (a == '(' && b == 'I') {
        mode = KANA;
        i += 2;
        continue;
      }
      if (toEuc && a == '$' && b == '(' && d == 'D') {
        mode = X0212;
        i += 3;
        continue;
      }
      // Not recognised: the whole escape sequence (intermediate bytes
      // 0x20-0x2F and one final byte) is copied as it stands.
      out[n++] = ESC;
      size_t j = i + 1;
      while (j < in.length && in.text[j] >= 0x20 && in.text[j] <= 0x2f)
        out[n++] = in.text[j++];
      if (j < in.length && in.text[j] >= 0x30 && in.text[j] <= 0x7e)
        out[n++] = in.text[j++];
      i = j - 1;
      continue;
    }
    if (c == SO) {
      mode = KANA;
      continue;
    }
    if (c == SI) {
      mode = ONE_BYTE;
      continue;
    }
    switch (mode) {
    case TWO_BYTE:
    case X0212:
      if (c >= 0x21 && c <= 0x7e && i + 1 < in.length && in.text[i + 1] >= 0x21 &&
          in.text[i + 1] <= 0x7e) {
        unsigned c2 = in.text[++i];
        if (!toEuc) {
          jisToSjis(c, c2, out + n);
          n += 2;
        } else {
          if (mode == X0212)
            out[n++] = 0x8f;
          out[n++] = static_cast<unsigned char>(c | 0x80);
          out[n++] = static_cast<unsigned char>(c2 | 0x80);
        }
      } else {
        out[n++] = static_cast<unsigned char>(c);
      }
      break;
    case KANA:
      if (c >= 0x21 && c <= 0x5f) {
        if (toEuc)
          out[n++] = 0x8e;
        out[n++] = static_cast<unsigned char>(c | 0x80);
      } else if (!toEuc) {
        out[n++] = static_cast<unsigned char>(c);
      }
      break;
    case ONE_BYTE:
      out[n++] = static_cast<unsigned char>(c);
      break;
    }
  }
  return n;
}

} // namespace

int japaneseDetect(const unsigned char *text, size_t length) {
  Input in{text, boundedLength(text, length)};
  int result = JAPANESE_ASCII;
  size_t i = 0;
  while ((result == JAPANESE_EUC_OR_SJIS || result == JAPANESE_ASCII) && i < in.length) {
    unsigned c = in.text[i++];
    if (c == ESC) {
      if (in.at(i) == '$') {
        if (in.at(i + 1) == 'B')
          result = JAPANESE_JIS;
        else if (in.at(i + 1) == '@')
          result = JAPANESE_OLD_JIS;
      }
    } else if ((c >= 0x81 && c <= 0x8d) || (c >= 0x8f && c <= 0x9f)) {
      result = JAPANESE_SJIS;
    } else if (c == 0x8e) {
      unsigned d = in.at(i++);
      if ((d >= 0x40 && d <= 0x7e) || (d >= 0x80 && d <= 0xa0) || (d >= 0xe0 && d <= 0xfc))
        result = JAPANESE_SJIS;
      else if (d >= 0xa1 && d <= 0xdf)
        result = JAPANESE_EUC_OR_SJIS;
    } else if (c >= 0xa1 && c <= 0xdf) {
      unsigned d = in.at(i++);
      if (d >= 0xf0 && d <= 0xfe) {
        result = JAPANESE_EUC;
      } else if (d >= 0xa1 && d <= 0xdf) {
        result = JAPANESE_EUC_OR_SJIS;
      } else if (d >= 0xe0 && d <= 0xef) {
        result = JAPANESE_EUC_OR_SJIS;
        while (i < in.length && in.text[i] >= 0x40 && result == JAPANESE_EUC_OR_SJIS) {
          unsigned e = in.text[i++];
          if ((e >= 0x81 && e <= 0x8d) || (e >= 0x8f && e <= 0x9f))
            result = JAPANESE_SJIS;
          else if (e >= 0xfd && e <= 0xfe)
            result = JAPANESE_EUC;
        }
      } else if (d < 0xa0) {
        result = JAPANESE_SJIS;
      }
    } else if (c >= 0xf0 && c <= 0xfe) {
      result = JAPANESE_EUC;
    } else if (c >= 0xe0 && c <= 0xef) {
      unsigned d = in.at(i++);
      if ((d >= 0x40 && d <= 0x7e) || (d >= 0x80 && d <= 0xa0))
        result = JAPANESE_SJIS;
      else if (d >= 0xfd && d <= 0xfe)
        result = JAPANESE_EUC;
      else if (d >= 0xa1 && d <= 0xfc)
        result = JAPANESE_EUC_OR_SJIS;
    }
  }
  return result;
}

size_t japaneseOutputSize(size_t length) { return 4 * length + 8; }

size_t japaneseConvert(int target, const unsigned char *text, size_t length, unsigned char *out,
                       int defaultType) {
  size_t bounded = boundedLength(text, length);
  int type = japaneseDetect(text, bounded);
  if (type == JAPANESE_EUC_OR_SJIS)
    type = defaultType;
  return japaneseConvertFrom(type, target, text, bounded, out);
}

size_t japaneseConvertFrom(int type, int target, const unsigned char *text, size_t length,
                           unsigned char *out) {
  Input in{text, boundedLength(text, length)};
  size_t n = 0;
  bool copy = false;
  switch (type) {
  case JAPANESE_JIS:
  case JAPANESE_OLD_JIS:
    if (target == JAPANESE_TO_EUC)
      n = jisToText(in, out, true);
    else if (target == JAPANESE_TO_SJIS)
      n = jisToText(in, out, false);
    else
      copy = true;
    break;
  case JAPANESE_EUC:
    if (target == JAPANESE_TO_JIS)
      n = eucToJisText(in, out);
    else if (target == JAPANESE_TO_SJIS)
      n = eucToSjisText(in, out);
    else
      copy = true;
    break;
  case JAPANESE_SJIS:
  case JAPANESE_EUC_OR_SJIS:
    if (target == JAPANESE_TO_EUC)
      n = sjisToEucText(in, out);
    else if (target == JAPANESE_TO_JIS)
      n = sjisToJisText(in, out);
    else
      copy = true;
    break;
  default:
    copy = true;
    break;
  }
  if (copy) {
    memcpy(out, in.text, in.length);
    n = in.length;
  }
  out[n] = 0;
  return n;
}
