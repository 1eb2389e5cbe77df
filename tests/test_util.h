#ifndef VORPEX_TESTS_TEST_UTIL_H_
#define VORPEX_TESTS_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vorpex {
namespace testing {

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// tests/data in the source tree.
std::string TestDataDir();
// The shared corpus of files made by other encoders: $VORPEX_CORPUS, or
// ../shared/corpus beside the source tree. Empty when it is absent.
std::string CorpusDir();

// Valid JPEG files: our fixtures, the corpus's top level and nonstandard/.
std::vector<std::string> ValidJpegFiles();
// Files of the corpus's invalid/ folder (none when it is absent).
std::vector<std::string> InvalidJpegFiles();

// A fresh empty directory for one test.
std::string MakeTempDir();

struct RunResult {
  int exit_status = -1;  // -1: did not exit normally
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs `program` with `args`; stdin comes from `stdin_path` (or /dev/null).
RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string& stdin_path = "/dev/null");

}  // namespace testing
}  // namespace vorpex

#endif  // VORPEX_TESTS_TEST_UTIL_H_
