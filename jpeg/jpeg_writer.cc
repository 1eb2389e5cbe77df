/*
 * Turns a JPEG model back into file bytes and pushes them through a caller's sink. A marker list
 * drives the work: each marker byte selects a segment writer, and segments with stored content
 * take the next entry of their own list, so list order and marker order must agree. Huffman
 * segments also fill the DC and AC code tables that later scans encode with, which is why tables
 * have to precede their scan. When the recorded layout is not used, a baseline one is made up
 * first, with Huffman tables counted from the coefficients, and then runs through the same loop.
 */
#include "jpeg/jpeg_writer.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "jpeg/huffman_code.h"
#include "jpeg/scan_encoder.h"
#include "jpeg/writer_output.h"

namespace vorpex {
namespace {

// A single sink call with no retry, so a short count is a failure at once. It serves the short
// fixed arrays; data whose size comes from the model goes through WriteAll.
bool WriteBytes(ByteSink sink, void* context, const uint8_t* bytes,
                int32_t length) {
  return sink(context, bytes, length) == length;
}

bool WriteString(ByteSink sink, void* context, std::string_view s) {
  return WriteAll(sink, context, reinterpret_cast<const uint8_t*>(s.data()),
                  static_cast<uint32_t>(s.size()));
}

// High byte first, as JPEG stores its 16-bit fields: 300 goes out as 0x01 0x2C. Bits above the low
// 16 are dropped.
void PutBigEndian16(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

// One DHT segment: the tables from *next up to the first that ends a
// segment. Each fills its writer slot as it goes out.
bool WriteHuffmanSegment(const std::vector<JpegHuffmanTable>& tables,
                         size_t* next, WriterCodeTable* dc_set,
                         WriterCodeTable* ac_set, ByteSink sink,
                         void* context) {
  // The length field precedes the tables, so this pass adds up sizes without moving *next. It also
  // checks every table the second pass will visit, which lets that one index length_counts up to
  // 16.
  uint32_t length = 2;
  for (size_t i = *next; i < tables.size(); ++i) {
    const JpegHuffmanTable& t = tables[i];
    if (t.length_counts.size() < 17) return false;
    int64_t codes = 0;
    for (int32_t c : t.length_counts) codes += c;
    if (codes < 0 || codes > 257) return false;
    // One class byte, 16 counts and codes - 1 symbols, since the sentinel is not written. With 12
    // real symbols codes is 13 and the table takes 29 bytes.
    length += 16 + static_cast<uint32_t>(codes);
    if (t.ends_segment) break;
  }
  std::vector<uint8_t> segment = {0xFF, 0xC4};
  PutBigEndian16(&segment, length);
  do {
    // Reached when the list is empty or its last table does not end a segment. Nothing has gone to
    // the sink by then, as the segment is sent only when complete.
    if (*next >= tables.size()) return false;
    const JpegHuffmanTable& t = tables[(*next)++];
    // Bit 4 selects AC and the low two bits the slot: 17 gives AC slot 1, 1 gives DC slot 1. A
    // later table for the same slot replaces the earlier one, so a scan sees the tables in force
    // at its place in the file.
    WriterCodeTable* slot = (t.class_and_index & 16)
                                ? &ac_set[(t.class_and_index - 16) & 3]
                                : &dc_set[t.class_and_index & 3];
    if (!BuildWriterCodeTable(t, slot)) return false;
    segment.push_back(static_cast<uint8_t>(t.class_and_index));
    // The sentinel is one of the longest codes, so the longest used length is written one lower.
    // Counts of 1 at length 2 and 3 at length 4 go out as 1 and 2.
    int sentinel_len = 0;
    for (int len = 16; len >= 1; --len) {
      if (t.length_counts[len] != 0) {
        sentinel_len = len;
        break;
      }
    }
    int symbols = 0;
    for (int32_t c : t.length_counts) symbols += c;
    for (int len = 1; len <= 16; ++len) {
      const int count = t.length_counts[len] - (len == sentinel_len ? 1 : 0);
      segment.push_back(static_cast<uint8_t>(count));
    }
    // Stops one short of the total because the sentinel is the last symbol in the list.
    for (int i = 0; i + 1 < symbols && i < 257; ++i) {
      segment.push_back(static_cast<uint8_t>(t.symbols[i]));
    }
    if (t.ends_segment) break;
  } while (true);
  return WriteAll(sink, context, segment.data(),
                  static_cast<uint32_t>(segment.size()));
}

bool WriteQuantSegment(const std::vector<JpegQuantMatrix>& tables,
                       size_t* next, ByteSink sink, void* context) {
  uint32_t length = 2;
  for (size_t i = *next; i < tables.size(); ++i) {
    // One precision and index byte, then 64 values of one byte or of two.
    length += tables[i].precision == 0 ? 65 : 129;
    if (tables[i].ends_segment) break;
  }
  std::vector<uint8_t> segment = {0xFF, 0xDB};
  PutBigEndian16(&segment, length);
  do {
    if (*next >= tables.size()) return false;
    const JpegQuantMatrix& q = tables[(*next)++];
    if (q.quant_values.size() < 64) return false;
    segment.push_back(static_cast<uint8_t>(q.precision * 16 + q.quant_table_index));
    for (int k = 0; k < 64; ++k) {
      // The model keeps the values in natural order while the segment lists them in zigzag order.
      const int32_t v = q.quant_values[kZigzagToNatural[k]];
      if (q.precision == 0) {
        segment.push_back(static_cast<uint8_t>(v));
      } else {
        PutBigEndian16(&segment, static_cast<uint32_t>(v));
      }
    }
    if (q.ends_segment) break;
  } while (true);
  return WriteAll(sink, context, segment.data(),
                  static_cast<uint32_t>(segment.size()));
}

// Where the made-up layout differs from the recorded one.
struct Layout {
  std::vector<uint8_t> markers;
  std::vector<JpegScan> synthetic_scans;
  std::vector<JpegHuffmanTable> synthetic_tables;
};

// Lists marker bytes without their 0xFF prefix. Tables come before the scan because the writer
// loop needs them filled by then; the single 0xC4 is enough, as the four made-up tables share one
// segment.
void BuildSyntheticLayout(const JpegImage& jpg, Layout* layout) {
  for (size_t i = 0; i < jpg.app_segments.size(); ++i) {
    const std::string_view app = jpg.app_segments[i];
    layout->markers.push_back(app.empty() ? 0xE0 : static_cast<uint8_t>(app[0]));
  }
  layout->markers.insert(layout->markers.end(), jpg.comment_segments.size(), 0xFE);
  layout->markers.insert(layout->markers.end(), jpg.quant_tables.size(), 0xDB);
  for (uint8_t m : {0xC0, 0xC4, 0xDA, 0xD9}) layout->markers.push_back(m);
  JpegScan scan;
  scan.Se = 63;
  for (size_t i = 0; i < jpg.components.size(); ++i) {
    // Component 0 uses table 0 and the others share table 1, the same split by which
    // BuildBaselineHuffmanTables counts symbols.
    const int32_t table = i == 0 ? 0 : 1;
    scan.scan_components.push_back({static_cast<int32_t>(i), table, table});
  }
  layout->synthetic_scans.push_back(scan);
  BuildBaselineHuffmanTables(jpg, &layout->synthetic_tables);
}

}  // namespace

bool WriteFrameHeader(const JpegImage& jpg, uint8_t marker, ByteSink sink,
                      void* context) {
  const size_t n = jpg.components.size();
  std::vector<uint8_t> segment = {0xFF, marker};
  // Two length bytes, one for precision, four for the dimensions, one for the component count,
  // then three per component: 17 for three components.
  PutBigEndian16(&segment, static_cast<uint32_t>(8 + 3 * n));
  segment.push_back(8);
  PutBigEndian16(&segment, static_cast<uint32_t>(jpg.height));
  PutBigEndian16(&segment, static_cast<uint32_t>(jpg.width));
  segment.push_back(static_cast<uint8_t>(n));
  for (const JpegFrameComponent& c : jpg.components) {
    // quant_ref is a position in quant_tables, whereas the file needs the index that table was
    // declared with, so it is range-checked and then translated.
    if (c.quant_ref < 0 ||
        static_cast<size_t>(c.quant_ref) >= jpg.quant_tables.size()) {
      return false;
    }
    segment.push_back(static_cast<uint8_t>(c.id));
    segment.push_back(static_cast<uint8_t>(c.h_samp_factor * 16 + c.v_samp_factor));
    segment.push_back(
        static_cast<uint8_t>(jpg.quant_tables[c.quant_ref].quant_table_index));
  }
  return WriteAll(sink, context, segment.data(),
                  static_cast<uint32_t>(segment.size()));
}

void BuildBaselineHuffmanTables(const JpegImage& jpg,
                                std::vector<JpegHuffmanTable>* tables) {
  // Real symbols count 2, the sentinel 1: it is then the rarest and so gets
  // the longest code, the all-ones code a DHT segment leaves out.
  uint32_t histograms[4][257] = {};
  int16_t prediction[4] = {0, 0, 0, 0};
  const size_t num_comps = std::min<size_t>(jpg.components.size(), 4);
  // Blocks are visited in interleaved MCU order because each DC value is coded as the difference
  // from the component's previous block; another order would count other differences. The
  // prediction is never reset, as the made-up layout has no restart markers.
  for (int32_t my = 0; my < jpg.mcus_down; ++my) {
    for (int32_t mx = 0; mx < jpg.mcus_across; ++mx) {
      for (size_t ci = 0; ci < num_comps; ++ci) {
        const JpegFrameComponent& c = jpg.components[ci];
        uint32_t* dc_hist = histograms[ci == 0 ? 0 : 1];
        uint32_t* ac_hist = histograms[ci == 0 ? 2 : 3];
        for (int32_t iy = 0; iy < c.v_samp_factor; ++iy) {
          for (int32_t ix = 0; ix < c.h_samp_factor; ++ix) {
            // With 2x2 sampling and blocks_across 4, mx = 1, my = 1, iy = 1, ix = 0 gives (2 + 1)
            // * 4 + 2 = block 14, whose coefficients start at 896.
            const int64_t block =
                (int64_t{my} * c.v_samp_factor + iy) * c.blocks_across +
                int64_t{mx} * c.h_samp_factor + ix;
            // A model whose grid does not cover its MCUs is refused by the
            // scan writer; counting stops short of the end here.
            if (block < 0 || static_cast<uint64_t>(block + 1) * 64 >
                                 c.coefficients.size()) {
              continue;
            }
            const int16_t* coeffs = &c.coefficients[block * 64];
            const int diff = coeffs[0] - prediction[ci];
            prediction[ci] = coeffs[0];
            const uint32_t dc_mag = static_cast<uint32_t>(diff < 0 ? -diff : diff);
            // The symbol is the bit length of the difference: -5 has magnitude 5, binary 101, so
            // symbol 3. Zero is split off because __builtin_clz(0) is undefined.
            dc_hist[dc_mag == 0 ? 0 : 32 - __builtin_clz(dc_mag)] += 2;
            int run = 0;
            for (int k = 1; k < 64; ++k) {
              const int v = coeffs[kZigzagToNatural[k]];
              if (v == 0) {
                ++run;
                continue;
              }
              // A symbol holds a run of at most 15, so each full 16 zeros become one 0xF0. After
              // 35 zeros a value of 5 counts 0xF0 twice, then run 3 with size 3, symbol 0x33.
              if (run > 15) {
                ac_hist[0xF0] += 2 * (run / 16);
                run %= 16;
              }
              const uint32_t mag = static_cast<uint32_t>(v < 0 ? -v : v);
              ac_hist[run * 16 + 32 - __builtin_clz(mag)] += 2;
              run = 0;
            }
            // Trailing zeros of whatever length cost one end-of-block symbol; a block whose last
            // coefficient is nonzero has none.
            if (run > 0) ac_hist[0] += 2;
          }
        }
      }
    }
  }
  static const int32_t kClassAndIndex[4] = {0, 1, 16, 17};
  for (int i = 0; i < 4; ++i) {
    histograms[i][256] = 1;
    uint8_t depth[257] = {0};
    BuildLimitedHuffmanTree(histograms[i], 257, 16, depth);
    JpegHuffmanTable table;
    int pos = 0;
    // Symbols are listed by code length, then by value. The sentinel 256 is the highest value, so
    // among the longest codes it comes last, where the DHT writer expects to leave it off.
    for (int len = 1; len <= 16; ++len) {
      for (int s = 0; s < 257; ++s) {
        if (depth[s] != len) continue;
        ++table.length_counts[len];
        table.symbols[pos++] = s;
      }
    }
    table.class_and_index = kClassAndIndex[i];
    table.ends_segment = i == 3;
    tables->push_back(table);
  }
}

bool WriteJpegMarkers(const JpegImage& jpg, bool synthesise, ByteSink sink,
                      void* context) {
  // A model in this mode holds the finished file, so the bytes go out as they are and synthesise
  // has no effect.
  if (jpg.storage_mode == 1) {
    if (jpg.verbatim_jpeg == nullptr) return false;
    return WriteAll(sink, context, jpg.verbatim_jpeg, jpg.verbatim_jpeg_size);
  }
  static const uint8_t kSoi[2] = {0xFF, 0xD8};
  if (!WriteBytes(sink, context, kSoi, 2)) return false;

  WriterCodeTable dc_set[4];
  WriterCodeTable ac_set[4];
  InitCodeTables(dc_set);
  InitCodeTables(ac_set);

  // One cursor serves all scans, so each continues in pad_bits where the one before stopped.
  PadBitCursor pad;
  if (jpg.pad_bits_irregular) {
    pad.active = true;
    pad.next = jpg.pad_bits.data();
    pad.end = jpg.pad_bits.data() + jpg.pad_bits.size();
  }

  // Declared at function level because the references below may point into it for the whole loop.
  Layout layout;
  if (synthesise) BuildSyntheticLayout(jpg, &layout);
  const std::vector<uint8_t>& markers =
      synthesise ? layout.markers : jpg.marker_sequence;
  const std::vector<JpegScan>& scans =
      synthesise ? layout.synthetic_scans : jpg.scans;
  const std::vector<JpegHuffmanTable>& huffman_tables =
      synthesise ? layout.synthetic_tables : jpg.huffman_tables;

  // The parser decoded every scan with the interval in force where it
  // stood: none before the DRI segment.
  int32_t restart_interval = 0;
  bool progressive = false;
  size_t next_huffman = 0, next_quant = 0, next_app = 0, next_comment = 0,
         next_gap = 0, next_scan = 0;

  for (const uint8_t m : markers) {
    bool ok = true;
    switch (m) {
      case 0xC0:
      case 0xC1:
      case 0xC2:
        progressive = m == 0xC2;
        ok = WriteFrameHeader(jpg, m, sink, context);
        break;
      case 0xC9:
      case 0xCA:
        ok = WriteFrameHeader(jpg, m, sink, context);
        break;
      case 0xC4:
        ok = WriteHuffmanSegment(huffman_tables, &next_huffman, dc_set, ac_set,
                                 sink, context);
        break;
      case 0xDB:
        ok = WriteQuantSegment(jpg.quant_tables, &next_quant, sink, context);
        break;
      case 0xDD: {
        const uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04,
                                static_cast<uint8_t>(jpg.restart_interval >> 8),
                                static_cast<uint8_t>(jpg.restart_interval)};
        ok = WriteBytes(sink, context, dri, 6);
        if (!synthesise) restart_interval = jpg.restart_interval;
        break;
      }
      case 0xD0: case 0xD1: case 0xD2: case 0xD3:
      case 0xD4: case 0xD5: case 0xD6: case 0xD7: {
        const uint8_t rst[2] = {0xFF, m};
        ok = WriteBytes(sink, context, rst, 2);
        break;
      }
      case 0xDA:
        // The bound is tested before next_scan advances, so a marker without a scan left fails
        // instead of reading past the list. The other lists are guarded alike.
        ok = next_scan < scans.size() &&
             WriteScan(jpg, scans[next_scan++], progressive, dc_set, ac_set,
                       restart_interval, &pad, sink, context);
        break;
      // Writes nothing: the end marker goes out once after the loop, whether or not the list
      // contains it.
      case 0xD9:
        break;
      case 0xFE: {
        static const uint8_t kCom[2] = {0xFF, 0xFE};
        ok = next_comment < jpg.comment_segments.size() &&
             WriteBytes(sink, context, kCom, 2) &&
             WriteString(sink, context, jpg.comment_segments[next_comment++]);
        break;
      }
      case 0xFF:
        // Gap bytes are copied raw, with no marker in front; 0xFF in the list only marks their
        // place.
        ok = next_gap < jpg.gap_bytes.size() &&
             WriteString(sink, context, jpg.gap_bytes[next_gap++]);
        break;
      default:
        if (m >= 0xE0 && m <= 0xEF) {
          static const uint8_t kFf[1] = {0xFF};
          // The stored segment carries its own marker byte.
          ok = next_app < jpg.app_segments.size() &&
               WriteBytes(sink, context, kFf, 1) &&
               WriteString(sink, context, jpg.app_segments[next_app++]);
        } else {
          ok = false;
        }
        break;
    }
    if (!ok) return false;
  }
  static const uint8_t kEoi[2] = {0xFF, 0xD9};
  if (!WriteBytes(sink, context, kEoi, 2)) return false;
  return WriteString(sink, context, jpg.trailing_bytes);
}

bool WriteVerbatimJpeg(const JpegImage& jpg, ByteSink sink, void* context) {
  if (jpg.storage_mode != 1 || jpg.verbatim_jpeg == nullptr) return false;
  return WriteAll(sink, context, jpg.verbatim_jpeg, jpg.verbatim_jpeg_size);
}

bool SerializeJpeg(const JpegImage& jpg, ByteSink sink, void* context) {
  return WriteJpegMarkers(jpg, jpg.marker_sequence.empty(), sink, context);
}

}  // namespace vorpex
