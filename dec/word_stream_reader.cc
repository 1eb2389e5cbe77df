/*
 * Points a reader at a payload and rewinds it without reading a word; StartWordStream then
 * consumes the first five.
 */
#include "dec/word_stream_reader.h"

#include <cstdint>

namespace vorpex {

void InitWordStreamReader(const uint8_t* data, size_t size,
                          WordStreamReader* r) {
  size_t words = size / 2;
  if (words > INT32_MAX) words = INT32_MAX;
  r->words = data;
  r->size = static_cast<int32_t>(words);
  r->pos = 0;
  r->raw_bits = 0;
  r->raw_bit_pos = 0;
  r->past_end = false;
}

}  // namespace vorpex
