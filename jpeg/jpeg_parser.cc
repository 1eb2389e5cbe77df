#include "jpeg/jpeg_parser.h"

namespace vorpex {

// Not built yet: refuses every input rather than pretend to parse it.
bool ParseJpeg(const uint8_t* /*data*/, uint32_t /*length*/,
               JpegParseMode /*mode*/, JpegImage* /*jpg*/) {
  return false;
}

}  // namespace vorpex
