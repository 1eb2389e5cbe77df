// SectionBitWriter: the bit packer of every bit-field section. It is not an
// object: each writer carries the pair (bit position, content buffer). Bits
// run least significant first within each byte, every field least
// significant bit first, packed without gaps.
//
// Invariant: in the byte at the current position, the bits from the current
// offset upwards are zero. A store ORs into that byte and overwrites the
// seven after it with the value's upper bits or zeros, so only the first
// byte of the content has to be cleared before the first field, and the
// buffer needs 7 bytes of room behind the content.
#ifndef VORPEX_ENC_SECTION_BIT_WRITER_H_
#define VORPEX_ENC_SECTION_BIT_WRITER_H_

#include <cstdint>
#include <cstring>

namespace vorpex {

inline uint64_t LoadLE64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
#else
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
#endif
}

inline void StoreLE64(uint64_t v, uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(p, &v, 8);
#else
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
#endif
}

// One field of n_bits (at most 56) holding value < 2^n_bits. The value is
// not masked: one that does not fit spills into the following fields.
inline void WriteBits(uint32_t n_bits, uint64_t value, uint32_t* pos,
                      uint8_t* buffer) {
  uint8_t* p = buffer + (*pos >> 3);
  // Only the current byte's low bits survive: the rest are zero by the
  // invariant, so the 64-bit store needs no mask.
  uint64_t v = p[0];
  v |= value << (*pos & 7);
  StoreLE64(v, p);
  *pos += n_bits;
}

// Interleaved form: each value bit preceded by a continuation bit 1, a 0
// ends the number; after limit - 1 value bits the last one comes alone and
// any higher bits are dropped. A value with k significant bits costs
// 2k + 1, at most 2 x limit - 1.
inline void WriteInterleavedVarint(uint32_t value, int limit, uint32_t* pos,
                                   uint8_t* buffer) {
  for (int i = 0; i < limit; ++i) {
    if (value == 0) {
      WriteBits(1, 0, pos, buffer);
      return;
    }
    if (i == limit - 1) {
      WriteBits(1, value & 1, pos, buffer);
      return;
    }
    WriteBits(2, 1 | ((value & 1) << 1), pos, buffer);
    value >>= 1;
  }
}

// Chunked form: a flag bit 1 before each chunk of chunk_width bits, a flag
// 0 ends the number; no flag follows the chunk_limit-th chunk.
inline void WriteChunkedVarint(uint32_t value, int chunk_width,
                               int chunk_limit, uint32_t* pos,
                               uint8_t* buffer) {
  for (int i = 0; i < chunk_limit; ++i) {
    if (value == 0) {
      WriteBits(1, 0, pos, buffer);
      return;
    }
    WriteBits(1, 1, pos, buffer);
    const uint32_t mask =
        chunk_width >= 32 ? 0xFFFFFFFFu : ((1u << chunk_width) - 1);
    WriteBits(chunk_width, value & mask, pos, buffer);
    value = chunk_width >= 32 ? 0 : value >> chunk_width;
  }
}

// Rounds the position up to a byte boundary; the skipped bits are already
// zero by the invariant.
inline void AlignToByte(uint32_t* pos, uint8_t* /*buffer*/) {
  *pos = (*pos + 7) & ~7u;
}

}  // namespace vorpex

#endif  // VORPEX_ENC_SECTION_BIT_WRITER_H_
