// The header section and the framing of one section around its content.
#ifndef VORPEX_ENC_HEADER_SECTION_H_
#define VORPEX_ENC_HEADER_SECTION_H_

#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_image.h"

namespace vorpex {

struct CompressionState;

// Writes a section's content at `out`; *length holds the space on entry and
// the bytes written on return.
typedef bool (*SectionContentWriter)(const JpegImage& image,
                                     CompressionState* state, uint8_t* out,
                                     size_t* length);

// The four header fields (width, height, components_and_mode,
// subsampling_code), each a tag byte and a minimal base128 value; at most
// kMaxHeaderFieldsSize bytes.
constexpr size_t kMaxHeaderFieldsSize = 24;
bool WriteHeaderFields(const JpegImage& image, uint8_t* out, size_t* size);

// Tag, one size byte and the fields at buffer[*pos]; advances *pos.
bool WriteHeaderSection(const JpegImage& image, size_t capacity,
                        uint8_t* buffer, size_t* pos);

// Tag, a size field of `width` bytes reserved before the content exists,
// the content, then the size filled in.
bool WriteSection(const JpegImage& image, CompressionState* state,
                  uint8_t tag, SectionContentWriter content, size_t width,
                  size_t capacity, uint8_t* buffer, size_t* pos);

// The six signature bytes at buffer[*pos]; false when fewer than 6 bytes
// are left. The encoders copy the signature themselves.
bool WriteSignature(size_t capacity, uint8_t* buffer, size_t* pos);

// Content of kVerbatimSection: a copy of verbatim_jpeg when it fits.
bool WriteVerbatimContent(const JpegImage& image, CompressionState* state,
                          uint8_t* out, size_t* length);

// The report for a size that its field cannot hold; false for the caller
// to return.
bool ReportSectionSizeTooLarge(uint8_t tag, uint64_t size, size_t width);

}  // namespace vorpex

#endif  // VORPEX_ENC_HEADER_SECTION_H_
