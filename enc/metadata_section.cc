/*
 * Turns an image's APP segments, comments and trailing bytes, in that order, into one section.
 * Each APP segment passes through a chain of matchers: the first that fits replaces it with one or
 * two bytes, and with no match it goes in whole. The joined payload is then stored in one of three
 * forms: nothing when empty, a single raw byte, or its uncompressed size in base 128 followed by a
 * brotli stream. The caller's length value is changed on success only.
 */
#include "enc/metadata_section.h"

#include <brotli/encode.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/container_format.h"
#include "format/metadata_templates.h"

namespace vorpex {

namespace {

// The JFIF rule: one byte (minor - 1) | units << 1 | density index << 3.
bool MatchJfifShortCode(std::string_view segment, uint8_t* code) {
  if (segment.size() != kJfifSegmentSize) return false;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(segment.data());
  // The nine bytes are the marker code, two length bytes, "JFIF" with its zero, and the major
  // version, which leaves the minor version at offset 9.
  if (std::memcmp(s, kJfifTemplate, 9) != 0) return false;  // through major 1
  const int minor = s[9];
  const int units = s[10];
  // The code has one bit for the minor version and two for the units, so other values cannot be
  // packed.
  if (minor < 1 || minor > 2 || units > 3) return false;
  if (s[15] != 0 || s[16] != 0) return false;  // a thumbnail
  const int x_density = s[11] << 8 | s[12];
  const int y_density = s[13] << 8 | s[14];
  if (x_density != y_density) return false;
  // Eight entries fit the three index bits. With minor 1, units 1 and a match at index 2 the code
  // is 0 | 2 | 16 = 18; a density not in the table keeps the segment whole.
  for (int index = 0; index < 8; ++index) {
    if (kJfifDensities[index] == x_density) {
      *code = static_cast<uint8_t>((minor - 1) | units << 1 | index << 3);
      return true;
    }
  }
  return false;
}

// size bytes equal to `tmpl` everywhere but at `variable`.
bool EqualExceptAt(const uint8_t* s, const uint8_t* tmpl, size_t size,
                   size_t variable) {
  // Needs variable < size, or the second length wraps around. For size 10 and variable 4 it
  // compares bytes 0 to 3 and 5 to 9.
  return std::memcmp(s, tmpl, variable) == 0 &&
         std::memcmp(s + variable + 1, tmpl + variable + 1,
                     size - variable - 1) == 0;
}

bool MatchTemplate(std::string_view segment, const uint8_t* tmpl,
                   size_t size, size_t variable) {
  // The size test comes first, so the compares never read past the segment.
  return segment.size() == size &&
         EqualExceptAt(reinterpret_cast<const uint8_t*>(segment.data()), tmpl,
                       size, variable);
}

}  // namespace

bool MatchIccShortCode(std::string_view segment, uint8_t* out) {
  if (segment.size() != kIccSegmentSize) return false;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(segment.data());
  if (std::memcmp(s, kIccTemplateHeader, kIccHeaderSize) != 0) return false;
  // The variable byte's offset counts from the segment start, while this compare starts at the
  // profile, hence the subtraction.
  if (!EqualExceptAt(s + kIccHeaderSize, kSrgbIccProfile, kSrgbIccProfileSize,
                     kIccVariableByte - kIccHeaderSize)) {
    return false;
  }
  out[0] = kIccShortCode;
  // The one byte the template cannot supply travels with the code.
  out[1] = s[kIccVariableByte];
  return true;
}

bool MatchDuckyShortCode(std::string_view segment, uint8_t* out) {
  if (!MatchTemplate(segment, kDuckyTemplate, kDuckySegmentSize,
                     kDuckyVariableByte)) {
    return false;
  }
  out[0] = kDuckyShortCode;
  out[1] = static_cast<uint8_t>(segment[kDuckyVariableByte]);
  return true;
}

bool MatchAdobeShortCode(std::string_view segment, uint8_t* out) {
  if (!MatchTemplate(segment, kAdobeTemplate, kAdobeSegmentSize,
                     kAdobeVariableByte)) {
    return false;
  }
  out[0] = kAdobeShortCode;
  out[1] = static_cast<uint8_t>(segment[kAdobeVariableByte]);
  return true;
}

namespace {

// Appends the payload entry of one APP segment; no copy of a segment that
// stays whole.
void AppendAppEntry(std::string_view segment, std::string* payload,
                    int* short_count) {
  uint8_t entry[2];
  if (MatchJfifShortCode(segment, entry)) {
    ++*short_count;
    payload->push_back(static_cast<char>(entry[0]));
  } else if (MatchIccShortCode(segment, entry) ||
             MatchDuckyShortCode(segment, entry) ||
             MatchAdobeShortCode(segment, entry)) {
    ++*short_count;
    payload->append(reinterpret_cast<const char*>(entry), 2);
  } else {
    payload->append(segment);
  }
}

}  // namespace

// Adds to short_count without resetting it, so the caller must initialise it.
std::string ShortenAppSegment(std::string_view segment, int* short_count) {
  std::string entry;
  AppendAppEntry(segment, &entry, short_count);
  return entry;
}

bool WriteMetadataSection(const JpegImage& image, uint8_t* out, size_t* length) {
  const ByteSpanList& apps = image.app_segments;
  const ByteSpanList& comments = image.comment_segments;
  std::string payload;
  // Sized once: millions of tiny segments must not cost the doubling slack.
  payload.reserve(apps.bytes.size() + comments.bytes.size() + comments.size() +
                  image.trailing_bytes.size() + 1);
  int short_count = 0;
  for (size_t i = 0; i < apps.size(); ++i) {
    AppendAppEntry(apps[i], &payload, &short_count);
  }
  // One- and two-byte codes count alike towards this limit, and nothing has been written to out
  // yet.
  if (short_count > kMaxShortCodes) {
    fprintf(stderr, "Too many short markers: %d", short_count);
    return false;
  }
  for (size_t i = 0; i < comments.size(); ++i) {
    payload += static_cast<char>(kCommentEntryCode);
    payload += comments[i];
  }
  if (!image.trailing_bytes.empty()) {
    payload += static_cast<char>(kTrailingEntryCode);
    payload += image.trailing_bytes;
  }

  // Kept because length is also the result.
  const size_t capacity = *length;
  if (payload.empty()) {
    *length = 0;
    return true;
  }
  // Too short for brotli to pay off, and the reader knows a size of 1.
  if (payload.size() == 1 && capacity >= 1) {
    // The compressed form takes at least two bytes, a size and a stream, so a one-byte section is
    // unambiguous. With no room at all, control falls through to the failure below.
    out[0] = static_cast<uint8_t>(payload[0]);
    *length = 1;
    return true;
  }
  // Seven bits per byte: a payload of 300 bytes needs a two-byte size.
  const size_t k = Base128Length(payload.size());
  size_t pos = 0;
  size_t encoded_size = 0;
  bool ok = capacity >= k;
  if (ok) {
    PutBase128(payload.size(), out, &pos);
    // Brotli takes the room left here and replaces it with the bytes it produced; too little room
    // makes it fail.
    encoded_size = capacity - pos;
    ok = BrotliEncoderCompress(
             6, 18, BROTLI_MODE_GENERIC, payload.size(),
             reinterpret_cast<const uint8_t*>(payload.data()), &encoded_size,
             out + pos) != BROTLI_FALSE;
  }
  // Reached when the size prefix does not fit or brotli fails; in the latter case out already
  // holds the prefix.
  if (!ok) {
    fprintf(stderr,
            "Brotli compression failed: input size = %zu pos = %zu len = %zu",
            payload.size(), k, capacity);
    return false;
  }
  *length = pos + encoded_size;
  return true;
}

}  // namespace vorpex
