// Peak memory of the built program on hostile inputs: files whose few bytes
// make the parser or a container reader record millions of entries. What it
// builds must stay a small multiple of the bytes that back it, beside the
// coefficient arrays that the frame's geometry fixes. Measured with GNU time,
// since memory, unlike time, is steady enough to assert.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "enc/header_section.h"
#include "enc/metadata_section.h"
#include "enc/structure_section.h"
#include "format/container_format.h"
#include "jpeg/jpeg_image.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

using testing::MetadataContent;
using testing::StructureContent;

constexpr char kTime[] = "/usr/bin/time";

std::string Segment(uint8_t marker, const std::string& payload) {
  const size_t length = payload.size() + 2;
  std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                   static_cast<char>(length & 0xFF)};
  return s + payload;
}

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// DQT of ones, SOF (one 1x1 component of `size` x `size`), and a DHT whose
// DC table and AC table each hold one symbol of code "0".
std::string GreyHeader(uint8_t sof, int size, uint8_t ac_symbol) {
  const std::string dims = Byte(size >> 8) + Byte(size & 0xFF);
  const std::string one_code = Byte(1) + std::string(15, '\0');
  return Segment(0xDB, std::string(1, '\0') + std::string(64, '\x01')) +
         Segment(sof, Byte(8) + dims + dims + Byte(1) + Byte(1) + Byte(0x11) + Byte(0)) +
         Segment(0xC4, Byte(0x00) + one_code + Byte(0) + Byte(0x10) + one_code +
                           Byte(ac_symbol));
}

// One symbol "0" per block: zero bytes, the last one padded with 1-bits.
std::string ScanOfZeroBits(uint8_t ss, uint8_t se, uint64_t blocks) {
  std::string data(blocks / 8, '\0');
  if (blocks % 8 != 0) data += Byte(0xFF >> (blocks % 8));
  return Segment(0xDA, Byte(1) + Byte(1) + Byte(0) + Byte(ss) + Byte(se) + Byte(0)) + data;
}

// A progressive greyscale frame whose AC scans, one per coefficient, spend
// one bit on every block: EOB0 records an end-of-band flush point at every
// block after the first, ZRL a surplus zero run at every block.
std::string ProgressiveOneBitPerBlock(int size, int ac_scans, uint8_t ac_symbol) {
  const uint64_t blocks = static_cast<uint64_t>((size + 7) / 8) * ((size + 7) / 8);
  std::string file = "\xFF\xD8" + GreyHeader(0xC2, size, ac_symbol) +
                     ScanOfZeroBits(0, 0, blocks);
  for (int k = 1; k <= ac_scans; ++k) file += ScanOfZeroBits(k, k, blocks);
  return file + "\xFF\xD9";
}

// `repeat` copies of `unit` between SOI and the rest of a one-block file.
std::string RepeatedBeforeFrame(const std::string& unit, size_t repeat) {
  std::string file = "\xFF\xD8";
  file.reserve(2 + unit.size() * repeat + 256);
  for (size_t i = 0; i < repeat; ++i) file += unit;
  return file + GreyHeader(0xC0, 8, 0x00) + ScanOfZeroBits(0, 63, 2) + "\xFF\xD9";
}

// A container of an 8x8 greyscale frame with the structure and metadata
// sections of `image`; no coefficient sections.
std::string Container(const JpegImage& image, size_t room) {
  std::vector<uint8_t> buffer(room + (1 << 16), 0);
  memcpy(buffer.data(), kContainerSignature, 6);
  size_t pos = 6;
  EXPECT_TRUE(WriteHeaderSection(image, buffer.size(), buffer.data(), &pos));
  for (const auto& section : {std::make_pair(kStructureSection, StructureContent),
                              std::make_pair(kMetadataSection, MetadataContent)}) {
    EXPECT_TRUE(WriteSection(image, nullptr, section.first, section.second, 5,
                             buffer.size(), buffer.data(), &pos));
  }
  return std::string(buffer.begin(), buffer.begin() + pos);
}

JpegImage EightByEight() {
  JpegImage image;
  image.width = image.height = 8;
  image.components.resize(1);
  image.components[0].id = 1;
  image.components[0].h_samp_factor = image.components[0].v_samp_factor = 1;
  image.marker_sequence = {0xC4, 0xDB, 0xC0, 0xDA, 0xD9};
  JpegHuffmanTable table;
  table.length_counts[1] = 1;
  table.symbols[0] = 256;
  table.ends_segment = true;
  image.huffman_tables.push_back(table);
  image.quant_tables.resize(1);
  JpegScan scan;
  scan.Se = 63;
  scan.scan_components.resize(1);
  image.scans.push_back(scan);
  return image;
}

// An 8x8 frame whose one scan lists `count` end-of-band flush points, all but
// the first beyond its single block.
std::string ContainerWithFlushPoints(size_t count) {
  JpegImage image = EightByEight();
  for (size_t i = 0; i < count; ++i) {
    image.scans[0].eob_flush_blocks.push_back(static_cast<int32_t>(i));
  }
  return Container(image, count / 2);
}

// A metadata section that decodes to `count` empty COM entries.
std::string ContainerWithEmptyComments(size_t count) {
  JpegImage image = EightByEight();
  for (size_t i = 0; i < count; ++i) {
    testing::AppendSpan(&image.comment_segments, std::string("\x00\x02", 2));
  }
  return Container(image, count / 64);
}

struct MemoryCase {
  const char* name;
  char mode;
  std::string (*make)(double scale);
  // Coefficient bytes and what the recorded entries may take, in MB.
  double limit_mb;
};

// Peak resident set of one run in MB, or a negative value when GNU time did
// not report one.
double PeakMegabytes(char mode, const std::string& input, const std::string& dir) {
  const std::string in = dir + "/in";
  testing::WriteFileBytes(in, input);
  // Another build of the program may be measured on the same inputs.
  const char* program = getenv("VORPEX_MEMORY_PROGRAM");
  const testing::RunResult r = testing::RunProgram(
      kTime, {"-f", "%M", program != nullptr ? program : VORPEX_PROGRAM_PATH,
              std::string(1, mode), in, dir + "/out"});
  const size_t line = r.err.find_last_of('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
  const std::string last = r.err.substr(line == std::string::npos ? 0 : line + 1);
  char* end = nullptr;
  const double kb = strtod(last.c_str(), &end);
  if (end == last.c_str()) return -1;
  return kb / 1024;
}

// Sizes here are a few MB; scale 1 gives them, the full-size run below the
// issue's own figures.
const MemoryCase kCases[] = {
    // 2048x2048: 65536 blocks, 8 MB of coefficients; 63 scans of 8 KB each
    // record 4.1 million flush points, 16.5 MB at 4 bytes.
    {"progressive EOB0 at every block", 'e',
     [](double s) { return ProgressiveOneBitPerBlock(static_cast<int>(2048 * s), 63, 0x00); },
     36},
    // The same with ZRL at the size of its issue, 2920x2920 in 1 MB: 17 MB
    // of coefficients, 8.4 million surplus runs at a byte each. The issue's
    // target of 40 MB includes the program's own few MB, the baseline.
    {"progressive ZRL at every block", 'e',
     [](double s) { return ProgressiveOneBitPerBlock(static_cast<int>(2920 * s), 63, 0xF0); },
     36},
    // 4 MB of empty COM segments: a million entries.
    {"empty COM segments", 'e',
     [](double s) {
       return RepeatedBeforeFrame(std::string("\xFF\xFE\x00\x02", 4), static_cast<size_t>(1e6 * s));
     },
     24},
    // 4 MB of one-byte gaps, each before a restart marker.
    {"one-byte gaps", 'e',
     [](double s) {
       return RepeatedBeforeFrame(std::string("\x00\xFF\xD0", 3), static_cast<size_t>(1.4e6 * s));
     },
     28},
    // 12 MB of payload, 4 million empty COM entries.
    {"metadata of empty COM entries", 'd',
     [](double s) { return ContainerWithEmptyComments(static_cast<size_t>(4e6 * s)); }, 50},
    // 2 million flush points for a frame of one block.
    {"flush points beyond an 8x8 frame", 'd',
     [](double s) { return ContainerWithFlushPoints(static_cast<size_t>(2e6 * s)); }, 12},
};

bool HaveGnuTime() {
  const testing::RunResult r = testing::RunProgram(kTime, {"-f", "%M", "true"});
  return r.exit_status == 0 && !r.err.empty();
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
  return true;
#endif
#endif
  return false;
}

// The inputs at the sizes of the issue that reported them, with figures
// printed, not asserted: minutes and gigabytes, so run by hand
// (--gtest_also_run_disabled_tests).
TEST(MemoryTest, DISABLED_FullSizeFigures) {
  struct FullSize {
    const char* name;
    char mode;
    std::string (*make)();
  };
  const FullSize full[] = {
      {"11584^2, 16 AC scans of EOB0", 'e',
       [] { return ProgressiveOneBitPerBlock(11584, 16, 0x00); }},
      {"1 MB of ZRL scans", 'e', [] { return ProgressiveOneBitPerBlock(2920, 63, 0xF0); }},
      {"100 MB of empty COM", 'e',
       [] { return RepeatedBeforeFrame(std::string("\xFF\xFE\x00\x02", 4), 25000000); }},
      {"100 MB of one-byte gaps", 'e',
       [] { return RepeatedBeforeFrame(std::string("\x00\xFF\xD0", 3), 33333333); }},
      {"metadata of 358 MB", 'd', [] { return ContainerWithEmptyComments(119000000); }},
      {"40 million flush points", 'd', [] { return ContainerWithFlushPoints(40000000); }},
  };
  const std::string dir = testing::MakeTempDir();
  ASSERT_FALSE(dir.empty());
  for (const FullSize& c : full) {
    const std::string input = c.make();
    printf("note: %-32s %c %9.2f MB in, peak %8.1f MB\n", c.name, c.mode,
           input.size() / 1048576.0, PeakMegabytes(c.mode, input, dir));
  }
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(MemoryTest, HostileInputsStayWithinTheirBudget) {
  if (Sanitized()) GTEST_SKIP() << "sanitizer shadow memory swamps the figures";
  if (!HaveGnuTime()) GTEST_SKIP() << "no GNU time at " << kTime;
  const std::string dir = testing::MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const double baseline = PeakMegabytes('e', "", dir);
  ASSERT_GT(baseline, 0);
  for (const MemoryCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string input = c.make(1);
    const double peak = PeakMegabytes(c.mode, input, dir);
    ASSERT_GT(peak, 0);
    printf("note: %-36s %c %7.2f MB in, peak %7.1f MB (limit %.0f + %.1f)\n", c.name,
           c.mode, input.size() / 1048576.0, peak, c.limit_mb, baseline);
    EXPECT_LE(peak, c.limit_mb + baseline);
  }
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
}  // namespace vorpex
