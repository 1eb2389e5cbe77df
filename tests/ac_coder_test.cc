// The AC coefficient coder: its context model, the coefficient order, and
// round trips through EncodeAcCoefficients and ReadAcSection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dec/ac_decoder.h"
#include "dec/coefficient_readers.h"
#include "enc/ac_encoder.h"
#include "enc/coefficient_order_writer.h"
#include "format/ac_context_model.h"
#include "format/coefficient_order.h"
#include "jpeg/jpeg_parser.h"
#include "tests/stream_test_util.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

// ---------------------------------------------------------------------------
// Tables and small functions of the context model.

TEST(AcContextTablesTest, ContextIndicesFillEachCodesGroupsExactly) {
  // For every k >= 1 and every n that can occur there (n <= 63 - k) the
  // offset stays inside the component's groups, and the last group is used.
  for (int code = 0; code < kNumContextSizeCodes; ++code) {
    int largest = -1;
    for (int k = 1; k < 64; ++k) {
      for (int n = 0; n <= 63 - k; ++n) {
        const int sum = kNonzeroCountOffset[code][n] + kPositionOffset[code][k];
        ASSERT_LT(sum, kAcContextCount[code]) << "code " << code << " k " << k;
        largest = std::max(largest, sum);
      }
    }
    EXPECT_EQ(largest, kAcContextCount[code] - 1) << "code " << code;
  }
}

TEST(AcContextTablesTest, OffsetsAtClassBoundaries) {
  struct Case {
    int code, n, k, count_offset, position_offset;
  };
  const Case cases[] = {
      {0, 63, 63, 7, 0},   {1, 2, 23, 2, 0},     {1, 3, 24, 4, 1},
      {1, 0, 61, 0, 0},    {2, 9, 9, 12, 1},     {2, 10, 10, 16, 2},
      {2, 0, 61, 0, 1},    {3, 39, 39, 48, 6},   {3, 40, 40, 55, 7},
      {3, 0, 61, 0, 2},    {4, 23, 3, 80, 3},    {4, 24, 4, 95, 4},
      {4, 0, 47, 0, 14},   {4, 0, 48, 0, 15},    {4, 0, 63, 0, 15},
      {5, 15, 15, 127, 15}, {5, 16, 17, 157, 16}, {5, 0, 31, 0, 23},
      {5, 0, 32, 0, 24},   {5, 0, 63, 0, 31},    {6, 63, 63, 388, 63},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kNonzeroCountOffset[c.code][c.n], c.count_offset)
        << "code " << c.code << " n " << c.n;
    EXPECT_EQ(kPositionOffset[c.code][c.k], c.position_offset)
        << "code " << c.code << " k " << c.k;
  }
  EXPECT_EQ(kZeroFlagRow[0], 0);
  // Indexed by n - 1.
  const int zero_flag_rows[][2] = {{3, 3},  {4, 4},  {5, 4},  {6, 5},
                                   {12, 6}, {13, 7}, {31, 8}, {32, 9},
                                   {44, 9}, {45, 10}, {63, 10}};
  for (const auto& r : zero_flag_rows) {
    EXPECT_EQ(kZeroFlagRow[r[0]], r[1]) << "index " << r[0];
  }
}

TEST(AcContextTablesTest, StartModels) {
  AcCoderState s;
  InitAcModels(&s);
  for (int r = 0; r < kZeroFlagRows; ++r) {
    for (int k = 0; k < 64; ++k) {
      const AdaptiveBitModel& m = s.zero_flag_models[r][k];
      ASSERT_GE(m.prob, 47);
      ASSERT_EQ(m.count, 3);
      ASSERT_EQ(m.total, 3 * m.prob);
    }
  }
  EXPECT_EQ(s.zero_flag_models[0][0].prob, 228 - 63);
  EXPECT_EQ(s.zero_flag_models[10][63].prob, 160 - 63 + 90);
  EXPECT_EQ(s.ac_sign_models[7][5].prob, 108);
  EXPECT_EQ(s.ac_sign_models[8][5].prob, 128);
  EXPECT_EQ(s.ac_sign_models[9][5].prob, 148);
  EXPECT_EQ(s.count_models[0][0].prob, 251);
  EXPECT_EQ(s.count_models[31][31].prob, 238);
  EXPECT_EQ(s.count_models[5][32].prob, 128);
  EXPECT_EQ(s.count_models[5][62].prob, 128);
  EXPECT_EQ(s.ac_mantissa_models[639].prob, 158);
  EXPECT_EQ(s.ac_mantissa_models[639].total, 3 * 158);
}

TEST(ContextSizeCodeTest, EstimateBoundaries) {
  struct Case {
    uint32_t estimate;
    int32_t code;
  };
  const Case cases[] = {
      {0, 0},          {320, 0},        {4094, 0},        {4095, 1},
      {16382, 1},      {16383, 2},      {65535, 3},       {(1u << 20) - 1, 4},
      {(1u << 24) - 2, 4}, {(1u << 24) - 1, 5}, {(1u << 27) - 2, 5},
      {(1u << 27) - 1, 6}, {0x7FFFFFFE, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContextSizeCode(c.estimate + 1), c.code) << c.estimate;
  }
  EXPECT_EQ(ContextSizeCode(0), 0);
}

TEST(CountContextTest, LeftAboveAndEdges) {
  // Slot x + 1 of the row is column x; slot 0 is the left edge.
  const int32_t z[5] = {0, 63, 10, 5, 7};
  struct Case {
    int x, y, context;
  };
  const Case cases[] = {
      {0, 0, 0},   // first block of the component
      {2, 0, 5},   // first row: the left count halved
      {0, 3, 31},  // first column: the count above halved
      {1, 1, 18},  // (63 + 10 + 1) >> 2
      {3, 2, 3},   // (5 + 7 + 1) >> 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountContext(z, c.x, c.y), c.context) << c.x << "," << c.y;
  }
  const int32_t full[3] = {0, 63, 63};
  EXPECT_EQ(CountContext(full, 1, 1), 31);
}

TEST(QuantRatiosTest, RowsAndTransposedColumns) {
  int32_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = 1 + i;
  int64_t rows[64], columns[64];
  ComputeQuantRatios(q, rows, columns);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(rows[8 * r], kQuantRatioOne);
    EXPECT_EQ(columns[8 * r], kQuantRatioOne);
  }
  EXPECT_EQ(rows[8 * 2 + 3], (17 + 3) * 11585 / 17);
  EXPECT_EQ(columns[8 * 3 + 2], (17 + 3) * 11585 / 4);

  // 1 next to 65535: the largest ratio still fits int32.
  for (int i = 0; i < 64; ++i) q[i] = 65535;
  q[0] = 1;
  ComputeQuantRatios(q, rows, columns);
  EXPECT_EQ(rows[1], 65535 * 11585);
  EXPECT_EQ(columns[1], 65535 * 11585);  // q[8] over q[0]
  EXPECT_EQ(columns[8], 11585);
  EXPECT_EQ(rows[9], 11585);
}

// ---------------------------------------------------------------------------
// Edge prediction and the coefficient contexts.

TEST(PredictEdgeTest, RoundsTowardZero) {
  int64_t ratios[64] = {};
  int16_t neighbour[64] = {};
  int16_t coded[64] = {};
  struct Case {
    int32_t p;      // 3: upper edge (column 3), 24: left edge (row 3)
    int32_t ratio;  // of the single odd term i = 1
    int64_t expected;
  };
  const Case cases[] = {{3, 8191, 5}, {3, 8192, 6}, {24, 8191, 5}, {24, 8192, 6}};
  for (const Case& c : cases) {
    std::fill(std::begin(ratios), std::end(ratios), 0);
    std::fill(std::begin(neighbour), std::end(neighbour), 0);
    const bool upper = c.p < 8;
    ratios[(upper ? 8 * c.p : c.p) + 1] = c.ratio;
    neighbour[c.p + (upper ? 8 : 1)] = -1;  // acc = -ratio
    neighbour[c.p] = 5;
    EXPECT_EQ(PredictEdgeCoefficient(ratios, neighbour, coded, c.p), c.expected)
        << "p " << c.p << " ratio " << c.ratio;
  }
}

TEST(PredictEdgeTest, SignsOfOddAndEvenTerms) {
  // t_i = N + C for odd i, C - N for even i.
  int64_t ratios[64] = {};
  int16_t neighbour[64] = {};
  int16_t coded[64] = {};
  ratios[8 * 2 + 1] = 8192;
  ratios[8 * 2 + 2] = 8192 * 2;
  neighbour[8 + 2] = 3;
  coded[8 + 2] = 4;       // odd: +7
  neighbour[16 + 2] = 5;
  coded[16 + 2] = 1;      // even: 2 x (1 - 5) = -8
  neighbour[2] = 100;
  EXPECT_EQ(PredictEdgeCoefficient(ratios, neighbour, coded, 2), 100 - (7 - 8));
}

// A ratio of 65535 x 11585 (quantisation 1 next to 65535) times a term of
// about 4100 does not fit 32 bits; each product must be taken in 64.
TEST(PredictEdgeTest, ProductsOfLargestRatiosDoNotOverflow) {
  // Step 1 along the first row and column, 65535 everywhere else: every
  // ratio across either edge is 65535 x 11585.
  int32_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = (i < 8 || i % 8 == 0) ? 1 : 65535;
  int64_t rows[64], columns[64];
  ComputeQuantRatios(q, rows, columns);
  const int64_t ratio = int64_t{65535} * 11585;
  // Every term is 4108: N + C for odd i, C - N for even i.
  int16_t neighbour[64] = {};
  int16_t coded[64] = {};
  for (int i = 1; i < 8; ++i) {
    neighbour[8 * i + 3] = (i & 1) ? 2054 : -2054;
    coded[8 * i + 3] = 2054;
    neighbour[24 + i] = (i & 1) ? 2054 : -2054;
    coded[24 + i] = 2054;
  }
  neighbour[3] = 100;
  neighbour[24] = -100;
  const int64_t pred = 7 * ratio * 4108 / 8192;
  EXPECT_EQ(PredictEdgeCoefficient(columns, neighbour, coded, 3), 100 - pred);
  EXPECT_EQ(PredictEdgeCoefficient(rows, neighbour, coded, 24), -100 - pred);
}

// A one-column component of three block rows with natural positions in
// zigzag order, and every row empty.
struct ContextFixture {
  AcCoderState s;
  std::vector<int16_t> coefficients;
  int16_t coded[64] = {};
  explicit ContextFixture(int w, int rows) {
    InitAcModels(&s);
    ResetAcRows(&s, w);
    for (int k = 0; k < 64; ++k) s.coefficient_order[k] = kZigzagToNatural[k];
    coefficients.assign(static_cast<size_t>(w) * rows * 64, 0);
  }
  uint16_t* Magnitude(int y, int slot, int k) {
    return &s.context_rows[((y % 3) * (s.blocks_per_row + 3) + slot) * 128 + k];
  }
  uint16_t* Sign(int y, int slot, int k) { return Magnitude(y, slot, 64 + k); }
  AcContexts At(int y, int x, int k) {
    return CoefficientContext(&s, coefficients.data(), y, x, k, coded);
  }
};

TEST(CoefficientContextTest, InteriorSumWeightsAndThresholds) {
  // k = 4 is natural position 9 (row 1, column 1): interior.
  const int k = 4;
  ASSERT_EQ(kZigzagToNatural[k], 9);
  const int y = 2, x = 2;
  struct Case {
    const char* neighbour;
    int back;  // block rows above the current one
    int slot;  // block x uses slot x + 2
    int32_t value;
    int32_t magnitude;
  };
  const Case cases[] = {
      {"none", 0, 0, 0, 0},                  // sum 4
      {"y-2 (weight 1)", 2, x + 2, 100, 4},  // sum 104
      {"left (weight 2)", 0, x + 1, 100, 5}, // sum 204
      {"left-2 (weight 1)", 0, x, 100, 4},
      {"above (weight 2)", 1, x + 2, 100, 5},
      {"above-left (weight 1)", 1, x + 1, 100, 4},
      {"above-right (weight 1)", 1, x + 3, 100, 4},
      {"own slot (not read)", 0, x + 2, 100, 0},
      {"sum 1023", 2, x + 2, 1019, 7},
      {"sum 1024", 2, x + 2, 1020, 8},
      {"large", 1, x + 2, 2054, 8},
  };
  for (const Case& c : cases) {
    ContextFixture f(5, 3);
    *f.Magnitude(y - c.back, c.slot, k) = c.value;
    // A neighbour at another position must not count.
    *f.Magnitude(y - c.back, c.slot, k + 1) = 999;
    const AcContexts ctx = f.At(y, x, k);
    EXPECT_EQ(ctx.magnitude, c.magnitude) << c.neighbour;
    EXPECT_EQ(ctx.sign, 0) << c.neighbour;
  }
  ContextFixture f(5, 3);
  *f.Sign(y - 1, x + 2, k) = 2;  // above: negative
  *f.Sign(y, x + 1, k) = 1;      // left: positive
  EXPECT_EQ(f.At(y, x, k).sign, 7);
}

TEST(CoefficientContextTest, MagnitudeTablesAgreeWithTheBitScan) {
  for (uint32_t v = 4; v <= 1024; ++v) {
    EXPECT_EQ(kAcMagnitudeContext.interior[v], FloorLog2(v) - 2) << v;
  }
  for (uint32_t c = 0; c < 256; ++c) {
    EXPECT_EQ(kAcMagnitudeContext.edge[c], FloorLog2(2 * c + 1)) << c;
  }
}

TEST(CoefficientContextTest, EdgePredictionToContexts) {
  // Column 0 of a component with two block rows; the block above has only
  // its coefficient at natural position 1 (k = 1), so d is that value.
  struct Case {
    int16_t d;
    int32_t sign, magnitude;
  };
  const Case cases[] = {{0, 8, 0},    {1, 9, 1},    {-1, 7, 1},  {2, 10, 2},
                        {127, 15, 7}, {128, 16, 8}, {255, 16, 8}, {-256, 0, 8},
                        {-2054, 0, 8}};
  for (const Case& c : cases) {
    ContextFixture f(1, 2);
    f.coefficients[1] = c.d;
    const AcContexts ctx = f.At(1, 0, 1);
    EXPECT_EQ(ctx.sign, c.sign) << c.d;
    EXPECT_EQ(ctx.magnitude, c.magnitude) << c.d;
  }
  // The same across the left edge: k = 2 is natural position 8.
  ContextFixture f(2, 1);
  f.coefficients[8] = -3;
  const AcContexts left = f.At(0, 1, 2);
  EXPECT_EQ(left.sign, 8 - 2);
  EXPECT_EQ(left.magnitude, 2);
}

TEST(CoefficientContextTest, EdgesOutsideTheImage) {
  ContextFixture f(2, 2);
  std::fill(f.coefficients.begin(), f.coefficients.end(), 500);
  // First row in block row 0, first column in column 0: no neighbour.
  for (int k : {1, 5, 6}) {  // natural 1, 2, 3
    const AcContexts ctx = f.At(0, 1, k);
    EXPECT_EQ(ctx.sign, 8);
    EXPECT_EQ(ctx.magnitude, 0);
  }
  for (int k : {2, 3, 9}) {  // natural 8, 16, 24
    const AcContexts ctx = f.At(1, 0, k);
    EXPECT_EQ(ctx.sign, 8);
    EXPECT_EQ(ctx.magnitude, 0);
  }
}

TEST(RansContextIndexTest, StaysInsideTheComponent) {
  AcCoderState s;
  s.first_context = 1;
  int lowest = 1 << 30, highest = -1;
  for (int k = 1; k < 64; ++k) {
    for (int n = 0; n <= 63 - k; ++n) {
      for (int m = 0; m <= 8; ++m) {
        const int32_t i = RansContextIndex(s, 0, n, k, m);
        lowest = std::min(lowest, i);
        highest = std::max(highest, i);
      }
    }
  }
  EXPECT_EQ(lowest, 9);
  EXPECT_EQ(highest, 80);
}

// The coders' per-component bases must give the formula's index for every
// size code, n, k and m.
TEST(RansContextIndexTest, BasesMatchTheFormula) {
  AcCoderState s;
  s.first_context = 3;
  for (int32_t code = 0; code < kNumContextSizeCodes; ++code) {
    AcContextBases bases;
    ComputeContextBases(&s, code, &bases);
    for (int k = 1; k < 64; ++k) {
      for (int n = 0; n <= 63 - k; ++n) {
        for (int m = 0; m <= 8; ++m) {
          ASSERT_EQ(bases.position_base[k] + bases.count_base[n] + m,
                    RansContextIndex(s, code, n, k, m))
              << "code " << code << " k " << k << " n " << n << " m " << m;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The six-bit tree and the coefficient order in the stream.

TEST(SixBitValueTest, PathThroughTheTree) {
  struct Case {
    int32_t value;
    int models[6];
  };
  const Case cases[] = {{0, {0, 1, 3, 7, 15, 31}},
                        {63, {0, 2, 6, 14, 30, 62}},
                        {37, {0, 2, 5, 11, 24, 49}}};
  for (const Case& c : cases) {
    AdaptiveBitModel models[kSixBitModels];
    for (AdaptiveBitModel& m : models) m = {128, 3, 384};
    WordStreamWriter w;
    w.entries.resize(64);
    EncodeSixBitValue(&w, models, c.value);
    std::vector<int> touched;
    for (int j = 0; j < kSixBitModels; ++j) {
      if (models[j].count != 3) touched.push_back(j);
    }
    EXPECT_EQ(touched, std::vector<int>(c.models, c.models + 6)) << c.value;
  }
}

TEST(SixBitValueTest, EveryValueRoundTrips) {
  AdaptiveBitModel enc_models[kSixBitModels];
  for (int j = 0; j < kSixBitModels; ++j) {
    enc_models[j] = {static_cast<uint8_t>(40 + 3 * j), 3,
                     static_cast<uint16_t>(3 * (40 + 3 * j))};
  }
  AdaptiveBitModel dec_models[kSixBitModels];
  std::copy(std::begin(enc_models), std::end(enc_models), dec_models);
  WordStreamWriter w;
  w.entries.resize(2048);
  std::vector<int32_t> values;
  for (int round = 0; round < 3; ++round) {
    for (int v = 0; v < 64; ++v) values.push_back(round == 1 ? 63 - v : v);
  }
  for (int32_t v : values) EncodeSixBitValue(&w, enc_models, v);
  std::vector<uint8_t> out(2 * w.entries.size() + 4);
  const size_t length = FinishWordStream(&w, nullptr, nullptr, out.data(), out.size());
  ASSERT_GT(length, 0u);
  WordStreamReader r;
  InitWordStreamReader(out.data(), length, &r);
  uint32_t state;
  BitRangeDecoder d;
  StartWordStream(&r, &state, &d);
  for (int32_t v : values) ASSERT_EQ(DecodeSixBitValue(dec_models, &d, &r), v);
  EXPECT_TRUE(WordStreamEndOk(r, state));
}

struct OrderStream {
  std::vector<uint8_t> bytes;
  WordStreamReader reader;
  uint32_t state = 0;
  BitRangeDecoder decoder;
};

// Finishes a writer that holds raw bits only and starts a reader on it.
void FinishRawStream(WordStreamWriter* w, OrderStream* s) {
  s->bytes.assign(2 * w->entries.size() + 4, 0);
  const size_t length =
      FinishWordStream(w, nullptr, nullptr, s->bytes.data(), s->bytes.size());
  ASSERT_GT(length, 0u);
  InitWordStreamReader(s->bytes.data(), length, &s->reader);
  StartWordStream(&s->reader, &s->state, &s->decoder);
}

std::vector<int32_t> ZigzagOrder() {
  std::vector<int32_t> order(64);
  for (int k = 0; k < 64; ++k) order[k] = kZigzagToNatural[k];
  return order;
}

TEST(CoefficientOrderTest, ZigzagCostsFourZeroBits) {
  WordStreamWriter w;
  w.entries.resize(64);
  WriteCoefficientOrder(ZigzagOrder().data(), &w);
  EXPECT_EQ(w.raw_bit_count, 4);
  EXPECT_EQ(w.raw_bits, 0u);
}

TEST(CoefficientOrderTest, LastTwoSwappedWritesShiftedLehmerEntries) {
  std::vector<int32_t> order = ZigzagOrder();
  std::swap(order[62], order[63]);
  WordStreamWriter w;
  w.entries.resize(256);
  WriteCoefficientOrder(order.data(), &w);
  OrderStream s;
  FinishRawStream(&w, &s);
  for (int g = 0; g < 4; ++g) {
    ASSERT_EQ(ReadRawBits(&s.reader, 1), 1u) << "group " << g;
    for (int j = OrderGroupFirst(g); j < OrderGroupEnd(g); ++j) {
      const uint32_t expected = j <= 61 ? 1 : (j == 62 ? 2 : 0);
      ASSERT_EQ(ReadRawBits(&s.reader, 3), expected) << "entry " << j;
    }
  }
}

TEST(CoefficientOrderTest, RandomOrdersRoundTrip) {
  std::mt19937 rng(12);
  WordStreamWriter w;
  w.entries.resize(8192);
  std::vector<std::vector<int32_t>> orders;
  orders.push_back(ZigzagOrder());
  // The reverse order has the largest entries (63 - j + 1 as 7-pieces).
  std::vector<int32_t> reverse(64);
  reverse[0] = 0;
  for (int k = 1; k < 64; ++k) reverse[k] = kZigzagToNatural[64 - k];
  orders.push_back(reverse);
  for (int i = 0; i < 20; ++i) {
    std::vector<int32_t> zigzag(63);
    std::iota(zigzag.begin(), zigzag.end(), 1);
    // Shuffle a prefix only, so the all-zero tail is exercised too.
    std::shuffle(zigzag.begin(), zigzag.begin() + 1 + i * 3, rng);
    std::vector<int32_t> order(64);
    order[0] = 0;
    for (int k = 1; k < 64; ++k) order[k] = kZigzagToNatural[zigzag[k - 1]];
    orders.push_back(order);
  }
  for (const std::vector<int32_t>& order : orders) {
    WriteCoefficientOrder(order.data(), &w);
  }
  WriteRawBits(&w, 0x15, 5);  // what follows must be read in place
  OrderStream s;
  FinishRawStream(&w, &s);
  for (const std::vector<int32_t>& order : orders) {
    int32_t back[64];
    ASSERT_TRUE(ReadCoefficientOrder(back, &s.reader));
    ASSERT_EQ(std::vector<int32_t>(back, back + 64), order);
  }
  EXPECT_EQ(ReadRawBits(&s.reader, 5), 0x15u);
}

TEST(CoefficientOrderTest, OverlongEntryEndsAtSixtyFour) {
  // Entry 1 as ten pieces 7 (sum 70): it ends at 64 without an eleventh
  // piece, becomes rank 63 and, with only 63 values left, yields 0.
  WordStreamWriter w;
  w.entries.resize(256);
  WriteRawBits(&w, 1, 1);
  for (int i = 0; i < 10; ++i) WriteRawBits(&w, 7, 3);
  for (int j = 2; j < 16; ++j) WriteRawBits(&w, 0, 3);
  WriteRawBits(&w, 0, 3);  // group bits 1..3
  WriteRawBits(&w, 0x5A, 7);
  OrderStream s;
  FinishRawStream(&w, &s);
  int32_t order[64];
  ASSERT_TRUE(ReadCoefficientOrder(order, &s.reader));
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], 0);
  for (int j = 2; j < 64; ++j) EXPECT_EQ(order[j], kZigzagToNatural[j - 1]) << j;
  EXPECT_EQ(ReadRawBits(&s.reader, 7), 0x5Au);
}

TEST(CoefficientOrderTest, HostileStreamsGiveUsableOrders) {
  // Any bits make an order of natural positions; all-ones bits read pieces
  // of 7 until the entry cap, and reading past the end yields zeros.
  const std::vector<std::vector<uint8_t>> payloads = {
      std::vector<uint8_t>(10, 0xFF), std::vector<uint8_t>(200, 0xFF),
      std::vector<uint8_t>(7, 0xA5), {}};
  for (const std::vector<uint8_t>& p : payloads) {
    WordStreamReader r;
    InitWordStreamReader(p.data(), p.size(), &r);
    uint32_t state;
    BitRangeDecoder d;
    StartWordStream(&r, &state, &d);
    int32_t order[64];
    ASSERT_TRUE(ReadCoefficientOrder(order, &r));
    EXPECT_EQ(order[0], 0);
    for (int j = 0; j < 64; ++j) {
      EXPECT_GE(order[j], 0);
      EXPECT_LT(order[j], 64);
    }
  }
}

TEST(ChooseCoefficientOrderTest, SampledZeroCounts) {
  struct Case {
    const char* name;
    int32_t blocks;
    // Natural positions that are non-zero in every block / in every
    // block whose index is not a multiple of 5 (never sampled).
    std::vector<int> always, unsampled;
    std::vector<int32_t> order_start;  // natural positions from k = 1
    int32_t estimate;                  // added to a start of 7
  };
  const std::vector<Case> cases = {
      {"one block", 1, {8}, {}, {1, 8, 16, 9}, 7 + 320},
      {"1023 blocks are not sampled", 1023, {8}, {}, {1, 8, 16}, 7 + 1023 * 64 + 256},
      {"1024 zero blocks", 1024, {}, {}, {1, 8, 16, 9}, 7 + 192},
      {"position 8 first", 1024, {8}, {}, {8, 1, 16, 9},
       7 + 1024 * 64 - 5 * (13120 - 205) + 256},
      {"a tie keeps zigzag order", 1024, {8, 1}, {}, {1, 8, 16, 9},
       7 + 1024 * 64 - 5 * (13120 - 410) + 256},
      {"unsampled blocks do not count", 1030, {}, {63, 62}, {1, 8, 16, 9},
       7 + 1030 * 64 - 5 * 206 * 64 + 256},
      {"late positions move up", 2048, {63, 62}, {}, {62, 63, 1, 8},
       7 + 2048 * 64 - 5 * (410 * 64 - 820) + 256},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> coefficients(static_cast<size_t>(c.blocks) * 64, 0);
    for (int32_t b = 0; b < c.blocks; ++b) {
      for (int p : c.always) coefficients[b * 64 + p] = 3;
      if (b % 5 != 0) {
        for (int p : c.unsampled) coefficients[b * 64 + p] = -1;
      }
    }
    int32_t order[64];
    int32_t estimate = 7;
    ChooseCoefficientOrder(coefficients.data(), c.blocks, order, &estimate);
    EXPECT_EQ(order[0], 0) << c.name;
    EXPECT_EQ(std::vector<int32_t>(order + 1, order + 1 + c.order_start.size()),
              c.order_start)
        << c.name;
    EXPECT_EQ(estimate, c.estimate) << c.name;
    std::vector<int32_t> sorted(order, order + 64);
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> identity(64);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Round trips through the coder and the section reader.

JpegImage MakeImage(int width, int height, const std::vector<int>& h,
                    const std::vector<int>& v) {
  JpegImage jpg;
  jpg.width = width;
  jpg.height = height;
  jpg.h_samp_max = *std::max_element(h.begin(), h.end());
  jpg.v_samp_max = *std::max_element(v.begin(), v.end());
  jpg.mcus_across = (width + 8 * jpg.h_samp_max - 1) / (8 * jpg.h_samp_max);
  jpg.mcus_down = (height + 8 * jpg.v_samp_max - 1) / (8 * jpg.v_samp_max);
  jpg.quant_tables.resize(2);
  for (int i = 0; i < 64; ++i) {
    jpg.quant_tables[0].quant_values[i] = 2 + i;
    jpg.quant_tables[1].quant_values[i] = 3 + (i % 7);
  }
  jpg.components.resize(h.size());
  for (size_t c = 0; c < h.size(); ++c) {
    JpegFrameComponent& comp = jpg.components[c];
    comp.h_samp_factor = h[c];
    comp.v_samp_factor = v[c];
    comp.quant_ref = c == 0 ? 0 : 1;
    comp.blocks_across = jpg.mcus_across * h[c];
    comp.blocks_down = jpg.mcus_down * v[c];
    comp.block_count = comp.blocks_across * comp.blocks_down;
    comp.coefficients.assign(static_cast<size_t>(comp.block_count) * 64, 0);
  }
  return jpg;
}

// Values that thin out towards high frequencies, like a real picture.
void FillRandom(JpegImage* jpg, uint32_t seed, int32_t largest) {
  std::mt19937 rng(seed);
  for (JpegFrameComponent& comp : jpg->components) {
    for (size_t i = 0; i < comp.coefficients.size(); ++i) {
      const int k = kNaturalToZigzag[i % 64];
      if (rng() % 64 < static_cast<uint32_t>(64 - k)) {
        const int32_t range = std::max<int32_t>(1, largest >> (k / 8));
        comp.coefficients[i] =
            static_cast<int16_t>(static_cast<int32_t>(rng() % (2 * range + 1)) - range);
      }
    }
  }
}

// Empty when the DC and every AC coefficient are 0: DC stands in for the
// residual, which is all the AC coder needs (an empty block has no AC).
std::vector<uint8_t> EmptyFlags(const JpegImage& jpg) {
  std::vector<uint8_t> flags;
  for (int i = 0; i < jpg.mcus_down; ++i) {
    for (const JpegFrameComponent& comp : jpg.components) {
      const int w = jpg.mcus_across * comp.h_samp_factor;
      for (int row = 0; row < comp.v_samp_factor; ++row) {
        const int y = i * comp.v_samp_factor + row;
        for (int x = 0; x < w; ++x) {
          const int16_t* b = &comp.coefficients[(static_cast<size_t>(y) * w + x) * 64];
          bool empty = true;
          for (int k = 0; k < 64; ++k) empty &= b[k] == 0;
          flags.push_back(empty);
        }
      }
    }
  }
  return flags;
}

struct AcEncoded {
  CompressionState state;
  std::vector<uint8_t> payload;
  DecompressionState dstate;
  JpegImage decoded;  // geometry of the input, coefficients zeroed
};

// Encodes the AC coefficients as the coefficient pass would after the DC
// coder, finishes the stream with test tables, and prepares the decoder's
// state and a zeroed image.
void EncodeAc(const JpegImage& jpg, const std::vector<uint8_t>& flags,
              AcEncoded* out) {
  const int nc = static_cast<int>(jpg.components.size());
  CompressionState& state = out->state;
  state.num_contexts = nc;
  state.histograms.resize(9 * nc);  // the DC coder's share
  state.block_empty_flags = flags;
  std::vector<int> h, v;
  std::vector<const int16_t*> coefficients;
  std::vector<const int32_t*> quant;
  for (const JpegFrameComponent& comp : jpg.components) {
    h.push_back(comp.h_samp_factor);
    v.push_back(comp.v_samp_factor);
    coefficients.push_back(comp.coefficients.data());
    quant.push_back(jpg.quant_tables[comp.quant_ref].quant_values.data());
  }
  EncodeAcCoefficients(jpg.mcus_across, jpg.mcus_down, nc, h.data(), v.data(),
                       coefficients.data(), quant.data(), state.block_empty_flags,
                       &state.context_size_codes, &state, &state.ac_stream);

  // The clustering must leave a map onto its histograms. Without a real
  // clustering there may be more than the 256 a uint8 map holds; any
  // grouping of contexts is valid, so fold them onto 256.
  ASSERT_EQ(state.context_map.size(), 9u * state.num_contexts);
  std::vector<SymbolHistogram> clusters = state.clustered_histograms;
  std::vector<int32_t> map = state.context_map;
  for (int32_t id : map) ASSERT_LT(static_cast<size_t>(id), clusters.size());
  if (clusters.size() > 256) {
    clusters.assign(256, SymbolHistogram{});
    for (size_t i = 0; i < map.size(); ++i) {
      map[i] %= 256;
      for (int s = 0; s < kAlphabetSize; ++s) {
        clusters[map[i]].counts[s] += state.histograms[i].counts[s];
      }
      clusters[map[i]].total += state.histograms[i].total;
    }
  }
  std::vector<int32_t> identity;
  std::vector<RansEncodeTable> enc_tables;
  MakeTestRansTables(clusters, &identity, &enc_tables, &out->dstate.rans_tables);
  out->payload.resize(2 * state.ac_stream.entries.size() + 4);
  const size_t length =
      FinishWordStream(&state.ac_stream, map.data(), enc_tables.data(),
                       out->payload.data(), out->payload.size());
  ASSERT_GT(length, 0u);
  out->payload.resize(length);

  out->dstate.context_size_codes = state.context_size_codes;
  out->dstate.context_map.assign(map.begin(), map.end());
  out->dstate.block_empty_flags = flags;
  out->decoded = jpg;
  for (JpegFrameComponent& comp : out->decoded.components) {
    std::fill(comp.coefficients.begin(), comp.coefficients.end(), 0);
  }
}

// Every AC coefficient of every block must come back; DC stays 0.
::testing::AssertionResult SameAc(const JpegImage& a, const JpegImage& b) {
  for (size_t c = 0; c < a.components.size(); ++c) {
    const std::vector<int16_t>& x = a.components[c].coefficients;
    const std::vector<int16_t>& y = b.components[c].coefficients;
    if (x.size() != y.size()) return ::testing::AssertionFailure() << "size";
    for (size_t i = 0; i < x.size(); ++i) {
      if (i % 64 != 0 && x[i] != y[i]) {
        return ::testing::AssertionFailure()
               << "component " << c << " block " << i / 64 << " position "
               << i % 64 << ": " << x[i] << " became " << y[i];
      }
      if (i % 64 == 0 && y[i] != 0) {
        return ::testing::AssertionFailure() << "DC written, block " << i / 64;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult AcRoundTrip(const JpegImage& jpg,
                                       const std::vector<uint8_t>& flags) {
  AcEncoded e;
  EncodeAc(jpg, flags, &e);
  if (::testing::Test::HasFatalFailure()) {
    return ::testing::AssertionFailure() << "encoding failed";
  }
  if (!ReadAcSection(e.payload.data(), e.payload.size(), &e.dstate, &e.decoded)) {
    return ::testing::AssertionFailure() << "ReadAcSection refused the stream";
  }
  return SameAc(jpg, e.decoded);
}

TEST(AcRoundTripTest, SyntheticImages) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<int> h, v;
    int32_t largest;  // 0: the case fills its own values
  };
  const std::vector<Case> cases = {
      {"one block", 8, 8, {1}, {1}, 60},
      {"one pixel", 1, 1, {1}, {1}, 300},
      {"4:2:0", 40, 24, {2, 1, 1}, {2, 1, 1}, 40},
      {"four components, mixed sampling", 37, 29, {2, 1, 1, 2}, {2, 1, 2, 1}, 25},
      {"wide sampling", 70, 9, {4, 1}, {1, 1}, 10},
      {"dense, large values", 64, 48, {1}, {1}, 2047},
      {"all blocks empty", 48, 48, {1, 1, 1}, {1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    JpegImage jpg = MakeImage(c.width, c.height, c.h, c.v);
    if (c.largest > 0) FillRandom(&jpg, 7, c.largest);
    EXPECT_TRUE(AcRoundTrip(jpg, EmptyFlags(jpg))) << c.name;
  }
}

TEST(AcRoundTripTest, AlphabetExtremes) {
  // +-2047 (the largest a JPEG holds) and +-2054 (the largest the alphabet
  // codes) at every position, and every size class around them.
  JpegImage jpg = MakeImage(32, 32, {1}, {1});
  const int16_t values[] = {2047, -2047, 2054, -2054, 9, -10, 11, 1030, -1031, 8, 1};
  std::vector<int16_t>& coefficients = jpg.components[0].coefficients;
  for (size_t i = 0; i < coefficients.size(); ++i) {
    if (i % 64 != 0) coefficients[i] = values[(i / 3) % 11];
  }
  EXPECT_TRUE(AcRoundTrip(jpg, EmptyFlags(jpg)));
}

TEST(AcRoundTripTest, SparseBlockShapes) {
  // Blocks whose only non-zero AC sits at the last coding position, blocks
  // that are non-empty with no AC (a DC residual), and empty blocks.
  JpegImage jpg = MakeImage(64, 16, {1}, {1});
  std::vector<int16_t>& coefficients = jpg.components[0].coefficients;
  for (int b = 0; b < 16; ++b) {
    int16_t* block = &coefficients[b * 64];
    switch (b % 4) {
      case 0: block[63] = -5; break;   // zigzag position 63
      case 1: block[0] = 12; break;    // DC only: codes the 6-bit value 0
      case 2: break;                   // empty
      case 3: block[1] = 1; block[63] = 2054; break;
    }
  }
  AcEncoded e;
  EncodeAc(jpg, EmptyFlags(jpg), &e);
  ASSERT_TRUE(ReadAcSection(e.payload.data(), e.payload.size(), &e.dstate, &e.decoded));
  EXPECT_TRUE(SameAc(jpg, e.decoded));
}

TEST(AcRoundTripTest, ChosenOrderIsNotZigzag) {
  // 1024 blocks in which natural position 8 is always set and 1 never:
  // the coder moves 8 ahead and the decoder must follow.
  JpegImage jpg = MakeImage(256, 256, {1}, {1});
  FillRandom(&jpg, 3, 30);
  std::vector<int16_t>& coefficients = jpg.components[0].coefficients;
  for (size_t b = 0; b < coefficients.size() / 64; ++b) {
    coefficients[b * 64 + 8] = static_cast<int16_t>(1 + b % 5);
    coefficients[b * 64 + 1] = 0;
  }
  AcEncoded e;
  EncodeAc(jpg, EmptyFlags(jpg), &e);
  int32_t order[64];
  int32_t estimate = 0;
  ChooseCoefficientOrder(coefficients.data(), 1024, order, &estimate);
  ASSERT_EQ(order[1], 8);
  EXPECT_NE(std::vector<int32_t>(order, order + 64), ZigzagOrder());
  ASSERT_TRUE(ReadAcSection(e.payload.data(), e.payload.size(), &e.dstate, &e.decoded));
  EXPECT_TRUE(SameAc(jpg, e.decoded));
}

TEST(AcRoundTripTest, ExtremeQuantisationRatios) {
  // Steps of 1 next to 65535 make the largest edge-prediction products.
  JpegImage jpg = MakeImage(48, 40, {1, 1}, {1, 1});
  for (int i = 0; i < 64; ++i) {
    jpg.quant_tables[0].quant_values[i] = (i % 8 == 0 || i < 8) ? 1 : 65535;
    jpg.quant_tables[1].quant_values[i] = (i % 3 == 0) ? 65535 : 1;
  }
  jpg.quant_tables[0].quant_values[0] = 1;
  FillRandom(&jpg, 11, 2047);
  for (JpegFrameComponent& comp : jpg.components) {
    for (size_t i = 0; i < comp.coefficients.size(); ++i) {
      const int p = static_cast<int>(i % 64);
      if (p != 0 && (p < 8 || p % 8 == 0)) {
        comp.coefficients[i] = (i / 64) % 2 ? 2047 : -2047;
      }
    }
  }
  EXPECT_TRUE(AcRoundTrip(jpg, EmptyFlags(jpg)));
}

TEST(AcRoundTripTest, ContextNumberingAcrossComponents) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<int> h, v;
    std::vector<int32_t> codes;
    int32_t groups;
  };
  const std::vector<Case> cases = {
      // 1 block: estimate 320, code 0, contexts 9 .. 80.
      {"one component", 8, 8, {1}, {1}, {0}, 1 + 8},
      // 256 blocks of component 0: estimate 16640, code 2; 16 blocks each
      // for the others: 1280, code 0.
      {"codes 2, 0, 0", 512, 8, {4, 1, 1}, {4, 1, 1}, {2, 0, 0}, 3 + 31 + 8 + 8},
  };
  for (const Case& c : cases) {
    JpegImage jpg = MakeImage(c.width, c.height, c.h, c.v);
    FillRandom(&jpg, 5, 20);
    AcEncoded e;
    EncodeAc(jpg, EmptyFlags(jpg), &e);
    EXPECT_EQ(e.state.context_size_codes, c.codes) << c.name;
    EXPECT_EQ(e.state.num_contexts, c.groups) << c.name;
    EXPECT_EQ(e.state.histograms.size(), 9u * c.groups) << c.name;
    // Every AC symbol lies past the DC groups and inside the image's.
    const WordStreamWriter& w = e.state.ac_stream;
    int lowest = 1 << 30, highest = -1;
    for (int32_t i = 0; i < w.num_entries; ++i) {
      if (EntryHoldsWord(w.entries[i])) continue;
      lowest = std::min(lowest, EntryContext(w.entries[i]));
      highest = std::max(highest, EntryContext(w.entries[i]));
    }
    EXPECT_GE(lowest, 9 * static_cast<int>(c.h.size())) << c.name;
    EXPECT_LT(highest, 9 * c.groups) << c.name;
    EXPECT_TRUE(ReadAcSection(e.payload.data(), e.payload.size(), &e.dstate,
                              &e.decoded))
        << c.name;
    EXPECT_TRUE(SameAc(jpg, e.decoded)) << c.name;
  }
}

TEST(AcRoundTripTest, EveryValidRealFile) {
  if (testing::CorpusDir().empty()) {
    std::printf("note: shared corpus absent; only tests/data files were used\n");
  }
  const std::vector<std::string> files = testing::ValidJpegFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    const std::string bytes = testing::ReadFileBytes(path);
    JpegImage jpg;
    ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), kParseAll, &jpg))
        << path;
    EXPECT_TRUE(AcRoundTrip(jpg, EmptyFlags(jpg))) << path;
  }
}

// ---------------------------------------------------------------------------
// What the section reader refuses, and what the encoder refuses.

TEST(ReadAcSectionTest, RefusesStateThatDoesNotFitTheImage) {
  JpegImage jpg = MakeImage(24, 16, {1, 1}, {1, 1});
  FillRandom(&jpg, 9, 30);
  const std::vector<uint8_t> flags = EmptyFlags(jpg);
  AcEncoded good;
  EncodeAc(jpg, flags, &good);
  ASSERT_TRUE(ReadAcSection(good.payload.data(), good.payload.size(),
                            &good.dstate, &good.decoded));

  struct Case {
    const char* name;
    void (*mutate)(DecompressionState* d, JpegImage* jpg);
  };
  const Case cases[] = {
      {"no DC section", [](DecompressionState* d, JpegImage*) { d->block_empty_flags.clear(); }},
      {"no histogram section", [](DecompressionState* d, JpegImage*) { d->context_map.clear(); }},
      {"a flag short", [](DecompressionState* d, JpegImage*) { d->block_empty_flags.pop_back(); }},
      {"a flag too many", [](DecompressionState* d, JpegImage*) { d->block_empty_flags.push_back(0); }},
      {"codes missing", [](DecompressionState* d, JpegImage*) { d->context_size_codes.pop_back(); }},
      {"code 7", [](DecompressionState* d, JpegImage*) { d->context_size_codes[1] = 7; }},
      {"code -1", [](DecompressionState* d, JpegImage*) { d->context_size_codes[0] = -1; }},
      {"larger code than the map covers",
       [](DecompressionState* d, JpegImage*) { d->context_size_codes[1] = 6; }},
      {"map a group short", [](DecompressionState* d, JpegImage*) { d->context_map.resize(d->context_map.size() - 9); }},
      {"map entry past the tables",
       [](DecompressionState* d, JpegImage*) { d->context_map.back() = static_cast<uint8_t>(d->rans_tables.size()); }},
      {"no tables", [](DecompressionState* d, JpegImage*) { d->rans_tables.clear(); }},
      {"quant_ref past the tables", [](DecompressionState*, JpegImage* j) { j->components[1].quant_ref = 2; }},
      {"quant value 0", [](DecompressionState*, JpegImage* j) { j->quant_tables[1].quant_values[9] = 0; }},
      {"quant value above 16 bits",
       [](DecompressionState*, JpegImage* j) { j->quant_tables[0].quant_values[3] = 65536; }},
      {"no quant tables", [](DecompressionState*, JpegImage* j) { j->quant_tables.clear(); }},
      {"coefficients short", [](DecompressionState*, JpegImage* j) { j->components[1].coefficients.resize(64); }},
      {"sampling factor 0", [](DecompressionState*, JpegImage* j) { j->components[0].v_samp_factor = 0; }},
      {"five components",
       [](DecompressionState* d, JpegImage* j) {
         j->components.resize(5, j->components[1]);
         d->context_size_codes.resize(5, 0);
       }},
      {"width 0", [](DecompressionState*, JpegImage* j) { j->width = 0; }},
      {"mcus_down 0", [](DecompressionState*, JpegImage* j) { j->mcus_down = 0; }},
  };
  for (const Case& c : cases) {
    AcEncoded e;
    EncodeAc(jpg, flags, &e);
    c.mutate(&e.dstate, &e.decoded);
    const std::vector<std::vector<int16_t>> before = [&] {
      std::vector<std::vector<int16_t>> v;
      for (const JpegFrameComponent& comp : e.decoded.components) v.push_back(comp.coefficients);
      return v;
    }();
    EXPECT_FALSE(ReadAcSection(e.payload.data(), e.payload.size(), &e.dstate, &e.decoded))
        << c.name;
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(e.decoded.components[i].coefficients, before[i]) << c.name;
    }
  }
}

TEST(ReadAcSectionTest, DamagedPayloads) {
  JpegImage jpg = MakeImage(40, 40, {1}, {1});
  FillRandom(&jpg, 21, 100);
  const std::vector<uint8_t> flags = EmptyFlags(jpg);
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>* p);
    bool accepted;
  };
  const Case cases[] = {
      {"an odd last byte is ignored", [](std::vector<uint8_t>* p) { p->push_back(0x77); }, true},
      {"words left over", [](std::vector<uint8_t>* p) { p->insert(p->end(), {1, 2, 3, 4}); }, true},
      {"cut short", [](std::vector<uint8_t>* p) { p->resize(p->size() / 2); }, false},
      {"empty", [](std::vector<uint8_t>* p) { p->clear(); }, false},
      {"final state altered", [](std::vector<uint8_t>* p) { (*p)[1] ^= 0x40; }, false},
  };
  for (const Case& c : cases) {
    AcEncoded e;
    EncodeAc(jpg, flags, &e);
    c.damage(&e.payload);
    EXPECT_EQ(ReadAcSection(e.payload.data(), e.payload.size(), &e.dstate, &e.decoded),
              c.accepted)
        << c.name;
  }
  // Any altered word must decode safely, whatever it yields.
  AcEncoded clean;
  EncodeAc(jpg, flags, &clean);
  std::mt19937 rng(4);
  for (int trial = 0; trial < 200; ++trial) {
    AcEncoded e = clean;
    e.payload[rng() % e.payload.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    ReadAcSection(e.payload.data(), e.payload.size(), &e.dstate, &e.decoded);
  }
}

TEST(ReadAcSectionTest, AllBlocksEmptyReadsOnlyTheOrders) {
  JpegImage jpg = MakeImage(16, 16, {1}, {1});
  AcEncoded e;
  EncodeAc(jpg, EmptyFlags(jpg), &e);
  // Two state words, the raw word with the 4 order bits, two coder words.
  EXPECT_EQ(e.payload.size(), 10u);
  EXPECT_TRUE(ReadAcSection(e.payload.data(), e.payload.size(), &e.dstate, &e.decoded));
}

// A stream may carry an order that names the DC's position again (a
// Lehmer rank past the values left); the decoder uses it as it stands, so
// a zero flag there makes the DC 0. Written here event by event, as the
// encoder would code one block with such an order: last = 2, the value 3
// at k = 2 and a zero at k = 1.
TEST(AcDecoderTest, ZeroFlagAtARepeatedDcPositionClearsTheDc) {
  struct Case {
    const char* name;
    bool repeat_dc;  // else the zigzag order
    int16_t dc_after;
    int32_t value_at;  // natural position of k = 2
  };
  const Case cases[] = {
      {"order repeats the DC at k = 1", true, 0, 1},
      {"zigzag order", false, 5, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t code = 0;
    AcCoderState s;
    InitAcModels(&s);
    s.first_context = 1;
    ResetAcRows(&s, 1);
    std::vector<SymbolHistogram> histograms(9 * (1 + kAcContextCount[code]));
    WordStreamWriter w;
    w.entries.resize(256);
    if (c.repeat_dc) {
      // Group 0 only: entry 1 is 64 (rank 63 of the 63 values left, read
      // as position 0), entries 2..15 are 0 (zigzag from position 1 on).
      WriteRawBits(&w, 1, 1);
      for (int i = 0; i < 9; ++i) WriteRawBits(&w, 7, 3);
      WriteRawBits(&w, 1, 3);
      for (int j = 2; j < 16; ++j) WriteRawBits(&w, 0, 3);
      WriteRawBits(&w, 0, 3);
    } else {
      WriteRawBits(&w, 0, 4);
    }
    int32_t* counts = s.nonzero_count_row.data();
    EncodeSixBitValue(&w, s.count_models[CountContext(counts, 0, 0)], 2);
    // k = 2: a lone block's edge contexts are {8, 0}.
    EncodeBit(&w, &s.ac_sign_models[8][2], 0);
    AddRansSymbol(&w, histograms.data(), RansContextIndex(s, code, 0, 2, 0), 3 - 1);
    // k = 1, after one non-zero coefficient.
    EncodeBit(&w, &s.zero_flag_models[kZeroFlagRow[0]][1], 1);

    std::vector<int32_t> map;
    std::vector<RansEncodeTable> enc_tables;
    std::vector<RansDecodeTable> dec_tables;
    MakeTestRansTables(histograms, &map, &enc_tables, &dec_tables);
    std::vector<uint8_t> payload(2 * w.entries.size() + 4);
    const size_t length = FinishWordStream(&w, map.data(), enc_tables.data(),
                                           payload.data(), payload.size());
    ASSERT_GT(length, 0u);

    const int h = 1, v = 1;
    std::vector<int32_t> quant(64, 1);
    const int32_t* quant_values[1] = {quant.data()};
    const std::vector<uint8_t> context_map(map.begin(), map.end());
    const uint8_t empty[1] = {0};
    std::vector<int16_t> block(64, 0);
    block[0] = 5;  // as the DC decoder left it
    int16_t* coefficients[1] = {block.data()};
    WordStreamReader reader;
    InitWordStreamReader(payload.data(), length, &reader);
    ASSERT_TRUE(DecodeAcCoefficients(1, 1, 1, &h, &v, quant_values, &code,
                                     context_map.data(), dec_tables.data(),
                                     empty, coefficients, &reader));
    EXPECT_EQ(block[0], c.dc_after);
    EXPECT_EQ(block[c.value_at], 3);
  }
}

TEST(EncodeCoefficientsTest, RefusesBeforeCodingAnything) {
  struct Case {
    const char* name;
    void (*mutate)(JpegImage* jpg);
  };
  const Case cases[] = {
      {"AC magnitude 2055", [](JpegImage* j) { j->components[1].coefficients[64 * 3 + 17] = 2055; }},
      {"AC magnitude -2055", [](JpegImage* j) { j->components[0].coefficients[63] = -2055; }},
      {"AC -32768", [](JpegImage* j) { j->components[0].coefficients[64 + 1] = -32768; }},
      {"AC 32767", [](JpegImage* j) { j->components[1].coefficients[64 * 7 + 9] = 32767; }},
      {"AC 2055 in the last block", [](JpegImage* j) { j->components[1].coefficients.back() = 2055; }},
      {"quant_ref past the tables", [](JpegImage* j) { j->components[1].quant_ref = 2; }},
      {"coefficients short", [](JpegImage* j) { j->components[0].coefficients.resize(64); }},
  };
  for (const Case& c : cases) {
    JpegImage jpg = MakeImage(32, 16, {1, 1}, {1, 1});
    FillRandom(&jpg, 2, 2047);
    c.mutate(&jpg);
    CompressionState state;
    state.dc_residuals.resize(2);
    for (size_t i = 0; i < 2; ++i) {
      state.dc_residuals[i].assign(jpg.components[i].block_count, 0);
    }
    EXPECT_FALSE(EncodeCoefficients(jpg, &state)) << c.name;
    EXPECT_EQ(state.ac_stream.num_entries, 3) << c.name;
    EXPECT_TRUE(state.ac_stream.entries.empty()) << c.name;
    EXPECT_TRUE(state.dc_stream.entries.empty()) << c.name;
    EXPECT_TRUE(state.histograms.empty()) << c.name;
  }
}

// The magnitude check skips the DC (its residual is checked elsewhere) and
// lets the alphabet's extremes through.
TEST(EncodeCoefficientsTest, AcceptsTheExtremesItCanCode) {
  JpegImage jpg = MakeImage(32, 16, {1, 1}, {1, 1});
  FillRandom(&jpg, 2, 2047);
  jpg.components[0].coefficients[0] = -32768;
  jpg.components[0].coefficients[64] = 32767;
  jpg.components[0].coefficients[1] = 2054;
  jpg.components[1].coefficients[63] = -2054;
  jpg.components[1].coefficients.back() = 2054;
  CompressionState state;
  state.dc_residuals.resize(2);
  for (size_t i = 0; i < 2; ++i) {
    state.dc_residuals[i].assign(jpg.components[i].block_count, 0);
  }
  EXPECT_TRUE(EncodeCoefficients(jpg, &state));
  EXPECT_GT(state.ac_stream.num_entries, 3);
}

}  // namespace
}  // namespace vorpex
