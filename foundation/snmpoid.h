// snmpoid: object identifiers and variable bindings as the SNMP agent calls
// hand them over: copying an identifier into memory of its own, freeing it,
// comparing the leading sub-identifiers of two identifiers, and releasing a
// variable binding's name and value. Plain data functions: no locks, safe on
// distinct data from any thread.
//
// Ownership: an identifier owns its sub-identifier array (malloc'd); a value
// of the octet-string, address, opaque or sequence kinds owns its bytes, one
// of the object-identifier kind its identifier. Freed objects are left empty
// (length 0, NULL pointers, value kind SNMP_ASN_NULL), so freeing twice is
// harmless.
#pragma once

#include <cstdint>

// Value kinds (ASN.1 tags).
constexpr uint8_t SNMP_ASN_INTEGER = 0x02;
constexpr uint8_t SNMP_ASN_OCTETSTRING = 0x04;
constexpr uint8_t SNMP_ASN_NULL = 0x05;
constexpr uint8_t SNMP_ASN_OBJECTIDENTIFIER = 0x06;
constexpr uint8_t SNMP_ASN_SEQUENCE = 0x30;
constexpr uint8_t SNMP_ASN_IPADDRESS = 0x40;
constexpr uint8_t SNMP_ASN_COUNTER32 = 0x41;
constexpr uint8_t SNMP_ASN_GAUGE32 = 0x42;
constexpr uint8_t SNMP_ASN_TIMETICKS = 0x43;
constexpr uint8_t SNMP_ASN_OPAQUE = 0x44;
constexpr uint8_t SNMP_ASN_COUNTER64 = 0x46;

// Results of snmpOidCopy.
constexpr int SNMP_OK = 1;     // copied
constexpr int SNMP_ERROR = 0;  // bad argument or no memory; the target is left empty

struct SnmpOid {
  uint32_t idLength;  // number of sub-identifiers
  uint32_t *ids;      // idLength sub-identifiers, NULL when empty
};

struct SnmpOctets {
  uint8_t *stream;  // the bytes, NULL when empty
  uint32_t length;
};

struct SnmpValue {
  uint8_t asnType;  // one of the SNMP_ASN_* kinds
  union {
    int32_t number;            // INTEGER
    uint32_t unsignedNumber;   // COUNTER32, GAUGE32, TIMETICKS
    uint64_t counter64;        // COUNTER64
    SnmpOctets string;         // OCTETSTRING, IPADDRESS, OPAQUE, SEQUENCE
    SnmpOid object;            // OBJECTIDENTIFIER
  } value;
};

struct SnmpVarBind {
  SnmpOid name;
  SnmpValue value;
};

// Copies src into dst (its previous contents are not freed: dst is taken as
// empty). SNMP_OK; SNMP_ERROR for a NULL argument or when memory runs out,
// with dst left empty.
int snmpOidCopy(SnmpOid *dst, const SnmpOid *src);

// Frees the sub-identifiers and leaves the identifier empty. Accepts NULL.
void snmpOidFree(SnmpOid *oid);

// Compares the first n sub-identifiers of a and b, n limited by both
// lengths: the difference of the first unequal pair (a's minus b's), 0 when
// they are all equal (also for NULL arguments).
int64_t snmpOidCompare(const SnmpOid *a, const SnmpOid *b, uint32_t n);

// Frees the binding's name and the memory its value owns, and leaves it
// empty (value kind SNMP_ASN_NULL). Accepts NULL.
void snmpVarBindFree(SnmpVarBind *binding);
