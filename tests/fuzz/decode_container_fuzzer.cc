// Any bytes through the container reader and then the JPEG writer, as the
// decode driver runs them: whatever the readers accept, the writer must
// handle without touching memory it does not own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dec/decoder.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_writer.h"

namespace {

// Stops a file that would grow without bound, as a full disk would.
int CappedSink(void* context, const uint8_t* bytes, int32_t length) {
  std::string* out = static_cast<std::string*>(context);
  if (out->size() > (size_t{64} << 20)) return 0;
  out->append(reinterpret_cast<const char*>(bytes), length);
  return length;
}

// A header of a few bytes may claim 4 x 2,097,152 blocks, and zero-filling
// their 1 GiB of coefficients would take the fuzzer's time from the readers.
constexpr uint64_t kMaxBlocks = 1u << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorpex::JpegImage header;
  if (vorpex::DecompressJpegImage(data, size, vorpex::kDecodeHeaderOnly,
                                  &header, nullptr) != vorpex::kDecodeOk) {
    return 0;
  }
  uint64_t blocks = 0;
  for (const vorpex::JpegFrameComponent& c : header.components) {
    blocks += static_cast<uint64_t>(c.block_count);
  }
  if (blocks > kMaxBlocks) return 0;
  vorpex::JpegImage image;
  if (vorpex::DecompressJpegImage(data, size, vorpex::kDecodeAll, &image,
                                  nullptr) != vorpex::kDecodeOk) {
    return 0;
  }
  std::string out;
  vorpex::SerializeJpeg(image, CappedSink, &out);
  return 0;
}
