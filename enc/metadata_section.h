// The metadata section: APPn and COM segments and the bytes after EOI, joined
// into one payload in which common APP segments shrink to short codes, then
// compressed with brotli.
#ifndef VORPEX_ENC_METADATA_SECTION_H_
#define VORPEX_ENC_METADATA_SECTION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// Writes the section content at `out`; *length holds the space on entry and
// the bytes written on return.
bool WriteMetadataSection(const JpegImage& image, uint8_t* out, size_t* length);

// The payload entry of one APP segment; counts a short code in *short_count.
std::string ShortenAppSegment(std::string_view segment, int* short_count);

// Each stores the 2-byte known-segment entry in out[0..1] when the segment
// is the template of its kind but for the variable byte.
bool MatchIccShortCode(std::string_view segment, uint8_t* out);
bool MatchDuckyShortCode(std::string_view segment, uint8_t* out);
bool MatchAdobeShortCode(std::string_view segment, uint8_t* out);

}  // namespace vorpex

#endif  // VORPEX_ENC_METADATA_SECTION_H_
