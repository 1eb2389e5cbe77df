// The clustering's calling sequence as the AC coder runs it, and random
// histograms shaped like real magnitude statistics, for the clustering
// tests and the clustering benchmark. The real sequence lives in the AC
// coder; this copy only drives the functions.
#ifndef VORPEX_TESTS_CLUSTERING_TEST_UTIL_H_
#define VORPEX_TESTS_CLUSTERING_TEST_UTIL_H_

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "enc/histogram_clustering.h"

namespace vorpex {
namespace testing {

struct ClusteringRun {
  std::vector<SymbolHistogram> clustered;
  std::vector<int32_t> context_map;
  bool whole_map_merged = false;
  bool reassigned = false;
};

// histograms: 9 per group; the DC groups (one per component) come first,
// then ac_groups[c] groups of each component c.
inline ClusteringRun RunClusteringSequence(
    const std::vector<SymbolHistogram>& histograms, int num_components,
    const std::vector<int>& ac_groups) {
  ClusteringRun run;
  const int n = static_cast<int>(histograms.size());
  run.clustered = histograms;
  for (SymbolHistogram& h : run.clustered) h.bit_cost = SymbolHistogramCost(h);
  run.context_map.resize(n);
  for (int i = 0; i < n; ++i) run.context_map[i] = i;
  std::vector<int32_t> sizes(n, 1);
  for (int g = 0; g < n / 9; ++g) {
    GreedyMergeHistograms(&run.clustered, &sizes, &run.context_map[9 * g], 9,
                          256);
  }
  std::vector<int> segments = {9 * num_components};
  for (int groups : ac_groups) segments.push_back(9 * groups);
  int start = 0, sum = 0;
  for (int length : segments) {
    const int r = GreedyMergeHistograms(&run.clustered, &sizes,
                                        &run.context_map[start], length, 256);
    if (r >= 2 && r <= 23) {
      ReassignHistograms(&histograms[start], length, &run.clustered,
                         &run.context_map[start]);
      run.reassigned = true;
    }
    sum += r;
    start += length;
  }
  if (sum > 256) {
    run.whole_map_merged = true;
    const int r = GreedyMergeHistograms(&run.clustered, &sizes,
                                        run.context_map.data(), n, 256);
    if (r >= 2 && r <= 23) {
      ReassignHistograms(histograms.data(), n, &run.clustered,
                         run.context_map.data());
      run.reassigned = true;
    }
  }
  RenumberContextMap(&run.clustered, &run.context_map);
  return run;
}

// Magnitude-like statistics: roughly geometric counts with a random decay
// and a log-uniform total; `empty_share` of the contexts saw no symbol, and
// `shapes` > 0 draws the decay from that many shared values, so alike
// contexts exist. As in a real image, all counts together must stay below
// 2^31 (merged totals are int32): keep num_contexts x max_total / ln(max_total)
// well under it.
inline std::vector<SymbolHistogram> RandomHistograms(int num_contexts,
                                                     uint32_t seed,
                                                     double empty_share,
                                                     int shapes,
                                                     double max_total) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> shape_decay;
  for (int s = 0; s < shapes; ++s) shape_decay.push_back(0.2 + 0.75 * unit(rng));
  std::vector<SymbolHistogram> out(num_contexts);
  for (SymbolHistogram& h : out) {
    h = SymbolHistogram{};
    if (unit(rng) < empty_share) continue;
    const double decay =
        shapes > 0 ? shape_decay[rng() % shapes] : 0.2 + 0.75 * unit(rng);
    const double total = std::exp(unit(rng) * std::log(max_total));
    double p = 1.0 - decay;
    for (int s = 0; s < kAlphabetSize; ++s, p *= decay) {
      const double expected = total * p * (0.8 + 0.4 * unit(rng));
      h.counts[s] = static_cast<int32_t>(expected);
      h.total += h.counts[s];
    }
  }
  return out;
}

}  // namespace testing
}  // namespace vorpex

#endif  // VORPEX_TESTS_CLUSTERING_TEST_UTIL_H_
