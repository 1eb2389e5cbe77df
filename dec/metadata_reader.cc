#include "dec/metadata_reader.h"

namespace vorpex {

// Not built yet: every metadata section is refused.
bool ReadMetadataSection(const uint8_t* /*content*/, size_t /*size*/,
                         JpegImage* /*image*/) {
  return false;
}

}  // namespace vorpex
