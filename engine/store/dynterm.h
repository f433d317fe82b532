// dynterm: the three forms a term's occurrences take in the engine, and the
// conversions between them.
//
// - Occurrence words (32-bit, the index cache's lists): a node id (bit 31
//   clear, ids from 1) followed by that node's occurrence words (bit 31 set):
//   position, value, long position, long value and weight forms.
// - Dynterm units (16-bit little-endian, the lists of dbd.db): per node a
//   weight class 0-3 (bits 14-15) and the delta from the previous id (bits
//   0-13); delta 0 escapes to the full id in the next two units, low half
//   first. Every run written in one go starts from the previous id -16385, so
//   its first id is always escaped; a list is the concatenation of its runs.
// - Decoded lists (32-bit): per node its id, then one word 0x80000001 per
//   weight class step (0 to 3 words).
//
// Field weights: a list's weight classes come from the weight percentages of
// the occurrence words' fields. The caller hands them in a DyntermFieldWeights
// table (the field-name table fills it); without one, field 0 weighs 100 and
// every other field 0.
//
// Thread safety: the weight table is built once (dyntermInitWeightTable, or
// on first use) and only read after; everything else works on the caller's
// arrays. Arrays handed out are malloc'd and belong to the caller (free).
// Failures are logged (APPLICATION log, level 4; renumbering INDEX log) and
// reported by the results below, never by exceptions.
#pragma once

#include <cstdint>

struct DiskIndex;

// The previous id every run of units starts from.
constexpr int64_t DYNTERM_RUN_START = -16385;
// Largest delta a single unit holds; larger deltas (and 0) are escaped.
constexpr int64_t DYNTERM_DELTA_LIMIT = 16384;
// The placeholder occurrence word of a decoded list.
constexpr uint32_t DYNTERM_DECODED_WORD = 0x80000001u;
// Entries of the weight table (class index = min(sum, 19)).
constexpr int32_t DYNTERM_WEIGHT_ENTRIES = 20;
// Decoded words the decoder reserves per unit.
constexpr int32_t DYNTERM_DECODE_WORDS_PER_UNIT = 5;
// Weight clamp of the weight form.
constexpr double DYNTERM_WEIGHT_LIMIT = 41943.0;

// dyntermEncodeOccurrence results.
constexpr int DYNTERM_ERR_NO_ARRAY = -1;  // no word array given

// Weight percentage per field number: percent[f] for 1 <= f < count; field 0
// then weighs 100 and fields at or beyond count 0, as without a table.
struct DyntermFieldWeights {
  const int32_t *percent;  // count entries (entry 0 unused)
  int32_t count;
};

// The renumber table of a compaction: newId[old] for old < size; a new id
// below 1 means the node was deleted.
struct DyntermRenumberTable {
  const int32_t *newId;
  int32_t size;
};

// Builds the weight table (entry i = (i / 5) << 14). 1; idempotent.
int dyntermInitWeightTable();

// The weight table's entry for a class index 0-19 (clamped).
uint16_t dyntermWeightBits(int32_t index);

// The field number an occurrence word carries.
int32_t dyntermGetWordField(uint32_t word);

// Writes one occurrence at words[*count] and advances *count: value >= 0
// gives the value or long value form; else a weight other than 1.0 the
// weight form (clamped to +-41943.0); else the position or long position
// form (position -1, or a field or position >= 2^24, writes nothing). The
// marker flag sets the form's marker bit. Returns the words written (1 also
// when none is), DYNTERM_ERR_NO_ARRAY without words or count. The array
// must have room for two more words.
int dyntermEncodeOccurrence(uint32_t *words, int32_t *count, int32_t position, int32_t field, int32_t value,
                            double weight, int marker);

// Encodes an occurrence-word list (wordCount words) into units, in
// *workspace (malloc'd, *capacity units; grown to 3 x wordCount + 4 units
// when smaller). Returns the units written, 0 on failure (no workspace and
// none can be had: logged). weights may be NULL.
int32_t dyntermEncodeList(const uint32_t *words, int32_t wordCount, uint16_t **workspace, int32_t *capacity,
                          const DyntermFieldWeights *weights);

// Decodes unitCount units into a new array (*decoded, which must hold NULL;
// room for 5 words per unit) and returns the words written; -1 when the
// array cannot be allocated (*decoded stays NULL). A unit count of 0 gives 0
// and an array of one word. Escapes cut off at the end of the units are
// ignored.
int64_t dyntermDecodeList(const uint16_t *units, int64_t unitCount, uint32_t **decoded);

// Renumbers a unit list through the table: ids below 0, at or beyond the
// table's size, or whose new id is below 1 are dropped; the others are
// re-encoded in order with their classes. Returns a new array (malloc'd)
// with *unitCount set to its units and *nodeCount to the nodes kept; NULL
// on failure (logged; both counts unchanged). index is unused and may be
// NULL (the caller's disk index, kept for symmetry with its readers).
uint16_t *dyntermRenumberList(DiskIndex *index, const DyntermRenumberTable *table, const uint16_t *units,
                              int64_t *unitCount, int64_t *nodeCount);
