// The whole road: JPEG file to container and back, through the library and
// through the built program; the top-level encoder's framing rules; damaged
// containers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dec/container_reader.h"
#include "dec/decoder.h"
#include "enc/compression_state.h"
#include "enc/dc_encoder.h"
#include "enc/encoder.h"
#include "format/container_format.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"
#include "jpeg/jpeg_writer.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

using Bytes = std::vector<uint8_t>;

bool Parse(const std::string& bytes, JpegImage* image) {
  return ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                   static_cast<uint32_t>(bytes.size()), kParseAll, image);
}

Bytes Compress(const JpegImage& image, bool include_structure,
               size_t capacity) {
  Bytes buffer(capacity, 0);
  size_t length = capacity;
  if (!CompressJpegImage(image, include_structure, buffer.data(), &length)) {
    return {};
  }
  buffer.resize(length);
  return buffer;
}

int AppendSink(void* context, const uint8_t* bytes, int32_t length) {
  static_cast<std::string*>(context)->append(
      reinterpret_cast<const char*>(bytes), length);
  return length;
}

// kDecodeOk and the restored JPEG file, or the reader's status.
DecodeStatus Restore(const Bytes& container, std::string* jpeg) {
  JpegImage image;
  const DecodeStatus status = DecompressJpegImage(
      container.data(), container.size(), kDecodeAll, &image, nullptr);
  if (status != kDecodeOk) return status;
  jpeg->clear();
  if (!SerializeJpeg(image, AppendSink, jpeg)) return kDecodeCorrupt;
  return kDecodeOk;
}

// Each section's tag and the width of its size field, in container order.
struct SectionFrame {
  uint8_t tag;
  size_t width;
};

std::vector<SectionFrame> Sections(const Bytes& container) {
  std::vector<SectionFrame> sections;
  size_t pos = 0;
  while (pos < container.size()) {
    SectionFrame f{container[pos++], 0};
    const size_t start = pos;
    uint32_t size = 0;
    EXPECT_TRUE(ReadSectionLength(container.data(), container.size(), &pos, &size));
    f.width = pos - start;
    sections.push_back(f);
    pos += size;
  }
  return sections;
}

std::vector<uint8_t> SectionTags(const Bytes& container) {
  std::vector<uint8_t> tags;
  for (const SectionFrame& f : Sections(container)) tags.push_back(f.tag);
  return tags;
}

std::vector<size_t> SizeFieldWidths(const Bytes& container) {
  std::vector<size_t> widths;
  for (const SectionFrame& f : Sections(container)) widths.push_back(f.width);
  return widths;
}

std::string Fixture(const char* name) {
  return testing::ReadFileBytes(testing::TestDataDir() + "/" + name);
}

TEST(WholeRoadTest, EveryValidFileComesBackThroughTheLibrary) {
  const std::vector<std::string> files = testing::ValidJpegFiles();
  if (testing::CorpusDir().empty()) {
    printf("shared corpus absent: only the fixtures of tests/data run\n");
  }
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string bytes = testing::ReadFileBytes(path);
    JpegImage image;
    ASSERT_TRUE(Parse(bytes, &image));
    const Bytes container = Compress(image, true, MaxCompressedSize(image));
    ASSERT_FALSE(container.empty());
    EXPECT_LT(container.size(), bytes.size() + 64);
    std::string back;
    ASSERT_EQ(Restore(container, &back), kDecodeOk);
    EXPECT_TRUE(back == bytes);
  }
}

TEST(WholeRoadTest, EveryValidFileComesBackThroughTheProgram) {
  const std::string dir = testing::MakeTempDir();
  for (const std::string& path : testing::ValidJpegFiles()) {
    SCOPED_TRACE(path);
    const testing::RunResult e =
        testing::RunProgram(VORPEX_PROGRAM_PATH, {"e", path, dir + "/a.vpx"});
    ASSERT_EQ(e.exit_status, 0) << e.err;
    EXPECT_EQ(e.err, "");
    const testing::RunResult d =
        testing::RunProgram(VORPEX_PROGRAM_PATH, {"d", dir + "/a.vpx", dir + "/b.jpg"});
    ASSERT_EQ(d.exit_status, 0) << d.err;
    EXPECT_TRUE(testing::ReadFileBytes(dir + "/b.jpg") == testing::ReadFileBytes(path));
  }
}

TEST(WholeRoadTest, InvalidFilesAreRefusedWithAMessage) {
  const std::vector<std::string> files = testing::InvalidJpegFiles();
  if (files.empty()) GTEST_SKIP() << "shared corpus absent: no invalid files";
  const std::string dir = testing::MakeTempDir();
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const testing::RunResult e =
        testing::RunProgram(VORPEX_PROGRAM_PATH, {"e", path, dir + "/a.vpx"});
    EXPECT_EQ(e.exit_status, 1);
    EXPECT_NE(e.err.find("Failed to parse JPEG input.\n"), std::string::npos)
        << e.err;
  }
}

// Whole containers of our own fixtures, written as the converter writes
// them, pinned: g++ and clang++ builds must give these very bytes, and any
// change of output shows here. VORPEX_PRINT_GOLDEN=1 prints the table.
TEST(WholeRoadGoldenTest, ContainersOfOwnFixturesArePinned) {
  struct Case {
    const char* file;
    size_t size;
    uint64_t digest;
  };
  const Case cases[] = {
      {"colour_411_restart_rows.jpg", 2327, 0xacdca4b10d5be01eull},
      {"colour_420.jpg", 1307, 0xf98335e280d2c937ull},
      {"colour_422_restart.jpg", 1259, 0x2511e6a3954e83b8ull},
      {"colour_440_optimized.jpg", 4201, 0xdbb98303095e9437ull},
      {"colour_444_optimized.jpg", 3630, 0x9e4540dd449aed85ull},
      {"colour_444_progressive.jpg", 3759, 0x3e90e2e4105cc77full},
      {"colour_progressive.jpg", 1468, 0xdd228549881f1208ull},
      {"colour_sa_deep_restart.jpg", 3177, 0x9fe5bab42c045004ull},
      {"gray_61x37.jpg", 1117, 0xcc59d7a163366191ull},
      {"gray_8x8.jpg", 93, 0xcdfb39366c69f2f1ull},
      {"gray_progressive_restart.jpg", 1105, 0x49c32be65d2dc71eull},
      {"progressive_dri_after_first_scan.jpg", 471, 0x162c0b1a47202d5aull},
      {"progressive_long_correction_run.jpg", 9958, 0x1bb505858cd58966ull},
      {"nonstandard/four_components_15x15_dense.jpg", 72248, 0x4ab63dd6907547ebull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    JpegImage image;
    ASSERT_TRUE(Parse(Fixture(c.file), &image));
    const Bytes container = Compress(image, true, MaxCompressedSize(image));
    ASSERT_FALSE(container.empty());
    if (std::getenv("VORPEX_PRINT_GOLDEN") != nullptr) {
      printf("      {\"%s\", %zu, 0x%016llxull},\n", c.file, container.size(),
             static_cast<unsigned long long>(testing::Fnv1a64(container)));
    }
    EXPECT_EQ(container.size(), c.size);
    EXPECT_EQ(testing::Fnv1a64(container), c.digest);
  }
}

TEST(CompressJpegImageTest, SectionOrderAndTheStructureSwitch) {
  JpegImage image;
  ASSERT_TRUE(Parse(Fixture("colour_420.jpg"), &image));
  const size_t capacity = MaxCompressedSize(image);
  const Bytes with = Compress(image, true, capacity);
  const Bytes without = Compress(image, false, capacity);
  ASSERT_FALSE(with.empty());
  ASSERT_FALSE(without.empty());
  EXPECT_EQ(Bytes(with.begin(), with.begin() + 6),
            Bytes(kContainerSignature, kContainerSignature + 6));
  EXPECT_EQ(SectionTags(with),
            (std::vector<uint8_t>{kSignatureSection, kHeaderSection,
                                  kStructureSection, kMetadataSection,
                                  kQuantSection, kHistogramSection, kDcSection,
                                  kAcSection}));
  EXPECT_EQ(SectionTags(without),
            (std::vector<uint8_t>{kSignatureSection, kHeaderSection,
                                  kMetadataSection, kQuantSection,
                                  kHistogramSection, kDcSection, kAcSection}));
  // The quantisation size field is always 2 bytes.
  EXPECT_EQ(SizeFieldWidths(with)[4], 2u);
  // Without the structure the coefficients still read back.
  JpegImage back;
  ASSERT_EQ(DecompressJpegImage(without.data(), without.size(), kDecodeAll,
                                &back, nullptr),
            kDecodeOk);
  for (size_t c = 0; c < image.components.size(); ++c) {
    EXPECT_TRUE(back.components[c].coefficients == image.components[c].coefficients);
  }
}

TEST(CompressJpegImageTest, CapacityDecidesTheSizeFieldsNotTheImage) {
  JpegImage image;
  ASSERT_TRUE(Parse(Fixture("gray_61x37.jpg"), &image));
  const std::string original = Fixture("gray_61x37.jpg");
  size_t length = 5;
  uint8_t tiny[5] = {};
  EXPECT_FALSE(CompressJpegImage(image, true, tiny, &length));
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(tiny[0], 0);  // nothing written

  const Bytes small = Compress(image, true, MaxCompressedSize(image));
  // 2^28 bytes or more left at a section's tag: 5-byte size fields. The
  // buffer's pages stay untouched beyond what is written.
  const size_t big = (size_t{1} << 28) + 4096;
  uint8_t* buffer = static_cast<uint8_t*>(calloc(big, 1));
  ASSERT_NE(buffer, nullptr);
  length = big;
  ASSERT_TRUE(CompressJpegImage(image, true, buffer, &length));
  const Bytes large(buffer, buffer + length);
  free(buffer);
  const std::vector<size_t> widths = SizeFieldWidths(large);
  // Signature, header, structure (from its estimate), then the metadata,
  // quantisation (2), histogram, DC and AC fields.
  ASSERT_EQ(widths.size(), 8u);
  EXPECT_EQ(widths[3], 5u);
  EXPECT_EQ(widths[4], 2u);
  EXPECT_EQ(widths[5], 5u);
  EXPECT_EQ(widths[6], 5u);
  EXPECT_EQ(widths[7], 5u);
  EXPECT_NE(small, large);
  std::string a, b;
  ASSERT_EQ(Restore(small, &a), kDecodeOk);
  ASSERT_EQ(Restore(large, &b), kDecodeOk);
  EXPECT_TRUE(a == original);
  EXPECT_TRUE(b == original);
}

TEST(CompressJpegImageTest, ShortBuffersFailOrStillRestore) {
  // A smaller capacity narrows the size fields, so it may still succeed;
  // either way nothing is written past the buffer (the sanitizer tree sees
  // exactly the capacity) and a failure leaves the length as it was.
  const std::string original = Fixture("colour_444_progressive.jpg");
  JpegImage image;
  ASSERT_TRUE(Parse(original, &image));
  const Bytes full = Compress(image, true, MaxCompressedSize(image));
  ASSERT_FALSE(full.empty());
  for (size_t capacity = 0; capacity <= full.size(); ++capacity) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity + (capacity == 0)]());
    size_t length = capacity;
    if (CompressJpegImage(image, true, buffer.get(), &length)) {
      ASSERT_LE(length, capacity);
      std::string back;
      ASSERT_EQ(Restore(Bytes(buffer.get(), buffer.get() + length), &back),
                kDecodeOk);
      EXPECT_TRUE(back == original) << capacity;
    } else {
      EXPECT_EQ(length, capacity);
    }
  }
}

// Damage never crashes, hangs or reads out of bounds: the reader refuses
// it, or restores some JPEG file (the format has no checksum).
TEST(DamagedContainerTest, TruncationsAndBitFlipsEndCleanly) {
  const char* const fixtures[] = {"colour_420.jpg", "colour_progressive.jpg",
                                  "gray_progressive_restart.jpg"};
  std::mt19937 rng(20261229);
  for (const char* name : fixtures) {
    SCOPED_TRACE(name);
    JpegImage image;
    ASSERT_TRUE(Parse(Fixture(name), &image));
    const Bytes container = Compress(image, true, MaxCompressedSize(image));
    ASSERT_FALSE(container.empty());
    std::string out;
    for (size_t cut = 0; cut < container.size(); ++cut) {
      const Bytes part(container.begin(), container.begin() + cut);
      const DecodeStatus s = Restore(part, &out);
      EXPECT_TRUE(s == kDecodeOk || s == kDecodeCorrupt || s == kDecodeTooShort);
    }
    for (int i = 0; i < 2000; ++i) {
      Bytes damaged = container;
      const size_t at = rng() % damaged.size();
      damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      const DecodeStatus s = Restore(damaged, &out);
      EXPECT_TRUE(s == kDecodeOk || s == kDecodeCorrupt);
    }
  }
}

// A container whose AC section was damaged so that the stream still ends
// cleanly: a refinement scan then needs symbol 0x61, which its own DHT
// lacks. The writer must fail, not send the code an earlier table gave it.
TEST(DamagedContainerTest, SymbolMissingFromItsTableFailsTheWriter) {
  JpegImage image;
  ASSERT_TRUE(Parse(Fixture("colour_progressive.jpg"), &image));
  Bytes container = Compress(image, true, MaxCompressedSize(image));
  ASSERT_EQ(container.size(), 1468u);
  const size_t bit = 11687;  // least significant bit first
  container[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  JpegImage damaged;
  ASSERT_EQ(DecompressJpegImage(container.data(), container.size(), kDecodeAll,
                                &damaged, nullptr),
            kDecodeOk);
  std::string jpeg;
  EXPECT_FALSE(SerializeJpeg(damaged, AppendSink, &jpeg));
}

// A container that repeats a scan is refused when its structure section is
// read: the writer would code the same bit planes once per copy.
TEST(DamagedContainerTest, RepeatedScanIsRefusedBeforeTheWriter) {
  JpegImage image;
  ASSERT_TRUE(Parse(Fixture("colour_progressive.jpg"), &image));
  const Bytes plain = Compress(image, true, MaxCompressedSize(image));
  std::string back;
  ASSERT_EQ(Restore(plain, &back), kDecodeOk);
  // The encoder takes any image; the last scan and its marker once more.
  image.scans.push_back(image.scans.back());
  std::vector<uint8_t>& markers = image.marker_sequence;
  markers.insert(markers.end() - 1, 0xDA);
  const Bytes repeated = Compress(image, true, MaxCompressedSize(image));
  ASSERT_FALSE(repeated.empty());
  EXPECT_EQ(Restore(repeated, &back), kDecodeCorrupt);
}

// Caller-built images whose block layout does not match their coefficients
// are refused before any pass reads a block.
TEST(CompressJpegImageTest, InconsistentGeometryIsRefused) {
  struct Case {
    const char* name;
    void (*edit)(JpegImage*);
  };
  const Case cases[] = {
      {"coefficients one block short",
       [](JpegImage* j) {
         j->components[1].coefficients.resize(j->components[1].coefficients.size() - 64);
       }},
      {"no coefficients", [](JpegImage* j) { j->components[0].coefficients.clear(); }},
      {"more blocks across than the grid",
       [](JpegImage* j) { j->components[2].blocks_across += 1; }},
      {"more block rows than the grid",
       [](JpegImage* j) { j->components[0].blocks_down += 1; }},
      {"block count above the layout",
       [](JpegImage* j) { j->components[2].block_count += 1; }},
      {"MCU grid larger than the blocks", [](JpegImage* j) { j->mcus_across += 1; }},
      {"sampling factor 0", [](JpegImage* j) { j->components[1].v_samp_factor = 0; }},
  };
  JpegImage parsed;
  ASSERT_TRUE(Parse(Fixture("colour_420.jpg"), &parsed));
  ASSERT_EQ(parsed.components.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage image = parsed;
    c.edit(&image);
    CompressionState state;
    EXPECT_FALSE(ComputeDcResiduals(image, &state));
    EXPECT_TRUE(Compress(image, true, MaxCompressedSize(parsed)).empty());
  }
}

}  // namespace
}  // namespace vorpex
