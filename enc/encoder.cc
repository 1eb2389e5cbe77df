// The top-level encoder: every section of the container in its fixed order
// over one CompressionState.
#include "enc/encoder.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "enc/ac_encoder.h"
#include "enc/compression_state.h"
#include "enc/dc_encoder.h"
#include "enc/header_section.h"
#include "enc/histogram_encode.h"
#include "enc/metadata_section.h"
#include "enc/quant_section.h"
#include "enc/structure_section.h"
#include "format/container_format.h"

namespace vorpex {
namespace {

// The bit writers store 8 bytes at a time behind the content.
constexpr size_t kBitWriterSlack = 8;

// Proven bound of the quantisation section: per table 7 header bits and per
// value at most a 2-bit flag and a 31-bit correction; 2 bits per component.
constexpr size_t kQuantSectionBound = 2048;

// A bit-field section written in place when the room certainly holds it,
// else into a scratch buffer and copied when it fits: no writer ever
// stores past the end of the output.
template <typename Writer>
bool WriteBitSection(size_t bound, uint8_t* out, size_t room, size_t* size,
                     Writer write) {
  std::vector<uint8_t> scratch;
  uint8_t* target = out;
  if (room < bound + kBitWriterSlack) {
    scratch.assign(bound + kBitWriterSlack, 0);
    target = scratch.data();
  }
  target[0] = 0;
  uint32_t bit_count = 0;
  if (!write(&bit_count, target)) return false;
  *size = (static_cast<size_t>(bit_count) + 7) / 8;
  if (*size > room) return false;
  if (target != out) memcpy(out, target, *size);
  return true;
}

bool SizeFits(uint64_t size, size_t width) {
  return width >= 10 || (size >> (7 * width)) == 0;
}

// Tag and a reserved size field of `width` bytes at *pos; false when even
// they do not fit.
bool OpenSection(uint8_t tag, size_t width, size_t capacity, uint8_t* buffer,
                 size_t* pos) {
  if (*pos > capacity || capacity - *pos < 1 + width) return false;
  buffer[*pos] = tag;
  *pos += 1 + width;
  return true;
}

bool CloseSection(uint8_t tag, size_t size, size_t width, uint8_t* buffer,
                  size_t* pos) {
  if (!SizeFits(size, width)) return ReportSectionSizeTooLarge(tag, size, width);
  PutBase128Padded(size, width, buffer + *pos - width);
  *pos += size;
  return true;
}

uint64_t MaxStructureSectionSize64(const JpegImage& image) {
  uint64_t size = 16 + image.marker_sequence.size() +
                  272 * static_cast<uint64_t>(image.huffman_tables.size());
  for (const JpegScan& scan : image.scans) {
    size += 7 + 7 * static_cast<uint64_t>(scan.eob_flush_blocks.size() +
                                          scan.surplus_zero_runs.size());
  }
  size += image.pad_bits_irregular ? (image.pad_bits.size() + 43) / 8 : 5;
  for (std::string_view gap : image.gap_bytes) size += gap.size() + 5;
  return size;
}

// S of the capacity formula; 0 when its 32-bit sum would wrap.
uint64_t CapacityMargin(const JpegImage& image) {
  const uint64_t structure = MaxStructureSectionSize64(image);
  if (structure > 0xFFFFFFFFu) return 0;
  uint64_t margin = structure + 1048576;
  for (std::string_view s : image.app_segments) margin += s.size();
  for (std::string_view s : image.comment_segments) margin += s.size();
  margin += image.trailing_bytes.size();
  return margin > 0xFFFFFFFFu ? 0 : margin;
}

}  // namespace

uint32_t MaxStructureSectionSize(const JpegImage& image) {
  return static_cast<uint32_t>(MaxStructureSectionSize64(image));
}

size_t MaxCompressedSize(const JpegImage& image) {
  const uint64_t margin = CapacityMargin(image);
  if (margin == 0) return 0;
  const double samples = static_cast<double>(image.width) * 1.2 *
                         static_cast<double>(image.height) *
                         static_cast<double>(image.components.size());
  return static_cast<size_t>(samples + static_cast<double>(margin));
}

bool CompressJpegImage(const JpegImage& image, bool include_structure,
                       uint8_t* buffer, size_t* length) {
  const size_t capacity = *length;
  CompressionState state;
  if (!ComputeDcResiduals(image, &state)) return false;
  if (capacity <= 5) return false;
  memcpy(buffer, kContainerSignature, sizeof(kContainerSignature));
  size_t pos = sizeof(kContainerSignature);
  if (!WriteHeaderSection(image, capacity, buffer, &pos)) return false;

  if (include_structure) {
    // A size the format's 32-bit sums or the writer's 32-bit bit position
    // cannot hold is refused rather than written wrongly.
    const uint64_t estimate = MaxStructureSectionSize64(image);
    const uint64_t bits = StructureSectionBits(image);
    if (estimate > 0xFFFFFFFFu || bits >> 32 != 0) return false;
    const size_t width = Base128Length(estimate);
    if (!OpenSection(kStructureSection, width, capacity, buffer, &pos)) {
      return false;
    }
    size_t size = 0;
    if (!WriteBitSection(bits / 8, buffer + pos,
                         capacity - pos, &size,
                         [&](uint32_t* bits, uint8_t* out) {
                           return WriteStructureSection(image, bits, out);
                         })) {
      return false;
    }
    if (!CloseSection(kStructureSection, size, width, buffer, &pos)) return false;
  }

  {
    const size_t width = Base128Length(capacity - pos);
    if (!OpenSection(kMetadataSection, width, capacity, buffer, &pos)) {
      return false;
    }
    size_t size = capacity - pos;
    if (!WriteMetadataSection(image, buffer + pos, &size)) return false;
    if (!CloseSection(kMetadataSection, size, width, buffer, &pos)) return false;
  }

  {
    if (!OpenSection(kQuantSection, 2, capacity, buffer, &pos)) return false;
    size_t size = 0;
    if (!WriteBitSection(kQuantSectionBound, buffer + pos, capacity - pos,
                         &size, [&](uint32_t* bits, uint8_t* out) {
                           return WriteQuantSection(image, bits, out);
                         })) {
      return false;
    }
    if (size >= 16384) return ReportSectionSizeTooLarge(kQuantSection, size, 2);
    buffer[pos - 2] = static_cast<uint8_t>((size & 0x7F) | 0x80);
    buffer[pos - 1] = static_cast<uint8_t>(size >> 7);
    pos += size;
  }

  if (!EncodeCoefficients(image, &state)) return false;

  {
    const size_t width = Base128Length(capacity - pos);
    if (!OpenSection(kHistogramSection, width, capacity, buffer, &pos)) {
      return false;
    }
    size_t size = capacity - pos;
    if (!WriteHistogramSection(image, &state, buffer + pos, &size)) return false;
    if (!CloseSection(kHistogramSection, size, width, buffer, &pos)) return false;
  }

  if (!WriteSection(image, &state, kDcSection, FinishDcStream,
                    Base128Length(capacity - pos), capacity, buffer, &pos)) {
    return false;
  }
  if (!WriteSection(image, &state, kAcSection, FinishAcStream,
                    Base128Length(capacity - pos), capacity, buffer, &pos)) {
    return false;
  }
  *length = pos;
  return true;
}

}  // namespace vorpex
