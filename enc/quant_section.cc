/*
 * Reduces each quantisation table to one code number, by looking for an equal preset first and by
 * a least-squares search over 64 scale factors when there is none. WriteQuantSection splits that
 * number at kNumPresetQuantTables to choose between the short form and the corrected one. The
 * corrections are taken against the scaled table that the search leaves behind, so the search must
 * run before them. A false result can come after some fields are written, with the bit position
 * already advanced.
 */
#include "enc/quant_section.h"

#include "enc/section_bit_writer.h"

namespace vorpex {


uint32_t FindQuantScale(const int32_t* values, uint8_t kind, uint8_t* out) {
  // Every value is at most 65535, so factor 0 always errs by less than this.
  int64_t best_error = int64_t{1} << 38;
  uint32_t best_factor = 0;
  uint8_t scaled[64];
  for (uint32_t f = 0; f < 64; ++f) {
    ScaleStandardQuantTable(kind, f, scaled);
    int64_t error = 0;
    // Stops as soon as the sum reaches the best so far, since such a factor can no longer win.
    for (int n = 0; n < 64 && error < best_error; ++n) {
      const int64_t d = static_cast<int64_t>(values[n]) - scaled[n];
      error += d * d;
    }
    if (error < best_error) {
      best_error = error;
      best_factor = f;
    }
  }
  // scaled now holds factor 63, the last one tried, so the winner is computed again.
  ScaleStandardQuantTable(kind, best_factor, out);
  return best_factor;
}

namespace {

bool EqualsPreset(const int32_t* values, const uint8_t* preset) {
  for (int n = 0; n < 64; ++n) {
    if (values[n] != preset[n]) return false;
  }
  return true;
}

}  // namespace

uint32_t FindPresetQuantTable(const int32_t* quant_values, uint8_t kind,
                              uint8_t* out) {
  for (uint32_t j = 0; j < kNumPresetQuantTables; ++j) {
    if (EqualsPreset(quant_values, kPresetQuantTables[kind & 1][j])) return j;
  }
  return kNumPresetQuantTables + FindQuantScale(quant_values, kind, out);
}

bool WriteQuantSection(const JpegImage& jpg, uint32_t* bit_pos, uint8_t* data) {
  const size_t count = jpg.quant_tables.size();
  if (count == 0 || count > 4) return false;
  WriteBits(2, count - 1, bit_pos, data);
  for (size_t p = 0; p < count; ++p) {
    const int32_t* values = jpg.quant_tables[p].quant_values.data();
    // The kind follows the position in the list: 0 for the first table, 1 for the others.
    const uint8_t kind = p == 0 ? 0 : 1;
    uint8_t scaled[64];
    const uint32_t code = FindPresetQuantTable(values, kind, scaled);
    if (code < kNumPresetQuantTables) {
      WriteBits(1, 0, bit_pos, data);
      WriteBits(3, code, bit_pos, data);
      continue;
    }
    WriteBits(1, 1, bit_pos, data);
    WriteBits(6, code - kNumPresetQuantTables, bit_pos, data);
    // Corrections against the scaled table, as steps between neighbours in
    // zigzag order: smooth tables cost one bit per value.
    int64_t prev = 0;
    for (int k = 0; k < 64; ++k) {
      const int n = kZigzagToNatural[k];
      if (values[n] <= 0) return false;
      const int64_t d = static_cast<int64_t>(values[n]) - scaled[n];
      // Differences 0, 3, 3, 1 give steps 0, 3, 0, -2. The step 3 is stored as flag 1, sign 0 and
      // magnitude 2, seven bits in all.
      const int64_t delta = d - prev;
      prev = d;
      if (delta == 0) {
        WriteBits(1, 0, bit_pos, data);
        continue;
      }
      const uint64_t magnitude = static_cast<uint64_t>(delta < 0 ? -delta : delta) - 1;
      // 16-bit tables can step further than the code holds; a shortened
      // step would decode to another table.
      if (magnitude >> kQuantDeltaBits != 0) return false;
      WriteBits(2, 1 | (delta < 0 ? 2 : 0), bit_pos, data);
      WriteInterleavedVarint(static_cast<uint32_t>(magnitude), kQuantDeltaBits,
                             bit_pos, data);
    }
  }
  for (const JpegFrameComponent& c : jpg.components) {
    WriteBits(2, static_cast<uint32_t>(c.quant_ref), bit_pos, data);
  }
  return true;
}

}  // namespace vorpex
