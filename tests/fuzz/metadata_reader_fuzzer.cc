// The metadata section reader on any content, and its payload parser on
// the same bytes taken as a decompressed payload (random bytes are seldom a
// brotli stream). When every segment restored is whole, writing them again
// and reading that back must give the same segments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dec/metadata_reader.h"
#include "enc/metadata_section.h"
#include "jpeg/jpeg_image.h"

namespace {

size_t DeclaredLength(std::string_view s, size_t offset) {
  return static_cast<uint8_t>(s[offset]) << 8 | static_cast<uint8_t>(s[offset + 1]);
}

bool AllWhole(const vorpex::JpegImage& image) {
  for (std::string_view s : image.app_segments) {
    if (s.size() < 3 || DeclaredLength(s, 1) + 1 != s.size()) return false;
  }
  for (std::string_view s : image.comment_segments) {
    if (s.size() < 2 || DeclaredLength(s, 0) != s.size()) return false;
  }
  return true;
}

void CheckRoundTrip(const vorpex::JpegImage& image) {
  if (!AllWhole(image)) return;
  size_t payload = image.trailing_bytes.size() + 1;
  for (const auto& s : image.app_segments) payload += s.size();
  for (const auto& s : image.comment_segments) payload += s.size() + 1;
  std::vector<uint8_t> buffer(payload + payload / 2 + 1024);
  size_t length = buffer.size();
  if (!vorpex::WriteMetadataSection(image, buffer.data(), &length)) {
    return;  // more than 832 short codes
  }
  vorpex::JpegImage back;
  if (!vorpex::ReadMetadataSection(buffer.data(), length, &back) ||
      back.app_segments != image.app_segments ||
      back.comment_segments != image.comment_segments ||
      back.trailing_bytes != image.trailing_bytes) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorpex::JpegImage image;
  if (vorpex::ReadMetadataSection(data, size, &image)) CheckRoundTrip(image);
  vorpex::JpegImage parsed;
  if (vorpex::ParseMetadata(data, size, &parsed)) CheckRoundTrip(parsed);
  return 0;
}
