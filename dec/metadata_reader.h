#ifndef VORPEX_DEC_METADATA_READER_H_
#define VORPEX_DEC_METADATA_READER_H_

#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// Restores app_segments, comment_segments and trailing_bytes from the
// metadata section's content.
bool ReadMetadataSection(const uint8_t* content, size_t size, JpegImage* image);

}  // namespace vorpex

#endif  // VORPEX_DEC_METADATA_READER_H_
