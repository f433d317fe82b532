// lecodec: the little-endian field codecs of every stored format (index
// files, queues, state files): fixed-width integers written and read byte by
// byte, whatever the host's byte order or alignment. Callers give buffers of
// at least the field's width. Thread-safe; nothing here allocates.
#pragma once

#include <cstdint>

inline void lePutU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t leGetU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void lePutI32(uint8_t *p, int32_t v) { lePutU32(p, static_cast<uint32_t>(v)); }
inline int32_t leGetI32(const uint8_t *p) { return static_cast<int32_t>(leGetU32(p)); }
inline void lePutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t leGetU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
