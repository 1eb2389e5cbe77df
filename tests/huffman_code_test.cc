/*
 * Checks three steps in making a Huffman code: code lengths from symbol counts under a limit, code
 * bits from those lengths, and the run-length form in which the lengths are stored. Fixed cases
 * pin exact results, while random ones check properties: a complete code, agreement with a
 * canonical code worked out separately, and lengths that survive being packed and unpacked. The
 * random test of the code bits takes its lengths from the tree builder, so a fault there can
 * surface in both groups. The generators have fixed seeds, so a failing trial number can be
 * reproduced.
 */
#include "jpeg/huffman_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace vorpex {
namespace {

std::vector<uint8_t> Lengths(const std::vector<uint32_t>& counts, int limit) {
  // Length 0 marks a symbol without a code, which is what the tests expect wherever the count is
  // zero.
  std::vector<uint8_t> depth(counts.size(), 0);
  BuildLimitedHuffmanTree(counts.data(), counts.size(), limit, depth.data());
  return depth;
}

TEST(BuildLimitedHuffmanTreeTest, KnownLengths) {
  struct Case {
    const char* name;
    std::vector<uint32_t> counts;
    int limit;
    std::vector<uint8_t> lengths;
  };
  std::vector<uint32_t> fibonacci = {1, 1};
  while (fibonacci.size() < 20) {
    fibonacci.push_back(fibonacci[fibonacci.size() - 1] +
                        fibonacci[fibonacci.size() - 2]);
  }
  // A lone symbol still gets length 1. In "small" the merges run 1+1=2, 2+5=7, 6+7=13 and 9+13=22,
  // so count 9 ends at depth 1, 6 at 2, 5 at 3 and both ones at 4.
  const Case cases[] = {
      {"one symbol", {0, 0, 7, 0}, 16, {0, 0, 1, 0}},
      {"two symbols", {3, 0, 0, 9}, 16, {1, 0, 0, 1}},
      // Symbol 7 is merged first and ends as deep as symbol 3.
      {"small", {0, 5, 6, 1, 0, 9, 0, 1}, 16, {0, 3, 2, 4, 0, 1, 0, 4}},
      // The first attempt reaches 19; doubling the count floor to 2 fits.
      {"fibonacci",
       fibonacci,
       16,
       {10, 10, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2}},
      {"equal counts balance", {4, 4, 4, 4}, 16, {2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lengths(c.counts, c.limit), c.lengths) << c.name;
  }
}

TEST(BuildLimitedHuffmanTreeTest, FibonacciUnlimitedReachesNineteen) {
  std::vector<uint32_t> counts = {1, 1};
  while (counts.size() < 20) counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
  // A limit of 32 never bites. The two ones merge first and sink one level with each of the 18
  // merges that follow, giving 19, while the largest count joins last at depth 1.
  std::vector<uint8_t> depth = Lengths(counts, 32);
  EXPECT_EQ(depth[0], 19);
  EXPECT_EQ(depth[1], 19);
  EXPECT_EQ(depth[19], 1);
}

// Random counts: every length within the limit and the code complete (Kraft
// sum exactly 1). The last symbol, strictly the rarest, is the deepest, as
// the JPEG writer needs for its sentinel, also when the limit flattens the
// tree.
TEST(BuildLimitedHuffmanTreeTest, RandomCountsGiveCompleteLimitedCodes) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    const size_t n = 2 + rng() % 300;
    const int limit = trial % 2 ? 16 : 15;
    std::vector<uint32_t> counts(n);
    for (uint32_t& c : counts) {
      // About a third of the counts are zero. The rest are even, from 2 to 1048576, and spread
      // widely enough to build deep trees. Being at least 2, they leave the last symbol's 1
      // strictly the smallest.
      c = rng() % 3 == 0 ? 0 : 2 * (1 + (rng() % (1u << (rng() % 20))));
    }
    counts[n - 1] = 1;
    // Ensures a second used symbol. One symbol alone would get length 1 and a Kraft sum of one
    // half. The index stops short of n - 1, so the 1 set above stays.
    counts[rng() % (n - 1)] = 2;
    std::vector<uint8_t> depth = Lengths(counts, limit);
    uint64_t kraft = 0;
    for (size_t s = 0; s < n; ++s) {
      if (counts[s] == 0) {
        EXPECT_EQ(depth[s], 0);
        continue;
      }
      ASSERT_GE(depth[s], 1);
      ASSERT_LE(depth[s], limit);
      // Each length adds its share in units of 2^-32: length 1 adds 2^31, and two of those reach
      // the full 2^32. The assertions above keep the shift between 16 and 31.
      kraft += uint64_t{1} << (32 - depth[s]);
      EXPECT_LE(depth[s], depth[n - 1]);
    }
    EXPECT_EQ(kraft, uint64_t{1} << 32) << "trial " << trial;
  }
}

TEST(DepthsToCodesTest, ShortCodesReversed) {
  const uint8_t depth[4] = {1, 2, 3, 3};
  uint16_t codes[4] = {0};
  DepthsToCodes(depth, 4, codes);
  EXPECT_EQ(codes[0], 0);  // 0
  EXPECT_EQ(codes[1], 1);  // 10
  // The first bit of a code sits in the lowest place, so 110 is stored as 011, which is 3.
  EXPECT_EQ(codes[2], 3);  // 110
  EXPECT_EQ(codes[3], 7);  // 111
}

// Lengths up to 15 (several nibbles): the canonical code of RFC 1951 3.2.2,
// computed bit by bit here, then reversed.
TEST(DepthsToCodesTest, MatchesCanonicalCodeForLongLengths) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 50; ++trial) {
    const size_t n = 20 + rng() % 200;
    std::vector<uint32_t> counts(n);
    for (uint32_t& c : counts) c = rng() % 4 == 0 ? 0 : 1 + rng() % 100000;
    // Rules out a trial in which every count is zero.
    counts[0] = 1;
    std::vector<uint8_t> depth = Lengths(counts, 15);
    // A marker for entries that must stay untouched. It is above 0x7FFF, so no code of up to 15
    // bits can equal it.
    std::vector<uint16_t> codes(n, 0xBEEF);
    DepthsToCodes(depth.data(), n, codes.data());
    uint32_t code = 0;
    // Codes of one length go out in symbol order, and the counter doubles on the way to the next
    // length. Lengths 1, 2, 3, 3 give 0, then 10, then 110 and 111.
    for (int len = 1; len <= 15; ++len) {
      for (size_t s = 0; s < n; ++s) {
        if (depth[s] != len) continue;
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
        EXPECT_EQ(codes[s], reversed) << "symbol " << s << " length " << len;
        ++code;
      }
      code <<= 1;
    }
    for (size_t s = 0; s < n; ++s) {
      if (depth[s] == 0) {
        EXPECT_EQ(codes[s], 0xBEEF);
      }
    }
  }
}

// Symbols below 16 are literal lengths with extra 0. Symbol 16 repeats the last nonzero length
// with 2 extra bits, and 17 repeats zero with 3.
struct RlePair {
  uint8_t symbol;
  uint8_t extra;
  bool operator==(const RlePair& o) const { return symbol == o.symbol && extra == o.extra; }
};

std::vector<RlePair> Rle(const std::vector<uint8_t>& depth) {
  // The spare entry keeps the buffers non-empty for an empty input. Otherwise they rely on the
  // output being no longer than the input, which RandomLengthsReadBack checks.
  std::vector<uint8_t> symbols(depth.size() + 1), extra(depth.size() + 1);
  size_t pos = 0;
  WriteCodeLengthsRle(depth.data(), depth.size(), &pos, symbols.data(), extra.data());
  std::vector<RlePair> out;
  for (size_t i = 0; i < pos; ++i) out.push_back({symbols[i], extra[i]});
  return out;
}

// RFC 7932 section 3.5 reading of the code-length alphabet.
std::vector<uint8_t> UndoRle(const std::vector<RlePair>& pairs, size_t n) {
  std::vector<uint8_t> out;
  // The length that symbol 16 repeats when no nonzero length has come before it.
  uint8_t previous = 8;
  int last_repeat_symbol = -1;
  size_t repeat = 0;
  for (const RlePair& p : pairs) {
    if (p.symbol < 16) {
      out.push_back(p.symbol);
      if (p.symbol != 0) previous = p.symbol;
      // A literal ends the chain, so the next repeat symbol starts a new count instead of scaling
      // the old one.
      last_repeat_symbol = -1;
      continue;
    }
    const int shift = p.symbol == 16 ? 2 : 3;
    const uint8_t value = p.symbol == 16 ? previous : 0;
    size_t old = 0;
    if (last_repeat_symbol == p.symbol) {
      old = repeat;
      // Repeat symbols of the same kind in a row form one larger count instead of adding up. For
      // (17,0), (17,1) the first gives 3, and the second turns it into (3 - 2) * 8 + 1 + 3 = 12.
      repeat = ((repeat - 2) << shift);
    } else {
      repeat = 0;
    }
    repeat += p.extra + 3;
    // The earlier symbols of the chain have already put out old entries, so only the growth is
    // added: 9 more zeros in the example above.
    out.insert(out.end(), repeat - old, value);
    last_repeat_symbol = p.symbol;
  }
  // The writer drops trailing zeros, so the reader has to know n to put them back.
  out.resize(n, 0);
  return out;
}

// Puts the given entries at the end, after the filler. The total must exceed 50 because shorter
// inputs get no run symbols.
std::vector<uint8_t> Padded(std::vector<uint8_t> head, size_t n = 60) {
  // Leading entries of 1..3 make n above 50 without long runs of their own.
  std::vector<uint8_t> out;
  while (out.size() + head.size() < n) out.push_back(static_cast<uint8_t>(1 + out.size() % 3));
  out.insert(out.end(), head.begin(), head.end());
  return out;
}

TEST(WriteCodeLengthsRleTest, RunGroups) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;  // after a run-free head, so n > 50
    std::vector<RlePair> expected_tail;
  };
  // The head ends in 3 (59 entries: ..., 1, 2, 3 with 59 % 3 == 2 ends in 3).
  const Case cases[] = {
      {"new value then 7 more", {5, 5, 5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 9, 9, 9, 9},
       {{5, 0}, {5, 0}, {16, 3}, {9, 0}, {9, 0}, {16, 3}}},
      {"zero run of 11", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
       {{0, 0}, {17, 7}, {4, 0}, {0, 0}, {17, 7}, {4, 0}}},
      {"zero run of 12", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
       {{17, 0}, {17, 1}, {4, 0}, {17, 0}, {17, 1}, {4, 0}}},
      {"zero run of 2", {0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6},
       {{0, 0}, {0, 0}, {6, 0}, {0, 0}, {17, 7}, {6, 0}, {0, 0}, {17, 7}, {6, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> depth = Padded(c.tail);
    std::vector<RlePair> pairs = Rle(depth);
    // Guards the iterator arithmetic below, which would step before the beginning if fewer pairs
    // came out than expected.
    ASSERT_GE(pairs.size(), c.expected_tail.size()) << c.name;
    std::vector<RlePair> tail(pairs.end() - c.expected_tail.size(), pairs.end());
    EXPECT_TRUE(tail == c.expected_tail) << c.name;
    EXPECT_EQ(UndoRle(pairs, depth.size()), depth) << c.name;
  }
}

TEST(WriteCodeLengthsRleTest, RepeatOfPreviousLength) {
  // Three more of the previous value (3, the head's last) give one (16, 0).
  std::vector<uint8_t> depth = Padded({3, 3, 3, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  // The filler has 45 entries and ends in 3, so the value before the tail is already 3 and the
  // tail's three are pure repeats.
  ASSERT_EQ(depth[depth.size() - 16], 3);
  std::vector<RlePair> pairs = Rle(depth);
  EXPECT_EQ(UndoRle(pairs, depth.size()), depth);
  bool found = false;
  for (size_t i = 0; i + 1 < pairs.size(); ++i) {
    // The 7 that follows ties the match to the run of threes, since a (16,0) inside the run of
    // sevens would not be followed by a literal 7.
    if (pairs[i] == RlePair{16, 0} && pairs[i + 1] == RlePair{7, 0}) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(WriteCodeLengthsRleTest, ShortAlphabetsAndTrailingZeros) {
  // n <= 50: never a run symbol, however long the runs.
  std::vector<uint8_t> depth(50, 4);
  for (const RlePair& p : Rle(depth)) EXPECT_EQ(p, (RlePair{4, 0}));
  EXPECT_EQ(Rle(depth).size(), 50u);
  // Trailing zeros are dropped; all zeros write nothing.
  EXPECT_TRUE(Rle(std::vector<uint8_t>(80, 0)).empty());
  std::vector<uint8_t> trailing(80, 0);
  trailing[0] = 2;
  trailing[1] = 2;
  // Only the two literal 2s remain, and the 78 zeros after them cost nothing.
  EXPECT_EQ(Rle(trailing).size(), 2u);
  EXPECT_TRUE(Rle({}).empty());
}

TEST(WriteCodeLengthsRleTest, RandomLengthsReadBack) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    const size_t n = 1 + rng() % 400;
    std::vector<uint8_t> depth;
    while (depth.size() < n) {
      const uint8_t v = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng() % 16);
      // A quarter of the runs reach up to 200, which takes chained symbols: one (17,7) covers 10
      // zeros, two cover 74 and three 586. The others stay at 1 to 3, around the shortest run a
      // repeat symbol can express.
      const size_t reps = 1 + (rng() % 4 == 0 ? rng() % 200 : rng() % 3);
      for (size_t i = 0; i < reps && depth.size() < n; ++i) depth.push_back(v);
    }
    std::vector<RlePair> pairs = Rle(depth);
    EXPECT_LE(pairs.size(), n);
    EXPECT_EQ(UndoRle(pairs, n), depth) << "trial " << trial;
  }
}

}  // namespace
}  // namespace vorpex
