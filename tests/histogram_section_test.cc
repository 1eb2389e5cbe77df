/*
 * Tests the writer and the reader of the histogram section against each other, against layouts
 * built bit by bit, and against pinned digests. On the main path a CompressionState is drawn at
 * random or filled by hand, the writer turns it into bytes and fills the state's encoder tables,
 * the reader rebuilds a DecompressionState from the bytes, and the two states are compared. A
 * state must therefore be written before its rans_tables are compared or used to code symbols.
 * Further tests take count normalization, the static codes, the prefix lookup, buffer limits and
 * damaged input one at a time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dec/coefficient_readers.h"
#include "dec/histogram_reader.h"
#include "enc/histogram_encode.h"
#include "format/histogram_codes.h"
#include "jpeg/huffman_code.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

// A section built field by field, least significant bit first, as the
// format packs it.
struct BitList {
  std::vector<uint8_t> bytes;
  size_t bits = 0;
  BitList& Add(uint32_t value, int width) {
    for (int i = 0; i < width; ++i, ++bits) {
      // A new zero byte is opened only when a bit needs it, so unused high bits of the last byte
      // stay 0. Comparing bytes therefore checks the writer's padding too.
      if (bits % 8 == 0) bytes.push_back(0);
      // Widths above 32 are used to append long stretches of zeros, such as Add(0, 81). The i < 32
      // test keeps the shift defined for them.
      if (i < 32 && ((value >> i) & 1)) bytes.back() |= static_cast<uint8_t>(1u << (bits % 8));
    }
    return *this;
  }
  BitList& Add(const StaticCodeField& f) { return Add(f.value, f.width); }
};

// Deterministic on every standard library, so pinned digests hold on both
// builds.
struct Lcg {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The result has 31 bits, so it stays non-negative when converted to int.
    return static_cast<uint32_t>(s >> 33);
  }
  // n must not be 0, because it is a divisor.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

using testing::Fnv1a64;

// Writes with ample room; the bytes are exactly the section content.
std::vector<uint8_t> WriteSection(CompressionState* state) {
  std::vector<uint8_t> out(1 << 20);
  size_t length = out.size();
  // length carries the room in and the written size out. Writing also fills state->rans_tables,
  // which is why the state is not const. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  EXPECT_TRUE(WriteHistogramSection(JpegImage{}, state, out.data(), &length));
  out.resize(length);
  return out;
}

std::vector<uint8_t> WriteContextMapOnly(const std::vector<int32_t>& map, int n) {
  std::vector<uint8_t> out(1 << 16, 0);
  uint32_t pos = 0;
  WriteContextMap(map, n, &pos, out.data());
  // pos counts bits, so a partly filled last byte is rounded up to a whole one: 9 bits give 2
  // bytes.
  out.resize((pos + 7) / 8);
  return out;
}

JpegImage ImageWithComponents(size_t n) {
  JpegImage image;
  image.components.resize(n);
  return image;
}

bool ReadSection(const std::vector<uint8_t>& bytes, size_t num_components,
                 DecompressionState* state) {
  // The section does not store how many components there are, so the reader has to find the number
  // in the image.
  JpegImage image = ImageWithComponents(num_components);
  return ReadHistogramSection(bytes.data(), bytes.size(), kDecodeAll, state,
                              &image, nullptr);
}

// counts may be shorter than the alphabet, in which case the remaining symbols stay at 0, but it
// must not be longer. total has to equal the sum of the counts.
SymbolHistogram Histogram(const std::vector<int32_t>& counts) {
  SymbolHistogram h{};
  for (size_t i = 0; i < counts.size(); ++i) {
    h.counts[i] = counts[i];
    h.total += counts[i];
  }
  return h;
}

// The decoder's table must hold, for every symbol the encoder can code, the
// same freq at the same slots.
void ExpectTablesMatch(const RansEncodeTable& enc, const RansDecodeTable& dec,
                       const std::string& what) {
  for (int s = 0; s < kAlphabetSize; ++s) {
    const RansEncodeSymbol e = enc.symbols[s];
    // A symbol of freq 0 owns no slots and is skipped. For an empty histogram nothing is compared
    // here, so EmptyHistogramReadsAsSymbolZero covers that case.
    for (uint32_t j = 0; j < e.freq; ++j) {
      const RansDecodeEntry d = RansDecodeLookup(dec, e.start + j);
      ASSERT_EQ(d.symbol, s) << what << " slot " << e.start + j;
      ASSERT_EQ(d.freq, e.freq) << what << " symbol " << s;
      ASSERT_EQ(d.offset, j) << what << " symbol " << s;
    }
  }
}

// A histogram shaped like the coefficient coders' ones: one symbol
// dominant, a tail of rarer ones, sometimes empty or with one or two
// symbols only.
SymbolHistogram RandomHistogram(Lcg* rng) {
  SymbolHistogram h{};
  const uint32_t kind = rng->Below(8);
  if (kind == 0) return h;
  // This is the number of draws, not of distinct symbols. The same symbol can be drawn again
  // below, and its counts then add up.
  const int used = kind == 1 ? 1 : kind == 2 ? 2 : 3 + rng->Below(16);
  const uint32_t scale = 1u << rng->Below(24);
  for (int i = 0; i < used; ++i) {
    const int s = rng->Below(kAlphabetSize);
    // The leading 1 keeps a drawn symbol in use even when the quotient is 0. Dividing by 1 + s
    // makes high symbols rarer: a draw of 1000 adds 1001 to symbol 0 but 201 to symbol 4. With at
    // most 18 draws below 2^23, the sums fit in 32 bits.
    h.counts[s] += 1 + rng->Below(scale) / (1 + s);
  }
  for (int s = 0; s < kAlphabetSize; ++s) h.total += h.counts[s];
  return h;
}

// Map values in order of first use, as the clustering leaves them, with
// runs of one value and jumps back to recent ones.
std::vector<int32_t> RandomContextMap(Lcg* rng, size_t size, int n) {
  std::vector<int32_t> map(size);
  int next_new = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint32_t r = rng->Below(10);
    // Entry 0 is forced to take a new id, so map[i - 1] exists and next_new is at least 1 in the
    // branches below. Once all n ids are in use, draws below 2 fall through to the repeat branch.
    if (i == 0 || (r < 2 && next_new < n)) {
      map[i] = next_new++;
    } else if (r < 6) {
      map[i] = map[i - 1];
    } else {
      map[i] = static_cast<int32_t>(rng->Below(next_new));
    }
  }
  return map;
}

// The pinned digests depend on the exact sequence of draws made here and in the two generators
// above. Adding, removing or reordering a draw changes the state that a seed yields.
CompressionState RandomState(Lcg* rng) {
  CompressionState state;
  const int components = 1 + rng->Below(4);
  for (int c = 0; c < components; ++c) {
    state.context_size_codes.push_back(static_cast<int32_t>(rng->Below(kNumContextSizeCodes)));
  }
  const uint32_t groups = NumContextGroups(state.context_size_codes.data(), components);
  const uint32_t r = rng->Below(4);
  // A quarter of the states have a single histogram, which takes the one-bit map form. Another
  // quarter have 2 to 7, and the rest spread over the whole allowed range.
  const int n = r == 0 ? 1 : r == 1 ? 2 + rng->Below(6) : 1 + rng->Below(kMaxHistograms);
  state.context_map = RandomContextMap(rng, kContextsPerGroup * groups, n);
  int used = 0;
  // The map may stop short of n ids. The histogram list is sized by the largest id that occurs, so
  // no histogram is left without a map entry.
  for (int32_t v : state.context_map) used = std::max(used, v + 1);
  for (int i = 0; i < used; ++i) state.clustered_histograms.push_back(RandomHistogram(rng));
  return state;
}

// Writes the state, reads the bytes back and compares codes, map and tables. A failed ASSERT
// leaves only this function, so callers check HasFatalFailure before they go on.
void ExpectRoundTrip(CompressionState* state, const std::string& what) {
  const std::vector<uint8_t> bytes = WriteSection(state);
  DecompressionState dec;
  ASSERT_TRUE(ReadSection(bytes, state->context_size_codes.size(), &dec)) << what;
  EXPECT_EQ(dec.context_size_codes, state->context_size_codes) << what;
  ASSERT_EQ(dec.context_map.size(), state->context_map.size()) << what;
  for (size_t i = 0; i < dec.context_map.size(); ++i) {
    ASSERT_EQ(dec.context_map[i], state->context_map[i]) << what << " entry " << i;
  }
  // The encoder tables compared here were filled by the WriteSection call above, so the write has
  // to come first.
  ASSERT_EQ(dec.rans_tables.size(), state->rans_tables.size()) << what;
  for (size_t i = 0; i < dec.rans_tables.size(); ++i) {
    ExpectTablesMatch(state->rans_tables[i], dec.rans_tables[i],
                      what + " histogram " + std::to_string(i));
  }
}

TEST(HistogramCodesTest, StaticCodesAreCanonicalAndComplete) {
  struct Case {
    const char* name;
    const StaticCodeField* code;
    int size;
  };
  const Case cases[] = {
      {"code length length", kCodeLengthLengthCode, 6},
      {"histogram length", kHistogramLengthCode, 16},
      {"log count", kLogCountCode, kMaxLogCount + 1},
  };
  for (const Case& c : cases) {
    // The arrays hold 16 entries, the size of the largest code listed above. A longer code needs
    // larger arrays.
    uint8_t lengths[16];
    uint16_t codes[16];
    uint32_t kraft = 0;
    for (int s = 0; s < c.size; ++s) {
      lengths[s] = c.code[s].width;
      // A symbol of length L fills 2^(15 - L) of 2^15 units. Lengths 1, 2 and 2 give 16384 + 8192
      // + 8192 = 32768, a complete code with no bit pattern left over.
      kraft += 1u << (15 - lengths[s]);
    }
    EXPECT_EQ(kraft, 1u << 15) << c.name;
    // The codes follow from the lengths alone, so a table entry whose value was edited without its
    // width, or the other way round, shows up here.
    DepthsToCodes(lengths, c.size, codes);
    for (int s = 0; s < c.size; ++s) EXPECT_EQ(codes[s], c.code[s].value) << c.name << " " << s;
  }
}

TEST(NormalizeCountsTest, KnownResults) {
  struct Case {
    const char* name;
    std::vector<int32_t> counts;
    std::vector<int32_t> normalized;
    int num_symbols;
    int32_t omitted;  // -1: not set
  };
  // A count keeps its leading bit and half its bit length, rounded down, of the bits after it. 304
  // has 9 bits and keeps 4 after the first, so its neighbours are 16 apart; 208 has 8 bits and
  // moves in steps of 8. The omitted symbol is exempt and takes the rest: 1024 - 304 - 208 = 512
  // in the first case, and 1021 in the rare tail.
  const Case cases[] = {
      // 307.2 is not above 312; 204.8 rounds 200 up to 208.
      {"three counts", {500, 300, 200}, {512, 304, 208}, 3, 0},
      {"two symbols", {3, 1}, {768, 256}, 2, 0},
      {"one symbol", {0, 0, 0, 0, 0, 9}, {0, 0, 0, 0, 0, 1024}, 1, -1},
      {"empty", {}, {}, 0, -1},
      // Every rare symbol keeps a count; the omitted one is the first of
      // the largest bit length, not the largest count.
      {"rare tail", {1, 1000000, 1, 0, 1}, {1, 1021, 1, 0, 1}, 4, 1},
      {"later larger", {300, 400, 324}, {304, 400, 320}, 3, 0},
      // A target exactly half a step above rounds down.
      {"tie", {264, 760}, {256, 768}, 2, 1},
  };
  for (const Case& c : cases) {
    int32_t counts[kAlphabetSize] = {};
    for (size_t i = 0; i < c.counts.size(); ++i) counts[i] = c.counts[i];
    // Starting from -1 shows whether the call set a value. With one symbol or none, omitted is
    // expected to remain -1, since no count has to be derived from the others.
    int32_t omitted = -1;
    int num_symbols = -1;
    int32_t symbols[4] = {};
    NormalizeCounts(counts, &omitted, kAlphabetSize, kRansPrecisionBits, &num_symbols, symbols);
    EXPECT_EQ(num_symbols, c.num_symbols) << c.name;
    EXPECT_EQ(omitted, c.omitted) << c.name;
    for (int i = 0; i < kAlphabetSize; ++i) {
      const int32_t want = i < static_cast<int>(c.normalized.size()) ? c.normalized[i] : 0;
      EXPECT_EQ(counts[i], want) << c.name << " symbol " << i;
    }
  }
}

TEST(NormalizeCountsTest, RoundingVariants) {
  const float thirds[3] = {512.0f, 307.2f, 204.8f};
  // Three equal targets: the cumulative rule owes the second symbol what
  // the first one lost.
  const float equal[3] = {10.6f, 10.6f, 10.6f};
  struct Case {
    const char* name;
    const float* targets;
    int table_size;
    bool cumulative;
    std::vector<int32_t> counts;
  };
  // Near 10.6 the representable counts are 10 and 12. Nearest rounding gives the second and third
  // symbols 10 each, and the omitted first one gets 32 - 20 = 12.
  const Case cases[] = {
      {"thirds nearest", thirds, 1024, false, {512, 304, 208}},
      {"thirds cumulative", thirds, 1024, true, {512, 304, 208}},
      {"equal nearest", equal, 32, false, {12, 10, 10}},
      {"equal cumulative", equal, 32, true, {10, 12, 10}},
  };
  for (const Case& c : cases) {
    int32_t counts[3] = {};
    int32_t omitted = -1;
    const bool ok = c.cumulative
                        ? NormalizeRoundCumulative(c.targets, 3, c.table_size, &omitted, counts)
                        : NormalizeRoundNearest(c.targets, 3, c.table_size, &omitted, counts);
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(omitted, 0) << c.name;
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 3), c.counts) << c.name;
  }
  // Rounding every other target up leaves the omitted symbol nothing.
  float up[4] = {100.0f, 70.1f, 70.1f, 70.1f};
  int32_t counts[4] = {};
  int32_t omitted = -1;
  // 70.1 lies above 68, the midpoint of 64 and 72, so three symbols go up to 72. They need 216 of
  // 200 slots, and the omitted symbol would be left with -16, which must be reported as failure.
  EXPECT_FALSE(NormalizeRoundNearest(up, 4, 200, &omitted, counts));
}

TEST(NormalizeCountsTest, RandomHistogramsKeepEveryUsedSymbol) {
  Lcg rng{7};
  for (int iter = 0; iter < 20000; ++iter) {
    SymbolHistogram h = RandomHistogram(&rng);
    int32_t counts[kAlphabetSize];
    // NormalizeCounts works in place, so a copy is normalized and the original stays available for
    // comparison.
    memcpy(counts, h.counts, sizeof(counts));
    int32_t omitted = -1;
    int num_symbols = 0;
    int32_t symbols[4] = {};
    NormalizeCounts(counts, &omitted, kAlphabetSize, kRansPrecisionBits, &num_symbols, symbols);
    int32_t sum = 0;
    for (int s = 0; s < kAlphabetSize; ++s) {
      // A used symbol that dropped to 0 could not be coded at all, and an unused one above 0 would
      // waste slots. The check therefore runs in both directions.
      ASSERT_EQ(counts[s] > 0, h.counts[s] > 0) << iter << " symbol " << s;
      sum += counts[s];
    }
    // The decoder has 1024 slots and derives the omitted count as the remainder, so the sum has to
    // be exact unless the histogram is empty.
    ASSERT_EQ(sum, num_symbols == 0 ? 0 : 1024) << iter;
  }
}

TEST(EncodeCountsTest, LayoutOfEachForm) {
  struct Case {
    const char* name;
    std::vector<int32_t> counts;
    BitList bits;
  };
  // The empty form has the same bits as the one-symbol form with symbol 0: a 1, a 0 and five zero
  // bits. In the two-symbol form only the first count is stored, and the second follows as 1024 -
  // 768 = 256. The bucketed form stores its length minus 3, so three symbols use entry 0 of the
  // length code.
  const Case cases[] = {
      {"empty", {}, BitList().Add(1, 1).Add(0, 6)},
      {"only symbol 5", {0, 0, 0, 0, 0, 7}, BitList().Add(1, 1).Add(0, 1).Add(5, 5)},
      {"two symbols", {3, 1}, BitList().Add(1, 1).Add(1, 1).Add(0, 5).Add(1, 5).Add(768, 10)},
      // Log counts 9 (the omitted symbol 0 takes the largest later one), 9,
      // 8; then 304 >> 4 and 208 >> 3 without their leading bit.
      {"bucketed",
       {500, 300, 200},
       BitList()
           .Add(0, 1)
           .Add(kHistogramLengthCode[0])
           .Add(kLogCountCode[9])
           .Add(kLogCountCode[9])
           .Add(kLogCountCode[8])
           .Add(3, 4)
           .Add(10, 4)},
  };
  for (const Case& c : cases) {
    CompressionState state;
    state.context_size_codes = {0};
    // One component with context-size code 0 needs a map of 81 entries.
    state.context_map.assign(81, 0);
    state.clustered_histograms = {Histogram(c.counts)};
    // One component, one histogram: 3 code bits and the count bit lead.
    BitList want = BitList().Add(0, 3).Add(0, 1);
    // The histogram bits are copied one at a time because the 4 leading bits shift them off their
    // byte boundaries.
    for (size_t i = 0; i < c.bits.bits; ++i) want.Add((c.bits.bytes[i / 8] >> (i % 8)) & 1, 1);
    EXPECT_EQ(WriteSection(&state), want.bytes) << c.name;
  }
}

TEST(ContextMapTest, LayoutOfSmallMaps) {
  std::vector<int32_t> run_map(200, 0);
  run_map.push_back(1);
  struct Case {
    const char* name;
    std::vector<int32_t> map;
    int n;
    BitList bits;
  };
  // In the second case the alphabet has 2 values plus run prefix 1, so 3 symbols and 2 bits per
  // symbol field. Nonzero values move up by the prefix, so index 1 becomes symbol 2. The data is
  // code 0 for one zero, code 3 for symbol 2, then code 1 for symbol 1 with an extra bit 0,
  // meaning 2 + 0 zeros. The last bit says that the indices are move-to-front coded.
  const Case cases[] = {
      {"one histogram", std::vector<int32_t>(500, 0), 1, BitList().Add(0, 1)},
      // Move-to-front gives 0, 1, 0, 0: run prefix 1; symbols 0, 2 and 1
      // (two zeros) with lengths 1, 2, 2 in the simple form.
      {"0 1 1 1",
       {0, 1, 1, 1},
       2,
       BitList()
           .Add(1, 1).Add(0, 3)
           .Add(1, 1).Add(0, 4)
           .Add(1, 2).Add(2, 2).Add(0, 2).Add(1, 2).Add(2, 2)
           .Add(0, 1).Add(3, 2).Add(1, 2).Add(0, 1)
           .Add(1, 1)},
      // 200 zeros: 127 (6 with extra 63) and 73 (6 with extra 9); then the
      // value 1 as symbol 7.
      {"run of 200",
       run_map,
       2,
       BitList()
           .Add(1, 1).Add(0, 3)
           .Add(1, 1).Add(5, 4)
           .Add(1, 2).Add(1, 2).Add(6, 3).Add(7, 3)
           .Add(0, 1).Add(63, 6).Add(0, 1).Add(9, 6).Add(1, 1)
           .Add(1, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteContextMapOnly(c.map, c.n), c.bits.bytes) << c.name;
  }
}

TEST(ContextMapTest, HeaderFields) {
  // Alternating map: move-to-front 0, 1, 1, ...; the longest zero run is 1,
  // so no run coding.
  std::vector<int32_t> alternating(40);
  // After an id is used it sits at the front and the other one is at index 1, which is why
  // alternation gives a 1 at every entry but the first.
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2;
  std::vector<uint8_t> bytes = WriteContextMapOnly(alternating, 2);
  EXPECT_EQ(bytes[0] & 0x1F, 0x01) << "count bit 1, k 0, no run prefix";

  std::vector<int32_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = i;
  bytes = WriteContextMapOnly(all, 256);
  // 1, then k = 7 in 3 bits, then 127 in 7 bits.
  EXPECT_EQ(bytes[0], 0xFF);
  // With n = 256, n - 1 is 255 = 2^7 + 127. All 1 + 3 + 7 = 11 header bits are ones: eight fill
  // byte 0 and three reach byte 1.
  EXPECT_EQ(bytes[1] & 0x07, 0x07);
}

TEST(HistogramSectionTest, RandomRoundTrips) {
  Lcg rng{2024};
  for (int iter = 0; iter < 300; ++iter) {
    CompressionState state = RandomState(&rng);
    ExpectRoundTrip(&state, "iteration " + std::to_string(iter));
    // Without this check the loop would go on after a fatal failure inside the helper, because
    // that failure returns from the helper alone.
    if (HasFatalFailure()) return;
  }
}

// Skewed maps over many histograms need codes longer than the 8-bit root,
// and enough distinct symbols for the complex code with repeat tokens.
TEST(HistogramSectionTest, LongCodesAndRunsRoundTrip) {
  Lcg rng{99};
  for (int iter = 0; iter < 60; ++iter) {
    CompressionState state;
    state.context_size_codes = {6, 6, 6, 6};
    const uint32_t groups = NumContextGroups(state.context_size_codes.data(), 4);
    const int n = 2 + rng.Below(kMaxHistograms - 1);
    state.context_map.resize(kContextsPerGroup * groups);
    for (size_t i = 0; i < state.context_map.size(); ++i) {
      // Geometric over the ids, then a first-use renumbering is not needed:
      // the writer takes any map below n.
      int v = 0;
      while (v + 1 < n && rng.Below(iter % 3 == 0 ? 2 : 5) != 0) ++v;
      // The chance to continue the walk above is 1/2 in every third iteration and 4/5 otherwise.
      // With 1/2, id v has a chance of 2^-(v + 1), which is what drives the code lengths up. A
      // quarter of the entries copy their predecessor instead.
      state.context_map[i] = rng.Below(4) == 0 && i > 0 ? state.context_map[i - 1] : v;
      // In every fourth iteration, 300 of each 500 entries are set to 0, which yields long zero
      // runs.
      if (iter % 4 == 1 && i % 500 < 300) state.context_map[i] = 0;
    }
    // All n histograms are supplied even if the map never names some of them, since the number of
    // histograms in the section comes from this list.
    for (int i = 0; i < n; ++i) state.clustered_histograms.push_back(RandomHistogram(&rng));
    ExpectRoundTrip(&state, "iteration " + std::to_string(iter));
    if (HasFatalFailure()) return;
  }
}

TEST(HistogramSectionTest, EmptyHistogramReadsAsSymbolZero) {
  CompressionState state;
  state.context_size_codes = {0};
  state.context_map.assign(81, 0);
  state.clustered_histograms = {Histogram({})};
  const std::vector<uint8_t> bytes = WriteSection(&state);
  // The encoder side gives no symbol any slots, as there is nothing to code. The reader sees the
  // one-symbol form with symbol 0 and gives it all 1024 slots, so the two tables differ by design.
  for (const RansEncodeSymbol& s : state.rans_tables[0].symbols) EXPECT_EQ(s.freq, 0);
  DecompressionState dec;
  ASSERT_TRUE(ReadSection(bytes, 1, &dec));
  EXPECT_EQ(RansDecodeLookup(dec.rans_tables[0], 1023).symbol, 0);
  EXPECT_EQ(RansDecodeLookup(dec.rans_tables[0], 1023).freq, 1024);
}

TEST(HistogramSectionTest, PinnedDigests) {
  struct Case {
    uint64_t seed;
    uint64_t digest;
  };
  const Case cases[] = {
      {1, 15577146817683919347ull},
      {3, 15665118320638022942ull},
      {4, 18175590147366924900ull},
      {6, 16005972862004535764ull},

  };
  for (const Case& c : cases) {
    Lcg rng{c.seed};
    CompressionState state = RandomState(&rng);
    const std::vector<uint8_t> bytes = WriteSection(&state);
    uint64_t digest = Fnv1a64(bytes.data(), bytes.size());
    for (const RansEncodeTable& t : state.rans_tables) {
      // The raw memory of the symbol array is hashed, so the field order and sizes of
      // RansEncodeSymbol enter the digest along with the values.
      digest ^= Fnv1a64(reinterpret_cast<const uint8_t*>(t.symbols), sizeof(t.symbols));
    }
    EXPECT_EQ(digest, c.digest) << "seed " << c.seed << " size " << bytes.size();
  }
}

TEST(HistogramSectionTest, RoomCheck) {
  Lcg rng{5};
  CompressionState state = RandomState(&rng);
  const std::vector<uint8_t> want = WriteSection(&state);
  const size_t size = want.size();
  constexpr uint8_t kCanary = 0xA5;
  for (size_t room : {size - 1, size / 2, size_t{0}, size, size + 3, size + 8}) {
    // The same state is written again for each room. A successful write must give the same bytes
    // as the first one, so tables left over from an earlier write may not influence the output.
    std::vector<uint8_t> out(size + 64, kCanary);
    size_t length = room;
    const bool ok = WriteHistogramSection(JpegImage{}, &state, out.data(), &length);
    EXPECT_EQ(ok, room >= size) << "room " << room;
    // The limit is the room that was announced, not the section size. Bytes from room onward must
    // be untouched after a refusal as well as after a success.
    for (size_t i = room; i < out.size(); ++i) {
      ASSERT_EQ(out[i], kCanary) << "room " << room << " byte " << i;
    }
    if (ok) {
      EXPECT_EQ(length, size);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), want);
    }
  }
}

TEST(HistogramSectionTest, StateOutsideTheFormatIsRefused) {
  struct Case {
    const char* name;
    int histograms;
    int32_t map_value;
    int32_t code;
  };
  // Ids run from 0 to n - 1, so 2 is the first invalid one for two histograms. Code 7 is refused
  // here although the reader accepts it, as HandBuiltSections shows.
  const Case cases[] = {
      {"no histogram", 0, 0, 0},
      {"257 histograms", 257, 0, 0},
      {"map value = n", 2, 2, 0},
      {"negative map value", 2, -1, 0},
      {"context-size code 7", 1, 0, 7},
  };
  for (const Case& c : cases) {
    CompressionState state;
    state.context_size_codes = {c.code};
    state.context_map.assign(81, 0);
    state.context_map[5] = c.map_value;
    state.clustered_histograms.assign(c.histograms, Histogram({1}));
    std::vector<uint8_t> out(4096);
    size_t length = out.size();
    EXPECT_FALSE(WriteHistogramSection(JpegImage{}, &state, out.data(), &length)) << c.name;
  }
}

// Hand-built sections for one component of code 0 (81 map entries).
BitList Header(uint32_t code, int n) {
  BitList b;
  b.Add(code, 3);
  // This case must return before the clz below, whose result is undefined for 0.
  if (n == 1) return b.Add(0, 1);
  // n - 1 is split into its top bit 2^k and k lower bits. For n = 5, 4 = 2^2 + 0 gives k = 2 and
  // two zero bits; for n = 2, k is 0 and no lower bits follow.
  const int k = 31 - __builtin_clz(static_cast<uint32_t>(n - 1));
  return b.Add(1, 1).Add(k, 3).Add((n - 1) - (1 << k), k);
}
// The bits 1 and 0 select the one-symbol form. The symbol field has 5 bits, so it can hold values
// beyond the alphabet.
BitList& SimpleHistogram(BitList& b, uint32_t symbol) { return b.Add(1, 1).Add(0, 1).Add(symbol, 5); }

// n = 2 with run prefix 6: symbols 6 (code 0) and 7 (code 1); one run of
// 2^6 + extra zeros fills the map when extra is 17.
BitList RunSection(uint32_t extra) {
  BitList b = Header(0, 2);
  b.Add(1, 1).Add(5, 4).Add(1, 2).Add(1, 2).Add(6, 3).Add(7, 3);
  // The run covers 64 + extra entries. 17 gives exactly 81, while 18 gives 82 and must be refused.
  // The last bit asks the reader to undo move-to-front.
  b.Add(0, 1).Add(extra, 6).Add(1, 1);
  SimpleHistogram(b, 0);
  return SimpleHistogram(b, 1);
}

// n = 3, no run prefix, a complex code: the code-length code gives symbols
// 1 and 17 one bit each; then the given tokens (0: length 1, 1: a zero run
// of 3).
BitList ComplexSection(const std::vector<int>& tokens) {
  BitList b = Header(0, 3);
  b.Add(0, 1).Add(0, 2);
  // Order 1, 2, 3, 4, 0, 5, 17: lengths 1, 0, 0, 0, 0, 0, 1.
  b.Add(kCodeLengthLengthCode[1]);
  for (int i = 0; i < 5; ++i) b.Add(kCodeLengthLengthCode[0]);
  // Two lengths of 1 complete the code-length code, so the reader stops here and no further
  // lengths are written.
  b.Add(kCodeLengthLengthCode[1]);
  for (int t : tokens) {
    b.Add(t, 1);
    // Three extra bits of 0 mean the shortest run, 3 zeros. Tokens {0, 1} thus describe 1 + 3 = 4
    // lengths for an alphabet of 3, while {0, 0} completes the code and leaves symbol 2 unused
    // without a token.
    if (t == 1) b.Add(0, 3);
  }
  // Lengths 1, 1, 0: symbol 0 is code 0, symbol 1 code 1; 81 entries of 0.
  b.Add(0, 81).Add(1, 1);
  for (int i = 0; i < 3; ++i) SimpleHistogram(b, 0);
  return b;
}

TEST(HistogramReaderTest, HandBuiltSections) {
  struct Case {
    const char* name;
    BitList bits;
    bool ok;
  };
  BitList code7 = Header(7, 1);
  SimpleHistogram(code7, 17);
  BitList repeated = Header(0, 2);
  repeated.Add(0, 1).Add(1, 2).Add(1, 2).Add(1, 1).Add(1, 1);
  // Alphabet 3 (n = 2, run prefix 1): the symbol field 3 is symbol 0.
  BitList wrapped = Header(0, 2);
  wrapped.Add(1, 1).Add(0, 4).Add(1, 2).Add(1, 2).Add(3, 2).Add(2, 2);
  // One 0 bit followed by 31 + 31 + 18 = 80 one bits makes the 81 entries. Code 1 is symbol 2,
  // which stands for value 1 after the run prefix is subtracted.
  wrapped.Add(0, 1).Add(0x7FFFFFFF, 31).Add(0x7FFFFFFF, 31).Add(0x3FFFF, 18).Add(0, 1);
  SimpleHistogram(wrapped, 0);
  SimpleHistogram(wrapped, 0);
  // Code-length code lengths 2, 2 and nothing else: neither single nor
  // complete.
  BitList incomplete = Header(0, 3);
  incomplete.Add(0, 1).Add(0, 2).Add(kCodeLengthLengthCode[2]).Add(kCodeLengthLengthCode[2]);
  for (int i = 0; i < 16; ++i) incomplete.Add(kCodeLengthLengthCode[0]);
  // A single code-length code of length 2: three map symbols of length 2
  // leave a quarter of the code unused; four complete it.
  auto single_length_two = [](int n) {
    BitList b = Header(0, n);
    b.Add(0, 1).Add(0, 2).Add(kCodeLengthLengthCode[0]).Add(kCodeLengthLengthCode[2]);
    for (int i = 0; i < 16; ++i) b.Add(kCodeLengthLengthCode[0]);
    // A code with a single symbol takes no bits, so no length tokens appear and every map symbol
    // gets length 2. These zeros are already the 81 map entries of 2 bits each.
    b.Add(0, 2 * 81).Add(1, 1);
    for (int i = 0; i < n; ++i) SimpleHistogram(b, 0);
    return b;
  };
  auto bucketed = [](std::vector<int> logs, std::vector<uint32_t> extras) {
    BitList b = Header(0, 1);
    b.Add(0, 1).Add(kHistogramLengthCode[logs.size() - 3]);
    for (int o : logs) b.Add(kLogCountCode[o]);
    // The extras start at the second symbol because the first one is taken as omitted. That holds
    // only if logs[0] is the largest, or ties with the largest. The width is half the log count: 4
    // bits for 9 and for 8, 5 bits for 10.
    for (size_t i = 0; i < extras.size(); ++i) b.Add(extras[i], logs[i + 1] >> 1);
    return b;
  };
  auto two_symbols = [](uint32_t s0, uint32_t s1) {
    BitList b = Header(0, 1);
    return b.Add(1, 1).Add(1, 1).Add(s0, 5).Add(s1, 5).Add(0, 10);
  };
  // Log count 10 with extra 0 means 512, so two such counts already use up 1024 and leave the
  // omitted symbol nothing. Symbol fields are reduced modulo 18: 22 becomes 4 and collides with
  // the other symbol, whereas 23 becomes 5 and is accepted.
  const Case cases[] = {
      {"code 7 counts 412 groups", code7, true},
      {"run ends on the last entry", RunSection(17), true},
      {"run one past the last entry", RunSection(18), false},
      {"simple code repeats a symbol", repeated, false},
      {"symbol field reduced modulo the alphabet", wrapped, true},
      {"code-length code incomplete", incomplete, false},
      {"lengths leave space", single_length_two(3), false},
      {"lengths complete", single_length_two(4), true},
      {"code lengths fill the alphabet", ComplexSection({0, 0}), true},
      {"zero repeat passes the alphabet", ComplexSection({0, 1}), false},
      {"bucketed 9 9 8", bucketed({9, 9, 8}, {3, 10}), true},
      {"bucketed written counts reach 1024", bucketed({10, 10, 10}, {0, 0}), false},
      {"simple histogram repeats a symbol", two_symbols(4, 4), false},
      {"simple histogram symbol 22 is 4", two_symbols(4, 22), false},
      {"simple histogram symbol 23 is 5", two_symbols(4, 23), true},
      {"256 histograms in two bytes", Header(0, 256), false},
      // Zeros past the end read as a bucketed histogram within the reader's
      // slack of 7 bytes.
      {"zeros past the end", BitList().Add(0, 8), true},
  };
  for (const Case& c : cases) {
    DecompressionState dec;
    EXPECT_EQ(ReadSection(c.bits.bytes, 1, &dec), c.ok) << c.name;
  }

  // One state object serves the next three reads, so the reader has to replace what an earlier
  // section left in it.
  DecompressionState dec;
  ASSERT_TRUE(ReadSection(code7.bytes, 1, &dec));
  // Code 7 is stored as 6, so code that uses the decoded state meets no value above 6.
  EXPECT_EQ(dec.context_size_codes, std::vector<int32_t>{6});
  EXPECT_EQ(dec.context_map.size(), 9u * 413);
  for (int j = 0; j < 1024; ++j) {
    ASSERT_EQ(RansDecodeLookup(dec.rans_tables[0], j).symbol, 17);
    ASSERT_EQ(RansDecodeLookup(dec.rans_tables[0], j).offset, j);
  }
  ASSERT_TRUE(ReadSection(wrapped.bytes, 1, &dec));
  // The inverse move-to-front bit is 0: the indices are the values.
  EXPECT_EQ(dec.context_map[0], 0);
  for (int i = 1; i < 81; ++i) ASSERT_EQ(dec.context_map[i], 1) << i;
  ASSERT_TRUE(ReadSection(bucketed({9, 9, 8}, {3, 10}).bytes, 1, &dec));
  // The symbols occupy slots 0 to 511, 512 to 815 and 816 to 1023, so these three lookups reach
  // one symbol each.
  EXPECT_EQ(RansDecodeLookup(dec.rans_tables[0], 0).freq, 512);
  EXPECT_EQ(RansDecodeLookup(dec.rans_tables[0], 512).freq, 304);
  EXPECT_EQ(RansDecodeLookup(dec.rans_tables[0], 1023).freq, 208);
}

TEST(HistogramReaderTest, HistogramSizesModeReadsNoMap) {
  // Codes 0 and 3, n = 5, and nothing else.
  BitList b;
  // n = 5 is written as the count bit, k = 2 in 3 bits and 0 in 2 bits. The payload ends there, so
  // the call can succeed only if this mode stops before the map.
  b.Add(0, 3).Add(3, 3).Add(1, 1).Add(2, 3).Add(0, 2);
  JpegImage image = ImageWithComponents(2);
  DecompressionState dec;
  uint32_t sizes[2] = {0, 0};
  ASSERT_TRUE(ReadHistogramSection(b.bytes.data(), b.bytes.size(), kDecodeHistogramSizes, &dec,
                                   &image, sizes));
  EXPECT_EQ(sizes[0], 71u);
  EXPECT_EQ(sizes[1], 5u);
  EXPECT_TRUE(dec.context_map.empty());
  // With a length of 0 the checked reader has to refuse, even though the pointer itself is valid.
  EXPECT_FALSE(ReadHistogramSectionChecked(b.bytes.data(), 0, kDecodeAll, &dec, &image, sizes));
}

// Complete codes of every shape stay inside the 2048-entry table and decode
// each symbol back.
TEST(HistogramReaderTest, PrefixLookupOfCompleteCodes) {
  Lcg rng{3};
  for (int iter = 0; iter < 500; ++iter) {
    const int alphabet = 2 + rng.Below(kMaxContextMapAlphabet - 1);
    std::vector<uint32_t> counts(alphabet);
    for (uint32_t& c : counts) c = rng.Below(3) == 0 ? 0 : 1u << rng.Below(20);
    // Two symbols are always kept in use, because a lone symbol does not form a complete code.
    counts[0] = counts[1] = 1;
    std::vector<uint8_t> lengths(alphabet, 0);
    BuildLimitedHuffmanTree(counts.data(), alphabet, 15, lengths.data());
    std::vector<uint16_t> codes(alphabet, 0);
    DepthsToCodes(lengths.data(), alphabet, codes.data());
    uint16_t length_counts[16] = {};
    for (uint8_t l : lengths) ++length_counts[l];
    std::vector<PrefixLookupEntry> table(kPrefixLookupSize);
    const int used = BuildPrefixLookup(table.data(), 8, lengths.data(), alphabet, length_counts);
    ASSERT_GT(used, 0);
    ASSERT_LE(used, 656);
    for (int s = 0; s < alphabet; ++s) {
      // An unused symbol has no code, so there is nothing to look up.
      if (lengths[s] == 0) continue;
      std::vector<uint8_t> bytes(64, 0);
      uint32_t pos = 0;
      bytes[0] = 0;
      for (int i = 0; i < lengths[s]; ++i) {
        // Codes go in low bit first, the order in which the section packs bits. The zeros behind
        // the code stand in for whatever data would follow.
        bytes[pos / 8] |= ((codes[s] >> i) & 1) << (pos % 8);
        ++pos;
      }
      SectionBitReader br;
      InitSectionBitReader(&br, bytes.data(), bytes.size());
      const PrefixLookupEntry* e = &table[br.window & 0xFF];
      uint32_t consumed = 8;
      if (e->bits > 8) {
        // A root entry with bits above 8 is a link: value is the distance to the second level, and
        // bits - 8 is the number of further bits that index it. The entry reached there stores the
        // length beyond the first 8 bits, so a code of length 11 has bits = 3 and consumes 8 + 3.
        e += e->value + ((br.window >> 8) & ((1u << (e->bits - 8)) - 1));
        consumed += e->bits;
      } else {
        consumed = e->bits;
      }
      ASSERT_EQ(e->value, s) << "iteration " << iter;
      ASSERT_EQ(consumed, lengths[s]) << "iteration " << iter << " symbol " << s;
    }
  }
}

// Damaged sections: refused or read, never outside the payload, and a map
// that is read names only histograms that exist.
TEST(HistogramReaderTest, DamagedSectionsStayInBounds) {
  Lcg rng{11};
  for (int iter = 0; iter < 400; ++iter) {
    CompressionState state = RandomState(&rng);
    std::vector<uint8_t> bytes = WriteSection(&state);
    const uint32_t damage = rng.Below(3);
    if (damage == 0) {
      // At least one byte remains, and the draw can also leave the section at its full length.
      bytes.resize(1 + rng.Below(static_cast<uint32_t>(bytes.size())));
    } else if (damage == 1) {
      for (int f = 0; f < 3; ++f) bytes[rng.Below(static_cast<uint32_t>(bytes.size()))] ^= 1u << rng.Below(8);
    } else {
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.Next());
    }
    // An exact-size copy, so that a sanitizer sees any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    memcpy(exact.get(), bytes.data(), bytes.size());
    JpegImage image = ImageWithComponents(state.context_size_codes.size());
    DecompressionState dec;
    // Either result is acceptable for damaged bytes. Only an accepted section makes a promise,
    // namely that every map entry indexes an existing table.
    if (ReadHistogramSection(exact.get(), bytes.size(), kDecodeAll, &dec, &image, nullptr)) {
      for (uint8_t v : dec.context_map) ASSERT_LT(v, dec.rans_tables.size()) << iter;
    }
  }
}

// Real images: histograms of coefficient magnitudes per component and
// zigzag band, clustered by band, written and read back; the tables then
// carry a rANS stream of those very symbols.
TEST(HistogramSectionTest, RealFileHistogramsRoundTrip) {
  if (testing::CorpusDir().empty()) {
    std::printf("note: corpus absent, only the fixtures in tests/data are used\n");
  }
  int files = 0;
  for (const std::string& path : testing::ValidJpegFiles()) {
    const std::string data = testing::ReadFileBytes(path);
    JpegImage jpg;
    if (!ParseJpeg(reinterpret_cast<const uint8_t*>(data.data()),
                   static_cast<uint32_t>(data.size()), kParseAll, &jpg)) {
      continue;
    }
    if (jpg.components.empty() || jpg.components.size() > 4) continue;
    ++files;
    CompressionState state;
    const size_t comps = jpg.components.size();
    state.context_size_codes.assign(comps, 0);
    const uint32_t contexts = kContextsPerGroup * NumContextGroups(state.context_size_codes.data(), comps);
    const uint32_t per_component = contexts / static_cast<uint32_t>(comps);
    state.context_map.resize(contexts);
    state.histograms.assign(contexts, SymbolHistogram{});
    // Context j of component c counts zigzag position j % 64; the cluster
    // is (component, band of 8 positions), numbered in first use.
    std::vector<int32_t> cluster_of(comps * 8, -1);
    for (size_t c = 0; c < comps; ++c) {
      for (uint32_t j = 0; j < per_component; ++j) {
        // id is a reference, so the number assigned below is remembered for the next context of
        // the same band. Positions past 63 wrap around: j = 70 of component 1 falls into band 0
        // and uses slot 8.
        int32_t& id = cluster_of[c * 8 + (j % 64) / 8];
        if (id < 0) {
          id = static_cast<int32_t>(state.clustered_histograms.size());
          state.clustered_histograms.push_back(SymbolHistogram{});
        }
        state.context_map[c * per_component + j] = id;
      }
    }
    std::vector<std::pair<int32_t, uint8_t>> symbols;
    for (size_t c = 0; c < comps; ++c) {
      const std::vector<int16_t>& coeffs = jpg.components[c].coefficients;
      for (size_t i = 0; i < coeffs.size(); ++i) {
        const int k = static_cast<int>(i % 64);
        const int m = coeffs[i] < 0 ? -coeffs[i] : coeffs[i];
        // The symbol is the bit length of the magnitude, so -5 gives 3. Zero is handled separately
        // because clz is undefined for it, and the cap keeps the symbol inside the alphabet.
        const uint8_t s = static_cast<uint8_t>(std::min(m == 0 ? 0 : 32 - __builtin_clz(m), 17));
        const int32_t context = static_cast<int32_t>(c * per_component + k);
        SymbolHistogram& h = state.clustered_histograms[state.context_map[context]];
        ++h.counts[s];
        ++h.total;
        // The stream is cut at 200000 symbols, but counting goes on. Every streamed symbol has
        // been counted first, so it has a nonzero frequency in its table.
        if (symbols.size() < 200000) symbols.push_back({context, s});
      }
    }
    // This call also fills state.rans_tables, which FinishWordStream needs below.
    ExpectRoundTrip(&state, path);
    if (HasFatalFailure()) return;

    WordStreamWriter w;
    w.entries.resize(symbols.size() + 16);
    // This buffer receives the per-context counts of AddRansSymbol and is not read afterwards.
    std::vector<SymbolHistogram> counted(contexts);
    for (const auto& p : symbols) AddRansSymbol(&w, counted.data(), p.first, p.second);
    std::vector<uint8_t> payload(2 * symbols.size() + 64);
    const size_t n = FinishWordStream(&w, state.context_map.data(), state.rans_tables.data(),
                                      payload.data(), payload.size());
    ASSERT_GT(n, 0u) << path;
    const std::vector<uint8_t> section = WriteSection(&state);
    DecompressionState dec;
    ASSERT_TRUE(ReadSection(section, comps, &dec)) << path;
    WordStreamReader r;
    InitWordStreamReader(payload.data(), n, &r);
    uint32_t rans_state = 0;
    BitRangeDecoder d;
    StartWordStream(&r, &rans_state, &d);
    for (size_t i = 0; i < symbols.size(); ++i) {
      // The table is chosen through the decoded map and the known context, so an error in either
      // the map or a table shows up as a wrong symbol.
      const uint32_t s = DecodeRansSymbol(&r, &rans_state,
                                          dec.rans_tables[dec.context_map[symbols[i].first]]);
      ASSERT_EQ(s, symbols[i].second) << path << " symbol " << i;
    }
    // A rANS decoder undoes the encoder's steps in reverse and must end in the state from which
    // the encoder started. Together with past_end being false, this shows that the symbols used up
    // the stream exactly.
    EXPECT_EQ(rans_state, kRansStartState) << path;
    EXPECT_FALSE(r.past_end) << path;
  }
  // Files that do not parse or have an unsuitable number of components are skipped, so without
  // this check the test could pass without having tried a single image.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vorpex
