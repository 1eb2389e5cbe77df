// The encoder's word stream: one sequence of 16-bit words shared by the
// binary arithmetic coder, raw bits and rANS symbols. Every word has its
// place fixed by num_entries at the moment the decoder will need it, even
// when its value is only known later (rANS words exist only after the
// backward pass of FinishWordStream).
#ifndef VORPEX_ENC_WORD_STREAM_WRITER_H_
#define VORPEX_ENC_WORD_STREAM_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "format/bit_model.h"

namespace vorpex {

// One entry in 32 bits: a word slot (kStoredWord set once its word, in the
// low 16 bits, is stored) or an rANS symbol (context << 5 | symbol; the
// backward pass writes its words straight to the payload). Half the size of
// the four fields it stands for: on a large image these entries are most
// of the encoder's memory.
typedef uint32_t StreamEntry;
constexpr uint32_t kStoredWord = 0x80000000u;
constexpr int kEntrySymbolBits = 5;

inline bool EntryHoldsWord(StreamEntry e) { return (e & kStoredWord) != 0; }
inline uint16_t EntryWord(StreamEntry e) { return static_cast<uint16_t>(e); }
inline int32_t EntryContext(StreamEntry e) {
  return static_cast<int32_t>((e & ~kStoredWord) >> kEntrySymbolBits);
}
inline uint32_t EntrySymbol(StreamEntry e) {
  return e & ((1u << kEntrySymbolBits) - 1);
}

// Grows without zeroing: every entry below num_entries is written before
// the finish reads it, and a pass reserves far more than it uses, so
// untouched room costs no memory.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    typedef UninitializedAllocator<U> other;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) {}
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
};
typedef std::vector<StreamEntry, UninitializedAllocator<StreamEntry>>
    StreamEntryList;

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
  StreamEntryList entries;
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

// Before a block: when fewer than `reserve` entries are left beyond
// num_entries, grow to floor(1.2 x capacity + reserve).
inline void KeepFreeEntries(WordStreamWriter* w, size_t reserve) {
  StreamEntryList& entries = w->entries;
  if (entries.size() < static_cast<size_t>(w->num_entries) + reserve) {
    entries.resize(static_cast<size_t>(
        1.2 * static_cast<double>(entries.capacity()) +
        static_cast<double>(reserve)));
  }
}

// The writer's hot state as a value: a coding loop that keeps one in a
// local holds it in registers, since the stores into the entries and the
// models (which may alias anything reached through a pointer) cannot
// overwrite a local whose address never leaves the function. The slots
// and the raw bits, touched once in many bits, stay in the writer and
// leave the registers to the loop. OpenWordStream after any growth of the
// entries, CloseWordStream before the writer is used directly again.
struct WordStreamCursor {
  StreamEntry* entries;
  int32_t num_entries;
  uint32_t low;
  uint32_t high;
  WordStreamWriter* writer;
};

inline WordStreamCursor OpenWordStream(WordStreamWriter* w) {
  return {w->entries.data(), w->num_entries, w->low, w->high, w};
}

inline void CloseWordStream(const WordStreamCursor& c, WordStreamWriter* w) {
  w->num_entries = c.num_entries;
  w->low = c.low;
  w->high = c.high;
}

// KeepFreeEntries for a loop that holds a cursor.
inline void KeepFreeEntries(WordStreamWriter* w, WordStreamCursor* c,
                            size_t reserve) {
  if (w->entries.size() < static_cast<size_t>(c->num_entries) + reserve) {
    w->num_entries = c->num_entries;
    KeepFreeEntries(w, reserve);
    c->entries = w->entries.data();
  }
}

// Callers keep entries.size() > num_entries + (entries a call can append)
// ahead of use; no operation checks capacity. `masked` as for
// BoundsAfterBit.
inline void EncodeBitSelecting(WordStreamCursor* w, AdaptiveBitModel* model,
                               uint32_t bit, bool masked) {
  const uint32_t word = LoadBitModel(model);
  const uint32_t split = BitSplit(w->low, w->high, word);
  const BitBounds next = BoundsAfterBit(w->low, w->high, split, bit, masked);
  StoreUpdatedBitModel(model, word, bit);
  if (((next.low ^ next.high) >> 16) == 0) {
    WordStreamWriter* slots = w->writer;
    w->entries[slots->range_slot] = kStoredWord | (next.high >> 16);
    w->low = next.low << 16;
    w->high = (next.high << 16) | 0xFFFF;
    slots->range_slot = slots->range_next_slot;
    slots->range_next_slot = w->num_entries++;
  } else {
    w->low = next.low;
    w->high = next.high;
  }
}

// A bit as unpredictable as the coder can make it (a sign, a tree node):
// a branch on it would be mispredicted about as often as not.
inline void EncodeBit(WordStreamCursor* w, AdaptiveBitModel* model,
                      uint32_t bit) {
  EncodeBitSelecting(w, model, bit, true);
}

// A bit the caller branches on anyway (a zero flag): the select shares that
// branch and costs fewer instructions than the masks.
inline void EncodeFlagBit(WordStreamCursor* w, AdaptiveBitModel* model,
                          uint32_t bit) {
  EncodeBitSelecting(w, model, bit, false);
}

// The low n bits of value (n = 0..15), least significant first; exactly 16
// bits stay pending before a word is stored.
inline void WriteRawBits(WordStreamCursor* w, uint32_t value, int n) {
  WordStreamWriter* raw = w->writer;
  uint32_t bits = raw->raw_bits | ((value & ((1u << n) - 1)) << raw->raw_bit_count);
  const int32_t count = raw->raw_bit_count + n;
  if (count > 16) {
    w->entries[raw->raw_slot] = kStoredWord | (bits & 0xFFFF);
    bits >>= 16;
    raw->raw_slot = w->num_entries++;
    raw->raw_bit_count = count - 16;
  } else {
    raw->raw_bit_count = count;
  }
  raw->raw_bits = bits;
}

inline void AddRansSymbol(WordStreamCursor* w, SymbolHistogram* histograms,
                          int32_t context, uint32_t symbol) {
  w->entries[w->num_entries++] =
      (static_cast<uint32_t>(context) << kEntrySymbolBits) | symbol;
  SymbolHistogram& h = histograms[context];
  ++h.counts[symbol];
  ++h.total;
}

// The same on the writer itself, for code that is not hot.
inline void EncodeBit(WordStreamWriter* w, AdaptiveBitModel* model,
                      uint32_t bit) {
  WordStreamCursor c = OpenWordStream(w);
  EncodeBit(&c, model, bit);
  CloseWordStream(c, w);
}

inline void WriteRawBits(WordStreamWriter* w, uint32_t value, int n) {
  WordStreamCursor c = OpenWordStream(w);
  WriteRawBits(&c, value, n);
  CloseWordStream(c, w);
}

inline void AddRansSymbol(WordStreamWriter* w, SymbolHistogram* histograms,
                          int32_t context, uint32_t symbol) {
  WordStreamCursor c = OpenWordStream(w);
  AddRansSymbol(&c, histograms, context, symbol);
  CloseWordStream(c, w);
}

// Flushes the raw bits and the arithmetic coder, runs rANS backward over
// the first num_entries entries from kRansStartState, and writes the
// payload: the final state (two words), then every word in entry order,
// 16-bit little-endian. Contexts must stay below 2^26. Returns its length in bytes, or 0 (a
// payload is at least 10 bytes) when it would not fit in `capacity`;
// nothing is written past out + capacity.
size_t FinishWordStream(WordStreamWriter* w, const int32_t* context_map,
                        const RansEncodeTable* tables, uint8_t* out,
                        size_t capacity);

}  // namespace vorpex

#endif  // VORPEX_ENC_WORD_STREAM_WRITER_H_
