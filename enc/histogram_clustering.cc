#include "enc/histogram_clustering.h"

#include <algorithm>
#include <cmath>

namespace vorpex {
namespace {

// Lengths of the histogram section's static codes, which HistogramCost
// models: the log-count code (log counts 0..10) and the histogram-length
// code (indexed by the length f = 3..18).
constexpr int kLogCountBits[11] = {5, 4, 4, 4, 3, 3, 2, 3, 3, 6, 6};
constexpr int kLengthBits[19] = {0, 0, 0, 8, 8, 6, 6, 6, 5, 4,
                                 3, 3, 3, 3, 3, 3, 4, 5, 7};

// Above this total the histogram section's normalisation is modelled in
// fixed point.
constexpr int32_t kSmallTotal = 1024;
constexpr uint64_t kFracBits = 22;
constexpr uint64_t kFracMask = (uint64_t{1} << kFracBits) - 1;
constexpr double kNoThreshold = 1e99;

// log2 of the normalised counts (up to 1024) and of the totals of the small
// form: the very values std::log2 returns, looked up instead of called in
// the cost's inner loop. The volatile keeps the compiler from folding them
// with its own, possibly differently rounded, log2.
// big_form_bits[v]: what a used symbol after symbol 0 adds to the bits of
// the fixed-point form when its normalised count is v < 1024.
struct Log2Cache {
  double v[kSmallTotal + 1];
  int16_t big_form_bits[kSmallTotal];
  Log2Cache() {
    for (int i = 0; i <= kSmallTotal; ++i) {
      volatile double x = i;
      v[i] = i < 256 ? static_cast<double>(kLog2Table[i]) : std::log2(x);
    }
    for (int i = 0; i < kSmallTotal; ++i) {
      const int fl = static_cast<int>(v[i]);
      big_form_bits[i] = static_cast<int16_t>(fl + kLogCountBits[fl + 1]);
    }
  }
};
const Log2Cache kLog2Cache;

inline double CachedLog2(uint64_t v) {
  return v <= static_cast<uint64_t>(kSmallTotal) ? kLog2Cache.v[v]
                                                 : ApproxLog2(v);
}

bool Better(const MergePair& p, const MergePair& q) {
  if (p.cost_change != q.cost_change) return p.cost_change < q.cost_change;
  return p.second_id - p.first_id < q.second_id - q.first_id;
}

// Whether a pair names either of the ids just merged. Both ids of a pair
// differ, and so do a and b.
inline bool Involves(const MergePair& p, int32_t a, int32_t b) {
  return (p.first_id == a) | (p.first_id == b) | (p.second_id == a) |
         (p.second_id == b);
}

// The distinct ids of a map slice, ascending.
void DistinctIds(const int32_t* symbols, int num, std::vector<int32_t>* ids) {
  ids->assign(symbols, symbols + num);
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

double SumCost(const SymbolHistogram& x, const SymbolHistogram& y) {
  int32_t counts[kAlphabetSize];
  for (int i = 0; i < kAlphabetSize; ++i) counts[i] = x.counts[i] + y.counts[i];
  return HistogramCost(counts, x.total + y.total);
}

void AddInto(SymbolHistogram* to, const SymbolHistogram& from) {
  for (int i = 0; i < kAlphabetSize; ++i) to->counts[i] += from.counts[i];
  to->total += from.total;
}

}  // namespace

double HistogramCost(const int32_t* counts, int32_t total) {
  if (total == 0) return 7;
  double entropy = 10.0 * static_cast<double>(total);
  int count = 0;
  int last = 0;
  int bits = 0;
  if (total <= kSmallTotal) {
    const double norm = 10.0 - CachedLog2(static_cast<uint64_t>(total));
    if (counts[0] > 0) {
      entropy -= counts[0] * (CachedLog2(counts[0]) + norm);
      count = 1;
    }
    for (int i = 1; i < kAlphabetSize; ++i) {
      if (counts[i] > 0) {
        const double lc = CachedLog2(counts[i]) + norm;
        const int fl = std::min(static_cast<int>(lc), 9);
        entropy -= counts[i] * lc;
        bits += ((fl + 1) >> 1) + kLogCountBits[fl + 1];
        ++count;
        last = i;
      } else {
        bits += 5;
      }
    }
    // Also covers counts that do not add up to total: never a read of last
    // before it is set.
    if (count <= 1) return 7;
  } else {
    for (int i = 0; i < kAlphabetSize; ++i) {
      if (counts[i] > 0) {
        ++count;
        last = i;
      }
    }
    if (count <= 1) return 7;
    const uint64_t t = static_cast<uint64_t>(total);
    const uint64_t length = static_cast<uint64_t>(last) + 1;
    const uint64_t max0 = (t * length) >> 10;
    const uint64_t max1 = (max0 * length) >> 10;
    const uint64_t min_base = static_cast<uint32_t>((t + max0 + max1) >> 10);
    const uint64_t big_t = t + min_base * static_cast<uint64_t>(count);
    const uint64_t mult = (uint64_t{1} << 32) / big_t;
    const uint64_t err = (uint64_t{1} << 32) % big_t;
    uint64_t carry = err < (uint64_t{1} << kFracBits)
                         ? err + (((uint64_t{1} << kFracBits) - err) >> 1)
                         : err;
    if (counts[0] > 0) {
      const uint64_t c = (counts[0] + min_base) * mult + carry;
      entropy -= counts[0] * CachedLog2(c >> kFracBits);
      carry = c & kFracMask;
    }
    for (int i = 1; i <= last; ++i) {
      if (counts[i] > 0) {
        const uint64_t c = (counts[i] + min_base) * mult + carry;
        const uint64_t v = c >> kFracBits;
        // Two lookups for the counts a histogram has; anything else takes
        // the way the cost's definition spells out.
        if (v < static_cast<uint64_t>(kSmallTotal)) {
          entropy -= counts[i] * kLog2Cache.v[v];
          bits += kLog2Cache.big_form_bits[v];
        } else {
          const double lc = CachedLog2(v);
          // A used symbol after symbol 0 never reaches 1024 here, so
          // fl <= 9.
          const int fl = static_cast<int>(lc);
          entropy -= counts[i] * lc;
          bits += fl + kLogCountBits[fl + 1];
        }
        carry = c & kFracMask;
      } else {
        bits += 5;
      }
    }
  }
  const double e = std::trunc(entropy);
  if (count == 2) return e + 23;
  return e + bits + kLengthBits[last + 1] + 1;
}

void PairMergeCost(const std::vector<SymbolHistogram>& clustered,
                   const std::vector<int32_t>& cluster_sizes, int32_t a,
                   int32_t b, std::vector<MergePair>* queue) {
  if (a == b) return;
  if (b < a) std::swap(a, b);
  const int32_t sa = cluster_sizes[a];
  const int32_t sb = cluster_sizes[b];
  const SymbolHistogram& ha = clustered[a];
  const SymbolHistogram& hb = clustered[b];
  double cost_change =
      0.5 * (sa * ApproxLog2(static_cast<uint64_t>(sa)) +
             sb * ApproxLog2(static_cast<uint64_t>(sb)) -
             (sa + sb) * ApproxLog2(static_cast<uint64_t>(sa) + sb)) -
      ha.bit_cost - hb.bit_cost;
  double merged_cost;
  if (ha.total == 0) {
    merged_cost = hb.bit_cost;
  } else if (hb.total == 0) {
    merged_cost = ha.bit_cost;
  } else {
    const double threshold =
        queue->empty() ? kNoThreshold
                       : std::max(0.0, (*queue)[0].cost_change);
    merged_cost = SumCost(ha, hb);
    if (!(merged_cost < threshold - cost_change)) return;
  }
  cost_change += merged_cost;
  const MergePair pair{a, b, merged_cost, cost_change};
  if (!queue->empty() && Better(pair, (*queue)[0])) {
    queue->push_back((*queue)[0]);
    (*queue)[0] = pair;
  } else {
    queue->push_back(pair);
  }
}

int GreedyMergeHistograms(std::vector<SymbolHistogram>* clustered,
                          std::vector<int32_t>* cluster_sizes,
                          int32_t* symbols, int num_symbols,
                          int max_clusters) {
  std::vector<int32_t> clusters;
  DistinctIds(symbols, num_symbols, &clusters);
  const size_t k = clusters.size();
  std::vector<MergePair> queue;
  // At most one pair per two live ids is queued at any time: no regrowth.
  queue.reserve(k * (k + 1) / 2);
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = i + 1; j < k; ++j) {
      PairMergeCost(*clustered, *cluster_sizes, clusters[i], clusters[j],
                    &queue);
    }
  }
  double threshold = 0;
  size_t min_clusters = 1;
  for (;;) {
    if (clusters.size() <= min_clusters || queue.empty()) {
      return static_cast<int>(clusters.size());
    }
    if (queue[0].cost_change >= threshold) {
      // Nothing saves bits any more: merge at a loss only down to the limit.
      threshold = kNoThreshold;
      min_clusters = static_cast<size_t>(max_clusters);
      continue;
    }
    const int32_t a = queue[0].first_id;
    const int32_t b = queue[0].second_id;
    SymbolHistogram& ha = (*clustered)[a];
    AddInto(&ha, (*clustered)[b]);
    ha.bit_cost = queue[0].merged_cost;
    (*cluster_sizes)[a] += (*cluster_sizes)[b];
    // A select rather than a branch: the compilers vectorise it.
    for (int i = 0; i < num_symbols; ++i) {
      symbols[i] = symbols[i] == b ? a : symbols[i];
    }
    clusters.erase(std::lower_bound(clusters.begin(), clusters.end(), b));

    // Runs over the whole queue once per merge: the best pair so far stays
    // in registers and goes to the front at the end, each pair is written
    // back unconditionally; only the rare promotion branches. The same
    // comparisons in the same order as a compaction in place.
    MergePair* const q = queue.data();
    const size_t size = queue.size();
    size_t i = 0;
    while (i < size && Involves(q[i], a, b)) ++i;
    size_t kept = 0;
    if (i < size) {
      MergePair best = q[i];
      kept = 1;
      for (++i; i < size; ++i) {
        const MergePair p = q[i];
        q[kept] = p;
        if (!Involves(p, a, b)) {
          if (Better(p, best)) {
            q[kept] = best;
            best = p;
          }
          ++kept;
        }
      }
      q[0] = best;
    }
    queue.resize(kept);
    for (const int32_t c : clusters) {
      PairMergeCost(*clustered, *cluster_sizes, a, c, &queue);
    }
  }
}

void ReassignHistograms(const SymbolHistogram* inputs, int num,
                        std::vector<SymbolHistogram>* clustered,
                        int32_t* symbols) {
  if (num <= 0) return;
  std::vector<int32_t> clusters;
  DistinctIds(symbols, num, &clusters);
  std::vector<double> distance(clusters.size());
  // Index in clusters of the id the previous context took.
  size_t best = static_cast<size_t>(
      std::lower_bound(clusters.begin(), clusters.end(), symbols[0]) -
      clusters.begin());
  for (int i = 0; i < num; ++i) {
    const SymbolHistogram& h = inputs[i];
    // Every distance of an empty histogram is 0: it keeps the previous id.
    if (h.total != 0) {
      for (size_t c = 0; c < clusters.size(); ++c) {
        const SymbolHistogram& hc = (*clustered)[clusters[c]];
        distance[c] = SumCost(h, hc) - hc.bit_cost;
      }
      for (size_t c = 0; c < clusters.size(); ++c) {
        if (distance[c] < distance[best]) best = c;
      }
    }
    symbols[i] = clusters[best];
  }
  for (const int32_t c : clusters) {
    SymbolHistogram& hc = (*clustered)[c];
    std::fill(hc.counts, hc.counts + kAlphabetSize, 0);
    hc.total = 0;
  }
  for (int i = 0; i < num; ++i) AddInto(&(*clustered)[symbols[i]], inputs[i]);
}

void RenumberContextMap(std::vector<SymbolHistogram>* clustered,
                        std::vector<int32_t>* context_map) {
  const std::vector<SymbolHistogram> copy = *clustered;
  std::vector<int32_t> renumbered(copy.size(), -1);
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
