// The AC coefficient contexts, computed identically by the encoder and the
// decoder: per-component model sets, the neighbour rows, and the functions
// that turn a coefficient's neighbourhood into its model row, sign context,
// magnitude context and rANS context index.
//
// Context numbering: group g owns the context indices 9g .. 9g + 8 (the
// last digit is the magnitude context); groups 0 .. num_components - 1 are
// the DC groups, then component c gets kAcContextCount[code c] groups from
// its first_context on.
#ifndef VORPEX_FORMAT_AC_CONTEXT_MODEL_H_
#define VORPEX_FORMAT_AC_CONTEXT_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/bit_model.h"
#include "format/coefficient_order.h"

namespace vorpex {

constexpr int kZeroFlagRows = 11;
constexpr int kSignContexts = 17;
constexpr int kCountContexts = 32;
constexpr int kSixBitModels = 63;
// 10 exponents of the large magnitudes per coding position.
constexpr int kAcMantissaModels = 64 * 10;
// 11585 / 8192 ~ sqrt(2): the ratios carry the quantisation step of a
// neighbour's row or column into the current block's, in 13 fraction bits.
constexpr int32_t kQuantRatioOne = 11585;
// A block's slot in the context rows: 64 magnitudes (below 2^16, since no
// coded magnitude exceeds 2054), then 64 sign codes.
constexpr int32_t kAcSlotSize = 128;
constexpr int32_t kAcSignOffset = 64;

struct AcCoderState {
  int32_t blocks_per_row = 0;  // W
  int32_t first_context = 0;
  int32_t coefficient_order[64] = {};  // natural position by coding position
  // In 64 bits, the width of every product taken with them: the multiply
  // reads its operand straight from the table.
  int64_t row_ratios[64] = {};
  int64_t column_ratios[64] = {};  // transposed: 8c + r
  AdaptiveBitModel zero_flag_models[kZeroFlagRows][64];
  AdaptiveBitModel ac_sign_models[kSignContexts][64];
  AdaptiveBitModel count_models[kCountContexts][kSixBitModels];
  AdaptiveBitModel ac_mantissa_models[kAcMantissaModels];
  // Slot x + 1: non-zero AC count of column x's last coded block; slot 0 is
  // the left edge and stays 0.
  std::vector<int32_t> nonzero_count_row;
  // Three block rows (a ring by y % 3) of (W + 3) slots of kAcSlotSize: a
  // block's 64 magnitudes by coding position, then its 64 sign codes (0
  // zero, 1 positive, 2 negative); block x uses slot x + 2, and slots 0, 1,
  // W + 2 stay 0. With a row of its own for y - 2, a block clears its slot
  // before coding instead of storing every zero; with both halves in one
  // slot, one pointer per row serves all the loads.
  std::vector<uint16_t> context_rows;
};

// kZeroFlagRow[n - 1]: zero-flag model row after n non-zero coefficients.
extern const uint8_t kZeroFlagRow[64];
extern const uint8_t kZeroFlagBase[64];
extern const uint8_t kCountModelStart[kCountContexts][32];
// Both by context-size code; the first by n, the second by coding position.
extern const uint16_t (&kNonzeroCountOffset)[kNumContextSizeCodes][64];
extern const uint8_t (&kPositionOffset)[kNumContextSizeCodes][64];

void InitAcModels(AcCoderState* s);

// Sizes the rows for W blocks per row, all 0.
void ResetAcRows(AcCoderState* s, int32_t blocks_per_row);

// q: 64 values in natural order, none 0 and none above 65535, so every
// product stays below 2^31.
void ComputeQuantRatios(const int32_t* q, int64_t* row_ratios,
                        int64_t* column_ratios);

inline int32_t FloorLog2(uint32_t x) { return 31 - __builtin_clz(x); }

// The magnitude contexts as lookups: interior[min(sum, 1024)] is
// FloorLog2 of it less 2 (every sum is at least 4), edge[c] is
// FloorLog2(2c + 1); one load where the bit scan takes three instructions
// and two constants.
struct AcMagnitudeContextTables {
  uint8_t interior[1025];
  uint8_t edge[256];
};

constexpr AcMagnitudeContextTables MakeAcMagnitudeContextTables() {
  AcMagnitudeContextTables t{};
  for (uint32_t v = 4; v <= 1024; ++v) {
    uint8_t log = 0;
    while ((v >> (log + 1)) != 0) ++log;
    t.interior[v] = static_cast<uint8_t>(log - 2);
  }
  for (uint32_t c = 0; c < 256; ++c) {
    uint8_t log = 0;
    while (((2 * c + 1) >> (log + 1)) != 0) ++log;
    t.edge[c] = log;
  }
  return t;
}

constexpr AcMagnitudeContextTables kAcMagnitudeContext =
    MakeAcMagnitudeContextTables();

// 0..31 from the non-zero counts of the left block and the one above.
inline int32_t CountContext(const int32_t* z, int32_t x, int32_t y) {
  if (y == 0) return z[x] >> 1;
  if (x == 0) return z[1] >> 1;
  return (z[x] + z[x + 1] + 1) >> 2;
}

// The edge prediction with the three pointers already at position p and
// the step to the next coefficient of its column (8) or row (1); inlined
// with a constant step, every load is at a fixed offset.
inline int64_t PredictEdgeAt(const int64_t* r, const int16_t* neighbour,
                             const int16_t* coded, int32_t stride) {
  // The terms are widened before the sum: that saves a sign extension
  // per product.
  int64_t acc = 0;
  for (int32_t i = 1; i < 8; i += 2) {
    const int32_t at = stride * i;
    acc += r[i] * (static_cast<int64_t>(neighbour[at]) + coded[at]);
  }
  for (int32_t i = 2; i < 8; i += 2) {
    const int32_t at = stride * i;
    acc += r[i] * (static_cast<int64_t>(coded[at]) - neighbour[at]);
  }
  return neighbour[0] - acc / 8192;
}

// The value at position p of a block whose edge row (p < 8) or edge column
// (p = 8w) continues across into `neighbour`, taken from both blocks'
// other coefficients in that column or row; `ratios` is column_ratios for
// the upper edge and row_ratios for the left one. Each product is taken in
// 64 bits: a ratio of 65535 x 11585 times a sum of two coefficients does
// not fit 32.
inline int64_t PredictEdgeCoefficient(const int64_t* ratios,
                                      const int16_t* neighbour,
                                      const int16_t* coded, int32_t p) {
  if (p < 8) return PredictEdgeAt(ratios + 8 * p, neighbour + p, coded + p, 8);
  return PredictEdgeAt(ratios + p, neighbour + p, coded + p, 1);
}

struct AcContexts {
  int32_t sign;       // 0..16
  int32_t magnitude;  // 0..8
};

// Where the neighbours of block (y, x) are, fixed once per block so that
// the per-coefficient work is loads from a few pointers. The coders write
// the block's own slots through the same pointers, so that one register
// serves the loads and the stores.
struct AcNeighbours {
  uint16_t* slot;               // row y, this block's slot
  const uint16_t* above_slot;   // row y - 1, the same column
  const uint16_t* above2_slot;  // row y - 2, the same column
  const int16_t* above;         // nullptr in block row 0
  const int16_t* left;          // nullptr in column 0
  const int64_t* row_ratios;
  const int64_t* column_ratios;
};

// The neighbours of block (y, 0) and where the row's blocks start, fixed
// once per block row: the ring's modulo 3 costs multiplies that a block
// should not pay.
struct AcRowNeighbours {
  AcNeighbours first;
  const int16_t* blocks;
};

// `component` is the component's coefficients: the blocks above and to the
// left are complete there.
inline AcRowNeighbours RowNeighbours(AcCoderState* s, const int16_t* component,
                                     int32_t y) {
  const size_t w = static_cast<size_t>(s->blocks_per_row);
  const size_t row = (w + 3) * kAcSlotSize;
  // y + 2 and y + 1 are y - 1 and y - 2 modulo 3, without a negative.
  const size_t ring = static_cast<size_t>(y) % 3;
  uint16_t* slot = s->context_rows.data() + 2 * kAcSlotSize;
  const int16_t* blocks = component + static_cast<size_t>(y) * w * 64;
  return {{slot + ring * row,
           slot + (ring + 2) % 3 * row,
           slot + (ring + 1) % 3 * row,
           y > 0 ? blocks - w * 64 : nullptr,
           nullptr,
           s->row_ratios,
           s->column_ratios},
          blocks};
}

inline AcNeighbours BlockNeighbours(const AcRowNeighbours& row, int32_t x) {
  const size_t slot = static_cast<size_t>(x) * kAcSlotSize;
  const size_t block = static_cast<size_t>(x) * 64;
  AcNeighbours b = row.first;
  b.slot += slot;
  b.above_slot += slot;
  b.above2_slot += slot;
  if (b.above != nullptr) b.above += block;
  b.left = x > 0 ? row.blocks + block - 64 : nullptr;
  return b;
}

inline AcNeighbours BlockNeighbours(AcCoderState* s, const int16_t* component,
                                    int32_t y, int32_t x) {
  return BlockNeighbours(RowNeighbours(s, component, y), x);
}

// The halves apart, so that each coder stores each where it does best: the
// encoder its sign at once, since the sign held over the magnitude's coding
// would take a register its loop has not got to spare.
inline void SetSlotSign(const AcNeighbours& b, int32_t k, uint32_t negative) {
  b.slot[kAcSignOffset + k] = static_cast<uint16_t>(1 + negative);
}

inline void SetSlotMagnitude(const AcNeighbours& b, int32_t k,
                             int32_t magnitude) {
  b.slot[k] = static_cast<uint16_t>(magnitude);
}

// Contexts of coding position k (natural position p); `coded` holds the
// block's values at the positions already coded, 0 elsewhere. The clamps
// stand for "8 from here on": log2 of 1024 is 10, of 2 x 255 + 1 is 8.
inline AcContexts NeighbourContext(const AcNeighbours& b, int32_t p, int32_t k,
                                   const int16_t* coded) {
  const bool first_row = p < 8;
  const bool first_column = (p & 7) == 0;
  if (!first_row && !first_column) {
    const uint16_t* cur = b.slot + k;
    const uint16_t* up = b.above_slot + k;
    constexpr int32_t kLeft = -kAcSlotSize;
    const int32_t sum = b.above2_slot[k] + 2 * (up[0] + cur[kLeft]) +
                        cur[2 * kLeft] + up[kLeft] + up[-kLeft] + 4;
    return {3 * up[kAcSignOffset] + cur[kAcSignOffset + kLeft],
            kAcMagnitudeContext.interior[sum < 1024 ? sum : 1024]};
  }
  int64_t d;
  if (first_row) {
    if (b.above == nullptr) return {8, 0};
    d = PredictEdgeAt(b.column_ratios + 8 * p, b.above + p, coded + p, 8);
  } else {
    if (b.left == nullptr) return {8, 0};
    d = PredictEdgeAt(b.row_ratios + p, b.left + p, coded + p, 1);
  }
  const int64_t mag = d < 0 ? -d : d;
  const uint32_t clamped = static_cast<uint32_t>(mag < 255 ? mag : 255);
  const int32_t m = kAcMagnitudeContext.edge[clamped];
  // d = 0 gives m = 0, so the sign context is 8 for it either way.
  return {d < 0 ? 8 - m : 8 + m, m};
}

// Fixed-size zeroing as 32-byte stores: a memset of a few hundred bytes
// compiles to a string store, whose start-up costs more than the stores.
template <size_t kBytes>
inline void ZeroFixed(void* p) {
  static_assert(kBytes % 32 == 0, "whole 32-byte stores");
  unsigned char* bytes = static_cast<unsigned char*>(p);
#pragma GCC unroll 16
  for (size_t i = 0; i < kBytes; i += 32) std::memset(bytes + i, 0, 32);
}

// Before a block is coded, so that its zeros need no stores: the slot
// last held block (y - 3, x), which no context reads again.
inline void ClearBlockSlot(const AcNeighbours& b) {
  ZeroFixed<kAcSlotSize * sizeof(uint16_t)>(b.slot);
}

inline AcContexts CoefficientContext(AcCoderState* s, const int16_t* component,
                                     int32_t y, int32_t x, int32_t k,
                                     const int16_t* coded) {
  return NeighbourContext(BlockNeighbours(s, component, y, x),
                          s->coefficient_order[k], k, coded);
}

// n: non-zero coefficients of the block already coded (at positions above
// k), so n <= 63 - k and the index stays inside the component's groups.
inline int32_t RansContextIndex(const AcCoderState& s, int32_t code,
                                int32_t n, int32_t k, int32_t m) {
  return 9 * (s.first_context + kNonzeroCountOffset[code][n] +
              kPositionOffset[code][k]) +
         m;
}

// What the coders look up per coefficient, gathered per component into a
// local: RansContextIndex(s, code, n, k, m) is position_base[k] +
// count_base[n] + m, two loads in place of two table lookups and a
// multiply, and zero_flag_row[n] is the model row of the zero flags after
// n + 1 non-zero coefficients.
struct AcContextBases {
  int32_t position_base[64];
  int32_t count_base[64];
  AdaptiveBitModel* zero_flag_row[64];
};

inline void ComputeContextBases(AcCoderState* s, int32_t code,
                                AcContextBases* bases) {
  for (int32_t i = 0; i < 64; ++i) {
    bases->position_base[i] = RansContextIndex(*s, code, 0, i, 0);
    bases->count_base[i] = 9 * kNonzeroCountOffset[code][i];
    bases->zero_flag_row[i] = s->zero_flag_models[kZeroFlagRow[i]];
  }
}

}  // namespace vorpex

#endif  // VORPEX_FORMAT_AC_CONTEXT_MODEL_H_
