/*
 * Helpers shared by tests: they turn model lists into printable or comparable values, give section
 * writers one signature, find JPEG fixtures and run a program while capturing its output. Fixture
 * lookup goes from a root directory through one filtering, sorting scan, and an absent directory
 * yields an empty list instead of an error. A program run builds on the temporary directory and
 * file reading helpers, and removes its directory before returning. Apart from files and the
 * environment, the helpers share no state.
 */
#include "tests/test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "enc/metadata_section.h"
#include "enc/quant_section.h"
#include "enc/structure_section.h"

namespace vorpex {

// Google Test finds these overloads by argument-dependent lookup, so they belong in the namespace
// of the printed types. Going through PrintToString quotes and escapes each entry: "a" and "b"
// print as {"a", "b"}.
void PrintTo(const ByteSpanList& list, std::ostream* os) {
  *os << "{";
  for (size_t i = 0; i < list.size(); ++i) {
    *os << (i == 0 ? "" : ", ") << ::testing::PrintToString(std::string(list[i]));
  }
  *os << "}";
}

void PrintTo(const SurplusZeroRun& run, std::ostream* os) {
  *os << "{" << run.block_index << ", " << run.zrl_count << "}";
}

void PrintTo(const SurplusZeroRunList& list, std::ostream* os) {
  *os << ::testing::PrintToString(testing::Runs(list));
}

namespace testing {
namespace fs = std::filesystem;

bool StructureContent(const JpegImage& image, CompressionState*, uint8_t* out,
                      size_t* length) {
  uint32_t bits = 0;
  out[0] = 0;
  if (!WriteStructureSection(image, &bits, out)) return false;
  *length = bits / 8;
  return true;
}

bool MetadataContent(const JpegImage& image, CompressionState*, uint8_t* out,
                     size_t* length) {
  return WriteMetadataSection(image, out, length);
}

// The bit count is rounded up, so a partly filled last byte is included: 17 bits give a length of
// 3. On failure the length is left untouched.
bool QuantContent(const JpegImage& image, CompressionState*, uint8_t* out,
                  size_t* length) {
  uint32_t bits = 0;
  out[0] = 0;
  if (!WriteQuantSection(image, &bits, out)) return false;
  *length = (bits + 7) / 8;
  return true;
}

ByteSpanList SpanList(const std::vector<std::string>& entries) {
  ByteSpanList list;
  for (const std::string& e : entries) AppendSpan(&list, e);
  return list;
}

// Copies each entry, so the strings stay valid after the list is gone.
std::vector<std::string> SpanStrings(const ByteSpanList& list) {
  std::vector<std::string> out;
  for (std::string_view e : list) out.emplace_back(e);
  return out;
}

std::vector<SurplusZeroRun> Runs(const SurplusZeroRunList& list) {
  return std::vector<SurplusZeroRun>(list.begin(), list.end());
}

// Aborts the whole test process if the append fails, so no test carries on with a list that lacks
// an entry.
void AppendSpan(ByteSpanList* list, std::string_view entry) {
  if (!AppendByteSpan(list, entry.data(), entry.size())) abort();
}

// A file that cannot be opened reads as an empty string, the same result as an empty file.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string TestDataDir() { return std::string(VORPEX_SOURCE_DIR) + "/tests/data"; }

// A set VORPEX_CORPUS replaces the default outright: if it names no directory, the result is empty
// and the default is not tried.
std::string CorpusDir() {
  const char* env = std::getenv("VORPEX_CORPUS");
  std::string dir = env != nullptr ? env
                                   : std::string(VORPEX_SOURCE_DIR) + "/../shared/corpus";
  std::error_code ec;
  return fs::is_directory(dir, ec) ? dir : std::string();
}

namespace {

std::vector<std::string> JpegFilesIn(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".txt") {
      // Text files count only when the directory path contains "invalid".
      if (ext == ".txt" && dir.find("invalid") == std::string::npos) continue;
      files.push_back(entry.path().string());
    }
  }
  // Directory iteration order is unspecified; sorting keeps test order repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// The scan does not descend into subdirectories, so each nonstandard folder is listed separately.
// Sorting holds within each directory, not across the joined list.
std::vector<std::string> ValidJpegFiles() {
  std::vector<std::string> files = JpegFilesIn(TestDataDir());
  std::vector<std::string> own_nonstandard = JpegFilesIn(TestDataDir() + "/nonstandard");
  files.insert(files.end(), own_nonstandard.begin(), own_nonstandard.end());
  std::string corpus = CorpusDir();
  if (!corpus.empty()) {
    for (const auto& dir : {corpus, corpus + "/nonstandard"}) {
      std::vector<std::string> more = JpegFilesIn(dir);
      files.insert(files.end(), more.begin(), more.end());
    }
  }
  return files;
}

std::vector<std::string> InvalidJpegFiles() {
  std::string corpus = CorpusDir();
  if (corpus.empty()) return {};
  return JpegFilesIn(corpus + "/invalid");
}

std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "vorpex-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* dir = mkdtemp(buf.data());
  return dir != nullptr ? std::string(dir) : std::string();
}

RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string& stdin_path) {
  RunResult result;
  std::string dir = MakeTempDir();
  std::string out_path = dir + "/stdout";
  std::string err_path = dir + "/stderr";
  // Output goes to files instead of pipes, so the child cannot block on a full pipe while the
  // parent waits for it.
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(stdin_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers inherited from the test process. Status 127
    // therefore covers both a failed open here and a failed execv below.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // A child killed by a signal fails WIFEXITED, so exit_status keeps its initial -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  result.out = ReadFileBytes(out_path);
  result.err = ReadFileBytes(err_path);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return result;
}

}  // namespace testing
}  // namespace vorpex
