// The AC coefficient decoder: the mirror of the AC coder, event for event.
#ifndef VORPEX_DEC_AC_DECODER_H_
#define VORPEX_DEC_AC_DECODER_H_

#include <cstdint>

#include "dec/word_stream_reader.h"
#include "format/bit_model.h"

namespace vorpex {

// Per component (1..4): sampling factors, 64 quantisation values
// (1..65535), context-size code (0..6) and coefficients of mcus_across x
// mcus_down x h x v blocks. context_map covers every context index of the
// components' groups, each entry below the number of tables;
// block_empty_flags has one entry per block in DC coding order. ReadAcSection
// checks all of this before it calls here. The AC positions must be 0 on
// entry, as in a freshly sized image: only non-zero values are stored, and
// a zero only at the DC's position when a hostile order names it again.
// True when the stream ends as the encoder left it.
bool DecodeAcCoefficients(int mcus_across, int mcus_down, int num_components,
                          const int* h_samp_factors, const int* v_samp_factors,
                          const int32_t* const* quant_values,
                          const int32_t* context_size_codes,
                          const uint8_t* context_map,
                          const RansDecodeTable* rans_tables,
                          const uint8_t* block_empty_flags,
                          int16_t* const* coefficients,
                          WordStreamReader* reader);

// Always true; a stream not written by the encoder may yield an order that
// repeats position 0, which is still safe to use.
bool ReadCoefficientOrder(int32_t* order, WordStreamReader* reader);

int32_t DecodeSixBitValue(AdaptiveBitModel* models, BitRangeDecoder* decoder,
                          WordStreamReader* reader);

}  // namespace vorpex

#endif  // VORPEX_DEC_AC_DECODER_H_
