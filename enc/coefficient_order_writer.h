// The encoder's choice of a component's coefficient order and context-size
// estimate, and the order's form in the AC stream.
#ifndef VORPEX_ENC_COEFFICIENT_ORDER_WRITER_H_
#define VORPEX_ENC_COEFFICIENT_ORDER_WRITER_H_

#include <cstdint>

#include "enc/word_stream_writer.h"

namespace vorpex {

// Positions that are non-zero most often come first (ties in zigzag order);
// adds the component's coefficient estimate to *estimate. Only components
// of at least 1024 blocks are sampled, every fifth block.
void ChooseCoefficientOrder(const int16_t* coefficients, int32_t block_count,
                            int32_t* order_out, int32_t* estimate);

// Raw bits into the AC stream; order is a permutation of 0..63 with
// order[0] = 0.
void WriteCoefficientOrder(const int32_t* order, WordStreamWriter* writer);

}  // namespace vorpex

#endif  // VORPEX_ENC_COEFFICIENT_ORDER_WRITER_H_
