// The encoder's working state for one container: streams, histograms and
// the context map, handed from coder to coder.
#ifndef VORPEX_ENC_COMPRESSION_STATE_H_
#define VORPEX_ENC_COMPRESSION_STATE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "enc/word_stream_writer.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

struct CompressionState {
  // Context groups of 9 indices each: the DC coder's one per component,
  // then the AC coder's.
  int32_t num_contexts = 0;
  std::vector<SymbolHistogram> histograms;
  std::vector<SymbolHistogram> clustered_histograms;
  std::vector<int32_t> context_map;
  std::vector<RansEncodeTable> rans_tables;
  WordStreamWriter dc_stream;
  WordStreamWriter ac_stream;
  // One per block in DC coding order, 1 for an empty block (DC residual 0,
  // every AC coefficient 0).
  std::vector<uint8_t> block_empty_flags;
  std::vector<int32_t> context_size_codes;
  std::vector<std::vector<int16_t>> dc_residuals;
};

// Content callbacks of kDcSection and kAcSection: *size holds the room on
// entry and the payload length on return; false when it does not fit.
bool FinishDcStream(const JpegImage& jpg, CompressionState* state,
                    uint8_t* out, size_t* size);
bool FinishAcStream(const JpegImage& jpg, CompressionState* state,
                    uint8_t* out, size_t* size);

}  // namespace vorpex

#endif  // VORPEX_ENC_COMPRESSION_STATE_H_
