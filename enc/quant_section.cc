/*
 * Describes each quantization table by its distance from built-in ones and appends the result as
 * bits at *bit_pos. FindPresetQuantTable first looks for an exact preset; failing that,
 * FindQuantScale picks the closest scaling of a standard table. One return code covers both
 * outcomes: values below kNumPresetQuantTables name a preset, and higher ones carry a scale factor
 * on top of that constant. WriteQuantSection then stores either the preset index or the factor
 * with corrections that restore the table exactly. Tables are held row by row, and zigzag order is
 * used just for walking the corrections.
 */
#include "enc/quant_section.h"

#include "enc/section_bit_writer.h"

namespace vorpex {

// The example tables of Annex K of the JPEG standard, K.1 for luminance and K.2 for chrominance,
// in row order. Stored factors are relative to these numbers, so changing one would make existing
// corrections restore a different table.
const uint8_t kStandardQuantTables[2][64] = {
    {16, 11, 10, 16, 24,  40,  51,  61,   //
     12, 12, 14, 19, 26,  58,  60,  55,   //
     14, 13, 16, 24, 40,  57,  69,  56,   //
     14, 17, 22, 29, 51,  87,  80,  62,   //
     18, 22, 37, 56, 68,  109, 103, 77,   //
     24, 35, 55, 64, 81,  104, 113, 92,   //
     49, 64, 78, 87, 103, 121, 120, 101,  //
     72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99,  //
     18, 21, 26, 66, 99, 99, 99, 99,  //
     24, 26, 56, 99, 99, 99, 99, 99,  //
     47, 66, 99, 99, 99, 99, 99, 99,  //
     99, 99, 99, 99, 99, 99, 99, 99,  //
     99, 99, 99, 99, 99, 99, 99, 99,  //
     99, 99, 99, 99, 99, 99, 99, 99,  //
     99, 99, 99, 99, 99, 99, 99, 99}};

// The tables common encoders write. "s = p" is clamp((standard * p + 50) /
// 100, 1, 255): libjpeg's percentage scaling, where s = 50 is its quality 75.
// The zigzag-laid chrominance table is what encoders produce that forget to
// reorder before writing a DQT segment.
const uint8_t kPresetQuantTables[2][kNumPresetQuantTables][64] = {
    {
        // 0: s = 20 of K.1
        {
              3,   2,   2,   3,   5,   8,  10,  12,
              2,   2,   3,   4,   5,  12,  12,  11,
              3,   3,   3,   5,   8,  11,  14,  11,
              3,   3,   4,   6,  10,  17,  16,  12,
              4,   4,   7,  11,  14,  22,  21,  15,
              5,   7,  11,  13,  16,  21,  23,  18,
             10,  13,  16,  17,  21,  24,  24,  20,
             14,  18,  19,  20,  22,  20,  21,  20,
        },
        // 1: s = 50 of K.1
        {
              8,   6,   5,   8,  12,  20,  26,  31,
              6,   6,   7,  10,  13,  29,  30,  28,
              7,   7,   8,  12,  20,  29,  35,  28,
              7,   9,  11,  15,  26,  44,  40,  31,
              9,  11,  19,  28,  34,  55,  52,  39,
             12,  18,  28,  32,  41,  52,  57,  46,
             25,  32,  39,  44,  52,  61,  60,  51,
             36,  46,  48,  49,  56,  50,  52,  50,
        },
        // 2: s = 40 of K.1
        {
              6,   4,   4,   6,  10,  16,  20,  24,
              5,   5,   6,   8,  10,  23,  24,  22,
              6,   5,   6,  10,  16,  23,  28,  22,
              6,   7,   9,  12,  20,  35,  32,  25,
              7,   9,  15,  22,  27,  44,  41,  31,
             10,  14,  22,  26,  32,  42,  45,  37,
             20,  26,  31,  35,  41,  48,  48,  40,
             29,  37,  38,  39,  45,  40,  41,  40,
        },
        // 3: s = 30 of K.1
        {
              5,   3,   3,   5,   7,  12,  15,  18,
              4,   4,   4,   6,   8,  17,  18,  17,
              4,   4,   5,   7,  12,  17,  21,  17,
              4,   5,   7,   9,  15,  26,  24,  19,
              5,   7,  11,  17,  20,  33,  31,  23,
              7,  11,  17,  19,  24,  31,  34,  28,
             15,  19,  23,  26,  31,  36,  36,  30,
             22,  28,  29,  29,  34,  30,  31,  30,
        },
        // 4: all 1
        {
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
        },
        // 5: s = 10 of K.1
        {
              2,   1,   1,   2,   2,   4,   5,   6,
              1,   1,   1,   2,   3,   6,   6,   6,
              1,   1,   2,   2,   4,   6,   7,   6,
              1,   2,   2,   3,   5,   9,   8,   6,
              2,   2,   4,   6,   7,  11,  10,   8,
              2,   4,   6,   6,   8,  10,  11,   9,
              5,   6,   8,   9,  10,  12,  12,  10,
              7,   9,  10,  10,  11,  10,  10,  10,
        },
        // 6: 1, 2 or 3 by row + column
        {
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   2,
              1,   1,   1,   1,   1,   1,   2,   2,
              1,   1,   1,   1,   1,   2,   2,   3,
              1,   1,   1,   1,   2,   2,   3,   3,
              1,   1,   1,   2,   2,   3,   3,   3,
              1,   1,   2,   2,   3,   3,   3,   3,
        },
        // 7: s = 60 of K.1
        {
             10,   7,   6,  10,  14,  24,  31,  37,
              7,   7,   8,  11,  16,  35,  36,  33,
              8,   8,  10,  14,  24,  34,  41,  34,
              8,  10,  13,  17,  31,  52,  48,  37,
             11,  13,  22,  34,  41,  65,  62,  46,
             14,  21,  33,  38,  49,  62,  68,  55,
             29,  38,  47,  52,  62,  73,  72,  61,
             43,  55,  57,  59,  67,  60,  62,  59,
        },
    },
    {
        // 0: s = 50 laid out in zigzag order of K.2
        {
              9,   9,   9,  12,  11,  12,  24,  13,
             13,  24,  50,  33,  28,  33,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
        },
        // 1: s = 20 of K.2
        {
              3,   4,   5,   9,  20,  20,  20,  20,
              4,   4,   5,  13,  20,  20,  20,  20,
              5,   5,  11,  20,  20,  20,  20,  20,
              9,  13,  20,  20,  20,  20,  20,  20,
             20,  20,  20,  20,  20,  20,  20,  20,
             20,  20,  20,  20,  20,  20,  20,  20,
             20,  20,  20,  20,  20,  20,  20,  20,
             20,  20,  20,  20,  20,  20,  20,  20,
        },
        // 2: s = 50 of K.2
        {
              9,   9,  12,  24,  50,  50,  50,  50,
              9,  11,  13,  33,  50,  50,  50,  50,
             12,  13,  28,  50,  50,  50,  50,  50,
             24,  33,  50,  50,  50,  50,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
             50,  50,  50,  50,  50,  50,  50,  50,
        },
        // 3: s = 30 of K.2
        {
              5,   5,   7,  14,  30,  30,  30,  30,
              5,   6,   8,  20,  30,  30,  30,  30,
              7,   8,  17,  30,  30,  30,  30,  30,
             14,  20,  30,  30,  30,  30,  30,  30,
             30,  30,  30,  30,  30,  30,  30,  30,
             30,  30,  30,  30,  30,  30,  30,  30,
             30,  30,  30,  30,  30,  30,  30,  30,
             30,  30,  30,  30,  30,  30,  30,  30,
        },
        // 4: s = 40 of K.2
        {
              7,   7,  10,  19,  40,  40,  40,  40,
              7,   8,  10,  26,  40,  40,  40,  40,
             10,  10,  22,  40,  40,  40,  40,  40,
             19,  26,  40,  40,  40,  40,  40,  40,
             40,  40,  40,  40,  40,  40,  40,  40,
             40,  40,  40,  40,  40,  40,  40,  40,
             40,  40,  40,  40,  40,  40,  40,  40,
             40,  40,  40,  40,  40,  40,  40,  40,
        },
        // 5: all 1
        {
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
              1,   1,   1,   1,   1,   1,   1,   1,
        },
        // 6: s = 10 of K.2
        {
              2,   2,   2,   5,  10,  10,  10,  10,
              2,   2,   3,   7,  10,  10,  10,  10,
              2,   3,   6,  10,  10,  10,  10,  10,
              5,   7,  10,  10,  10,  10,  10,  10,
             10,  10,  10,  10,  10,  10,  10,  10,
             10,  10,  10,  10,  10,  10,  10,  10,
             10,  10,  10,  10,  10,  10,  10,  10,
             10,  10,  10,  10,  10,  10,  10,  10,
        },
        // 7: s = 60 of K.2
        {
             10,  11,  14,  28,  59,  59,  59,  59,
             11,  13,  16,  40,  59,  59,  59,  59,
             14,  16,  34,  59,  59,  59,  59,  59,
             28,  40,  59,  59,  59,  59,  59,  59,
             59,  59,  59,  59,  59,  59,  59,  59,
             59,  59,  59,  59,  59,  59,  59,  59,
             59,  59,  59,  59,  59,  59,  59,  59,
             59,  59,  59,  59,  59,  59,  59,  59,
        },
    },
};

// The factor counts in 64ths, and adding 32 before the shift rounds to nearest. An entry of 16
// with factor 32 gives (512 + 32) >> 6 = 8. Factor 64 would return the standard table itself, so
// the factors 0..63 of the format all scale below it.
uint8_t* ScaleStandardQuantTable(uint8_t kind, uint32_t factor, uint8_t* out) {
  // Just the low bit of kind counts, which keeps the index inside the two tables.
  const uint8_t* base = kStandardQuantTables[kind & 1];
  for (int n = 0; n < 64; ++n) {
    // 64-bit so that no factor can wrap; the format only carries 0..63.
    const uint64_t v = (static_cast<uint64_t>(base[n]) * factor + 32) >> 6;
    // The lower bound matters for small factors: factor 0 yields 0 everywhere before the clamp and
    // a table of ones after it. The upper bound is not reached within 0..63, as the largest entry,
    // 121, gives 119 at factor 63.
    out[n] = static_cast<uint8_t>(v < 1 ? 1 : v > 255 ? 255 : v);
  }
  return out;
}

// Tries all 64 factors and keeps the one with the smallest sum of squared differences. The caller
// gets the factor and, in out, the table it produces, which is the base that the corrections are
// measured from.
uint32_t FindQuantScale(const int32_t* values, uint8_t kind, uint8_t* out) {
  // Every value is at most 65535, so factor 0 always errs by less than this.
  int64_t best_error = int64_t{1} << 38;
  uint32_t best_factor = 0;
  uint8_t scaled[64];
  for (uint32_t f = 0; f < 64; ++f) {
    ScaleStandardQuantTable(kind, f, scaled);
    int64_t error = 0;
    // The sum can only grow, so a factor is dropped as soon as it is no better than the best so
    // far. A dropped sum is then at least best_error and fails the test below, so a partial sum is
    // never mistaken for a full one.
    for (int n = 0; n < 64 && error < best_error; ++n) {
      const int64_t d = static_cast<int64_t>(values[n]) - scaled[n];
      error += d * d;
    }
    // The strict comparison keeps the smaller factor on a tie, which makes the choice repeatable.
    if (error < best_error) {
      best_error = error;
      best_factor = f;
    }
  }
  // By now scaled holds the table of factor 63, the last one tried, so the winner's table has to
  // be built again.
  ScaleStandardQuantTable(kind, best_factor, out);
  return best_factor;
}

namespace {

bool EqualsPreset(const int32_t* values, const uint8_t* preset) {
  for (int n = 0; n < 64; ++n) {
    // The preset byte widens to int before the comparison, so a 16-bit entry such as 300 does not
    // match 44, its low byte.
    if (values[n] != preset[n]) return false;
  }
  return true;
}

}  // namespace

// On a preset match out stays unwritten; callers may read it just when the code is
// kNumPresetQuantTables or more.
uint32_t FindPresetQuantTable(const int32_t* quant_values, uint8_t kind,
                              uint8_t* out) {
  for (uint32_t j = 0; j < kNumPresetQuantTables; ++j) {
    // The position in the preset list is the stored code, so reordering the presets would change
    // what existing data means.
    if (EqualsPreset(quant_values, kPresetQuantTables[kind & 1][j])) return j;
  }
  // Factor 20, for example, comes back as kNumPresetQuantTables + 20, and the caller subtracts the
  // constant again.
  return kNumPresetQuantTables + FindQuantScale(quant_values, kind, out);
}

bool WriteQuantSection(const JpegImage& jpg, uint32_t* bit_pos, uint8_t* data) {
  const size_t count = jpg.quant_tables.size();
  // One to four tables fit the two-bit field once the count is lowered by one.
  if (count == 0 || count > 4) return false;
  WriteBits(2, count - 1, bit_pos, data);
  for (size_t p = 0; p < count; ++p) {
    const int32_t* values = jpg.quant_tables[p].quant_values.data();
    // The first table is measured against luminance and all later ones against chrominance. The
    // kind is not written, so a reader has to derive it from the position in the same way.
    const uint8_t kind = p == 0 ? 0 : 1;
    uint8_t scaled[64];
    const uint32_t code = FindPresetQuantTable(values, kind, scaled);
    if (code < kNumPresetQuantTables) {
      // A 0 bit announces a preset and three bits name it, so such a table costs four bits in all.
      WriteBits(1, 0, bit_pos, data);
      WriteBits(3, code, bit_pos, data);
      continue;
    }
    WriteBits(1, 1, bit_pos, data);
    // The search returns at most 63, which just fits in six bits.
    WriteBits(6, code - kNumPresetQuantTables, bit_pos, data);
    // Corrections against the scaled table, as steps between neighbours in
    // zigzag order: smooth tables cost one bit per value.
    int64_t prev = 0;
    for (int k = 0; k < 64; ++k) {
      const int n = kZigzagToNatural[k];
      // A divisor must be positive. Preset matches skip this test because no preset contains a
      // value below 1.
      if (values[n] <= 0) return false;
      // With differences of 0, 0, 3, 3, 1 from the scaled table, the steps are 0, 0, 3, 0, -2. A
      // constant offset thus costs one larger code where it begins and single bits after that.
      const int64_t d = static_cast<int64_t>(values[n]) - scaled[n];
      const int64_t delta = d - prev;
      prev = d;
      if (delta == 0) {
        WriteBits(1, 0, bit_pos, data);
        continue;
      }
      // A zero step has its own code, so the magnitude is stored less one: both 3 and -3 become 2,
      // and 1 becomes 0.
      const uint64_t magnitude = static_cast<uint64_t>(delta < 0 ? -delta : delta) - 1;
      // 16-bit tables can step further than the code holds; a shortened
      // step would decode to another table.
      if (magnitude >> kQuantDeltaBits != 0) return false;
      // The low bit marks a nonzero step and the next one its sign, so the pair is 1 for a step up
      // and 3 for a step down.
      WriteBits(2, 1 | (delta < 0 ? 2 : 0), bit_pos, data);
      WriteInterleavedVarint(static_cast<uint32_t>(magnitude), kQuantDeltaBits,
                             bit_pos, data);
    }
  }
  // Two bits can name tables 0 to 3, in line with the limit of four above. The number of
  // components is not repeated here; the header section carries it, so a reader needs that section
  // first.
  for (const JpegFrameComponent& c : jpg.components) {
    WriteBits(2, static_cast<uint32_t>(c.quant_ref), bit_pos, data);
  }
  return true;
}

}  // namespace vorpex
