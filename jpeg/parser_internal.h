// What the parser's stages share: the failure report and the byte checks.
#ifndef VORPEX_JPEG_PARSER_INTERNAL_H_
#define VORPEX_JPEG_PARSER_INTERNAL_H_

#include <cstdint>
#include <iostream>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// Writes the pieces to stderr one after another (no newline), keeps the
// code and returns false, so that a check reads `return ParseFail(...)`.
// Pass numbers as int or wider: a uint8_t would print as a character.
// Cold and out of line: the decoders' hot loops keep only the call.
template <typename... Pieces>
__attribute__((noinline, cold)) bool ParseFail(JpegImage* jpg, int32_t code, const Pieces&... pieces) {
  (std::cerr << ... << pieces);
  jpg->parse_error = code;
  return false;
}

// True when `need` bytes start at `pos`; otherwise reports code 3.
inline bool HaveBytes(uint32_t pos, uint64_t need, uint32_t length,
                      JpegImage* jpg) {
  if (static_cast<uint64_t>(pos) + need <= length) return true;
  return ParseFail(jpg, 3, "Unexpected end of input:", " pos=", pos, " need=",
                   need, " len=", length);
}

inline bool FailMarkerLength(JpegImage* jpg, uint64_t declared,
                             uint64_t actual) {
  return ParseFail(jpg, 6, "Invalid marker length:", " declared=", declared,
                   " actual=", actual);
}

inline uint32_t ReadBigEndian16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

}  // namespace vorpex

#endif  // VORPEX_JPEG_PARSER_INTERNAL_H_
