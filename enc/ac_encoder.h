// The AC coefficient coder and the entry point of the coefficient pass.
#ifndef VORPEX_ENC_AC_ENCODER_H_
#define VORPEX_ENC_AC_ENCODER_H_

#include <cstdint>
#include <vector>

#include "enc/compression_state.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

// The coefficient pass: the DC coder, then the AC coder, then the
// clustering of the histograms. state->dc_residuals must be filled. False
// when a component's quant_ref names no table, or an AC magnitude exceeds
// 2054 (the largest the alphabet codes), before anything is coded.
bool EncodeCoefficients(const JpegImage& jpg, CompressionState* state);

// Codes the AC coefficients of every non-empty block into `writer` (in its
// start value) and leaves context_size_codes, num_contexts, histograms,
// clustered_histograms and context_map filled for the histogram section.
// Per component (1..4): sampling factors, mcus_across x mcus_down x h x v
// blocks of coefficients, and 64 quantisation values (1..65535). Every AC
// magnitude must be at most 2054; block_empty_flags holds one entry per
// block in DC coding order.
void EncodeAcCoefficients(int mcus_across, int mcus_down, int num_components,
                          const int* h_samp_factors, const int* v_samp_factors,
                          const int16_t* const* coefficients,
                          const int32_t* const* quant_values,
                          const std::vector<uint8_t>& block_empty_flags,
                          std::vector<int32_t>* context_size_codes,
                          CompressionState* state, WordStreamWriter* writer);

// value (0..63) most significant bit first through a binary tree of 63
// models: node 1 is the root, models[node - 1] codes the bit below it.
void EncodeSixBitValue(WordStreamWriter* writer, AdaptiveBitModel* models,
                       int32_t value);

}  // namespace vorpex

#endif  // VORPEX_ENC_AC_ENCODER_H_
