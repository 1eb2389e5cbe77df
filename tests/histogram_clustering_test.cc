// Histogram clustering: the log2 table, the cost model's two forms, the
// merge queue's order and tie-breaks, both merge phases, reassignment,
// renumbering, and the invariants of the whole calling sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

#include "enc/histogram_clustering.h"
#include "tests/clustering_test_util.h"

namespace vorpex {
namespace {

// Counts go to symbols 0, 1, 2 and so on in list order, so Hist({3, 1}) gives symbol 0 three and
// symbol 1 one. The list must fit the counts array, since the index is not checked. The empty list
// gives the all-zero histogram that many tests use.
SymbolHistogram Hist(std::initializer_list<int32_t> counts) {
  SymbolHistogram h{};
  int s = 0;
  for (int32_t c : counts) {
    h.counts[s++] = c;
    h.total += c;
  }
  // The cost comes last because it is computed from the counts and the total. The merge tests read
  // this stored value, so a histogram built without it would give wrong cost changes.
  h.bit_cost = SymbolHistogramCost(h);
  return h;
}

// {symbol, count} pairs for sparse histograms.
SymbolHistogram Sparse(std::initializer_list<std::pair<int, int32_t>> entries) {
  // A symbol may be named once per list: its count is assigned but the total is added to, so a
  // repeated symbol would leave the total above the sum of the counts.
  SymbolHistogram h{};
  for (const auto& e : entries) {
    h.counts[e.first] = e.second;
    h.total += e.second;
  }
  h.bit_cost = SymbolHistogramCost(h);
  return h;
}

// A float is accepted when neither neighbouring float lies closer to the long double logarithm; a
// tie passes. Entry 0 is pinned separately, because log2(0) has no finite value.
TEST(Log2TableTest, EveryEntryIsTheNearestFloat) {
  EXPECT_EQ(kLog2Table[0], 0.0f);
  for (int v = 1; v < 256; ++v) {
    const long double exact = std::log2(static_cast<long double>(v));
    const float f = kLog2Table[v];
    const long double err = std::fabs(static_cast<long double>(f) - exact);
    // The second argument gives just the direction of the step. The table runs from 0 to just
    // under 8, so -1 lies below and 100 above each entry.
    const float below = std::nextafter(f, -1.0f);
    const float above = std::nextafter(f, 100.0f);
    EXPECT_LE(err, std::fabs(static_cast<long double>(below) - exact)) << v;
    EXPECT_LE(err, std::fabs(static_cast<long double>(above) - exact)) << v;
  }
}

// Exact comparison is intended: the encoder's costs depend on which precision is used, so 255 and
// 256 pin the last table entry and the first computed value.
TEST(Log2TableTest, ApproxLog2UsesTheTableBelow256AndDoubleAbove) {
  EXPECT_EQ(ApproxLog2(3), static_cast<double>(kLog2Table[3]));
  EXPECT_NE(ApproxLog2(3), std::log2(3.0));  // the float is coarser
  EXPECT_EQ(ApproxLog2(255), static_cast<double>(kLog2Table[255]));
  EXPECT_EQ(ApproxLog2(256), 8.0);
  EXPECT_EQ(ApproxLog2(1000), std::log2(1000.0));
  // 2^40 does not fit in 32 bits; an argument cut to that width would arrive as 0.
  EXPECT_EQ(ApproxLog2(uint64_t{1} << 40), 40.0);
}

// Expected costs from a separate reading of the cost model, not from this
// code. 1024 is the last total of the small form.
TEST(HistogramCostTest, PinnedCosts) {
  struct Case {
    const char* name;
    SymbolHistogram h;
    double cost;
  };
  // The totals 1024 and 1025 differ by one count of symbol 0, yet cost 1640 and 1574. Moving the
  // border between the two forms by one would therefore fail one of the two cases.
  const Case cases[] = {
      {"empty", Hist({}), 7},
      {"one symbol, small total", Sparse({{4, 9}}), 7},
      {"one symbol 0, small total", Hist({1000}), 7},
      {"one symbol, large total", Sparse({{17, 5000000}}), 7},
      {"two symbols 3 and 1", Hist({3, 1}), 26},
      {"three symbols, small", Hist({2, 1, 1}), 110},
      {"small, log count 9", Hist({1, 6, 1}), 110},
      {"small, no symbol 0", Sparse({{1, 3}, {2, 1}, {3, 1}, {16, 1}}), 112},
      {"small, zeros before the last", Sparse({{2, 100}, {17, 3}}), 42},
      {"geometric, small", Hist({400, 200, 100, 50, 25, 12, 6, 3, 1, 1}), 1675},
      {"total 1024, small form", Hist({512, 256, 256}), 1640},
      {"total 1025, large form", Hist({513, 256, 256}), 1574},
      {"large, zeros up to the last",
       Sparse({{0, 90000}, {3, 9000}, {17, 1000}}), 51692},
      {"large, no symbol 0", Sparse({{1, 4000}, {5, 1000}, {6, 24}}), 3882},
      {"geometric, large",
       Hist({40000, 20000, 10000, 5000, 2500, 1250, 625, 312, 156, 78, 39, 19,
             9, 4, 2, 1, 1, 1}),
       160870},
  };
  // The cost is computed afresh from counts and total instead of being read from bit_cost, and
  // compared exactly, which works because the expected costs are whole numbers.
  for (const Case& c : cases) {
    EXPECT_EQ(HistogramCost(c.h.counts, c.h.total), c.cost) << c.name;
  }
}

TEST(HistogramCostTest, AlwaysAnIntegerInBothForms) {
  for (const SymbolHistogram& h :
       testing::RandomHistograms(400, 7, 0.1, 0, 3e6)) {
    // The seed is fixed, so a failure repeats. The lower bound 7 is the cost pinned above for an
    // empty or one-symbol histogram.
    const double cost = SymbolHistogramCost(h);
    EXPECT_EQ(cost, std::trunc(cost)) << h.total;
    EXPECT_GE(cost, 7) << h.total;
  }
}

// The ids of one queued pair, to compare queue order.
struct Queued {
  int32_t first_id, second_id;
};

std::vector<Queued> Order(const std::vector<MergePair>& queue) {
  std::vector<Queued> out;
  for (const MergePair& p : queue) out.push_back({p.first_id, p.second_id});
  return out;
}

// This returns void because ASSERT_EQ needs it. A wrong length ends just this helper, before the
// loop could index past the shorter list; the calling test runs on.
void ExpectOrder(const std::vector<MergePair>& queue,
                 std::vector<Queued> expected) {
  const std::vector<Queued> got = Order(queue);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first_id, expected[i].first_id) << "position " << i;
    EXPECT_EQ(got[i].second_id, expected[i].second_id) << "position " << i;
  }
}

// With sizes 1 and 1 the size term is 0.5 * (0 + 0 - 2 * log2(2)) = -1. Two costs of 7 give way to
// one, so the change is -1 - 7 - 7 + 7 = -8. The ids are passed as (1, 0) and stored with the
// smaller first.
TEST(PairMergeCostTest, TwoEmptyHistogramsGainEight) {
  const std::vector<SymbolHistogram> clustered = {Hist({}), Hist({})};
  const std::vector<int32_t> sizes = {1, 1};
  std::vector<MergePair> queue;
  PairMergeCost(clustered, sizes, 1, 0, &queue);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].first_id, 0);
  EXPECT_EQ(queue[0].second_id, 1);
  EXPECT_EQ(queue[0].merged_cost, 7);
  EXPECT_EQ(queue[0].cost_change, -8);
  // An id paired with itself is ignored, so the queue keeps its one entry.
  PairMergeCost(clustered, sizes, 1, 1, &queue);
  EXPECT_EQ(queue.size(), 1u);
}

TEST(PairMergeCostTest, EmptySideTakesTheOthersCostWithoutThreshold) {
  const SymbolHistogram big = Hist({5000, 3000, 100, 7});
  const std::vector<SymbolHistogram> clustered = {big, Hist({})};
  const std::vector<int32_t> sizes = {3, 1};
  std::vector<MergePair> queue;
  // A best pair that gains a lot would drop any evaluated pair that gains
  // less; an empty side is queued regardless.
  queue.push_back({7, 8, 0, -1e6});
  PairMergeCost(clustered, sizes, 0, 1, &queue);
  // The queued pair saves roughly 8.6, far less than the front's 1e6, so it lands at index 1 and
  // the front stays.
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[1].merged_cost, big.bit_cost);
  const double size_term =
      0.5 * (3 * ApproxLog2(3) + 1 * ApproxLog2(1) - 4 * ApproxLog2(4));
  // The terms stand in this order on purpose. The size term is not a whole number, so cancelling
  // the two big.bit_cost terms could change the last bits and break the exact comparison.
  EXPECT_EQ(queue[1].cost_change, size_term - big.bit_cost - 7 + big.bit_cost);
}

TEST(PairMergeCostTest, ThresholdDropsPairsNoBetterThanTheBestSaving) {
  // Disjoint supports: merging costs about a bit per symbol.
  const std::vector<SymbolHistogram> clustered = {
      Sparse({{1, 300}, {2, 100}}), Sparse({{3, 300}, {4, 100}})};
  const std::vector<int32_t> sizes = {1, 1};
  const double merged = HistogramCost(
      Sparse({{1, 300}, {2, 100}, {3, 300}, {4, 100}}).counts, 800);
  // The -1 is the size term for two clusters of size 1. The merged total 800 is 300 + 100 + 300 +
  // 100.
  const double change = -1 - clustered[0].bit_cost - clustered[1].bit_cost + merged;
  // The cases below need a merge that loses bits. If it gained, the pair would also pass the
  // threshold of 0 and the first cases would test something else.
  ASSERT_GT(change, 0);

  std::vector<MergePair> queue;
  PairMergeCost(clustered, sizes, 0, 1, &queue);  // empty queue: always kept
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].merged_cost, merged);
  EXPECT_EQ(queue[0].cost_change, change);

  struct Case {
    double best_change;
    bool queued;
  };
  const Case cases[] = {
      {-8, false},           // a saving exists: a loss is never queued
      {0, false},            // threshold max(0, best) = 0
      {change, false},       // equal is not better
      {change + 1, true},    // a smaller loss than the best so far
  };
  for (const Case& c : cases) {
    // The ids 5 and 9 need no histograms behind them: this entry just supplies the best change so
    // far, and its first id shows afterwards where it ended up.
    std::vector<MergePair> q = {{5, 9, 0, c.best_change}};
    PairMergeCost(clustered, sizes, 0, 1, &q);
    EXPECT_EQ(q.size(), c.queued ? 2u : 1u) << c.best_change;
    // With change + 1 in front, the threshold is change + 1 and the new pair beats it by 1. It
    // takes the front and the old entry moves to the back.
    if (c.queued) {
      EXPECT_EQ(q[0].first_id, 0);  // it is the better one now
      EXPECT_EQ(q[1].first_id, 5);
    }
  }
}

TEST(PairMergeCostTest, QueueKeepsOnlyTheBestInFront) {
  // Three empty histograms: every pair has cost_change -8, so only the id
  // distance decides, and only strictly better pairs take the front.
  const std::vector<SymbolHistogram> clustered = {Hist({}), Hist({}), Hist({})};
  const std::vector<int32_t> sizes = {1, 1, 1};
  std::vector<MergePair> queue;
  // Pair (0, 2) has id distance 2. Pair (1, 2), at distance 1, pushes it to the back; (0, 1) is
  // also at distance 1, so it does not displace the front.
  PairMergeCost(clustered, sizes, 0, 2, &queue);
  PairMergeCost(clustered, sizes, 1, 2, &queue);  // closer ids: new front
  PairMergeCost(clustered, sizes, 0, 1, &queue);  // a tie: appended
  ExpectOrder(queue, {{1, 2}, {0, 2}, {0, 1}});
}

// The map is taken by value and returned rewritten, while the histograms are merged in place. The
// returned map names the surviving ids, and the number of clusters left goes to *result.
std::vector<int32_t> Merge(std::vector<SymbolHistogram>* clustered,
                           std::vector<int32_t> symbols, int max_clusters,
                           int* result) {
  // Each id starts with size 1, however often the map names it.
  std::vector<int32_t> sizes(clustered->size(), 1);
  *result = GreedyMergeHistograms(clustered, &sizes, symbols.data(),
                                  static_cast<int>(symbols.size()),
                                  max_clusters);
  return symbols;
}

TEST(GreedyMergeTest, EmptyHistogramsMergeIntoTheLowestId) {
  std::vector<SymbolHistogram> clustered(6, Hist({}));
  std::vector<int32_t> sizes(6, 1);
  // The slice names three distinct ids, 2, 4 and 5. Id 2 occurs twice but still enters as one
  // cluster, so the final size is 1 + 1 + 1 = 3 and not 4.
  std::vector<int32_t> symbols = {5, 2, 4, 2};
  EXPECT_EQ(GreedyMergeHistograms(&clustered, &sizes, symbols.data(), 4, 256),
            1);
  EXPECT_EQ(symbols, (std::vector<int32_t>{2, 2, 2, 2}));
  EXPECT_EQ(sizes[2], 3);
  EXPECT_EQ(clustered[2].bit_cost, 7);
  // Ids outside the slice are left alone.
  EXPECT_EQ(sizes[0], 1);
  EXPECT_EQ(sizes[1], 1);
}

TEST(GreedyMergeTest, MergedCountsAddUpAndTheLosingIdKeepsItsContents) {
  // Nearly the same distribution: one histogram is cheaper than two.
  const SymbolHistogram a = Hist({600, 300, 100});
  const SymbolHistogram b = Hist({590, 310, 100});
  std::vector<SymbolHistogram> clustered = {a, b};
  int r = 0;
  EXPECT_EQ(Merge(&clustered, {0, 1, 1}, 256, &r),
            (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(r, 1);
  // Both inputs total 1000, and symbol 0 adds up as 600 + 590 = 1190.
  EXPECT_EQ(clustered[0].total, 2000);
  EXPECT_EQ(clustered[0].counts[0], 1190);
  EXPECT_EQ(clustered[0].counts[1], 610);
  // The cost stored by the merge must equal one computed from the summed counts, as later merges
  // build on it.
  EXPECT_EQ(clustered[0].bit_cost, SymbolHistogramCost(clustered[0]));
  // The merged-away slot is not cleared. After a merge, the ids in the map tell which histograms
  // count, not the contents of the array.
  EXPECT_EQ(clustered[1].total, b.total);
}

// Mirror images cost the same: merging (p, q) with (q, p) on two symbols.
SymbolHistogram Skewed(int s, int32_t major, int32_t minor) {
  return Sparse({{s, major}, {s + 1, minor}});
}

TEST(GreedyMergeTest, PhasesAndTieBreaks) {
  struct Case {
    const char* name;
    std::vector<SymbolHistogram> clustered;
    int max_clusters;
    std::vector<int32_t> expected;
  };
  // Each expected entry is the surviving id of that position, the lower one of a merged pair. A
  // limit of 256 lies above the number of ids here, so just merges that save bits happen; a limit
  // below it forces merges at a loss. In the six-id case, limit 4 asks for two merges.
  const Case cases[] = {
      {"no saving, no limit: nothing merges",
       {Skewed(1, 300, 100), Skewed(1, 100, 300), Skewed(3, 300, 100),
        Skewed(3, 100, 300)},
       256,
       {0, 1, 2, 3}},
      // (0, 2) and (1, 2) save exactly as much; the closer ids go first
      // although (0, 2) is offered first. After that merge the third one
      // fits neither side.
      {"gain phase, tie broken by id distance",
       {Skewed(1, 25, 1), Skewed(1, 1, 25), Skewed(1, 13, 13)},
       256,
       {0, 1, 1}},
      // (0, 1) and (1, 2): equal saving and distance; the first offered
      // stays in front.
      {"gain phase, full tie keeps the first",
       {Skewed(1, 25, 1), Skewed(1, 13, 13), Skewed(1, 1, 25)},
       256,
       {0, 0, 2}},
      // A loss as large as the best one so far is not even queued.
      {"loss phase, the first of equal losses",
       {Skewed(1, 300, 100), Skewed(1, 100, 300), Skewed(3, 300, 100),
        Skewed(3, 100, 300)},
       3,
       {0, 0, 2, 3}},
      // Offered in the order (0, 1), (2, 3), (4, 5), each less costly than
      // the last; after merging (4, 5) the filter must bring (2, 3) to the
      // front past the earlier (0, 1).
      {"filter promotes the best kept pair",
       {Skewed(1, 390, 10), Skewed(1, 10, 390), Skewed(3, 350, 50),
        Skewed(3, 50, 350), Skewed(5, 300, 100), Skewed(5, 100, 300)},
       4,
       {0, 1, 2, 2, 4, 4}},
      {"limit 1 merges everything",
       {Skewed(1, 300, 100), Skewed(3, 300, 100), Skewed(5, 300, 100)},
       1,
       {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The merge changes the histograms in place, so it works on a copy of the constant case.
    std::vector<SymbolHistogram> clustered = c.clustered;
    std::vector<int32_t> symbols;
    for (size_t i = 0; i < clustered.size(); ++i) {
      symbols.push_back(static_cast<int32_t>(i));
    }
    int r = 0;
    EXPECT_EQ(Merge(&clustered, symbols, c.max_clusters, &r), c.expected)
        << c.name;
    // The returned count must match the ids still in use. Sorting comes first because std::unique
    // drops just adjacent duplicates.
    std::vector<int32_t> distinct = c.expected;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(r, static_cast<int>(distinct.size())) << c.name;
  }
}

TEST(GreedyMergeTest, ManyDistinctIdsEndAtExactly256) {
  // Large histograms of unrelated shapes: no merge saves bits.
  std::mt19937 rng(11);
  std::vector<SymbolHistogram> clustered(300, SymbolHistogram{});
  for (SymbolHistogram& h : clustered) {
    for (int s = 0; s < kAlphabetSize; ++s) {
      // The raw generator output is used because the standard fixes the sequence of mt19937,
      // whereas the distributions may differ between library implementations.
      h.counts[s] = static_cast<int32_t>(rng() % 100000);
      h.total += h.counts[s];
    }
    h.bit_cost = SymbolHistogramCost(h);
  }
  std::vector<int32_t> symbols(300);
  for (int i = 0; i < 300; ++i) symbols[i] = i;
  std::vector<int32_t> sizes(300, 1);
  // This second map goes through a trial run on copies, so the real run below starts from
  // untouched histograms and sizes.
  std::vector<int32_t> gain_only = symbols;
  {
    std::vector<SymbolHistogram> copy = clustered;
    std::vector<int32_t> copy_sizes = sizes;
    // A limit of 1000 is above the 300 ids and so forces nothing: what is left shows how far the
    // saving merges get alone.
    const int r = GreedyMergeHistograms(&copy, &copy_sizes, gain_only.data(),
                                        300, 1000);
    ASSERT_GT(r, 256) << "the fixture must leave more than 256 after gains";
  }
  EXPECT_EQ(GreedyMergeHistograms(&clustered, &sizes, symbols.data(), 300, 256),
            256);
  std::vector<int32_t> distinct = symbols;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(distinct.size(), 256u);
  // A merge must carry the loser's size over to the survivor, so the sizes of the surviving ids
  // still add up to the 300 starting clusters. Sizes under other ids are left out of the sum.
  int32_t sum_sizes = 0;
  for (int32_t id : distinct) sum_sizes += sizes[id];
  EXPECT_EQ(sum_sizes, 300);
}

TEST(ReassignTest, AllInputsEmptyTakeTheFirstContextsId) {
  std::vector<SymbolHistogram> clustered(6, Hist({}));
  clustered[3] = Hist({10, 20});
  clustered[4] = Hist({0, 5, 5});
  const double cost3 = clustered[3].bit_cost;
  // The first context has no predecessor to follow, so it keeps id 3, and each later empty context
  // takes the id of the one before it.
  std::vector<int32_t> symbols = {3, 1, 4, 1, 5};
  const std::vector<SymbolHistogram> inputs(5, Hist({}));
  ReassignHistograms(inputs.data(), 5, &clustered, symbols.data());
  EXPECT_EQ(symbols, (std::vector<int32_t>{3, 3, 3, 3, 3}));
  for (int id : {1, 3, 4, 5}) EXPECT_EQ(clustered[id].total, 0) << id;
  // The counts were rebuilt to zero but the cost was not recomputed, so after reassignment
  // bit_cost no longer describes the counts beside it.
  EXPECT_EQ(clustered[3].bit_cost, cost3);  // kept from the merge
}

TEST(ReassignTest, ContextsMoveToTheCheapestClusterAndCountsAreRebuilt) {
  std::vector<SymbolHistogram> clustered = {Sparse({{1, 1000}, {2, 10}}),
                                            Sparse({{3, 1000}, {4, 10}})};
  const std::vector<SymbolHistogram> inputs = {
      Sparse({{1, 100}, {2, 1}}), Sparse({{1, 90}, {2, 2}}), Hist({}),
      Sparse({{3, 100}, {4, 1}})};
  // The second and fourth contexts start in the wrong cluster on purpose, so the test fails if
  // nothing moves.
  std::vector<int32_t> symbols = {0, 1, 1, 0};
  ReassignHistograms(inputs.data(), 4, &clustered, symbols.data());
  // The empty third context follows the second.
  EXPECT_EQ(symbols, (std::vector<int32_t>{0, 0, 0, 1}));
  // The old total of 1010 is replaced, not added to: the inputs assigned here give 101 + 92 = 193,
  // with 100 + 90 = 190 of symbol 1 and 1 + 2 = 3 of symbol 2.
  EXPECT_EQ(clustered[0].total, 193);
  EXPECT_EQ(clustered[0].counts[1], 190);
  EXPECT_EQ(clustered[0].counts[2], 3);
  EXPECT_EQ(clustered[1].total, 101);
  EXPECT_EQ(clustered[1].counts[3], 100);
}

TEST(ReassignTest, EqualDistancesKeepThePreviousContextsCluster) {
  const SymbolHistogram h = Hist({50, 30, 20});
  std::vector<SymbolHistogram> clustered = {h, h, h};
  const std::vector<SymbolHistogram> inputs = {h, h, h};
  // All three clusters are equally cheap. The first context stays with its own id 1, and the
  // others take 1 from their predecessor although they start at 0 and 2.
  std::vector<int32_t> symbols = {1, 0, 2};
  ReassignHistograms(inputs.data(), 3, &clustered, symbols.data());
  EXPECT_EQ(symbols, (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(clustered[0].total, 0);
  // Three inputs of 100 symbols each land here; the two clusters that nobody chose are left empty.
  EXPECT_EQ(clustered[1].total, 300);
  EXPECT_EQ(clustered[2].total, 0);
}

TEST(RenumberTest, IdsInOrderOfFirstUse) {
  std::vector<SymbolHistogram> clustered;
  // Histogram i holds i + 1 of symbol 0, so the count tells where a histogram came from after the
  // move.
  for (int i = 0; i < 8; ++i) clustered.push_back(Hist({i + 1}));
  std::vector<int32_t> map = {5, 5, 2, 7, 2};
  RenumberContextMap(&clustered, &map);
  EXPECT_EQ(map, (std::vector<int32_t>{0, 0, 1, 2, 1}));
  ASSERT_EQ(clustered.size(), 3u);
  // First use runs 5, 2, 7, so the new slots 0, 1 and 2 hold the counts 6, 3 and 8. Histograms the
  // map does not name are dropped.
  EXPECT_EQ(clustered[0].counts[0], 6);
  EXPECT_EQ(clustered[1].counts[0], 3);
  EXPECT_EQ(clustered[2].counts[0], 8);

  // With no contexts nothing is in use, so the histogram list must end up empty too.
  std::vector<int32_t> empty_map;
  RenumberContextMap(&clustered, &empty_map);
  EXPECT_TRUE(clustered.empty());
}

// The whole sequence on random statistics: the map and histograms it hands
// to the histogram section.
TEST(ClusteringSequenceTest, MapIsDenseFirstUseOrderedAndCountsAddUp) {
  struct Case {
    const char* name;
    int components;
    std::vector<int> ac_groups;
    double empty_share;
    int shapes;  // 0: every context its own shape
    double max_total;
    uint32_t seed;
  };
  // The context counts vary widely: the grey case has 9 * (1 + 8) = 81 contexts, the last 9 * (4 +
  // 4 * 31) = 1152, well past the 256 clusters allowed.
  const Case cases[] = {
      {"grey, few alike shapes", 1, {8}, 0.3, 3, 1e5, 1},
      {"colour, many empty contexts", 3, {15, 8, 8}, 0.8, 4, 1e4, 2},
      {"all empty", 3, {8, 8, 8}, 1.0, 0, 1, 3},
      {"small totals only", 3, {31, 15, 15}, 0.2, 0, 900, 4},
      {"four components, distinct shapes", 4, {31, 31, 31, 31}, 0.05, 0, 1e6,
       5},
  };
  bool saw_whole_map = false, saw_reassign = false;
  for (const Case& c : cases) {
    // One group per component plus the listed AC groups, with nine histograms for each group.
    int groups = c.components;
    for (int g : c.ac_groups) groups += g;
    const std::vector<SymbolHistogram> histograms = testing::RandomHistograms(
        9 * groups, c.seed, c.empty_share, c.shapes, c.max_total);
    const testing::ClusteringRun run =
        testing::RunClusteringSequence(histograms, c.components, c.ac_groups);
    saw_whole_map |= run.whole_map_merged;
    saw_reassign |= run.reassigned;

    const size_t n = run.clustered.size();
    EXPECT_GE(n, 1u) << c.name;
    EXPECT_LE(n, 256u) << c.name;
    ASSERT_EQ(run.context_map.size(), histograms.size()) << c.name;
    // The next id not yet seen. A map such as 0, 0, 1, 2, 1 passes; 0, 2 fails at the second
    // context, because id 1 was skipped.
    int32_t next = 0;
    // The sums are rebuilt from the input histograms through the final map, independently of the
    // counts the clustering kept while merging.
    std::vector<SymbolHistogram> sums(n, SymbolHistogram{});
    for (size_t i = 0; i < histograms.size(); ++i) {
      const int32_t id = run.context_map[i];
      ASSERT_GE(id, 0) << c.name;
      ASSERT_LE(id, next) << c.name << " context " << i;
      if (id == next) ++next;
      for (int s = 0; s < kAlphabetSize; ++s) {
        sums[id].counts[s] += histograms[i].counts[s];
      }
      sums[id].total += histograms[i].total;
    }
    // Each histogram handed on must be named by the map; a leftover one would make n larger than
    // the ids seen.
    EXPECT_EQ(static_cast<size_t>(next), n) << c.name;
    for (size_t id = 0; id < n; ++id) {
      EXPECT_EQ(run.clustered[id].total, sums[id].total) << c.name << " " << id;
      for (int s = 0; s < kAlphabetSize; ++s) {
        EXPECT_EQ(run.clustered[id].counts[s], sums[id].counts[s])
            << c.name << " id " << id << " symbol " << s;
      }
    }
  }
  // These two flags guard the test itself: if the cases stopped reaching the whole-map merge or
  // the reassignment, the checks above could pass without covering them.
  EXPECT_TRUE(saw_whole_map) << "no case merged the whole map";
  EXPECT_TRUE(saw_reassign) << "no case reassigned";
}

}  // namespace
}  // namespace vorpex
