#include "dec/metadata_reader.h"

#include <brotli/decode.h>

#include <cstdint>
#include <vector>

#include "dec/container_reader.h"
#include "dec/read_check.h"
#include "format/metadata_templates.h"

namespace vorpex {

namespace {

// Decodes into exactly `size` bytes at out. BrotliDecoderDecompress would
// neither say whether input was left over nor fail a stream that ends
// early, and zeros left in the buffer would read as JFIF short codes.
bool DecodeExactly(const uint8_t* data, size_t size, uint8_t* out,
                   size_t out_size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return false;
  size_t available_in = size;
  const uint8_t* next_in = data;
  size_t available_out = out_size;
  uint8_t* next_out = out;
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      state, &available_in, &next_in, &available_out, &next_out, nullptr);
  BrotliDecoderDestroyInstance(state);
  return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 &&
         available_out == 0;
}

}  // namespace

std::string MakeJfifSegment(uint8_t code) {
  std::string segment(reinterpret_cast<const char*>(kJfifTemplate),
                      kJfifSegmentSize);
  const uint16_t density = kJfifDensities[(code >> 3) & 7];
  segment[9] = static_cast<char>((code & 1) + 1);
  segment[10] = static_cast<char>((code >> 1) & 3);
  segment[11] = segment[13] = static_cast<char>(density >> 8);
  segment[12] = segment[14] = static_cast<char>(density & 0xFF);
  return segment;
}

std::string MakeKnownAppSegment(uint8_t code, uint8_t byte) {
  std::string segment;
  size_t variable;
  if (code == kIccShortCode) {
    segment.reserve(kIccSegmentSize);
    segment.assign(reinterpret_cast<const char*>(kIccTemplateHeader),
                   kIccHeaderSize);
    segment.append(reinterpret_cast<const char*>(kSrgbIccProfile),
                   kSrgbIccProfileSize);
    variable = kIccVariableByte;
  } else if (code == kDuckyShortCode) {
    segment.assign(reinterpret_cast<const char*>(kDuckyTemplate),
                   kDuckySegmentSize);
    variable = kDuckyVariableByte;
  } else {
    segment.assign(reinterpret_cast<const char*>(kAdobeTemplate),
                   kAdobeSegmentSize);
    variable = kAdobeVariableByte;
  }
  segment[variable] = static_cast<char>(byte);
  return segment;
}

namespace {

// What the entries of a payload will store, so that each store is sized once.
struct MetadataTally {
  size_t app_count = 0;
  size_t app_bytes = 0;
  size_t comment_count = 0;
  size_t comment_bytes = 0;
};

bool AppendSegment(ByteSpanList* list, size_t* count, size_t* bytes,
                   const std::string& segment) {
  ++*count;
  *bytes += segment.size();
  return list == nullptr || AppendByteSpan(list, segment.data(), segment.size());
}

// One walk over the entries. With a null image it only checks and tallies;
// with an image the stores must already hold room for the tally.
bool WalkMetadata(const uint8_t* payload, size_t size, MetadataTally* tally,
                  JpegImage* image) {
  ByteSpanList* apps = image != nullptr ? &image->app_segments : nullptr;
  ByteSpanList* comments = image != nullptr ? &image->comment_segments : nullptr;
  size_t pos = 0;
  int short_count = 0;
  while (pos < size) {
    const uint8_t c = payload[pos];
    if (c == kTrailingEntryCode) {
      if (image != nullptr) {
        image->trailing_bytes.assign(
            reinterpret_cast<const char*>(payload + pos + 1), size - pos - 1);
      }
      return true;
    }
    if (c < kJfifShortCodeEnd) {
      VORPEX_CHECK_READ(++short_count <= kMaxShortCodes);
      VORPEX_CHECK_READ(AppendSegment(apps, &tally->app_count,
                                      &tally->app_bytes, MakeJfifSegment(c)));
      pos += 1;
    } else if (c == kIccShortCode || c == kDuckyShortCode ||
               c == kAdobeShortCode) {
      VORPEX_CHECK_READ(++short_count <= kMaxShortCodes);
      VORPEX_CHECK_READ(size - pos >= 2);
      VORPEX_CHECK_READ(AppendSegment(apps, &tally->app_count, &tally->app_bytes,
                                      MakeKnownAppSegment(c, payload[pos + 1])));
      pos += 2;
    } else if (c == kCommentEntryCode || (c >= 0xE0 && c <= 0xEF)) {
      VORPEX_CHECK_READ(size - pos >= 3);
      const size_t declared = payload[pos + 1] << 8 | payload[pos + 2];
      // A JPEG segment's length counts its own two bytes: anything less
      // could not be written back as a segment.
      VORPEX_CHECK_READ(declared >= 2);
      // A segment cut by the end of the payload would be written back with
      // a length field that promises bytes it lacks: a broken JPEG file.
      // The encoder only ever stores whole segments.
      VORPEX_CHECK_READ(declared <= size - pos - 1);
      if (c == kCommentEntryCode) {
        ++tally->comment_count;
        tally->comment_bytes += declared;
        VORPEX_CHECK_READ(comments == nullptr ||
                          AppendByteSpan(comments, payload + pos + 1, declared));
      } else {
        ++tally->app_count;
        tally->app_bytes += declared + 1;
        VORPEX_CHECK_READ(apps == nullptr ||
                          AppendByteSpan(apps, payload + pos, declared + 1));
      }
      pos += 1 + declared;
    } else {
      return false;
    }
  }
  return true;
}

void ReserveSpans(ByteSpanList* list, size_t count, size_t bytes) {
  list->ends.reserve(list->ends.size() + count);
  list->bytes.reserve(list->bytes.size() + bytes);
}

}  // namespace

bool ParseMetadata(const uint8_t* payload, size_t size, JpegImage* image) {
  MetadataTally tally;
  VORPEX_CHECK_READ(WalkMetadata(payload, size, &tally, nullptr));
  // Beyond what the stores' 32-bit offsets reach: refused before reserving.
  VORPEX_CHECK_READ(tally.app_bytes <= UINT32_MAX &&
                    tally.comment_bytes <= UINT32_MAX);
  ReserveSpans(&image->app_segments, tally.app_count, tally.app_bytes);
  ReserveSpans(&image->comment_segments, tally.comment_count, tally.comment_bytes);
  MetadataTally filled;
  return WalkMetadata(payload, size, &filled, image);
}

bool CheckDecompressedSize(const uint8_t* data, size_t size, size_t expected) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return false;
  size_t available_in = size;
  const uint8_t* next_in = data;
  size_t remaining = expected;
  bool ok = false;
  for (;;) {
    size_t available_out = 0;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state, &available_in, &next_in, &available_out, nullptr, nullptr);
    size_t taken = 0;
    BrotliDecoderTakeOutput(state, &taken);
    if (taken > remaining) break;
    remaining -= taken;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      ok = remaining == 0 && available_in == 0;
      break;
    }
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
  }
  BrotliDecoderDestroyInstance(state);
  return ok;
}

bool ReadMetadataSection(const uint8_t* content, size_t size, JpegImage* image) {
  if (size == 0) return true;
  if (size == 1) return ParseMetadata(content, 1, image);
  size_t pos = 0;
  uint32_t declared = 0;
  VORPEX_CHECK_READ(ReadBase128(content, size, &pos, &declared));
  const uint8_t* compressed = content + pos;
  const size_t compressed_size = size - pos;
  // A size far beyond what the stream could plausibly hold is proven by a
  // counting pass before the buffer is allocated.
  if (declared >= (1u << 30) || (declared >> 12) > compressed_size) {
    VORPEX_CHECK_READ(
        CheckDecompressedSize(compressed, compressed_size, declared));
  }
  std::vector<uint8_t> payload(declared);
  VORPEX_CHECK_READ(
      DecodeExactly(compressed, compressed_size, payload.data(), declared));
  return ParseMetadata(payload.data(), payload.size(), image);
}

}  // namespace vorpex
