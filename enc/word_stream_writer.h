// The encoder's word stream: one sequence of 16-bit words shared by the
// binary arithmetic coder, raw bits and rANS symbols. Every word has its
// place fixed by num_entries at the moment the decoder will need it, even
// when its value is only known later (rANS words exist only after the
// backward pass of FinishWordStream).
#ifndef VORPEX_ENC_WORD_STREAM_WRITER_H_
#define VORPEX_ENC_WORD_STREAM_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/bit_model.h"

namespace vorpex {

// A word slot (word_bits 16 once its word is stored) or an rANS symbol
// (word_bits 0; it may receive a word in the backward pass).
struct StreamEntry {
  int32_t context;
  uint16_t word;
  uint8_t symbol;
  uint8_t word_bits;
};

// The three slots 0, 1, 2 are reserved from the start: the first raw word
// and the first two arithmetic-coder words. {low, high, range_slot,
// range_next_slot} is the BitRangeEncoder.
struct WordStreamWriter {
  int32_t num_entries = 3;
  int32_t raw_slot = 0;
  int32_t range_slot = 1;
  int32_t range_next_slot = 2;
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  uint32_t raw_bits = 0;
  int32_t raw_bit_count = 0;
  std::vector<StreamEntry> entries;
};

// Counts of the 18 symbols under one context index.
struct SymbolHistogram {
  int32_t counts[kAlphabetSize];
  int32_t total;
  double bit_cost;
};

struct RansEncodeSymbol {
  uint16_t freq;
  uint16_t start;
};

// The freq values sum to 1024; start is the sum of those below.
struct RansEncodeTable {
  RansEncodeSymbol symbols[kAlphabetSize];
};

// Callers keep entries.size() > num_entries + (entries a call can append)
// ahead of use; no operation checks capacity.
inline void EncodeBit(WordStreamWriter* w, AdaptiveBitModel* model,
                      uint32_t bit) {
  const uint32_t low = w->low;
  const uint32_t high = w->high;
  const uint32_t split =
      low + static_cast<uint32_t>(
                (static_cast<uint64_t>(high - low) * model->prob) >> 8);
  // The bit is as unpredictable as the coder can make it: select, not branch.
  const uint32_t new_low = bit ? split + 1 : low;
  const uint32_t new_high = bit ? high : split;
  if (((new_low ^ new_high) >> 16) == 0) {
    StreamEntry& e = w->entries[w->range_slot];
    e.word = static_cast<uint16_t>(new_high >> 16);
    e.word_bits = 16;
    w->low = new_low << 16;
    w->high = (new_high << 16) | 0xFFFF;
    w->range_slot = w->range_next_slot;
    w->range_next_slot = w->num_entries++;
  } else {
    w->low = new_low;
    w->high = new_high;
  }
  UpdateBitModel(model, bit);
}

// The low n bits of value (n = 0..15), least significant first; exactly 16
// bits stay pending before a word is stored.
inline void WriteRawBits(WordStreamWriter* w, uint32_t value, int n) {
  w->raw_bits |= (value & ((1u << n) - 1)) << w->raw_bit_count;
  w->raw_bit_count += n;
  if (w->raw_bit_count > 16) {
    StreamEntry& e = w->entries[w->raw_slot];
    e.context = 0;
    e.word = static_cast<uint16_t>(w->raw_bits);
    e.symbol = 0;
    e.word_bits = 16;
    w->raw_bits >>= 16;
    w->raw_slot = w->num_entries++;
    w->raw_bit_count -= 16;
  }
}

inline void AddRansSymbol(WordStreamWriter* w, SymbolHistogram* histograms,
                          int32_t context, uint32_t symbol) {
  StreamEntry& e = w->entries[w->num_entries++];
  e.context = context;
  e.word = 0;
  e.symbol = static_cast<uint8_t>(symbol);
  e.word_bits = 0;
  SymbolHistogram& h = histograms[context];
  ++h.counts[symbol];
  ++h.total;
}

// Flushes the raw bits and the arithmetic coder, runs rANS backward over
// the first num_entries entries from kRansStartState, and writes the
// payload: the final state (two words), then every stored word in entry
// order, 16-bit little-endian. Returns its length in bytes, or 0 (a
// payload is at least 10 bytes) when it would not fit in `capacity`;
// nothing is written past out + capacity.
size_t FinishWordStream(WordStreamWriter* w, const int32_t* context_map,
                        const RansEncodeTable* tables, uint8_t* out,
                        size_t capacity);

}  // namespace vorpex

#endif  // VORPEX_ENC_WORD_STREAM_WRITER_H_
