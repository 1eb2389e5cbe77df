// The DC coder and decoder: prediction, the magnitude alphabet, contexts and
// coding order pinned where a round trip could not tell, then round trips
// over synthetic and real images and damaged payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dec/coefficient_readers.h"
#include "dec/dc_decoder.h"
#include "dec/decompression_state.h"
#include "enc/compression_state.h"
#include "enc/dc_encoder.h"
#include "format/dc_model.h"
#include "format/magnitude_code.h"
#include "jpeg/jpeg_parser.h"
#include "tests/stream_test_util.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

using Bytes = std::vector<uint8_t>;

// MakeImage derives all sizes from this. For 3x2 MCUs with factors 2x2, 1x1, 1x1 the image is
// 48x32 pixels, component 0 has 6x4 = 24 blocks and the others 3x2 = 6 each.
struct Geometry {
  int mcus_across;
  int mcus_down;
  std::vector<std::pair<int, int>> factors;  // h, v per component
};

// Coefficients zero, one quantisation table: what the container reader
// leaves before the DC section.
JpegImage MakeImage(const Geometry& g) {
  JpegImage image;
  // The largest factors must be known before the pixel size can be computed, hence a pass of its
  // own.
  for (auto f : g.factors) {
    image.h_samp_max = std::max(image.h_samp_max, f.first);
    image.v_samp_max = std::max(image.v_samp_max, f.second);
  }
  image.mcus_across = g.mcus_across;
  image.mcus_down = g.mcus_down;
  image.width = g.mcus_across * 8 * image.h_samp_max;
  image.height = g.mcus_down * 8 * image.v_samp_max;
  for (auto f : g.factors) {
    JpegFrameComponent c;
    c.h_samp_factor = f.first;
    c.v_samp_factor = f.second;
    c.blocks_across = g.mcus_across * f.first;
    c.blocks_down = g.mcus_down * f.second;
    c.block_count = c.blocks_across * c.blocks_down;
    c.coefficients.assign(static_cast<size_t>(c.block_count) * 64, 0);
    image.components.push_back(c);
  }
  // ReadDcSection refuses an image without a quantisation table, so one must exist; its contents
  // are not filled in here.
  image.quant_tables.resize(1);
  return image;
}

// The residual and one AC value of each block.
struct BlockPlan {
  // The difference between DC and prediction, not the DC itself. With both fields 0 the block is
  // empty, and its DC still equals the prediction.
  int32_t residual;
  int16_t ac;
};
using Planner = std::function<BlockPlan(int c, int x, int y)>;

// Sets every DC so that its residual is the planned one (predicting in the
// encoder's row-major order), and coefficient 9 to the planned AC value.
void FillImage(const Planner& plan, JpegImage* image) {
  for (size_t ci = 0; ci < image->components.size(); ++ci) {
    JpegFrameComponent& c = image->components[ci];
    // PredictDc reads the DCs to the left, above and above left, so these must hold their final
    // values first. Row by row from the top left guarantees that; another order would give
    // residuals other than the planned ones.
    for (int y = 0; y < c.blocks_down; ++y) {
      for (int x = 0; x < c.blocks_across; ++x) {
        int16_t* block =
            c.coefficients.data() + 64 * (static_cast<size_t>(y) * c.blocks_across + x);
        const BlockPlan p = plan(static_cast<int>(ci), x, y);
        block[0] = static_cast<int16_t>(
            PredictDc(block, x > 0, y > 0, c.blocks_across) + p.residual);
        block[9] = p.ac;
      }
    }
  }
}

// A mix of every kind of block, DC kept within +-2054: empty, zero
// residual with AC, small, medium and extreme residuals.
Planner RandomPlanner(uint32_t seed, JpegImage* image) {
  // std::function copies its callable, so the generator sits behind a shared pointer and all
  // copies of a planner advance one sequence. A planner therefore gives different blocks on a
  // second pass. The image is captured by pointer: it must be the one being filled and must
  // outlive the planner.
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, image](int c, int x, int y) {
    std::mt19937& g = *rng;
    // Of 100 values, 25 give an empty block, 10 a zero residual with an AC value of 1 to 5, 40 a
    // residual of magnitude 1 to 12, 20 one of 1 to 300 and 5 one of 1000 to 2054. Taking
    // remainders of raw mt19937 output, not a standard distribution, keeps the images the same
    // with every standard library.
    const uint32_t kind = g() % 100;
    BlockPlan p = {0, 0};
    if (kind < 25) return p;
    if (kind < 35) {
      p.ac = static_cast<int16_t>(1 + g() % 5);
      return p;
    }
    const int32_t sign = (g() & 1) ? 1 : -1;
    if (kind < 75) {
      p.residual = sign * static_cast<int32_t>(1 + g() % 12);
    } else if (kind < 95) {
      p.residual = sign * static_cast<int32_t>(1 + g() % 300);
    } else {
      p.residual = sign * static_cast<int32_t>(1000 + g() % 1055);
    }
    if (g() % 3 == 0) p.ac = -1;
    const JpegFrameComponent& comp = image->components[c];
    const int16_t* block = comp.coefficients.data() +
                           64 * (static_cast<size_t>(y) * comp.blocks_across + x);
    // Works only while FillImage is running, when the neighbours of this block already have their
    // DCs.
    const int32_t pred = PredictDc(block, x > 0, y > 0, comp.blocks_across);
    // |pred| <= 2054, so turning the residual toward zero keeps the DC there.
    if (std::abs(pred + p.residual) > 1800) p.residual = -p.residual;
    return p;
  };
}

// A single row of blocks, residuals taken from the list in turn.
Planner RowPlanner(std::vector<int32_t> residuals) {
  // The list starts over in every row and repeats along it, the same for each component. It must
  // not be empty, as the index is taken modulo its length.
  return [residuals](int, int x, int) {
    return BlockPlan{residuals[static_cast<size_t>(x) % residuals.size()], 0};
  };
}

// One encoding together with what it takes to decode it. context_map turns a context, the index
// into state.histograms, into a table index; the encode and decode tables of one index come from
// the same histogram and must stay paired.
struct EncodedDc {
  CompressionState state;
  std::vector<int32_t> context_map;
  std::vector<RansEncodeTable> enc_tables;
  std::vector<RansDecodeTable> dec_tables;
  Bytes payload;
};

// Two tables shared by all contexts: the decoder must look its tables up
// through the context map, not by context index.
void MergeHistograms(const std::vector<SymbolHistogram>& histograms,
                     EncodedDc* out) {
  std::vector<SymbolHistogram> merged(2, SymbolHistogram{});
  out->context_map.resize(histograms.size());
  for (size_t i = 0; i < histograms.size(); ++i) {
    SymbolHistogram& m = merged[i % 2];
    for (int s = 0; s < kAlphabetSize; ++s) m.counts[s] += histograms[i].counts[s];
    // The total has to stay the sum of the counts, so both are added up together.
    m.total += histograms[i].total;
    // Even contexts go to table 1 and odd ones to table 0. Context 3, for example, is counted in
    // merged[1], which becomes table 0. Because the numbers are crossed, a decoder that used the
    // context itself, or its parity, would pick the wrong table.
    out->context_map[i] = static_cast<int32_t>(1 - i % 2);
  }
  out->enc_tables.resize(2);
  out->dec_tables.resize(2);
  // Table 0 serves the odd contexts, table 1 the even ones.
  MakeTestRansTables(merged[1], &out->enc_tables[0], &out->dec_tables[0]);
  MakeTestRansTables(merged[0], &out->enc_tables[1], &out->dec_tables[1]);
}

// Passes the image to the encoder as parallel arrays with one entry per component. The residual
// pointers lead into state->dc_residuals, so ComputeDcResiduals must have succeeded on the same
// state. The call fills the empty flags, the histograms and dc_stream.
void CallEncoder(const JpegImage& image, CompressionState* state) {
  std::vector<int> h, v;
  std::vector<const int16_t*> residuals, coefficients;
  for (size_t c = 0; c < image.components.size(); ++c) {
    h.push_back(image.components[c].h_samp_factor);
    v.push_back(image.components[c].v_samp_factor);
    residuals.push_back(state->dc_residuals[c].data());
    coefficients.push_back(image.components[c].coefficients.data());
  }
  EncodeDcCoefficients(image.mcus_across, image.mcus_down,
                       static_cast<int>(image.components.size()), h.data(),
                       v.data(), residuals.data(), coefficients.data(),
                       &state->block_empty_flags, state, &state->dc_stream);
}

// The steps depend on each other: residuals first, then the coding pass, which collects entries
// and histograms, then tables built from those histograms, and only then the bytes. A failed
// ASSERT returns from this function alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void EncodeDc(const JpegImage& image, bool merge_contexts, EncodedDc* out) {
  ASSERT_TRUE(ComputeDcResiduals(image, &out->state));
  CallEncoder(image, &out->state);
  WordStreamWriter& w = out->state.dc_stream;
  ASSERT_LE(static_cast<size_t>(w.num_entries), w.entries.size());
  // Nine contexts per component; the context maps built here have one entry for each.
  ASSERT_EQ(out->state.histograms.size(), 9 * image.components.size());
  if (merge_contexts) {
    MergeHistograms(out->state.histograms, out);
  } else {
    MakeTestRansTables(out->state.histograms, &out->context_map,
                       &out->enc_tables, &out->dec_tables);
  }
  // Room for two bytes per entry and four more. FinishWordStream returns the number of bytes it
  // really used, and the payload is cut to that.
  out->payload.resize(2 * static_cast<size_t>(w.num_entries) + 4);
  const size_t n =
      FinishWordStream(&w, out->context_map.data(), out->enc_tables.data(),
                       out->payload.data(), out->payload.size());
  ASSERT_GE(n, 10u);
  out->payload.resize(n);
}

// Supplies only what must be known before the DC section: the context map and the tables. The
// empty flags are not copied, since the decoder has to produce them itself.
DecompressionState DecoderState(const EncodedDc& e) {
  DecompressionState s;
  s.context_map.assign(e.context_map.begin(), e.context_map.end());
  s.rans_tables = e.dec_tables;
  return s;
}

// A fresh image of the same geometry, DC section decoded into it.
bool DecodeDc(const JpegImage& original, const Bytes& payload,
              DecompressionState* dstate, JpegImage* fresh) {
  *fresh = original;
  // The copy brings geometry and quantisation tables along, but also the answers. Clearing the
  // coefficients makes sure that a correct DC can only come from the payload.
  for (JpegFrameComponent& c : fresh->components) {
    std::fill(c.coefficients.begin(), c.coefficients.end(), 0);
  }
  return ReadDcSection(payload.data(), payload.size(), dstate, fresh);
}

// Every DC as in the original, every AC still 0.
::testing::AssertionResult SameDc(const JpegImage& a, const JpegImage& b) {
  for (size_t c = 0; c < a.components.size(); ++c) {
    const std::vector<int16_t>& ca = a.components[c].coefficients;
    const std::vector<int16_t>& cb = b.components[c].coefficients;
    for (size_t i = 0; i < ca.size(); ++i) {
      // The original may have AC values, but the DC section does not carry them, so 0 is expected
      // at the other 63 positions whatever the original holds.
      const int16_t want = i % 64 == 0 ? ca[i] : 0;
      if (cb[i] != want) {
        return ::testing::AssertionFailure()
               << "component " << c << " block " << i / 64 << " coefficient "
               << i % 64 << ": " << cb[i] << " instead of " << want;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Encodes, decodes into a cleared copy and compares. The image must have residuals within the
// limits, as EncodeDc asserts that they can be computed.
void ExpectRoundTrip(const JpegImage& image, bool merge_contexts = false) {
  EncodedDc e;
  ASSERT_NO_FATAL_FAILURE(EncodeDc(image, merge_contexts, &e));
  DecompressionState dstate = DecoderState(e);
  JpegImage decoded;
  ASSERT_TRUE(DecodeDc(image, e.payload, &dstate, &decoded));
  EXPECT_TRUE(SameDc(image, decoded));
  // The flags need their own check: a block with only AC values and an empty one can have the same
  // DC, so SameDc would not notice a mix-up.
  EXPECT_EQ(dstate.block_empty_flags, e.state.block_empty_flags);
}

TEST(DcModelTest, PredictDcFromNeighbours) {
  struct Case {
    const char* name;
    int16_t above_left, above, left;
    bool has_left, has_above;
    int32_t expected;
  };
  // In the names, a is the block above, b the left one and c the one above left. The 9s stand at
  // neighbours that the flags declare absent, so using one would show. For c between the others,
  // 20 + 10 - 15 = 15, and in the wide case 2047 - 2048 + 2000 = 1999.
  const Case cases[] = {
      {"first block", 9, 9, 9, false, false, 0},
      {"first row takes the left", 9, 9, -7, true, false, -7},
      {"first column takes the above", 9, 5, 9, false, true, 5},
      {"c above both: the smaller", 30, 20, 10, true, true, 10},
      {"c below both: the larger", -5, 20, 10, true, true, 20},
      {"c equal to the larger", 20, 20, 10, true, true, 10},
      {"c equal to the smaller", 10, 20, 10, true, true, 20},
      {"c between: a + b - c", 15, 20, 10, true, true, 15},
      {"c between, wide", -2000, 2047, -2048, true, true, 1999},
  };
  for (const Case& c : cases) {
    // Two block rows of two blocks; the current block is the last.
    int16_t coefficients[4 * 64] = {};
    coefficients[0] = c.above_left;
    coefficients[64] = c.above;
    coefficients[128] = c.left;
    // With two blocks per row the block above lies 128 values back, at 64, the left one at 128 and
    // the one above left at 0.
    EXPECT_EQ(PredictDc(coefficients + 192, c.has_left, c.has_above, 2),
              c.expected)
        << c.name;
  }
}

TEST(DcModelTest, MagnitudeAlphabetBoundaries) {
  struct Case {
    uint32_t magnitude;
    uint32_t symbol;
    int exponent;
    uint32_t mantissa;
  };
  // Magnitudes 1 to 8 have symbols 0 to 7 and no mantissa. Beyond them, exponent e has symbol 7 +
  // e, starts at 7 + 2^e and spans 2^e magnitudes, the mantissa being the distance from the start.
  // For 22: e = 3, start 15, mantissa 7, the last of its class; 23 opens the next one.
  const Case cases[] = {
      {1, 0, 0, 0},      {8, 7, 0, 0},       {9, 8, 1, 0},
      {10, 8, 1, 1},     {11, 9, 2, 0},      {14, 9, 2, 3},
      {15, 10, 3, 0},    {22, 10, 3, 7},     {23, 11, 4, 0},
      {38, 11, 4, 15},   {1030, 16, 9, 511}, {1031, 17, 10, 0},
      {2047, 17, 10, 1016}, {2054, 17, 10, 1023},
  };
  for (const Case& c : cases) {
    const MagnitudeCode code = EncodeMagnitude(c.magnitude);
    EXPECT_EQ(code.symbol, c.symbol) << c.magnitude;
    EXPECT_EQ(code.exponent, c.exponent) << c.magnitude;
    EXPECT_EQ(code.mantissa, c.mantissa) << c.magnitude;
  }
  // Starts past the direct magnitudes, whose exponent 0 would make the shift by e - 1 negative.
  for (uint32_t a = kDirectMagnitudes + 1; a <= kMaxCodedMagnitude; ++a) {
    const MagnitudeCode code = EncodeMagnitude(a);
    const int e = SymbolExponent(code.symbol);
    ASSERT_EQ(e, code.exponent);
    // The mantissa goes back in two parts, its top bit and the e - 1 bits below. For 22, with e =
    // 3 and mantissa 7, these are 1 and 3. For e = 1 the lower part has no bits and is 0.
    ASSERT_EQ(MagnitudeFromClass(e, code.mantissa >> (e - 1),
                                 code.mantissa & ((1u << (e - 1)) - 1)),
              a);
  }
}

TEST(DcEncoderTest, ResidualLimits) {
  struct Case {
    std::vector<int32_t> row_dc;  // one block row
    bool ok;
    const char* message;
  };
  // The limit applies to the residual, not to the DC. After 1000, a DC of -1054 gives -2054 and
  // passes, while -1055 gives -2055 and is refused although the DC itself is small. 2054 is the
  // last magnitude of the largest class, 1031 + 1023.
  const Case cases[] = {
      {{2054}, true, ""},
      {{-2054}, true, ""},
      {{2055}, false, "Invalid DC coefficient: 2055 after prediction: 2055"},
      {{-2055}, false, "Invalid DC coefficient: -2055 after prediction: -2055"},
      {{1000, -1054}, true, ""},
      {{1000, -1055}, false,
       "Invalid DC coefficient: -1055 after prediction: -2055"},
  };
  for (const Case& c : cases) {
    JpegImage image =
        MakeImage({static_cast<int>(c.row_dc.size()), 1, {{1, 1}}});
    for (size_t x = 0; x < c.row_dc.size(); ++x) {
      image.components[0].coefficients[64 * x] =
          static_cast<int16_t>(c.row_dc[x]);
    }
    CompressionState state;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ComputeDcResiduals(image, &state), c.ok) << c.message;
    // Accepted rows must print nothing. Fetching the text also ends the capture, which has to
    // happen before the round trip below.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    if (c.ok) ExpectRoundTrip(image);
  }
}

TEST(DcEncoderTest, SingleEmptyBlockCodesOneBit) {
  const JpegImage image = MakeImage({1, 1, {{1, 1}}});
  CompressionState state;
  ASSERT_TRUE(ComputeDcResiduals(image, &state));
  CallEncoder(image, &state);
  // The flag is 1 for an empty block, while the bit coded for it is a 0.
  EXPECT_EQ(state.block_empty_flags, std::vector<uint8_t>{1});
  EXPECT_EQ(state.num_contexts, 1);
  const WordStreamWriter& w = state.dc_stream;
  EXPECT_EQ(w.num_entries, 3);
  // One 0 bit at the start probability 74 of the empty models.
  EXPECT_EQ(w.low, 0u);
  // A 0 bit keeps the lower part of the range, so low stays put and high drops to 74/256 of it,
  // 0x49FFFFFF. The product needs 64 bits.
  EXPECT_EQ(w.high, static_cast<uint32_t>((uint64_t{0xFFFFFFFF} * 74) >> 8));
  ExpectRoundTrip(image);
}

TEST(DcEncoderTest, ZeroResidualWithAcCodesNoSymbol) {
  JpegImage image = MakeImage({1, 1, {{1, 1}}});
  // Any non-zero AC value makes the block non-empty, even though its DC equals the prediction.
  image.components[0].coefficients[5] = 3;
  CompressionState state;
  ASSERT_TRUE(ComputeDcResiduals(image, &state));
  CallEncoder(image, &state);
  EXPECT_EQ(state.block_empty_flags, std::vector<uint8_t>{0});
  EXPECT_EQ(state.dc_stream.num_entries, 3);
  // A zero residual is expressed in the arithmetic coder's bits alone, so no magnitude symbol
  // reaches any histogram.
  for (const SymbolHistogram& h : state.histograms) EXPECT_EQ(h.total, 0);
}

TEST(DcEncoderTest, SymbolsLandInTheirMagnitudeContext) {
  // Third block of a row: its context comes from the two blocks to its
  // left (the row above is outside the image). sum = 200 + left + 1.
  struct Case {
    int32_t left;
    int expected_context;
  };
  // The sums are 255, 256 and 201: the first two lie on either side of the step from context 7 to
  // 8, and the last stays below it.
  const Case cases[] = {{54, 7}, {55, 8}, {0, 7}};
  for (const Case& c : cases) {
    JpegImage image = MakeImage({3, 1, {{1, 1}}});
    FillImage(RowPlanner({200, c.left, 5}), &image);
    CompressionState state;
    ASSERT_TRUE(ComputeDcResiduals(image, &state));
    // A zero left residual still codes its block: keep it non-empty.
    image.components[0].coefficients[64 + 9] = 1;
    CallEncoder(image, &state);
    // Symbol 4 (magnitude 5) of the third block, component 0.
    EXPECT_EQ(state.histograms[c.expected_context].counts[4], 1)
        << "left " << c.left;
  }
}

TEST(DcEncoderTest, FlagsFollowTheDcCodingOrder) {
  // 4:2:0: per MCU row two block rows of component 0, then one of each
  // chroma component. Only component 0 has non-empty blocks.
  JpegImage image = MakeImage({3, 2, {{2, 2}, {1, 1}, {1, 1}}});
  FillImage([](int c, int, int) { return BlockPlan{c == 0 ? 3 : 0, 0}; },
            &image);
  CompressionState state;
  ASSERT_TRUE(ComputeDcResiduals(image, &state));
  CallEncoder(image, &state);
  // One MCU row holds two rows of six blocks of component 0, twelve flags of 0, followed by three
  // blocks of each chroma component, six flags of 1. The second MCU row repeats these 18, 36 in
  // all. Coding one component after the other would give 24 zeros first.
  std::vector<uint8_t> mcu_row(12, 0);
  mcu_row.insert(mcu_row.end(), 6, 1);
  std::vector<uint8_t> expected = mcu_row;
  expected.insert(expected.end(), mcu_row.begin(), mcu_row.end());
  EXPECT_EQ(state.block_empty_flags, expected);
  ExpectRoundTrip(image);
}

// "2x2 1x1 1x1": h x v per component.
std::vector<std::pair<int, int>> Sampling(const std::string& text) {
  // %n stores how many characters were consumed, and p moves on by that many. It does not count in
  // sscanf's result, so 2 means that both factors were read. %d skips the space before the next
  // pair, and at the end of the text the result is no longer 2.
  std::vector<std::pair<int, int>> factors;
  int h = 0, v = 0, used = 0;
  for (const char* p = text.c_str();
       std::sscanf(p, "%dx%d%n", &h, &v, &used) == 2; p += used) {
    factors.push_back({h, v});
  }
  return factors;
}

TEST(DcCoderTest, SyntheticRoundTrips) {
  struct Case {
    const char* name;
    int mcus_across, mcus_down;
    const char* sampling;
    uint32_t seed;  // 0: the row of residuals below
    std::vector<int32_t> row;
  };
  // The boundary row pairs the last magnitude of a class with the first of the next, such as 22
  // and 23 or 1030 and 1031, with changing signs. Two residuals of 2054 in a row take the DC from
  // -7 to 4101: only residuals are limited, and the DC may go beyond them.
  const Case cases[] = {
      {"one block", 1, 1, "1x1", 0, {37}},
      {"one negative block", 1, 1, "1x1", 0, {-2054}},
      {"every block empty", 4, 3, "2x1 1x1", 0, {0}},
      {"alphabet boundaries", 24, 1, "1x1", 0,
       {8, -9, 10, -11, 14, -15, 22, -23, 38, -39, 70, -71, 1030, -1031,
        2054, -2054, 1, -1, 2054, 2054, -2054, -2054, 0, 9}},
      {"extremes alternate", 16, 2, "1x1", 0, {2054, -2054}},
      {"grey random", 13, 9, "1x1", 1, {}},
      {"4:2:0 random", 5, 4, "2x2 1x1 1x1", 2, {}},
      {"4:2:2 random", 7, 3, "2x1 1x1 1x1", 3, {}},
      {"four components, mixed sampling", 3, 3, "2x2 1x2 2x1 1x1", 4, {}},
      {"large factors", 2, 2, "15x1 1x15", 5, {}},
      {"grows the entries", 200, 150, "1x1", 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage image =
        MakeImage({c.mcus_across, c.mcus_down, Sampling(c.sampling)});
    // RandomPlanner looks up predictions in the image while it is being filled, so both calls must
    // get the same one.
    FillImage(c.seed == 0 ? RowPlanner(c.row) : RandomPlanner(c.seed, &image),
              &image);
    ExpectRoundTrip(image);
    ExpectRoundTrip(image, /*merge_contexts=*/true);
  }
}

TEST(DcCoderTest, EmptyBlockTakesItsPrediction) {
  // Block (1, 1) is empty but predicted from 40, 50 and 45: its DC is 45.
  JpegImage image = MakeImage({2, 2, {{1, 1}}});
  std::vector<int16_t>& coef = image.components[0].coefficients;
  coef[0] = 45;
  coef[64] = 50;
  coef[128] = 40;
  coef[192] = 45;
  CompressionState state;
  ASSERT_TRUE(ComputeDcResiduals(image, &state));
  // 45 - 0, 50 - 45, 40 - 45, and for the last block the prediction 50 + 40 - 45 = 45, which
  // leaves 0. The decoder has to store that prediction even for an empty block; leaving the
  // cleared DC at 0 would fail the round trip.
  EXPECT_EQ(state.dc_residuals[0], (std::vector<int16_t>{45, 5, -5, 0}));
  ExpectRoundTrip(image);
}

// Holds one valid image and its encoding. The tests damage copies and leave both members as they
// are, so each case starts from the same good payload.
class DcSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 80 blocks of component 0 and 20 of each chroma component, 120 in all, with the fixed seed
    // making every run test the same payload.
    image_ = MakeImage({5, 4, {{2, 2}, {1, 1}, {1, 1}}});
    FillImage(RandomPlanner(11, &image_), &image_);
    ASSERT_NO_FATAL_FAILURE(EncodeDc(image_, false, &encoded_));
  }

  // Refused, or decoded within the image's own geometry: the DC decoder
  // writes position 0 of each block and nothing else, and leaves one empty
  // flag per block. True when the payload was accepted.
  bool DecodesWithinTheImage(const Bytes& payload) {
    // Every payload gets a new state, so whatever a refused one left behind cannot influence the
    // next.
    DecompressionState dstate = DecoderState(encoded_);
    JpegImage decoded;
    // The result is kept while the image is checked, because a refused payload may have been
    // decoded in part and must obey the same bounds.
    const bool accepted = DecodeDc(image_, payload, &dstate, &decoded);
    size_t blocks = 0;
    for (size_t c = 0; c < image_.components.size(); ++c) {
      const std::vector<int16_t>& coef = decoded.components[c].coefficients;
      EXPECT_EQ(coef.size(), image_.components[c].coefficients.size());
      for (size_t i = 0; i < coef.size(); ++i) {
        if (i % 64 != 0 && coef[i] != 0) {
          ADD_FAILURE() << "component " << c << " block " << i / 64
                        << " position " << i % 64 << " written";
          // One stray write is enough; going on could report thousands.
          return accepted;
        }
      }
      blocks += coef.size() / 64;
    }
    if (accepted) {
      // Checked only on success: after a refusal the number of flags is left open.
      EXPECT_EQ(dstate.block_empty_flags.size(), blocks);
    }
    return accepted;
  }

  JpegImage image_;
  EncodedDc encoded_;
};

TEST_F(DcSectionTest, RefusesWhatItCannotDecode) {
  struct Case {
    const char* name;
    std::function<void(DecompressionState*, JpegImage*)> damage;
    bool accepted = false;
  };
  // The first entry goes through the same call undamaged and must be accepted; without it, a
  // decoder that refused everything would pass.
  const Case cases[] = {
      {"nothing damaged", [](DecompressionState*, JpegImage*) {}, true},
      {"no histogram section",
       [](DecompressionState* s, JpegImage*) { s->context_map.clear(); }},
      {"context map too short for the components",
       [](DecompressionState* s, JpegImage*) { s->context_map.resize(26); }},
      {"context map names a missing table",
       [](DecompressionState* s, JpegImage*) {
         // The three components use contexts 0 to 26, so this is the last entry, and the number of
         // tables is the first index past the end.
         s->context_map[26] = static_cast<uint8_t>(s->rans_tables.size());
       }},
      {"no tables",
       [](DecompressionState* s, JpegImage*) { s->rans_tables.clear(); }},
      {"no quantisation table",
       [](DecompressionState*, JpegImage* j) { j->quant_tables.clear(); }},
      {"width 0", [](DecompressionState*, JpegImage* j) { j->width = 0; }},
      {"height 0", [](DecompressionState*, JpegImage* j) { j->height = 0; }},
      {"no MCU across",
       [](DecompressionState*, JpegImage* j) { j->mcus_across = 0; }},
      {"no MCU row", [](DecompressionState*, JpegImage* j) { j->mcus_down = 0; }},
      {"no components",
       [](DecompressionState*, JpegImage* j) { j->components.clear(); }},
      {"coefficients shorter than the geometry",
       [](DecompressionState*, JpegImage* j) {
         // One block short, the smallest shortage that leaves whole blocks.
         j->components[2].coefficients.resize(
             j->components[2].coefficients.size() - 64);
       }},
      {"sampling factor 0",
       [](DecompressionState*, JpegImage* j) {
         j->components[1].h_samp_factor = 0;
       }},
  };
  for (const Case& c : cases) {
    // The damage is done to copies, so the cases do not add up.
    DecompressionState dstate = DecoderState(encoded_);
    JpegImage decoded;
    decoded = image_;
    c.damage(&dstate, &decoded);
    const bool accepted = ReadDcSection(
        encoded_.payload.data(), encoded_.payload.size(), &dstate, &decoded);
    EXPECT_EQ(accepted, c.accepted) << c.name;
  }
}

TEST_F(DcSectionTest, TrailingWordsAreIgnored) {
  // The odd counts leave a payload that is not a whole number of 16-bit words, and that must not
  // matter either.
  for (size_t extra : {1, 2, 7}) {
    Bytes payload = encoded_.payload;
    payload.insert(payload.end(), extra, 0x5A);
    DecompressionState dstate = DecoderState(encoded_);
    JpegImage decoded;
    ASSERT_TRUE(DecodeDc(image_, payload, &dstate, &decoded)) << extra;
    EXPECT_TRUE(SameDc(image_, decoded));
  }
}

TEST_F(DcSectionTest, TruncatedPayloadsFailCleanly) {
  const Bytes& full = encoded_.payload;
  // Covers every shorter length, from no bytes at all to one byte less than the whole, odd ones
  // included.
  for (size_t n = 0; n < full.size(); ++n) {
    // A vector of exactly the cut size, not the full payload with a smaller length, so that a read
    // past the end leaves the buffer and a memory checker can report it.
    const Bytes cut(full.begin(), full.begin() + n);
    DecompressionState dstate = DecoderState(encoded_);
    JpegImage decoded;
    // Every word of the payload is needed by some block.
    EXPECT_FALSE(DecodeDc(image_, cut, &dstate, &decoded)) << n << " bytes";
  }
}

// The stream has no checksum: a flip in a word of raw magnitude bits, or
// in the arithmetic coder's words, may decode to other DC values. A flip in
// the final rANS state, the first two words, never ends in the start state.
TEST_F(DcSectionTest, FlippedBitsFailOrDecodeCleanly) {
  const Bytes& full = encoded_.payload;
  // Flips every bit of the first 64 bytes, then every seventh. As 7 and 8 share no factor, the
  // later steps still visit all eight positions within a byte.
  for (size_t bit = 0; bit < 8 * full.size(); bit += (bit < 512 ? 1 : 7)) {
    Bytes damaged = full;
    damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    const bool accepted = DecodesWithinTheImage(damaged);
    // The first 32 bits are the two words of the final rANS state; flips beyond them may be
    // accepted, provided the writes stay within bounds.
    if (bit < 32) {
      EXPECT_FALSE(accepted) << "bit " << bit;
    }
  }
}

TEST_F(DcSectionTest, RandomPayloadsFailOrDecodeCleanly) {
  std::mt19937 rng(5);
  size_t accepted = 0;
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 2999 bytes, so payloads too short to hold even the state can turn up
    // too.
    Bytes payload(rng() % 3000);
    for (uint8_t& b : payload) b = static_cast<uint8_t>(rng());
    accepted += DecodesWithinTheImage(payload);
  }
  // The rANS state must come back to the encoder's start value: random
  // words practically never do.
  EXPECT_EQ(accepted, 0u);
}

using testing::Fnv1a64;

// Both builds must write these very bytes.
TEST(DcCoderTest, FixturePayloadsArePinned) {
  // The payload also depends on the tables from MakeTestRansTables, so a change to those helpers
  // can move the digests although the coder is the same.
  struct Case {
    const char* file;
    size_t size;
    uint64_t digest;
  };
  const Case cases[] = {
      {"gray_8x8.jpg", 10, 0xd05140a825674c36u},
      {"colour_420.jpg", 96, 0x7d2b72907418d32au},
      {"gray_61x37.jpg", 48, 0xd187579a86f03570u},
      {"colour_411_restart_rows.jpg", 94, 0x1d9cbedc484a897au},
      {"nonstandard/four_components_15x15_dense.jpg", 18,
       0x3fb6a4edbdce2a7au},
  };
  for (const Case& c : cases) {
    const std::string bytes =
        testing::ReadFileBytes(testing::TestDataDir() + "/" + c.file);
    JpegImage image;
    ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), kParseAll,
                          &image))
        << c.file;
    EncodedDc e;
    ASSERT_NO_FATAL_FAILURE(EncodeDc(image, false, &e));
    // Compared apart from the digest, so that a failure tells a changed length from changed bytes.
    EXPECT_EQ(e.payload.size(), c.size) << c.file;
    EXPECT_EQ(Fnv1a64(e.payload), c.digest)
        << c.file << std::hex << " digest 0x" << Fnv1a64(e.payload);
  }
}

TEST(DcCoderTest, RealFilesRoundTrip) {
  if (testing::CorpusDir().empty()) {
    std::printf("note: shared corpus absent, only tests/data files are used\n");
  }
  int files = 0, refused = 0;
  for (const std::string& path : testing::ValidJpegFiles()) {
    SCOPED_TRACE(path);
    const std::string bytes = testing::ReadFileBytes(path);
    JpegImage image;
    ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), kParseAll,
                          &image));
    // Used only to find out whether the residuals are in range; ExpectRoundTrip computes them
    // again in a state of its own.
    CompressionState probe;
    ::testing::internal::CaptureStderr();
    const bool codable = ComputeDcResiduals(image, &probe);
    const std::string message = ::testing::internal::GetCapturedStderr();
    if (!codable) {
      // The container keeps such a file verbatim; nothing to code here.
      std::printf("note: %s: %s\n", path.c_str(), message.c_str());
      // Refusals are counted and printed, not failed, since a residual beyond 2054 is a property
      // of the picture and not a coder error.
      ++refused;
      continue;
    }
    ExpectRoundTrip(image);
    ++files;
  }
  std::printf("DC round trip over %d files (%d with residuals out of range)\n",
              files, refused);
  // If the file list were empty or every file refused, the loop would check nothing and the test
  // would pass without this.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vorpex
