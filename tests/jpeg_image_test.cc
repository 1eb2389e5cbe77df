/*
 * Checks the state a default-constructed JpegImage and its part structs start in, and the contents
 * of the two zigzag tables. A parse fills such an image in place, so these starting values show
 * through wherever a file sets nothing. The tables are tested as a pair: the first sixteen entries
 * are pinned by value, the rest by properties that a wrong entry would break. No test depends on
 * another or shares state with it.
 */
#include "jpeg/jpeg_image.h"

#include <gtest/gtest.h>

namespace vorpex {
namespace {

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

TEST(JpegImageTest, McuGridFromUnitMaxima) {
  JpegImage image;
  image.width = 17;
  image.height = 9;
  // Division rounded up to whole MCUs of 8 pixels times the largest factor: (17 + 7) / 8 = 3 and
  // (9 + 7) / 8 = 2. Maxima of 0 would divide by zero here, which is why they start at 1.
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

  JpegHuffmanTable huffman;
  EXPECT_EQ(huffman.length_counts.size(), 17u);
  // Room for 256 byte values and the sentinel 256 that the parser appends.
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

TEST(ZigzagTest, StartsWithTheStandardSequence) {
  const int32_t expected[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kZigzagToNatural[i], expected[i]) << i;
  EXPECT_EQ(kZigzagToNatural[63], 63);
}

TEST(ZigzagTest, PaddingEntriesYieldTheLastCoefficient) {
  // An index that has run up to 16 places past the band still reads a valid position.
  for (int i = 64; i < 80; ++i) EXPECT_EQ(kZigzagToNatural[i], 63) << i;
}

TEST(ZigzagTest, TablesAreInversePermutations) {
  bool seen[64] = {};
  for (int k = 0; k < 64; ++k) {
    const int32_t natural = kZigzagToNatural[k];
    ASSERT_GE(natural, 0);
    ASSERT_LT(natural, 64);
    // The range must hold before natural indexes seen; 64 distinct values in 0..63 then make a
    // permutation.
    EXPECT_FALSE(seen[natural]) << natural;
    seen[natural] = true;
    EXPECT_EQ(kNaturalToZigzag[natural], k);
  }
}

TEST(ZigzagTest, FollowsAntiDiagonals) {
  // Each step moves along an anti-diagonal or to the next one.
  for (int k = 1; k < 64; ++k) {
    const int prev = kZigzagToNatural[k - 1];
    const int cur = kZigzagToNatural[k];
    // Row plus column names the diagonal: the step from 1 to 8 stays on diagonal 1, the step from
    // 8 to 16 moves to diagonal 2.
    const int prev_diag = prev / 8 + prev % 8;
    const int cur_diag = cur / 8 + cur % 8;
    EXPECT_TRUE(cur_diag == prev_diag || cur_diag == prev_diag + 1) << k;
  }
}

}  // namespace
}  // namespace vorpex
