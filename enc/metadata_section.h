// The metadata section: APPn and COM segments and the bytes after EOI.
#ifndef VORPEX_ENC_METADATA_SECTION_H_
#define VORPEX_ENC_METADATA_SECTION_H_

#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// Writes the section content at `out`; *length holds the space on entry and
// the bytes written on return.
bool WriteMetadataSection(const JpegImage& image, uint8_t* out, size_t* length);

}  // namespace vorpex

#endif  // VORPEX_ENC_METADATA_SECTION_H_
