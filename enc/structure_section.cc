/*
 * Packs the JPEG syntax into one run of bit fields followed by whole bytes for the stray data, and
 * can count the size of the result beforehand. The writer stops with false at the first thing it
 * finds that the format cannot hold, which may leave a partial buffer and an advanced position.
 * The count repeats the writer's field widths in its own arithmetic, but runs the real Huffman
 * table writer on a scratch buffer. A change to another field's width therefore has to be made in
 * both places.
 */
#include "enc/structure_section.h"

#include <cstring>
#include <string_view>

#include "format/container_format.h"
#include "enc/section_bit_writer.h"

namespace vorpex {


namespace {

// Bits of an unsigned number (1 for 1, 2 for 2..3, ..., 9 for 256).
uint32_t BitWidth(uint32_t v) {
  uint32_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

bool MatchesStandardTable(const JpegHuffmanTable& table,
                          const StandardHuffmanTable& standard) {
  if (table.length_counts.size() < 17 ||
      table.symbols.size() < static_cast<size_t>(standard.symbol_count)) {
    return false;
  }
  for (int i = 1; i <= 16; ++i) {
    if (table.length_counts[i] != standard.length_counts[i]) return false;
  }
  for (int k = 0; k < standard.symbol_count; ++k) {
    if (table.symbols[k] != standard.symbols[k]) return false;
  }
  return true;
}

// Rank r in up to `groups` 2-bit groups, each after a flag that says
// whether r has bits left; no flag follows the last group.
void WriteRank(uint32_t r, int groups, uint32_t* pos, uint8_t* buffer) {
  // Rank 9 with 4 groups goes out as flag 1, bits 1, flag 1, bits 2, flag 0: seven bits. With 0
  // groups one symbol is left to choose from, so nothing is written.
  if (groups == 0) return;
  WriteBits(1, r != 0, pos, buffer);
  if (r == 0) return;
  for (int g = 0; g < groups; ++g) {
    WriteBits(2, r & 3, pos, buffer);
    r >>= 2;
    if (g == groups - 1) return;
    WriteBits(1, r != 0, pos, buffer);
    if (r == 0) return;
  }
}

// Mirrors WriteInterleavedVarint with the limit 28: 2k + 1 bits for k
// significant bits, 55 at most.
uint64_t InterleavedVarintBits(uint32_t value) {
  if (value == 0) return 1;
  const uint64_t k = BitWidth(value);
  // The writer emits at most 27 pairs and then one closing bit: the ending 0 for k = 27, or the
  // 28th value bit alone for k = 28. Both cost 2 x 27 + 1 = 55, while the value 5 has k = 3 and
  // costs 7.
  return k >= 27 ? 55 : 2 * k + 1;
}

// Mirrors WriteChunkedVarint.
uint64_t ChunkedVarintBits(uint32_t value, int chunk_width, int chunk_limit) {
  uint64_t bits = 0;
  for (int i = 0; i < chunk_limit; ++i) {
    if (value == 0) return bits + 1;
    bits += 1 + static_cast<uint64_t>(chunk_width);
    value = chunk_width >= 32 ? 0 : value >> chunk_width;
  }
  return bits;
}

// The most a table costs behind its last-table flag: four flag and index
// bits, the maximum length, 16 counts of at most 9 bits and 256 ranks of
// at most 12.
constexpr uint64_t kMaxHuffmanTableBits = 5 + 4 + 16 * 9 + 256 * 12;

}  // namespace

uint64_t StructureSectionBits(const JpegImage& image) {
  uint64_t bits = 6 * static_cast<uint64_t>(image.marker_sequence.size());
  for (uint8_t m : image.marker_sequence) {
    // The interval is written once, however often the marker occurs.
    if (m == 0xDD) {
      bits += 16;
      break;
    }
  }

  // Written aside: the rank codes depend on every symbol before them.
  uint8_t scratch[(kMaxHuffmanTableBits + 7) / 8 + 8];
  const size_t num_tables = image.huffman_tables.size();
  for (size_t j = 0; j < num_tables; ++j) {
    uint32_t pos = 0;
    // The bit writer ORs into the current byte, so the previous table's first byte must be
    // cleared; its stores overwrite the later ones.
    scratch[0] = 0;
    const bool ok =
        WriteHuffmanTableBits(image.huffman_tables[j], j + 1 == num_tables, &pos,
                              scratch);
    bits += 1 + (ok ? pos : kMaxHuffmanTableBits);
  }

  for (const JpegScan& scan : image.scans) {
    // 22 is 6 + 6 + 4 + 4 for the scan parameters and 2 for the component count; the final 2 are
    // the 0 flags that end the two lists below.
    bits += 22 + 6 * static_cast<uint64_t>(scan.scan_components.size()) + 2;
    int64_t prev = -1;
    for (int32_t v : scan.eob_flush_blocks) {
      bits += 1 + InterleavedVarintBits(static_cast<uint32_t>(v - prev - 1));
      prev = v;
    }
    int64_t prev_block = 0;
    for (const SurplusZeroRun& run : scan.surplus_zero_runs) {
      if (run.zrl_count <= 0) continue;
      // Only the first entry of a run carries a distance. Each repeat has distance 0 and costs a
      // flag and a single 0 bit: a run of 3 at distance 5 takes 1 + 7 + 2 x 2 = 12 bits.
      bits += 1 +
              InterleavedVarintBits(static_cast<uint32_t>(run.block_index - prev_block)) +
              2 * (static_cast<uint64_t>(run.zrl_count) - 1);
      prev_block = run.block_index;
    }
  }

  const size_t num_quant = image.quant_tables.size();
  // Each table has 2 index bits, 4 precision bits and a segment flag, which the last table omits;
  // the leading 2 hold the table count.
  bits += 2 + 7 * static_cast<uint64_t>(num_quant) - (num_quant > 0 ? 1 : 0);
  bits += 2;
  if (ComputeColorId(image.components) == 3) {
    bits += 8 * static_cast<uint64_t>(image.components.size());
  }
  const uint64_t n_pad = image.pad_bits_irregular ? image.pad_bits.size() : 0;
  bits += ChunkedVarintBits(static_cast<uint32_t>(n_pad), 8, 4) + n_pad;
  bits = (bits + 7) / 8 * 8;

  for (std::string_view gap : image.gap_bytes) {
    bits += 8 * (Base128Length(gap.size()) + gap.size());
  }
  return bits;
}

uint32_t MaxPaddingBits(const JpegImage& image) {
  // For 16 x 16 pixels and 3 components: 23 x 23 x 7 x 3 = 11109, and shifted right by 6 that
  // allows 173 bits. Widening the type would move the limit away from the reader's wherever the
  // product wraps.
  const uint32_t area = (static_cast<uint32_t>(image.width) + 7) *
                        (static_cast<uint32_t>(image.height) + 7);
  return (area * 7 * static_cast<uint32_t>(image.components.size())) >> 6;
}

int ComputeColorId(const std::vector<JpegFrameComponent>& components) {
  if (components.size() == 3) {
    if (components[0].id == 1 && components[1].id == 2 && components[2].id == 3) {
      return 0;
    }
    if (components[0].id == 82 && components[1].id == 71 &&
        components[2].id == 66) {
      return 2;
    }
  }
  if (components.size() == 1 && components[0].id == 1) return 1;
  return 3;
}

bool WriteHuffmanTableBits(const JpegHuffmanTable& table, bool last_table,
                           uint32_t* pos, uint8_t* buffer) {
  const int table_class = table.class_and_index >> 4;
  const int index = table.class_and_index & 15;
  if (table_class < 0 || table_class > 1 || index > 3) return false;
  // At most 256 symbols are counted below, so the sentinel is looked up at index 256 at the
  // latest.
  if (table.length_counts.size() < 17 || table.symbols.size() < 257) {
    return false;
  }
  WriteBits(2, index, pos, buffer);
  WriteBits(1, table_class, pos, buffer);
  // The last table must end its segment, so its flag is implied and one that does not is refused.
  if (!last_table) {
    WriteBits(1, table.ends_segment, pos, buffer);
  } else if (!table.ends_segment) {
    return false;
  }
  for (int x = 0; x < 2; ++x) {
    if (MatchesStandardTable(table, kStandardHuffmanTables[table_class][x])) {
      // The low bit says that a standard table follows, the next bit says which of the two.
      WriteBits(2, 1 | (x << 1), pos, buffer);
      return true;
    }
  }
  WriteBits(1, 0, pos, buffer);

  int max_len = 0;
  for (int i = 16; i >= 1; --i) {
    if (table.length_counts[i] != 0) {
      max_len = i;
      break;
    }
  }
  if (max_len == 0 || table.length_counts[0] != 0) return false;
  WriteBits(4, max_len - 1, pos, buffer);
  const int32_t limit = table_class == 0 ? 12 : 256;
  int32_t total = 0;
  // Code space in units of 2^-16, less the sentinel's code.
  int32_t space = 65536 - (1 << (16 - max_len));
  for (int i = 1; i <= max_len; ++i) {
    // The sentinel symbol 256 takes one code of the longest length. It is left out of the written
    // counts, as its place is known from max_len.
    const int32_t count = table.length_counts[i] - (i == max_len ? 1 : 0);
    // The most codes of length i that still fit, which depends only on fields already written, so
    // the width of the count needs no field of its own. With max_len 3, space starts at 65536 -
    // 8192 = 57344; length 1 then has bound 57344 >> 15 = 1 and its count takes one bit.
    int32_t bound = space >> (16 - i);
    if (limit - total < bound) bound = limit - total;
    if (count < 0 || count > bound) return false;
    if (bound > 0) {
      WriteBits(BitWidth(bound), count, pos, buffer);
      total += count;
      space -= count << (16 - i);
    }
  }
  // The sentinel has to come directly after the counted symbols.
  if (table.symbols[total] != 256) return false;

  uint8_t list[256];
  int list_size = table_class == 0 ? 16 : 256;
  memcpy(list, table_class == 0 ? kDcSymbolOrder : kAcSymbolOrder, list_size);
  int width = table_class == 0 ? 4 : 8;
  // Each symbol is coded as its rank among those not yet used, and then removed with the order of
  // the rest kept. Ranks get smaller as the list shrinks, and width follows it down: with 16 left
  // it is 4 and a rank has up to 2 groups, with 4 left it is 2 and one group is enough.
  for (int k = 0; k < total; ++k) {
    const int32_t symbol = table.symbols[k];
    int r = 0;
    while (r < list_size && list[r] != symbol) ++r;
    if (r == list_size) return false;  // not a symbol, or a repeated one
    memmove(list + r, list + r + 1, list_size - r - 1);
    --list_size;
    WriteRank(r, (width + 1) / 2, pos, buffer);
    // Width 0 is the floor: the last symbol of a full AC table empties the
    // list.
    if (width > 0 && (1 << (width - 1)) >= list_size) --width;
  }
  return true;
}

bool WriteScanInfoBits(const JpegScan& scan, uint32_t* pos, uint8_t* buffer) {
  WriteBits(6, scan.Ss, pos, buffer);
  WriteBits(6, scan.Se, pos, buffer);
  WriteBits(4, scan.Ah, pos, buffer);
  WriteBits(4, scan.Al, pos, buffer);
  WriteBits(2, scan.scan_components.size() - 1, pos, buffer);
  for (const JpegScanComponent& c : scan.scan_components) {
    // Two bits each: component 2 with DC table 1 and AC table 1 gives 2 + 4 + 16 = 22.
    WriteBits(6, c.comp_index | (c.dc_tbl_idx << 2) | (c.ac_tbl_idx << 4), pos,
              buffer);
  }
  int64_t prev = -1;
  for (int32_t v : scan.eob_flush_blocks) {
    WriteBits(1, 1, pos, buffer);
    // Blocks rise strictly, so the distance is stored less one: blocks 0 and 5 become 0 and 4,
    // with prev starting at -1.
    WriteInterleavedVarint(static_cast<uint32_t>(v - prev - 1), 28, pos, buffer);
    prev = v;
  }
  WriteBits(1, 0, pos, buffer);
  int32_t prev_block = 0;
  for (const SurplusZeroRun& run : scan.surplus_zero_runs) {
    for (int32_t i = 0; i < run.zrl_count; ++i) {
      WriteBits(1, 1, pos, buffer);
      WriteInterleavedVarint(static_cast<uint32_t>(run.block_index - prev_block),
                             28, pos, buffer);
      prev_block = run.block_index;
    }
  }
  WriteBits(1, 0, pos, buffer);
  return true;
}

bool WriteStructureSection(const JpegImage& image, uint32_t* pos,
                           uint8_t* buffer) {
  const std::vector<uint8_t>& markers = image.marker_sequence;
  if (markers.empty() || markers.back() != 0xD9) return false;
  size_t scan_markers = 0;
  bool has_restart = false;
  for (uint8_t m : markers) {
    if (m < 0xC0) return false;
    // Markers 0xC0 to 0xFF map to 0 to 63 and just fill the six bits.
    WriteBits(6, m - 0xC0, pos, buffer);
    if (m == 0xDA) ++scan_markers;
    if (m == 0xDD) has_restart = true;
  }
  if (has_restart) WriteBits(16, image.restart_interval, pos, buffer);

  const size_t num_tables = image.huffman_tables.size();
  for (size_t j = 0; j < num_tables; ++j) {
    const bool last = j + 1 == num_tables;
    WriteBits(1, last, pos, buffer);
    if (!WriteHuffmanTableBits(image.huffman_tables[j], last, pos, buffer)) {
      return false;
    }
  }

  // No scan count is written; the number of 0xDA markers stands for it, so the two must agree.
  if (image.scans.size() != scan_markers) return false;
  for (const JpegScan& scan : image.scans) WriteScanInfoBits(scan, pos, buffer);

  const size_t num_quant = image.quant_tables.size();
  if (num_quant == 0 || num_quant > 4) return false;
  // The last table's flag is not written below, so it has to be set.
  if (!image.quant_tables.back().ends_segment) return false;
  WriteBits(2, num_quant - 1, pos, buffer);
  for (size_t i = 0; i < num_quant; ++i) {
    const JpegQuantMatrix& q = image.quant_tables[i];
    WriteBits(2, q.quant_table_index, pos, buffer);
    if (i + 1 < num_quant) WriteBits(1, q.ends_segment, pos, buffer);
    WriteBits(4, q.precision, pos, buffer);
  }

  const int color_id = ComputeColorId(image.components);
  WriteBits(2, color_id, pos, buffer);
  if (color_id == 3) {
    for (const JpegFrameComponent& c : image.components) {
      WriteBits(8, c.id, pos, buffer);
    }
  }

  const size_t n_pad = image.pad_bits_irregular ? image.pad_bits.size() : 0;
  // The reader refuses more padding bits than this: a container it would
  // refuse must not be written.
  if (n_pad > MaxPaddingBits(image)) return false;
  WriteChunkedVarint(static_cast<uint32_t>(n_pad), 8, 4, pos, buffer);
  for (size_t i = 0; i < n_pad; ++i) WriteBits(1, image.pad_bits[i] & 1, pos, buffer);
  AlignToByte(pos, buffer);

  // From here on whole bytes are copied past the bit writer, which is why the position was aligned
  // first.
  size_t byte_pos = *pos >> 3;
  for (size_t i = 0; i < image.gap_bytes.size(); ++i) {
    const std::string_view gap = image.gap_bytes[i];
    PutBase128(gap.size(), buffer, &byte_pos);
    // An empty gap still has its length 0 written, but its data pointer may be null and must not
    // reach memcpy.
    if (!gap.empty()) memcpy(buffer + byte_pos, gap.data(), gap.size());
    byte_pos += gap.size();
  }
  *pos = static_cast<uint32_t>(byte_pos * 8);
  return true;
}

}  // namespace vorpex
