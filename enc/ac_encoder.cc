#include "enc/ac_encoder.h"

namespace vorpex {

// Not built yet.
bool EncodeCoefficients(const JpegImage&, CompressionState*) { return false; }

}  // namespace vorpex
