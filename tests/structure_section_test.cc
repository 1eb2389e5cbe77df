// The bit packer and reader of the bit-field sections, and the structure
// section written and read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dec/section_bit_reader.h"
#include "enc/section_bit_writer.h"

namespace vorpex {
namespace {

// Bits as written, one char '0'/'1' per bit, in writing order.
std::string BitString(const std::vector<uint8_t>& buffer, uint32_t n_bits) {
  std::string s;
  for (uint32_t p = 0; p < n_bits; ++p) {
    s += ((buffer[p >> 3] >> (p & 7)) & 1) ? '1' : '0';
  }
  return s;
}

TEST(SectionBitWriterTest, PacksLeastSignificantBitFirst) {
  std::vector<uint8_t> buffer(16, 0);
  uint32_t pos = 0;
  WriteBits(3, 5, &pos, buffer.data());   // 1 0 1
  WriteBits(6, 0x21, &pos, buffer.data());  // 1 0 0 0 0 1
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
  buffer[0] = 0;
  uint32_t pos = 0;
  for (int i = 0; i < 40; ++i) WriteBits(3, i & 7, &pos, buffer.data());
  std::vector<uint8_t> clean(24, 0);
  uint32_t pos2 = 0;
  for (int i = 0; i < 40; ++i) WriteBits(3, i & 7, &pos2, clean.data());
  for (uint32_t i = 0; i < (pos + 7) / 8; ++i) EXPECT_EQ(buffer[i], clean[i]) << i;
  // The unused high bits of the last byte are zero.
  EXPECT_EQ(buffer[pos / 8] >> (pos & 7), 0);
}

struct VarintCase {
  uint32_t value;
  int limit;
  const char* bits;
};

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
  EXPECT_EQ(pos, 55u);
}

TEST(SectionBitWriterTest, ChunkedVarint) {
  // 300 padding bits: 1, 8 bits of 44, 1, 8 bits of 1, 0.
  std::vector<uint8_t> buffer(32, 0);
  uint32_t pos = 0;
  WriteChunkedVarint(300, 8, 4, &pos, buffer.data());
  EXPECT_EQ(BitString(buffer, pos), "1" "00110100" "1" "10000000" "0");
  // No flag follows the last allowed chunk.
  pos = 0;
  std::fill(buffer.begin(), buffer.end(), 0);
  WriteChunkedVarint(0xFFFFFFFFu, 8, 4, &pos, buffer.data());
  EXPECT_EQ(pos, 36u);
  pos = 0;
  std::fill(buffer.begin(), buffer.end(), 0);
  WriteChunkedVarint(0, 8, 4, &pos, buffer.data());
  EXPECT_EQ(BitString(buffer, pos), "0");
}

// Writes fields of widths 1..16 and reads them back through sections of
// every size around the 40-byte tail, checkpointing as a section reader does.
TEST(SectionBitReaderTest, ReadsBackWhatTheWriterPackedAtEverySize) {
  for (int n_fields = 0; n_fields < 80; ++n_fields) {
    std::vector<uint8_t> buffer(256, 0);
    uint32_t pos = 0;
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    for (int i = 0; i < n_fields; ++i) {
      const uint32_t width = 1 + (i * 7) % 16;
      const uint32_t value = (i * 2654435761u) & ((1u << width) - 1);
      WriteBits(width, value, &pos, buffer.data());
      fields.push_back({width, value});
    }
    const size_t size = (pos + 7) / 8;
    std::vector<uint8_t> section(buffer.begin(), buffer.begin() + size);
    SectionBitReader br;
    InitSectionBitReader(&br, section.data(), section.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      ASSERT_TRUE(SectionCheckpoint(&br));
      EXPECT_EQ(ReadSectionBits(&br, fields[i].first), fields[i].second)
          << "size " << size << " field " << i;
    }
    EXPECT_EQ(SectionBitPosition(br), pos);
  }
}

TEST(SectionBitReaderTest, ZerosPastTheEndUntilMoreThanSevenBytesOver) {
  const std::vector<uint8_t> sizes_to_try = {1, 3, 40, 41, 90};
  for (uint8_t size : sizes_to_try) {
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
    while (SectionCheckpoint(&br) && extra < 16) {
      EXPECT_EQ(ReadSectionBits(&br, 8), 0u);
      ++extra;
    }
    EXPECT_FALSE(SectionCheckpoint(&br)) << int(size);
    EXPECT_GE(extra, 3) << int(size);
    EXPECT_LE(extra, 8) << int(size);
  }
}

TEST(SectionBitReaderTest, Varints) {
  std::vector<uint8_t> buffer(64, 0);
  uint32_t pos = 0;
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
    EXPECT_EQ(ReadInterleavedVarint(&br), v);
  }
  EXPECT_EQ(ReadBoundedInterleavedVarint(&br, 16), 0xFFFFu);
  EXPECT_EQ(ReadBoundedInterleavedVarint(&br, 16), 0xFFFFu);
  EXPECT_EQ(ReadBoundedInterleavedVarint(&br, 0), 0u);
  for (uint32_t v : values) {
    ASSERT_TRUE(SectionCheckpoint(&br));
    EXPECT_EQ(ReadChunkedVarint(&br, 8, 4), v);
  }
  EXPECT_EQ(ReadChunkedVarint(&br, 8, 4), 0xFFFFFFFFu);
  EXPECT_EQ(ReadChunkedVarint(&br, 8, 0), 0u);
  EXPECT_EQ(SectionBitPosition(br), pos);
}

}  // namespace
}  // namespace vorpex
