// Reading the container's framing: signature and base128 numbers.
#ifndef VORPEX_DEC_CONTAINER_READER_H_
#define VORPEX_DEC_CONTAINER_READER_H_

#include <cstddef>
#include <cstdint>

#include "dec/decoder.h"

namespace vorpex {

// kDecodeTooShort, kDecodeCorrupt or kDecodeOk; advances *pos by 6.
DecodeStatus CheckSignature(const uint8_t* data, size_t length, size_t* pos);

// At most 9 bytes, each inside the data; the value is kept modulo 2^32.
// False when the number is cut off by the end or longer than 9 bytes.
bool ReadBase128(const uint8_t* data, size_t length, size_t* pos,
                 uint32_t* value);

// A base128 length that must also be followed by that many bytes.
bool ReadSectionLength(const uint8_t* data, size_t length, size_t* pos,
                       uint32_t* value);

}  // namespace vorpex

#endif  // VORPEX_DEC_CONTAINER_READER_H_
