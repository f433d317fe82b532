// nodetableio: what the node table's sources share among themselves (the
// table's stored-field and recovery parts): the little-endian codecs of its
// files and the record and header access of nodetable.cpp. Not for other
// modules; the node table's interface is nodetable.h.
#pragma once

#include <cstdint>

#include "engine/store/nodetable.h"

inline void ntPutU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t ntGetU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void ntPutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t ntGetU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The mapped bytes of record id, NULL when no block holds it.
uint8_t *ntRecordAddress(NodeTable *table, uint32_t id);
// Encodes r into record id's slot (nothing when no block holds it).
void ntPutRecord(NodeTable *table, uint32_t id, const NodeRecord &r);
// Writes the 13 header words at offset 0 and syncs them: 0, -1.
int ntWriteHeader(NodeTable *table);
// fdatasync of one of the table's files (nothing when syncs are off): 0, -1.
int ntSyncFile(const NodeTable *table, int fd);
