// nodetableio: what the node table's sources share among themselves (the
// table's stored-field and recovery parts): the little-endian codecs of its
// files and the record and header access of nodetable.cpp. Not for other
// modules; the node table's interface is nodetable.h.
#pragma once

#include <cstdint>

#include "engine/store/nodetable.h"
#include "foundation/lecodec.h"


// The mapped bytes of record id, NULL when no block holds it.
uint8_t *ntRecordAddress(NodeTable *table, uint32_t id);
// Encodes r into record id's slot (nothing when no block holds it).
void ntPutRecord(NodeTable *table, uint32_t id, const NodeRecord &r);
// Writes the 13 header words at offset 0 and syncs them: 0, -1.
int ntWriteHeader(NodeTable *table);
// fdatasync of one of the table's files (nothing when syncs are off): 0, -1.
int ntSyncFile(const NodeTable *table, int fd);
