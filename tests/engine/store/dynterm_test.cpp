// Occurrence words, dynterm units and decoded lists: the published vectors
// (ids 5, 9, 20000; the long forms; the weight forms and their clamps), the
// weight classes and their cap, decoding, escapes cut off at the end, ids
// out of order, and renumbering through a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "allocfail.h"
#include "engine/store/dynterm.h"

namespace {

std::vector<uint16_t> encode(const std::vector<uint32_t> &words, const DyntermFieldWeights *weights = nullptr) {
  uint16_t *ws = nullptr;
  int32_t cap = 0;
  int32_t n = dyntermEncodeList(words.data(), static_cast<int32_t>(words.size()), &ws, &cap, weights);
  std::vector<uint16_t> out(ws, ws + n);
  std::free(ws);
  return out;
}

std::vector<uint32_t> decode(const std::vector<uint16_t> &units) {
  uint32_t *out = nullptr;
  int64_t n = dyntermDecodeList(units.data(), static_cast<int64_t>(units.size()), &out);
  std::vector<uint32_t> v(out, out + (n > 0 ? n : 0));
  std::free(out);
  return v;
}

std::vector<uint32_t> occurrence(int32_t position, int32_t field, int32_t value, double weight, int marker = 0) {
  uint32_t words[2] = {0, 0};
  int32_t count = 0;
  dyntermEncodeOccurrence(words, &count, position, field, value, weight, marker);
  return std::vector<uint32_t>(words, words + count);
}

constexpr uint32_t P = 0x80000000u;  // position word of field 0, position 0

}  // namespace

TEST(Dynterm, IdsFiveNineAndTwentyThousandGiveTheSevenPublishedUnits) {
  EXPECT_EQ(encode({5, 9, 20000}),
            (std::vector<uint16_t>{0x0000, 0x0005, 0x0000, 0x0004, 0x0000, 0x4E20, 0x0000}));
  EXPECT_EQ(decode(encode({5, 9, 20000})), (std::vector<uint32_t>{5, 9, 20000}));
}

TEST(Dynterm, OccurrenceForms) {
  struct Case {
    const char *what;
    int32_t position, field, value;
    double weight;
    int marker;
    std::vector<uint32_t> words;
  } cases[] = {
      {"position 20000 in field 3: long pair", 20000, 3, -1, 1.0, 0, {0xE0000003u, 0xF0004E20u}},
      {"value 4095 in field 7", -1, 7, 4095, 1.0, 0, {0xC0007FFFu}},
      {"value 4096 in field 7: long pair", -1, 7, 4096, 1.0, 0, {0xE0000007u, 0xF1001000u}},
      {"weight 2.5 in field 1", -1, 1, -1, 2.5, 0, {0xE0000001u, 0xF30000FAu}},
      {"weight 50000 clamped to 41943", -1, 1, -1, 50000.0, 0, {0xE0000001u, 0xF33FFFFCu}},
      {"weight -50000 clamped to -41943", -1, 1, -1, -50000.0, 0,
       {0xE0000001u, 0xF3000000u | static_cast<uint32_t>(-4194300)}},
      {"weight -0.5: all high bits set", -1, 2, -1, -0.5, 0, {0xE0000002u, 0xFFFFFFCEu}},
      {"position 5 in field 2", 5, 2, -1, 1.0, 0, {0x80010005u}},
      {"position form marker is bit 14", 5, 2, -1, 1.0, 1, {0x80014005u}},
      {"value form marker is bit 28", -1, 7, 1, 1.0, 1, {0xD0007001u}},
      {"long form marker is bit 26 of the second word", 20000, 3, -1, 1.0, 1, {0xE0000003u, 0xF4004E20u}},
      {"field 32768 takes the long form", 1, 32768, -1, 1.0, 0, {0xE0008000u, 0xF0000001u}},
      {"no position writes nothing", -1, 3, -1, 1.0, 0, {}},
      {"position 2^24 writes nothing", 1 << 24, 3, -1, 1.0, 0, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(occurrence(c.position, c.field, c.value, c.weight, c.marker), c.words) << c.what;
  int32_t count = 0;
  EXPECT_EQ(dyntermEncodeOccurrence(nullptr, &count, 1, 1, -1, 1.0, 0), DYNTERM_ERR_NO_ARRAY);
}

TEST(Dynterm, FieldNumberOfEachForm) {
  EXPECT_EQ(dyntermGetWordField(occurrence(5, 2, -1, 1.0)[0]), 2);
  EXPECT_EQ(dyntermGetWordField(occurrence(-1, 7, 4095, 1.0)[0]), 7);
  EXPECT_EQ(dyntermGetWordField(occurrence(20000, 3, -1, 1.0)[0]), 3);
  // The second word of a long pair: its low 24 bits.
  EXPECT_EQ(dyntermGetWordField(0xF0004E20u), 20000);
}

TEST(Dynterm, WeightClassesFromFieldWeights) {
  std::vector<uint32_t> seven{12}, twentyFive{12}, half{12};
  for (int i = 0; i < 7; i++) seven.push_back(P);
  for (int i = 0; i < 25; i++) twentyFive.push_back(P);
  // Field 1 weighs 50 in the table: each of its words adds 0.
  for (int i = 0; i < 10; i++) half.push_back(occurrence(i, 1, -1, 1.0)[0]);
  int32_t percent[3] = {0, 50, 100};
  DyntermFieldWeights weights{percent, 3};
  EXPECT_EQ(encode(seven)[0], 0x4000);       // sum 7: class 1
  EXPECT_EQ(encode(twentyFive)[0], 0xC000);  // capped at index 19: class 3
  EXPECT_EQ(encode(half, &weights)[0], 0x0000);
  // Field 2 weighs 100 in the table, field 1 without a table 0.
  std::vector<uint32_t> field2{12};
  for (int i = 0; i < 10; i++) field2.push_back(occurrence(i, 2, -1, 1.0)[0]);
  EXPECT_EQ(encode(field2, &weights)[0], 0x8000);
  EXPECT_EQ(encode(field2)[0], 0x0000);
  for (int i = 0; i < DYNTERM_WEIGHT_ENTRIES; i++) EXPECT_EQ(dyntermWeightBits(i), (i / 5) << 14) << i;
}

TEST(Dynterm, DecodingYieldsTheClassCopies) {
  EXPECT_EQ(decode({0x8000, 12, 0}), (std::vector<uint32_t>{12, DYNTERM_DECODED_WORD, DYNTERM_DECODED_WORD}));
  // Two runs: each starts with an escaped id.
  std::vector<uint16_t> list = encode({3, 7});
  std::vector<uint16_t> second = encode({100});
  list.insert(list.end(), second.begin(), second.end());
  EXPECT_EQ(decode(list), (std::vector<uint32_t>{3, 7, 100}));
  // An escape cut off at the end, and a run without an escape first (its
  // ids are negative and skipped).
  EXPECT_EQ(decode({0x0000, 5, 0, 0x0000, 1}), (std::vector<uint32_t>{5}));
  EXPECT_EQ(decode({0x0005}), std::vector<uint32_t>{});
  uint32_t *out = nullptr;
  EXPECT_EQ(dyntermDecodeList(nullptr, 0, &out), 0);
  std::free(out);
}

TEST(Dynterm, IdsOutOfOrderStillDecodeToThemselves) {
  // A delta of 0 or below cannot be a single unit (0 is the escape).
  EXPECT_EQ(decode(encode({9, 9, 5, 70000, 70001})), (std::vector<uint32_t>{9, 9, 5, 70000, 70001}));
}

TEST(Dynterm, RenumberingDropsDeletedAndOutOfRangeIds) {
  std::vector<int32_t> table{0, 10, 0, 30000, 4};  // node 2 deleted; 5 and above out of range
  DyntermRenumberTable t{table.data(), static_cast<int32_t>(table.size())};
  std::vector<uint32_t> words{1, P, P, P, P, P, 2, 3, 4, 9};
  std::vector<uint16_t> units = encode(words);
  int64_t unitCount = static_cast<int64_t>(units.size()), nodes = 0;
  uint16_t *fresh = dyntermRenumberList(nullptr, &t, units.data(), &unitCount, &nodes);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(nodes, 3);
  std::vector<uint16_t> out(fresh, fresh + unitCount);
  std::free(fresh);
  EXPECT_EQ(decode(out), (std::vector<uint32_t>{10, DYNTERM_DECODED_WORD, 30000, 4}));
}

TEST(Dynterm, FailedAllocationsAreReported) {
  std::vector<uint32_t> words{1, 2, 3};
  uint16_t *ws = nullptr;
  int32_t cap = 0, n = 0;
  uint32_t *out = nullptr;
  int64_t decoded = 0;
  {
    allocfail::Scope fail;
    n = dyntermEncodeList(words.data(), 3, &ws, &cap, nullptr);
    uint16_t units[3] = {0, 1, 0};
    decoded = dyntermDecodeList(units, 3, &out);
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ws, nullptr);
  EXPECT_EQ(decoded, -1);
  EXPECT_EQ(out, nullptr);
}
