// The 18-symbol magnitude alphabet that the DC and AC coders share: symbols
// 0..7 are the magnitudes 1..8 themselves; symbol 7 + e (e = 1..10) covers
// the 2^e magnitudes from 7 + 2^e up, whose offset inside the class follows
// as one modelled top bit and e - 1 raw bits.
#ifndef VORPEX_FORMAT_MAGNITUDE_CODE_H_
#define VORPEX_FORMAT_MAGNITUDE_CODE_H_

#include <cstdint>

namespace vorpex {

// 7 + 2^10 + (2^10 - 1): the top of the class of e = 10.
constexpr int32_t kMaxCodedMagnitude = 2054;
// Magnitudes up to this one are a symbol alone.
constexpr uint32_t kDirectMagnitudes = 8;
constexpr int kMaxMagnitudeExponent = 10;

struct MagnitudeCode {
  uint32_t symbol;
  int exponent;       // 0 for the direct symbols
  uint32_t mantissa;  // magnitude - 7 - 2^exponent, below 2^exponent
};

inline int FloorLog2(uint32_t x) { return 31 - __builtin_clz(x); }

// a = 1 .. kMaxCodedMagnitude.
inline MagnitudeCode EncodeMagnitude(uint32_t a) {
  if (a <= kDirectMagnitudes) return {a - 1, 0, 0};
  const int e = FloorLog2(a - 7);
  return {static_cast<uint32_t>(7 + e), e, a - 7 - (1u << e)};
}

// Exponent of a class symbol (8 .. 17).
inline int SymbolExponent(uint32_t symbol) {
  return static_cast<int>(symbol) - 7;
}

inline uint32_t MagnitudeFromClass(int e, uint32_t top_bit,
                                   uint32_t low_bits) {
  return 7 + (1u << e) + (top_bit << (e - 1)) + low_bits;
}

}  // namespace vorpex

#endif  // VORPEX_FORMAT_MAGNITUDE_CODE_H_
