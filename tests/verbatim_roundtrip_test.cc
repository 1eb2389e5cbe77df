// The converter's decode road on storage-mode-1 containers, run as a
// program: files, the standard streams in binary mode, a full disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "enc/encoder.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

const std::string kProgram = VORPEX_PROGRAM_PATH;

std::string Verbatim(const std::string& bytes) {
  std::vector<uint8_t> buffer(bytes.size() + 64, 0);
  size_t length = buffer.size();
  ::testing::internal::CaptureStderr();  // a non-JPEG input makes the parser talk
  const bool ok = StoreJpegVerbatim(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size(), buffer.data(), &length);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok);
  return ok ? std::string(buffer.begin(), buffer.begin() + length) : std::string();
}

TEST(VerbatimRoundTripTest, ThreeByteContainer) {
  const std::string container(
      "\x0A\x04\x56\xCF\xD2\x50\x12\x08\x08\x00\x10\x00\x18\x04\x20\x00\x4A\x03"
      "\x01\x02\x03",
      21);
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileBytes(dir + "/in.vpx", container);
  testing::RunResult r =
      testing::RunProgram(kProgram, {"d", dir + "/in.vpx", dir + "/out.jpg"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(testing::ReadFileBytes(dir + "/out.jpg"), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(r.err, "");
}

TEST(VerbatimRoundTripTest, StandardStreamsAreBinary) {
  // Bytes that a text-mode stream would translate or stop at.
  const std::string bytes("\x0A\x1A\x0D\x0A\x00\xFF\x1A\x0A", 8);
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileBytes(dir + "/in.vpx", Verbatim(bytes));
  testing::RunResult r = testing::RunProgram(kProgram, {"d", "-", "-"}, dir + "/in.vpx");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, bytes);
}

TEST(VerbatimRoundTripTest, FailuresExitWithStatusOne) {
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileBytes(dir + "/in.vpx", Verbatim(std::string(100000, 'v')));
  // A full disk: the restored bytes cannot be written.
  testing::RunResult full =
      testing::RunProgram(kProgram, {"d", dir + "/in.vpx", "/dev/full"});
  EXPECT_EQ(full.exit_status, 1);

  // A container with a byte too many after its verbatim section.
  testing::WriteFileBytes(dir + "/bad.vpx",
                          testing::ReadFileBytes(dir + "/in.vpx") + "x");
  testing::RunResult bad =
      testing::RunProgram(kProgram, {"d", dir + "/bad.vpx", dir + "/out.jpg"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.err, "Failed to parse Vorpex input.\n");
}

TEST(VerbatimRoundTripTest, RealFilesComeBackByteForByte) {
  if (testing::CorpusDir().empty()) {
    printf("note: shared corpus absent, only tests/data files are used\n");
  }
  const std::string dir = testing::MakeTempDir();
  for (const std::string& path : testing::ValidJpegFiles()) {
    const std::string bytes = testing::ReadFileBytes(path);
    testing::WriteFileBytes(dir + "/in.vpx", Verbatim(bytes));
    testing::RunResult r =
        testing::RunProgram(kProgram, {"d", dir + "/in.vpx", dir + "/out.jpg"});
    ASSERT_EQ(r.exit_status, 0) << path << ": " << r.err;
    EXPECT_TRUE(testing::ReadFileBytes(dir + "/out.jpg") == bytes) << path;
  }
}

}  // namespace
}  // namespace vorpex
