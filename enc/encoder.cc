#include "enc/encoder.h"

namespace vorpex {

// The encoder is not built yet: every entry point reports failure.
size_t MaxCompressedSize(const JpegImage& /*image*/) { return 0; }

bool CompressJpegImage(const JpegImage& /*image*/, bool /*include_structure*/,
                       uint8_t* /*buffer*/, size_t* /*length*/) {
  return false;
}

}  // namespace vorpex
