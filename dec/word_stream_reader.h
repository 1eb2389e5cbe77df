// The decoder's side of the word stream: the arithmetic decoder, raw bits
// and rANS symbols read the payload's words strictly in order, each when
// the encoder's mirror event reserved it.
#ifndef VORPEX_DEC_WORD_STREAM_READER_H_
#define VORPEX_DEC_WORD_STREAM_READER_H_

#include <cstddef>
#include <cstdint>

#include "format/bit_model.h"

namespace vorpex {

struct WordStreamReader {
  const uint8_t* words = nullptr;  // the payload, 16-bit little-endian words
  int32_t size = 0;                // whole words; an odd last byte is ignored
  // Next word to read. It stops at size once the payload is used up, so a
  // huge hostile image cannot make it wrap; past_end records the overrun.
  int32_t pos = 0;
  uint32_t raw_bits = 0;
  int32_t raw_bit_pos = 0;
  bool past_end = false;
};

struct BitRangeDecoder {
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  uint32_t value = 0;
};

struct RansDecodeEntry {
  uint16_t offset;
  uint16_t freq;
  uint8_t symbol;
};

// Slot start_s + j of symbol s stands for {j, freq_s, s}. Kept as a symbol
// per slot plus the 18 freq/start pairs: about 1 KB a table instead of 6, so
// the 256 tables a large image uses stay in cache.
struct RansDecodeTable {
  uint8_t slot_symbol[kRansPrecision];
  uint16_t freq[kAlphabetSize];
  uint16_t start[kAlphabetSize];
};

// Symbol s takes the slots start .. start + freq - 1 (within the 1024).
inline void SetRansDecodeSymbol(RansDecodeTable* t, uint32_t symbol,
                                uint32_t start, uint32_t freq) {
  t->freq[symbol] = static_cast<uint16_t>(freq);
  t->start[symbol] = static_cast<uint16_t>(start);
  for (uint32_t j = 0; j < freq; ++j) {
    t->slot_symbol[start + j] = static_cast<uint8_t>(symbol);
  }
}

inline RansDecodeEntry RansDecodeLookup(const RansDecodeTable& t,
                                        uint32_t slot) {
  const uint32_t s = t.slot_symbol[slot];
  return {static_cast<uint16_t>(slot - t.start[s]), t.freq[s],
          static_cast<uint8_t>(s)};
}

// Payload of `size` bytes; a payload longer than 2^32 bytes cannot back a
// geometry the header allows, so its words beyond INT32_MAX are not read.
void InitWordStreamReader(const uint8_t* data, size_t size,
                          WordStreamReader* r);

// Beyond the payload: 0, and past_end is set.
inline uint16_t ReadStreamWord(WordStreamReader* r) {
  if (r->pos < r->size) {
    const uint8_t* p = r->words + 2 * static_cast<size_t>(r->pos);
    ++r->pos;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  r->past_end = true;
  return 0;
}

// Words 0-1: the rANS state; word 2: the first raw word; words 3-4: the
// arithmetic decoder's value.
inline void StartWordStream(WordStreamReader* r, uint32_t* state,
                            BitRangeDecoder* d) {
  *state = static_cast<uint32_t>(ReadStreamWord(r)) << 16;
  *state |= ReadStreamWord(r);
  r->raw_bits = ReadStreamWord(r);
  r->raw_bit_pos = 0;
  d->value = static_cast<uint32_t>(ReadStreamWord(r)) << 16;
  d->value |= ReadStreamWord(r);
  d->low = 0;
  d->high = 0xFFFFFFFF;
}

// `masked` as for BoundsAfterBit.
inline uint32_t DecodeBitSelecting(WordStreamReader* r, BitRangeDecoder* d,
                                   AdaptiveBitModel* model, bool masked) {
  const uint32_t word = LoadBitModel(model);
  const uint32_t split = BitSplit(d->low, d->high, word);
  const uint32_t bit = d->value > split;
  const BitBounds next = BoundsAfterBit(d->low, d->high, split, bit, masked);
  StoreUpdatedBitModel(model, word, bit);
  if (((next.low ^ next.high) >> 16) == 0) {
    d->value = (d->value << 16) | ReadStreamWord(r);
    d->low = next.low << 16;
    d->high = (next.high << 16) | 0xFFFF;
  } else {
    d->low = next.low;
    d->high = next.high;
  }
  return bit;
}

// A bit nothing branches on (a sign, a tree node): no branch on it either.
inline uint32_t DecodeBit(WordStreamReader* r, BitRangeDecoder* d,
                          AdaptiveBitModel* model) {
  return DecodeBitSelecting(r, d, model, true);
}

// A bit the caller branches on anyway (a zero flag).
inline uint32_t DecodeFlagBit(WordStreamReader* r, BitRangeDecoder* d,
                              AdaptiveBitModel* model) {
  return DecodeBitSelecting(r, d, model, false);
}

// n = 0..15 bits, least significant first.
inline uint32_t ReadRawBits(WordStreamReader* r, int n) {
  const uint32_t mask = (1u << n) - 1;
  if (r->raw_bit_pos + n > 16) {
    const uint32_t window =
        r->raw_bits | (static_cast<uint32_t>(ReadStreamWord(r)) << 16);
    const uint32_t result = (window >> r->raw_bit_pos) & mask;
    r->raw_bits = window >> 16;
    r->raw_bit_pos += n - 16;
    return result;
  }
  const uint32_t result = (r->raw_bits >> r->raw_bit_pos) & mask;
  r->raw_bit_pos += n;
  return result;
}

inline uint32_t DecodeRansSymbol(WordStreamReader* r, uint32_t* state,
                                 const RansDecodeTable& table) {
  const uint32_t slot = *state & (kRansPrecision - 1);
  const uint32_t symbol = table.slot_symbol[slot];
  uint32_t s = (*state >> kRansPrecisionBits) * table.freq[symbol] + slot -
               table.start[symbol];
  if (s <= 0xFFFF) s = (s << 16) | ReadStreamWord(r);
  *state = s;
  return symbol;
}

// What a stream must satisfy after its last block.
inline bool WordStreamEndOk(const WordStreamReader& r, uint32_t state) {
  return state == kRansStartState && !r.past_end;
}

}  // namespace vorpex

#endif  // VORPEX_DEC_WORD_STREAM_READER_H_
