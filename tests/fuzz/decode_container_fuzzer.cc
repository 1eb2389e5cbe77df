// Any bytes through the container reader, as the decode driver runs it.
#include <cstddef>
#include <cstdint>

#include "dec/decoder.h"
#include "jpeg/jpeg_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorpex::JpegImage image;
  vorpex::DecompressJpegImage(data, size, vorpex::kDecodeAll, &image, nullptr);
  return 0;
}
