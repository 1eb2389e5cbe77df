// Framing of the container: section tags and base128 numbers.
#ifndef VORPEX_FORMAT_CONTAINER_FORMAT_H_
#define VORPEX_FORMAT_CONTAINER_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace vorpex {

// Field number << 3 | 2: each section is a length-delimited field.
enum SectionTag : uint8_t {
  kSignatureSection = 0x0A,
  kHeaderSection = 0x12,
  kMetadataSection = 0x1A,
  kStructureSection = 0x22,
  kQuantSection = 0x2A,
  kHistogramSection = 0x32,
  kDcSection = 0x3A,
  kAcSection = 0x42,
  kVerbatimSection = 0x4A,
};

// The six bytes every container starts with: the signature section.
constexpr uint8_t kContainerSignature[6] = {0x0A, 0x04, 0x56, 0xCF, 0xD2, 0x50};

// Bytes of the minimal base128 form of `value` (1 for 0..127).
size_t Base128Length(uint64_t value);
// Minimal form at buffer[*pos], advancing *pos.
void PutBase128(uint64_t value, uint8_t* buffer, size_t* pos);
// Exactly `width` bytes at buffer; the caller checks that value fits.
void PutBase128Padded(uint64_t value, size_t width, uint8_t* buffer);

}  // namespace vorpex

#endif  // VORPEX_FORMAT_CONTAINER_FORMAT_H_
