// Quantisation section: preset tables against libjpeg's own scaling, the
// factor search, the exact bits written, the reader's limits and the round
// trip of real files' tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "dec/metadata_reader.h"
#include "dec/quant_reader.h"
#include "enc/metadata_section.h"
#include "enc/quant_section.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"
#include "tests/libjpeg_reference.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

using Table = std::vector<int32_t>;

// libjpeg's tables for a percentage scaling of the standard tables:
// clamp((base * s + 50) / 100, 1, 255), natural order.
std::vector<Table> LibjpegLinearTables(int percent) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  jpeg_set_defaults(&cinfo);
  jpeg_set_linear_quality(&cinfo, percent, TRUE);
  std::vector<Table> tables;
  for (int slot = 0; slot < 2; ++slot) {
    Table t(64);
    for (int n = 0; n < 64; ++n) t[n] = cinfo.quant_tbl_ptrs[slot]->quantval[n];
    tables.push_back(t);
  }
  jpeg_destroy_compress(&cinfo);
  return tables;
}

Table ToTable(const uint8_t* values) { return Table(values, values + 64); }

Table Constant(int32_t v) { return Table(64, v); }

Table Scaled(int kind, uint32_t factor) {
  uint8_t out[64];
  return ToTable(ScaleStandardQuantTable(static_cast<uint8_t>(kind), factor, out));
}

JpegImage ImageWith(const std::vector<Table>& tables,
                    const std::vector<int>& quant_refs) {
  JpegImage image;
  for (const Table& t : tables) {
    JpegQuantMatrix m;
    m.quant_values = t;
    image.quant_tables.push_back(m);
  }
  for (int ref : quant_refs) {
    JpegFrameComponent c;
    c.quant_ref = ref;
    image.components.push_back(c);
  }
  return image;
}

struct Written {
  bool ok = false;
  uint32_t bits = 0;
  std::vector<uint8_t> bytes;  // (bits + 7) / 8 of them
};

Written Write(const JpegImage& image) {
  Written w;
  std::vector<uint8_t> buffer(2048, 0xA5);  // the writer clears only byte 0
  buffer[0] = 0;
  w.ok = WriteQuantSection(image, &w.bits, buffer.data());
  if (w.ok) w.bytes.assign(buffer.begin(), buffer.begin() + (w.bits + 7) / 8);
  return w;
}

// The first n bits as '0'/'1', in writing order.
std::string BitString(const std::vector<uint8_t>& bytes, uint32_t n) {
  std::string s;
  for (uint32_t p = 0; p < n; ++p) s += (bytes[p >> 3] >> (p & 7)) & 1 ? '1' : '0';
  return s;
}

bool Read(const std::vector<uint8_t>& bytes, JpegImage* image) {
  return ReadQuantSectionFromBytes(bytes.data(), bytes.size(), image);
}

// A fresh image with `components` components, as the header section leaves it.
JpegImage Fresh(size_t components) {
  JpegImage image;
  image.components.resize(components);
  for (JpegFrameComponent& c : image.components) c.quant_ref = 3;
  return image;
}

TEST(QuantTables, StandardTablesAreLibjpegs) {
  const std::vector<Table> tables = LibjpegLinearTables(100);
  EXPECT_EQ(tables[0], ToTable(kStandardQuantTables[0]));
  EXPECT_EQ(tables[1], ToTable(kStandardQuantTables[1]));
}

TEST(QuantTables, PresetsAreTheCommonEncoderTables) {
  // Index of each percentage scaling per kind.
  const struct {
    int percent;
    int index[2];
  } scalings[] = {{20, {0, 1}}, {50, {1, 2}}, {40, {2, 4}},
                  {30, {3, 3}}, {10, {5, 6}}, {60, {7, 7}}};
  for (const auto& s : scalings) {
    const std::vector<Table> tables = LibjpegLinearTables(s.percent);
    for (int kind = 0; kind < 2; ++kind) {
      EXPECT_EQ(tables[kind],
                ToTable(kPresetQuantTables[kind][s.index[kind]]))
          << "s = " << s.percent << " kind " << kind;
    }
  }
  EXPECT_EQ(Constant(1), ToTable(kPresetQuantTables[0][4]));
  EXPECT_EQ(Constant(1), ToTable(kPresetQuantTables[1][5]));
  // The ramp by row + column.
  const struct {
    int n, value;
  } ramp[] = {{0, 1}, {15, 1}, {57, 1}, {23, 2}, {31, 2}, {39, 3}, {63, 3}};
  for (const auto& r : ramp) {
    EXPECT_EQ(r.value, kPresetQuantTables[0][6][r.n]) << r.n;
  }
  // Chrominance s = 50 laid out in zigzag order: same numbers, other places.
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(kPresetQuantTables[1][2][kZigzagToNatural[n]],
              kPresetQuantTables[1][0][n]);
  }
  EXPECT_NE(ToTable(kPresetQuantTables[1][0]), ToTable(kPresetQuantTables[1][2]));
}

TEST(QuantTables, ScaleStandardQuantTable) {
  EXPECT_EQ(Constant(1), Scaled(0, 0));
  EXPECT_EQ(Constant(1), Scaled(1, 0));
  // 64 is the unscaled table, which the 6-bit factor cannot reach.
  EXPECT_EQ(ToTable(kStandardQuantTables[0]), Scaled(0, 64));
  EXPECT_EQ(119, Scaled(0, 63)[6 * 8 + 5]);  // 121 * 63 / 64, rounded
  EXPECT_EQ(8, Scaled(0, 32)[0]);            // (16 * 32 + 32) >> 6
  EXPECT_EQ(255, Scaled(0, 1000)[63]);       // the upper clamp
  EXPECT_EQ(255, Scaled(1, 0xFFFFFFFFu)[0]);  // no wrap-around
}

TEST(QuantTables, FindQuantScale) {
  const struct {
    const char* name;
    Table values;
    uint8_t kind;
    uint32_t factor;
  } cases[] = {
      {"scaled 37", Scaled(0, 37), 0, 37},
      {"scaled 37, chroma", Scaled(1, 37), 1, 37},
      {"all 1", Constant(1), 0, 0},
      {"unscaled K.1", ToTable(kStandardQuantTables[0]), 0, 63},
      // Constant 22 errs by 8151 against factors 18 and 19 alike.
      {"tie", Constant(22), 0, 18},
      {"16-bit maximum", Constant(65535), 1, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[64];
    EXPECT_EQ(c.factor, FindQuantScale(c.values.data(), c.kind, out));
    EXPECT_EQ(Scaled(c.kind, c.factor), ToTable(out));
  }
  uint8_t out[64];
  const Table preset = ToTable(kPresetQuantTables[0][1]);
  EXPECT_EQ(1u, FindPresetQuantTable(preset.data(), 0, out));
  EXPECT_EQ(8u + FindQuantScale(preset.data(), 1, out),
            FindPresetQuantTable(preset.data(), 1, out));
}

// Bits of the section for a few small tables: count, per table flag and
// index or factor, corrections, then the components' references.
TEST(QuantSection, Bits) {
  const Table s50_luma = ToTable(kPresetQuantTables[0][1]);
  Table near_preset = s50_luma;
  near_preset[kZigzagToNatural[5]] += 1;
  const Table scaled_only = Scaled(0, 45);
  const std::string zeros64(64, '0');
  const struct {
    const char* name;
    std::vector<Table> tables;
    std::vector<int> refs;
    std::string bits;  // a prefix of the section when `total` is larger
    uint32_t total;
  } cases[] = {
      {"luma s=50 is preset 1", {s50_luma}, {0}, "00" "0" "100" "00", 8},
      {"all 1 at position 0 is preset 4", {Constant(1)}, {}, "00" "0" "001", 6},
      {"all 1 at position 1 is preset 5", {s50_luma, Constant(1)}, {0, 1},
       "10" "0100" "0101" "00" "10", 14},
      {"scaled table: factor and 64 zero corrections", {scaled_only}, {0},
       "00" "1" "101101" + zeros64 + "00", 2 + 1 + 6 + 64 + 2},
      {"one value off a preset", {near_preset}, {}, "00" "1", 0},
      {"luma s=50 at position 1 is not a kind-1 preset",
       {Constant(1), s50_luma}, {}, "10" "0001" "1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = Write(ImageWith(c.tables, c.refs));
    ASSERT_TRUE(w.ok);
    if (c.total != 0) {
      EXPECT_EQ(c.total, w.bits);
    }
    EXPECT_EQ(c.bits, BitString(w.bytes, static_cast<uint32_t>(c.bits.size())));
    // The unused high bits of the last byte stay zero.
    if (w.bits % 8 != 0) {
      EXPECT_EQ(0, w.bytes.back() >> (w.bits % 8));
    }
  }
}

// How corrections are counted: equal steps cost one bit, a step of
// one costs three.
TEST(QuantSection, CorrectionBits) {
  // Factor 45 plus 2 everywhere: one step of +2 at zigzag 0, then zeros.
  Table shifted = Scaled(0, 45);
  for (int32_t& v : shifted) v += 2;
  uint8_t out[64];
  const uint32_t factor = FindQuantScale(shifted.data(), 0, out);
  Table off_by_one = Scaled(0, factor);
  off_by_one[kZigzagToNatural[10]] += 1;  // +1 at zigzag 10, -1 at 11
  ASSERT_EQ(factor, FindQuantScale(off_by_one.data(), 0, out));
  const Written w = Write(ImageWith({off_by_one}, {}));
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(2u + 1 + 6 + 62 + 3 + 3, w.bits);
  EXPECT_EQ(std::string(10, '0') + "100" "110" + std::string(52, '0'),
            BitString(w.bytes, w.bits).substr(9));
}

TEST(QuantSection, WriterRefuses) {
  Table with_zero = Scaled(0, 20);
  with_zero[40] = 0;
  const struct {
    const char* name;
    std::vector<Table> tables;
  } cases[] = {
      {"no table", {}},
      {"five tables", std::vector<Table>(5, Constant(1))},
      {"zero in a custom table", {with_zero}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Write(ImageWith(c.tables, {})).ok);
  }
}

// A 16-bit table whose neighbours in zigzag order lie 65536 apart (plus the
// scaled table's own step) needs all 16 value bits; one more step fails
// the section rather than writing a shortened value.
TEST(QuantSection, LargestCorrectionStep) {
  // Nearly all 65535 pins the factor to 63; find the steepest rise of the
  // scaled table between two zigzag neighbours.
  const Table scaled = Scaled(0, 63);
  int k_best = 1, rise = 0;
  for (int k = 1; k < 64; ++k) {
    const int r = scaled[kZigzagToNatural[k]] - scaled[kZigzagToNatural[k - 1]];
    if (r > rise) rise = r, k_best = k;
  }
  ASSERT_GE(rise, 3);
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    Table t = Constant(65535);
    // delta = v - 65535 - rise = -(65536 + extra), |delta| - 1 = 65535 + extra.
    t[kZigzagToNatural[k_best]] = rise - 1 - extra;
    uint8_t out[64];
    ASSERT_EQ(63u, FindQuantScale(t.data(), 0, out));
    const Written w = Write(ImageWith({t}, {0}));
    if (extra == 1) {
      EXPECT_FALSE(w.ok);
      continue;
    }
    ASSERT_TRUE(w.ok);
    JpegImage back = Fresh(1);
    ASSERT_TRUE(Read(w.bytes, &back));
    EXPECT_EQ(t, back.quant_tables[0].quant_values);
    EXPECT_EQ(1, back.quant_tables[0].precision);
  }
}

TEST(QuantReader, HeaderFields) {
  const Table wide = Constant(300);
  const Written w = Write(ImageWith(
      {ToTable(kPresetQuantTables[0][1]), wide, Scaled(1, 9)}, {0, 1, 2, 1}));
  ASSERT_TRUE(w.ok);
  // Read before any structure section: index, precision and ends_segment
  // come from the position and the values.
  JpegImage first = Fresh(4);
  ASSERT_TRUE(Read(w.bytes, &first));
  ASSERT_EQ(3u, first.quant_tables.size());
  const int precisions[] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(i, first.quant_tables[i].quant_table_index);
    EXPECT_EQ(precisions[i], first.quant_tables[i].precision);
    EXPECT_TRUE(first.quant_tables[i].ends_segment);
  }
  EXPECT_EQ(wide, first.quant_tables[1].quant_values);
  const int refs[] = {0, 1, 2, 1};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(refs[c], first.components[c].quant_ref);

  // After a structure section: its header fields stay, new tables get the
  // defaults and surplus ones go.
  JpegImage after = Fresh(4);
  after.quant_tables.resize(2);
  after.quant_tables[0].quant_table_index = 2;
  after.quant_tables[0].ends_segment = false;
  after.quant_tables[1].precision = 0;
  after.quant_tables[1].quant_table_index = 3;
  ASSERT_TRUE(Read(w.bytes, &after));
  ASSERT_EQ(3u, after.quant_tables.size());
  EXPECT_EQ(2, after.quant_tables[0].quant_table_index);
  EXPECT_FALSE(after.quant_tables[0].ends_segment);
  EXPECT_EQ(0, after.quant_tables[1].precision);  // kept, even for 300s
  EXPECT_EQ(3, after.quant_tables[1].quant_table_index);
  EXPECT_EQ(0, after.quant_tables[2].quant_table_index);
  EXPECT_TRUE(after.quant_tables[2].ends_segment);

  JpegImage surplus = Fresh(1);
  surplus.quant_tables.resize(4);
  const Written one = Write(ImageWith({Constant(1)}, {0}));
  ASSERT_TRUE(Read(one.bytes, &surplus));
  EXPECT_EQ(1u, surplus.quant_tables.size());
}

// Hand-made bit strings: count, flag, factor, corrections.
std::vector<uint8_t> FromBits(const std::string& bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t p = 0; p < bits.size(); ++p) {
    if (bits[p] == '1') bytes[p >> 3] |= 1 << (p & 7);
  }
  return bytes;
}

TEST(QuantReader, Corrections) {
  const std::string header = "00" "1" "000001";  // one table, factor 32
  const Table base = Scaled(0, 32);
  // Interleaved 16-bit number: 15 pairs and the lone 16th bit.
  const std::string all_ones_16 = std::string(30, '1') + "1";
  struct Case {
    const char* name;
    std::string corrections;
    bool ok;
    int n0_value;  // expected value at natural 0 when ok
  } cases[] = {
      {"all zero", std::string(64, '0'), true, base[0]},
      {"minus one at position 0", "110" + std::string(63, '0'), true,
       base[0] - 1},
      {"plus three at position 0", "10" "10110" + std::string(63, '0'), true,
       base[0] + 3},
      // base[0] is 8: a step of -8 reaches 0.
      {"down to 0", "11" "1111110" + std::string(63, '0'), false, 0},
      // -6, then +6 at once: the later values stay at or above 1.
      {"down to 2 and back", "11" "1110110" "10" "1110110" + std::string(62, '0'),
       true, 2},
      // +65536 at position 0 gives 65544: more than a DQT entry holds.
      {"above 65535", "10" + all_ones_16 + std::string(63, '0'), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage image = Fresh(0);
    const bool ok = Read(FromBits(header + c.corrections), &image);
    EXPECT_EQ(c.ok, ok);
    if (ok) {
      EXPECT_EQ(c.n0_value, image.quant_tables[0].quant_values[0]);
    }
  }
  // The running difference carries on: +1 at position 0 raises every value.
  JpegImage image = Fresh(0);
  ASSERT_TRUE(Read(FromBits(header + "100" + std::string(63, '0')), &image));
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(base[n] + 1, image.quant_tables[0].quant_values[n]);
  }
}

TEST(QuantReader, ShortPayloads) {
  JpegImage image = Fresh(2);
  EXPECT_FALSE(ReadQuantSectionFromBytes(nullptr, 0, &image));
  // Preset indices and references past the end read as zeros.
  const uint8_t one_byte[] = {0x01};  // two tables, both preset 0
  ASSERT_TRUE(ReadQuantSectionFromBytes(one_byte, 1, &image));
  ASSERT_EQ(2u, image.quant_tables.size());
  EXPECT_EQ(ToTable(kPresetQuantTables[1][0]), image.quant_tables[1].quant_values);
  EXPECT_EQ(0, image.components[1].quant_ref);

  // A custom table cut inside its corrections: missing bits read as 0 until
  // more than 7 bytes past the end have been loaded. This one is 81 bits
  // (11 bytes), zero from byte 2 on; by the checkpoint of the last
  // correction (bit 76) the reader has loaded 12 bytes, so 5 bytes are
  // the least that still read.
  const Table t = Scaled(1, 50);
  const Written w = Write(ImageWith({Constant(1), t}, {0, 0}));
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(81u, w.bits);
  for (size_t size = w.bytes.size(); size >= 1; --size) {
    SCOPED_TRACE(size);
    JpegImage cut = Fresh(2);
    const std::vector<uint8_t> bytes(w.bytes.begin(), w.bytes.begin() + size);
    const bool ok = Read(bytes, &cut);
    EXPECT_EQ(size >= 5, ok);
    if (ok) {
      EXPECT_EQ(t, cut.quant_tables[1].quant_values);
    }
  }
}

// Every table and reference that our sections carry comes back, across all
// presets, factors and 16-bit values.
TEST(QuantRoundTrip, HandBuiltTables) {
  std::vector<std::vector<Table>> sets;
  for (int j = 0; j < kNumPresetQuantTables; ++j) {
    sets.push_back({ToTable(kPresetQuantTables[0][j]),
                    ToTable(kPresetQuantTables[1][j]),
                    ToTable(kPresetQuantTables[1][7 - j])});
  }
  for (uint32_t f = 0; f < 64; f += 9) sets.push_back({Scaled(0, f), Scaled(1, f)});
  Table ramp(64);
  for (int n = 0; n < 64; ++n) ramp[n] = 1 + n * 1000;
  Table noisy = Scaled(1, 20);
  for (int n = 0; n < 64; ++n) noisy[n] += (n * 37) % 11;
  sets.push_back({ramp, noisy, Constant(65535), Constant(255)});
  for (size_t s = 0; s < sets.size(); ++s) {
    SCOPED_TRACE(s);
    std::vector<int> refs;
    for (size_t c = 0; c < 4; ++c) refs.push_back(static_cast<int>((c + s) % sets[s].size()));
    const Written w = Write(ImageWith(sets[s], refs));
    ASSERT_TRUE(w.ok);
    EXPECT_LE(w.bytes.size(), 1061u);
    JpegImage back = Fresh(4);
    ASSERT_TRUE(Read(w.bytes, &back));
    ASSERT_EQ(sets[s].size(), back.quant_tables.size());
    for (size_t i = 0; i < sets[s].size(); ++i) {
      EXPECT_EQ(sets[s][i], back.quant_tables[i].quant_values) << i;
    }
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(refs[c], back.components[c].quant_ref);
  }
}

// Real files: the tables libjpeg reads go through our section and back.
TEST(QuantRoundTrip, RealFilesAsLibjpegReadsThem) {
  if (testing::CorpusDir().empty()) {
    printf("note: shared corpus absent, only tests/data files are used\n");
  }
  int files = 0, presets = 0;
  for (const std::string& path : testing::ValidJpegFiles()) {
    testing::ReferenceHeader ref;
    if (!testing::ReadReferenceHeader(testing::ReadFileBytes(path), &ref)) continue;
    SCOPED_TRACE(path);
    std::vector<Table> tables;
    for (const auto& t : ref.quant_tables) tables.emplace_back(t.begin(), t.end());
    const JpegImage image = ImageWith(tables, ref.component_quant_refs);
    const Written w = Write(image);
    ASSERT_TRUE(w.ok);
    JpegImage back = Fresh(image.components.size());
    ASSERT_TRUE(Read(w.bytes, &back));
    ASSERT_EQ(tables.size(), back.quant_tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
      EXPECT_EQ(tables[i], back.quant_tables[i].quant_values);
      uint8_t out[64];
      if (FindPresetQuantTable(tables[i].data(), i == 0 ? 0 : 1, out) < 8) ++presets;
    }
    for (size_t c = 0; c < image.components.size(); ++c) {
      EXPECT_EQ(image.components[c].quant_ref, back.components[c].quant_ref);
    }
    ++files;
  }
  EXPECT_GT(files, 0);
  printf("%d files, %d tables coded as presets\n", files, presets);
}

// Our own fixtures were made by cjpeg at known qualities: the presets must
// catch them (quality 75 is s = 50, 80 is s = 40, 90 is s = 20, 70 is s = 60).
TEST(QuantRoundTrip, CjpegFixturesUsePresets) {
  const struct {
    const char* file;
    uint32_t luma, chroma;
  } cases[] = {
      {"gray_8x8.jpg", 1, 8},
      {"colour_420.jpg", 2, 4},
      {"colour_444_optimized.jpg", 0, 1},
      {"colour_422_restart.jpg", 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::ReferenceHeader ref;
    ASSERT_TRUE(testing::ReadReferenceHeader(
        testing::ReadFileBytes(testing::TestDataDir() + "/" + c.file), &ref));
    uint8_t out[64];
    std::vector<int32_t> luma(ref.quant_tables[0].begin(), ref.quant_tables[0].end());
    EXPECT_EQ(c.luma, FindPresetQuantTable(luma.data(), 0, out));
    if (c.chroma < 8) {
      ASSERT_EQ(2u, ref.quant_tables.size());
      std::vector<int32_t> chroma(ref.quant_tables[1].begin(), ref.quant_tables[1].end());
      EXPECT_EQ(c.chroma, FindPresetQuantTable(chroma.data(), 1, out));
    } else {
      EXPECT_EQ(1u, ref.quant_tables.size());
    }
  }
}

// Every valid file as our parser reads it: the metadata and quantisation
// sections, written and read into an image that has only the header's
// components, give back the segments, trailing bytes, tables and references.
TEST(MetadataAndQuantRoundTrip, ParsedFiles) {
  if (testing::CorpusDir().empty()) {
    printf("note: shared corpus absent, only tests/data files are used\n");
  }
  int files = 0;
  size_t segment_bytes = 0, metadata_bytes = 0, dqt_bytes = 0, quant_bytes = 0;
  std::vector<uint8_t> buffer(1 << 22);
  for (const std::string& path : testing::ValidJpegFiles()) {
    SCOPED_TRACE(path);
    const std::string bytes = testing::ReadFileBytes(path);
    JpegImage jpg;
    ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), kParseAll, &jpg));
    JpegImage back = Fresh(jpg.components.size());

    size_t length = buffer.size();
    ASSERT_TRUE(WriteMetadataSection(jpg, buffer.data(), &length));
    ASSERT_TRUE(ReadMetadataSection(buffer.data(), length, &back));
    EXPECT_EQ(jpg.app_segments, back.app_segments);
    EXPECT_EQ(jpg.comment_segments, back.comment_segments);
    EXPECT_EQ(jpg.trailing_bytes, back.trailing_bytes);
    metadata_bytes += length;
    for (const auto* list : {&jpg.app_segments, &jpg.comment_segments}) {
      for (std::string_view segment : *list) segment_bytes += segment.size() + 1;
    }
    segment_bytes += jpg.trailing_bytes.size();

    const Written w = Write(jpg);
    ASSERT_TRUE(w.ok);
    ASSERT_TRUE(Read(w.bytes, &back));
    ASSERT_EQ(jpg.quant_tables.size(), back.quant_tables.size());
    for (size_t i = 0; i < jpg.quant_tables.size(); ++i) {
      EXPECT_EQ(jpg.quant_tables[i].quant_values, back.quant_tables[i].quant_values);
      dqt_bytes += jpg.quant_tables[i].precision == 0 ? 65 : 129;
    }
    for (size_t c = 0; c < jpg.components.size(); ++c) {
      EXPECT_EQ(jpg.components[c].quant_ref, back.components[c].quant_ref);
    }
    quant_bytes += w.bytes.size();
    ++files;
  }
  EXPECT_GT(files, 0);
  printf("%d files: metadata %zu bytes in %zu, quantisation tables %zu bytes "
         "in %zu\n",
         files, segment_bytes, metadata_bytes, dqt_bytes, quant_bytes);
}

}  // namespace
}  // namespace vorpex
