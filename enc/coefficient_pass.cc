// Apart from the AC coder so that the AC coder alone links without the DC
// coder.
#include <cstdint>
#include <vector>

#include "enc/ac_encoder.h"
#include "enc/dc_encoder.h"
#include "format/bit_model.h"
#include "jpeg/check.h"

namespace vorpex {
namespace {

// The largest magnitude of the 18-symbol alphabet.
constexpr int32_t kMaxCodableMagnitude = 2054;

// Offset by the largest magnitude, a codable value lands on 0 .. 2 x that
// as uint16 and every other one above; the DC is masked to 0. Saturating
// excesses ORed over whole blocks: the compilers make it a few vector
// instructions per block, where a running maximum of |v| stayed scalar.
bool AcCoefficientsCodable(const int16_t* coefficients, size_t blocks) {
  constexpr uint16_t kSpan = 2 * kMaxCodableMagnitude;
  uint16_t ac_lanes[64];
  ac_lanes[0] = 0;
  for (int k = 1; k < 64; ++k) ac_lanes[k] = 0xFFFF;
  uint16_t excess = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const int16_t* block = coefficients + 64 * b;
    for (int k = 0; k < 64; ++k) {
      const uint16_t t = static_cast<uint16_t>(
          (static_cast<uint16_t>(block[k]) + kMaxCodableMagnitude) &
          ac_lanes[k]);
      excess |= static_cast<uint16_t>(t > kSpan ? t - kSpan : 0);
    }
  }
  return excess == 0;
}

}  // namespace

bool EncodeCoefficients(const JpegImage& jpg, CompressionState* state) {
  const int num_components = static_cast<int>(jpg.components.size());
  if (num_components < 1 || num_components > kMaxComponents) return false;
  if (state->dc_residuals.size() != jpg.components.size() ||
      !CoefficientGeometryMatches(jpg)) {
    return false;
  }
  int h[kMaxComponents];
  int v[kMaxComponents];
  const int16_t* residuals[kMaxComponents];
  const int16_t* coefficients[kMaxComponents];
  int32_t quant[kMaxComponents][64];
  const int32_t* quant_values[kMaxComponents];
  size_t total_blocks = 0;
  for (int c = 0; c < num_components; ++c) {
    const JpegFrameComponent& comp = jpg.components[c];
    if (comp.quant_ref < 0 ||
        static_cast<size_t>(comp.quant_ref) >= jpg.quant_tables.size()) {
      return false;
    }
    const std::vector<int32_t>& q = jpg.quant_tables[comp.quant_ref].quant_values;
    if (q.size() != 64) return false;
    for (int k = 0; k < 64; ++k) {
      if (q[k] < 1 || q[k] > 65535) return false;
      quant[c][k] = q[k];
    }
    const size_t blocks = static_cast<size_t>(comp.block_count);
    if (state->dc_residuals[c].size() < blocks) return false;
    if (!AcCoefficientsCodable(comp.coefficients.data(), blocks)) return false;
    h[c] = comp.h_samp_factor;
    v[c] = comp.v_samp_factor;
    residuals[c] = state->dc_residuals[c].data();
    coefficients[c] = comp.coefficients.data();
    quant_values[c] = quant[c];
    total_blocks += blocks;
  }
  EncodeDcCoefficients(jpg.mcus_across, jpg.mcus_down, num_components, h, v,
                       residuals, coefficients, &state->block_empty_flags,
                       state, &state->dc_stream);
  if (state->block_empty_flags.size() != total_blocks) {
    ReportCheckFailure(__FILE__, __LINE__, __func__);
  }
  EncodeAcCoefficients(jpg.mcus_across, jpg.mcus_down, num_components, h, v,
                       coefficients, quant_values, state->block_empty_flags,
                       &state->context_size_codes, state, &state->ac_stream);
  return true;
}

}  // namespace vorpex
