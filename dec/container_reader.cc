#include "dec/container_reader.h"

#include <cstring>

#include "enc/container_format.h"

namespace vorpex {

DecodeStatus CheckSignature(const uint8_t* data, size_t length, size_t* pos) {
  if (data == nullptr || length < 6) return kDecodeTooShort;
  if (memcmp(data, kContainerSignature, 6) != 0) return kDecodeCorrupt;
  *pos += 6;
  return kDecodeOk;
}

bool ReadBase128(const uint8_t* data, size_t length, size_t* pos,
                 uint32_t* value) {
  uint32_t result = 0;
  for (int i = 0; i < 9; ++i) {
    if (*pos >= length) return false;
    const uint8_t byte = data[(*pos)++];
    // Bytes past the fifth only say whether more follow: a 32-bit value
    // has no bits left for them.
    if (i < 4) {
      result |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    } else if (i == 4) {
      result |= static_cast<uint32_t>(byte & 0x0F) << 28;
    }
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

bool ReadSectionLength(const uint8_t* data, size_t length, size_t* pos,
                       uint32_t* value) {
  if (!ReadBase128(data, length, pos, value)) return false;
  // Written as a subtraction so that a huge claim cannot overflow.
  return *value <= length - *pos;
}

}  // namespace vorpex
