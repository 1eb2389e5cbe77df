// Reading the container's framing: signature, base128 numbers, header.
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

// The header section at data[*pos]: fills width, height, storage_mode and,
// in storage mode 0, the components with their geometry. kDecodeOk or
// kDecodeCorrupt; advances *pos past the section.
DecodeStatus ReadHeaderSection(const uint8_t* data, size_t length,
                               size_t* pos, JpegImage* image);

// Sampling factors from byte i of the code for component i, then the MCU
// grid and each component's block grid; false when a grid is too large.
bool SetupGeometry(uint32_t subsampling_code, JpegImage* image);

}  // namespace vorpex

#endif  // VORPEX_DEC_CONTAINER_READER_H_
