#include "dec/structure_reader.h"

#include <cstdio>
#include <cstring>

#include "dec/container_reader.h"
#include "dec/read_check.h"
#include "format/structure_tables.h"

namespace vorpex {
namespace {

// At most 512 tables plus one more that closes the list.
constexpr int kMaxHuffmanTables = 513;
// Block positions and repeat counts above this cannot come from a JPEG file
// and would overflow later arithmetic.
constexpr int64_t kMaxBlockPosition = int64_t{1} << 30;

// Bits needed for any count from 0 to v. A bound of 5 needs 3 bits, which can also spell 6 or 7,
// hence the range check after the read.
uint32_t BitWidth(int32_t v) {
  uint32_t n = 0;
  while (v > 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The parser's bit-plane bookkeeping over the scan list: our encoder only
// takes files that passed it, and a list that repeats a scan would make the
// writer code the same planes again and again, a JPEG file of any size.
// The frame kind in force at each scan is the one the writer will use.
bool ScanPlanesConsistent(const JpegImage& image) {
  uint16_t plane_masks[4][64] = {};
  bool progressive = false;
  size_t next_scan = 0;
  for (const uint8_t m : image.marker_sequence) {
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) progressive = m == 0xC2;
    if (m != 0xDA || next_scan >= image.scans.size()) continue;
    if (RecordScanPlanes(image.scans[next_scan++], progressive, plane_masks)
            .code != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadHuffmanTableBits(SectionBitReader* br, JpegHuffmanTable* table,
                          bool last_table) {
  table->class_and_index = static_cast<int32_t>(ReadSectionBits(br, 2));
  const int table_class = static_cast<int>(ReadSectionBits(br, 1));
  // Class in the high nibble, index in the low one: class 1 with index 2 gives 18, or 0x12.
  table->class_and_index += 16 * table_class;
  table->ends_segment = last_table ? true : ReadSectionBits(br, 1) != 0;
  table->length_counts[0] = 0;
  if (ReadSectionBits(br, 1) != 0) {
    const StandardHuffmanTable& standard =
        kStandardHuffmanTables[table_class][ReadSectionBits(br, 1)];
    for (int i = 1; i <= 16; ++i) table->length_counts[i] = standard.length_counts[i];
    for (int k = 0; k < standard.symbol_count; ++k) {
      table->symbols[k] = standard.symbols[k];
    }
    return true;
  }

  const int max_len = static_cast<int>(ReadSectionBits(br, 4)) + 1;
  // Code space is counted in 16-bit codes, with one code of max_len set aside for the sentinel.
  // For max_len 2, 49152 remain, so length 1 may hold at most 49152 >> 15 = 1 code.
  int32_t space = 65536 - (1 << (16 - max_len));
  int32_t total = 0;
  const int32_t limit = table_class == 0 ? 12 : 256;
  for (int i = 1; i <= max_len; ++i) {
    int32_t bound = space >> (16 - i);
    if (limit - total < bound) bound = limit - total;
    // A bound of 0 consumes no bits and leaves the count untouched, so the table passed in should
    // be a fresh one.
    if (bound > 0) {
      const int32_t count =
          static_cast<int32_t>(ReadSectionBitsWide(br, BitWidth(bound)));
      // A count over its bound is an over-full prefix code: the JPEG
      // writer could not encode with it.
      VORPEX_CHECK_READ(count <= bound);
      table->length_counts[i] = count;
      space -= count << (16 - i);
      total += count;
    }
  }
  table->length_counts[max_len] += 1;  // the sentinel
  // The sentinel 256 lies outside the range of 8-bit symbols, so it cannot be confused with a real
  // one.
  if (total == 0) {
    table->symbols[0] = 256;
    return true;
  }

  // Symbols still unused, in a fixed order. Each symbol is read as a position in this list and
  // then removed, so reading position 2 twice yields the entries first at 2 and 3.
  uint8_t list[256];
  int list_size = table_class == 0 ? 16 : 256;
  memcpy(list, table_class == 0 ? kDcSymbolOrder : kAcSymbolOrder, list_size);
  // Bits needed for the largest remaining position. From 256 entries it drops to 7 when 128 are
  // left; with one left it is 0, so the loop below reads nothing and r stays 0.
  int width = table_class == 0 ? 4 : 8;
  for (int k = 0; k < total; ++k) {
    VORPEX_CHECK_READ(SectionCheckpoint(br));
    uint32_t r = 0;
    const int groups = (width + 1) / 2;
    for (int g = 0; g < groups; ++g) {
      if (ReadSectionBits(br, 1) == 0) break;
      // Two-bit groups, lowest first, each after a flag of 1: 1 01, 1 01, 0 gives 1 + 4 = 5.
      r |= ReadSectionBits(br, 2) << (2 * g);
    }
    VORPEX_CHECK_READ(r < static_cast<uint32_t>(list_size));
    table->symbols[k] = list[r];
    memmove(list + r, list + r + 1, list_size - r - 1);
    --list_size;
    // Width 0 is the floor: the last symbol of a full AC table empties the
    // list.
    if (width > 0 && (1 << (width - 1)) >= list_size) --width;
  }
  // The sentinel comes last, matching its place among the longest codes. A full AC table puts it
  // at index 256, so symbols needs 257 entries.
  table->symbols[total] = 256;
  return true;
}

bool ReadScanInfoBits(SectionBitReader* br, const JpegImage& image,
                      JpegScan* scan) {
  scan->Ss = static_cast<int32_t>(ReadSectionBits(br, 6));
  scan->Se = static_cast<int32_t>(ReadSectionBits(br, 6));
  scan->Ah = static_cast<int32_t>(ReadSectionBits(br, 4));
  scan->Al = static_cast<int32_t>(ReadSectionBits(br, 4));
  scan->scan_components.resize(ReadSectionBits(br, 2) + 1);
  for (JpegScanComponent& c : scan->scan_components) {
    c.comp_index = static_cast<int32_t>(ReadSectionBits(br, 2));
    c.dc_tbl_idx = static_cast<int32_t>(ReadSectionBits(br, 2));
    c.ac_tbl_idx = static_cast<int32_t>(ReadSectionBits(br, 2));
  }

  // A block the scan does not code is never recorded by the parser, so such
  // an entry is corruption; stored, it would cost memory for nothing.
  const int64_t blocks = ScanBlockCount(image, *scan);
  int64_t block = -1;
  while (ReadSectionBits(br, 1) != 0) {
    VORPEX_CHECK_READ(SectionCheckpoint(br));
    block += static_cast<int64_t>(ReadInterleavedVarint(br)) + 1;
    VORPEX_CHECK_READ(block <= kMaxBlockPosition && block < blocks);
    scan->eob_flush_blocks.push_back(static_cast<int32_t>(block));
  }

  block = 0;
  int64_t count = 0;
  for (;;) {
    if (ReadSectionBits(br, 1) == 0) {
      if (count > 0) {
        scan->surplus_zero_runs.push_back(
            {static_cast<int32_t>(block), static_cast<int32_t>(count)});
      }
      return true;
    }
    VORPEX_CHECK_READ(SectionCheckpoint(br));
    const uint32_t distance = ReadInterleavedVarint(br);
    if (distance > 0) {
      if (count > 0) {
        scan->surplus_zero_runs.push_back(
            {static_cast<int32_t>(block), static_cast<int32_t>(count)});
      }
      block += distance;
      VORPEX_CHECK_READ(block <= kMaxBlockPosition && block < blocks);
      count = 1;
    } else {
      ++count;
      VORPEX_CHECK_READ(count <= kMaxBlockPosition && block < blocks);
    }
  }
}

bool ReadHuffmanTableChecked(SectionBitReader* br, JpegHuffmanTable* table,
                             bool last_table) {
  // This checkpoint covers everything up to the first symbol: at most 153 bits of header and
  // counts, well under the 40-byte distance.
  return SectionCheckpoint(br) && ReadHuffmanTableBits(br, table, last_table);
}

bool ReadScanInfoChecked(SectionBitReader* br, const JpegImage& image,
                         JpegScan* scan) {
  return SectionCheckpoint(br) && ReadScanInfoBits(br, image, scan);
}

bool ReadStructureBits(SectionBitReader* br, JpegImage* image) {
  bool has_restart = false;
  size_t scan_markers = 0;
  for (;;) {
    VORPEX_CHECK_READ(SectionCheckpoint(br));
    const uint8_t marker = static_cast<uint8_t>(ReadSectionBits(br, 6) | 0xC0);
    image->marker_sequence.push_back(marker);
    if (marker == 0xDD) has_restart = true;
    if (marker == 0xDA) ++scan_markers;
    if (marker == 0xD9) break;
  }
  if (has_restart) {
    image->restart_interval = static_cast<int32_t>(ReadSectionBits(br, 16));
  }

  for (int n_tables = 1;; ++n_tables) {
    const bool last = ReadSectionBits(br, 1) != 0;
    VORPEX_CHECK_READ(last || n_tables < kMaxHuffmanTables);
    image->huffman_tables.emplace_back();
    JpegHuffmanTable* table = &image->huffman_tables.back();
    table->ends_segment = true;
    VORPEX_CHECK_READ(ReadHuffmanTableChecked(br, table, last));
    if (last) break;
  }

  // Appended as read, so that a count of scan markers that the data does
  // not back allocates nothing.
  for (size_t i = 0; i < scan_markers; ++i) {
    image->scans.emplace_back();
    VORPEX_CHECK_READ(ReadScanInfoChecked(br, *image, &image->scans.back()));
  }
  VORPEX_CHECK_READ(ScanPlanesConsistent(*image));

  const size_t num_quant = ReadSectionBits(br, 2) + 1;
  image->quant_tables.resize(num_quant);
  for (size_t i = 0; i < num_quant; ++i) {
    JpegQuantMatrix& q = image->quant_tables[i];
    q.quant_table_index = static_cast<int32_t>(ReadSectionBits(br, 2));
    q.ends_segment = i + 1 == num_quant ? true : ReadSectionBits(br, 1) != 0;
    q.precision = static_cast<int32_t>(ReadSectionBits(br, 4));
  }

  const int color_id = static_cast<int>(ReadSectionBits(br, 2));
  static const size_t kNeeded[4] = {3, 1, 3, 0};
  std::vector<JpegFrameComponent>& components = image->components;
  if (components.size() < kNeeded[color_id]) {
    fprintf(stderr, "Insufficient number of components for ColorId #%d", color_id);
    return false;
  }
  static const int32_t kIds[3][3] = {{1, 2, 3}, {1, 0, 0}, {82, 71, 66}};
  if (color_id == 3) {
    for (JpegFrameComponent& c : components) {
      c.id = static_cast<int32_t>(ReadSectionBits(br, 8));
    }
  } else {
    for (size_t i = 0; i < kNeeded[color_id]; ++i) {
      components[i].id = kIds[color_id][i];
    }
  }

  const uint32_t n_pad = ReadChunkedVarint(br, 8, 4);
  image->pad_bits_irregular = n_pad != 0;
  if (n_pad == 0) return true;
  const uint32_t limit =
      ((static_cast<uint32_t>(image->width) + 7) *
       (static_cast<uint32_t>(image->height) + 7) * 7 *
       static_cast<uint32_t>(components.size())) >> 6;
  if (n_pad > limit) {
    fprintf(stderr, "Suspicious number of padding bits %u", n_pad);
    return false;
  }
  // The per-bit checkpoints would fail beyond 8 bytes past the end anyway;
  // refuse before allocating for bits the section does not hold.
  const uint64_t bits_left_with_slack = 8 * (br->size + 8);
  const uint64_t bit_position = SectionBitPosition(*br);
  VORPEX_CHECK_READ(bit_position <= bits_left_with_slack &&
                    n_pad <= bits_left_with_slack - bit_position);
  image->pad_bits.resize(n_pad);
  for (uint32_t i = 0; i < n_pad; ++i) {
    VORPEX_CHECK_READ(SectionCheckpoint(br));
    image->pad_bits[i] = static_cast<int32_t>(ReadSectionBits(br, 1));
  }
  return true;
}

bool ReadStructureSection(const uint8_t* data, size_t size, JpegImage* image) {
  VORPEX_CHECK_READ(size > 0);
  SectionBitReader br;
  InitSectionBitReader(&br, data, size);
  VORPEX_CHECK_READ(ReadStructureBits(&br, image));

  // The gap bytes start at the first whole byte after the bits, which may
  // lie past the end when the bits ran over.
  size_t pos = static_cast<size_t>((SectionBitPosition(br) + 7) / 8);
  for (uint8_t marker : image->marker_sequence) {
    if (marker != 0xFF) continue;
    VORPEX_CHECK_READ(pos < size);
    uint32_t length = 0;
    VORPEX_CHECK_READ(ReadSectionLength(data, size, &pos, &length));
    VORPEX_CHECK_READ(AppendByteSpan(&image->gap_bytes, data + pos, length));
    pos += length;
  }
  return true;
}

}  // namespace vorpex
