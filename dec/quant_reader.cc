/*
 * Rebuilds the quantisation tables from a bit-field section, then reads which table each component
 * uses. Each table is either a preset or a scaled standard table with corrections, and values that
 * a 16-bit DQT entry could not hold are refused. The two outer entry points set up the reader and
 * make the first checkpoint before ReadQuantSection reads its bits.
 */
#include "dec/quant_reader.h"

#include "dec/read_check.h"
#include "format/quant_tables.h"

namespace vorpex {

bool ReadQuantSection(SectionBitReader* br, JpegImage* jpg) {
  // Must be taken before the resize, after which the list is never empty.
  const bool was_empty = jpg->quant_tables.empty();
  const size_t count = ReadSectionBits(br, 2) + 1;
  jpg->quant_tables.resize(count);
  for (size_t i = 0; i < count; ++i) {
    JpegQuantMatrix& table = jpg->quant_tables[i];
    int32_t* values = table.quant_values.data();
    const uint8_t kind = i == 0 ? 0 : 1;
    bool wide = false;
    if (ReadSectionBits(br, 1) == 0) {
      const uint8_t* preset = kPresetQuantTables[kind][ReadSectionBits(br, 3)];
      for (int n = 0; n < 64; ++n) values[n] = preset[n];
    } else {
      uint8_t scaled[64];
      ScaleStandardQuantTable(kind, ReadSectionBits(br, 6), scaled);
      // Every stored value lies in 1..65535, so d stays far from overflow.
      int32_t d = 0;
      // d carries over in zigzag order: a step of +3 at k = 0 also raises later values until
      // another step changes it.
      for (int k = 0; k < 64; ++k) {
        // A correction takes at most 33 bits: well within the distance
        // allowed between checkpoints.
        VORPEX_CHECK_READ(SectionCheckpoint(br));
        if (ReadSectionBits(br, 1) != 0) {
          const bool negative = ReadSectionBits(br, 1) != 0;
          // The flag bit already expresses no change, so a coded 0 means a step of 1.
          const int32_t step = static_cast<int32_t>(
              ReadBoundedInterleavedVarint(br, kQuantDeltaBits)) + 1;
          d += negative ? -step : step;
        }
        const int n = kZigzagToNatural[k];
        const int32_t value = scaled[n] + d;
        // A DQT entry holds at most 16 bits: anything larger could not be
        // written back.
        VORPEX_CHECK_READ(value > 0 && value <= 65535);
        if (value >= 256) wide = true;
        values[n] = value;
      }
    }
    if (was_empty) {
      table.precision = wide ? 1 : 0;
      table.quant_table_index = static_cast<int32_t>(i);
      table.ends_segment = true;
    }
  }
  for (JpegFrameComponent& c : jpg->components) {
    c.quant_ref = static_cast<int32_t>(ReadSectionBits(br, 2));
  }
  return true;
}

bool ReadQuantSectionChecked(SectionBitReader* br, JpegImage* jpg) {
  VORPEX_CHECK_READ(SectionCheckpoint(br));
  return ReadQuantSection(br, jpg);
}

bool ReadQuantSectionFromBytes(const uint8_t* data, size_t length,
                               JpegImage* jpg) {
  VORPEX_CHECK_READ(length > 0);
  SectionBitReader br;
  InitSectionBitReader(&br, data, length);
  return ReadQuantSectionChecked(&br, jpg);
}

}  // namespace vorpex
