// The container reader: framing, header, the section loop and its order
// rules, storage mode 1.
#include "dec/decoder.h"

#include <cstdio>
#include <set>

#include "dec/coefficient_readers.h"
#include "dec/container_reader.h"
#include "dec/decompression_state.h"
#include "dec/metadata_reader.h"
#include "dec/quant_reader.h"
#include "dec/structure_reader.h"
#include "format/container_format.h"

namespace vorpex {
namespace {

// Storage mode 1: exactly one verbatim section, ending with the data.
DecodeStatus ReadVerbatimSection(const uint8_t* data, size_t length,
                                 size_t pos, JpegImage* image) {
  // A tag and at least one length byte must remain. CheckSignature has already required six bytes,
  // so length - 1 cannot wrap.
  if (pos >= length - 1 || data[pos] != kVerbatimSection) return kDecodeCorrupt;
  ++pos;
  uint32_t size = 0;
  if (!ReadSectionLength(data, length, &pos, &size)) return kDecodeCorrupt;
  if (length - pos != size) return kDecodeCorrupt;
  // Points into the caller's data without copying, so that buffer must outlive any use of the
  // image's verbatim bytes.
  image->verbatim_jpeg = data + pos;
  image->verbatim_jpeg_size = size;
  return kDecodeOk;
}

// What the JPEG writer cannot put into a DQT segment: a 0, or a value too
// wide for the table's precision.
bool QuantTablesWritable(const JpegImage& image) {
  // An image without tables passes.
  for (const JpegQuantMatrix& table : image.quant_tables) {
    const int32_t max_value = table.precision == 0 ? 255 : 65535;
    for (int32_t v : table.quant_values) {
      if (v < 1 || v > max_value) return false;
    }
  }
  return true;
}

}  // namespace

// Runs signature, header and then either the verbatim section or the section loop. Sections are
// handled in the order they appear, so a reader can use only what earlier ones left in state and
// image. On an error the image may already be partly filled.
DecodeStatus DecompressJpegImage(const uint8_t* data, size_t length,
                                 DecompressMode mode, JpegImage* image,
                                 uint32_t* sizes) {
  size_t pos = 0;
  DecodeStatus status = CheckSignature(data, length, &pos);
  if (status != kDecodeOk) return status;
  status = ReadHeaderSection(data, length, &pos, image);
  if (status != kDecodeOk || mode == kDecodeHeaderOnly) return status;

  if (image->storage_mode == 1) {
    return ReadVerbatimSection(data, length, pos, image);
  }
  // The AC decoder stores only non-zero values, so the arrays must start as zeros. The other modes
  // read no coefficients and skip the cost, which at 2097152 blocks of 64 two-byte values reaches
  // 256 MiB per component.
  if (mode == kDecodeAll) {
    for (JpegFrameComponent& c : image->components) {
      c.coefficients.assign(static_cast<size_t>(c.block_count) * 64, 0);
    }
  }

  DecompressionState state;
  std::set<int32_t> tags_seen;
  bool quant_read = false;
  bool dc_read = false;
  while (pos < length) {
    const uint8_t tag = data[pos];
    // Leaves the tags 0x0A, 0x12 and so on in steps of 8 up to 0x7A, each with at least one byte
    // after it for the length.
    if ((tag & 0x80) != 0 || (tag & 7) != 2 || tag == 2 ||
        pos + 1 >= length) {
      return kDecodeCorrupt;
    }
    ++pos;
    uint32_t size = 0;
    // Success means the content lies wholly inside the data, so pos += size below stops at length
    // at the latest.
    if (!ReadSectionLength(data, length, &pos, &size)) return kDecodeCorrupt;
    // Done before the dispatch, so a repeat is refused even for tags that are skipped.
    if (!tags_seen.insert(tag).second) {
      fprintf(stderr, "Duplicate marker %x", static_cast<unsigned>(tag));
      return kDecodeCorrupt;
    }
    const uint8_t* content = data + pos;
    // When only the histogram sizes are wanted, other sections are stepped over without a look at
    // their content.
    if (mode != kDecodeHistogramSizes || tag == kHistogramSection) {
      switch (tag) {
        case kSignatureSection:
        case kHeaderSection:
          // Both were consumed before the loop, so here they are out of place.
          return kDecodeCorrupt;
        case kMetadataSection:
          if (!ReadMetadataSection(content, size, image)) return kDecodeCorrupt;
          break;
        case kStructureSection:
          if (!ReadStructureSection(content, size, image)) return kDecodeCorrupt;
          break;
        case kQuantSection:
          if (size == 0 || !ReadQuantSectionFromBytes(content, size, image)) {
            return kDecodeCorrupt;
          }
          quant_read = true;
          break;
        case kHistogramSection:
          if (image->components.empty() || size == 0 ||
              !ReadHistogramSection(content, size, mode, &state, image, sizes)) {
            return kDecodeCorrupt;
          }
          // The sizes are filled by now, so the rest of the container is left unread.
          if (mode == kDecodeHistogramSizes) return kDecodeOk;
          break;
        // The DC decoder needs the quantisation tables' presence and the AC
        // decoder the DC decoder's block flags.
        case kDcSection:
          // A missing histogram section needs no flag of its own: context_map is then empty and
          // ReadDcSection fails on its size.
          if (!quant_read || !ReadDcSection(content, size, &state, image)) {
            return kDecodeCorrupt;
          }
          dc_read = true;
          break;
        case kAcSection:
          if (!dc_read || !ReadAcSection(content, size, &state, image)) {
            return kDecodeCorrupt;
          }
          break;
        default:
          break;  // sections this reader does not define are skipped
      }
    }
    // Moves by the stated size, however much of the content the section's reader used.
    pos += size;
  }
  // Waits until the loop is over, so the tables are judged in their final form.
  if (!QuantTablesWritable(*image)) return kDecodeCorrupt;
  return kDecodeOk;
}

}  // namespace vorpex
