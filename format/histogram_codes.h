// The static codes and limits of the histogram section that its writer and
// reader share: the context map's code-length alphabet, the prefix codes of
// a histogram's length and log counts, and the context-group counts.
#ifndef VORPEX_FORMAT_HISTOGRAM_CODES_H_
#define VORPEX_FORMAT_HISTOGRAM_CODES_H_

#include <cstddef>
#include <cstdint>

#include "format/bit_model.h"
#include "format/coefficient_order.h"

namespace vorpex {

// The 3-bit count field of the map holds k <= 7, so n - 1 < 2^8.
constexpr int kMaxHistograms = 256;
// Zero-run symbols: the writer uses up to 6, the 4-bit field allows 16.
constexpr int kMaxWrittenRunPrefix = 6;
constexpr int kMaxRunPrefix = 16;
constexpr int kMaxContextMapAlphabet = kMaxHistograms + kMaxRunPrefix;

// Symbols of the code-length alphabet: lengths 0..15, then the two repeats.
constexpr int kNumCodeLengthSymbols = 18;
constexpr int kMaxMapCodeLength = 15;
constexpr int kMaxCodeLengthCodeLength = 5;

// A static prefix code word as the plain bit field that carries it.
struct StaticCodeField {
  uint8_t value;
  uint8_t width;
};

// The order in which the code lengths of the code-length symbols are sent.
extern const uint8_t kCodeLengthOrder[kNumCodeLengthSymbols];
// The fixed code of one code-length code length 0..5.
extern const StaticCodeField kCodeLengthLengthCode[6];
// Histogram length f = 3..18, indexed by f - 3.
constexpr int kMinHistogramLength = 3;
extern const StaticCodeField kHistogramLengthCode[16];
// Log count 0..10: 0 for a zero count, else floor(log2 count) + 1.
constexpr int kMaxLogCount = 10;
extern const StaticCodeField kLogCountCode[kMaxLogCount + 1];

// One DC group per component, then each component's AC groups; codes must
// be 0..6.
inline uint32_t NumContextGroups(const int32_t* codes, size_t num_components) {
  uint32_t groups = static_cast<uint32_t>(num_components);
  for (size_t c = 0; c < num_components; ++c) {
    groups += static_cast<uint32_t>(kAcContextCount[codes[c]]);
  }
  return groups;
}

}  // namespace vorpex

#endif  // VORPEX_FORMAT_HISTOGRAM_CODES_H_
