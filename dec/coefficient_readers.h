// Readers of the three coefficient sections. Each returns false for a
// corrupt section; the image must have its geometry (and, for the DC and
// AC sections, its coefficient arrays) set up by the header.
#ifndef VORPEX_DEC_COEFFICIENT_READERS_H_
#define VORPEX_DEC_COEFFICIENT_READERS_H_

#include <cstddef>
#include <cstdint>

#include "dec/decoder.h"
#include "dec/decompression_state.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

// kDecodeHistogramSizes fills sizes[0] (context groups) and sizes[1]
// (histograms) and stops there.
bool ReadHistogramSection(const uint8_t* content, size_t size,
                          DecompressMode mode, DecompressionState* state,
                          JpegImage* image, uint32_t* sizes);
bool ReadDcSection(const uint8_t* content, size_t size,
                   DecompressionState* state, JpegImage* image);
bool ReadAcSection(const uint8_t* content, size_t size,
                   DecompressionState* state, JpegImage* image);

}  // namespace vorpex

#endif  // VORPEX_DEC_COEFFICIENT_READERS_H_
