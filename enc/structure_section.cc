/*
 * Packs the parsed syntax of a JPEG into one run of bit fields, followed by byte-aligned stray
 * bytes. WriteStructureSection fixes the sequence and calls the table and scan writers, which
 * append at the same bit position in the same buffer. Fields carry no tags, so their order is the
 * format, and several counts follow from earlier fields instead of being written. Checks run while
 * fields are being written, so a false return can leave a partial section behind.
 */
#include "enc/structure_section.h"

#include <cstring>

#include "enc/container_format.h"
#include "enc/section_bit_writer.h"

namespace vorpex {

// The count at the greatest length includes the sentinel, which takes the last code: K.4 has two
// codes of length 11, one for symbol 11 and one for 256.
const StandardHuffmanTable kStandardHuffmanTables[2][2] = {
    {
        // T.81 K.4, chrominance DC.
        {{0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0},
         13,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 256}},
        // T.81 K.3, luminance DC.
        {{0, 0, 1, 5, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0},
         13,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 256}},
    },
    {
        // T.81 K.5, luminance AC.
        {{0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 126},
         163,
         {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41,
          0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91,
          0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24,
          0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a,
          0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38,
          0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53,
          0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66,
          0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
          0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93,
          0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
          0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7,
          0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9,
          0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1,
          0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2,
          0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 256}},
        // T.81 K.6, chrominance AC.
        {{0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 120},
         163,
         {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12,
          0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14,
          0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15,
          0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17,
          0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37,
          0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a,
          0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
          0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78,
          0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a,
          0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
          0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
          0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7,
          0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9,
          0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2,
          0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 256}},
    },
};

// Numeric order: a DC table listing 0, 1, 2 and so on gets rank 0 each time, because used symbols
// leave the list.
const uint8_t kDcSymbolOrder[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                    8, 9, 10, 11, 12, 13, 14, 15};

// AC symbols roughly by how often encoders use them, so that common tables
// rank early and cheaply.
const uint8_t kAcSymbolOrder[256] = {
    1,   0,   2,   3,   17,  4,   5,   33,  18,  49,  65,  6,   81,  19,  97,  7,
    34,  113, 50,  129, 20,  145, 161, 8,   35,  66,  177, 193, 21,  82,  209, 240,
    36,  51,  98,  114, 9,   130, 10,  22,  52,  225, 23,  37,  241, 24,  25,  26,
    38,  39,  40,  41,  42,  53,  54,  55,  56,  57,  58,  67,  68,  69,  70,  71,
    72,  73,  74,  83,  84,  85,  86,  87,  88,  89,  90,  99,  100, 101, 102, 103,
    104, 105, 106, 115, 116, 117, 118, 119, 120, 121, 122, 131, 132, 133, 134, 135,
    136, 137, 138, 146, 147, 148, 149, 150, 151, 152, 153, 154, 162, 163, 164, 165,
    166, 167, 168, 169, 170, 178, 179, 180, 181, 182, 183, 184, 185, 186, 194, 195,
    196, 197, 198, 199, 200, 201, 202, 210, 211, 212, 213, 214, 215, 216, 217, 218,
    226, 227, 228, 229, 230, 231, 232, 233, 234, 242, 243, 244, 245, 246, 247, 248,
    249, 250, 16,  32,  48,  64,  80,  96,  112, 128, 144, 160, 176, 192, 208, 11,
    12,  13,  14,  15,  27,  28,  29,  30,  31,  43,  44,  45,  46,  47,  59,  60,
    61,  62,  63,  75,  76,  77,  78,  79,  91,  92,  93,  94,  95,  107, 108, 109,
    110, 111, 123, 124, 125, 126, 127, 139, 140, 141, 142, 143, 155, 156, 157, 158,
    159, 171, 172, 173, 174, 175, 187, 188, 189, 190, 191, 203, 204, 205, 206, 207,
    219, 220, 221, 222, 223, 224, 235, 236, 237, 238, 239, 251, 252, 253, 254, 255,
};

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

// The size checks come first so that both loops stay in range. Symbols behind the sentinel are not
// compared.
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
  // No groups means that a single symbol is left, so its rank can only be 0 and costs no bits.
  if (groups == 0) return;
  WriteBits(1, r != 0, pos, buffer);
  if (r == 0) return;
  // Low groups go first. Rank 6 with four groups is flag 1, group 2, flag 1, group 1, flag 0: 7
  // bits.
  for (int g = 0; g < groups; ++g) {
    WriteBits(2, r & 3, pos, buffer);
    r >>= 2;
    if (g == groups - 1) return;
    WriteBits(1, r != 0, pos, buffer);
    if (r == 0) return;
  }
}

}  // namespace

// Multiplies before shifting, all in uint32_t, so that wrapping matches the reader. For 16 x 16
// pixels and 3 components: 23 * 23 * 7 * 3 = 11109, and 11109 >> 6 = 173.
uint32_t MaxPaddingBits(const JpegImage& image) {
  const uint32_t area = (static_cast<uint32_t>(image.width) + 7) *
                        (static_cast<uint32_t>(image.height) + 7);
  return (area * 7 * static_cast<uint32_t>(image.components.size())) >> 6;
}

// The order of the ids counts too: 3, 2, 1 gives 3, as do two or four components.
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
  // WriteBits does not mask, so a slot above 3 or another class would spill into the next field.
  if (table_class < 0 || table_class > 1 || index > 3) return false;
  // Up to 256 real symbols plus the sentinel: this keeps symbols[total] below in range even when
  // total is 256.
  if (table.length_counts.size() < 17 || table.symbols.size() < 257) {
    return false;
  }
  WriteBits(2, index, pos, buffer);
  WriteBits(1, table_class, pos, buffer);
  // The last table's segment flag is not written but taken as set, so a last table without it
  // cannot be expressed.
  if (!last_table) {
    WriteBits(1, table.ends_segment, pos, buffer);
  } else if (!table.ends_segment) {
    return false;
  }
  for (int x = 0; x < 2; ++x) {
    if (MatchesStandardTable(table, kStandardHuffmanTables[table_class][x])) {
      // Low bit 1 says "standard table", the next bit is its index: 1 for index 0, 3 for index 1.
      // A custom table has a single 0 bit instead.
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
  // Without a code of length 1 to 16 there is no place even for the sentinel.
  if (max_len == 0 || table.length_counts[0] != 0) return false;
  WriteBits(4, max_len - 1, pos, buffer);
  const int32_t limit = table_class == 0 ? 12 : 256;
  int32_t total = 0;
  // Code space in units of 2^-16, less the sentinel's code.
  int32_t space = 65536 - (1 << (16 - max_len));
  // Each count is sent in just the bits its upper bound needs, the bound being the smaller of the
  // codes that still fit and the symbols still allowed. With max_len 2, space starts at 49152, so
  // the bound at length 1 is 49152 >> 15 = 1 and takes one bit. A count of 1 leaves 16384, so the
  // bound at length 2 is again 1.
  for (int i = 1; i <= max_len; ++i) {
    // The sentinel's code is taken off the longest length, as its space was reserved above.
    const int32_t count = table.length_counts[i] - (i == max_len ? 1 : 0);
    int32_t bound = space >> (16 - i);
    if (limit - total < bound) bound = limit - total;
    // A larger count would oversubscribe the code space or exceed the symbol limit, and might not
    // fit its field.
    if (count < 0 || count > bound) return false;
    // With a bound of 0 the count must be 0, so nothing is written.
    if (bound > 0) {
      WriteBits(BitWidth(bound), count, pos, buffer);
      total += count;
      space -= count << (16 - i);
    }
  }
  // The sentinel must come straight after the real symbols, since its position is not written.
  if (table.symbols[total] != 256) return false;

  // Symbols not yet used, in starting order. Each symbol is sent as its rank here and then
  // removed, so ranks shrink as the table goes on. An AC table starting 3, 1 sends ranks 3 and 0.
  uint8_t list[256];
  int list_size = table_class == 0 ? 16 : 256;
  memcpy(list, table_class == 0 ? kDcSymbolOrder : kAcSymbolOrder, list_size);
  int width = table_class == 0 ? 4 : 8;
  for (int k = 0; k < total; ++k) {
    const int32_t symbol = table.symbols[k];
    int r = 0;
    while (r < list_size && list[r] != symbol) ++r;
    if (r == list_size) return false;  // not a symbol, or a repeated one
    // Closes the gap and keeps the order of the rest. The ranges overlap, so memcpy would not do.
    memmove(list + r, list + r + 1, list_size - r - 1);
    --list_size;
    // Ranks stay below 2^width, and an odd width is rounded up to whole groups: width 7 still
    // takes four. Width drops when the list has shrunk to half its range, for AC first at 128
    // entries, for DC at 8.
    WriteRank(r, (width + 1) / 2, pos, buffer);
    // Width 0 is the floor: the last symbol of a full AC table empties the
    // list.
    if (width > 0 && (1 << (width - 1)) >= list_size) --width;
  }
  return true;
}

// Values go out unchecked and unmasked, so they must already fit: Ss and Se below 64, Ah and Al
// below 16, one to four components, table slots 0 to 3.
bool WriteScanInfoBits(const JpegScan& scan, uint32_t* pos, uint8_t* buffer) {
  WriteBits(6, scan.Ss, pos, buffer);
  WriteBits(6, scan.Se, pos, buffer);
  WriteBits(4, scan.Ah, pos, buffer);
  WriteBits(4, scan.Al, pos, buffer);
  WriteBits(2, scan.scan_components.size() - 1, pos, buffer);
  for (const JpegScanComponent& c : scan.scan_components) {
    // Two bits each, component lowest: component 1 with DC slot 1 and AC slot 1 gives 1 + 4 + 16 =
    // 21.
    WriteBits(6, c.comp_index | (c.dc_tbl_idx << 2) | (c.ac_tbl_idx << 4), pos,
              buffer);
  }
  // Block indices must strictly ascend, so the gap minus 1 is sent. Starting at -1 makes the first
  // value the index itself: blocks 3, 4, 9 become 3, 0, 4.
  int64_t prev = -1;
  for (int32_t v : scan.eob_flush_blocks) {
    WriteBits(1, 1, pos, buffer);
    WriteInterleavedVarint(static_cast<uint32_t>(v - prev - 1), 28, pos, buffer);
    prev = v;
  }
  WriteBits(1, 0, pos, buffer);
  // A block may repeat here, so the plain distance is sent, once per counted run: block 5 with
  // count 2, then block 7 with count 1, gives 5, 0, 2.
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
  // No marker count is written, so the list has to close with the end-of-image marker, 0xD9.
  if (markers.empty() || markers.back() != 0xD9) return false;
  size_t scan_markers = 0;
  bool has_restart = false;
  for (uint8_t m : markers) {
    // Subtracting 0xC0 maps 0xC0 to 0xFF onto 0 to 63, which fills the 6-bit field exactly.
    if (m < 0xC0) return false;
    WriteBits(6, m - 0xC0, pos, buffer);
    if (m == 0xDA) ++scan_markers;
    if (m == 0xDD) has_restart = true;
  }
  // The interval is present only if a 0xDD marker was listed, so no extra flag is needed.
  if (has_restart) WriteBits(16, image.restart_interval, pos, buffer);

  const size_t num_tables = image.huffman_tables.size();
  for (size_t j = 0; j < num_tables; ++j) {
    const bool last = j + 1 == num_tables;
    // This flag before each table stands in for a table count.
    WriteBits(1, last, pos, buffer);
    if (!WriteHuffmanTableBits(image.huffman_tables[j], last, pos, buffer)) {
      return false;
    }
  }

  // The scan count is not written either: it is the number of 0xDA markers, so the two must agree.
  if (image.scans.size() != scan_markers) return false;
  for (const JpegScan& scan : image.scans) WriteScanInfoBits(scan, pos, buffer);

  const size_t num_quant = image.quant_tables.size();
  if (num_quant == 0 || num_quant > 4) return false;
  // As with Huffman tables, the last segment flag is implied and must be set.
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

  // Regular padding is recorded as a count of 0, whatever pad_bits holds.
  const size_t n_pad = image.pad_bits_irregular ? image.pad_bits.size() : 0;
  // The reader refuses more padding bits than this: a container it would
  // refuse must not be written.
  if (n_pad > MaxPaddingBits(image)) return false;
  // 300 bits are sent as flag 1, 44, flag 1, 1, flag 0, since 300 = 256 + 44; a count of 0 is a
  // single 0 bit.
  WriteChunkedVarint(static_cast<uint32_t>(n_pad), 8, 4, pos, buffer);
  for (size_t i = 0; i < n_pad; ++i) WriteBits(1, image.pad_bits[i] & 1, pos, buffer);
  AlignToByte(pos, buffer);

  // Whole bytes from here on. Each gap is its length followed by its raw bytes, so an empty gap
  // still writes a length. The position is turned back into bits at the end.
  size_t byte_pos = *pos >> 3;
  for (const std::string& gap : image.gap_bytes) {
    PutBase128(gap.size(), buffer, &byte_pos);
    memcpy(buffer + byte_pos, gap.data(), gap.size());
    byte_pos += gap.size();
  }
  *pos = static_cast<uint32_t>(byte_pos * 8);
  return true;
}

}  // namespace vorpex
