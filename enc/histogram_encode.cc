#include "enc/histogram_encode.h"

namespace vorpex {

// Not built yet.
bool WriteHistogramSection(const JpegImage&, CompressionState*, uint8_t*,
                           size_t*) {
  return false;
}

}  // namespace vorpex
