// vorpex_bench MODE FILE...: runs one stage over every file a few times and
// prints MB/s per file and in total, plus the peak resident memory.
//   parse: ParseJpeg in kParseAll.
//   roundtrip: ParseJpeg, then SerializeJpeg into memory; a file that does
//              not come back byte for byte counts as refused.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"
#include "jpeg/jpeg_writer.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

bool RunParse(const std::string& bytes) {
  vorpex::JpegImage image;
  return vorpex::ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()), vorpex::kParseAll,
                           &image);
}

int AppendSink(void* context, const uint8_t* bytes, int32_t length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes),
                                             length);
  return length;
}

bool RunRoundTrip(const std::string& bytes, std::string* out) {
  vorpex::JpegImage image;
  if (!vorpex::ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<uint32_t>(bytes.size()), vorpex::kParseAll,
                         &image)) {
    return false;
  }
  out->clear();
  return vorpex::SerializeJpeg(image, AppendSink, out) && *out == bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool roundtrip = argc >= 3 && std::strcmp(argv[1], "roundtrip") == 0;
  if (argc < 3 || (std::strcmp(argv[1], "parse") != 0 && !roundtrip)) {
    std::fprintf(stderr, "usage: %s parse|roundtrip FILE...\n", argv[0]);
    return 2;
  }
  std::string written;
  std::cerr.setstate(std::ios::failbit);  // refusals are counted, not shown
  const bool verbose = std::getenv("VORPEX_BENCH_VERBOSE") != nullptr;
  const int repeats = 3;
  double total_bytes = 0;
  double total_seconds = 0;
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string bytes = ReadFile(argv[i]);
    double best = 1e30;
    bool ok = true;
    for (int r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      ok = roundtrip ? RunRoundTrip(bytes, &written) : RunParse(bytes);
      const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
      if (d.count() < best) best = d.count();
    }
    if (!ok) ++failed;
    total_bytes += static_cast<double>(bytes.size());
    total_seconds += best;
    if (verbose) {
      std::printf("%10zu bytes %8.1f MB/s %s%s\n", bytes.size(),
                  bytes.size() / best / 1e6, argv[i], ok ? "" : " (refused)");
    }
  }
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %d files, %.1f MB, %.3f s, %.1f MB/s, peak RSS %.1f MB, %d refused\n",
              argv[1], argc - 2, total_bytes / 1e6, total_seconds,
              total_bytes / total_seconds / 1e6, usage.ru_maxrss / 1024.0, failed);
  return 0;
}
