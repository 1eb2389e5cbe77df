// SectionBitReader: the bit reader of every bit-field section. It reads the
// section in place, 16 bits at a time, and checks for the end only at
// checkpoints: there it either fails (more than 7 bytes loaded past the end)
// or, near the end, moves `next` into `tail`, a copy of the section's last
// bytes followed by zeros. Between two checkpoints a reader must load fewer
// than 40 bytes; then every load stays inside the section or inside `tail`,
// and bits past the end read as 0.
#ifndef VORPEX_DEC_SECTION_BIT_READER_H_
#define VORPEX_DEC_SECTION_BIT_READER_H_

#include <cstddef>
#include <cstdint>

namespace vorpex {

// Bytes of the section copied into the tail, and the zeros behind them. The
// zeros cover a switch at bytes_left = -7 (next = tail + 47) plus the fewer
// than 40 bytes loaded before the next checkpoint.
constexpr int kSectionTailCopy = 40;
constexpr int kSectionTailZeros = 88;

struct SectionBitReader {
  uint32_t window = 0;  // next unread bit is bit `bit_pos`
  const uint8_t* next = nullptr;
  // Bytes of the section not yet loaded into the window; negative once the
  // window holds bytes from beyond the end. 64 bits so that a section of
  // any size keeps its count.
  int64_t bytes_left = 0;
  uint32_t bit_pos = 0;
  uint64_t size = 0;
  uint8_t tail[kSectionTailCopy + kSectionTailZeros];
};

void InitSectionBitReader(SectionBitReader* br, const uint8_t* data,
                          size_t size);

inline void SectionRefill16(SectionBitReader* br) {
  if (br->bit_pos >= 16) {
    const uint32_t word = br->next[0] | (static_cast<uint32_t>(br->next[1]) << 8);
    br->window = (br->window >> 16) | (word << 16);
    br->next += 2;
    br->bytes_left -= 2;
    br->bit_pos -= 16;
  }
}

inline void SectionRefill8(SectionBitReader* br) {
  if (br->bit_pos >= 8) {
    br->window = (br->window >> 8) | (static_cast<uint32_t>(br->next[0]) << 24);
    br->next += 1;
    br->bytes_left -= 1;
    br->bit_pos -= 8;
  }
}

// n_bits at most 16: after Refill16 at least 16 bits are unread.
inline uint32_t ReadSectionBits(SectionBitReader* br, uint32_t n_bits) {
  SectionRefill16(br);
  const uint32_t value =
      (br->window >> br->bit_pos) & ((1u << n_bits) - 1);
  br->bit_pos += n_bits;
  return value;
}

// n_bits at most 24: after both refills at least 24 bits are unread.
inline uint32_t ReadSectionBitsWide(SectionBitReader* br, uint32_t n_bits) {
  SectionRefill16(br);
  SectionRefill8(br);
  const uint32_t value =
      (br->window >> br->bit_pos) & ((1u << n_bits) - 1);
  br->bit_pos += n_bits;
  return value;
}

// The overrun check and the switch to the tail. False: more than 7 bytes
// have been loaded past the end of the section.
inline bool SectionCheckpoint(SectionBitReader* br) {
  if (br->bytes_left < -7) return false;
  if (br->bytes_left <= kSectionTailCopy) {
    br->next = br->tail + (kSectionTailCopy - br->bytes_left);
  }
  return true;
}

// Bits consumed since the start of the section; refills leave it unchanged.
inline uint64_t SectionBitPosition(const SectionBitReader& br) {
  return 8 * static_cast<uint64_t>(static_cast<int64_t>(br.size) -
                                   br.bytes_left - 4) +
         br.bit_pos;
}

// Interleaved form with at most `limit` value bits (0 or less reads
// nothing); the structure section uses 28.
uint32_t ReadBoundedInterleavedVarint(SectionBitReader* br, int limit);
inline uint32_t ReadInterleavedVarint(SectionBitReader* br) {
  return ReadBoundedInterleavedVarint(br, 28);
}
// Chunked form: up to chunk_limit chunks of chunk_width (at most 24) bits,
// each after a flag bit 1.
uint32_t ReadChunkedVarint(SectionBitReader* br, int chunk_width,
                           int chunk_limit);

}  // namespace vorpex

#endif  // VORPEX_DEC_SECTION_BIT_READER_H_
