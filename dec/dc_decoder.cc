#include "dec/coefficient_readers.h"

namespace vorpex {

// Not built yet.
bool ReadDcSection(const uint8_t*, size_t, DecompressionState*, JpegImage*) {
  return false;
}

}  // namespace vorpex
