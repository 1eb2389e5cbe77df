/*
 * Writes the container's signature and header and frames other sections around content supplied by
 * a callback. The writers share one convention: buffer has `capacity` bytes, and *pos is the next
 * free one, advanced past what was written. Room is checked before storing, and a false return
 * means the container cannot be completed.
 */
#include "enc/header_section.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "format/container_format.h"

namespace vorpex {

bool ReportSectionSizeTooLarge(uint8_t tag, uint64_t size, size_t width) {
  fprintf(stderr, "Section 0x%x size %" PRIu64 " too large for %zu bytes base128 number.",
          static_cast<unsigned>(tag), size, width);
  return false;
}

bool WriteSignature(size_t capacity, uint8_t* buffer, size_t* pos) {
  // Comparing *pos first keeps the unsigned subtraction from wrapping; the other writers here do
  // the same.
  if (*pos > capacity || capacity - *pos < sizeof(kContainerSignature)) {
    return false;
  }
  memcpy(buffer + *pos, kContainerSignature, sizeof(kContainerSignature));
  *pos += sizeof(kContainerSignature);
  return true;
}

bool WriteHeaderFields(const JpegImage& image, uint8_t* out, size_t* size) {
  const size_t num_components = image.components.size();
  // Storage mode 1 may leave the dimensions at 0, but still needs one to four components.
  if (image.storage_mode != 1 && (image.width == 0 || image.height == 0)) {
    return false;
  }
  if (num_components == 0 || num_components > 4) return false;
  uint32_t subsampling_code = 0;
  for (size_t i = 0; i < num_components; ++i) {
    const JpegFrameComponent& c = image.components[i];
    // One byte per component, the first lowest: factors 2x2, 1x1, 1x1 give 0x11, 0 and 0, so the
    // code is 17.
    const uint32_t byte =
        static_cast<uint32_t>(((c.h_samp_factor - 1) << 4) |
                              (c.v_samp_factor - 1)) & 0xFF;
    subsampling_code |= byte << (8 * i);
  }
  size_t pos = 0;
  out[pos++] = 0x08;
  PutBase128(static_cast<uint32_t>(image.width), out, &pos);
  out[pos++] = 0x10;
  PutBase128(static_cast<uint32_t>(image.height), out, &pos);
  out[pos++] = 0x18;
  // Count minus one in the low two bits, the mode above them: three components in mode 1 give 2 |
  // 4 = 6.
  PutBase128(static_cast<uint32_t>(num_components - 1) |
                 (static_cast<uint32_t>(image.storage_mode) << 2),
             out, &pos);
  out[pos++] = 0x20;
  PutBase128(subsampling_code, out, &pos);
  *size = pos;
  return true;
}

bool WriteHeaderSection(const JpegImage& image, size_t capacity,
                        uint8_t* buffer, size_t* pos) {
  // Built aside first, so that a buffer that holds exactly the header is
  // enough and one that does not is never written past.
  uint8_t fields[kMaxHeaderFieldsSize + 8];
  size_t size = 0;
  if (!WriteHeaderFields(image, fields, &size)) return false;
  if (size >= 128) return ReportSectionSizeTooLarge(kHeaderSection, size, 1);
  // Two bytes for tag and size: a 640 x 480 image with three components, 2x2 luma sampling and
  // mode 0 has 10 field bytes and takes 12.
  if (*pos > capacity || capacity - *pos < 2 + size) return false;
  buffer[*pos] = kHeaderSection;
  buffer[*pos + 1] = static_cast<uint8_t>(size);
  memcpy(buffer + *pos + 2, fields, size);
  *pos += 2 + size;
  return true;
}

bool WriteSection(const JpegImage& image, CompressionState* state,
                  uint8_t tag, SectionContentWriter content, size_t width,
                  size_t capacity, uint8_t* buffer, size_t* pos) {
  if (width == 0 || *pos > capacity || capacity - *pos < 1 + width) {
    return false;
  }
  const size_t start = *pos;
  buffer[start] = tag;
  *pos += 1 + width;
  size_t length = capacity - *pos;
  // On failure *pos already lies past the tag and size field and is not restored.
  if (!content(image, state, buffer + *pos, &length)) return false;
  *pos += length;
  // Two bytes hold sizes up to 16383, as 16384 >> 14 is 1. From width 10 on the shift would reach
  // 70, undefined for a 64-bit value, and any size fits anyway.
  if (width < 10 && (length >> (7 * width)) != 0) {
    return ReportSectionSizeTooLarge(tag, length, width);
  }
  PutBase128Padded(length, width, buffer + start + 1);
  return true;
}

}  // namespace vorpex
