// The quantisation tables and scaling that the quantisation section's
// writer and reader share.
#ifndef VORPEX_FORMAT_QUANT_TABLES_H_
#define VORPEX_FORMAT_QUANT_TABLES_H_

#include <cstdint>

namespace vorpex {

// ITU-T T.81 Annex K, Tables K.1 (kind 0, luminance) and K.2 (kind 1,
// chrominance), natural order.
extern const uint8_t kStandardQuantTables[2][64];

// Kind 0 serves quant_tables[0], kind 1 the tables at positions 1 to 3.
constexpr int kNumPresetQuantTables = 8;
extern const uint8_t kPresetQuantTables[2][kNumPresetQuantTables][64];

// The most corrections bits a delta may take: |delta| - 1 must fit in them.
constexpr int kQuantDeltaBits = 16;

// out[n] = clamp((standard[kind][n] * factor + 32) >> 6, 1, 255); returns out.
uint8_t* ScaleStandardQuantTable(uint8_t kind, uint32_t factor, uint8_t* out);

}  // namespace vorpex

#endif  // VORPEX_FORMAT_QUANT_TABLES_H_
