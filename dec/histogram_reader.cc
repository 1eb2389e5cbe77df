#include "dec/coefficient_readers.h"

namespace vorpex {

// Not built yet.
bool ReadHistogramSection(const uint8_t*, size_t, DecompressMode, DecompressionState*, JpegImage*,
                          uint32_t*) {
  return false;
}

}  // namespace vorpex
