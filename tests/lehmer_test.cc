/*
 * Checks the conversion of permutations to Lehmer codes and back, the two single steps that rank
 * or take a value in a list, and the one-line report of a failed check. ToLehmer and FromLehmer
 * wrap the pointer interfaces in vectors, so the cases can compare known codes, out-of-range input
 * and shuffled permutations that must survive both directions. The last case lets a child process
 * abort and matches what it wrote to stderr.
 */
#include "jpeg/lehmer.h"
#include "jpeg/check.h"

#include <gtest/gtest.h>

#include <csignal>
#include <numeric>
#include <random>
#include <vector>

namespace vorpex {
namespace {

std::vector<int32_t> ToLehmer(const std::vector<int32_t>& perm) {
  // The fill value -7 is neither a rank nor a permutation value, so an entry the call leaves
  // unwritten fails the comparison. FromLehmer fills its output the same way.
  std::vector<int32_t> code(perm.size(), -7);
  PermutationToLehmer(perm.data(), static_cast<int32_t>(perm.size()), code.data());
  return code;
}

std::vector<int32_t> FromLehmer(const std::vector<int32_t>& code) {
  std::vector<int32_t> perm(code.size(), -7);
  LehmerToPermutation(code.data(), static_cast<int32_t>(code.size()), perm.data());
  return perm;
}

TEST(LehmerTest, KnownCodes) {
  std::vector<int32_t> identity(64), reverse(64);
  std::iota(identity.begin(), identity.end(), 0);
  for (int i = 0; i < 64; ++i) reverse[i] = 63 - i;
  EXPECT_EQ(ToLehmer(identity), std::vector<int32_t>(64, 0));
  EXPECT_EQ(ToLehmer(reverse), reverse);
  // Each code entry counts the smaller values still free: 2 has 0 and 1 below it, then 0 has none,
  // then 1 has none because 0 is used.
  EXPECT_EQ(ToLehmer({2, 0, 1}), (std::vector<int32_t>{2, 0, 0}));
  EXPECT_EQ(FromLehmer({2, 0, 0}), (std::vector<int32_t>{2, 0, 1}));
  EXPECT_EQ(FromLehmer(reverse), reverse);
}

TEST(LehmerTest, OutOfRangeInputs) {
  // A rank too large (or negative) yields 0 and uses nothing up.
  EXPECT_EQ(FromLehmer({5, 0, 0}), (std::vector<int32_t>{0, 0, 1}));
  // The refused first rank leaves 0, 1 and 2 free, so the two zero ranks after it take 0 and then
  // 1.
  EXPECT_EQ(FromLehmer({-1, 0, 0}), (std::vector<int32_t>{0, 0, 1}));
  // A repeated value takes the count of all free values.
  EXPECT_EQ(ToLehmer({1, 1, 0}), (std::vector<int32_t>{1, 2, 0}));
  // n = 0 writes nothing.
  int32_t untouched = 42;
  PermutationToLehmer(nullptr, 0, &untouched);
  LehmerToPermutation(nullptr, 0, &untouched);
  EXPECT_EQ(untouched, 42);
}

// The single steps work on a list the caller owns: used entries are -1.
TEST(LehmerTest, SingleStepsOnCallerList) {
  struct Case {
    const char* name;
    bool take;  // LehmerTakeAt, else LehmerRankOf
    // A rank among the free entries when take is set, otherwise the value whose rank is wanted.
    int32_t argument;
    std::vector<int32_t> list;
    int32_t count;
    int32_t result;
    std::vector<int32_t> list_after;
  };
  const Case cases[] = {
      {"rank of a free value skips used ones", false, 3, {0, -1, 2, 3}, 4, 2, {0, -1, 2, -1}},
      {"rank of a used value counts all free", false, 1, {0, -1, 2, 3}, 4, 3, {0, -1, 2, 3}},
      {"rank looks only at count entries", false, 3, {0, 1, 2, 3}, 3, 3, {0, 1, 2, 3}},
      {"rank with no entries", false, 0, {0}, 0, 0, {0}},
      {"take skips used ones", true, 1, {-1, 1, -1, 3}, 4, 3, {-1, 1, -1, -1}},
      {"take first", true, 0, {5, 6}, 2, 5, {-1, 6}},
      {"take past the free entries", true, 2, {-1, 1, 2}, 3, 0, {-1, 1, 2}},
      {"take a negative rank", true, -1, {0, 1}, 2, 0, {0, 1}},
      {"take with no entries", true, 0, {4}, -1, 0, {4}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> list = c.list;
    const int32_t result = c.take ? LehmerTakeAt(c.argument, list.data(), c.count)
                                  : LehmerRankOf(c.argument, list.data(), c.count);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(list, c.list_after) << c.name;
  }
}

TEST(LehmerTest, RandomPermutationsRoundTrip) {
  std::mt19937 rng(1);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<int32_t> perm(64);
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<int32_t> code = ToLehmer(perm);
    // After j values are used 64 - j remain, so the largest possible rank is 63 - j.
    for (int j = 0; j < 64; ++j) EXPECT_LE(code[j], 63 - j);
    EXPECT_EQ(FromLehmer(code), perm);
  }
}

TEST(ReportCheckFailureDeathTest, PrintsOneLineAndAborts) {
  EXPECT_EXIT(ReportCheckFailure("enc/histogram_encode", 191, "EncodeCounts"),
              ::testing::KilledBySignal(SIGABRT),
              "^enc/histogram_encode:191 \\(EncodeCounts\\)\n$");
}

}  // namespace
}  // namespace vorpex
