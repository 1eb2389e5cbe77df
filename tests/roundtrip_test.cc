// Parse then serialise: every valid file must come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg/huffman_code.h"
#include "jpeg/jpeg_parser.h"
#include "jpeg/jpeg_writer.h"
#include "tests/libjpeg_coefficients.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

int AppendSink(void* context, const uint8_t* bytes, int32_t length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes),
                                             length);
  return length;
}

void NoteCorpus() {
  if (testing::CorpusDir().empty()) {
    std::printf("note: shared corpus absent; only tests/data files were used\n");
  }
}

TEST(RoundTripTest, EveryValidFileComesBackByteForByte) {
  NoteCorpus();
  const std::vector<std::string> files = testing::ValidJpegFiles();
  ASSERT_FALSE(files.empty());
  std::vector<std::string> failures;
  for (const std::string& path : files) {
    const std::string original = testing::ReadFileBytes(path);
    JpegImage jpg;
    if (!ParseJpeg(reinterpret_cast<const uint8_t*>(original.data()),
                   static_cast<uint32_t>(original.size()), kParseAll, &jpg)) {
      failures.push_back(path + ": parse failed");
      continue;
    }
    std::string written;
    if (!SerializeJpeg(jpg, AppendSink, &written)) {
      failures.push_back(path + ": serialise failed");
      continue;
    }
    if (written != original) {
      size_t at = 0;
      while (at < written.size() && at < original.size() && written[at] == original[at]) ++at;
      failures.push_back(path + ": differs at byte " + std::to_string(at) + " of " +
                         std::to_string(original.size()) + " (wrote " +
                         std::to_string(written.size()) + ")");
    }
  }
  std::printf("round trip: %zu files, %zu failed\n", files.size(), failures.size());
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

// With the layout record dropped, the writer makes up a baseline file that
// libjpeg-turbo reads to the coefficients it reads from the original.
TEST(RoundTripTest, SynthesisedLayoutKeepsCoefficients) {
  NoteCorpus();
  std::vector<std::string> failures;
  int checked = 0;
  for (const std::string& path : testing::ValidJpegFiles()) {
    if (path.find("/nonstandard/") != std::string::npos) continue;
    const std::string original = testing::ReadFileBytes(path);
    testing::LibjpegImage reference = testing::ReadWithLibjpeg(original);
    if (!reference.ok) continue;  // outside what libjpeg-turbo takes
    JpegImage jpg;
    if (!ParseJpeg(reinterpret_cast<const uint8_t*>(original.data()),
                   static_cast<uint32_t>(original.size()), kParseAll, &jpg)) {
      failures.push_back(path + ": parse failed");
      continue;
    }
    // As the container decoder leaves a model without a structure record.
    jpg.marker_sequence.clear();
    jpg.pad_bits_irregular = false;
    for (JpegQuantMatrix& q : jpg.quant_tables) q.ends_segment = true;
    std::string written;
    if (!SerializeJpeg(jpg, AppendSink, &written)) {
      failures.push_back(path + ": serialise failed");
      continue;
    }
    testing::LibjpegImage back = testing::ReadWithLibjpeg(written);
    ++checked;
    if (!back.ok) {
      // One interleaved scan of more than 10 blocks per MCU is more than
      // libjpeg-turbo takes; our parser must still read the coefficients.
      int blocks_per_mcu = 0;
      for (const JpegFrameComponent& c : jpg.components) {
        blocks_per_mcu += c.h_samp_factor * c.v_samp_factor;
      }
      JpegImage reread;
      if (blocks_per_mcu <= 10 ||
          !ParseJpeg(reinterpret_cast<const uint8_t*>(written.data()),
                     static_cast<uint32_t>(written.size()), kParseAll, &reread)) {
        failures.push_back(path + ": refused: " + back.error);
        continue;
      }
      for (size_t c = 0; c < jpg.components.size(); ++c) {
        if (reread.components[c].coefficients != jpg.components[c].coefficients) {
          failures.push_back(path + ": coefficients differ (read by our parser)");
        }
      }
      continue;
    }
    bool same = back.components.size() == reference.components.size() && !back.progressive;
    for (size_t c = 0; same && c < reference.components.size(); ++c) {
      same = back.components[c].coefficients == reference.components[c].coefficients &&
             back.components[c].quant == reference.components[c].quant;
    }
    if (!same) failures.push_back(path + ": coefficients differ");
  }
  std::printf("synthesised layout: %d files checked, %zu failed\n", checked, failures.size());
  EXPECT_GT(checked, 0);
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

// ---------------------------------------------------------------------------
// Fixtures made by our own writer from hand-built models, for cases no tool
// produces. Each test pins the committed file to the writer's output and has
// an independent reader (libjpeg-turbo, or our parser where libjpeg-turbo
// refuses the file) confirm the coefficients. VORPEX_WRITE_FIXTURES=1
// rewrites the files.

// A table whose codes are fitted to `counts` (all real symbols of count 2
// when empty), the sentinel last and longest.
JpegHuffmanTable TableFor(int class_and_index, const std::vector<int>& symbols) {
  uint32_t counts[257] = {0};
  for (int s : symbols) counts[s] = 2;
  counts[256] = 1;
  uint8_t depth[257] = {0};
  BuildLimitedHuffmanTree(counts, 257, 16, depth);
  JpegHuffmanTable t;
  int pos = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int s = 0; s < 257; ++s) {
      if (depth[s] != len) continue;
      ++t.length_counts[len];
      t.symbols[pos++] = s;
    }
  }
  t.class_and_index = class_and_index;
  t.ends_segment = true;
  return t;
}

// One code of `length` bits for `symbol`, the sentinel beside it.
JpegHuffmanTable SingleCodeTable(int class_and_index, int symbol, int length) {
  JpegHuffmanTable t;
  t.length_counts[length] = 2;
  t.symbols[0] = symbol;
  t.symbols[1] = 256;
  t.class_and_index = class_and_index;
  t.ends_segment = true;
  return t;
}

JpegFrameComponent Component(int id, int samp, int blocks_across, int blocks_down) {
  JpegFrameComponent c;
  c.id = id;
  c.h_samp_factor = c.v_samp_factor = samp;
  c.blocks_across = blocks_across;
  c.blocks_down = blocks_down;
  c.block_count = blocks_across * blocks_down;
  c.coefficients.assign(size_t(c.block_count) * 64, 0);
  return c;
}

JpegScan Scan(const std::vector<int>& comps, int Ss, int Se, int Ah, int Al,
              int dc_tbl = 0, int ac_tbl = 0) {
  JpegScan s;
  s.Ss = Ss;
  s.Se = Se;
  s.Ah = Ah;
  s.Al = Al;
  for (int c : comps) s.scan_components.push_back({c, dc_tbl, ac_tbl});
  return s;
}

uint32_t Lcg(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// A DRI segment after the first scan: only the later scan has restarts.
JpegImage LateRestartModel() {
  JpegImage jpg;
  jpg.width = 64;
  jpg.height = 48;
  jpg.mcus_across = 8;
  jpg.mcus_down = 6;
  jpg.restart_interval = 5;
  jpg.quant_tables.push_back(JpegQuantMatrix());
  for (int& q : jpg.quant_tables[0].quant_values) q = 4;
  jpg.components.push_back(Component(1, 1, 8, 6));
  uint32_t seed = 1;
  int16_t* c = jpg.components[0].coefficients.data();
  for (int b = 0; b < 48; ++b) {
    c[b * 64] = static_cast<int16_t>(int(Lcg(&seed) % 200) - 100);
    // Most blocks sparse, some empty: end-of-band runs cross restart points.
    if (b % 3 == 0) continue;
    for (int k = 1; k < 64; ++k) {
      if (Lcg(&seed) % (k + 2) == 0) {
        c[b * 64 + kZigzagToNatural[k]] = static_cast<int16_t>(int(Lcg(&seed) % 31) - 15);
      }
    }
  }
  std::vector<int> dc_symbols, ac_symbols;
  for (int s = 0; s < 12; ++s) dc_symbols.push_back(s);
  for (int s = 0; s < 256; ++s) {
    if ((s & 15) <= 10 && ((s & 15) != 0 || s >> 4 <= 15)) ac_symbols.push_back(s);
  }
  jpg.huffman_tables = {TableFor(0x00, dc_symbols), TableFor(0x10, ac_symbols)};
  jpg.scans = {Scan({0}, 0, 0, 0, 0), Scan({0}, 1, 63, 0, 0)};
  jpg.marker_sequence = {0xDB, 0xC2, 0xC4, 0xDA, 0xDD, 0xC4, 0xDA, 0xD9};
  return jpg;
}

// One refinement end-of-band run over 1088 blocks of 63 correction bits each:
// 68544 bits, more than any one flush of a bounded buffer would hold.
JpegImage LongCorrectionRunModel() {
  JpegImage jpg;
  jpg.width = 256;
  jpg.height = 272;
  jpg.mcus_across = 32;
  jpg.mcus_down = 34;
  jpg.quant_tables.push_back(JpegQuantMatrix());
  for (int& q : jpg.quant_tables[0].quant_values) q = 2;
  jpg.components.push_back(Component(1, 1, 32, 34));
  uint32_t seed = 3;
  for (int16_t& v : jpg.components[0].coefficients) {
    const uint32_t r = Lcg(&seed);
    v = static_cast<int16_t>((r & 1 ? 3 : 2) * (r & 2 ? 1 : -1));
  }
  for (size_t b = 0; b < 1088; ++b) jpg.components[0].coefficients[b * 64] = 0;
  // Every AC coefficient is non-zero after the point transform, so the first
  // pass needs only symbol 0x01 and the refinement only its one run symbol.
  JpegHuffmanTable dc = SingleCodeTable(0x00, 0x00, 1);
  JpegHuffmanTable ac_first = SingleCodeTable(0x10, 0x01, 1);
  JpegHuffmanTable ac_refine = SingleCodeTable(0x11, 0xA0, 1);
  dc.ends_segment = ac_first.ends_segment = false;
  jpg.huffman_tables = {dc, ac_first, ac_refine};
  jpg.scans = {Scan({0}, 0, 0, 0, 0), Scan({0}, 1, 63, 0, 1, 0, 0),
               Scan({0}, 1, 63, 1, 0, 0, 1)};
  jpg.marker_sequence = {0xDB, 0xC2, 0xC4, 0xDA, 0xDA, 0xDA, 0xD9};
  return jpg;
}

// Four components sampled 15x15: one MCU of 900 dense blocks, whose data
// (about 185 KB) is larger than the scan writer's buffer.
JpegImage HugeMcuModel() {
  JpegImage jpg;
  jpg.width = jpg.height = 120;
  jpg.h_samp_max = jpg.v_samp_max = 15;
  jpg.mcus_across = jpg.mcus_down = 1;
  jpg.quant_tables.push_back(JpegQuantMatrix());
  for (int& q : jpg.quant_tables[0].quant_values) q = 1;
  uint32_t seed = 7;
  for (int ci = 0; ci < 4; ++ci) {
    jpg.components.push_back(Component(ci + 1, 15, 15, 15));
    for (int16_t& v : jpg.components[ci].coefficients) {
      const uint32_t r = Lcg(&seed);
      v = static_cast<int16_t>((512 + r % 512) * (r & 1024 ? 1 : -1));
    }
    for (int b = 0; b < 225; ++b) jpg.components[ci].coefficients[b * 64] = 0;
  }
  // Every AC value has size 10 and a 16-bit code: 26 bits per coefficient.
  JpegHuffmanTable dc = SingleCodeTable(0x00, 0x00, 1);
  JpegHuffmanTable ac = SingleCodeTable(0x10, 0x0A, 16);
  dc.ends_segment = false;
  jpg.huffman_tables = {dc, ac};
  jpg.scans = {Scan({0, 1, 2, 3}, 0, 63, 0, 0)};
  jpg.marker_sequence = {0xDB, 0xC0, 0xC4, 0xDA, 0xD9};
  return jpg;
}

struct FixtureCase {
  const char* file;  // under tests/data
  JpegImage (*model)();
  bool libjpeg_reads_it;
};

class WriterFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(WriterFixtureTest, CommittedFileIsTheWritersOutput) {
  const FixtureCase& fc = GetParam();
  const JpegImage jpg = fc.model();
  std::string written;
  ASSERT_TRUE(SerializeJpeg(jpg, AppendSink, &written));
  const std::string path = testing::TestDataDir() + "/" + fc.file;
  if (std::getenv("VORPEX_WRITE_FIXTURES") != nullptr) {
    testing::WriteFileBytes(path, written);
  }
  EXPECT_TRUE(written == testing::ReadFileBytes(path)) << path;

  if (fc.libjpeg_reads_it) {
    testing::LibjpegImage lj = testing::ReadWithLibjpeg(written);
    ASSERT_TRUE(lj.ok) << lj.error;
    ASSERT_EQ(lj.components.size(), jpg.components.size());
    for (size_t c = 0; c < jpg.components.size(); ++c) {
      EXPECT_TRUE(lj.components[c].coefficients == jpg.components[c].coefficients);
    }
  }
  JpegImage parsed;
  ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(written.data()),
                        static_cast<uint32_t>(written.size()), kParseAll, &parsed));
  for (size_t c = 0; c < jpg.components.size(); ++c) {
    EXPECT_TRUE(parsed.components[c].coefficients == jpg.components[c].coefficients);
  }
  EXPECT_EQ(parsed.restart_interval, jpg.restart_interval);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WriterFixtureTest,
    ::testing::Values(
        FixtureCase{"progressive_dri_after_first_scan.jpg", LateRestartModel, true},
        FixtureCase{"progressive_long_correction_run.jpg", LongCorrectionRunModel, true},
        FixtureCase{"nonstandard/four_components_15x15_dense.jpg", HugeMcuModel, false}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
      return std::string(info.param.model == LateRestartModel       ? "LateRestart"
                         : info.param.model == LongCorrectionRunModel ? "LongCorrectionRun"
                                                                     : "HugeMcu");
    });

}  // namespace
}  // namespace vorpex
