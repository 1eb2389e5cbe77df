// Clustering of the coding contexts' histograms: contexts with alike
// statistics share one histogram. Every constant, comparison and tie-break
// decides the output bytes.
#ifndef VORPEX_ENC_HISTOGRAM_CLUSTERING_H_
#define VORPEX_ENC_HISTOGRAM_CLUSTERING_H_

#include <cstdint>
#include <vector>

#include "enc/word_stream_writer.h"

namespace vorpex {

// Estimated bits of writing the histogram and the symbols counted in it.
double HistogramCost(const int32_t* counts, int32_t total);

inline double SymbolHistogramCost(const SymbolHistogram& h) {
  return HistogramCost(h.counts, h.total);
}

// Merges the histograms that symbols[0 .. num_symbols - 1] (a slice of the
// context map) refer to; rewrites the slice and returns the number of
// distinct ids left in it.
int GreedyMergeHistograms(std::vector<SymbolHistogram>* clustered,
                          std::vector<int32_t>* cluster_sizes,
                          int32_t* symbols, int num_symbols, int max_clusters);

// Moves each input histogram (parallel to symbols) to the cluster where it
// costs least, then rebuilds those clusters' counts.
void ReassignHistograms(const SymbolHistogram* inputs, int num,
                        std::vector<SymbolHistogram>* clustered,
                        int32_t* symbols);

// Ids in order of first use; clustered keeps exactly the used histograms.
void RenumberContextMap(std::vector<SymbolHistogram>* clustered,
                        std::vector<int32_t>* context_map);

}  // namespace vorpex

#endif  // VORPEX_ENC_HISTOGRAM_CLUSTERING_H_
