#ifndef VORPEX_TESTS_TEST_UTIL_H_
#define VORPEX_TESTS_TEST_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "jpeg/jpeg_image.h"

namespace vorpex {

struct CompressionState;

// Lets a failed EXPECT_EQ show the entries rather than raw struct bytes.
void PrintTo(const ByteSpanList& list, std::ostream* os);
void PrintTo(const SurplusZeroRun& run, std::ostream* os);
void PrintTo(const SurplusZeroRunList& list, std::ostream* os);

namespace testing {

// The model's span lists built from, and turned back into, plain strings.
ByteSpanList SpanList(const std::vector<std::string>& entries);
std::vector<std::string> SpanStrings(const ByteSpanList& list);
void AppendSpan(ByteSpanList* list, std::string_view entry);
// The packed surplus runs as a plain list, for comparing and indexing.
std::vector<SurplusZeroRun> Runs(const SurplusZeroRunList& list);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// FNV-1a, 64 bits: the digest that golden tests pin.
inline uint64_t Fnv1a64(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}
inline uint64_t Fnv1a64(const std::vector<uint8_t>& bytes) {
  return Fnv1a64(bytes.data(), bytes.size());
}

// Section writers with one signature, for tests that frame containers by
// hand: each writes its section's content to `out` and sets its length.
bool StructureContent(const JpegImage& image, CompressionState*, uint8_t* out,
                      size_t* length);
bool MetadataContent(const JpegImage& image, CompressionState*, uint8_t* out,
                     size_t* length);
bool QuantContent(const JpegImage& image, CompressionState*, uint8_t* out,
                  size_t* length);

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
