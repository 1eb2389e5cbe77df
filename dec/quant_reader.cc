#include "dec/quant_reader.h"

namespace vorpex {

// Not built yet: every quantisation section is refused.
bool ReadQuantSectionFromBytes(const uint8_t* /*data*/, size_t /*length*/,
                               JpegImage* /*jpg*/) {
  return false;
}

}  // namespace vorpex
