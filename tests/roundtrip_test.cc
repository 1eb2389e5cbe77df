// Parse then serialise: every valid file must come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

// Our fixtures that libjpeg-turbo cannot read live in tests/data/nonstandard.
std::vector<std::string> RoundTripFiles() {
  std::vector<std::string> files = testing::ValidJpegFiles();
  namespace fs = std::filesystem;
  const std::string dir = testing::TestDataDir() + "/nonstandard";
  std::error_code ec;
  std::vector<std::string> more;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".jpg") more.push_back(entry.path().string());
  }
  std::sort(more.begin(), more.end());
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

void NoteCorpus() {
  if (testing::CorpusDir().empty()) {
    std::printf("note: shared corpus absent; only tests/data files were used\n");
  }
}

TEST(RoundTripTest, EveryValidFileComesBackByteForByte) {
  NoteCorpus();
  const std::vector<std::string> files = RoundTripFiles();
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

}  // namespace
}  // namespace vorpex
