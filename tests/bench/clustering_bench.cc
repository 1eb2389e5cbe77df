// vorpex_clustering_bench [REPEATS]: times the clustering's whole calling
// sequence on random magnitude-like histograms, 4 components with the AC
// group counts of each context-size code, and prints ms per run with the
// number of clustered histograms and a digest of the resulting map and
// histograms, which the g++ and clang++ builds must agree on.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/clustering_test_util.h"

namespace {

// FNV-1a over the map, the counts and the bit costs.
uint64_t Digest(const vorpex::testing::ClusteringRun& run) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(run.context_map.data(), run.context_map.size() * sizeof(int32_t));
  for (const vorpex::SymbolHistogram& c : run.clustered) {
    mix(c.counts, sizeof(c.counts));
    mix(&c.bit_cost, sizeof(c.bit_cost));
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  const int kAcGroups[7] = {8, 15, 31, 61, 120, 231, 412};
  struct Shape {
    const char* name;
    double empty_share;
    int shapes;
    double max_total;
  };
  const Shape shapes[] = {
      {"alike", 0.3, 6, 1e5},
      {"distinct", 0.3, 0, 1e5},
      // About as many symbols as the largest image has (4 x 2^21 blocks):
      // the counts of all contexts together stay below 2^31.
      {"distinct-full", 0.0, 0, 1e6},
  };
  for (const Shape& shape : shapes) {
    for (int code = 0; code < 7; ++code) {
      const int components = 4;
      const std::vector<int> ac(components, kAcGroups[code]);
      const int groups = components * (1 + kAcGroups[code]);
      const std::vector<vorpex::SymbolHistogram> histograms =
          vorpex::testing::RandomHistograms(9 * groups, 1000 + code,
                                            shape.empty_share, shape.shapes,
                                            shape.max_total);
      double best_ms = 1e30;
      size_t n = 0;
      uint64_t digest = 0;
      for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const vorpex::testing::ClusteringRun run =
            vorpex::testing::RunClusteringSequence(histograms, components, ac);
        const std::chrono::duration<double, std::milli> ms =
            std::chrono::steady_clock::now() - start;
        if (ms.count() < best_ms) best_ms = ms.count();
        n = run.clustered.size();
        digest = Digest(run);
      }
      std::printf(
          "%-14s code %d  %5d contexts  %9.2f ms  %3zu histograms  %016llx\n",
          shape.name, code, 9 * groups, best_ms, n,
          static_cast<unsigned long long>(digest));
    }
  }
  return 0;
}
