#ifndef VORPEX_DEC_DECODER_H_
#define VORPEX_DEC_DECODER_H_

#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_image.h"

namespace vorpex {

enum DecompressMode : int32_t {
  kDecodeHeaderOnly = 0,
  kDecodeHistogramSizes = 1,
  kDecodeAll = 2,
};

enum DecodeStatus : int32_t {
  kDecodeOk = 0,
  kDecodeCorrupt = 5,
  kDecodeTooShort = 7,
};

// Reads a whole container into *image (in its start state). `sizes` is null
// or room for two values that kDecodeHistogramSizes fills.
DecodeStatus DecompressJpegImage(const uint8_t* data, size_t length,
                                 DecompressMode mode, JpegImage* image,
                                 uint32_t* sizes);

}  // namespace vorpex

#endif  // VORPEX_DEC_DECODER_H_
