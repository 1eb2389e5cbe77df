#ifndef VORPEX_DEC_METADATA_READER_H_
#define VORPEX_DEC_METADATA_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// Restores app_segments, comment_segments and trailing_bytes from the
// metadata section's content.
bool ReadMetadataSection(const uint8_t* content, size_t size, JpegImage* image);

// True when the brotli stream decodes completely, uses all its input and
// yields exactly `expected` bytes; the output is counted, never kept.
bool CheckDecompressedSize(const uint8_t* data, size_t size, size_t expected);

// Splits a decompressed payload into segments.
bool ParseMetadata(const uint8_t* payload, size_t size, JpegImage* image);

// The 17-byte JFIF APP0 segment of a short code 0x00..0x3F.
std::string MakeJfifSegment(uint8_t code);
// The segment of a known-segment entry (0x80 ICC, 0x81 "Ducky", else
// "Adobe") with its variable byte.
std::string MakeKnownAppSegment(uint8_t code, uint8_t byte);

}  // namespace vorpex

#endif  // VORPEX_DEC_METADATA_READER_H_
