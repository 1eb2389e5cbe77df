#ifndef VORPEX_DEC_QUANT_READER_H_
#define VORPEX_DEC_QUANT_READER_H_

#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// The quantisation section's entry: rebuilds quant_tables and every
// component's quant_ref. An empty section fails.
bool ReadQuantSectionFromBytes(const uint8_t* data, size_t length,
                               JpegImage* jpg);

}  // namespace vorpex

#endif  // VORPEX_DEC_QUANT_READER_H_
