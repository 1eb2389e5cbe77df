// The converter seen from outside: the built program, its exit status, its
// messages and the files it leaves behind.
#include "tools/converter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace vorpex {
namespace {

using testing::FileExists;
using testing::ReadFileBytes;
using testing::RunProgram;
using testing::WriteFileBytes;

// An empty input: the parser's own diagnostic, then the driver's line.
const char kParseFailed[] =
    "Marker byte (0xff) expected, found: 0 pos=0 len=0"
    "Failed to parse JPEG input.\n";
// Decoding prints this single line for an empty input, with no parser diagnostic in front of it,
// so the text on stderr alone tells which direction ran.
const char kContainerFailed[] = "Failed to parse Vorpex input.\n";

// Each test gets a directory of its own, so a file one test leaves behind cannot satisfy an
// existence check in another.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assert below stops the setup when no directory could be made; otherwise empty_ would
    // become "/empty", in the root directory.
    dir_ = testing::MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    empty_ = dir_ + "/empty";
    WriteFileBytes(empty_, "");
  }
  void TearDown() override {
    // The single quotes keep a path with spaces one shell word.
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir_;
  std::string empty_;
};

// Exactly three arguments are accepted: the cases pass 0, 1, 2, 4 and 5. The count is checked
// before a file is opened, so none of the would-be outputs appears.
TEST_F(ConverterTest, WrongArgumentCountFailsSilently) {
  const std::string out = dir_ + "/out";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"e"},
      {"e", empty_},
      {"e", empty_, out, out + "2"},
      {"d", empty_, out, out + "2", out + "3"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    testing::RunResult r = RunProgram(VORPEX_PROGRAM_PATH, args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(out));
    EXPECT_FALSE(FileExists(out + "2"));
    EXPECT_FALSE(FileExists(out + "3"));
  }
}

TEST_F(ConverterTest, FirstCharacterOfModePicksTheDirection) {
  // An empty input tells the roads apart by their messages.
  struct Case {
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {"decode", kContainerFailed}, {"d", kContainerFailed},
      {"dx", kContainerFailed},     {"D", kParseFailed},
      {"e", kParseFailed},          {"x", kParseFailed},
      {"", kParseFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    // The output is opened before the input is parsed, so even a refused input leaves an empty
    // file in either direction.
    const std::string out = dir_ + "/out";
    testing::RunResult r = RunProgram(VORPEX_PROGRAM_PATH, {c.mode, empty_, out});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_TRUE(FileExists(out));
    EXPECT_EQ(ReadFileBytes(out), "");
  }
}

TEST_F(ConverterTest, DashMeansTheStandardStreams) {
  // The last argument of RunProgram names the file the program gets as standard input, here the
  // empty one.
  testing::RunResult r = RunProgram(VORPEX_PROGRAM_PATH, {"e", "-", "-"}, empty_);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, kParseFailed);
  EXPECT_EQ(r.out, "");
  r = RunProgram(VORPEX_PROGRAM_PATH, {"d", "-", "-"}, empty_);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, kContainerFailed);
}

// The input is opened first. Were the output opened before it, a mistyped input name would leave
// an empty file or truncate an existing one.
TEST_F(ConverterTest, UnreadableInputCreatesNoOutput) {
  const std::string out = dir_ + "/out";
  for (const char* mode : {"e", "d"}) {
    testing::RunResult r =
        RunProgram(VORPEX_PROGRAM_PATH, {mode, dir_ + "/missing.jpg", out});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(FileExists(out));
  }
}

TEST_F(ConverterTest, UnopenableOutputFails) {
  testing::RunResult r =
      RunProgram(VORPEX_PROGRAM_PATH, {"e", empty_, dir_ + "/no/such/dir/out"});
  EXPECT_EQ(r.exit_status, 1);
  // Silence rather than kParseFailed shows that the program gave up at the output, before parsing
  // the empty input.
  EXPECT_EQ(r.err, "");
}

TEST_F(ConverterTest, EmptyInputIsRefusedAndLeavesAnEmptyOutput) {
  const std::string out = dir_ + "/out.vpx";
  testing::RunResult r = RunProgram(VORPEX_PROGRAM_PATH, {"e", empty_, out});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, kParseFailed);
  ASSERT_TRUE(FileExists(out));
  EXPECT_EQ(ReadFileBytes(out), "");
}

TEST_F(ConverterTest, OutputNamingTheInputIsRefusedBeforeTruncating) {
  const std::string path = dir_ + "/same.jpg";
  const std::string link = dir_ + "/link.jpg";
  const std::string original = ReadFileBytes(testing::TestDataDir() + "/gray_8x8.jpg");
  // With an empty original, a truncated file would still compare equal and the test would prove
  // nothing.
  ASSERT_FALSE(original.empty());
  WriteFileBytes(path, original);
  // The local string named link hides the function of that name, hence the leading colons.
  ASSERT_EQ(link.size() > 0 && ::link(path.c_str(), link.c_str()) == 0, true);
  struct Case {
    std::vector<std::string> args;
    // The first three cases do not read standard input and get /dev/null.
    std::string stdin_path;
  };
  const Case cases[] = {
      {{"e", path, path}, "/dev/null"},
      {{"d", path, path}, "/dev/null"},
      {{"e", path, link}, "/dev/null"},  // another name, the same inode
      {{"e", "-", path}, path},          // standard input is that file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " -> " + c.args[2]);
    testing::RunResult r = RunProgram(VORPEX_PROGRAM_PATH, c.args, c.stdin_path);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "");
    // The hard link shares its data with path, so truncation through the other name would show
    // here too.
    EXPECT_EQ(ReadFileBytes(path), original);
  }
}


// A storage-mode-1 container holding the three bytes 01 02 03: the decode
// road writes output without needing the coefficient sections.
const char kVerbatimContainer[] =
    "\x0A\x04\x56\xCF\xD2\x50\x12\x08\x08\x00\x10\x00\x18\x04\x20\x00"
    "\x4A\x03\x01\x02\x03";

// Writing to a pipe without a reader raises SIGPIPE, which kills a process by default. The program
// has to survive it and turn the failed write into exit status 1.
TEST_F(ConverterTest, ClosedPipeIsAFailureNotASignal) {
  const std::string input = dir_ + "/in.vpx";
  // The length is passed because the container holds zero bytes: built from the bare pointer, the
  // string would stop after 9 of its 21 bytes. The subtracted 1 is the literal's terminator.
  WriteFileBytes(input, std::string(kVerbatimContainer, sizeof(kVerbatimContainer) - 1));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // This has to happen before the fork. A read end still open in either process would let the
  // three bytes settle in the pipe buffer, and the write would succeed.
  close(fds[0]);  // nobody will ever read
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    execl(VORPEX_PROGRAM_PATH, VORPEX_PROGRAM_PATH, "d", input.c_str(), "-",
          static_cast<char*>(nullptr));
    // Reached when the program could not be started; 127 differs from the expected 1, so a failed
    // start cannot pass for a failed write.
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(ConverterTest, OutputThatTakesNothingFails) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  const std::string container = dir_ + "/in.vpx";
  WriteFileBytes(container, std::string(kVerbatimContainer, sizeof(kVerbatimContainer) - 1));
  // Three bytes sit in the stdio buffer; the full device shows only when
  // the output is flushed and closed.
  struct Case {
    const char* mode;
    std::string input;
  };
  const Case cases[] = {{"e", testing::TestDataDir() + "/gray_8x8.jpg"}, {"d", container}};
  for (const Case& c : cases) {
    testing::RunResult r = RunProgram(VORPEX_PROGRAM_PATH, {c.mode, c.input, "/dev/full"});
    EXPECT_EQ(r.exit_status, 1) << c.mode;
  }
}

TEST_F(ConverterTest, ReadErrorIsNotTakenForTheEnd) {
  // A directory opens for reading, but every read of it fails.
  testing::RunResult r = RunProgram(VORPEX_PROGRAM_PATH, {"d", dir_, dir_ + "/out"});
  EXPECT_EQ(r.exit_status, 1);
  // If the failed read passed for the end of the file, the decoder would see an empty input and
  // print kContainerFailed.
  EXPECT_EQ(r.err, "");
}

// ReadWholeFile directly, at the chunk boundaries.
TEST_F(ConverterTest, ReadWholeFileReadsEveryByte) {
  // One byte below, at and above 65536, then three whole chunks and 17 bytes over; size 0 must
  // succeed with an empty string.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536},
                      size_t{65537}, size_t{3 * 65536 + 17}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // Since 131 is odd, any 256 bytes in a row take all 256 values, zero included, and a lost or
    // doubled byte shifts the pattern.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    const std::string path = dir_ + "/input";
    WriteFileBytes(path, bytes);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string read;
    EXPECT_TRUE(ReadWholeFile(f, &read));
    fclose(f);
    EXPECT_EQ(read, bytes);
  }
}

// A regular file is read into one buffer sized from what is left of it,
// which is less than its length when the stream has already been read from.
TEST_F(ConverterTest, ReadWholeFileTakesTheRestOfAPartlyReadFile) {
  const std::string path = dir_ + "/input";
  std::string bytes(3 * 65536 + 5, 'a');
  for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  WriteFileBytes(path, bytes);
  // Skipping the whole length leaves nothing to read, which must count as success with an empty
  // result.
  for (size_t skip : {size_t{0}, size_t{1}, size_t{65536}, bytes.size()}) {
    SCOPED_TRACE(skip);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string head(skip, '\0');
    // stdio fetches more than was asked for, so after a skip of 1 the descriptor is already
    // further on than the stream. What is left must be measured from the stream's position.
    ASSERT_EQ(fread(&head[0], 1, skip, f), skip);
    // Earlier contents must be replaced, not appended to.
    std::string read = "stale";
    EXPECT_TRUE(ReadWholeFile(f, &read));
    fclose(f);
    EXPECT_EQ(read, bytes.substr(skip));
  }
}

TEST_F(ConverterTest, ReadWholeFileGoesOnAfterShortReads) {
  // A pipe delivers in small pieces; a short read must not end the input.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string expected;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string piece(1000, 'x');
    for (int i = 0; i < 200; ++i) {
      // Numbers the pieces; 200 fit in a byte, so a lost or swapped piece shows in the comparison.
      piece[0] = static_cast<char>(i);
      if (write(fds[1], piece.data(), piece.size()) < 0) _exit(1);
      // The pause gives the reader time to drain the pipe, so that its reads come back short.
      usleep(100);
    }
    _exit(0);
  }
  // The parent's own write end must go, or the pipe never reports its end and ReadWholeFile blocks
  // forever.
  close(fds[1]);
  for (int i = 0; i < 200; ++i) {
    std::string piece(1000, 'x');
    piece[0] = static_cast<char>(i);
    expected += piece;
  }
  FILE* f = fdopen(fds[0], "rb");
  ASSERT_NE(f, nullptr);
  std::string read;
  EXPECT_TRUE(ReadWholeFile(f, &read));
  fclose(f);
  EXPECT_EQ(read, expected);
}

TEST_F(ConverterTest, ReadWholeFileFailsOnReadError) {
  FILE* f = fopen(dir_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string read = "stale";
  // Only the return value is pinned; what the string holds after a failure is left open.
  EXPECT_FALSE(ReadWholeFile(f, &read));
  fclose(f);
}

TEST_F(ConverterTest, WriteToFileMakesOneCallAndReportsTheCount) {
  const std::string path = dir_ + "/sink";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // A newline, 0x1A, a zero and 0xFF: bytes that text translation or C string handling would
  // change or stop at.
  const uint8_t bytes[] = {0x0A, 0x1A, 0x00, 0xFF};
  EXPECT_EQ(WriteToFile(f, bytes, 4), 4);
  fclose(f);
  EXPECT_EQ(ReadFileBytes(path), std::string("\x0A\x1A\x00\xFF", 4));
}

}  // namespace
}  // namespace vorpex
