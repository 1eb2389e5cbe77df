#ifndef VORPEX_JPEG_JPEG_PARSER_H_
#define VORPEX_JPEG_JPEG_PARSER_H_

#include <cstdint>

#include "jpeg/jpeg_image.h"

namespace vorpex {

enum JpegParseMode : int32_t {
  kParseFrameOnly = 0,     // stop after the first frame header
  kParseSkipPayloads = 1,  // markers only; payloads kept as gaps
  kParseAll = 2,           // everything, coefficients included
};

// Fills *jpg (which must be in its start state) from a whole JPEG file. On
// failure writes a short diagnostic to stderr, sets jpg->parse_error (1..41)
// and returns false; the image is then to be discarded.
bool ParseJpeg(const uint8_t* data, uint32_t length, JpegParseMode mode,
               JpegImage* jpg);

}  // namespace vorpex

#endif  // VORPEX_JPEG_JPEG_PARSER_H_
