// The DC stream decoder behind ReadDcSection.
#ifndef VORPEX_DEC_DC_DECODER_H_
#define VORPEX_DEC_DC_DECODER_H_

#include <cstdint>
#include <vector>

#include "dec/word_stream_reader.h"

namespace vorpex {

// Restores coefficient 0 of every block (arrays of mcus_across x h by
// mcus_down x v blocks, at most 4 components) and block_empty_flags. The
// caller guarantees that context_map covers the DC contexts 0 .. 9 x
// num_components - 1 and that each of them names one of `tables`. True
// exactly when the stream ends in the rANS start state without reading
// past its payload.
bool DecodeDcCoefficients(int mcus_across, int mcus_down, int num_components,
                          const int* h_samp_factors, const int* v_samp_factors,
                          const uint8_t* context_map,
                          const RansDecodeTable* tables,
                          int16_t* const* coefficients,
                          std::vector<uint8_t>* block_empty_flags,
                          WordStreamReader* reader);

}  // namespace vorpex

#endif  // VORPEX_DEC_DC_DECODER_H_
