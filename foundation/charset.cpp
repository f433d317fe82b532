/*
 * Converts text between encodings, with UCS-2 as the common middle form. charsetConvert checks the
 * arguments and asks charsetCanConvert whether the language permits the pair; convertInto then
 * picks a direct step or goes through UCS-2 by convertThrough. The steps reserve room in an
 * OutBuffer before they write, and outHandOver terminates the result and passes it to the caller.
 * charsetTraditionalToSimplified puts a character map between two such conversions. The steps drop
 * a character their table has no entry for and go on, so CHARSET_OK does not mean that nothing was
 * lost.
 */
#include "foundation/charset.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/japanese.h"

namespace {

// A growing output buffer; the bytes reserved always leave room for a
// two-byte terminator.
struct OutBuffer {
  unsigned char *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  // Once set it stays set, and reserve then refuses at once.
  bool failed = false;

  OutBuffer() = default;
  // data has one owner; a copy would free the same block a second time.
  OutBuffer(const OutBuffer &) = delete;
  OutBuffer &operator=(const OutBuffer &) = delete;
  ~OutBuffer() { free(data); }

  // Makes room for extra more bytes plus the terminator. The capacity starts at 64 and doubles:
  // with length 60 and extra 10, 72 bytes are needed and 128 are taken. reserve(0) on a fresh
  // buffer still allocates, so data is not null after a success.
  bool reserve(size_t extra) {
    if (failed)
      return false;
    if (length + extra + 2 <= capacity)
      return true;
    size_t next = capacity < 64 ? 64 : capacity;
    while (next < length + extra + 2)
      next *= 2;
    auto *grown = static_cast<unsigned char *>(realloc(data, next));
    // A failed realloc leaves the old block alone; data still points to it and the destructor
    // frees it.
    if (grown == nullptr) {
      failed = true;
      return false;
    }
    data = grown;
    capacity = next;
    return true;
  }
  // There is no bounds test here: the caller must have reserved the byte.
  void put(unsigned char c) { data[length++] = c; }
  void putUnit(unsigned u) {
    data[length++] = static_cast<unsigned char>(u & 0xff);
    data[length++] = static_cast<unsigned char>(u >> 8);
  }
};

// Hands the buffer to the caller, zero-terminated.
int outHandOver(OutBuffer &buf, char **out, int *outLength) {
  // reserve(0) allocates if no step has done so, so even an empty text gets its terminator.
  if (buf.failed || !buf.reserve(0))
    return CHARSET_NO_MEMORY;
  // The length is returned as an int. A longer result is refused, and the destructor of buf frees
  // it.
  if (buf.length > static_cast<size_t>(INT_MAX))
    return CHARSET_NO_MEMORY;
  // Two zero bytes end a text of one-byte units and one of two-byte units alike; the length does
  // not count them.
  buf.data[buf.length] = 0;
  buf.data[buf.length + 1] = 0;
  *out = reinterpret_cast<char *>(buf.data);
  *outLength = static_cast<int>(buf.length);
  // The caller owns the block now; without this line the destructor would free it.
  buf.data = nullptr;
  return CHARSET_OK;
}

// A range test, so the ids between these two names must all be double-byte encodings with a pair
// table. JIS and EUC must lie outside it, or convertInto would never reach their own branches.
bool isPairEncoding(int id) {
  return id >= CHARSET_CHINESESIMPLIFIED && id <= CHARSET_SHIFTJIS;
}

bool isJapanese(int id) { return id == CHARSET_SHIFTJIS || id == CHARSET_JIS || id == CHARSET_EUC; }

// Says whether c opens a two-byte character. The answer depends on the encoding: 0xB1 stands alone
// in Shift-JIS but takes a second byte in Big5.
bool isLeadByte(int id, unsigned c) {
  switch (id) {
  case CHARSET_SHIFTJIS: return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
  case CHARSET_KOREAN: return c >= 0x81 && c <= 0xfe;
  default: return c >= 0xa1 && c <= 0xfe; // GB2312 and Big5
  }
}

// Code unit i of a UCS-2 text; an odd last byte pairs with a zero byte.
inline unsigned ucs2Unit(const unsigned char *s, size_t length, size_t i) {
  // Low byte first: the bytes 42 30 give 0x3042. Callers count (length + 1) / 2 units, so 3 bytes
  // make 2 units.
  size_t at = 2 * i;
  unsigned high = at + 1 < length ? s[at + 1] : 0;
  return s[at] | high << 8;
}

// One UTF-8 character as the converter reads it: the lead byte alone decides
// the length (0xE0 and up: three bytes, 0xC0 and up: two, else one);
// continuation bytes are taken as they come, bytes past the end as zero.
inline unsigned utf8Next(const unsigned char *s, size_t length, size_t &i) {
  // E3 81 82 gives 3 << 12 | 1 << 6 | 2 = 0x3042. The masks keep the value within 0xFFFF, which
  // matters because callers use it as a table index or a 16-bit unit. i may end up past length, so
  // a caller's loop must test i < length, not i != length.
  unsigned b0 = s[i];
  if (b0 < 0xc0) {
    i += 1;
    return b0;
  }
  unsigned b1 = i + 1 < length ? s[i + 1] : 0;
  if (b0 < 0xe0) {
    i += 2;
    return (b0 & 0x1f) << 6 | (b1 & 0x3f);
  }
  unsigned b2 = i + 2 < length ? s[i + 2] : 0;
  i += 3;
  return (b0 & 0x0f) << 12 | (b1 & 0x3f) << 6 | (b2 & 0x3f);
}

// Writes one code unit to a single-byte target: a numeric reference for an
// entity when the target is ASCII, else the byte of the reverse cell (none
// when the cell is empty). The caller reserved 8 bytes.
inline void putByteTarget(OutBuffer &buf, const CharsetByteTable *table, bool ascii, unsigned u) {
  // The longest reference is "&#65535;": 8 characters plus the zero that snprintf adds. That zero
  // is not counted, so the next write replaces it. For u = 233 the length grows by 6.
  if (ascii && charsetIsEntity(u)) {
    buf.length += static_cast<size_t>(
        snprintf(reinterpret_cast<char *>(buf.data + buf.length), 10, "&#%u;", u));
    return;
  }
  unsigned char b = table->reverse[u];
  if (b != 0)
    buf.put(b);
}

// Step: UTF-8 to a single-byte encoding.
int utf8ToByte(int toId, const unsigned char *s, size_t length, OutBuffer &buf,
               const char *directory) {
  // The leading ASCII run is copied without a table, so a text that is ASCII throughout converts
  // even when the table for toId cannot be had.
  size_t first = 0;
  while (first < length && s[first] < 0x80)
    first++;
  if (!buf.reserve(first == length ? length : length + 16))
    return CHARSET_NO_MEMORY;
  memcpy(buf.data, s, first);
  buf.length = first;
  if (first == length)
    return CHARSET_OK;
  const CharsetByteTable *table = nullptr;
  int result = charsetGetByteTable(toId, directory, &table);
  if (result != CHARSET_OK)
    return result;
  bool ascii = toId == CHARSET_ASCII;
  size_t i = first;
  if (!ascii) {
    // Each input byte gives at most one output byte.
    unsigned char *o = buf.data + buf.length;
    while (i < length) {
      unsigned b0 = s[i];
      if (b0 < 0x80) {
        i++;
        // After the first byte above 0x7F, ASCII goes through the reverse table too. Such a byte
        // is its own code unit, so utf8Next is not needed.
        unsigned char b = table->reverse[b0];
        if (b != 0)
          *o++ = b;
        continue;
      }
      unsigned u = utf8Next(s, length, i);
      unsigned char b = table->reverse[u];
      if (b != 0)
        *o++ = b;
    }
    buf.length = static_cast<size_t>(o - buf.data);
    return CHARSET_OK;
  }
  while (i < length) {
    // The first reservation is no upper bound for ASCII, because an entity can grow: C3 A9 is 233
    // and becomes the six characters "&#233;". Room is therefore ensured for each character.
    if (!buf.reserve(10))
      return CHARSET_NO_MEMORY;
    putByteTarget(buf, table, true, utf8Next(s, length, i));
  }
  return CHARSET_OK;
}

// Step: UCS-2 to a single-byte encoding.
int ucs2ToByte(int toId, const unsigned char *s, size_t length, OutBuffer &buf,
               const char *directory) {
  const CharsetByteTable *table = nullptr;
  int result = charsetGetByteTable(toId, directory, &table);
  if (result != CHARSET_OK)
    return result;
  size_t units = (length + 1) / 2;
  bool ascii = toId == CHARSET_ASCII;
  // Outside ASCII a unit gives at most one byte, so this is the full size. For ASCII it is only a
  // start, and the loop reserves again before each unit.
  if (!buf.reserve(ascii ? units + 100 : units))
    return CHARSET_NO_MEMORY;
  for (size_t i = 0; i < units; i++) {
    if (ascii && !buf.reserve(10))
      return CHARSET_NO_MEMORY;
    putByteTarget(buf, table, ascii, ucs2Unit(s, length, i));
  }
  return CHARSET_OK;
}

// A numeric character reference at s[i] ("&#" digits ";", or "&#x" hex
// digits ";"): its value and the bytes it spans; false when there is none.
// maxDigits 0: any number of digits (the value then saturates).
bool readReference(const unsigned char *s, size_t length, size_t i, size_t maxDigits,
                   unsigned long &value, size_t &span) {
  // At least three bytes must be left, since s[i + 2] is read next.
  if (i + 2 >= length || s[i] != '&' || s[i + 1] != '#')
    return false;
  size_t j = i + 2;
  // Only a small 'x' marks hex digits; "&#X41;" stops at the 'X' without a digit and is no
  // reference.
  bool hex = s[j] == 'x';
  if (hex)
    j++;
  size_t digits = 0;
  value = 0;
  while (j < length) {
    unsigned c = s[j];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    // One digit too many fails the whole reference, it does not cut it: with maxDigits 5,
    // "&#123456;" is plain text.
    if (maxDigits != 0 && digits == maxDigits)
      return false;
    value = value * (hex ? 16 : 10) + d;
    // Keeps a long row of digits from overflowing: the next round gives at most 0x110000 * 16 +
    // 15, which fits in 32 bits, and is brought back to 0x110000.
    if (value > 0x10ffff)
      value = 0x110000;
    digits++;
    j++;
  }
  if (digits == 0 || j >= length || s[j] != ';')
    return false;
  // Counts from '&' through ';': "&#x41;" gives value 65 and span 6.
  span = j + 1 - i;
  return true;
}

// Writes one UCS-2 code unit, low byte first.
inline void putUcs2(unsigned char *&o, unsigned u) {
  *o++ = static_cast<unsigned char>(u & 0xff);
  *o++ = static_cast<unsigned char>(u >> 8);
}

// The loop shared by the steps from a byte encoding to UCS-2; no input byte
// gives more than two output bytes. At an '&', reference(i, unit, span) may
// take a numeric reference as one code unit spanning span bytes; otherwise
// character(i, unit) reads the character at i, moves i past it and says
// whether it is written (false: it is dropped).
template <typename Reference, typename Character>
int decodeToUcs2(const unsigned char *s, size_t length, OutBuffer &buf, Reference reference,
                 Character character) {
  // References stay within this bound too: even a short one such as "&#9;" takes four bytes and
  // gives two.
  if (!buf.reserve(2 * length))
    return CHARSET_NO_MEMORY;
  unsigned char *o = buf.data;
  size_t i = 0;
  while (i < length) {
    unsigned u = 0;
    size_t span = 0;
    // A '&' that opens no accepted reference goes to character like any other byte. Each pass
    // moves i forward, by span or inside character even when the character is dropped, so the loop
    // ends.
    if (s[i] == '&' && reference(i, u, span)) {
      putUcs2(o, u);
      i += span;
    } else if (character(i, u)) {
      putUcs2(o, u);
    }
  }
  buf.length = static_cast<size_t>(o - buf.data);
  return CHARSET_OK;
}

// Step: a single-byte encoding to UCS-2.
int byteToUcs2(int fromId, const unsigned char *s, size_t length, OutBuffer &buf,
               const char *directory) {
  const CharsetByteTable *table = nullptr;
  int result = charsetGetByteTable(fromId, directory, &table);
  if (result != CHARSET_OK)
    return result;
  // A reference is taken only for a character of the entity list.
  auto reference = [&](size_t i, unsigned &u, size_t &span) {
    unsigned long value;
    // A saturated value is above 0xFFFF and is refused here, before the cast. A refused reference
    // stays in the text, character by character.
    if (!readReference(s, length, i, 0, value, span) || value > 0xffff ||
        !charsetIsEntity(static_cast<uint32_t>(value)))
      return false;
    u = static_cast<unsigned>(value);
    return true;
  };
  auto character = [&](size_t &i, unsigned &u) {
    unsigned b = s[i++];
    // Zero bytes are left out whatever the table holds for them.
    if (b == 0)
      return false;
    u = table->forward[b];
    return u != 0; // a byte without a character is dropped
  };
  return decodeToUcs2(s, length, buf, reference, character);
}

// Step: UCS-2 to UTF-8.
int ucs2ToUtf8(const unsigned char *s, size_t length, OutBuffer &buf) {
  size_t units = (length + 1) / 2;
  // A unit is at most 0xFFFF and so needs at most three UTF-8 bytes.
  if (!buf.reserve(3 * units))
    return CHARSET_NO_MEMORY;
  unsigned char *o = buf.data;
  size_t i = 0;
  // A byte order mark (FF FE) at the start is not carried over; a text of only the mark gives an
  // empty result.
  if (length >= 2 && s[0] == 0xff && s[1] == 0xfe)
    i = 1;
  for (; i < units; i++) {
    unsigned u = ucs2Unit(s, length, i);
    // The value picks one, two or three bytes: 0x20AC takes the last branch and becomes E2 82 AC.
    if (u < 0x80) {
      *o++ = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      *o++ = static_cast<unsigned char>(0xc0 | u >> 6);
      *o++ = static_cast<unsigned char>(0x80 | (u & 0x3f));
    } else {
      *o++ = static_cast<unsigned char>(0xe0 | u >> 12);
      *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3f));
      *o++ = static_cast<unsigned char>(0x80 | (u & 0x3f));
    }
  }
  buf.length = static_cast<size_t>(o - buf.data);
  return CHARSET_OK;
}

// Step: UTF-8 to UCS-2.
int utf8ToUcs2(const unsigned char *s, size_t length, OutBuffer &buf) {
  // Each character read uses at least one byte and gives one unit of two. A mark EF BB BF is
  // decoded like any character and comes out as FF FE.
  if (!buf.reserve(2 * length))
    return CHARSET_NO_MEMORY;
  unsigned char *o = buf.data;
  size_t i = 0;
  while (i < length)
    putUcs2(o, utf8Next(s, length, i));
  buf.length = static_cast<size_t>(o - buf.data);
  return CHARSET_OK;
}

// Step: UCS-2 to a double-byte encoding.
int ucs2ToPair(int toId, const unsigned char *s, size_t length, OutBuffer &buf,
               const char *directory) {
  const CharsetPairTable *table = nullptr;
  int result = charsetGetPairTable(toId, directory, &table);
  if (result != CHARSET_OK)
    return result;
  size_t units = (length + 1) / 2;
  if (!buf.reserve(2 * units))
    return CHARSET_NO_MEMORY;
  unsigned char *o = buf.data;
  for (size_t i = 0; i < units; i++) {
    // A cell holds the bytes in text order, the first in its low half: 0xA082 is written as 82 A0.
    // A zero low half means that the encoding has no such character.
    unsigned pair = table->reverse[ucs2Unit(s, length, i)];
    unsigned lead = pair & 0xff;
    if (lead == 0)
      continue;
    *o++ = static_cast<unsigned char>(lead);
    // The second byte is written only after a lead byte; for a single-byte character the high half
    // of the cell is ignored.
    if (isLeadByte(toId, lead))
      *o++ = static_cast<unsigned char>(pair >> 8);
  }
  buf.length = static_cast<size_t>(o - buf.data);
  return CHARSET_OK;
}

// Step: a double-byte encoding to UCS-2.
int pairToUcs2(int fromId, const unsigned char *s, size_t length, OutBuffer &buf,
               const char *directory) {
  const CharsetPairTable *table = nullptr;
  int result = charsetGetPairTable(fromId, directory, &table);
  if (result != CHARSET_OK)
    return result;
  // A reference of at most five decimal or four hex digits, not zero.
  auto reference = [&](size_t i, unsigned &u, size_t &span) {
    unsigned long value;
    bool hex = i + 2 < length && s[i + 2] == 'x';
    // A longer number is no reference and stays in the text as it stands. Unlike byteToUcs2, this
    // step does not ask for a character of the entity list.
    if (!readReference(s, length, i, hex ? 4 : 5, value, span) || value == 0)
      return false;
    u = static_cast<unsigned>(value & 0xffff);
    return true;
  };
  auto character = [&](size_t &i, unsigned &u) {
    unsigned b = s[i];
    unsigned pair = b;
    if (isLeadByte(fromId, b)) {
      // A lead byte that ends the text is looked up with a zero second byte; i then stands one
      // past length, which ends the loop.
      if (i + 1 < length)
        pair |= static_cast<unsigned>(s[i + 1]) << 8;
      i += 2;
    } else {
      i += 1;
    }
    u = table->forward[pair];
    // The test for b == 0 keeps the zero bytes of the text, which byteToUcs2 leaves out; without
    // it they could pass for a missing character.
    return u != 0 || b == 0; // no character: dropped
  };
  return decodeToUcs2(s, length, buf, reference, character);
}

// Gives the converter's target code for an encoding id. Callers pass only ids that isJapanese
// accepts, so the default case is Shift-JIS.
int japaneseTarget(int id) {
  switch (id) {
  case CHARSET_EUC: return JAPANESE_TO_EUC;
  case CHARSET_JIS: return JAPANESE_TO_JIS;
  default: return JAPANESE_TO_SJIS;
  }
}

// The same choice for the source side, where the converter has a separate set of constants.
int japaneseDefault(int fromId) {
  switch (fromId) {
  case CHARSET_EUC: return JAPANESE_EUC;
  case CHARSET_JIS: return JAPANESE_JIS;
  default: return JAPANESE_SJIS;
  }
}

// The Japanese conversion into a new buffer.
int japaneseToBuffer(int target, const unsigned char *s, size_t length, int defaultType,
                     OutBuffer &buf) {
  // japaneseConvert writes straight into buf.data and is given no size, so this reservation must
  // cover its longest output.
  if (!buf.reserve(japaneseOutputSize(length)))
    return CHARSET_NO_MEMORY;
  buf.length = japaneseConvert(target, s, length, buf.data, defaultType);
  return CHARSET_OK;
}

// Step: Big5 to GB2312 by the number tables.
int big5ToGb(const unsigned char *s, size_t length, OutBuffer &buf, const char *directory) {
  const CharsetBig5GbTables *tables = nullptr;
  int result = charsetGetBig5GbTables(directory, &tables);
  if (result != CHARSET_OK)
    return result;
  // The text ends at its first zero byte, even when length goes further.
  const void *zero = memchr(s, 0, length);
  if (zero != nullptr)
    length = static_cast<size_t>(static_cast<const unsigned char *>(zero) - s);
  // The extra byte is for the appended space.
  if (!buf.reserve(2 * length + 1))
    return CHARSET_NO_MEMORY;
  unsigned char *o = buf.data;
  // The text with one space appended; a lead byte before its end ends it.
  for (size_t i = 0; i <= length; i++) {
    unsigned b = i < length ? s[i] : ' ';
    unsigned u;
    if (b & 0x80) {
      // A lead byte in last place takes the appended space as its second byte; 0x20 is no valid
      // one, so both are dropped. Otherwise the space stays in the result: "A" becomes "A ".
      unsigned t = i + 1 < length ? s[i + 1] : (i + 1 == length ? ' ' : 0);
      if (t == 0)
        break;
      // The second byte is consumed before the pair is checked, so a bad pair is dropped as a
      // whole.
      i++;
      bool trailOk = (t >= 0x40 && t <= 0x7e) || (t >= 0xa1 && t <= 0xfe);
      if (b < 0xa1 || b > 0xfe || !trailOk)
        continue;
      // Each lead byte has a row of 157 cells: 63 for second bytes 40-7E, then 94 for A1-FE.
      // Subtracting 0x62 closes the gap between them, as 0xA1 - 0x62 = 63 follows 0x7E - 0x40 =
      // 62. The pair A4 40 gives 3 * 157 + 0 = 471.
      size_t index = (b - 0xa1) * 157 + t - (t < 0xa1 ? 0x40 : 0x62);
      u = tables->big5ToUcs2[index];
      if (u == 0)
        continue;
    } else {
      u = b;
    }
    if (u < 0x80) {
      *o++ = static_cast<unsigned char>(u);
      continue;
    }
    unsigned gb = tables->ucs2ToGb[u];
    if (gb == 0)
      continue; // no GB2312 code: dropped
    *o++ = static_cast<unsigned char>(gb >> 8);
    *o++ = static_cast<unsigned char>(gb & 0xff);
  }
  buf.length = static_cast<size_t>(o - buf.data);
  return CHARSET_OK;
}

// Declared ahead because convertThrough and convertInto call each other.
int convertInto(int fromId, int toId, const unsigned char *s, size_t length, OutBuffer &buf,
                const char *directory);

// Converts into a pivot buffer and then on; an empty pivot gives an empty
// result without a buffer (buf stays unallocated).
int convertThrough(int fromId, int pivotId, int toId, const unsigned char *s, size_t length,
                   OutBuffer &buf, const char *directory) {
  OutBuffer middle;
  int result = convertInto(fromId, pivotId, s, length, middle, directory);
  if (result != CHARSET_OK || middle.length == 0)
    return result;
  return convertInto(pivotId, toId, middle.data, middle.length, buf, directory);
}

// Picks the step for a pair of encodings; the first test that fits wins. Equal ids are copied only
// for UCS-2. UTF-8 to UTF-8 is decoded and encoded again, so the text can change, for instance by
// losing its byte order mark.
int convertInto(int fromId, int toId, const unsigned char *s, size_t length, OutBuffer &buf,
                const char *directory) {
  bool fromByte = charsetIsSingleByte(fromId) != 0;
  bool toByte = charsetIsSingleByte(toId) != 0;
  if (fromId == CHARSET_UCS2 && toId == CHARSET_UCS2) {
    if (!buf.reserve(length))
      return CHARSET_NO_MEMORY;
    memcpy(buf.data, s, length);
    buf.length = length;
    return CHARSET_OK;
  }
  if (fromId == CHARSET_UTF8 && toByte)
    return utf8ToByte(toId, s, length, buf, directory);
  if (fromId == CHARSET_UCS2 && toByte)
    return ucs2ToByte(toId, s, length, buf, directory);
  if (fromByte && toId == CHARSET_UCS2)
    return byteToUcs2(fromId, s, length, buf, directory);
  if (fromId == CHARSET_UCS2 && toId == CHARSET_UTF8)
    return ucs2ToUtf8(s, length, buf);
  if (fromId == CHARSET_UTF8 && toId == CHARSET_UCS2)
    return utf8ToUcs2(s, length, buf);
  if (fromId == CHARSET_UCS2 && isPairEncoding(toId))
    return ucs2ToPair(toId, s, length, buf, directory);
  if (isPairEncoding(fromId) && toId == CHARSET_UCS2)
    return pairToUcs2(fromId, s, length, buf, directory);
  if ((fromId == CHARSET_JIS || fromId == CHARSET_EUC) && toId == CHARSET_UCS2) {
    // JIS and EUC go by way of Shift-JIS, whose pair table then leads to UCS-2.
    OutBuffer sjis;
    int result = japaneseToBuffer(JAPANESE_TO_SJIS, s, length, japaneseDefault(fromId), sjis);
    if (result != CHARSET_OK)
      return result;
    return pairToUcs2(CHARSET_SHIFTJIS, sjis.data, sjis.length, buf, directory);
  }
  if (fromId == CHARSET_UCS2 && (toId == CHARSET_JIS || toId == CHARSET_EUC)) {
    OutBuffer sjis;
    int result = ucs2ToPair(CHARSET_SHIFTJIS, s, length, sjis, directory);
    // With nothing left to convert, buf stays unallocated, as after an empty pivot in
    // convertThrough.
    if (result != CHARSET_OK || sjis.length == 0)
      return result;
    // The pivot is Shift-JIS by construction: it is converted as such, never
    // detected (a private-use character, F0-F9 in Shift-JIS, looks like EUC).
    if (!buf.reserve(japaneseOutputSize(sjis.length)))
      return CHARSET_NO_MEMORY;
    buf.length = japaneseConvertFrom(JAPANESE_SJIS, japaneseTarget(toId), sjis.data, sjis.length, buf.data);
    return CHARSET_OK;
  }
  if (isJapanese(fromId) && isJapanese(toId))
    return japaneseToBuffer(japaneseTarget(toId), s, length, japaneseDefault(fromId), buf);
  // This pair has tables of its own and must be tested before the fallback, which would take it
  // through UCS-2 and the pair tables.
  if (fromId == CHARSET_CHINESETRADITIONAL && toId == CHARSET_CHINESESIMPLIFIED)
    return big5ToGb(s, length, buf, directory);
  // Every encoding needs a direct branch to and from UCS-2 above this line. Without one,
  // convertThrough would call back with the same pair and the recursion would not end.
  return convertThrough(fromId, CHARSET_UCS2, toId, s, length, buf, directory);
}

bool inGroup(int id, const int *group, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (group[i] == id)
      return true;
  }
  return false;
}

} // namespace

int charsetCanConvert(int fromId, int toId, int languageType) {
  if (!charsetIsValidEncoding(fromId) || !charsetIsValidEncoding(toId))
    return CHARSET_REFUSED;
  if (fromId == toId)
    return CHARSET_OK;
  // For these two values, UTF-8 or UCS-2 on either side is enough. Otherwise both ids must stand
  // in one group, as 9 and 22 do in the fourth.
  if (languageType == -1 || languageType == -3) {
    if (fromId == CHARSET_UTF8 || fromId == CHARSET_UCS2 || toId == CHARSET_UTF8 ||
        toId == CHARSET_UCS2)
      return CHARSET_OK;
    static const int groups[][4] = {{3, 4, -1, -1},   {5, 6, -1, -1},   {7, 8, -1, -1},
                                    {9, 10, 11, 22},  {13, 14, -1, -1}, {24, 25, -1, -1},
                                    {16, 17, -1, -1}, {19, 20, 21, -1}};
    for (const auto &group : groups) {
      if (inGroup(fromId, group, 4) && inGroup(toId, group, 4))
        return CHARSET_OK;
    }
    // JIS counts only as a target here: this test lets ASCII become JIS, not JIS become ASCII.
    if ((fromId == CHARSET_ASCII || fromId == CHARSET_ASCII_IBM) &&
        (toId == CHARSET_ASCII || toId == CHARSET_ASCII_IBM || toId == CHARSET_JIS))
      return CHARSET_OK;
    return CHARSET_REFUSED;
  }
  // A row names languages, ended by -1, and the encodings they may use besides UTF-8 and UCS-2.
  // The -1 entries are needed because places left out are filled with 0, which is itself a
  // language and an encoding in the first row. That row uses all 24 places, so another language
  // there needs a longer array.
  struct LanguageGroup {
    int languages[24];
    int encodings[4];
  };
  static const LanguageGroup table[] = {
      {{0, 1, 4, 8, 9, 10, 11, 12, 13, 17, 18, 21, 22, 24, 30, 31, 32, 37, 39, 40, 41, 49, 57, -1},
       {0, 26, -1, -1}},
      {{2, -1}, {7, 8, -1, -1}},
      {{3, 26, 35, 36, 38, 42, 43, 44, 45, 46, 47, 48, -1}, {9, 10, 11, 22}},
      {{5, -1}, {16, 17, -1, -1}},
      {{6, 7, 16, 23, 25, 27, 28, 29, -1}, {13, 14, -1, -1}},
      {{14, -1}, {3, 4, -1, -1}},
      {{15, -1}, {5, 6, -1, -1}},
      {{19, -1}, {19, 20, 21, -1}},
      {{20, -1}, {18, -1, -1, -1}},
      {{33, -1}, {12, -1, -1, -1}},
      {{34, -1}, {15, -1, -1, -1}},
      {{50, -1}, {23, -1, -1, -1}},
      {{51, 52, 53, 54, 56, -1}, {24, 25, -1, -1}},
  };
  for (const LanguageGroup &g : table) {
    bool match = false;
    for (int language : g.languages) {
      if (language == -1)
        break;
      if (language == languageType)
        match = true;
    }
    if (!match)
      continue;
    auto allowed = [&](int id) {
      return id == CHARSET_UTF8 || id == CHARSET_UCS2 || inGroup(id, g.encodings, 4);
    };
    // The first row that names the language decides alone. Both sides must be allowed: language 2
    // accepts 7 to 8, or either of them with UTF-8.
    return allowed(fromId) && allowed(toId) ? CHARSET_OK : CHARSET_REFUSED;
  }
  // A language that no row names, such as 55, puts no limit on the pair.
  return CHARSET_OK;
}

// *out is written only when a buffer is handed over. After an error or for an empty text it keeps
// the caller's value, so set it beforehand if it will be looked at. The buffer comes from realloc
// and is released with free.
int charsetConvert(int fromId, int toId, const char *text, int length, char **out,
                   int *outLength, const ConversionContext *context) {
  if (outLength == nullptr || context == nullptr)
    return CHARSET_BAD_ARGUMENT;
  *outLength = 0;
  if (out == nullptr || length < 0 || (text == nullptr && length > 0))
    return CHARSET_BAD_ARGUMENT;
  if (charsetCanConvert(fromId, toId, context->languageType) != CHARSET_OK)
    return CHARSET_NOT_ALLOWED;
  // Comes after the language test, so a pair that is not allowed is refused even for an empty
  // text.
  if (length == 0)
    return CHARSET_OK;
  OutBuffer buf;
  int result = convertInto(fromId, toId, reinterpret_cast<const unsigned char *>(text),
                           static_cast<size_t>(length), buf, context->tableDirectory);
  if (result != CHARSET_OK)
    return result;
  // Success without a buffer. A step that reserved one and then dropped every character gets past
  // this test and hands over an empty, terminated text.
  if (buf.data == nullptr && !buf.failed)
    return CHARSET_OK; // an empty pivot: no buffer
  return outHandOver(buf, out, outLength);
}

// Goes to UCS-2, replaces each code unit by its map cell and converts the result to toId. The
// language test runs inside the charsetConvert calls, so it sees each half (fromId to UCS-2, UCS-2
// to toId) and not the pair as a whole.
int charsetTraditionalToSimplified(int fromId, int toId, const char *text, int length, char **out,
                                   int *outLength, const ConversionContext *context) {
  if (outLength == nullptr || context == nullptr)
    return CHARSET_BAD_ARGUMENT;
  *outLength = 0;
  if (out == nullptr || length < 0 || (text == nullptr && length > 0))
    return CHARSET_BAD_ARGUMENT;
  const uint16_t *map = nullptr;
  // The map is fetched before the length is looked at, so even an empty text fails when the map
  // cannot be had.
  int result = charsetGetTradSimpMap(context->tableDirectory, &map);
  if (result != CHARSET_OK)
    return result;
  char *ucs2 = nullptr;
  int ucs2Length = length;
  // UCS-2 input is read in place; ucs2 then stays null, and the later calls to free do nothing.
  if (fromId != CHARSET_UCS2) {
    result = charsetConvert(fromId, CHARSET_UCS2, text, length, &ucs2, &ucs2Length, context);
    // An empty result may still come with a buffer, so it is freed here too.
    if (result != CHARSET_OK || ucs2Length == 0) {
      free(ucs2);
      return result;
    }
  } else if (length == 0) {
    return CHARSET_OK;
  }
  const unsigned char *source =
      reinterpret_cast<const unsigned char *>(ucs2 != nullptr ? ucs2 : text);
  size_t bytes = static_cast<size_t>(ucs2Length);
  size_t units = (bytes + 1) / 2;
  // Room for the mapped units and the two-byte terminator. An odd length is rounded up: 3 bytes
  // give 2 units and a result of 4 bytes.
  auto *mapped = static_cast<unsigned char *>(malloc(2 * units + 10));
  if (mapped == nullptr) {
    free(ucs2);
    return CHARSET_NO_MEMORY;
  }
  for (size_t i = 0; i < units; i++) {
    // The cell is taken as it is, so a character that should not change must stand in the map as
    // itself.
    unsigned u = map[ucs2Unit(source, bytes, i)];
    mapped[2 * i] = static_cast<unsigned char>(u & 0xff);
    mapped[2 * i + 1] = static_cast<unsigned char>(u >> 8);
  }
  mapped[2 * units] = 0;
  mapped[2 * units + 1] = 0;
  // source may point into this block and must not be read from here on.
  free(ucs2);
  // The mapped buffer itself becomes the result and now belongs to the caller, so it is not freed
  // on this path.
  if (toId == CHARSET_UCS2) {
    *out = reinterpret_cast<char *>(mapped);
    *outLength = static_cast<int>(2 * units);
    return CHARSET_OK;
  }
  result = charsetConvert(CHARSET_UCS2, toId, reinterpret_cast<char *>(mapped),
                          static_cast<int>(2 * units), out, outLength, context);
  free(mapped);
  return result;
}
