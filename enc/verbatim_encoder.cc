// Storage mode 1: the input kept whole behind a header that describes its
// frame as far as it can be parsed.
#include <cstring>

#include "format/container_format.h"
#include "enc/encoder.h"
#include "enc/header_section.h"
#include "jpeg/jpeg_parser.h"

namespace vorpex {

bool WriteVerbatimContent(const JpegImage& image, CompressionState* /*state*/,
                          uint8_t* out, size_t* length) {
  if (image.verbatim_jpeg == nullptr || image.verbatim_jpeg_size > *length) {
    return false;
  }
  memcpy(out, image.verbatim_jpeg, image.verbatim_jpeg_size);
  *length = image.verbatim_jpeg_size;
  return true;
}

bool StoreJpegVerbatim(const uint8_t* data, size_t size, uint8_t* buffer,
                       size_t* length) {
  const size_t capacity = *length;
  if (capacity <= 5) return false;
  // The reader keeps lengths modulo 2^32, so a larger file could never be
  // read back.
  if (data == nullptr || size > 0xFFFFFFFFu) return false;
  memcpy(buffer, kContainerSignature, sizeof(kContainerSignature));
  size_t pos = sizeof(kContainerSignature);

  JpegImage image;
  if (!ParseJpeg(data, static_cast<uint32_t>(size), kParseFrameOnly, &image)) {
    image.width = 0;
    image.height = 0;
    image.components.resize(1);
    image.components[0].h_samp_factor = 1;
    image.components[0].v_samp_factor = 1;
  }
  image.storage_mode = 1;
  image.verbatim_jpeg = data;
  image.verbatim_jpeg_size = static_cast<uint32_t>(size);
  if (!WriteHeaderSection(image, capacity, buffer, &pos)) return false;

  const size_t width = Base128Length(size);
  if (capacity - pos < 1 + width || capacity - pos - 1 - width < size) {
    return false;
  }
  buffer[pos++] = kVerbatimSection;
  PutBase128(size, buffer, &pos);
  memcpy(buffer + pos, data, size);
  pos += size;
  *length = pos;
  return true;
}

}  // namespace vorpex
