#ifndef VORPEX_DEC_QUANT_READER_H_
#define VORPEX_DEC_QUANT_READER_H_

#include <cstddef>
#include <cstdint>

#include "dec/section_bit_reader.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

// The quantisation section's entry: rebuilds quant_tables and every
// component's quant_ref. An empty section fails.
bool ReadQuantSectionFromBytes(const uint8_t* data, size_t length,
                               JpegImage* jpg);

// One checkpoint, then ReadQuantSection.
bool ReadQuantSectionChecked(SectionBitReader* br, JpegImage* jpg);

// The section's bits. Tables that a structure section has already given
// header fields keep them; otherwise each gets the next index and the
// precision its values need.
bool ReadQuantSection(SectionBitReader* br, JpegImage* jpg);

}  // namespace vorpex

#endif  // VORPEX_DEC_QUANT_READER_H_
