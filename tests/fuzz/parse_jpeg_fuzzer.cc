// ParseJpeg on arbitrary bytes, in every mode: whatever it returns, it must
// not read or write outside the input or its tables.
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // The diagnostics are only noise here.
  std::cerr.setstate(std::ios::failbit);
  const uint32_t length = static_cast<uint32_t>(size);
  for (vorpex::JpegParseMode mode :
       {vorpex::kParseFrameOnly, vorpex::kParseSkipPayloads, vorpex::kParseAll}) {
    vorpex::JpegImage image;
    const bool ok = vorpex::ParseJpeg(data, length, mode, &image);
    // A refusal always carries a code; a success never does.
    if (ok == (image.parse_error != 0)) __builtin_trap();
  }
  return 0;
}
