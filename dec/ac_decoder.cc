#include "dec/coefficient_readers.h"

namespace vorpex {

// Not built yet.
bool ReadAcSection(const uint8_t*, size_t, DecompressionState*, JpegImage*) {
  return false;
}

}  // namespace vorpex
