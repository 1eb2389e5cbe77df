// libjpeg-turbo as the independent referee: the coefficients we parse must
// be the ones it reads, and what it refuses we refuse too.
#include <gtest/gtest.h>

#include <csetjmp>
#include <iostream>
#include <random>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

using testing::ReadFileBytes;

// Coefficients of one component as libjpeg-turbo holds them: its block
// arrays are padded to whole MCUs, like ours.
struct RefereeComponent {
  int width_in_blocks = 0;  // of the padded array
  int height_in_blocks = 0;
  std::vector<int16_t> coefficients;
};

struct RefereeResult {
  bool failed = false;   // an error: nothing was read
  bool refused = false;  // an error, or a warning about corrupt data
  std::string message;
  std::vector<RefereeComponent> components;
};

struct RefereeError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  std::string message;
};

void OnError(j_common_ptr cinfo) {
  RefereeError* err = reinterpret_cast<RefereeError*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  err->message = text;
  longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace output
  RefereeError* err = reinterpret_cast<RefereeError*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  if (err->message.empty()) err->message = text;
  cinfo->err->num_warnings++;
}

RefereeResult ReadWithLibjpeg(const std::string& bytes) {
  RefereeResult result;
  jpeg_decompress_struct cinfo;
  RefereeError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    result.failed = true;
    result.refused = true;
    result.message = err.message;
    jpeg_destroy_decompress(&cinfo);
    return result;
  }
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& info = cinfo.comp_info[c];
    RefereeComponent comp;
    const int h = info.h_samp_factor;
    const int v = info.v_samp_factor;
    comp.width_in_blocks = (static_cast<int>(info.width_in_blocks) + h - 1) / h * h;
    comp.height_in_blocks = (static_cast<int>(info.height_in_blocks) + v - 1) / v * v;
    comp.coefficients.resize(static_cast<size_t>(comp.width_in_blocks) *
                             comp.height_in_blocks * 64);
    for (int row = 0; row < comp.height_in_blocks; ++row) {
      JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(
          reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], row, 1, FALSE);
      for (int col = 0; col < comp.width_in_blocks; ++col) {
        for (int k = 0; k < 64; ++k) {
          comp.coefficients[(static_cast<size_t>(row) * comp.width_in_blocks + col) * 64 +
                            k] = blocks[0][col][k];
        }
      }
    }
    result.components.push_back(std::move(comp));
  }
  jpeg_finish_decompress(&cinfo);
  if (err.mgr.num_warnings > 0) {
    result.refused = true;
    result.message = err.message;
  }
  jpeg_destroy_decompress(&cinfo);
  return result;
}

// Where the first difference lies, or "" when the coefficients agree.
std::string CompareCoefficients(const JpegImage& ours, const RefereeResult& ref) {
  if (ours.components.size() != ref.components.size()) return "component count";
  for (size_t c = 0; c < ref.components.size(); ++c) {
    const RefereeComponent& r = ref.components[c];
    const JpegFrameComponent& o = ours.components[c];
    if (o.blocks_across != r.width_in_blocks || o.blocks_down != r.height_in_blocks) {
      return "component " + std::to_string(c) + " grid " +
             std::to_string(o.blocks_across) + "x" + std::to_string(o.blocks_down) +
             " vs " + std::to_string(r.width_in_blocks) + "x" +
             std::to_string(r.height_in_blocks);
    }
    for (size_t i = 0; i < r.coefficients.size(); ++i) {
      if (o.coefficients[i] != r.coefficients[i]) {
        return "component " + std::to_string(c) + " block " + std::to_string(i / 64) +
               " coefficient " + std::to_string(i % 64) + ": ours " +
               std::to_string(o.coefficients[i]) + ", libjpeg-turbo " +
               std::to_string(r.coefficients[i]);
      }
    }
  }
  return "";
}

bool InNonstandard(const std::string& path) {
  return path.find("/nonstandard/") != std::string::npos;
}

TEST(ParserRefereeTest, CoefficientsEqualLibjpegTurboOnEveryValidFile) {
  if (testing::CorpusDir().empty()) {
    std::printf("note: shared corpus absent; checking tests/data only\n");
  }
  const std::vector<std::string> files = testing::ValidJpegFiles();
  ASSERT_FALSE(files.empty());
  int compared = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadFileBytes(path);
    JpegImage image;
    ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), kParseAll, &image))
        << "parse_error " << image.parse_error;
    const RefereeResult ref = ReadWithLibjpeg(bytes);
    // Stray bytes between segments draw a warning only; the coefficients
    // still count.
    if (ref.failed) {
      // Files of nonstandard/ lie outside what libjpeg-turbo takes.
      EXPECT_TRUE(InNonstandard(path)) << "libjpeg-turbo: " << ref.message;
      continue;
    }
    EXPECT_EQ(CompareCoefficients(image, ref), "");
    ++compared;
  }
  std::printf("compared coefficients of %d files\n", compared);
}

// Flipped bytes in the scan data of our fixtures: wherever libjpeg-turbo
// reads the damaged file without a word and we take it too, the
// coefficients must still agree.
TEST(ParserRefereeTest, DamagedScansThatBothTakeAgree) {
  std::mt19937 rng(2024);
  int both_took = 0;
  int compared_files = 0;
  for (const std::string& path : testing::ValidJpegFiles()) {
    if (path.find(testing::TestDataDir()) != 0) continue;
    const std::string original = ReadFileBytes(path);
    ++compared_files;
    for (int round = 0; round < 40; ++round) {
      std::string bytes = original;
      // Damage the second half of the file, where the scans are.
      for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
        const size_t at = bytes.size() / 2 + rng() % (bytes.size() / 2 - 2);
        bytes[at] = static_cast<char>(rng() & 0xFF);
      }
      JpegImage image;
      std::ostringstream ignored;
      std::streambuf* old = std::cerr.rdbuf(ignored.rdbuf());
      const bool parsed =
          ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()), kParseAll, &image);
      std::cerr.rdbuf(old);
      if (!parsed) continue;
      const RefereeResult ref = ReadWithLibjpeg(bytes);
      if (ref.refused) continue;
      ++both_took;
      EXPECT_EQ(CompareCoefficients(image, ref), "") << path << " round " << round;
    }
  }
  std::printf("%d damaged files taken by both, of %d rounds\n", both_took,
              compared_files * 40);
}

// The corpus's invalid/ folder lies outside what the tool accepts, whether
// or not libjpeg-turbo is lenient with a file.
TEST(ParserRefereeTest, EveryInvalidCorpusFileIsRefused) {
  const std::vector<std::string> files = testing::InvalidJpegFiles();
  if (files.empty()) GTEST_SKIP() << "shared corpus absent: no invalid files to check";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadFileBytes(path);
    JpegImage image;
    EXPECT_FALSE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()), kParseAll, &image));
    EXPECT_GE(image.parse_error, 1);
    EXPECT_LE(image.parse_error, 41);
  }
}

TEST(ParserRefereeTest, WhatLibjpegTurboRefusesWeRefuse) {
  const std::vector<std::string> files = testing::InvalidJpegFiles();
  if (files.empty()) GTEST_SKIP() << "shared corpus absent: no invalid files to check";
  int refused_by_both = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadFileBytes(path);
    JpegImage image;
    const bool parsed =
        ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                  static_cast<uint32_t>(bytes.size()), kParseAll, &image);
    const RefereeResult ref = ReadWithLibjpeg(bytes);
    if (!ref.refused) {
      std::printf("note: libjpeg-turbo takes %s; we %s it\n", path.c_str(),
                  parsed ? "take" : "refuse");
      continue;
    }
    EXPECT_FALSE(parsed) << "libjpeg-turbo: " << ref.message;
    if (parsed) continue;
    EXPECT_GE(image.parse_error, 1);
    EXPECT_LE(image.parse_error, 41);
    const testing::RunResult run =
        testing::RunProgram(VORPEX_PROGRAM_PATH, {"e", path, "/dev/null"});
    EXPECT_EQ(run.exit_status, 1);
    const std::string tail = "Failed to parse JPEG input.\n";
    EXPECT_GT(run.err.size(), tail.size()) << "no diagnostic before the message";
    EXPECT_EQ(run.err.substr(run.err.size() >= tail.size() ? run.err.size() - tail.size() : 0),
              tail);
    ++refused_by_both;
  }
  std::printf("%d invalid files refused by both\n", refused_by_both);
}

}  // namespace
}  // namespace vorpex
