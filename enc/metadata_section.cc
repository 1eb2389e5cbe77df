#include "enc/metadata_section.h"

namespace vorpex {

// Not built yet.
bool WriteMetadataSection(const JpegImage& /*image*/, uint8_t* /*out*/,
                          size_t* /*length*/) {
  return false;
}

}  // namespace vorpex
