// Clustering of the coding contexts' histograms: contexts with alike
// statistics share one histogram. Every constant, comparison and tie-break
// decides the output bytes.
#ifndef VORPEX_ENC_HISTOGRAM_CLUSTERING_H_
#define VORPEX_ENC_HISTOGRAM_CLUSTERING_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "enc/word_stream_writer.h"

namespace vorpex {

// log2(v) as the nearest float, entry 0 = 0 (enc/log2_table.cc, generated).
extern const float kLog2Table[256];

// Counts and cluster sizes are mostly small: a lookup instead of log2.
inline double ApproxLog2(uint64_t v) {
  return v < 256 ? static_cast<double>(kLog2Table[v])
                 : std::log2(static_cast<double>(v));
}

// Estimated bits of writing the histogram and the symbols counted in it;
// always an integer value.
double HistogramCost(const int32_t* counts, int32_t total);

inline double SymbolHistogramCost(const SymbolHistogram& h) {
  return HistogramCost(h.counts, h.total);
}

// A candidate merge of two cluster ids, first_id < second_id; cost_change
// is the estimated change of the total cost (negative saves bits).
struct MergePair {
  int32_t first_id;
  int32_t second_id;
  double merged_cost;
  double cost_change;
};

// Evaluates merging ids a and b and queues the pair when it could become
// the best; queue[0] is always the best pair, the rest are unordered.
void PairMergeCost(const std::vector<SymbolHistogram>& clustered,
                   const std::vector<int32_t>& cluster_sizes, int32_t a,
                   int32_t b, std::vector<MergePair>* queue);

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
