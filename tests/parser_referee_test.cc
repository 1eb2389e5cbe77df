// libjpeg-turbo as the independent referee: the coefficients we parse must
// be the ones it reads, and what it refuses we refuse too.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"
#include "tests/libjpeg_coefficients.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

using testing::ReadFileBytes;

using testing::LibjpegComponent;
using testing::LibjpegImage;
using testing::ReadWithLibjpeg;

// Refused: an error, or a warning about corrupt data.
bool Refused(const LibjpegImage& ref) { return !ref.ok || ref.warned; }
std::string Message(const LibjpegImage& ref) { return ref.ok ? ref.warning : ref.error; }

// Where the first difference lies, or "" when the coefficients agree.
std::string CompareCoefficients(const JpegImage& ours, const LibjpegImage& ref) {
  if (ours.components.size() != ref.components.size()) return "component count";
  for (size_t c = 0; c < ref.components.size(); ++c) {
    const LibjpegComponent& r = ref.components[c];
    const JpegFrameComponent& o = ours.components[c];
    if (o.blocks_across != r.blocks_across || o.blocks_down != r.blocks_down) {
      return "component " + std::to_string(c) + " grid " +
             std::to_string(o.blocks_across) + "x" + std::to_string(o.blocks_down) +
             " vs " + std::to_string(r.blocks_across) + "x" +
             std::to_string(r.blocks_down);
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
    const LibjpegImage ref = ReadWithLibjpeg(bytes);
    // Stray bytes between segments draw a warning only; the coefficients
    // still count.
    if (!ref.ok) {
      // Files of nonstandard/ lie outside what libjpeg-turbo takes.
      EXPECT_TRUE(InNonstandard(path)) << "libjpeg-turbo: " << Message(ref);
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
      const LibjpegImage ref = ReadWithLibjpeg(bytes);
      if (Refused(ref)) continue;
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
    const LibjpegImage ref = ReadWithLibjpeg(bytes);
    if (!Refused(ref)) {
      std::printf("note: libjpeg-turbo takes %s; we %s it\n", path.c_str(),
                  parsed ? "take" : "refuse");
      continue;
    }
    EXPECT_FALSE(parsed) << "libjpeg-turbo: " << Message(ref);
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
