// The decoder's working state for one container: what the histogram
// section fixes for the coefficient decoders, and the DC decoder's block
// flags for the AC decoder.
#ifndef VORPEX_DEC_DECOMPRESSION_STATE_H_
#define VORPEX_DEC_DECOMPRESSION_STATE_H_

#include <cstdint>
#include <vector>

#include "dec/word_stream_reader.h"

namespace vorpex {

struct DecompressionState {
  std::vector<int32_t> context_size_codes;
  // Histogram index of every context index (9 per context group), each
  // below rans_tables.size() once read.
  std::vector<uint8_t> context_map;
  std::vector<RansDecodeTable> rans_tables;
  // One per block in DC coding order, 1 for an empty block.
  std::vector<uint8_t> block_empty_flags;
};

}  // namespace vorpex

#endif  // VORPEX_DEC_DECOMPRESSION_STATE_H_
