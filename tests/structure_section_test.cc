// The bit packer and reader of the bit-field sections, and the structure
// section written and read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dec/container_reader.h"
#include "dec/section_bit_reader.h"
#include "dec/structure_reader.h"
#include "enc/encoder.h"
#include "enc/header_section.h"
#include "enc/section_bit_writer.h"
#include "enc/structure_section.h"
#include "jpeg/jpeg_parser.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

// Bits as written, one char '0'/'1' per bit, in writing order.
std::string BitString(const std::vector<uint8_t>& buffer, uint32_t n_bits) {
  std::string s;
  for (uint32_t p = 0; p < n_bits; ++p) {
    // Bit p lies in byte p / 8 at weight 2^(p % 8). For p = 10 that is bit 2 of byte 1.
    s += ((buffer[p >> 3] >> (p & 7)) & 1) ? '1' : '0';
  }
  return s;
}

TEST(SectionBitWriterTest, PacksLeastSignificantBitFirst) {
  std::vector<uint8_t> buffer(16, 0);
  uint32_t pos = 0;
  WriteBits(3, 5, &pos, buffer.data());   // 1 0 1
  // This field starts at bit 3 and crosses a byte boundary: its first five bits fill up byte 0 and
  // its sixth, the top 1 of 0x21, becomes bit 0 of byte 1.
  WriteBits(6, 0x21, &pos, buffer.data());  // 1 0 0 0 0 1
  // From bit 9 the field covers parts of three bytes: 7 bits in byte 1, 8 in byte 2 and 1 in byte
  // 3. The expression for v below puts them together with those shifts.
  WriteBits(16, 0xBEEF, &pos, buffer.data());
  EXPECT_EQ(pos, 25u);
  EXPECT_EQ(buffer[0], 0x0D);  // 101 + 10000 -> bits 0..7 = 1,0,1,1,0,0,0,0
  EXPECT_EQ(BitString(buffer, 9), "101100001");
  // The 16-bit field starts at bit 9.
  uint32_t v = (buffer[1] >> 1) | (buffer[2] << 7) | ((buffer[3] & 1) << 15);
  EXPECT_EQ(v, 0xBEEFu);
}

TEST(SectionBitWriterTest, StoreKeepsTheBytesAheadZeroWithoutPreZeroing) {
  // Garbage beyond the first byte: each store overwrites the 7 bytes after
  // the current one, so the content still comes out exact.
  std::vector<uint8_t> buffer(24, 0xAA);
  // The writer has to keep the bits already stored in the current byte, so the first byte must be
  // zero before the first write. With 0xAA left in it, old bits would mix with the new ones.
  buffer[0] = 0;
  uint32_t pos = 0;
  // Forty 3-bit fields make 120 bits, exactly 15 bytes. The check after the comparison loop
  // therefore looks at the whole of buffer[15], the first byte beyond the data, which started out
  // as 0xAA.
  for (int i = 0; i < 40; ++i) WriteBits(3, i & 7, &pos, buffer.data());
  std::vector<uint8_t> clean(24, 0);
  uint32_t pos2 = 0;
  for (int i = 0; i < 40; ++i) WriteBits(3, i & 7, &pos2, clean.data());
  for (uint32_t i = 0; i < (pos + 7) / 8; ++i) EXPECT_EQ(buffer[i], clean[i]) << i;
  // The unused high bits of the last byte are zero.
  EXPECT_EQ(buffer[pos / 8] >> (pos & 7), 0);
}

// `limit` is the largest number of value bits the code may carry, and `bits` is the expected
// output in writing order.
struct VarintCase {
  uint32_t value;
  int limit;
  const char* bits;
};

// Value bits go out lowest first, each behind a 1 flag, and a 0 flag ends the number: 2 becomes
// 1,0 then 1,1 then 0. At the limit the last bit needs no flag, since nothing can follow it: 4
// with limit 3 is 1,0 then 1,0 then a lone 1. With limit 0 nothing is written.
TEST(SectionBitWriterTest, InterleavedVarint) {
  const VarintCase cases[] = {
      {0, 28, "0"},
      {1, 28, "110"},
      {2, 28, "10110"},
      {3, 28, "11110"},
      // The limit-th bit comes alone; higher bits are dropped.
      {7, 3, "11111"},
      {15, 3, "11111"},
      {4, 3, "10101"},
      {5, 0, ""},
  };
  for (const VarintCase& c : cases) {
    std::vector<uint8_t> buffer(32, 0);
    uint32_t pos = 0;
    WriteInterleavedVarint(c.value, c.limit, &pos, buffer.data());
    EXPECT_EQ(BitString(buffer, pos), c.bits) << c.value << " limit " << c.limit;
  }
  // 28 significant bits cost 55.
  std::vector<uint8_t> buffer(32, 0);
  uint32_t pos = 0;
  WriteInterleavedVarint((1u << 28) - 1, 28, &pos, buffer.data());
  // 27 flagged pairs and one lone bit give 27 * 2 + 1 = 55, with no closing 0.
  EXPECT_EQ(pos, 55u);
}

// The arguments 8 and 4 are the chunk width and the largest number of chunks. Chunks go out lowest
// first, so 300 = 44 + 1 * 256 sends 44 and then 1, each with its low bit first.
TEST(SectionBitWriterTest, ChunkedVarint) {
  // 300 padding bits: 1, 8 bits of 44, 1, 8 bits of 1, 0.
  std::vector<uint8_t> buffer(32, 0);
  uint32_t pos = 0;
  WriteChunkedVarint(300, 8, 4, &pos, buffer.data());
  EXPECT_EQ(BitString(buffer, pos), "1" "00110100" "1" "10000000" "0");
  // No flag follows the last allowed chunk.
  pos = 0;
  // Going back to position 0 needs a cleared buffer, because a write keeps what the current byte
  // already holds.
  std::fill(buffer.begin(), buffer.end(), 0);
  WriteChunkedVarint(0xFFFFFFFFu, 8, 4, &pos, buffer.data());
  // Four chunks of one flag and 8 bits are 4 * 9 = 36 bits; a closing 0 would have made it 37.
  EXPECT_EQ(pos, 36u);
  pos = 0;
  std::fill(buffer.begin(), buffer.end(), 0);
  WriteChunkedVarint(0, 8, 4, &pos, buffer.data());
  // Zero has no chunk at all, just the closing flag.
  EXPECT_EQ(BitString(buffer, pos), "0");
}

// Writes fields of widths 1..16 and reads them back through sections of
// every size around the 40-byte tail, checkpointing as a section reader does.
TEST(SectionBitReaderTest, ReadsBackWhatTheWriterPackedAtEverySize) {
  // Field counts from 0 to 79 give sections from empty up to 670 bits, or 84 bytes, so both sides
  // of the 40-byte tail are covered. The 256-byte buffer leaves ample room for the writer's stores
  // past its position.
  for (int n_fields = 0; n_fields < 80; ++n_fields) {
    std::vector<uint8_t> buffer(256, 0);
    uint32_t pos = 0;
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    for (int i = 0; i < n_fields; ++i) {
      // 7 has no common factor with 16, so any 16 fields in a row use each width from 1 to 16
      // once, and the fields start at many different bit offsets.
      const uint32_t width = 1 + (i * 7) % 16;
      // The unsigned product wraps modulo 2^32 and scatters the bits. The mask cuts the value to
      // its width, so that the value read back can be compared with it directly.
      const uint32_t value = (i * 2654435761u) & ((1u << width) - 1);
      WriteBits(width, value, &pos, buffer.data());
      fields.push_back({width, value});
    }
    const size_t size = (pos + 7) / 8;
    // The copy ends at the last used byte, so the reader gets no spare zero bytes from the
    // writer's buffer.
    std::vector<uint8_t> section(buffer.begin(), buffer.begin() + size);
    SectionBitReader br;
    InitSectionBitReader(&br, section.data(), section.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      ASSERT_TRUE(SectionCheckpoint(&br));
      EXPECT_EQ(ReadSectionBits(&br, fields[i].first), fields[i].second)
          << "size " << size << " field " << i;
    }
    // The reader loads ahead of what it hands out, so this checks that its position counts
    // consumed bits and not loaded ones.
    EXPECT_EQ(SectionBitPosition(br), pos);
  }
}

// A section may run out before its fields do: the reader then supplies zeros for a short stretch,
// after which the checkpoint must fail. The sizes lie below, at, just above and well above the
// 40-byte tail.
TEST(SectionBitReaderTest, ZerosPastTheEndUntilMoreThanSevenBytesOver) {
  const std::vector<uint8_t> sizes_to_try = {1, 3, 40, 41, 90};
  for (uint8_t size : sizes_to_try) {
    // Real bytes are all 0xFF, so a zero can only come from beyond the end, and a real byte lost
    // or read twice shows up at once.
    std::vector<uint8_t> section(size, 0xFF);
    SectionBitReader br;
    InitSectionBitReader(&br, section.data(), section.size());
    for (int i = 0; i < size; ++i) {
      ASSERT_TRUE(SectionCheckpoint(&br));
      EXPECT_EQ(ReadSectionBits(&br, 8), 0xFFu);
    }
    // The window loads up to 4 bytes ahead of the bits consumed; the
    // checkpoint trips once more than 7 bytes past the end are loaded, so
    // a few bytes of zeros come first.
    int extra = 0;
    // The cap of 16 ends the loop even if the checkpoint never trips; the upper bound on `extra`
    // below then reports the failure.
    while (SectionCheckpoint(&br) && extra < 16) {
      EXPECT_EQ(ReadSectionBits(&br, 8), 0u);
      ++extra;
    }
    // The loop has already seen the checkpoint fail, so this second call also checks that the
    // failure lasts.
    EXPECT_FALSE(SectionCheckpoint(&br)) << int(size);
    EXPECT_GE(extra, 3) << int(size);
    EXPECT_LE(extra, 8) << int(size);
  }
}

TEST(SectionBitReaderTest, Varints) {
  std::vector<uint8_t> buffer(64, 0);
  uint32_t pos = 0;
  // (1 << 28) - 1 is the largest value the 28-bit form can carry; 300 needs a second chunk in the
  // chunked form.
  const uint32_t values[] = {0, 1, 2, 5, 300, (1u << 28) - 1, 123456};
  for (uint32_t v : values) WriteInterleavedVarint(v, 28, &pos, buffer.data());
  WriteInterleavedVarint(0xFFFF, 16, &pos, buffer.data());
  WriteInterleavedVarint(0x1FFFF, 16, &pos, buffer.data());  // top bit dropped
  for (uint32_t v : values) WriteChunkedVarint(v, 8, 4, &pos, buffer.data());
  WriteChunkedVarint(0xFFFFFFFFu, 8, 4, &pos, buffer.data());
  std::vector<uint8_t> section(buffer.begin(), buffer.begin() + (pos + 7) / 8);
  SectionBitReader br;
  InitSectionBitReader(&br, section.data(), section.size());
  for (uint32_t v : values) {
    ASSERT_TRUE(SectionCheckpoint(&br));
    // This reader takes no limit argument, so the 28 passed to the writer has to agree with the
    // limit built into the reader. The value with 28 one bits would expose a mismatch, as its last
    // bit has no flag.
    EXPECT_EQ(ReadInterleavedVarint(&br), v);
  }
  EXPECT_EQ(ReadBoundedInterleavedVarint(&br, 16), 0xFFFFu);
  // This is 0x1FFFF as written with limit 16: bit 16 was lost, so it reads the same as 0xFFFF.
  EXPECT_EQ(ReadBoundedInterleavedVarint(&br, 16), 0xFFFFu);
  // With a limit of 0 nothing may be consumed. The position check at the end of the test would
  // catch a stray bit taken here or by the chunked read with 0 chunks.
  EXPECT_EQ(ReadBoundedInterleavedVarint(&br, 0), 0u);
  for (uint32_t v : values) {
    ASSERT_TRUE(SectionCheckpoint(&br));
    EXPECT_EQ(ReadChunkedVarint(&br, 8, 4), v);
  }
  EXPECT_EQ(ReadChunkedVarint(&br, 8, 4), 0xFFFFFFFFu);
  EXPECT_EQ(ReadChunkedVarint(&br, 8, 0), 0u);
  EXPECT_EQ(SectionBitPosition(br), pos);
}

// ---------------------------------------------------------------------------
// Structure section.

JpegHuffmanTable StandardTable(int table_class, int index) {
  const StandardHuffmanTable& s = kStandardHuffmanTables[table_class][index];
  JpegHuffmanTable t;
  for (int i = 1; i <= 16; ++i) t.length_counts[i] = s.length_counts[i];
  for (int k = 0; k < s.symbol_count; ++k) t.symbols[k] = s.symbols[k];
  // `index` only chooses among the predefined tables and does not reach the slot number:
  // StandardTable(0, 1) yields class_and_index 0x00, and StandardTable(1, 0) yields 0x10.
  t.class_and_index = table_class << 4;
  t.ends_segment = true;
  return t;
}

// A table with `symbols` at the given code lengths (one length per symbol,
// non-decreasing), the sentinel added at the longest length.
JpegHuffmanTable ExplicitTable(int class_and_index,
                               const std::vector<int>& symbols,
                               const std::vector<int>& lengths) {
  JpegHuffmanTable t;
  t.class_and_index = class_and_index;
  t.ends_segment = true;
  // Starting at 1 gives a table without symbols a valid shape too: a lone sentinel with a 1-bit
  // code.
  int max_len = 1;
  for (size_t k = 0; k < symbols.size(); ++k) {
    t.symbols[k] = symbols[k];
    // The table stores counts per length, not a length per symbol, so symbols are tied to lengths
    // by their order alone. That is why `lengths` must not decrease.
    ++t.length_counts[lengths[k]];
    if (lengths[k] > max_len) max_len = lengths[k];
  }
  // 256 lies outside the byte range of real symbols and marks the sentinel. It counts as a code of
  // the longest length: symbols {0, 1, 2} at lengths {1, 2, 3} give the counts 1, 1, 2.
  t.symbols[symbols.size()] = 256;
  ++t.length_counts[max_len];
  return t;
}

// One grey 8x8 baseline frame: C4 DB C0 DA D9.
JpegImage MinimalImage() {
  JpegImage image;
  image.width = 8;
  image.height = 8;
  image.components.resize(1);
  image.components[0].id = 1;
  image.components[0].h_samp_factor = 1;
  image.components[0].v_samp_factor = 1;
  image.marker_sequence = {0xC4, 0xDB, 0xC0, 0xDA, 0xD9};
  // The image only has to be describable, not decodable: it has a DC table and no AC table,
  // although its scan runs up to coefficient 63.
  image.huffman_tables.push_back(StandardTable(0, 1));
  image.quant_tables.resize(1);
  JpegScan scan;
  scan.Se = 63;
  scan.scan_components.resize(1);
  image.scans.push_back(scan);
  return image;
}

std::vector<uint8_t> WriteSectionBytes(const JpegImage& image) {
  size_t room = 1 << 16;
  room += image.pad_bits.size() / 8 + image.marker_sequence.size() +
          image.huffman_tables.size() * 400;
  for (const JpegScan& scan : image.scans) {
    room += 8 * (scan.eob_flush_blocks.size() + scan.surplus_zero_runs.size());
    for (const SurplusZeroRun& run : scan.surplus_zero_runs) {
      room += 8 * static_cast<size_t>(run.zrl_count);
    }
  }
  for (std::string_view gap : image.gap_bytes) room += gap.size() + 5;
  std::vector<uint8_t> buffer(room, 0);
  uint32_t pos = 0;
  if (!WriteStructureSection(image, &pos, buffer.data())) return {};
  EXPECT_EQ(pos % 8, 0u);
  buffer.resize(pos / 8);
  return buffer;
}

// Reads a section into an image that holds what the header section would
// have given it.
bool ReadSectionInto(const std::vector<uint8_t>& section, const JpegImage& like,
                     JpegImage* out) {
  out->width = like.width;
  out->height = like.height;
  out->components.resize(like.components.size());
  // The block grid too: the reader bounds flush points and surplus runs by
  // the blocks a scan codes.
  uint32_t subsampling = 0;
  for (size_t i = 0; i < like.components.size(); ++i) {
    const JpegFrameComponent& c = like.components[i];
    const uint32_t h = c.h_samp_factor > 0 ? c.h_samp_factor - 1 : 0;
    const uint32_t v = c.v_samp_factor > 0 ? c.v_samp_factor - 1 : 0;
    subsampling |= (h << 4 | v) << (8 * i);
  }
  if (!SetupGeometry(subsampling, out)) return false;
  return ReadStructureSection(section.data(), section.size(), out);
}

// Every field that the structure section carries.
void ExpectSameStructure(const JpegImage& want, const JpegImage& got,
                         const std::string& name) {
  EXPECT_EQ(got.marker_sequence, want.marker_sequence) << name;
  bool has_restart = false;
  for (uint8_t m : want.marker_sequence) has_restart |= m == 0xDD;
  if (has_restart) {
    EXPECT_EQ(got.restart_interval, want.restart_interval) << name;
  }
  ASSERT_EQ(got.huffman_tables.size(), want.huffman_tables.size()) << name;
  for (size_t j = 0; j < want.huffman_tables.size(); ++j) {
    const JpegHuffmanTable& a = want.huffman_tables[j];
    const JpegHuffmanTable& b = got.huffman_tables[j];
    EXPECT_EQ(b.class_and_index, a.class_and_index) << name << " table " << j;
    EXPECT_EQ(b.ends_segment, a.ends_segment) << name << " table " << j;
    EXPECT_EQ(b.length_counts, a.length_counts) << name << " table " << j;
    int total = 0;
    for (int i = 1; i <= 16; ++i) total += a.length_counts[i];
    EXPECT_EQ(std::vector<int32_t>(b.symbols.begin(), b.symbols.begin() + total),
              std::vector<int32_t>(a.symbols.begin(), a.symbols.begin() + total))
        << name << " table " << j;
  }
  ASSERT_EQ(got.scans.size(), want.scans.size()) << name;
  for (size_t i = 0; i < want.scans.size(); ++i) {
    const JpegScan& a = want.scans[i];
    const JpegScan& b = got.scans[i];
    EXPECT_EQ(b.Ss, a.Ss) << name << " scan " << i;
    EXPECT_EQ(b.Se, a.Se) << name << " scan " << i;
    EXPECT_EQ(b.Ah, a.Ah) << name << " scan " << i;
    EXPECT_EQ(b.Al, a.Al) << name << " scan " << i;
    ASSERT_EQ(b.scan_components.size(), a.scan_components.size()) << name;
    for (size_t c = 0; c < a.scan_components.size(); ++c) {
      EXPECT_EQ(b.scan_components[c].comp_index, a.scan_components[c].comp_index);
      EXPECT_EQ(b.scan_components[c].dc_tbl_idx, a.scan_components[c].dc_tbl_idx);
      EXPECT_EQ(b.scan_components[c].ac_tbl_idx, a.scan_components[c].ac_tbl_idx);
    }
    EXPECT_EQ(b.eob_flush_blocks, a.eob_flush_blocks) << name << " scan " << i;
    EXPECT_EQ(testing::Runs(b.surplus_zero_runs), testing::Runs(a.surplus_zero_runs))
        << name << " scan " << i;
  }
  ASSERT_EQ(got.quant_tables.size(), want.quant_tables.size()) << name;
  for (size_t i = 0; i < want.quant_tables.size(); ++i) {
    EXPECT_EQ(got.quant_tables[i].quant_table_index,
              want.quant_tables[i].quant_table_index) << name;
    EXPECT_EQ(got.quant_tables[i].ends_segment, want.quant_tables[i].ends_segment)
        << name;
    EXPECT_EQ(got.quant_tables[i].precision, want.quant_tables[i].precision) << name;
  }
  ASSERT_EQ(got.components.size(), want.components.size()) << name;
  for (size_t i = 0; i < want.components.size(); ++i) {
    EXPECT_EQ(got.components[i].id, want.components[i].id) << name;
  }
  EXPECT_EQ(got.pad_bits_irregular, want.pad_bits_irregular) << name;
  if (want.pad_bits_irregular) {
    EXPECT_EQ(got.pad_bits, want.pad_bits) << name;
  }
  EXPECT_EQ(got.gap_bytes, want.gap_bytes) << name;
}

std::string SectionBitString(const std::vector<uint8_t>& section, uint32_t from,
                             uint32_t n) {
  std::string s;
  for (uint32_t p = from; p < from + n; ++p) {
    s += ((section[p >> 3] >> (p & 7)) & 1) ? '1' : '0';
  }
  return s;
}

// Gives the expected text of a fixed-width field, low bit first as WriteBits stores it:
// FieldBits(4, 6) is "001000".
std::string FieldBits(uint32_t value, uint32_t width) {
  std::string s;
  for (uint32_t i = 0; i < width; ++i) s += ((value >> i) & 1) ? '1' : '0';
  return s;
}

TEST(StructureSectionTest, MarkerCodesAndRestartInterval) {
  JpegImage image = MinimalImage();
  std::vector<uint8_t> section = WriteSectionBytes(image);
  ASSERT_FALSE(section.empty());
  // A marker is stored as its distance from 0xC0 in 6 bits: 0xC4 gives 4, 0xDB gives 27 and 0xD9,
  // which ends the list, gives 25. Five markers take 30 bits.
  EXPECT_EQ(SectionBitString(section, 0, 30),
            FieldBits(4, 6) + FieldBits(27, 6) + FieldBits(0, 6) +
                FieldBits(26, 6) + FieldBits(25, 6));
  // Then the last-table flag of the only table: no restart field.
  EXPECT_EQ(SectionBitString(section, 30, 1), "1");

  // Two DRI markers still carry one interval.
  image.marker_sequence = {0xDD, 0xC4, 0xDB, 0xDD, 0xC0, 0xDA, 0xD9};
  image.restart_interval = 0xBEEF;
  section = WriteSectionBytes(image);
  // Seven markers fill 7 * 6 = 42 bits, the interval follows in bits 42 to 57, and the table's
  // flag comes at bit 58. A second copy of the interval would move that flag.
  EXPECT_EQ(SectionBitString(section, 42, 16), FieldBits(0xBEEF, 16));
  EXPECT_EQ(SectionBitString(section, 58, 1), "1");
  JpegImage back;
  ASSERT_TRUE(ReadSectionInto(section, image, &back));
  ExpectSameStructure(image, back, "two DRI");
}

TEST(StructureSectionTest, StandardTablesTakeTheShortForm) {
  struct Case {
    int table_class;
    int index;
    // A last table has no ends_segment bit, because it must end its segment anyway. That makes its
    // short form 5 bits long instead of 6.
    bool last;
    const char* bits;  // after the last-table flag
  };
  // Index bits of the DHT, class, ends_segment (not for the last), then the
  // predefined flag and which of the two tables.
  const Case cases[] = {
      {0, 1, false, "00" "0" "1" "1" "1"},
      {0, 1, true, "00" "0" "1" "1"},
      {0, 0, true, "00" "0" "1" "0"},
      {1, 0, true, "00" "1" "1" "0"},
      {1, 1, false, "00" "1" "1" "1" "1"},
  };
  for (const Case& c : cases) {
    JpegHuffmanTable table = StandardTable(c.table_class, c.index);
    std::vector<uint8_t> buffer(64, 0);
    uint32_t pos = 0;
    ASSERT_TRUE(WriteHuffmanTableBits(table, c.last, &pos, buffer.data()));
    EXPECT_EQ(SectionBitString(buffer, 0, pos), c.bits)
        << c.table_class << "," << c.index;
  }
}

// The tables as cjpeg writes them into its files, sentinel added, must be
// the ones the short form names: checks the constants against real DHT
// segments, without our parser.
TEST(StructureSectionTest, StandardTablesEqualThoseOfCjpegFiles) {
  const std::string bytes =
      testing::ReadFileBytes(testing::TestDataDir() + "/colour_420.jpg");
  ASSERT_GT(bytes.size(), 4u);
  const uint8_t* d = reinterpret_cast<const uint8_t*>(bytes.data());
  int tables_seen = 0;
  // The walk starts after the two SOI bytes and needs four readable bytes for a marker and its
  // length.
  for (size_t p = 2; p + 4 <= bytes.size() && d[p] == 0xFF;) {
    const uint8_t marker = d[p + 1];
    const size_t len = (d[p + 2] << 8) | d[p + 3];
    // After the scan header comes entropy-coded data without a length field, so segments cannot be
    // followed any further. The tables sought here come before it.
    if (marker == 0xDA) break;
    if (marker == 0xC4) {
      size_t q = p + 4;
      // One DHT segment may hold several tables, each of 1 + 16 + total bytes. The segment ends at
      // p + 2 + len, since the length counts its own two bytes but not the marker.
      while (q < p + 2 + len) {
        JpegHuffmanTable t;
        t.class_and_index = d[q];
        int total = 0;
        int max_len = 1;
        for (int i = 1; i <= 16; ++i) {
          t.length_counts[i] = d[q + i];
          total += d[q + i];
          // The file has no sentinel, so the longest length in use is noted here and the sentinel
          // is added to it below, the same shape ExplicitTable builds.
          if (d[q + i] != 0) max_len = i;
        }
        for (int k = 0; k < total; ++k) t.symbols[k] = d[q + 17 + k];
        t.symbols[total] = 256;
        ++t.length_counts[max_len];
        t.ends_segment = true;
        std::vector<uint8_t> buffer(64, 0);
        uint32_t pos = 0;
        ASSERT_TRUE(WriteHuffmanTableBits(t, true, &pos, buffer.data()));
        // 5 bits is the size of the short form for a last table: two index bits, the class, the
        // predefined flag and the choice of table. The explicit form needs 4 bits for its longest
        // length alone on top of the first four, so a table that differs from the constants cannot
        // pass.
        EXPECT_EQ(pos, 5u) << "table " << std::hex << t.class_and_index;
        ++tables_seen;
        q += 17 + total;
      }
    }
    p += 2 + len;
  }
  // A colour file has a DC and an AC table for luma and the same pair for chroma.
  EXPECT_EQ(tables_seen, 4);
}

TEST(StructureSectionTest, ExplicitDcTable) {
  JpegHuffmanTable table = ExplicitTable(0x01, {0, 1, 2}, {1, 2, 3});
  table.ends_segment = true;
  std::vector<uint8_t> buffer(64, 0);
  uint32_t pos = 0;
  ASSERT_TRUE(WriteHuffmanTableBits(table, false, &pos, buffer.data()));
  // After index 1, class, ends_segment and the explicit flag comes the longest length less one, 3
  // - 1 = 2. Counts follow, each in a field sized by how many codes still fit: of 8 units of 2^-3
  // the sentinel takes 1, leaving 7, then 3, then 1, so each bound is 1 and each field 1 bit. The
  // final zeros are ranks: each symbol is first in the list of those left.
  EXPECT_EQ(SectionBitString(buffer, 0, pos),
            "10" "0" "1" "0" + FieldBits(2, 4) + "111" "000");
}

// Tables written and read back through a whole section.
TEST(StructureSectionTest, HuffmanTablesRoundTrip) {
  std::vector<int> all_ac(256);
  std::vector<int> all_ac_lengths(256);
  for (int k = 0; k < 256; ++k) {
    all_ac[k] = 255 - k;
    // The lengths must leave room for the sentinel. In units of 2^-12 the codes take 2048 + 1024 +
    // 2 * 256 + 64 * 4 + 188 = 4028, and the sentinel makes it 4029 of 4096.
    all_ac_lengths[k] = k < 1 ? 1 : (k < 2 ? 2 : (k < 4 ? 4 : (k < 68 ? 10 : 12)));
  }
  struct Case {
    const char* name;
    JpegHuffmanTable table;
  };
  const Case cases[] = {
      {"no codes", ExplicitTable(0x00, {}, {})},
      {"one DC code", ExplicitTable(0x02, {7}, {1})},
      {"DC up to 15", ExplicitTable(0x03, {15, 14, 0}, {2, 2, 3})},
      // Twelve symbols use up the DC limit: the next length has bound 0
      // and carries no field.
      {"DC limit reached",
       ExplicitTable(0x00, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                     {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4})},
      {"AC with 16-bit codes", ExplicitTable(0x11, {0, 1, 0xF0}, {1, 16, 16})},
      // Every AC symbol: the width schedule runs down to 0.
      {"all 256 AC symbols", ExplicitTable(0x10, all_ac, all_ac_lengths)},
  };
  for (const Case& c : cases) {
    JpegImage image = MinimalImage();
    image.huffman_tables = {StandardTable(1, 0), c.table};
    // The marker sequence has a single 0xC4, so both tables share one segment and only the second
    // ends it. This also puts the table under test after another one, in the last position.
    image.huffman_tables[0].ends_segment = false;
    std::vector<uint8_t> section = WriteSectionBytes(image);
    ASSERT_FALSE(section.empty()) << c.name;
    JpegImage back;
    ASSERT_TRUE(ReadSectionInto(section, image, &back)) << c.name;
    ExpectSameStructure(image, back, c.name);
  }
}

TEST(StructureSectionTest, HuffmanTableWriterRefusals) {
  struct Case {
    const char* name;
    JpegHuffmanTable table;
    bool last;
  };
  // This is refused only in last position: the last table has no ends_segment bit, so an open
  // segment there could not be expressed.
  JpegHuffmanTable not_ending = StandardTable(0, 1);
  not_ending.ends_segment = false;
  JpegHuffmanTable no_counts;
  no_counts.ends_segment = true;
  JpegHuffmanTable count_zero = ExplicitTable(0x00, {1}, {2});
  count_zero.length_counts[0] = 1;
  JpegHuffmanTable over_full = ExplicitTable(0x00, {1, 2}, {1, 2});
  over_full.length_counts[1] = 2;  // two 1-bit codes leave no room
  JpegHuffmanTable no_sentinel = ExplicitTable(0x00, {1, 2}, {2, 2});
  // This overwrites the 256 that ExplicitTable put after the two symbols. The counts still promise
  // three codes, so the third would be an ordinary symbol.
  no_sentinel.symbols[2] = 3;
  const Case cases[] = {
      {"last table not ending its segment", not_ending, true},
      {"no counts", no_counts, false},
      {"count at length 0", count_zero, false},
      {"over-full", over_full, false},
      {"no sentinel after the symbols", no_sentinel, false},
      {"repeated symbol", ExplicitTable(0x00, {1, 1}, {2, 2}), false},
      {"DC symbol above 15", ExplicitTable(0x00, {16}, {2}), false},
      {"more than 12 DC symbols",
       ExplicitTable(0x00, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                     {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}),
       false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(512, 0);
    uint32_t pos = 0;
    EXPECT_FALSE(WriteHuffmanTableBits(c.table, c.last, &pos, buffer.data()))
        << c.name;
  }
}

TEST(StructureSectionTest, ScanRecords) {
  JpegScan scan;
  scan.Ss = 1;
  scan.Se = 5;
  scan.Ah = 2;
  scan.Al = 1;
  scan.scan_components = {{2, 1, 3}};
  scan.eob_flush_blocks = {0, 1, 5};
  scan.surplus_zero_runs = {{5, 2}, {9, 1}};
  std::vector<uint8_t> buffer(64, 0);
  uint32_t pos = 0;
  ASSERT_TRUE(WriteScanInfoBits(scan, &pos, buffer.data()));
  const std::string head = FieldBits(1, 6) + FieldBits(5, 6) + FieldBits(2, 4) +
                           FieldBits(1, 4) + FieldBits(0, 2) + FieldBits(2, 2) +
                           FieldBits(1, 2) + FieldBits(3, 2);
  EXPECT_EQ(SectionBitString(buffer, 0, pos),
            head + "10" "10" "111110" "0" +
                "1" "1110110" "1" "0" "1" "1010110" "0");

  // Read back: the surplus distances 5, 0, 4 give (5, 2) and (9, 1).
  std::vector<uint8_t> section(buffer.begin(), buffer.begin() + (pos + 7) / 8);
  SectionBitReader br;
  InitSectionBitReader(&br, section.data(), section.size());
  // Ten blocks for the lone component 2 of an 80x8 frame.
  JpegImage frame;
  frame.width = 80;
  frame.height = 8;
  frame.components.resize(3);
  ASSERT_TRUE(SetupGeometry(0, &frame));
  JpegScan back;
  ASSERT_TRUE(ReadScanInfoBits(&br, frame, &back));
  EXPECT_EQ(back.eob_flush_blocks, scan.eob_flush_blocks);
  EXPECT_EQ(testing::Runs(back.surplus_zero_runs),
            (std::vector<SurplusZeroRun>{{5, 2}, {9, 1}}));
  EXPECT_EQ(back.scan_components[0].comp_index, 2);
  EXPECT_EQ(back.scan_components[0].ac_tbl_idx, 3);

  // A surplus run at block 0 starts with distance 0.
  scan.surplus_zero_runs = {{0, 3}, {7, 1}};
  scan.eob_flush_blocks.clear();
  scan.scan_components = {{0, 1, 3}};
  JpegImage image = MinimalImage();
  image.width = 64;  // eight blocks
  image.scans = {scan};
  JpegImage read;
  ASSERT_TRUE(ReadSectionInto(WriteSectionBytes(image), image, &read));
  ExpectSameStructure(image, read, "surplus at block 0");
}

TEST(StructureSectionTest, ColorIds) {
  struct Case {
    std::vector<int> ids;
    int code;
  };
  // Codes 0 to 2 stand for three exact id lists. A different order, an extra id or a missing one
  // gives code 3, where the ids themselves must be in the section, as the round trip below
  // confirms.
  const Case cases[] = {
      {{1, 2, 3}, 0}, {{1}, 1},       {{82, 71, 66}, 2}, {{1, 2, 3, 4}, 3},
      {{2}, 3},       {{1, 3, 2}, 3}, {{0, 1, 2}, 3},    {{1, 2}, 3},
  };
  for (const Case& c : cases) {
    JpegImage image = MinimalImage();
    image.components.resize(c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) image.components[i].id = c.ids[i];
    EXPECT_EQ(ComputeColorId(image.components), c.code);
    std::vector<uint8_t> section = WriteSectionBytes(image);
    JpegImage back;
    ASSERT_TRUE(ReadSectionInto(section, image, &back));
    ExpectSameStructure(image, back, "ids");
  }
}

// ColorId codes as the reader meets them against the header's components.
TEST(StructureSectionTest, ColorIdAgainstComponentCount) {
  JpegImage three = MinimalImage();
  three.components.resize(3);
  three.components[0].id = 1;
  three.components[1].id = 2;
  three.components[2].id = 3;
  const std::vector<uint8_t> code0 = WriteSectionBytes(three);
  // ColorId 0 over four components names the first three only.
  JpegImage four;
  four.width = four.height = 8;
  four.components.resize(4);
  // Set before reading, so the check on 77 shows that the fourth id is left alone and not reset.
  four.components[3].id = 77;
  ASSERT_TRUE(ReadStructureSection(code0.data(), code0.size(), &four));
  EXPECT_EQ(four.components[0].id, 1);
  EXPECT_EQ(four.components[2].id, 3);
  EXPECT_EQ(four.components[3].id, 77);

  three.components[0].id = 82;
  three.components[1].id = 71;
  three.components[2].id = 66;
  const std::vector<uint8_t> code2 = WriteSectionBytes(three);
  JpegImage one;
  one.width = one.height = 8;
  one.components.resize(1);
  ::testing::internal::CaptureStderr();
  // Code 2 names three ids but the image has one component, so the read has to stop before it
  // writes past the end. The message is compared exactly, without a newline at its end.
  EXPECT_FALSE(ReadStructureSection(code2.data(), code2.size(), &one));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Insufficient number of components for ColorId #2");
}

TEST(StructureSectionTest, PaddingBits) {
  JpegImage image = MinimalImage();
  image.pad_bits = {0, 1, 1};
  image.pad_bits_irregular = false;
  const std::vector<uint8_t> regular = WriteSectionBytes(image);
  image.pad_bits.clear();
  // With the irregular flag off, the three bits set above have no influence on the output.
  EXPECT_EQ(regular, WriteSectionBytes(image));  // the single bit 0

  // 8x8, one component: L = (15 * 15 * 7) >> 6 = 24.
  EXPECT_EQ(MaxPaddingBits(image), 24u);
  image.pad_bits_irregular = true;
  // The bits repeat as 1, 0, 0, so a shifted or reversed read would not compare equal.
  for (int i = 0; i < 24; ++i) image.pad_bits.push_back((i * 5) % 3 == 0);
  const std::vector<uint8_t> at_limit = WriteSectionBytes(image);
  ASSERT_FALSE(at_limit.empty());
  JpegImage back;
  ASSERT_TRUE(ReadSectionInto(at_limit, image, &back));
  ExpectSameStructure(image, back, "24 padding bits");

  // One more: the writer refuses what the reader would refuse.
  image.pad_bits.push_back(1);
  EXPECT_TRUE(WriteSectionBytes(image).empty());

  // A bigger image takes 300 bits: count 1, 44, 1, 1, 0.
  image.width = image.height = 64;
  image.pad_bits.assign(300, 1);
  // A single 0 at the front of 300 ones shows if the bits come back displaced.
  image.pad_bits[0] = 0;
  const std::vector<uint8_t> many = WriteSectionBytes(image);
  JpegImage read;
  ASSERT_TRUE(ReadSectionInto(many, image, &read));
  ExpectSameStructure(image, read, "300 padding bits");
}

TEST(StructureSectionTest, PaddingCountOverTheLimitIsRefused) {
  // Written for a 64x64 image, read as if the header said 8x8.
  JpegImage image = MinimalImage();
  image.width = image.height = 64;
  image.pad_bits_irregular = true;
  // 25 is one above the limit of 24 for an 8x8 image, and well inside that of the 64x64 image it
  // is written for.
  image.pad_bits.assign(25, 0);
  const std::vector<uint8_t> section = WriteSectionBytes(image);
  ASSERT_FALSE(section.empty());
  JpegImage small = MinimalImage();
  JpegImage back;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadSectionInto(section, small, &back));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Suspicious number of padding bits 25");
  // A count under the limit that the section's bits cannot back fails
  // before anything is sized for it.
  image.width = image.height = 256;
  image.pad_bits.assign(3000, 0);
  std::vector<uint8_t> cut = WriteSectionBytes(image);
  ASSERT_GT(cut.size(), 300u);
  // 3000 padding bits take 375 bytes. With 300 bytes gone, the remaining ones hold far too few
  // bits, and the empty pad_bits below shows that the count was checked against the data first.
  cut.resize(cut.size() - 300);
  JpegImage short_read;
  EXPECT_FALSE(ReadSectionInto(cut, image, &short_read));
  EXPECT_TRUE(short_read.pad_bits.empty());
}

TEST(StructureSectionTest, GapBytes) {
  JpegImage image = MinimalImage();
  image.marker_sequence = {0xFF, 0xC4, 0xDB, 0xFF, 0xC0, 0xDA, 0xD9};
  image.gap_bytes = testing::SpanList({"", std::string(200, 'x')});
  std::vector<uint8_t> section = WriteSectionBytes(image);
  ASSERT_GE(section.size(), 203u);
  // An empty entry is the single byte 0, then 200 as C8 01.
  const size_t start = section.size() - 203;
  EXPECT_EQ(section[start], 0x00);
  EXPECT_EQ(section[start + 1], 0xC8);
  EXPECT_EQ(section[start + 2], 0x01);
  JpegImage back;
  ASSERT_TRUE(ReadSectionInto(section, image, &back));
  ExpectSameStructure(image, back, "gaps");

  // Extra bytes after the last entry are ignored.
  std::vector<uint8_t> extra = section;
  extra.push_back(0x42);
  JpegImage with_extra;
  ASSERT_TRUE(ReadSectionInto(extra, image, &with_extra));
  ExpectSameStructure(image, with_extra, "gaps and extra");

  // The second entry cut short, or missing.
  for (size_t cut : {1, 200, 202}) {
    std::vector<uint8_t> shorter(section.begin(), section.end() - cut);
    JpegImage fails;
    EXPECT_FALSE(ReadSectionInto(shorter, image, &fails)) << cut;
  }
  // A length claim far beyond the data.
  std::vector<uint8_t> huge(section.begin(), section.begin() + start + 1);
  for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}) huge.push_back(b);
  JpegImage fails;
  EXPECT_FALSE(ReadSectionInto(huge, image, &fails));
}

TEST(StructureSectionTest, WriterRefusals) {
  struct Case {
    const char* name;
    void (*edit)(JpegImage*);
  };
  // Each edit breaks one thing the format cannot express or the reader could not follow. A marker
  // below 0xC0 has no 6-bit distance, the last table of either kind has no bit to say its segment
  // stays open, and the number of scans is known only from the 0xDA markers.
  const Case cases[] = {
      {"no markers", [](JpegImage* j) { j->marker_sequence.clear(); }},
      {"no EOI last", [](JpegImage* j) { j->marker_sequence.back() = 0xDA; }},
      {"marker below C0", [](JpegImage* j) { j->marker_sequence[0] = 0x01; }},
      {"scan count differs", [](JpegImage* j) { j->scans.push_back(j->scans[0]); }},
      {"last quant table open",
       [](JpegImage* j) { j->quant_tables.back().ends_segment = false; }},
      {"last Huffman table open",
       [](JpegImage* j) { j->huffman_tables.back().ends_segment = false; }},
  };
  for (const Case& c : cases) {
    JpegImage image = MinimalImage();
    c.edit(&image);
    EXPECT_TRUE(WriteSectionBytes(image).empty()) << c.name;
  }
}

TEST(StructureSectionTest, QuantHeadersRoundTrip) {
  JpegImage image = MinimalImage();
  image.quant_tables.resize(4);
  for (int i = 0; i < 4; ++i) {
    image.quant_tables[i].quant_table_index = 3 - i;
    image.quant_tables[i].precision = i == 2 ? 1 : 0;
    // Tables 1 and 3 end a segment, so the four tables form two pairs, and the last one ends its
    // segment as the writer demands.
    image.quant_tables[i].ends_segment = i % 2 == 1;
  }
  JpegImage back;
  ASSERT_TRUE(ReadSectionInto(WriteSectionBytes(image), image, &back));
  ExpectSameStructure(image, back, "four quant tables");
}

// The encoder sizes the section and refuses it by this count, so it must be
// the writer's own, field for field.
TEST(StructureSectionBitsTest, CountsWhatTheWriterWrites) {
  struct Case {
    const char* name;
    void (*edit)(JpegImage*);
  };
  const Case cases[] = {
      {"minimal", [](JpegImage*) {}},
      {"restart interval, explicit and standard tables",
       [](JpegImage* j) {
         j->marker_sequence = {0xC4, 0xDD, 0xC4, 0xDB, 0xC0, 0xDA, 0xD9};
         j->restart_interval = 3;
         j->huffman_tables.front().ends_segment = true;
         j->huffman_tables.push_back(ExplicitTable(0x11, {0x01, 0x00, 0xF0, 0x22},
                                                   {2, 2, 3, 5}));
         j->huffman_tables.push_back(ExplicitTable(0x02, {3, 0, 11}, {1, 3, 4}));
         j->huffman_tables.push_back(StandardTable(1, 0));
       }},
      {"flush points, every varint width",
       [](JpegImage* j) {
         j->width = j->height = 1 << 14;
         j->scans[0].eob_flush_blocks = {0, 1, 3, 6, 106, 107, (1 << 25) + 108,
                                         (1 << 26) + (1 << 25) + 109,
                                         (1 << 28) + (1 << 27)};
       }},
      {"surplus runs, long and at block 0",
       [](JpegImage* j) {
         j->width = j->height = 1 << 14;
         j->scans[0].surplus_zero_runs = {{0, 3}, {1, 1}, {40, 4}, {41, 2},
                                          {1 << 26, 1}, {(1 << 27) + 5, 70}};
       }},
      {"two scans, records in each",
       [](JpegImage* j) {
         j->width = 256;
         j->marker_sequence = {0xC4, 0xDB, 0xC2, 0xDA, 0xDA, 0xD9};
         j->scans[0].Se = 0;
         j->scans.push_back(j->scans[0]);
         j->scans[1].Ss = 1;
         j->scans[1].Se = 63;
         j->scans[1].scan_components = {{0, 1, 2}};
         j->scans[1].eob_flush_blocks = {5, 9, 30};
         j->scans[1].surplus_zero_runs = {{7, 2}};
       }},
      {"component ids of their own, four quant tables",
       [](JpegImage* j) {
         j->components.resize(2);
         j->components[0].id = 7;
         j->components[1].id = 200;
         j->components[1].h_samp_factor = j->components[1].v_samp_factor = 1;
         j->quant_tables.resize(4);
         j->quant_tables[1].ends_segment = false;
         j->quant_tables[2].precision = 1;
       }},
      {"padding bits across the chunk widths",
       [](JpegImage* j) {
         j->width = j->height = 1024;
         j->pad_bits_irregular = true;
         j->pad_bits.assign(70000, 1);
         j->pad_bits[3] = 0;
       }},
      {"255 padding bits",
       [](JpegImage* j) {
         j->width = j->height = 1024;
         j->pad_bits_irregular = true;
         j->pad_bits.assign(255, 0);
       }},
      {"gap bytes of every length field size",
       [](JpegImage* j) {
         j->marker_sequence = {0xFF, 0xC4, 0xFF, 0xDB, 0xFF, 0xC0, 0xDA, 0xD9};
         j->gap_bytes = testing::SpanList(
             {"", std::string(127, 'a'), std::string(20000, 'b')});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage image = MinimalImage();
    c.edit(&image);
    const std::vector<uint8_t> section = WriteSectionBytes(image);
    ASSERT_FALSE(section.empty());
    EXPECT_EQ(StructureSectionBits(image), 8 * section.size());
  }
}

// A valid file can end its end-of-band run at every block: each such point
// costs the writer two bits, where a bound of 56 refused a 16384x8192
// progressive file of 38 scans that the section holds in about 19 MB.
TEST(StructureSectionBitsTest, FlushPointInEveryBlockCostsTwoBits) {
  JpegImage image = MinimalImage();
  image.width = 16384;
  image.height = 8192;
  const uint64_t without = StructureSectionBits(image);
  const int32_t blocks = 1 << 21;
  std::vector<int32_t>& flush = image.scans[0].eob_flush_blocks;
  for (int32_t b = 1; b < blocks; ++b) flush.push_back(b);
  const uint64_t per_scan = StructureSectionBits(image) - without;
  // The first point after block 0 takes 4 bits, every later one 2; the
  // section is counted in whole bytes.
  const uint64_t exact = 4 + 2 * static_cast<uint64_t>(blocks - 2);
  EXPECT_LT(per_scan, exact + 8);
  EXPECT_GT(per_scan + 8, exact);
  EXPECT_LT(without + 38 * per_scan, uint64_t{1} << 32);
}

// The encoder refuses from 2^32 bits on (the writer's bit position is 32
// bits wide), before it writes or allocates anything for the section.
TEST(StructureSectionBitsTest, EncoderRefusesFromTwoToThe32Bits) {
  const std::string bytes =
      testing::ReadFileBytes(testing::TestDataDir() + "/gray_8x8.jpg");
  JpegImage image;
  ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size()), kParseAll, &image));
  // One run at block 0; every four more ZRLs in it add 8 bits.
  image.scans[0].surplus_zero_runs = {{0, 1}};
  const uint64_t base = StructureSectionBits(image);
  ASSERT_EQ(base % 8, 0u);
  const uint64_t steps = ((uint64_t{1} << 32) - base) / 8;
  ASSERT_LE(1 + 4 * steps, static_cast<uint64_t>(INT32_MAX));
  image.scans[0].surplus_zero_runs = {{0, static_cast<int32_t>(4 * steps - 3)}};
  EXPECT_EQ(StructureSectionBits(image), (uint64_t{1} << 32) - 8);
  image.scans[0].surplus_zero_runs = {{0, static_cast<int32_t>(4 * steps + 1)}};
  EXPECT_EQ(StructureSectionBits(image), uint64_t{1} << 32);
  std::vector<uint8_t> buffer(MaxCompressedSize(image));
  size_t length = buffer.size();
  EXPECT_FALSE(CompressJpegImage(image, true, buffer.data(), &length));
}

// Hand-built bit streams for what the writer never produces.
class SectionBits {
 public:
  void Put(uint32_t width, uint32_t value) { WriteBits(width, value, &pos_, buf_.data()); }
  std::vector<uint8_t> Bytes() const {
    // Rounding up keeps a partly filled last byte, whose unused high bits are zero.
    return std::vector<uint8_t>(buf_.begin(), buf_.begin() + (pos_ + 7) / 8);
  }

 private:
  // The buffer does not grow, so a test must stay well below 65536 bytes. The longest stream here,
  // 5000 markers of 6 bits, is 3750 bytes.
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 16, 0);
  uint32_t pos_ = 0;
};

// Markers without a scan, so that only a table follows them.
void PutMinimalMarkers(SectionBits* bits) {
  for (uint8_t m : {0xC4, 0xDB, 0xC0, 0xD9}) bits->Put(6, m - 0xC0);
}

// One quant table header, ColorId 1, no padding bits.
void PutMinimalTail(SectionBits* bits) {
  // The number of quantisation tables is stored less one, so 0 means one table.
  bits->Put(2, 0);
  bits->Put(6, 0);
  bits->Put(2, 1);
  bits->Put(1, 0);
}

TEST(StructureReaderTest, OverFullCountIsRefused) {
  // Explicit DC table with max_len 4 (15 code units of 2^-4 besides the
  // sentinel): no 1-bit code, one 2-bit code, then the 3-bit count has
  // bound 5 in a 3-bit field, which could say 6 or 7.
  for (uint32_t count3 : {5u, 6u, 7u}) {
    SectionBits bits;
    PutMinimalMarkers(&bits);
    bits.Put(1, 1);  // last table
    bits.Put(2, 0);
    bits.Put(1, 0);  // DC
    bits.Put(1, 0);  // explicit
    bits.Put(4, 3);  // max_len 4
    bits.Put(1, 0);
    bits.Put(2, 1);
    // Of the 15 units the one 2-bit code takes 4, leaving 11, and a 3-bit code takes 2, so at most
    // 5 fit. With 5 a single unit is left for length 4, which is why a 1-bit count follows; 6 or 7
    // must be refused even though the field can hold them.
    bits.Put(3, count3);
    bits.Put(1, 0);  // bound 1 at length 4 when count3 is 5
    for (uint32_t k = 0; k < 1 + count3; ++k) bits.Put(1, 0);  // ranks 0
    PutMinimalTail(&bits);
    const std::vector<uint8_t> section = bits.Bytes();
    JpegImage back;
    back.width = back.height = 8;
    back.components.resize(1);
    EXPECT_EQ(ReadStructureSection(section.data(), section.size(), &back),
              count3 == 5)
        << count3;
  }
}

// 513 tables are the most a section may list. Short-form tables keep the stream small, at 7 bits
// for each table but the last.
TEST(StructureReaderTest, HuffmanTableCountLimit) {
  for (int n : {513, 514}) {
    SectionBits bits;
    for (uint8_t m : {0xC4, 0xD9}) bits.Put(6, m - 0xC0);
    for (int j = 0; j < n; ++j) {
      const bool last = j == n - 1;
      bits.Put(1, last);
      // Two index bits and the class bit, all zero: a DC table in slot 0.
      bits.Put(3, 0);
      if (!last) bits.Put(1, 1);
      bits.Put(2, 3);  // standard table 1
    }
    bits.Put(2, 0);  // one quant table
    bits.Put(6, 0);
    bits.Put(2, 1);  // ColorId 1
    bits.Put(1, 0);  // no padding bits
    const std::vector<uint8_t> section = bits.Bytes();
    JpegImage back;
    back.width = back.height = 8;
    back.components.resize(1);
    EXPECT_EQ(ReadStructureSection(section.data(), section.size(), &back),
              n == 513)
        << n;
  }
}

TEST(StructureReaderTest, RankBeyondTheListIsRefused) {
  SectionBits bits;
  PutMinimalMarkers(&bits);
  bits.Put(1, 1);
  bits.Put(3, 0);  // DC table 0
  bits.Put(1, 0);
  bits.Put(4, 0);  // max_len 1
  bits.Put(1, 1);  // one code
  // Rank 15, the last of 16 DC entries, in two groups: 3 + 3 << 2.
  bits.Put(1, 1);
  bits.Put(2, 3);
  bits.Put(1, 1);
  bits.Put(2, 3);
  PutMinimalTail(&bits);
  std::vector<uint8_t> section = bits.Bytes();
  JpegImage back;
  back.width = back.height = 8;
  back.components.resize(1);
  // A rank is sent in groups of 2 bits with a 1 flag before each. No closing 0 follows here, since
  // two groups already cover the 16 entries.
  ASSERT_TRUE(ReadStructureSection(section.data(), section.size(), &back));
  EXPECT_EQ(back.huffman_tables[0].symbols[0], 15);

  // Two symbols that both rank 15: the second is past the shrunken list.
  SectionBits twice;
  PutMinimalMarkers(&twice);
  twice.Put(1, 1);
  twice.Put(3, 0);
  twice.Put(1, 0);
  twice.Put(4, 1);  // max_len 2
  twice.Put(1, 0);  // no 1-bit code
  twice.Put(2, 2);  // two 2-bit codes
  // Taking symbol 15 out leaves 15 entries, so valid ranks are now 0 to 14, and the second 15
  // points past the end.
  for (int k = 0; k < 2; ++k) {
    twice.Put(1, 1);
    twice.Put(2, 3);
    twice.Put(1, 1);
    twice.Put(2, 3);
  }
  PutMinimalTail(&twice);
  section = twice.Bytes();
  JpegImage fails;
  fails.width = fails.height = 8;
  fails.components.resize(1);
  EXPECT_FALSE(ReadStructureSection(section.data(), section.size(), &fails));
}

TEST(StructureReaderTest, RunawayMarkersAndRecordsFail) {
  // No EOI ever: zero bits past the end read as 0xC0 until the checkpoint.
  const std::vector<uint8_t> zeros(100, 0);
  JpegImage image;
  image.width = image.height = 8;
  image.components.resize(1);
  EXPECT_FALSE(ReadStructureSection(zeros.data(), zeros.size(), &image));
  EXPECT_LT(image.marker_sequence.size(), 160u);
  // All ones: markers of 0xFF, never EOI either.
  const std::vector<uint8_t> ones(100, 0xFF);
  JpegImage image2;
  image2.width = image2.height = 8;
  image2.components.resize(1);
  EXPECT_FALSE(ReadStructureSection(ones.data(), ones.size(), &image2));

  // Many scan markers backed by no scan data: scans are appended as read,
  // so only the few the bits reach are ever allocated.
  SectionBits bits;
  for (int i = 0; i < 5000; ++i) bits.Put(6, 0xDA - 0xC0);
  bits.Put(6, 0xD9 - 0xC0);
  bits.Put(1, 1);
  bits.Put(5, 3 << 3);  // standard table, last
  const std::vector<uint8_t> section = bits.Bytes();
  JpegImage image3;
  image3.width = image3.height = 8;
  image3.components.resize(1);
  EXPECT_FALSE(ReadStructureSection(section.data(), section.size(), &image3));
  EXPECT_LT(image3.scans.size(), 10u);
}

// Flush points and surplus runs lie inside the blocks that the scan codes:
// the parser records no other, so the reader refuses the rest rather than
// store them. A lone component leaves out the MCU padding.
TEST(StructureReaderTest, RecordedBlocksLieInsideTheScan) {
  struct Case {
    const char* name;
    std::vector<JpegScanComponent> components;
    int32_t block;
    bool ok;
  };
  // 20x12 frame, component 0 at 2x2, component 1 at 1x1: 2x1 MCUs, so the
  // interleaved scan codes 2 * (4 + 1) = 10 blocks, component 0 alone 3x2
  // = 6 and component 1 alone 2x1 = 2.
  const Case cases[] = {
      {"interleaved, last block", {{0, 0, 0}, {1, 0, 0}}, 9, true},
      {"interleaved, past the end", {{0, 0, 0}, {1, 0, 0}}, 10, false},
      {"lone 2x2 component, last block", {{0, 0, 0}}, 5, true},
      {"lone 2x2 component, MCU padding", {{0, 0, 0}}, 6, false},
      {"lone 1x1 component, last block", {{1, 0, 0}}, 1, true},
      {"lone 1x1 component, past the end", {{1, 0, 0}}, 2, false},
      {"component the frame lacks", {{2, 0, 0}}, 0, false},
  };
  for (const Case& c : cases) {
    for (bool flush : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (flush ? ", flush point" : ", surplus run"));
      JpegImage image = MinimalImage();
      image.width = 20;
      image.height = 12;
      image.components.resize(2);
      image.components[0].h_samp_factor = image.components[0].v_samp_factor = 2;
      image.components[1].id = 2;
      image.components[1].h_samp_factor = image.components[1].v_samp_factor = 1;
      image.scans[0].scan_components = c.components;
      if (flush) {
        image.scans[0].eob_flush_blocks = {0, c.block};
        if (c.block == 0) image.scans[0].eob_flush_blocks = {0};
      } else {
        image.scans[0].surplus_zero_runs = {{c.block, 2}};
      }
      const std::vector<uint8_t> section = WriteSectionBytes(image);
      ASSERT_FALSE(section.empty());
      JpegImage back;
      EXPECT_EQ(ReadSectionInto(section, image, &back), c.ok);
      if (c.ok) ExpectSameStructure(image, back, c.name);
    }
  }
}

// The scan list must pass the parser's bit-plane bookkeeping: a list that
// repeats a scan would have the writer code the same planes again, as
// often as the container likes.
TEST(StructureReaderTest, ScanListsThatRecodeABitPlaneAreRefused) {
  struct ScanFields {
    int32_t Ss, Se, Ah, Al;
    std::vector<JpegScanComponent> components;
  };
  struct Case {
    const char* name;
    uint8_t frame;
    std::vector<ScanFields> scans;
    bool ok;
  };
  const std::vector<JpegScanComponent> y = {{0, 0, 0}}, cb = {{1, 0, 0}},
                                       both = {{0, 0, 0}, {1, 0, 0}};
  const Case cases[] = {
      {"DC first and refinement, then the AC bands", 0xC2,
       {{0, 0, 0, 1, both}, {0, 0, 1, 0, both}, {1, 5, 0, 0, y}, {6, 63, 0, 0, y},
        {1, 63, 0, 0, cb}},
       true},
      {"DC refinement repeated", 0xC2,
       {{0, 0, 0, 1, both}, {0, 0, 1, 0, both}, {0, 0, 1, 0, both}}, false},
      {"first scan repeated", 0xC2, {{0, 0, 0, 0, y}, {0, 0, 0, 0, y}}, false},
      {"bands that overlap in one position", 0xC2,
       {{0, 0, 0, 0, both}, {1, 5, 0, 0, y}, {5, 63, 0, 0, y}}, false},
      {"a component twice in one scan", 0xC2, {{0, 0, 0, 0, {{0, 0, 0}, {0, 0, 0}}}},
       false},
      {"refinement before the coarser one", 0xC2,
       {{0, 0, 0, 2, y}, {0, 0, 1, 0, y}, {0, 0, 2, 1, y}}, false},
      {"the planes refined in turn", 0xC2,
       {{0, 0, 0, 2, y}, {0, 0, 2, 1, y}, {0, 0, 1, 0, y}}, true},
      {"sequential scans of different components", 0xC0, {{0, 63, 0, 0, y}, {0, 63, 0, 0, cb}},
       true},
      // A sequential frame codes the whole band whatever the header says.
      {"one component in two sequential scans", 0xC0,
       {{0, 0, 0, 0, y}, {1, 63, 0, 0, y}}, false},
      {"the same headers in a progressive frame", 0xC2,
       {{0, 0, 0, 0, y}, {1, 63, 0, 0, y}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage image = MinimalImage();
    image.width = 16;
    image.components.resize(2);
    image.components[1].id = 2;
    image.components[1].h_samp_factor = image.components[1].v_samp_factor = 1;
    image.marker_sequence = {0xC4, 0xDB, c.frame};
    image.scans.clear();
    for (const ScanFields& fields : c.scans) {
      image.marker_sequence.push_back(0xDA);
      JpegScan scan;
      scan.Ss = fields.Ss;
      scan.Se = fields.Se;
      scan.Ah = fields.Ah;
      scan.Al = fields.Al;
      scan.scan_components = fields.components;
      image.scans.push_back(scan);
    }
    image.marker_sequence.push_back(0xD9);
    const std::vector<uint8_t> section = WriteSectionBytes(image);
    ASSERT_FALSE(section.empty());
    JpegImage back;
    EXPECT_EQ(ReadSectionInto(section, image, &back), c.ok);
    if (c.ok) ExpectSameStructure(image, back, c.name);
  }
}

TEST(StructureReaderTest, DroppingZeroTailBytesChangesNothing) {
  JpegImage image = MinimalImage();
  image.width = 32;  // four blocks
  image.scans[0].eob_flush_blocks = {3};
  std::vector<uint8_t> section = WriteSectionBytes(image);
  JpegImage full;
  ASSERT_TRUE(ReadSectionInto(section, image, &full));
  while (!section.empty() && section.back() == 0) {
    section.pop_back();
    JpegImage shorter;
    ASSERT_TRUE(ReadSectionInto(section, image, &shorter)) << section.size();
    ExpectSameStructure(full, shorter, "dropped zero byte");
  }
}

// Sections around the 40-byte tail: read in place, from the tail, or
// switching at the first checkpoint.
TEST(StructureReaderTest, SectionsAroundTheTailSize) {
  for (size_t gap = 0; gap < 60; ++gap) {
    JpegImage image = MinimalImage();
    image.marker_sequence = {0xFF, 0xC4, 0xDB, 0xC0, 0xDA, 0xD9};
    image.gap_bytes = testing::SpanList({std::string(gap, '\x5A')});
    const std::vector<uint8_t> section = WriteSectionBytes(image);
    JpegImage back;
    ASSERT_TRUE(ReadSectionInto(section, image, &back)) << section.size();
    ExpectSameStructure(image, back, "size " + std::to_string(section.size()));
  }
  for (int n_pad = 0; n_pad < 400; n_pad += 7) {
    JpegImage image = MinimalImage();
    image.width = image.height = 256;
    image.pad_bits_irregular = n_pad > 0;
    for (int i = 0; i < n_pad; ++i) image.pad_bits.push_back(i % 3 == 1);
    const std::vector<uint8_t> section = WriteSectionBytes(image);
    JpegImage back;
    ASSERT_TRUE(ReadSectionInto(section, image, &back)) << section.size();
    ExpectSameStructure(image, back, "pad " + std::to_string(n_pad));
  }
}

// Every valid file, ours and the corpus's: parse it, write the header and
// structure sections, read them into a fresh image and compare.
TEST(StructureSectionTest, RoundTripsRealFiles) {
  if (testing::CorpusDir().empty()) {
    printf("note: shared corpus absent, only tests/data files are used\n");
  }
  const std::vector<std::string> files = testing::ValidJpegFiles();
  ASSERT_FALSE(files.empty());
  size_t irregular = 0;
  size_t with_gaps = 0;
  for (const std::string& path : files) {
    const std::string bytes = testing::ReadFileBytes(path);
    JpegImage parsed;
    ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), kParseAll, &parsed))
        << path;
    irregular += parsed.pad_bits_irregular;
    with_gaps += !parsed.gap_bytes.empty();

    std::vector<uint8_t> header(64, 0);
    size_t header_size = 0;
    ASSERT_TRUE(WriteHeaderSection(parsed, header.size(), header.data(),
                                   &header_size))
        << path;
    const std::vector<uint8_t> section = WriteSectionBytes(parsed);
    ASSERT_FALSE(section.empty()) << path;

    JpegImage back;
    size_t pos = 0;
    ASSERT_EQ(ReadHeaderSection(header.data(), header_size, &pos, &back), kDecodeOk)
        << path;
    EXPECT_EQ(pos, header_size);
    EXPECT_EQ(back.width, parsed.width) << path;
    EXPECT_EQ(back.height, parsed.height) << path;
    EXPECT_EQ(back.mcus_across, parsed.mcus_across) << path;
    EXPECT_EQ(back.mcus_down, parsed.mcus_down) << path;
    ASSERT_EQ(back.components.size(), parsed.components.size()) << path;
    for (size_t c = 0; c < parsed.components.size(); ++c) {
      EXPECT_EQ(back.components[c].h_samp_factor, parsed.components[c].h_samp_factor);
      EXPECT_EQ(back.components[c].v_samp_factor, parsed.components[c].v_samp_factor);
      EXPECT_EQ(back.components[c].block_count, parsed.components[c].block_count)
          << path;
    }
    ASSERT_TRUE(ReadStructureSection(section.data(), section.size(), &back)) << path;
    ExpectSameStructure(parsed, back, path);
    EXPECT_EQ(StructureSectionBits(parsed), 8 * section.size()) << path;
  }
  printf("note: %zu files, %zu with irregular padding, %zu with gap bytes\n",
         files.size(), irregular, with_gaps);
}

}  // namespace
}  // namespace vorpex
