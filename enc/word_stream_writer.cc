#include "enc/word_stream_writer.h"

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
  StreamEntry& raw = entries[w->raw_slot];
  raw.word = static_cast<uint16_t>(w->raw_bits);
  raw.word_bits = 16;
  StreamEntry& range = entries[w->range_slot];
  range.word = static_cast<uint16_t>(w->high >> 16);
  range.word_bits = 16;
  StreamEntry& range_next = entries[w->range_next_slot];
  range_next.word = static_cast<uint16_t>(w->high);
  range_next.word_bits = 16;
  w->low = 0;
  w->high = 0xFFFFFFFF;

  // Backward over the symbols; every word slot is stored by now, so
  // word_bits 0 marks exactly the rANS symbols.
  uint32_t state = kRansStartState;
  size_t words = 2;
  for (int32_t i = w->num_entries - 1; i >= 0; --i) {
    StreamEntry& e = entries[i];
    if (e.word_bits != 0) {
      ++words;
      continue;
    }
    const RansEncodeSymbol s = tables[context_map[e.context]].symbols[e.symbol];
    const uint32_t freq = s.freq;
    if ((state >> 22) >= freq) {
      e.word = static_cast<uint16_t>(state);
      e.word_bits = 16;
      state >>= 16;
      ++words;
    }
    state = (state / freq) * kRansPrecision + state % freq + s.start;
  }

  if (words > capacity / 2) return 0;
  PutWord(static_cast<uint16_t>(state >> 16), out);
  PutWord(static_cast<uint16_t>(state), out + 2);
  uint8_t* p = out + 4;
  for (int32_t i = 0; i < w->num_entries; ++i) {
    if (entries[i].word_bits == 16) {
      PutWord(entries[i].word, p);
      p += 2;
    }
  }
  return words * 2;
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
