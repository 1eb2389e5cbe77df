// The four kinds of APP segment that the metadata payload replaces by short
// codes. Encoder and decoder must hold the very same bytes.
#ifndef VORPEX_FORMAT_METADATA_TEMPLATES_H_
#define VORPEX_FORMAT_METADATA_TEMPLATES_H_

#include <cstddef>
#include <cstdint>

#include "format/srgb_icc_profile.h"

namespace vorpex {

// Entry codes of the payload besides the APPn marker bytes 0xE0..0xEF.
constexpr uint8_t kJfifShortCodeEnd = 0x40;  // codes 0x00..0x3F
constexpr uint8_t kIccShortCode = 0x80;
constexpr uint8_t kDuckyShortCode = 0x81;
constexpr uint8_t kAdobeShortCode = 0x82;
constexpr uint8_t kTrailingEntryCode = 0xD9;
constexpr uint8_t kCommentEntryCode = 0xFE;

// More short codes than this are refused on both sides.
constexpr int kMaxShortCodes = 832;

// Byte 0 of each template is the marker byte, as stored in app_segments.
constexpr size_t kJfifSegmentSize = 17;
extern const uint8_t kJfifTemplate[kJfifSegmentSize];
extern const uint16_t kJfifDensities[8];

constexpr size_t kDuckySegmentSize = 18;
constexpr size_t kDuckyVariableByte = 15;  // low byte of the quality value
extern const uint8_t kDuckyTemplate[kDuckySegmentSize];

constexpr size_t kAdobeSegmentSize = 15;
constexpr size_t kAdobeVariableByte = 10;  // high byte of the first flag word
extern const uint8_t kAdobeTemplate[kAdobeSegmentSize];

// kIccTemplate, the 3161-byte APP2 segment of the standard sRGB profile in
// one chunk, is kIccTemplateHeader followed by kSrgbIccProfile; it is kept
// in those two pieces so that the profile stays a generated table of its
// own. Its variable byte is the low byte of the profile's rendering intent
// (profile byte 67).
constexpr size_t kIccHeaderSize = 17;
constexpr size_t kIccSegmentSize = kIccHeaderSize + kSrgbIccProfileSize;
constexpr size_t kIccVariableByte = 84;
extern const uint8_t kIccTemplateHeader[kIccHeaderSize];

static_assert(kIccSegmentSize == 3161, "ICC segment of one 3144-byte chunk");
static_assert(kIccVariableByte - kIccHeaderSize == 67,
              "rendering intent low byte");

}  // namespace vorpex

#endif  // VORPEX_FORMAT_METADATA_TEMPLATES_H_
