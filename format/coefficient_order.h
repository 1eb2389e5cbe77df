// What the AC coder's two directions share about a component's coefficient
// order and its context-size code: how many AC context groups each code
// buys, and the layout of the order in the AC stream.
#ifndef VORPEX_FORMAT_COEFFICIENT_ORDER_H_
#define VORPEX_FORMAT_COEFFICIENT_ORDER_H_

#include <cstdint>

namespace vorpex {

constexpr int kNumContextSizeCodes = 7;

// AC context groups of a component, by its context-size code.
constexpr int32_t kAcContextCount[kNumContextSizeCodes] = {8,   15,  31, 61,
                                                           120, 231, 412};

// Context-size code by floor(log2(estimate + 1)): larger components can
// feed finer contexts.
constexpr int32_t kContextSizeByLog2[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6};

// x = 0 counts as 1.
inline int32_t ContextSizeCode(uint32_t x) {
  if (x == 0) x = 1;
  return kContextSizeByLog2[31 - __builtin_clz(x)];
}

// The order travels as four groups of Lehmer entries (1..15, 16..31,
// 32..47, 48..63), each behind a presence bit, every entry in 3-bit pieces
// where a piece of 7 continues the entry.
constexpr int kOrderGroups = 4;
constexpr int kOrderPieceBits = 3;
constexpr int32_t kOrderPieceContinue = 7;

inline int OrderGroupFirst(int g) { return g == 0 ? 1 : 16 * g; }
inline int OrderGroupEnd(int g) { return 16 * g + 16; }

}  // namespace vorpex

#endif  // VORPEX_FORMAT_COEFFICIENT_ORDER_H_
