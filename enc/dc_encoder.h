// The DC coefficient coder: residuals after prediction, then per block the
// empty flag, zero flag, sign, magnitude class (rANS) and magnitude bits.
#ifndef VORPEX_ENC_DC_ENCODER_H_
#define VORPEX_ENC_DC_ENCODER_H_

#include "enc/compression_state.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

// Any image may reach the encoder, not only a parsed one: true when every
// block the passes visit lies inside its component's coefficients, in the
// layout the MCU grid gives.
bool CoefficientGeometryMatches(const JpegImage& jpg);

// Fills state->dc_residuals; false, with its message, for a residual
// outside -2054..2054, and without one when the components' block layout
// does not match the MCU grid and their coefficients.
bool ComputeDcResiduals(const JpegImage& jpg, CompressionState* state);

// Codes every block's DC into `writer` (state->dc_stream in its start
// value); fills block_empty_flags and the DC histograms 0 .. 9 x
// num_components - 1.
void EncodeDcCoefficients(int mcus_across, int mcus_down, int num_components,
                          const int* h_samp_factors, const int* v_samp_factors,
                          const int16_t* const* residuals,
                          const int16_t* const* coefficients,
                          std::vector<uint8_t>* block_empty_flags,
                          CompressionState* state, WordStreamWriter* writer);

}  // namespace vorpex

#endif  // VORPEX_ENC_DC_ENCODER_H_
