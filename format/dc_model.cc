/*
 * Gives a component's DC coding its starting models and neighbour rows, and counts an image's
 * blocks.
 */
#include "format/dc_model.h"

namespace vorpex {

void InitDcModels(DcCoderState* s) {
  // Total is prob times count, so a first 0 bit gives 661 / 4 = 165.
  s->zero_model = {135, 3, 405};
  for (AdaptiveBitModel& m : s->empty_models) m = {74, 3, 222};
  for (AdaptiveBitModel& m : s->sign_models) m = {128, 3, 384};
  for (AdaptiveBitModel& m : s->mantissa_models) m = {150, 3, 450};
}

void InitDcCoderState(int32_t blocks_per_row, DcCoderState* s) {
  s->blocks_per_row = blocks_per_row;
  InitDcModels(s);
  const size_t n = static_cast<size_t>(blocks_per_row);
  s->nonempty_row.assign(n + 1, 1);
  // DcMagnitudeContext reads slots x to x + 3, at most n + 2.
  s->magnitude_row.assign(n + 3, 0);
  s->sign_row.assign(n + 1, 0);
}

uint64_t DcTotalBlocks(int32_t mcus_across, int32_t mcus_down,
                       int num_components, const int* h_samp_factors,
                       const int* v_samp_factors) {
  uint64_t total = 0;
  for (int c = 0; c < num_components; ++c) {
    // Widened first, so the whole product is taken in 64 bits.
    total += static_cast<uint64_t>(mcus_across) * mcus_down *
             h_samp_factors[c] * v_samp_factors[c];
  }
  return total;
}

}  // namespace vorpex
