// The quantisation section: every table as a preset index, or as a scaled
// standard table plus corrections, then each component's table reference.
// The tables and the scaling are shared with the decoder.
#ifndef VORPEX_ENC_QUANT_SECTION_H_
#define VORPEX_ENC_QUANT_SECTION_H_

#include <cstdint>

#include "format/quant_tables.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {


// The factor 0..63 whose scaled table is nearest in squared error (ties keep
// the smaller factor); leaves that scaled table in out.
uint32_t FindQuantScale(const int32_t* values, uint8_t kind, uint8_t* out);

// 0..7: the first preset of the kind equal to the table; otherwise
// 8 + FindQuantScale, with the scaled table left in out.
uint32_t FindPresetQuantTable(const int32_t* quant_values, uint8_t kind,
                              uint8_t* out);

// Writes the section content through the section bit writer: *bit_pos is 0
// on entry and the first byte of data zero. False for no tables, more than
// 4, or a custom-coded table that the format cannot carry (a value of 0, or
// a correction step needing more than kQuantDeltaBits bits).
bool WriteQuantSection(const JpegImage& jpg, uint32_t* bit_pos, uint8_t* data);

}  // namespace vorpex

#endif  // VORPEX_ENC_QUANT_SECTION_H_
