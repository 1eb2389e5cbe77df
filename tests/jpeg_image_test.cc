/*
 * Pins the values that the JPEG model types hold before parsing, the compact list of surplus zero
 * runs, and the two zigzag tables. The run list is written with push_back and read back through
 * testing::Runs, so its tests cover both the entries and their packed size in bytes. The zigzag
 * tests establish that the two tables undo each other, and that the forward one stays readable
 * past index 63. The tests share no state and can run in any order.
 */
#include "jpeg/jpeg_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/test_util.h"

namespace vorpex {
namespace {

// The sampling maxima start at 1, not 0, because the grid formula below divides by 8 times their
// value.
TEST(JpegImageTest, StartsZeroedWithUnitSamplingMaxima) {
  JpegImage image;
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 0);
  EXPECT_EQ(image.storage_mode, 0);
  EXPECT_EQ(image.h_samp_max, 1);
  EXPECT_EQ(image.v_samp_max, 1);
  EXPECT_EQ(image.mcus_across, 0);
  EXPECT_EQ(image.mcus_down, 0);
  EXPECT_EQ(image.restart_interval, 0);
  EXPECT_TRUE(image.app_segments.empty());
  EXPECT_TRUE(image.comment_segments.empty());
  EXPECT_TRUE(image.quant_tables.empty());
  EXPECT_TRUE(image.huffman_tables.empty());
  EXPECT_TRUE(image.components.empty());
  EXPECT_TRUE(image.scans.empty());
  EXPECT_TRUE(image.marker_sequence.empty());
  EXPECT_TRUE(image.gap_bytes.empty());
  EXPECT_TRUE(image.trailing_bytes.empty());
  EXPECT_EQ(image.verbatim_jpeg, nullptr);
  EXPECT_EQ(image.verbatim_jpeg_size, 0u);
  EXPECT_EQ(image.parse_error, 0);
  EXPECT_FALSE(image.pad_bits_irregular);
  EXPECT_TRUE(image.pad_bits.empty());
}

// Rounds up to whole 8-pixel units: (17 + 7) / 8 = 3 across and (9 + 7) / 8 = 2 down. Rounding
// down would lose the partly filled last column and row.
TEST(JpegImageTest, McuGridFromUnitMaxima) {
  JpegImage image;
  image.width = 17;
  image.height = 9;
  const int mcus_across = (image.width + 8 * image.h_samp_max - 1) / (8 * image.h_samp_max);
  const int mcus_down = (image.height + 8 * image.v_samp_max - 1) / (8 * image.v_samp_max);
  EXPECT_EQ(mcus_across, 3);
  EXPECT_EQ(mcus_down, 2);
}

TEST(JpegImageTest, PartsStartAsTheModelSays) {
  JpegQuantMatrix quant;
  ASSERT_EQ(quant.quant_values.size(), 64u);
  for (int32_t v : quant.quant_values) EXPECT_EQ(v, 0);
  EXPECT_EQ(quant.precision, 0);
  EXPECT_EQ(quant.quant_table_index, 0);
  EXPECT_TRUE(quant.ends_segment);

  // Code lengths 1 to 16 index the counts directly, hence 17 entries; 257 symbols leave room for
  // 256 byte values and the sentinel.
  JpegHuffmanTable huffman;
  EXPECT_EQ(huffman.length_counts.size(), 17u);
  EXPECT_EQ(huffman.symbols.size(), 257u);
  EXPECT_EQ(huffman.class_and_index, 0);

  JpegFrameComponent component;
  EXPECT_EQ(component.id, 0);
  EXPECT_EQ(component.block_count, 0);
  EXPECT_TRUE(component.coefficients.empty());

  JpegScan scan;
  EXPECT_EQ(scan.Ss, 0);
  EXPECT_EQ(scan.Se, 0);
  EXPECT_TRUE(scan.scan_components.empty());
  EXPECT_TRUE(scan.eob_flush_blocks.empty());
  EXPECT_TRUE(scan.surplus_zero_runs.empty());
}

// Every list comes back entry for entry, whatever its values or order; the
// ones the parser records in neighbouring blocks take a byte each.
TEST(SurplusZeroRunListTest, KeepsAnyEntriesInOrder) {
  struct Case {
    const char* what;
    std::vector<SurplusZeroRun> runs;
    size_t bytes;
  };
  // Each term of a sum is the cost of one entry, counted from the block before it. Block 63 after
  // block 31 lies 32 away and takes 3 bytes; stepping back from block 1 to block 0 takes 7.
  const Case cases[] = {
      {"empty", {}, 0},
      {"block 0 and its neighbours", {{0, 1}, {1, 4}, {2, 2}}, 3},
      {"distance 31 is short, 32 is not", {{31, 1}, {63, 1}}, 1 + 3},
      {"count 5 is long", {{0, 5}}, 3},
      {"count 0 and a negative count", {{3, 0}, {4, -1}}, 3 + 7},
      {"a count no band holds", {{0, 1000000000}, {2, 1}}, 7 + 1},
      {"decreasing and repeated blocks", {{1, 1}, {0, 1}, {0, 1}, {2, 1}}, 1 + 7 + 1 + 1},
      {"the extremes of int32",
       {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {-1, 1}, {0, 1}},
       11 + 7 + 7 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SurplusZeroRunList list;
    for (const SurplusZeroRun& run : c.runs) list.push_back(run);
    EXPECT_EQ(list.size(), c.runs.size());
    EXPECT_EQ(list.empty(), c.runs.empty());
    EXPECT_EQ(list.bytes.size(), c.bytes);
    EXPECT_EQ(testing::Runs(list), c.runs);
    // Iterating twice, and through a copy, reads the same.
    const SurplusZeroRunList copy = list;
    EXPECT_EQ(testing::Runs(copy), c.runs);
    EXPECT_EQ(copy, list);
  }
}

TEST(SurplusZeroRunListTest, EqualityFollowsTheEntries) {
  const SurplusZeroRunList a = {{5, 2}, {9, 1}};
  EXPECT_EQ(a, (SurplusZeroRunList{{5, 2}, {9, 1}}));
  EXPECT_NE(a, (SurplusZeroRunList{{5, 2}}));
  EXPECT_NE(a, (SurplusZeroRunList{{5, 2}, {9, 2}}));
  EXPECT_NE(a, (SurplusZeroRunList{{5, 2}, {10, 1}}));
  EXPECT_NE(a, (SurplusZeroRunList{{9, 1}, {5, 2}}));
  SurplusZeroRunList cleared = a;
  cleared.clear();
  EXPECT_EQ(cleared, SurplusZeroRunList());
  // After clear the distances count from block 0 again.
  cleared.push_back({5, 2});
  EXPECT_EQ(cleared.bytes, (SurplusZeroRunList{{5, 2}}).bytes);
}

TEST(ZigzagTest, StartsWithTheStandardSequence) {
  const int32_t expected[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kZigzagToNatural[i], expected[i]) << i;
  EXPECT_EQ(kZigzagToNatural[63], 63);
}

// An index that has run up to 16 places past the band still lands inside the 64 coefficients.
TEST(ZigzagTest, PaddingEntriesYieldTheLastCoefficient) {
  for (int i = 64; i < 80; ++i) EXPECT_EQ(kZigzagToNatural[i], 63) << i;
}

// The 64 values lie in 0 to 63 and none repeats, so none is missing. The range asserts come first
// because the value then indexes both arrays.
TEST(ZigzagTest, TablesAreInversePermutations) {
  bool seen[64] = {};
  for (int k = 0; k < 64; ++k) {
    const int32_t natural = kZigzagToNatural[k];
    ASSERT_GE(natural, 0);
    ASSERT_LT(natural, 64);
    EXPECT_FALSE(seen[natural]) << natural;
    seen[natural] = true;
    EXPECT_EQ(kNaturalToZigzag[natural], k);
  }
}

TEST(ZigzagTest, FollowsAntiDiagonals) {
  // Each step moves along an anti-diagonal or to the next one.
  for (int k = 1; k < 64; ++k) {
    // Row plus column names the diagonal: 1 to 8 stays on diagonal 1, 8 to 16 moves to diagonal 2.
    const int prev = kZigzagToNatural[k - 1];
    const int cur = kZigzagToNatural[k];
    const int prev_diag = prev / 8 + prev % 8;
    const int cur_diag = cur / 8 + cur % 8;
    EXPECT_TRUE(cur_diag == prev_diag || cur_diag == prev_diag + 1) << k;
  }
}

}  // namespace
}  // namespace vorpex
