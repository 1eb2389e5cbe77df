// The histogram section: context-size codes, context map and the
// normalised counts of every clustered histogram; fills the rANS tables the
// streams are finished with.
#ifndef VORPEX_ENC_HISTOGRAM_ENCODE_H_
#define VORPEX_ENC_HISTOGRAM_ENCODE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "enc/compression_state.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

// Content callback: *length holds the room on entry and the bytes written
// on return; false when the content does not fit (nothing is written past
// out + room), or when the state breaks the section's limits (no histogram
// or more than 256, a map value outside them, a context-size code above 6).
bool WriteHistogramSection(const JpegImage& image, CompressionState* state,
                           uint8_t* out, size_t* length);

// The pieces below append through the section bit writer: the byte at
// *bit_pos / 8 must have its bits from *bit_pos % 8 up clear, and 8 bytes
// of room must follow the last bit.

// Map values must lie in 0 .. num_histograms - 1.
void WriteContextMap(const std::vector<int32_t>& context_map,
                     int num_histograms, uint32_t* bit_pos, uint8_t* out);

// Normalises a copy of the counts, fills table from it and appends it.
void StoreHistogram(const SymbolHistogram& histogram, RansEncodeTable* table,
                    uint32_t* bit_pos, uint8_t* out);

// Rescales counts[0 .. length - 1] (length at most kAlphabetSize) to sum to
// 2^precision_bits, every used symbol keeping at least 1. symbols receives
// the first four used symbols; omitted_symbol, which takes the rounding
// remainder, is set only when two or more symbols are used.
void NormalizeCounts(int32_t* counts, int32_t* omitted_symbol, int length,
                     int precision_bits, int* num_symbols, int32_t* symbols);

// The two rounding rules of NormalizeCounts; false when the remainder leaves
// the omitted symbol without a positive count.
bool NormalizeRoundNearest(const float* targets, int max_symbol,
                           int table_size, int32_t* omitted_symbol,
                           int32_t* counts);
bool NormalizeRoundCumulative(const float* targets, int max_symbol,
                              int table_size, int32_t* omitted_symbol,
                              int32_t* counts);

// Appends one histogram normalised by NormalizeCounts.
void EncodeCounts(const int32_t* counts, int32_t omitted_symbol,
                  int num_symbols, const int32_t* symbols, uint32_t* bit_pos,
                  uint8_t* out);

}  // namespace vorpex

#endif  // VORPEX_ENC_HISTOGRAM_ENCODE_H_
