/*
 * Packs byte strings and surplus zero runs into flat stores, and works out which blocks and bit
 * planes a scan codes. PushLongEntry writes the long run entries that the iterator's
 * DecodeLongEntry reads back, so the two must agree on the byte layout. RecordScanPlanes takes its
 * band from ScanCodedBand and keeps its state in the caller's mask array, so it has to see the
 * scans in file order.
 */
#include "jpeg/jpeg_image.h"

#include <cstdint>
#include <vector>

namespace vorpex {

// Ends are 32-bit, so the size test comes before any append and a refusal changes nothing. An
// empty span still gets an end offset, equal to the previous one, and counts as an entry.
bool AppendByteSpan(ByteSpanList* list, const void* data, size_t size) {
  const size_t used = list->bytes.size();
  if (size > UINT32_MAX - used) return false;
  if (size > 0) list->bytes.append(static_cast<const char*>(data), size);
  list->ends.push_back(static_cast<uint32_t>(used + size));
  return true;
}

namespace {

// Seven bits per byte, lowest first, with the top bit set on all but the last byte: 300 becomes AC
// 02.
void PutBase128(uint32_t v, std::vector<uint8_t>* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<uint8_t>(v));
}

// Stops at `end`: the bytes are our own, but a cut list must not be read past.
uint32_t GetBase128(const uint8_t** p, const uint8_t* end) {
  uint32_t v = 0;
  // Five bytes cover 32 bits, so the bound of 35 keeps the largest shift at 28.
  for (int shift = 0; *p != end && shift < 35; shift += 7) {
    const uint8_t b = *(*p)++;
    v |= static_cast<uint32_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  return v;
}

}  // namespace

// The largest one-byte entry is 31 << 2 | 3 = 127, so a first byte of 0x80 marks the long form
// without ambiguity.
void SurplusZeroRunList::PushLongEntry(uint32_t distance, uint32_t zrl_count) {
  bytes.push_back(kLongEntry);
  PutBase128(distance, &bytes);
  PutBase128(zrl_count, &bytes);
}

void SurplusZeroRunList::Iterator::DecodeLongEntry() {
  const uint8_t* p = pos + 1;
  const uint32_t distance = GetBase128(&p, end);
  // Unsigned addition undoes the wrapped distance: a step from block 10 back to block 7 is stored
  // as 0xFFFFFFFD.
  run.block_index =
      static_cast<int32_t>(static_cast<uint32_t>(run.block_index) + distance);
  run.zrl_count = static_cast<int32_t>(GetBase128(&p, end));
  next = p;
}

int64_t ScanBlockCount(const JpegImage& jpg, const JpegScan& scan) {
  const size_t n = scan.scan_components.size();
  int64_t blocks_per_mcu = 0;
  for (const JpegScanComponent& sc : scan.scan_components) {
    if (sc.comp_index < 0 ||
        static_cast<size_t>(sc.comp_index) >= jpg.components.size()) {
      return 0;
    }
    const JpegFrameComponent& c = jpg.components[sc.comp_index];
    blocks_per_mcu += int64_t{c.h_samp_factor} * c.v_samp_factor;
  }
  if (n != 1) return blocks_per_mcu * jpg.mcus_across * jpg.mcus_down;
  // T.81 A.2.2: a lone component is coded without the MCU padding.
  const JpegFrameComponent& c = jpg.components[scan.scan_components[0].comp_index];
  const int64_t dx = 8 * int64_t{jpg.h_samp_max};
  const int64_t dy = 8 * int64_t{jpg.v_samp_max};
  if (dx <= 0 || dy <= 0) return 0;
  // Rounds up to whole blocks, not whole MCUs: width 17 with factor 2 of a maximum 2 gives (34 +
  // 15) / 16 = 3 blocks, where the padded row has 4.
  const int64_t across = (int64_t{jpg.width} * c.h_samp_factor + dx - 1) / dx;
  const int64_t down = (int64_t{jpg.height} * c.v_samp_factor + dy - 1) / dy;
  return across * down;
}

CodedBand ScanCodedBand(const JpegScan& scan, bool progressive) {
  CodedBand band;
  if (progressive) band = {scan.Ss, scan.Se, scan.Ah, scan.Al};
  return band;
}

ScanPlaneConflict RecordScanPlanes(const JpegScan& scan, bool progressive,
                                   uint16_t plane_masks[4][64]) {
  const CodedBand band = ScanCodedBand(scan, progressive);
  // A first pass (Ah = 0) codes plane Al and all above it, a refinement plane Al alone. A first
  // pass with Al = 1 leaves 0xFFFE; a refinement with Al = 0 then adds 0x0001 without a conflict.
  const uint16_t cur_mask = band.Ah == 0
                                ? static_cast<uint16_t>(0xFFFFu << band.Al)
                                : static_cast<uint16_t>(1u << band.Al);
  const uint16_t refine_mask = static_cast<uint16_t>((1u << band.Al) - 1);
  ScanPlaneConflict conflict;
  for (const JpegScanComponent& sc : scan.scan_components) {
    uint16_t* masks = plane_masks[sc.comp_index];
    for (int k = band.Ss; k <= band.Se; ++k) {
      const uint16_t prev = masks[k];
      const int32_t code = (prev & cur_mask) != 0      ? 26
                           : (prev & refine_mask) != 0 ? 27
                                                       : 0;
      if (code != 0) {
        conflict = {code, sc.comp_index, k, prev, cur_mask};
        return conflict;
      }
      masks[k] = static_cast<uint16_t>(prev | cur_mask);
    }
  }
  return conflict;
}

// ITU-T T.81 Figure A.6.
const int32_t kZigzagToNatural[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

const int32_t kNaturalToZigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

}  // namespace vorpex
