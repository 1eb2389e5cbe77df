/*
 * Base128 numbers are written lowest seven bits first, with the top bit set on each byte except
 * the last.
 */
#include "format/container_format.h"

namespace vorpex {

size_t Base128Length(uint64_t value) {
  size_t length = 1;
  while (value >= 128) {
    value >>= 7;
    ++length;
  }
  return length;
}

void PutBase128(uint64_t value, uint8_t* buffer, size_t* pos) {
  while (value >= 128) {
    buffer[(*pos)++] = static_cast<uint8_t>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  buffer[(*pos)++] = static_cast<uint8_t>(value);
}

void PutBase128Padded(uint64_t value, size_t width, uint8_t* buffer) {
  for (size_t i = 0; i + 1 < width; ++i) {
    // Once value runs out these bytes are 0x80: 5 at width 3 becomes 85 80 00.
    buffer[i] = static_cast<uint8_t>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  buffer[width - 1] = static_cast<uint8_t>(value & 0x7F);
}

}  // namespace vorpex
