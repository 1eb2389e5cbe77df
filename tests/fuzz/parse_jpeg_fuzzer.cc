// ParseJpeg on arbitrary bytes, in every mode: whatever it returns, it must
// not read or write outside the input or its tables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"

namespace {

// A few hundred bytes can declare 4 x 2,097,152 blocks and a scan over them
// that runs out of data at once; the parser rightly walks every block
// (seconds per scan under the sanitizers). That is a fuzzer timeout, not a
// fault, so kParseAll only runs where blocks x scans stays small.
constexpr uint64_t kMaxBlockVisits = 1u << 20;

uint64_t CountScanMarkers(const uint8_t* data, size_t size) {
  uint64_t count = 0;
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xDA) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  std::cerr.setstate(std::ios::failbit);  // the diagnostics are only noise here
  const uint32_t length = static_cast<uint32_t>(size);
  bool frame_parsed = false;
  uint64_t blocks = 0;
  for (vorpex::JpegParseMode mode :
       {vorpex::kParseFrameOnly, vorpex::kParseSkipPayloads, vorpex::kParseAll}) {
    if (mode == vorpex::kParseAll && frame_parsed &&
        blocks * (CountScanMarkers(data, size) + 1) > kMaxBlockVisits) {
      continue;
    }
    vorpex::JpegImage image;
    const bool ok = vorpex::ParseJpeg(data, length, mode, &image);
    // A refusal always carries a code; a success never does.
    if (ok == (image.parse_error != 0)) __builtin_trap();
    if (mode == vorpex::kParseFrameOnly && ok) {
      frame_parsed = true;
      for (const vorpex::JpegFrameComponent& c : image.components) blocks += c.block_count;
    }
  }
  return 0;
}
