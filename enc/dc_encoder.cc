#include "enc/dc_encoder.h"

namespace vorpex {

// Not built yet.
bool ComputeDcResiduals(const JpegImage&, CompressionState*) { return false; }

void EncodeDcCoefficients(int, int, int, const int*, const int*,
                          const int16_t* const*, const int16_t* const*,
                          std::vector<uint8_t>*, CompressionState*,
                          WordStreamWriter*) {}

}  // namespace vorpex
