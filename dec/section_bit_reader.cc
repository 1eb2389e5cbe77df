/*
 * Primes a bit reader with a section's first four bytes and decodes two variable-length number
 * forms. Neither form makes a checkpoint, so callers must count its bits towards the distance
 * allowed between checkpoints.
 */
#include "dec/section_bit_reader.h"

#include <cstring>

namespace vorpex {

void InitSectionBitReader(SectionBitReader* br, const uint8_t* data,
                          size_t size) {
  memset(br->tail, 0, sizeof(br->tail));
  const size_t copied = size < kSectionTailCopy ? size : kSectionTailCopy;
  if (copied > 0) {
    memcpy(br->tail + kSectionTailCopy - copied, data + size - copied, copied);
  }
  // Short sections sit right-aligned against the zeros: 3 bytes start at tail[37], and the fourth
  // byte loaded is a zero.
  br->next = size > kSectionTailCopy ? data : br->tail + kSectionTailCopy - size;
  br->window = br->next[0] | (static_cast<uint32_t>(br->next[1]) << 8) |
               (static_cast<uint32_t>(br->next[2]) << 16) |
               (static_cast<uint32_t>(br->next[3]) << 24);
  br->next += 4;
  br->size = size;
  br->bytes_left = static_cast<int64_t>(size) - 4;
  br->bit_pos = 0;
}

uint32_t ReadBoundedInterleavedVarint(SectionBitReader* br, int limit) {
  uint32_t result = 0;
  for (int i = 0; i < limit; ++i) {
    // The last permitted bit has no flag. Pairs 11, 10, 11 and then a 0 give 5.
    if (i != limit - 1 && ReadSectionBits(br, 1) == 0) break;
    // Bits beyond 32 cannot be held; a limit above 32 only reads them.
    const uint32_t bit = ReadSectionBits(br, 1);
    if (i < 32) result |= bit << i;
  }
  return result;
}

uint32_t ReadChunkedVarint(SectionBitReader* br, int chunk_width,
                           int chunk_limit) {
  uint32_t result = 0;
  for (int i = 0; i < chunk_limit; ++i) {
    if (ReadSectionBits(br, 1) == 0) break;
    // Low chunks come first: with width 8, chunks 44 and 1 give 300.
    const uint32_t chunk = ReadSectionBitsWide(br, chunk_width);
    const int shift = i * chunk_width;
    if (shift < 32) result |= chunk << shift;
  }
  return result;
}

}  // namespace vorpex
