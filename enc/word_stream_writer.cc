#include "enc/word_stream_writer.h"

#include <cstring>

#include "enc/compression_state.h"

namespace vorpex {
namespace {

inline void PutWord(uint16_t word, uint8_t* out) {
  out[0] = static_cast<uint8_t>(word);
  out[1] = static_cast<uint8_t>(word >> 8);
}

bool FinishStream(WordStreamWriter* w, const CompressionState& state,
                  uint8_t* out, size_t* size) {
  const size_t written = FinishWordStream(
      w, state.context_map.data(), state.rans_tables.data(), out, *size);
  if (written == 0) return false;
  *size = written;
  return true;
}

}  // namespace

size_t FinishWordStream(WordStreamWriter* w, const int32_t* context_map,
                        const RansEncodeTable* tables, uint8_t* out,
                        size_t capacity) {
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
  if (capacity < 4) return 0;

  // The backward pass meets the words in reverse payload order: they go
  // from the end of the room towards its start, then move up behind the
  // state. `next` never passes out + 4, so nothing is written past the
  // room whatever the stream holds.
  uint8_t* const first = out + 4;
  uint8_t* next = out + (capacity & ~size_t{1});
  uint32_t state = kRansStartState;
  for (int32_t i = w->num_entries - 1; i >= 0; --i) {
    const StreamEntry e = entries[i];
    uint16_t word;
    if (EntryHoldsWord(e)) {
      word = EntryWord(e);
    } else {
      const RansEncodeSymbol s =
          tables[context_map[EntryContext(e)]].symbols[EntrySymbol(e)];
      const uint32_t freq = s.freq;
      const bool emits = (state >> 22) >= freq;
      word = static_cast<uint16_t>(state);
      if (emits) state >>= 16;
      state = (state / freq) * kRansPrecision + state % freq + s.start;
      if (!emits) continue;
    }
    if (next - first < 2) return 0;
    next -= 2;
    PutWord(word, next);
  }
  const size_t words_size = static_cast<size_t>(out + (capacity & ~size_t{1}) - next);
  memmove(first, next, words_size);
  PutWord(static_cast<uint16_t>(state >> 16), out);
  PutWord(static_cast<uint16_t>(state), out + 2);
  return 4 + words_size;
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
