// Object identifiers and variable bindings: copies own their memory, frees
// leave the objects empty (so a second free is harmless under ASan), and
// comparisons look only at the leading sub-identifiers both have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "foundation/snmpoid.h"

namespace {

// The IPv4 address table column and an entry below it.
uint32_t kTable[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1};
uint32_t kEntry[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 127, 0, 0, 1};

SnmpOid oid(uint32_t *ids, uint32_t n) { return SnmpOid{n, ids}; }

}  // namespace

TEST(SnmpOid, CopyOwnsItsSubIdentifiers) {
  SnmpOid src = oid(kEntry, 14);
  SnmpOid copy{99, reinterpret_cast<uint32_t *>(1)};
  ASSERT_EQ(snmpOidCopy(&copy, &src), SNMP_OK);
  ASSERT_EQ(copy.idLength, 14u);
  ASSERT_NE(copy.ids, kEntry);
  EXPECT_EQ(std::memcmp(copy.ids, kEntry, sizeof kEntry), 0);
  copy.ids[0] = 7;  // the source is untouched
  EXPECT_EQ(kEntry[0], 1u);
  snmpOidFree(&copy);
  EXPECT_EQ(copy.idLength, 0u);
  EXPECT_EQ(copy.ids, nullptr);
  snmpOidFree(&copy);
  snmpOidFree(nullptr);

  SnmpOid empty{0, nullptr};
  SnmpOid target{5, reinterpret_cast<uint32_t *>(1)};
  EXPECT_EQ(snmpOidCopy(&target, &empty), SNMP_OK);
  EXPECT_EQ(target.idLength, 0u);
  EXPECT_EQ(target.ids, nullptr);
  SnmpOid broken{3, nullptr};
  EXPECT_EQ(snmpOidCopy(&target, &broken), SNMP_ERROR);
  EXPECT_EQ(target.ids, nullptr);
  EXPECT_EQ(snmpOidCopy(&target, nullptr), SNMP_ERROR);
  EXPECT_EQ(snmpOidCopy(nullptr, &src), SNMP_ERROR);
}

TEST(SnmpOid, CompareLooksAtTheLeadingSubIdentifiersBothHave) {
  SnmpOid table = oid(kTable, 10);
  SnmpOid entry = oid(kEntry, 14);
  uint32_t other[] = {1, 3, 6, 1, 2, 1, 4, 21, 1, 1};
  SnmpOid next = oid(other, 10);
  uint32_t big[] = {0xFFFFFFFFu};
  uint32_t small[] = {0};
  SnmpOid hi = oid(big, 1), lo = oid(small, 1);
  struct Case {
    const SnmpOid *a, *b;
    uint32_t n;
    int64_t want;
  } cases[] = {
      {&entry, &table, 10, 0},    // the entry lies inside the table
      {&entry, &table, 14, 0},    // n is limited by the shorter one
      {&entry, &next, 10, -1},    // 20 against 21 at the eighth place
      {&next, &entry, 10, 1},
      {&next, &entry, 7, 0},      // the difference lies beyond n
      {&table, &table, 0, 0},
      {&hi, &lo, 1, 4294967295},  // no overflow of the difference
      {&lo, &hi, 1, -4294967295},
      {nullptr, &table, 3, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(snmpOidCompare(c.a, c.b, c.n), c.want) << c.n;
}

TEST(SnmpOid, VarBindFreeReleasesWhatTheValueOwns) {
  auto dupBytes = [](const char *text) {
    size_t n = std::strlen(text);
    auto *p = static_cast<uint8_t *>(std::malloc(n));
    std::memcpy(p, text, n);
    return SnmpOctets{p, static_cast<uint32_t>(n)};
  };
  for (uint8_t kind : {SNMP_ASN_OCTETSTRING, SNMP_ASN_IPADDRESS, SNMP_ASN_OPAQUE, SNMP_ASN_SEQUENCE,
                       SNMP_ASN_OBJECTIDENTIFIER, SNMP_ASN_INTEGER, SNMP_ASN_COUNTER64}) {
    SnmpVarBind vb{};
    SnmpOid src = oid(kEntry, 14);
    ASSERT_EQ(snmpOidCopy(&vb.name, &src), SNMP_OK);
    vb.value.asnType = kind;
    if (kind == SNMP_ASN_OBJECTIDENTIFIER) {
      ASSERT_EQ(snmpOidCopy(&vb.value.value.object, &src), SNMP_OK);
    } else if (kind == SNMP_ASN_INTEGER) {
      vb.value.value.number = -5;
    } else if (kind == SNMP_ASN_COUNTER64) {
      vb.value.value.counter64 = 1ull << 40;
    } else {
      vb.value.value.string = dupBytes("10.0.0.7");
    }
    snmpVarBindFree(&vb);  // LeakSanitizer reports what is not freed
    EXPECT_EQ(vb.name.ids, nullptr);
    EXPECT_EQ(vb.name.idLength, 0u);
    EXPECT_EQ(vb.value.asnType, SNMP_ASN_NULL);
    EXPECT_EQ(vb.value.value.counter64, 0u);
    snmpVarBindFree(&vb);  // empty now: a second free does nothing
  }
  snmpVarBindFree(nullptr);
}
