// rANS tables for coder tests that run without the histogram section: any
// counts normalised to 1024 with every used symbol at least 1 make a valid
// pair of tables, so a coder round trip needs nothing else.
#ifndef VORPEX_TESTS_STREAM_TEST_UTIL_H_
#define VORPEX_TESTS_STREAM_TEST_UTIL_H_

#include <cstdint>
#include <vector>

#include "dec/word_stream_reader.h"
#include "enc/word_stream_writer.h"

namespace vorpex {

inline void MakeTestRansTables(const SymbolHistogram& h, RansEncodeTable* enc,
                               RansDecodeTable* dec) {
  int32_t freq[kAlphabetSize] = {};
  if (h.total == 0) {
    freq[0] = kRansPrecision;
  } else {
    int32_t sum = 0, largest = 0;
    for (int s = 0; s < kAlphabetSize; ++s) {
      if (h.counts[s] == 0) continue;
      freq[s] = static_cast<int32_t>(static_cast<int64_t>(h.counts[s]) *
                                     kRansPrecision / h.total);
      if (freq[s] < 1) freq[s] = 1;
      sum += freq[s];
      if (freq[s] > freq[largest]) largest = s;
    }
    freq[largest] += static_cast<int32_t>(kRansPrecision) - sum;
  }
  uint32_t start = 0;
  for (int s = 0; s < kAlphabetSize; ++s) {
    enc->symbols[s].freq = static_cast<uint16_t>(freq[s]);
    enc->symbols[s].start = static_cast<uint16_t>(start);
    SetRansDecodeSymbol(dec, s, start, freq[s]);
    start += freq[s];
  }
}

// One table per histogram and the identity context map.
inline void MakeTestRansTables(const std::vector<SymbolHistogram>& histograms,
                               std::vector<int32_t>* context_map,
                               std::vector<RansEncodeTable>* enc,
                               std::vector<RansDecodeTable>* dec) {
  context_map->resize(histograms.size());
  enc->resize(histograms.size());
  dec->resize(histograms.size());
  for (size_t i = 0; i < histograms.size(); ++i) {
    (*context_map)[i] = static_cast<int32_t>(i);
    MakeTestRansTables(histograms[i], &(*enc)[i], &(*dec)[i]);
  }
}

}  // namespace vorpex

#endif  // VORPEX_TESTS_STREAM_TEST_UTIL_H_
