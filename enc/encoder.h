#ifndef VORPEX_ENC_ENCODER_H_
#define VORPEX_ENC_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// Capacity that CompressJpegImage needs for `image`.
size_t MaxCompressedSize(const JpegImage& image);

// Writes the container for a parsed image into buffer. *length holds the
// capacity on entry and, on success only, the container's size on return.
bool CompressJpegImage(const JpegImage& image, bool include_structure,
                       uint8_t* buffer, size_t* length);

// Writes a storage-mode-1 container that holds the file as it is.
bool StoreJpegVerbatim(const uint8_t* data, size_t size, uint8_t* buffer,
                       size_t* length);

}  // namespace vorpex

#endif  // VORPEX_ENC_ENCODER_H_
