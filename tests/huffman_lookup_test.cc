// The two-level Huffman tables and the scan bit reader, against an
// independent canonical-code decoder and hand-made byte strings.
#include "jpeg/huffman_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "jpeg/jpeg_image.h"
#include "jpeg/scan_bit_reader.h"

namespace vorpex {
namespace {

// length_counts / symbols as the DHT parser stores them: the sentinel 256
// appended at the longest length.
struct Table {
  std::vector<int32_t> counts = std::vector<int32_t>(17, 0);
  std::vector<int32_t> symbols = std::vector<int32_t>(257, 0);
};

Table MakeTable(const std::vector<int>& counts_1_to_16) {
  Table t;
  int total = 0;
  int max_len = 1;
  for (int len = 1; len <= 16; ++len) {
    t.counts[len] = len <= static_cast<int>(counts_1_to_16.size()) ? counts_1_to_16[len - 1] : 0;
    total += t.counts[len];
    if (len >= 2 && t.counts[len] > 0) max_len = len;
  }
  for (int i = 0; i < total; ++i) t.symbols[i] = (i * 37 + 5) & 0xFF;
  t.counts[max_len] += 1;
  t.symbols[total] = 256;
  return t;
}

// Reads one symbol from a 16-bit pattern at the top of the buffer; returns
// the symbol and the bits consumed.
std::pair<int, int> ReadPattern(const HuffmanLookupEntry* slot, uint32_t pattern) {
  static const uint8_t kNothing[2] = {0xFF, 0xD9};
  ScanBitReader r;
  r.data = kNothing;
  r.length = 2;
  r.marker_pos = 0;  // every further load is a zero byte
  r.buffer = static_cast<uint64_t>(pattern) << 48;
  r.bits_left = 64;
  const int symbol = ReadHuffmanSymbol(slot, &r);
  return {symbol, 64 - r.bits_left};
}

// Canonical codes (T.81 C.2), independent of the builder.
struct Code {
  int len;
  uint32_t bits;
  int symbol;
};

std::vector<Code> CanonicalCodes(const Table& t) {
  std::vector<Code> codes;
  uint32_t code = 0;
  int sym = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < t.counts[len]; ++i) codes.push_back({len, code++, t.symbols[sym++]});
    code <<= 1;
  }
  return codes;
}

// Every 16-bit pattern decodes to the code that prefixes it, or to 0xFFFF
// with nothing consumed when none does; links stay inside the slot.
void ExpectDecodesLikeCanonical(const Table& t) {
  std::vector<HuffmanLookupEntry> slot(kHuffmanSlotSize);
  ASSERT_TRUE(BuildHuffmanLookup(t.counts.data(), t.symbols.data(), slot.data()));
  for (int key = 0; key < 256; ++key) {
    if (slot[key].bits > 8) {
      ASSERT_LE(key + slot[key].value + (1 << (slot[key].bits - 8)), kHuffmanSlotSize);
    }
  }
  const std::vector<Code> codes = CanonicalCodes(t);
  std::vector<int> symbol_of(65536, 0xFFFF);
  std::vector<int> len_of(65536, 0);
  for (const Code& c : codes) {
    const uint32_t first = c.bits << (16 - c.len);
    for (uint32_t p = first; p < first + (1u << (16 - c.len)); ++p) {
      symbol_of[p] = c.symbol;
      len_of[p] = c.len;
    }
  }
  int wrong = 0;
  for (uint32_t p = 0; p < 65536; ++p) {
    const std::pair<int, int> got = ReadPattern(slot.data(), p);
    // Where no code fits only the value is fixed.
    const bool bits_wrong = symbol_of[p] != 0xFFFF && got.second != len_of[p];
    if (got.first != symbol_of[p] || bits_wrong) {
      if (++wrong <= 3) {
        ADD_FAILURE() << "pattern " << p << ": got " << got.first << "/" << got.second
                      << " bits, want " << symbol_of[p] << "/" << len_of[p];
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(HuffmanLookupTest, OneSymbolOfLengthOne) {
  Table t = MakeTable({1});
  t.symbols[0] = 7;
  std::vector<HuffmanLookupEntry> slot(kHuffmanSlotSize);
  ASSERT_TRUE(BuildHuffmanLookup(t.counts.data(), t.symbols.data(), slot.data()));
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(slot[i].bits, 1);
    EXPECT_EQ(slot[i].value, i < 128 ? 7 : 256);
  }
}

TEST(HuffmanLookupTest, TableOfTheSentinelAloneConsumesNothing) {
  const Table t = MakeTable({});
  std::vector<HuffmanLookupEntry> slot(kHuffmanSlotSize);
  ASSERT_TRUE(BuildHuffmanLookup(t.counts.data(), t.symbols.data(), slot.data()));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(slot[i].bits, 0);
  EXPECT_EQ(ReadPattern(slot.data(), 0x1234), std::make_pair(256, 0));
  EXPECT_EQ(slot[256].value, 0xFFFF);  // nothing beyond the root
}

TEST(HuffmanLookupTest, SecondLevelTablesAreSizedByTheirCodes) {
  struct Case {
    const char* what;
    std::vector<int> counts;
    int pair_key;  // root entry of the first 2-entry table
    int open_key;  // root entry of the odd last 9-bit code's table
  };
  const Case cases[] = {
      // Lengths 1..7, then two 9-bit codes and the sentinel at 9 bits.
      {"two 9-bit codes, the sentinel alone", {1, 1, 1, 1, 1, 1, 1, 0, 2}, 254, 255},
      {"four 9-bit codes, the sentinel alone", {1, 1, 1, 1, 1, 1, 0, 0, 4}, 252, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Table t = MakeTable(c.counts);
    std::vector<HuffmanLookupEntry> slot(kHuffmanSlotSize);
    ASSERT_TRUE(BuildHuffmanLookup(t.counts.data(), t.symbols.data(), slot.data()));
    // Two codes of length 9 under one prefix share a table of 2 entries.
    EXPECT_EQ(slot[c.pair_key].bits, 9);
    EXPECT_EQ(c.pair_key + slot[c.pair_key].value, 256);
    // An odd last 9-bit code gets a 256-entry table of its own, its first
    // 128 entries holding it.
    EXPECT_EQ(slot[c.open_key].bits, 16);
    const int table = c.open_key + slot[c.open_key].value;
    EXPECT_EQ(slot[table].value, 256);
    EXPECT_EQ(slot[table + 127].value, 256);
    EXPECT_EQ(slot[table + 128].value, 0xFFFF);
    ExpectDecodesLikeCanonical(t);
  }
}

// The tables that overran a 758-entry slot: now they fit and decode.
TEST(HuffmanLookupTest, LongIncompleteCodesFitTheSlot) {
  struct Case {
    const char* what;
    std::vector<int> counts;
  };
  const Case cases[] = {
      {"AC 3,5,1,17,33,65,129,3 at 9..16",
       {0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 1, 17, 33, 65, 129, 3}},
      {"DC 1 at 9..15 and 5 at 16", {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 5}},
      // 123 pairs of 9-bit codes, one chain 9..16 and an open tail: every
      // one of the 1014 entries is used.
      {"worst case", {0, 0, 0, 0, 0, 0, 0, 0, 247, 1, 1, 1, 1, 1, 1, 3}},
      {"one 8-bit code, then 255 long ones",
       {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 248}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Table t = MakeTable(c.counts);
    // Guard entries behind the slot must stay untouched.
    std::vector<HuffmanLookupEntry> buffer(kHuffmanSlotSize + 64);
    for (int i = kHuffmanSlotSize; i < kHuffmanSlotSize + 64; ++i) buffer[i] = {0x5A, 0x5A5A};
    ASSERT_TRUE(BuildHuffmanLookup(t.counts.data(), t.symbols.data(), buffer.data()));
    for (int i = kHuffmanSlotSize; i < kHuffmanSlotSize + 64; ++i) {
      ASSERT_EQ(buffer[i].bits, 0x5A);
      ASSERT_EQ(buffer[i].value, 0x5A5A);
    }
    ExpectDecodesLikeCanonical(t);
  }
  const Table worst = MakeTable({0, 0, 0, 0, 0, 0, 0, 0, 247, 1, 1, 1, 1, 1, 1, 3});
  std::vector<HuffmanLookupEntry> slot(kHuffmanSlotSize);
  ASSERT_TRUE(BuildHuffmanLookup(worst.counts.data(), worst.symbols.data(), slot.data()));
  int end = 0;
  for (int key = 0; key < 256; ++key) {
    if (slot[key].bits > 8) {
      end = std::max(end, key + slot[key].value + (1 << (slot[key].bits - 8)));
    }
  }
  EXPECT_EQ(end, kHuffmanSlotSize);
}

TEST(HuffmanLookupTest, RandomTablesDecodeLikeCanonicalCodes) {
  std::mt19937 rng(12345);
  int built = 0;
  while (built < 300) {
    // Bias towards long codes, where the second level is exercised.
    const int n = 1 + static_cast<int>(rng() % 256);
    std::vector<int> counts(16, 0);
    uint64_t space = 0;  // in units of 2^-16
    int max_len = 1;
    bool fits = true;
    for (int i = 0; i < n && fits; ++i) {
      const int len = (rng() % 3 == 0) ? 1 + static_cast<int>(rng() % 16)
                                       : 8 + static_cast<int>(rng() % 9);
      counts[len - 1]++;
      space += 1u << (16 - len);
      if (len >= 2 && len > max_len) max_len = len;
      fits = space + (1u << (16 - max_len)) <= 65536;
    }
    if (!fits) continue;
    SCOPED_TRACE(built);
    ExpectDecodesLikeCanonical(MakeTable(counts));
    if (HasFailure()) return;
    ++built;
  }
}

TEST(HuffmanLookupTest, ResetEmptiesTheWholeSlot) {
  const Table t = MakeTable({0, 0, 0, 0, 0, 0, 0, 0, 247, 1, 1, 1, 1, 1, 1, 3});
  std::vector<HuffmanLookupEntry> slot(kHuffmanSlotSize);
  ASSERT_TRUE(BuildHuffmanLookup(t.counts.data(), t.symbols.data(), slot.data()));
  ResetHuffmanSlot(slot.data());
  for (const HuffmanLookupEntry& e : slot) {
    EXPECT_EQ(e.bits, 0);
    EXPECT_EQ(e.value, 0xFFFF);
  }
}

// ---- ScanBitReader ---------------------------------------------------------

ScanBitReader ReaderOver(const std::string& bytes, uint32_t start = 0) {
  ScanBitReader r;
  r.data = reinterpret_cast<const uint8_t*>(bytes.data());
  r.length = static_cast<uint32_t>(bytes.size());
  r.Reset(start);
  return r;
}

TEST(ScanBitReaderTest, StuffedZeroIsSkipped) {
  const std::string bytes("\xFF\x00\x12\xFF\xD9", 5);
  ScanBitReader r = ReaderOver(bytes);
  EXPECT_EQ(r.ReadBits(8), 0xFFu);
  EXPECT_EQ(r.ReadBits(8), 0x12u);
  uint32_t next = 0;
  ASSERT_TRUE(r.Finish(&next));
  EXPECT_EQ(next, 3u);
}

TEST(ScanBitReaderTest, MarkerStopsLoading) {
  const std::string bytes("\xAB\xFF\xD0\x12\x34\xFF\xD9", 7);
  ScanBitReader r = ReaderOver(bytes);
  EXPECT_EQ(r.ReadBits(8), 0xABu);
  EXPECT_EQ(r.ReadBits(8), 0xFFu);  // the marker's FF as eight 1-bits
  EXPECT_EQ(r.ReadBits(16), 0u);    // then zeros, never the bytes after it
  uint32_t next = 0;
  EXPECT_FALSE(r.Finish(&next));  // the scan used bits that were not data
}

TEST(ScanBitReaderTest, FinishGivesBackUnusedBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t start;
    int bits;
    uint32_t next;
  };
  const Case cases[] = {
      {"byte boundary before the marker", std::string("\xAB\xFF\xD9", 3), 0, 8, 1},
      {"a stuffed pair goes back whole", std::string("\xAB\xFF\x00\xCD\xFF\xD9", 6), 0, 8, 1},
      {"nothing used", std::string("\xAB\xCD\xFF\xD9", 4), 0, 0, 0},
      // The FF before the start is the header's, not a stuffed pair of ours.
      {"zero right after the start", std::string("\xFF\x00\xAB\xFF\xD9", 5), 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanBitReader r = ReaderOver(c.bytes, c.start);
    if (c.bits > 0) r.ReadBits(c.bits);
    uint32_t next = 12345;
    ASSERT_TRUE(r.Finish(&next));
    EXPECT_EQ(next, c.next);
  }
}

TEST(ScanBitReaderTest, PaddingBitsCompleteTheLastByte) {
  struct Case {
    int byte;
    std::vector<int32_t> bits;
    bool irregular;
  };
  const Case cases[] = {
      {0xBF, {1, 1, 1, 1, 1}, false},
      {0xA5, {0, 0, 1, 0, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    const std::string bytes = std::string(1, static_cast<char>(c.byte)) + "\xFF\xD9";
    ScanBitReader r = ReaderOver(bytes);
    r.ReadBits(3);
    JpegImage image;
    r.ReadPaddingBits(&image);
    EXPECT_EQ(image.pad_bits, c.bits);
    EXPECT_EQ(image.pad_bits_irregular, c.irregular);
    uint32_t next = 0;
    ASSERT_TRUE(r.Finish(&next));
    EXPECT_EQ(next, 1u);
  }
}

// The bits a reader must deliver: stuffed zeros dropped, the first marker's
// FF as eight 1-bits, zeros after it and from the last two bytes on.
std::vector<int> ExpectedBits(const std::string& bytes, size_t count) {
  std::vector<int> bits;
  const size_t end = bytes.size() - 2;
  size_t i = 0;
  bool stopped = false;
  while (bits.size() < count) {
    int byte = 0;
    if (!stopped && i < end) {
      byte = static_cast<uint8_t>(bytes[i++]);
      if (byte == 0xFF) {
        if (bytes[i] == 0) {
          ++i;
        } else {
          stopped = true;
        }
      }
    }
    for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1);
  }
  return bits;
}

TEST(ScanBitReaderTest, DeliversTheDestuffedBitsWhateverTheBytes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    // Mostly plain bytes, so that whole words load at once, with FF 00
    // pairs and now and then a marker.
    std::string bytes;
    const int size = 2 + static_cast<int>(rng() % 60);
    for (int i = 0; i < size; ++i) {
      const uint32_t pick = rng() % 40;
      if (pick == 0) {
        bytes += std::string("\xFF\x00", 2);
      } else if (pick == 1 && round % 3 == 0) {
        bytes += "\xFF\xD3";
      } else {
        bytes.push_back(static_cast<char>(rng() % 255));  // never FF alone
      }
    }
    bytes += "\xFF\xD9";
    const std::vector<int> expected = ExpectedBits(bytes, 8 * bytes.size() + 64);
    ScanBitReader r = ReaderOver(bytes);
    size_t at = 0;
    while (at + 16 < 8 * bytes.size()) {
      const int n = 1 + static_cast<int>(rng() % 16);
      uint32_t want = 0;
      for (int b = 0; b < n; ++b) want = want << 1 | static_cast<uint32_t>(expected[at + b]);
      ASSERT_EQ(r.ReadBits(n), want) << "round " << round << " bit " << at;
      at += static_cast<size_t>(n);
    }
  }
}

// A whole word goes in only up to the first 0xFF and only where 8 bytes
// lie before the marker: the same bits and the same end position as a
// reader that loads byte by byte, for an FF at every place of a load and
// the data's end at every distance from one.
TEST(ScanBitReaderTest, WordLoadsMatchByteLoadsAroundFFAndTheEnd) {
  const std::string kFFs[] = {std::string("\xFF\x00", 2), "\xFF\xD0", ""};
  for (const std::string& ff : kFFs) {
    for (int before = 0; before < 12; ++before) {
      for (int after = 0; after < 12; ++after) {
        std::string bytes;
        for (int i = 0; i < before; ++i) bytes.push_back(static_cast<char>(0x11 * (i % 15) + 1));
        bytes += ff;
        for (int i = 0; i < after; ++i) bytes.push_back(static_cast<char>(0xFE - i));
        bytes += "\xFF\xD9";
        SCOPED_TRACE(::testing::Message() << ff.size() << " " << before << " " << after);
        // 16 + 15 bits per Fill, as the block decoders take them.
        for (int used = 0; used <= 8 * static_cast<int>(bytes.size()); used += 31) {
          ScanBitReader fast = ReaderOver(bytes);
          ScanBitReader careful = ReaderOver(bytes);
          for (int at = 0; at < used; at += 31) {
            fast.Fill();
            while (careful.bits_left <= 56) careful.LoadByte();
            ASSERT_GE(fast.bits_left, ScanBitReader::kFilledBits);
            ASSERT_EQ(fast.TakeBits(16), careful.TakeBits(16)) << at;
            ASSERT_EQ(fast.TakeBits(15), careful.TakeBits(15)) << at;
          }
          uint32_t fast_next = 0, careful_next = 0;
          const bool fast_ok = fast.Finish(&fast_next);
          ASSERT_EQ(fast_ok, careful.Finish(&careful_next)) << used;
          if (fast_ok) {
            EXPECT_EQ(fast_next, careful_next) << used;
          }
        }
      }
    }
  }
}

TEST(ScanBitReaderTest, EndlessZerosDoNotWrapThePosition) {
  // Reading far past the data keeps counting instead of wrapping around to
  // real bytes again.
  const std::string bytes("\x12\xFF\xD9", 3);
  ScanBitReader r = ReaderOver(bytes);
  r.pos = 0xFFFFFFF0u;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(r.ReadBits(16), i == 0 ? 0x1200u : 0u);
  EXPECT_GT(r.pos, 0xFFFFFFFFull);
  uint32_t next = 0;
  EXPECT_FALSE(r.Finish(&next));
}

}  // namespace
}  // namespace vorpex
