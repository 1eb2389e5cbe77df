/*
 * Turns DC coefficients into prediction residuals, then codes these as flag, sign and magnitude
 * entries of the DC stream. ComputeDcResiduals checks the block layout first and leaves the
 * residuals in the CompressionState; EncodeDcCoefficients repeats neither check and relies on both
 * having passed. While coding, each component keeps rows of context about blocks already coded,
 * updated in place from left to right. The pass also records which blocks are empty, and the AC
 * coder takes those flags as input, so DC coding has to come first.
 */
#include "enc/dc_encoder.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "format/dc_model.h"
#include "format/magnitude_code.h"

namespace vorpex {
namespace {

// At most 6 entries per block (4 coded bits, a symbol, a raw word); the
// margin lets the block loop append without checking.
constexpr size_t kFreeEntries = 1024;

// An OR over all 63 values vectorises; an early exit would not.
bool AcIsZero(const int16_t* block) {
  uint32_t any = 0;
  for (int k = 1; k < 64; ++k) any |= static_cast<uint16_t>(block[k]);
  return any == 0;
}

}  // namespace

bool CoefficientGeometryMatches(const JpegImage& jpg) {
  if (jpg.mcus_across < 1 || jpg.mcus_down < 1) return false;
  for (const JpegFrameComponent& c : jpg.components) {
    if (c.h_samp_factor < 1 || c.v_samp_factor < 1) return false;
    // Widened before multiplying, as the product may exceed 32 bits. With 10 x 5 MCUs and factors
    // 2 x 1, the component must have 20 x 5 = 100 blocks and at least 6400 coefficients.
    const int64_t across = int64_t{jpg.mcus_across} * c.h_samp_factor;
    const int64_t down = int64_t{jpg.mcus_down} * c.v_samp_factor;
    if (c.blocks_across != across || c.blocks_down != down ||
        c.block_count != across * down ||
        c.coefficients.size() < 64 * static_cast<uint64_t>(across * down)) {
      return false;
    }
  }
  return true;
}

bool ComputeDcResiduals(const JpegImage& jpg, CompressionState* state) {
  if (!CoefficientGeometryMatches(jpg)) return false;
  state->dc_residuals.resize(jpg.components.size());
  for (size_t ci = 0; ci < jpg.components.size(); ++ci) {
    const JpegFrameComponent& c = jpg.components[ci];
    std::vector<int16_t>& residuals = state->dc_residuals[ci];
    residuals.resize(static_cast<size_t>(c.block_count));
    const int16_t* coef = c.coefficients.data();
    size_t b = 0;
    for (int32_t y = 0; y < c.blocks_down; ++y) {
      for (int32_t x = 0; x < c.blocks_across; ++x, ++b) {
        const int16_t* dc = coef + 64 * b;
        // The predictor gets a pointer into the unmodified coefficients, so residuals go to an
        // array of their own. The two flags are false in the first column and row, where no left
        // or upper neighbour exists.
        const int32_t r =
            *dc - PredictDc(dc, x > 0, y > 0, c.blocks_across);
        // The limit also makes the narrowing to int16 below exact. After a failure the residuals
        // of earlier blocks remain in state, incomplete.
        if (std::abs(r) > kMaxCodedMagnitude) {
          std::cerr << "Invalid DC coefficient: " << *dc
                    << " after prediction: " << r;
          return false;
        }
        residuals[b] = static_cast<int16_t>(r);
      }
    }
  }
  return true;
}

void EncodeDcCoefficients(int mcus_across, int mcus_down, int num_components,
                          const int* h_samp_factors, const int* v_samp_factors,
                          const int16_t* const* residuals,
                          const int16_t* const* coefficients,
                          std::vector<uint8_t>* block_empty_flags,
                          CompressionState* state, WordStreamWriter* writer) {
  // num_components must not exceed this array's size; EncodeCoefficients checks that before the
  // call.
  DcCoderState coders[kMaxComponents];
  for (int c = 0; c < num_components; ++c) {
    InitDcCoderState(mcus_across * h_samp_factors[c], &coders[c]);
  }
  const uint64_t total_blocks =
      DcTotalBlocks(mcus_across, mcus_down, num_components, h_samp_factors,
                    v_samp_factors);
  block_empty_flags->resize(total_blocks);
  state->num_contexts = num_components;
  state->histograms.resize(static_cast<size_t>(kContextsPerGroup) *
                           num_components);
  // A starting size of three entries per block, half the worst case; KeepFreeEntries in the loop
  // covers denser content.
  writer->entries.resize(3 * total_blocks + 128);
  SymbolHistogram* histograms = state->histograms.data();
  uint8_t* flags = block_empty_flags->data();

  ForEachDcBlockRow(
      mcus_across, mcus_down, num_components, h_samp_factors, v_samp_factors,
      [&](int c, int32_t y, size_t first) {
        DcCoderState& s = coders[c];
        // Residuals and coefficients are stored in the component's raster order, whereas `first`
        // is the row's place in coding order across all components.
        const size_t row_start = static_cast<size_t>(y) * s.blocks_per_row;
        const int16_t* res = residuals[c] + row_start;
        const int16_t* coef = coefficients[c] + 64 * row_start;
        uint32_t* nonempty_row = s.nonempty_row.data();
        int32_t* magnitude_row = s.magnitude_row.data();
        int32_t* sign_row = s.sign_row.data();
        WordStreamCursor cursor = OpenWordStream(writer);
        for (int32_t x = 0; x < s.blocks_per_row; ++x) {
          // Shifted by one so that slot l - 1 exists for x = 0. Slot l - 1 already describes the
          // left neighbour, while slot l keeps the value from the row above until this block
          // overwrites it.
          const int32_t l = x + 1;
          KeepFreeEntries(writer, &cursor, kFreeEntries);
          const int32_t r = res[x];
          const uint32_t nonempty = r != 0 || !AcIsZero(coef + 64 * x);
          EncodeFlagBit(&cursor,
                        &s.empty_models[nonempty_row[l - 1] + nonempty_row[l]],
                        nonempty);
          nonempty_row[l] = nonempty;
          flags[first + x] = static_cast<uint8_t>(!nonempty);
          // An empty block needs no further entry, since its residual is known to be 0.
          if (nonempty) EncodeFlagBit(&cursor, &s.zero_model, r == 0);
          if (r != 0) {
            const int m = DcMagnitudeContext(s, l);
            // Upper sign code times 3 plus left sign code: 2 above and 1 on the left select model
            // 7.
            EncodeBit(&cursor, &s.sign_models[3 * sign_row[l] + sign_row[l - 1]],
                      r < 0);
            const MagnitudeCode code =
                EncodeMagnitude(static_cast<uint32_t>(std::abs(r)));
            // Component 2 with magnitude context 4 counts in histogram 9 x 2 + 4 = 22.
            AddRansSymbol(&cursor, histograms, kContextsPerGroup * c + m,
                          code.symbol);
            const int e = code.exponent;
            if (e > 0) {
              // Only the top mantissa bit is modelled: for e = 3 that is bit 2 with
              // mantissa_models[2], and two raw bits follow.
              EncodeBit(&cursor, &s.mantissa_models[e - 1],
                        (code.mantissa >> (e - 1)) & 1);
              if (e >= 2) WriteRawBits(&cursor, code.mantissa, e - 1);
            }
          }
          // Updated for zero residuals too, or the next row would see stale neighbours, and only
          // after the contexts above have been read.
          sign_row[l] = DcSignCode(r);
          magnitude_row[l + 1] = std::abs(r);
        }
        CloseWordStream(cursor, writer);
      });
}

}  // namespace vorpex
