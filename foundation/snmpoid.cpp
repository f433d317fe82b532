/*
 * Deep-copies, compares and releases identifiers and bindings on malloc and free; releasing a
 * binding runs the identifier release on its name and on an identifier value.
 */
#include "foundation/snmpoid.h"

#include <cstdlib>
#include <cstring>

int snmpOidCopy(SnmpOid *dst, const SnmpOid *src) {
  if (!dst) return SNMP_ERROR;
  dst->idLength = 0;
  dst->ids = nullptr;
  if (!src) return SNMP_ERROR;
  if (src->idLength == 0) return SNMP_OK;
  if (!src->ids) return SNMP_ERROR;
  auto *ids = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * static_cast<size_t>(src->idLength)));
  if (!ids) return SNMP_ERROR;
  std::memcpy(ids, src->ids, sizeof(uint32_t) * static_cast<size_t>(src->idLength));
  dst->ids = ids;
  dst->idLength = src->idLength;
  return SNMP_OK;
}

void snmpOidFree(SnmpOid *oid) {
  if (!oid) return;
  std::free(oid->ids);
  oid->ids = nullptr;
  oid->idLength = 0;
}

int64_t snmpOidCompare(const SnmpOid *a, const SnmpOid *b, uint32_t n) {
  if (!a || !b) return 0;
  if (n > a->idLength) n = a->idLength;
  if (n > b->idLength) n = b->idLength;
  for (uint32_t i = 0; i < n; i++) {
    // Both sides are widened before the subtraction, so 1 against 4294967295 gives -4294967294
    // instead of wrapping round to 2.
    if (a->ids[i] != b->ids[i]) return static_cast<int64_t>(a->ids[i]) - static_cast<int64_t>(b->ids[i]);
  }
  return 0;
}

void snmpVarBindFree(SnmpVarBind *binding) {
  if (!binding) return;
  snmpOidFree(&binding->name);
  SnmpValue &v = binding->value;
  switch (v.asnType) {
    case SNMP_ASN_OCTETSTRING:
    case SNMP_ASN_IPADDRESS:
    case SNMP_ASN_OPAQUE:
    case SNMP_ASN_SEQUENCE:
      std::free(v.value.string.stream);
      break;
    case SNMP_ASN_OBJECTIDENTIFIER:
      snmpOidFree(&v.value.object);
      break;
    default:
      break;
  }
  // Clearing the whole value drops the pointers just freed, so a second call finds kind
  // SNMP_ASN_NULL and has nothing left to free.
  std::memset(&v, 0, sizeof v);
  v.asnType = SNMP_ASN_NULL;
}
