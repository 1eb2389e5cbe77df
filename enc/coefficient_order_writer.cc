/*
 * Chooses a component's coding order, placing often-zero positions last, and writes that order as
 * Lehmer ranks relative to zigzag, so that an unchanged order takes one bit per group.
 */
#include "enc/coefficient_order_writer.h"

#include "format/coefficient_order.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/lehmer.h"

namespace vorpex {
namespace {

// Below this no zeros are counted, so all keys tie and the order stays zigzag.
constexpr int32_t kMinSampledBlocks = 1024;
// The 5 in the estimate is this step. Scaling up can count four blocks too many, which the added
// 256 (4 x 64) offsets: 1026 all-zero blocks give 206 samples, taken as 1030, and an estimate of
// 0.
constexpr int32_t kSampleStep = 5;

}  // namespace

void ChooseCoefficientOrder(const int16_t* coefficients, int32_t block_count,
                            int32_t* order_out, int32_t* estimate) {
  int32_t zeros[64] = {};
  int32_t total_zeros = 0;
  if (block_count >= kMinSampledBlocks) {
    for (int32_t b = 0; b < block_count; b += kSampleStep) {
      const int16_t* block = coefficients + static_cast<int64_t>(b) * 64;
      for (int p = 0; p < 64; ++p) zeros[p] += block[p] == 0;
    }
    for (int p = 0; p < 64; ++p) total_zeros += zeros[p];
  }
  // Insertion sort by zero count: stable, so ties keep zigzag order, and
  // the DC (key 0 like the best possible AC key) stays first.
  int32_t zigzag[64];
  int32_t key[64];
  for (int i = 0; i < 64; ++i) {
    const int32_t k = i == 0 ? 0 : zeros[kZigzagToNatural[i]];
    int j = i;
    while (j > 0 && key[j - 1] > k) {
      zigzag[j] = zigzag[j - 1];
      key[j] = key[j - 1];
      --j;
    }
    zigzag[j] = i;
    key[j] = k;
  }
  for (int j = 0; j < 64; ++j) order_out[j] = kZigzagToNatural[zigzag[j]];
  *estimate += block_count * 64 - 5 * total_zeros + 256;
}

void WriteCoefficientOrder(const int32_t* order, WordStreamWriter* writer) {
  int32_t free_values[64];
  for (int i = 0; i < 64; ++i) free_values[i] = i;
  int32_t lehmer[64];
  int last_nonzero = 0;
  for (int j = 0; j < 64; ++j) {
    // A rank is the position among the values not yet used, so plain zigzag gives zeros
    // throughout.
    lehmer[j] = LehmerRankOf(kNaturalToZigzag[order[j]], free_values, 64);
    if (j > 0 && lehmer[j] != 0) last_nonzero = j;
  }
  // Shifted up by one so that a 0 entry can mark the all-zero tail.
  for (int j = 1; j <= last_nonzero; ++j) ++lehmer[j];
  for (int g = 0; g < kOrderGroups; ++g) {
    const int first = OrderGroupFirst(g);
    const int end = OrderGroupEnd(g);
    bool present = false;
    for (int j = first; j < end; ++j) present |= lehmer[j] != 0;
    WriteRawBits(writer, present, 1);
    if (!present) continue;
    for (int j = first; j < end; ++j) {
      // A piece equal to kOrderPieceContinue means more follows, so the last piece is always
      // smaller and is written even when it is 0.
      int32_t v = lehmer[j];
      for (; v >= kOrderPieceContinue; v -= kOrderPieceContinue) {
        WriteRawBits(writer, kOrderPieceContinue, kOrderPieceBits);
      }
      WriteRawBits(writer, v, kOrderPieceBits);
    }
  }
}

}  // namespace vorpex
