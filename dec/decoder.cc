#include "dec/decoder.h"

namespace vorpex {

// The container reader is not built yet: every container is refused.
DecodeStatus DecompressJpegImage(const uint8_t* /*data*/, size_t /*length*/,
                                 DecompressMode /*mode*/,
                                 JpegImage* /*image*/, uint32_t* /*sizes*/) {
  return kDecodeCorrupt;
}

}  // namespace vorpex
