#ifndef VORPEX_JPEG_JPEG_WRITER_H_
#define VORPEX_JPEG_JPEG_WRITER_H_

#include <cstdint>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// Output callback: consumes `length` bytes and returns how many it took;
// anything short of `length` is a failure. Never handed more than
// 0x40000000 bytes at once.
typedef int (*ByteSink)(void* context, const uint8_t* bytes, int32_t length);

// Writes the whole JPEG file that `jpg` describes through `sink`.
bool SerializeJpeg(const JpegImage& jpg, ByteSink sink, void* context);

}  // namespace vorpex

#endif  // VORPEX_JPEG_JPEG_WRITER_H_
