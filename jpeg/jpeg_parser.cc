/*
 * Walks a JPEG once from SOI to EOI and fills a JpegImage with its segments, their order and the
 * bytes between them. ParseJpeg finds each marker and hands the position just past it to a segment
 * parser, which moves that position to the segment's end or records an error and returns false.
 * Huffman lookup slots and bit-plane masks live in ParseJpeg, because DHT segments and scans build
 * on what came before them. The mode decides how far the walk goes: up to the frame header,
 * through all segments with payloads skipped, or everything including coefficients. Table
 * references of the components are resolved last, in FinishImage.
 */
#include "jpeg/jpeg_parser.h"

#include <bitset>
#include <cstring>
#include <vector>

#include "jpeg/parser_internal.h"
#include "jpeg/scan_decoder.h"

namespace vorpex {
namespace {

// Markers that end a gap; every other FF xx is ordinary gap content and
// stays there together with its segment.
struct KnownMarkerTable {
  uint8_t known[256];
  // Keep this set in step with the switch in ParseJpeg. A marker handled only there would be
  // swallowed by a gap, and one listed only here would be recorded as a bare marker with its
  // payload left to the gap search.
  constexpr KnownMarkerTable() : known() {
    known[0xC0] = known[0xC1] = known[0xC2] = known[0xC4] = 1;
    for (int m = 0xD0; m <= 0xD7; ++m) known[m] = 1;
    known[0xD9] = known[0xDA] = known[0xDB] = known[0xDD] = 1;
    for (int m = 0xE0; m <= 0xEF; ++m) known[m] = 1;
    known[0xFE] = 1;
  }
};
constexpr KnownMarkerTable kKnownMarker;

// Offset of the first FF that starts a known marker at or after `pos`, or
// length - 1 when there is none.
uint32_t FindKnownMarker(const uint8_t* data, uint32_t length, uint32_t pos) {
  // The length must not be zero. Searching only below the last byte keeps the read of data[pos +
  // 1] inside the input.
  const uint32_t last = length - 1;  // a marker needs its second byte
  while (pos < last) {
    const void* ff = std::memchr(data + pos, 0xFF, last - pos);
    if (ff == nullptr) return last;
    pos = static_cast<uint32_t>(static_cast<const uint8_t*>(ff) - data);
    if (kKnownMarker.known[data[pos + 1]]) return pos;
    // Steps one byte, not two, so that in FF FF DB the second FF is tried as well; the first one
    // then belongs to the gap.
    ++pos;
  }
  return last;
}

bool ParseQuantSegment(const uint8_t* data, uint32_t length, uint32_t* pos,
                       JpegImage* jpg) {
  const uint32_t start = *pos;
  if (!HaveBytes(start, 2, length, jpg)) return false;
  const uint32_t declared = ReadBigEndian16(data + start);
  // Held in 64 bits because the start plus a declared length of up to 65535 can pass 2^32 in a
  // very large input. A declared length of 0 or 1 puts the end before p, so the loop is skipped
  // and the final comparison fails.
  const uint64_t end = static_cast<uint64_t>(start) + declared;
  uint32_t p = start + 2;
  if (declared == 2) {
    return ParseFail(jpg, 38, "DQT marker: no quantization table found");
  }
  while (p < end) {
    // The limit of four counts tables over the whole file, not per segment, and a fifth is
    // reported as a length failure.
    if (jpg->quant_tables.size() >= 4) {
      return FailMarkerLength(jpg, declared, p - start);
    }
    if (!HaveBytes(p, 1, length, jpg)) return false;
    const int t = data[p++];
    // Bits 2 and 3 must be clear, which limits the index to 0..3. The high nibble is the
    // precision, where any non-zero value means two-byte entries.
    if ((t & 0x0C) != 0) {
      return ParseFail(jpg, 17, "Invalid ", "quant_table_index", ": ", t & 0x0F);
    }
    const int precision = t >> 4;
    const int width = precision == 0 ? 1 : 2;
    if (!HaveBytes(p, 64 * width, length, jpg)) return false;
    JpegQuantMatrix table;
    // The file lists the values in zigzag order: the third one, k = 2, is stored at natural index
    // 8.
    for (int k = 0; k < 64; ++k, p += width) {
      const int v = width == 1 ? data[p] : static_cast<int>(ReadBigEndian16(data + p));
      if (v == 0) return ParseFail(jpg, 18, "Invalid ", "quant_val", ": ", 0);
      table.quant_values[kZigzagToNatural[k]] = v;
    }
    table.precision = precision;
    table.quant_table_index = t & 0x0F;
    // Records how tables were grouped into segments. A DQT of length 132 = 2 + 65 + 65 holds two
    // 8-bit tables, and only the second gets the flag.
    table.ends_segment = p == end;
    jpg->quant_tables.push_back(std::move(table));
  }
  // The loop may overshoot: with a declared length of 68, one 8-bit table ends at 67, a second is
  // read up to 132, and the mismatch is caught here.
  if (p != end) return FailMarkerLength(jpg, declared, p - start);
  *pos = p;
  return true;
}

bool ParseRestartInterval(const uint8_t* data, uint32_t length, uint32_t* pos,
                          bool* dri_seen, JpegImage* jpg) {
  // A separate flag is needed because an interval of 0 is accepted, so the stored value can't show
  // that a DRI was seen.
  if (*dri_seen) return ParseFail(jpg, 29, "Duplicate DRI marker.");
  if (!HaveBytes(*pos, 4, length, jpg)) return false;
  const uint32_t declared = ReadBigEndian16(data + *pos);
  jpg->restart_interval = static_cast<int32_t>(ReadBigEndian16(data + *pos + 2));
  *pos += 4;
  if (declared != 4) return FailMarkerLength(jpg, declared, 4);
  *dri_seen = true;
  return true;
}

// APPn (marker byte kept) and COM (length and payload only).
bool ParseMetadataSegment(const uint8_t* data, uint32_t length, int marker,
                          uint32_t* pos, JpegImage* jpg) {
  const uint32_t start = *pos;
  if (!HaveBytes(start, 2, length, jpg)) return false;
  // The declared length counts its own two bytes but not the marker. An APP0 that declares 16 is
  // therefore stored as 17 bytes, marker byte first, which is the size of the JFIF template.
  const uint32_t declared = ReadBigEndian16(data + start);
  if (declared < 2) return ParseFail(jpg, 19, "Invalid ", "marker_len", ": ", declared);
  if (static_cast<uint64_t>(start) + declared > length) {
    return ParseFail(jpg, 3, "Unexpected end of input:", " pos=", start + 2,
                     " need=", declared - 2, " len=", length);
  }
  // Appends cannot overflow the stores: every stored byte but the APPn
  // marker byte is a distinct input byte, and the input is below 4 GiB.
  if (marker == 0xFE) {
    AppendByteSpan(&jpg->comment_segments, data + start, declared);
  } else {
    // The marker byte stands just before the length field.
    AppendByteSpan(&jpg->app_segments, data + start - 1, declared + 1);
  }
  *pos = start + declared;
  return true;
}

// The checks that need the whole file; kParseAll only.
bool FinishImage(JpegImage* jpg) {
  // Replaces each table selector by a position in quant_tables: with tables of index 1 and 0 in
  // file order, selector 0 becomes position 1. This waits for EOI because a DQT may follow the
  // frame header. It must run only once, since it overwrites the selector, and the first table
  // with a matching index is taken.
  for (JpegFrameComponent& c : jpg->components) {
    const int selector = c.quant_ref;
    int found = -1;
    for (size_t i = 0; i < jpg->quant_tables.size(); ++i) {
      if (jpg->quant_tables[i].quant_table_index == selector) {
        found = static_cast<int>(i);
        break;
      }
    }
    if (found < 0) {
      return ParseFail(jpg, 36, "Quantization table with index ", selector,
                       " not found.");
    }
    c.quant_ref = found;
  }
  if (jpg->huffman_tables.empty()) {
    return ParseFail(jpg, 35, "Need at least one Huffman code table.");
  }
  if (jpg->huffman_tables.size() > 511) {
    return ParseFail(jpg, 35, "Too many Huffman tables.");
  }
  return true;
}

}  // namespace

bool ParseFrameHeader(const uint8_t* data, uint32_t length, JpegParseMode mode,
                      uint32_t* pos, JpegImage* jpg) {
  // A non-zero width doubles as the sign that a frame header was seen, which works because a width
  // of 0 is refused before it is stored. The caller therefore has to pass an image whose width is
  // still 0.
  if (jpg->width != 0) return ParseFail(jpg, 30, "Duplicate SOF marker.");
  const uint32_t start = *pos;
  // The fixed part: length 2, precision 1, height 2, width 2, component count 1. Each component
  // then adds 3 bytes.
  if (!HaveBytes(start, 8, length, jpg)) return false;
  const uint32_t declared = ReadBigEndian16(data + start);
  const int precision = data[start + 2];
  const int height = static_cast<int>(ReadBigEndian16(data + start + 3));
  const int width = static_cast<int>(ReadBigEndian16(data + start + 5));
  const int num_components = data[start + 7];
  if (precision != 8) return ParseFail(jpg, 7, "Invalid ", "precision", ": ", precision);
  if (height == 0) return ParseFail(jpg, 9, "Invalid ", "height", ": ", 0);
  if (width == 0) return ParseFail(jpg, 8, "Invalid ", "width", ": ", 0);
  if (num_components < 1 || num_components > 4) {
    return ParseFail(jpg, 10, "Invalid ", "num_components", ": ", num_components);
  }
  uint32_t p = start + 8;
  if (!HaveBytes(p, 3 * num_components, length, jpg)) return false;
  jpg->width = width;
  jpg->height = height;
  jpg->components.resize(num_components);
  std::bitset<256> ids_seen;
  for (JpegFrameComponent& c : jpg->components) {
    const int id = data[p];
    const int factors = data[p + 1];
    if (ids_seen[id]) return ParseFail(jpg, 32, "Duplicate ID ", id, " in SOF.");
    ids_seen[id] = true;
    if ((factors >> 4) == 0) return ParseFail(jpg, 11, "Invalid ", "h_samp_factor", ": ", 0);
    if ((factors & 0x0F) == 0) return ParseFail(jpg, 11, "Invalid ", "v_samp_factor", ": ", 0);
    c.id = id;
    c.h_samp_factor = factors >> 4;
    c.v_samp_factor = factors & 0x0F;
    c.quant_ref = data[p + 2];
    if (c.h_samp_factor > jpg->h_samp_max) jpg->h_samp_max = c.h_samp_factor;
    if (c.v_samp_factor > jpg->v_samp_max) jpg->v_samp_max = c.v_samp_factor;
    p += 3;
  }
  // An MCU spans 8 times the largest sampling factor, so these counts must wait until the loop
  // above has seen every component. Width 17 with a maximum factor of 2 gives (17 + 15) / 16 = 2
  // MCUs.
  jpg->mcus_across = (width + 8 * jpg->h_samp_max - 1) / (8 * jpg->h_samp_max);
  jpg->mcus_down = (height + 8 * jpg->v_samp_max - 1) / (8 * jpg->v_samp_max);
  for (JpegFrameComponent& c : jpg->components) {
    // Each factor must divide the maximum: 1 and 2 may be mixed, while 2 beside 3 is refused.
    if (jpg->h_samp_max % c.h_samp_factor != 0 ||
        jpg->v_samp_max % c.v_samp_factor != 0) {
      return ParseFail(jpg, 20, "Non-integral subsampling ratios.");
    }
    // Dimensions are padded to whole MCUs, so they can exceed the blocks that a scan of this
    // component alone codes.
    c.blocks_across = jpg->mcus_across * c.h_samp_factor;
    c.blocks_down = jpg->mcus_down * c.v_samp_factor;
    const uint64_t block_count =
        static_cast<uint64_t>(c.blocks_across) * static_cast<uint64_t>(c.blocks_down);
    // Checked before the allocation below. The limit of 2^21 blocks, at 64 values of two bytes,
    // keeps one component's coefficients within 256 MiB.
    if (block_count > 0x200000) return ParseFail(jpg, 41, "Image too large.");
    c.block_count = static_cast<int32_t>(block_count);
    if (mode == kParseAll) c.coefficients.resize(block_count * 64, 0);
  }
  *pos = p;
  // Holds only when the declared length is 8 + 3 per component, such as 17 for three components.
  if (p - start != declared) return FailMarkerLength(jpg, declared, p - start);
  return true;
}

bool ParseHuffmanSegment(const uint8_t* data, uint32_t length,
                         JpegParseMode mode, HuffmanLookupEntry* dc_lookup,
                         HuffmanLookupEntry* ac_lookup, uint32_t* pos,
                         JpegImage* jpg) {
  const uint32_t start = *pos;
  if (!HaveBytes(start, 2, length, jpg)) return false;
  const uint32_t declared = ReadBigEndian16(data + start);
  const uint64_t end = static_cast<uint64_t>(start) + declared;
  uint32_t p = start + 2;
  if (declared == 2) return ParseFail(jpg, 37, "DHT marker: no Huffman table found");
  if (declared < 2) return FailMarkerLength(jpg, declared, p - start);
  // One class byte and 16 counts. The loop reads these without further tests, relying on this
  // check for the first table and on the one at the loop's end for each later table.
  if (!HaveBytes(p, 17, length, jpg)) return false;
  while (p < end) {
    const int tc = data[p++];
    // The mask leaves 0x00..0x03 and 0x10..0x13, so the low nibble selects one of the four slots
    // that ParseJpeg provides per class.
    if ((tc & 0xEC) != 0) {
      const int index = (tc & 0x10) != 0 ? tc - 16 : tc;
      return ParseFail(jpg, 16, "Invalid ", "huffman_index", ": ", index);
    }
    const bool is_dc = (tc & 0x10) == 0;
    JpegHuffmanTable table;
    table.class_and_index = tc;
    int total = 0;
    // Starting at 1 gives a table without symbols a one-bit sentinel, the single-entry case that
    // BuildHuffmanLookup treats specially.
    int max_len = 1;
    for (int len = 1; len <= 16; ++len) {
      const int count = data[p++];
      table.length_counts[len] = count;
      total += count;
      if (len >= 2 && count > 0) max_len = len;
    }
    // DC values must be distinct and at most 11, so more than 12 can't be valid. For AC, the limit
    // of 256 leaves the last of the 257 symbol entries for the sentinel.
    if (total > (is_dc ? 12 : 256)) {
      return ParseFail(jpg, 21, "Invalid ", "total_count", ": ", total);
    }
    if (!HaveBytes(p, total, length, jpg)) return false;
    std::bitset<256> values_seen;
    for (int i = 0; i < total; ++i) {
      const int value = data[p++];
      if (is_dc && value > 11) {
        return ParseFail(jpg, 21, "Invalid ", "value", ": ", static_cast<char>(value));
      }
      if (values_seen[value]) {
        return ParseFail(jpg, 21, "Duplicate Huffman code value ",
                         static_cast<char>(value));
      }
      values_seen[value] = true;
      table.symbols[i] = value;
    }
    // The sentinel takes a code the table leaves free: the all-ones code at
    // max_len of an otherwise complete code (T.81 C: codes of all 1-bits are
    // reserved).
    uint32_t code_space = 1u << (16 - max_len);
    // Space is measured in 16-bit code points, so a code of length len takes 2^(16 - len). One
    // code each of length 1 and 2 plus the sentinel at length 2 gives 32768 + 16384 + 16384 =
    // 65536, a complete code. A second code of length 2 would exceed that and be refused.
    for (int len = 1; len <= 16; ++len) {
      code_space += static_cast<uint32_t>(table.length_counts[len]) << (16 - len);
    }
    if (code_space > 65536) return ParseFail(jpg, 21, "Invalid Huffman code lengths.");
    // Follows the sum above, which already started with the sentinel's share; adding it earlier
    // would count it twice.
    table.length_counts[max_len] += 1;
    table.symbols[total] = 256;

    // Entry 0 shows whether the slot was filled before: canonical codes start at zero, so the
    // first code or link of a built table lands there.
    HuffmanLookupEntry* slot =
        (is_dc ? dc_lookup : ac_lookup) + (tc & 0x0F) * kHuffmanSlotSize;
    // An incomplete code leaves code points unwritten; they must read as
    // "no code", not as whatever an earlier table put there.
    if (code_space < 65536 && slot[0].value != 0xFFFF) ResetHuffmanSlot(slot);
    // The other modes still validate and store the table but build no lookup, as they decode no
    // scans. A later table of the same class and index overwrites the slot, while huffman_tables
    // keeps both.
    if (mode == kParseAll &&
        !BuildHuffmanLookup(table.length_counts.data(), table.symbols.data(), slot)) {
      return ParseFail(jpg, 21, "Invalid Huffman code lengths.");
    }
    table.ends_segment = p == end;
    jpg->huffman_tables.push_back(std::move(table));
    // Refused here rather than after EOI, so that a file of endless tiny DHT
    // segments cannot grow memory without bound.
    if (jpg->huffman_tables.size() > 511) {
      return ParseFail(jpg, 35, "Too many Huffman tables.");
    }
    if (p < end && !HaveBytes(p, 17, length, jpg)) return false;
  }
  if (p != end) return FailMarkerLength(jpg, declared, p - start);
  *pos = p;
  return true;
}

bool ParseJpeg(const uint8_t* data, uint32_t length, JpegParseMode mode,
               JpegImage* jpg) {
  // The length is tested first, so that empty input is reported without reading data[0].
  if (length < 2 || data[0] != 0xFF) {
    const int b = length > 0 ? data[0] : 0;
    return ParseFail(jpg, 4, "Marker byte (0xff) expected,", " found: ", b,
                     " pos=", 0, " len=", length);
  }
  if (data[1] != 0xD8) {
    return ParseFail(jpg, 1, "Did not find expected SOI marker, actual=",
                     static_cast<int>(data[1]));
  }
  jpg->pad_bits.clear();
  // Four slots per class; every entry starts as "no code".
  std::vector<HuffmanLookupEntry> lookup(2 * 4 * kHuffmanSlotSize);
  HuffmanLookupEntry* dc_lookup = lookup.data();
  HuffmanLookupEntry* ac_lookup = lookup.data() + 4 * kHuffmanSlotSize;
  // Lives across all scans of the file; zero means that no plane has been coded yet at that
  // component and position.
  uint16_t plane_masks[4][64] = {};
  bool progressive = false;
  bool sof_seen = false;
  bool dri_seen = false;
  uint32_t pos = 2;
  for (;;) {
    if (pos + 1 < length) {
      const uint32_t next = FindKnownMarker(data, length, pos);
      // Bytes before the next known marker become one gap entry, with 0xFF holding its place in
      // the sequence. If no marker follows, the gap stops at length - 1 and the test below fails
      // on the one byte left, so input that ends without EOI is refused.
      if (next > pos) {
        jpg->marker_sequence.push_back(0xFF);
        AppendByteSpan(&jpg->gap_bytes, data + pos, next - pos);
        pos = next;
      }
    }
    if (static_cast<uint64_t>(pos) + 2 > length || data[pos] != 0xFF) {
      const int b = pos < length ? data[pos] : 0;
      return ParseFail(jpg, 4, "Marker byte (0xff) expected,", " found: ", b,
                       " pos=", pos, " len=", length);
    }
    const int marker = data[pos + 1];
    pos += 2;
    bool ok = true;
    switch (marker) {
      case 0xC0:
      case 0xC1:
      case 0xC2:
        progressive = marker == 0xC2;
        ok = ParseFrameHeader(data, length, mode, &pos, jpg);
        sof_seen = true;
        if (ok && mode == kParseFrameOnly) {
          // This return bypasses the push at the end of the loop, so the marker is recorded here;
          // the EOI case does the same.
          jpg->marker_sequence.push_back(static_cast<uint8_t>(marker));
          return true;
        }
        break;
      case 0xC4:
        ok = ParseHuffmanSegment(data, length, mode, dc_lookup, ac_lookup, &pos, jpg);
        break;
      case 0xDB:
        ok = ParseQuantSegment(data, length, &pos, jpg);
        break;
      case 0xDD:
        ok = ParseRestartInterval(data, length, &pos, &dri_seen, jpg);
        break;
      case 0xDA:
        // In the other modes the scan header and data fall to the gap search. Stuffed FF 00 pairs
        // don't end a gap, but restart markers do, so such a scan can yield several gaps with RST
        // entries between them.
        if (mode == kParseAll) {
          ok = DecodeScanData(data, length, dc_lookup, ac_lookup, plane_masks,
                              progressive, &pos, jpg);
        }
        break;
      case 0xD9:
        jpg->marker_sequence.push_back(0xD9);
        if (!sof_seen) return ParseFail(jpg, 2, "Missing SOF marker.");
        // Only a full parse keeps the bytes after EOI and resolves table references; otherwise
        // quant_ref still holds the frame header's selector.
        if (mode != kParseAll) return true;
        jpg->trailing_bytes.assign(reinterpret_cast<const char*>(data + pos),
                                   length - pos);
        return FinishImage(jpg);
      default:
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
          // Skipping payloads leaves them to the gap search.
          if (mode != kParseSkipPayloads) {
            ok = ParseMetadataSegment(data, length, marker, &pos, jpg);
          }
        }
        // D0..D7 between segments: the marker alone.
        break;
    }
    if (!ok) return false;
    // Reached only when the segment parsed, so a failing marker is not in the sequence. A gap
    // before the marker was pushed earlier, which keeps file order.
    jpg->marker_sequence.push_back(static_cast<uint8_t>(marker));
  }
}

}  // namespace vorpex
