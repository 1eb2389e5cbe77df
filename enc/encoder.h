#ifndef VORPEX_ENC_ENCODER_H_
#define VORPEX_ENC_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// The capacity the converter gives CompressJpegImage: 1.2 bytes per sample
// and component plus margins. 0 when the format's 32-bit sums would wrap
// (gigabytes of metadata or gap bytes): such an image is not converted.
size_t MaxCompressedSize(const JpegImage& image);

// The estimate of the structure section's content that fixes the width of
// its size field (kept modulo 2^32, as the format computes it).
uint32_t MaxStructureSectionSize(const JpegImage& image);

// Writes the container for a parsed image into buffer. *length holds the
// capacity on entry and, on success only, the container's size on return.
bool CompressJpegImage(const JpegImage& image, bool include_structure,
                       uint8_t* buffer, size_t* length);

// Writes a storage-mode-1 container that holds the file as it is.
bool StoreJpegVerbatim(const uint8_t* data, size_t size, uint8_t* buffer,
                       size_t* length);

}  // namespace vorpex

#endif  // VORPEX_ENC_ENCODER_H_
