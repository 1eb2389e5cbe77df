#include "enc/histogram_clustering.h"

#include <set>

namespace vorpex {

// Placeholder until the clustering is built: nothing merges, which is a
// valid (if larger) clustering.
double HistogramCost(const int32_t*, int32_t) { return 0; }

int GreedyMergeHistograms(std::vector<SymbolHistogram>*,
                          std::vector<int32_t>*, int32_t* symbols,
                          int num_symbols, int) {
  return static_cast<int>(
      std::set<int32_t>(symbols, symbols + num_symbols).size());
}

void ReassignHistograms(const SymbolHistogram*, int,
                        std::vector<SymbolHistogram>*, int32_t*) {}

void RenumberContextMap(std::vector<SymbolHistogram>* clustered,
                        std::vector<int32_t>* context_map) {
  std::vector<int32_t> renumbered(clustered->size(), -1);
  std::vector<SymbolHistogram> copy = *clustered;
  int32_t next = 0;
  for (int32_t& id : *context_map) {
    if (renumbered[id] < 0) {
      renumbered[id] = next;
      (*clustered)[next] = copy[id];
      ++next;
    }
    id = renumbered[id];
  }
  clustered->resize(next);
}

}  // namespace vorpex
