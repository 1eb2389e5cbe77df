// The backward rANS pass's view of one symbol of one cluster, shared with
// the tests that hold its division to the exact one.
#ifndef VORPEX_ENC_RANS_PASS_INTERNAL_H_
#define VORPEX_ENC_RANS_PASS_INTERNAL_H_

#include <cstdint>

#include "enc/word_stream_writer.h"
#include "format/bit_model.h"

namespace vorpex {

// Before its symbol is encoded the state x is below freq << 22 (and 2^32),
// so x / freq = (x * reciprocal) >> 42 exactly with reciprocal =
// ceil(2^42 / freq): the reciprocal's rounding error is below freq <= 2^10
// and x below 2^32, so x times that error stays under 2^42, and the whole
// product under 2^64. A multiply where a division was; the remainder folds
// into x + q * (1024 - freq). The state emits a word first when it is at
// least freq << 22: above emit_above, which fits 32 bits even for 1024.
struct RansPassSymbol {
  uint64_t reciprocal;
  uint32_t emit_above;
  uint16_t bias;
  uint16_t complement;
};
static_assert(sizeof(RansPassSymbol) == 16, "an entry's index is a shift");

constexpr int kRansReciprocalShift = 32 + kRansPrecisionBits;

inline RansPassSymbol MakeRansPassSymbol(const RansEncodeSymbol& s) {
  RansPassSymbol p;
  const uint64_t freq = s.freq;
  // A symbol without a frequency never occurs in a stream.
  p.reciprocal = freq == 0 ? 0
                           : ((uint64_t{1} << kRansReciprocalShift) + freq - 1) /
                                 freq;
  p.emit_above = static_cast<uint32_t>((freq << 22) - 1);
  p.bias = s.start;
  p.complement = static_cast<uint16_t>(kRansPrecision - s.freq);
  return p;
}

// x / freq for x below freq << 22.
inline uint32_t RansPassQuotient(uint32_t x, const RansPassSymbol& s) {
  return static_cast<uint32_t>((static_cast<uint64_t>(x) * s.reciprocal) >>
                               kRansReciprocalShift);
}

}  // namespace vorpex

#endif  // VORPEX_ENC_RANS_PASS_INTERNAL_H_
