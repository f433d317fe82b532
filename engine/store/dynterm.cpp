/*
 * Packs term occurrences into 32-bit words, and lists of them into 16-bit units and back.
 * Occurrence words have bit 31 set and node ids have it clear, which is how a word list is split
 * into nodes. A packed list keeps per node only the id, normally as a difference from the node
 * before, and a two-bit weight class, so decoding cannot restore fields or positions. putNode and
 * takeNode define the unit format for encoding, decoding and renumbering and must change together.
 */
#include "engine/store/dynterm.h"

#include <cstdlib>
#include <cstring>

#include "engine/store/elog.h"
#include "service/logstream.h"

namespace {

uint16_t weightTable[DYNTERM_WEIGHT_ENTRIES];
bool weightTableBuilt = false;

void buildWeightTable() {
  // The class i / 5 lands in bits 14 and 15, above the 14 bits of a delta: 0 to 4 give 0, 5 to 9
  // give 0x4000.
  for (int32_t i = 0; i < DYNTERM_WEIGHT_ENTRIES; i++) weightTable[i] = static_cast<uint16_t>((i / 5) << 14);
  weightTableBuilt = true;
}

// The weight percentage of a field, as the field table (or its absence) says.
int32_t fieldPercent(int32_t field, const DyntermFieldWeights *weights) {
  if (weights && weights->percent && field >= 1 && field < weights->count) return weights->percent[field];
  return field == 0 ? 100 : 0;
}

// Appends one node's units: one when the delta fits (1 to 16383), else the
// escape and the id in two halves. A delta of 0 or below (ids not ascending)
// is escaped too: as one unit it would read back as an escape or a wrong id.
int32_t putNode(uint16_t *out, int32_t at, int64_t id, int64_t previous, uint16_t classBits) {
  // With class bits 0x4000, id 105 after 100 becomes the single unit 0x4005. Id 70000 after 100 is
  // too far away and becomes 0x4000, 0x1170, 0x0001, where the zero delta marks the escape.
  int64_t delta = id - previous;
  if (delta >= 1 && delta < DYNTERM_DELTA_LIMIT) {
    out[at] = static_cast<uint16_t>(classBits | delta);
    return at + 1;
  }
  uint32_t full = static_cast<uint32_t>(id);
  out[at] = classBits;
  out[at + 1] = static_cast<uint16_t>(full & 0xFFFF);
  out[at + 2] = static_cast<uint16_t>(full >> 16);
  return at + 3;
}

// Reads the node at units[*at]: its id (relative to *id) and class bits;
// false at the end or when an escape is cut off.
bool takeNode(const uint16_t *units, int64_t count, int64_t *at, int64_t *id, uint16_t *classBits) {
  if (*at >= count) return false;
  uint16_t u = units[(*at)++];
  *classBits = static_cast<uint16_t>(u & 0xC000);
  uint16_t delta = static_cast<uint16_t>(u & 0x3FFF);
  if (delta != 0) {
    *id += delta;
    return true;
  }
  if (*at + 2 > count) {
    *at = count;
    return false;
  }
  // An escape carries the id itself, not a difference. An id with bit 31 set turns negative here,
  // and the decoding and renumbering loops skip it.
  uint32_t full = static_cast<uint32_t>(units[*at]) | static_cast<uint32_t>(units[*at + 1]) << 16;
  *at += 2;
  *id = static_cast<int32_t>(full);
  return true;
}

}  // namespace

int dyntermInitWeightTable() {
  if (!weightTableBuilt) buildWeightTable();
  return 1;
}

uint16_t dyntermWeightBits(int32_t index) {
  dyntermInitWeightTable();
  if (index < 0) index = 0;
  if (index >= DYNTERM_WEIGHT_ENTRIES) index = DYNTERM_WEIGHT_ENTRIES - 1;
  return weightTable[index];
}

int32_t dyntermGetWordField(uint32_t word) {
  // Bit 29 must be tested first: it marks a 24-bit field, and bit 30 is set in such words as well.
  // 0xC0005007 has only bit 30 of the two and gives (word >> 12) & 0x7FFF = 5.
  if (word & 0x20000000u) return static_cast<int32_t>(word & 0x00FFFFFFu);
  if (!(word & 0x40000000u)) return static_cast<int32_t>((word >> 15) & 0x7FFF);
  return static_cast<int32_t>((word >> 12) & 0x7FFF);
}

int dyntermEncodeOccurrence(uint32_t *words, int32_t *count, int32_t position, int32_t field, int32_t value,
                            double weight, int marker) {
  if (!words || !count) return DYNTERM_ERR_NO_ARRAY;
  // A value of 0 or more wins over the weight, and a weight other than 1.0 wins over the position.
  // The caller must leave room for two words at *count.
  uint32_t f = static_cast<uint32_t>(field);
  uint32_t *w = words + *count;
  if (value >= 0) {
    uint32_t v = static_cast<uint32_t>(value);
    // Field 5 with value 7 fits one word, 0xC0005007; value 5000 is past 4095 and takes two,
    // 0xE0000005 and 0xF1001388.
    if (f < 32768 && v < 4096) {
      w[0] = 0xC0000000u | f << 12 | v | (marker ? 1u << 28 : 0);
      *count += 1;
      return 1;
    }
    w[0] = 0xE0000000u | (f & 0x00FFFFFFu);
    w[1] = 0xF1000000u | (v & 0x00FFFFFFu) | (marker ? 1u << 26 : 0);
    *count += 2;
    return 2;
  }
  if (weight != 1.0) {
    if (weight > DYNTERM_WEIGHT_LIMIT) weight = DYNTERM_WEIGHT_LIMIT;
    if (weight < -DYNTERM_WEIGHT_LIMIT) weight = -DYNTERM_WEIGHT_LIMIT;
    int32_t hundredths = static_cast<int32_t>(weight * 100.0);  // truncated towards zero
    w[0] = 0xE0000000u | (f & 0x00FFFFFFu);
    w[1] = 0xF3000000u | static_cast<uint32_t>(hundredths);
    *count += 2;
    return 2;
  }
  // Here and at the 24-bit test below, nothing is written and *count stays, although 1 is
  // returned; *count tells what was added.
  if (position < 0) return 1;
  uint32_t p = static_cast<uint32_t>(position);
  if (f < 32768 && p < 16384) {
    w[0] = 0x80000000u | f << 15 | p | (marker ? 1u << 14 : 0);
    *count += 1;
    return 1;
  }
  if (f >= (1u << 24) || p >= (1u << 24)) return 1;
  w[0] = 0xE0000000u | f;
  w[1] = 0xF0000000u | p | (marker ? 1u << 26 : 0);
  *count += 2;
  return 2;
}

int32_t dyntermEncodeList(const uint32_t *words, int32_t wordCount, uint16_t **workspace, int32_t *capacity,
                          const DyntermFieldWeights *weights) {
  if (!workspace || !capacity || wordCount < 0 || (wordCount > 0 && !words)) return 0;
  // Worst case: every word is a node id that needs the three-unit escape. The workspace only grows
  // between calls, and when growing fails the old one stays with its capacity.
  int64_t need = 3 * static_cast<int64_t>(wordCount) + 4;
  if (!*workspace || *capacity < need) {
    void *grown = need <= INT32_MAX ? std::realloc(*workspace, static_cast<size_t>(need) * sizeof(uint16_t)) : nullptr;
    if (!grown) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to reallocate dynterm work space. Requested %lld bytes.\n",
                      static_cast<long long>(need * 2));
      if (!*workspace) {
        elogApplication(LOG_LEVEL_ERROR,
                        "Error: Unable to compress dynterm entries.  No workspace buffer available.\n");
      }
      return 0;
    }
    *workspace = static_cast<uint16_t *>(grown);
    *capacity = static_cast<int32_t>(need);
  }
  uint16_t *out = *workspace;
  int32_t units = 0;
  int64_t previous = DYNTERM_RUN_START;
  int32_t i = 0;
  while (i < wordCount) {
    // A stray occurrence word before the first id has no node: skip it.
    if (words[i] & 0x80000000u) {
      i++;
      continue;
    }
    int64_t id = words[i++];
    int64_t sum = 0;
    // Each word adds whole hundreds only: 250 percent adds 2, 50 percent adds 0. Seven words of
    // field 0 sum to 7, which is weight class 1, 0x4000.
    for (; i < wordCount && (words[i] & 0x80000000u); i++) sum += fieldPercent(dyntermGetWordField(words[i]), weights) / 100;
    int32_t index = sum > DYNTERM_WEIGHT_ENTRIES - 1 ? DYNTERM_WEIGHT_ENTRIES - 1 : static_cast<int32_t>(sum);
    units = putNode(out, units, id, previous, dyntermWeightBits(index));
    previous = id;
  }
  return units;
}

int64_t dyntermDecodeList(const uint16_t *units, int64_t unitCount, uint32_t **decoded) {
  if (!decoded || *decoded || unitCount < 0 || (unitCount > 0 && !units)) return -1;
  // One unit can yield an id and three filler words, so the factor must be at least 4. An empty
  // list still gets an array, with result 0.
  size_t room = static_cast<size_t>(unitCount > 0 ? unitCount : 1) * DYNTERM_DECODE_WORDS_PER_UNIT;
  auto *out = static_cast<uint32_t *>(std::malloc(room * sizeof(uint32_t)));
  if (!out) return -1;
  int64_t at = 0, n = 0, id = DYNTERM_RUN_START;
  uint16_t classBits = 0;
  while (takeNode(units, unitCount, &at, &id, &classBits)) {
    if (id <= 0) continue;
    out[n++] = static_cast<uint32_t>(id);
    // 0x8005 after id 100 gives 105 followed by two filler words.
    for (int c = classBits >> 14; c > 0; c--) out[n++] = DYNTERM_DECODED_WORD;
  }
  *decoded = out;
  return n;
}

// *unitCount goes in as the source length and comes out as the new one; when NULL is returned both
// counts are unchanged. The caller owns the new array.
uint16_t *dyntermRenumberList(DiskIndex *, const DyntermRenumberTable *table, const uint16_t *units,
                              int64_t *unitCount, int64_t *nodeCount) {
  if (!table || !unitCount || !nodeCount || *unitCount < 0 || (*unitCount > 0 && !units)) return nullptr;
  // Every kept node takes at most three units; one more for an empty list.
  size_t room = static_cast<size_t>(*unitCount) * 3 + 1;
  auto *out = static_cast<uint16_t *>(std::malloc(room * sizeof(uint16_t)));
  if (!out) {
    elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %lld bytes to renumber diskindex\n",
              static_cast<long long>(room * sizeof(uint16_t)));
    return nullptr;
  }
  int64_t at = 0, id = DYNTERM_RUN_START, previous = DYNTERM_RUN_START, kept = 0;
  int32_t written = 0;
  uint16_t classBits = 0;
  while (takeNode(units, *unitCount, &at, &id, &classBits)) {
    // A dropped node still moves id forward, since the next source delta counts from it, while
    // previous moves only with nodes written. With ids 10, 12, 15 renumbered to 4, none, 5, the
    // last gets delta 1.
    if (id < 0 || id >= table->size || !table->newId) continue;
    int64_t fresh = table->newId[id];
    if (fresh < 1) continue;
    written = putNode(out, written, fresh, previous, classBits);
    previous = fresh;
    kept++;
  }
  *unitCount = written;
  *nodeCount = kept;
  return out;
}
