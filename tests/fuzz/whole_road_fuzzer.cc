// The converter's whole road in memory: every JPEG file the parser accepts
// is encoded, decoded and written back, and must come back byte for byte,
// unless the encoder refuses it cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dec/decoder.h"
#include "enc/encoder.h"
#include "jpeg/jpeg_parser.h"
#include "jpeg/jpeg_writer.h"

namespace {

int AppendSink(void* context, const uint8_t* bytes, int32_t length) {
  static_cast<std::string*>(context)->append(
      reinterpret_cast<const char*>(bytes), length);
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  // A frame header alone may claim millions of blocks: keep the
  // coefficient memory, and the time per input, small.
  {
    vorpex::JpegImage frame;
    if (!vorpex::ParseJpeg(data, static_cast<uint32_t>(size),
                           vorpex::kParseFrameOnly, &frame)) {
      return 0;
    }
    int64_t blocks = 0;
    for (const auto& c : frame.components) blocks += c.block_count;
    if (blocks > (1 << 14)) return 0;
  }
  vorpex::JpegImage jpg;
  if (!vorpex::ParseJpeg(data, static_cast<uint32_t>(size), vorpex::kParseAll,
                         &jpg)) {
    return 0;
  }
  size_t length = vorpex::MaxCompressedSize(jpg);
  std::vector<uint8_t> container(length);
  if (!vorpex::CompressJpegImage(jpg, true, container.data(), &length)) {
    return 0;
  }
  vorpex::JpegImage back;
  std::string written;
  if (vorpex::DecompressJpegImage(container.data(), length, vorpex::kDecodeAll,
                                  &back, nullptr) != vorpex::kDecodeOk ||
      !vorpex::SerializeJpeg(back, AppendSink, &written) ||
      written != std::string(reinterpret_cast<const char*>(data), size)) {
    std::fprintf(stderr, "accepted file not restored byte for byte\n");
    std::abort();
  }
  return 0;
}
