#include "enc/word_stream_writer.h"

#include <cstring>
#include <vector>

#include "enc/compression_state.h"
#include "enc/rans_pass_internal.h"

namespace vorpex {
namespace {

inline void PutWord(uint16_t word, uint8_t* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(out, &word, 2);
#else
  out[0] = static_cast<uint8_t>(word);
  out[1] = static_cast<uint8_t>(word >> 8);
#endif
}

// checked: whether the room may run out before the entries do.
template <bool checked>
size_t RansPass(const StreamEntry* entries, int32_t num_entries,
                const int32_t* symbol_base, const RansPassSymbol* symbols,
                uint8_t* out, size_t capacity) {
  // The backward pass meets the words in reverse payload order: they go
  // from the end of the room towards its start, then move up behind the
  // state. `next` never passes out + 4, so nothing is written past the
  // room whatever the stream holds.
  uint8_t* const first = out + 4;
  uint8_t* const end = out + (capacity & ~size_t{1});
  uint8_t* next = end;
  uint32_t state = kRansStartState;
  for (const StreamEntry* entry = entries + (num_entries > 0 ? num_entries : 0);
       entry != entries;) {
    const StreamEntry e = *--entry;
    if (EntryHoldsWord(e)) {
      if (checked && next - first < 2) return 0;
      next -= 2;
      PutWord(EntryWord(e), next);
      continue;
    }
    const RansPassSymbol& s =
        symbols[symbol_base[EntryContext(e)] + EntrySymbol(e)];
    const bool emits = state > s.emit_above;
    if (checked) {
      if (emits) {
        if (next - first < 2) return 0;
        next -= 2;
        PutWord(static_cast<uint16_t>(state), next);
      }
    } else {
      // At most one word per entry, and room for one per entry: the spot
      // below next is free to write whether or not the word counts.
      PutWord(static_cast<uint16_t>(state), next - 2);
      next -= emits ? 2 : 0;
    }
    if (emits) state >>= 16;
    state += RansPassQuotient(state, s) * s.complement + s.bias;
  }
  const size_t words_size = static_cast<size_t>(end - next);
  memmove(first, next, words_size);
  PutWord(static_cast<uint16_t>(state >> 16), out);
  PutWord(static_cast<uint16_t>(state), out + 2);
  return 4 + words_size;
}

// Flushes the coders into their slots; false when not even the state fits.
bool FlushWordStream(WordStreamWriter* w, size_t capacity) {
  // A writer that no coder has sized still owns its three start slots.
  if (w->entries.size() < static_cast<size_t>(w->num_entries)) {
    w->entries.resize(w->num_entries);
  }
  StreamEntry* entries = w->entries.data();
  entries[w->raw_slot] = kStoredWord | (w->raw_bits & 0xFFFF);
  entries[w->range_slot] = kStoredWord | (w->high >> 16);
  entries[w->range_next_slot] = kStoredWord | (w->high & 0xFFFF);
  w->low = 0;
  w->high = 0xFFFFFFFF;
  return capacity >= 4;
}

// The pass over contexts 0 .. num_contexts - 1 whose map leads into
// tables[0 .. num_tables - 1]: each context's start in one packed table of
// the clusters' symbols, so that an entry costs two dependent loads.
size_t FinishFlushed(WordStreamWriter* w, const int32_t* context_map,
                     size_t num_contexts, const RansEncodeTable* tables,
                     size_t num_tables, uint8_t* out, size_t capacity) {
  std::vector<int32_t> symbol_base(num_contexts);
  for (size_t c = 0; c < num_contexts; ++c) {
    symbol_base[c] = context_map[c] * kAlphabetSize;
  }
  std::vector<RansPassSymbol> symbols(num_tables * kAlphabetSize);
  for (size_t t = 0; t < num_tables; ++t) {
    for (int s = 0; s < kAlphabetSize; ++s) {
      symbols[t * kAlphabetSize + s] = MakeRansPassSymbol(tables[t].symbols[s]);
    }
  }
  const StreamEntry* entries = w->entries.data();
  const int32_t n = w->num_entries;
  // Every entry yields at most one word.
  if ((capacity & ~size_t{1}) - 4 >= 2 * static_cast<size_t>(n)) {
    return RansPass<false>(entries, n, symbol_base.data(), symbols.data(),
                           out, capacity);
  }
  return RansPass<true>(entries, n, symbol_base.data(), symbols.data(), out,
                        capacity);
}

bool FinishStream(WordStreamWriter* w, const CompressionState& state,
                  uint8_t* out, size_t* size) {
  if (!FlushWordStream(w, *size)) return false;
  const size_t written = FinishFlushed(
      w, state.context_map.data(), state.context_map.size(),
      state.rans_tables.data(), state.rans_tables.size(), out, *size);
  if (written == 0) return false;
  *size = written;
  return true;
}

}  // namespace

size_t FinishWordStream(WordStreamWriter* w, const int32_t* context_map,
                        const RansEncodeTable* tables, uint8_t* out,
                        size_t capacity) {
  if (!FlushWordStream(w, capacity)) return 0;
  // The sizes of the map and the tables, as far as the entries use them.
  size_t num_contexts = 0;
  for (int32_t i = 0; i < w->num_entries; ++i) {
    const StreamEntry e = w->entries[i];
    if (!EntryHoldsWord(e) &&
        static_cast<size_t>(EntryContext(e)) >= num_contexts) {
      num_contexts = static_cast<size_t>(EntryContext(e)) + 1;
    }
  }
  size_t num_tables = 0;
  for (size_t c = 0; c < num_contexts; ++c) {
    if (static_cast<size_t>(context_map[c]) >= num_tables) {
      num_tables = static_cast<size_t>(context_map[c]) + 1;
    }
  }
  return FinishFlushed(w, context_map, num_contexts, tables, num_tables, out,
                       capacity);
}

bool FinishDcStream(const JpegImage& /*jpg*/, CompressionState* state,
                    uint8_t* out, size_t* size) {
  return FinishStream(&state->dc_stream, *state, out, size);
}

bool FinishAcStream(const JpegImage& /*jpg*/, CompressionState* state,
                    uint8_t* out, size_t* size) {
  return FinishStream(&state->ac_stream, *state, out, size);
}

}  // namespace vorpex
