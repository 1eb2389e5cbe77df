// The AC coefficient coder and the entry point of the coefficient pass.
#ifndef VORPEX_ENC_AC_ENCODER_H_
#define VORPEX_ENC_AC_ENCODER_H_

#include "enc/compression_state.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

// The coefficient pass: the DC coder, then the AC coder, then the
// clustering of the histograms. state->dc_residuals must be filled. False
// when a component's quant_ref names no table, or an AC magnitude exceeds
// 2054 (the largest the alphabet codes), before anything is coded.
bool EncodeCoefficients(const JpegImage& jpg, CompressionState* state);

}  // namespace vorpex

#endif  // VORPEX_ENC_AC_ENCODER_H_
