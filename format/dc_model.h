// What the DC coder and decoder share: the per-component model set, the
// prediction, the neighbour contexts and the block order of the DC stream.
#ifndef VORPEX_FORMAT_DC_MODEL_H_
#define VORPEX_FORMAT_DC_MODEL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/bit_model.h"
#include "format/magnitude_code.h"

namespace vorpex {

// The rows hold, per column, the state of the last coded block of that
// column, so "above" is read before it is overwritten. Slots outside the
// image are never written: a missing neighbour is non-empty with
// magnitude 0 and sign code 0.
struct DcCoderState {
  int32_t blocks_per_row = 0;
  AdaptiveBitModel zero_model;
  AdaptiveBitModel empty_models[3];      // non-empty left + non-empty above
  AdaptiveBitModel sign_models[9];       // 3 x sign above + sign left
  AdaptiveBitModel mantissa_models[10];  // exponent - 1
  std::vector<uint32_t> nonempty_row;    // column x at x + 1
  std::vector<int32_t> magnitude_row;    // column x at x + 2
  std::vector<int32_t> sign_row;         // column x at x + 1
};

void InitDcModels(DcCoderState* dc_state);

// Models at their start values and the three rows sized and filled.
void InitDcCoderState(int32_t blocks_per_row, DcCoderState* dc_state);

// dc points at coefficient 0 of the current block inside one component's
// coefficients, whose block rows are blocks_per_row blocks long.
inline int32_t PredictDc(const int16_t* dc, bool has_left, bool has_above,
                         int32_t blocks_per_row) {
  const ptrdiff_t row = static_cast<ptrdiff_t>(blocks_per_row) * 64;
  if (!has_above) return has_left ? dc[-64] : 0;
  if (!has_left) return dc[-row];
  const int32_t a = dc[-64];
  const int32_t b = dc[-row];
  const int32_t c = dc[-row - 64];
  const int32_t lo = std::min(a, b);
  const int32_t hi = std::max(a, b);
  if (c >= hi) return lo;
  if (c <= lo) return hi;
  return a + b - c;
}

// Sign code of a residual: 0 zero (or empty block), 1 positive, 2 negative.
inline int32_t DcSignCode(int32_t r) { return (r > 0) + 2 * (r < 0); }

// l = column + 1. From the magnitudes two left, left, above, above-right.
inline int DcMagnitudeContext(const DcCoderState& s, int32_t l) {
  const int32_t* m = s.magnitude_row.data();
  const uint32_t sum =
      static_cast<uint32_t>(m[l - 1] + m[l] + m[l + 1] + m[l + 2]) + 1;
  return sum < 256 ? FloorLog2(sum) : 8;
}

// Blocks of the whole image: mcus_across x mcus_down x h x v per component.
uint64_t DcTotalBlocks(int32_t mcus_across, int32_t mcus_down,
                       int num_components, const int* h_samp_factors,
                       const int* v_samp_factors);

// Calls row(c, y, first) for every block row in DC coding order: per MCU
// row, per component, that component's v block rows; first is the running
// number of the row's first block (its index in block_empty_flags).
template <typename RowFn>
inline void ForEachDcBlockRow(int32_t mcus_across, int32_t mcus_down,
                              int num_components, const int* h_samp_factors,
                              const int* v_samp_factors, RowFn row) {
  size_t first = 0;
  for (int32_t i = 0; i < mcus_down; ++i) {
    for (int c = 0; c < num_components; ++c) {
      const int32_t v = v_samp_factors[c];
      const size_t width =
          static_cast<size_t>(mcus_across) * h_samp_factors[c];
      for (int32_t k = 0; k < v; ++k) {
        row(c, i * v + k, first);
        first += width;
      }
    }
  }
}

}  // namespace vorpex

#endif  // VORPEX_FORMAT_DC_MODEL_H_
