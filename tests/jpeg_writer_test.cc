#include "jpeg/jpeg_writer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "jpeg/huffman_code.h"
#include "jpeg/scan_encoder.h"
#include "jpeg/writer_output.h"
#include "tests/libjpeg_coefficients.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

// ---------------------------------------------------------------------------
// Helpers

// Records every sink call; optionally takes less than offered at call
// number `fail_call`.
struct Capture {
  std::string bytes;
  // Holds the length offered in each call, including a call that is then made to fail, so its size
  // is also the number of calls.
  std::vector<int32_t> calls;
  // Call numbers start at 0, so -1 matches none and the sink accepts everything.
  int fail_call = -1;
};

int CaptureSink(void* context, const uint8_t* bytes, int32_t length) {
  Capture* c = static_cast<Capture*>(context);
  const int index = static_cast<int>(c->calls.size());
  c->calls.push_back(length);
  // The failing call returns one less than offered and stores nothing, so `bytes` holds just the
  // output of the calls that succeeded.
  if (index == c->fail_call) return length - 1;
  c->bytes.append(reinterpret_cast<const char*>(bytes), length);
  return length;
}

// Expected scan data, built bit by bit: pad with ones, stuff 00 after FF.
struct Bits {
  std::vector<int> bits;
  // Appends the low n bits of value, most significant first: Add(3, 5) pushes 1, 0, 1. Higher bits
  // of value are ignored.
  Bits& Add(int n, uint32_t value) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    return *this;
  }
  Bits& Sym(int symbol) { return Add(8, static_cast<uint32_t>(symbol)); }
  Bits& Pad(int bit = 1) {
    while (bits.size() % 8) bits.push_back(bit);
    return *this;
  }
  // Padding first makes the marker start on a whole byte. The position is stored as a count of
  // bytes before stuffing, because Bytes() adds the 00 bytes later and walks the same unstuffed
  // index.
  Bits& Marker(int m) {
    Pad();
    markers.push_back({bits.size() / 8, m});
    return *this;
  }
  std::string Bytes() const {
    // Works on a copy so that asking for the bytes does not pad the original, which can still be
    // extended afterwards.
    Bits copy = *this;
    copy.Pad();
    std::string out;
    size_t next_marker = 0;
    // The index runs one past the last data byte so that a marker recorded at the very end is
    // still written. Marker bytes are appended outside the data path and so get no 00 after their
    // FF.
    for (size_t i = 0; i <= copy.bits.size() / 8; ++i) {
      while (next_marker < markers.size() && markers[next_marker].first == i) {
        out += '\xFF';
        out += static_cast<char>(markers[next_marker++].second);
      }
      if (i == copy.bits.size() / 8) break;
      int byte = 0;
      for (int b = 0; b < 8; ++b) byte = byte * 2 + copy.bits[i * 8 + b];
      out += static_cast<char>(byte);
      if (byte == 0xFF) out += '\0';
    }
    return out;
  }
  // Pairs of unstuffed byte position and second marker byte, in ascending position because each
  // Marker() call records the current end.
  std::vector<std::pair<size_t, int>> markers;
};

// Every symbol has the 8-bit code equal to itself: the data reads as a
// sequence of symbol bytes and extra bits.
WriterCodeTable IdentityTable() {
  WriterCodeTable t;
  for (int s = 0; s < 256; ++s) {
    t.depth[s] = 8;
    t.code[s] = s;
  }
  return t;
}

PackedCodeTable Packed(const WriterCodeTable& t) {
  PackedCodeTable p;
  PackCodeTable(t, &p);
  return p;
}

std::string Encoded(ScanBitWriter* w) {
  // Flushes the partial byte with ones, then copies what is in the writer's own buffer. Use it
  // with writers that have no sink, since drained bytes would not be in that buffer.
  PadToByte(w, 0xFF);
  return std::string(reinterpret_cast<const char*>(w->data.get()), w->size);
}

struct Block {
  // Stored in natural (row by row) order, although At() takes a zigzag position. At() returns the
  // block itself so that several coefficients can be chained in one expression.
  int16_t c[64] = {0};
  // Sets the coefficient at zigzag position k.
  Block& At(int k, int16_t v) {
    c[kZigzagToNatural[k]] = v;
    return *this;
  }
};

// One grey component of `blocks_across` x `blocks_down` blocks.
JpegImage GreyImage(int blocks_across, int blocks_down) {
  JpegImage jpg;
  jpg.width = 8 * blocks_across;
  jpg.height = 8 * blocks_down;
  jpg.mcus_across = blocks_across;
  jpg.mcus_down = blocks_down;
  JpegFrameComponent c;
  c.id = 1;
  c.h_samp_factor = c.v_samp_factor = 1;
  c.blocks_across = blocks_across;
  c.blocks_down = blocks_down;
  c.block_count = blocks_across * blocks_down;
  // Blocks lie one after another, 64 values each, so block b starts at index b * 64. The tests
  // fill in coefficients by that rule.
  c.coefficients.assign(size_t(c.block_count) * 64, 0);
  jpg.components.push_back(c);
  jpg.quant_tables.push_back(JpegQuantMatrix());
  for (int& q : jpg.quant_tables[0].quant_values) q = 1;
  return jpg;
}

JpegScan OneComponentScan(int Ss, int Se, int Ah, int Al) {
  JpegScan scan;
  scan.Ss = Ss;
  scan.Se = Se;
  scan.Ah = Ah;
  scan.Al = Al;
  // The triple is component index, DC table and AC table.
  scan.scan_components.push_back({0, 0, 0});
  return scan;
}

struct ScanResult {
  bool ok = false;
  std::string header;
  std::string data;
  std::vector<int32_t> calls;
};

// WriteScan with identity tables in every slot.
ScanResult RunScan(const JpegImage& jpg, const JpegScan& scan, bool progressive,
                   int restart_interval = 0, PadBitCursor* pad = nullptr,
                   int fail_call = -1) {
  WriterCodeTable dc[4], ac[4];
  // Filling all four slots of both classes lets a scan name any table index without hitting a
  // missing code.
  for (int i = 0; i < 4; ++i) dc[i] = ac[i] = IdentityTable();
  Capture cap;
  cap.fail_call = fail_call;
  ScanResult r;
  r.ok = WriteScan(jpg, scan, progressive, dc, ac, restart_interval, pad,
                   CaptureSink, &cap);
  // The scan header is 2 marker bytes, 2 length bytes, 1 component count, 2 bytes per component
  // and 3 bytes for band and bit positions. With one component that is 8 + 2 = 10 bytes.
  const size_t header = 8 + 2 * scan.scan_components.size();
  r.header = cap.bytes.substr(0, std::min(header, cap.bytes.size()));
  // The check matters when the sink failed or nothing was written: substr throws if its start lies
  // beyond the end of the string.
  if (cap.bytes.size() > header) r.data = cap.bytes.substr(header);
  r.calls = cap.calls;
  return r;
}

// Comparing hex text keeps mismatches readable in the test log, where raw bytes would include
// zeros and control characters.
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Output: sink calls, code tables, bit writer

int CountingSink(void* context, const uint8_t*, int32_t length) {
  static_cast<std::vector<int32_t>*>(context)->push_back(length);
  return length;
}

TEST(WriteAllTest, SplitsIntoCallsOfAtMostOneGibibyte) {
  std::vector<int32_t> calls;
  // Zero bytes succeed without a sink call, and the null pointer is acceptable because there is
  // nothing to read.
  EXPECT_TRUE(WriteAll(CountingSink, &calls, nullptr, 0));
  EXPECT_TRUE(calls.empty());
  // The sink never reads the bytes, so a reserved, untouched mapping will do.
  const size_t size = 0x40000001u;
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  // The size is one byte over 2^30, the smallest that needs a second call: 0x40000000 bytes, then
  // 1.
  EXPECT_TRUE(WriteAll(CountingSink, &calls, static_cast<uint8_t*>(map), 0x40000001u));
  EXPECT_EQ(calls, (std::vector<int32_t>{0x40000000, 1}));
  munmap(map, size);
}

TEST(WriteAllTest, ShortSinkFails) {
  Capture cap;
  // The first call returns 2 for the 3 bytes offered, which WriteAll must report as failure.
  cap.fail_call = 0;
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_FALSE(WriteAll(CaptureSink, &cap, bytes, 3));
}

// Builds a table in the form the writer expects: counts are shifted to index 1 to 16, and one
// extra code for symbol 256 is added at the longest length in use. With no counts at all, max_len
// stays 1, so the sentinel becomes the sole 1-bit code.
JpegHuffmanTable TableFromCounts(const std::vector<int>& counts_1_to_16,
                                 const std::vector<int>& symbols,
                                 int class_and_index = 0) {
  JpegHuffmanTable t;
  int max_len = 1;
  for (int i = 0; i < 16; ++i) {
    t.length_counts[i + 1] = counts_1_to_16[i];
    if (counts_1_to_16[i] > 0) max_len = i + 1;
  }
  ++t.length_counts[max_len];  // the sentinel
  for (size_t i = 0; i < symbols.size(); ++i) t.symbols[i] = symbols[i];
  t.symbols[symbols.size()] = 256;
  t.class_and_index = class_and_index;
  // Tables stand alone in their segment by default. A test that wants two tables in one segment
  // clears this on the first.
  t.ends_segment = true;
  return t;
}

TEST(BuildWriterCodeTableTest, CanonicalCodes) {
  // ITU-T T.81 Table K.3, luminance DC.
  JpegHuffmanTable k3 = TableFromCounts({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  WriterCodeTable set[4];
  InitCodeTables(set);
  ASSERT_TRUE(BuildWriterCodeTable(k3, &set[0]));
  struct Expect { int symbol, depth, code; };
  // Codes count upwards within a length and gain a zero bit when the length grows. Symbol 0 takes
  // 00; the five 3-bit codes then run from 010 to 110; the next is (110 + 1) shifted left, 1110,
  // for symbol 6.
  const Expect expected[] = {{0, 2, 0b00},   {1, 3, 0b010},      {5, 3, 0b110},
                             {6, 4, 0b1110}, {10, 8, 0b11111110}, {11, 9, 0b111111110}};
  for (const Expect& e : expected) {
    EXPECT_EQ(set[0].depth[e.symbol], e.depth) << e.symbol;
    EXPECT_EQ(set[0].code[e.symbol], e.code) << e.symbol;
  }
  // Symbol 12 is not in the table, and depth 0 is how the writer marks a symbol without a code.
  EXPECT_EQ(set[0].depth[12], 0);
}

TEST(BuildWriterCodeTableTest, RebuiltSlotHoldsOnlyTheNewTable) {
  WriterCodeTable set[4];
  InitCodeTables(set);
  set[0].depth[7] = 5;
  set[0].code[7] = 3;
  // A table with no codes but its sentinel leaves the slot without codes.
  EXPECT_TRUE(BuildWriterCodeTable(TableFromCounts(std::vector<int>(16, 0), {}), &set[0]));
  EXPECT_EQ(set[0].depth[7], 0);
  // An earlier table's symbols that the new one lacks lose their codes.
  set[0].depth[7] = 5;
  set[0].code[7] = 3;
  EXPECT_TRUE(BuildWriterCodeTable(
      TableFromCounts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {9}), &set[0]));
  EXPECT_EQ(set[0].depth[9], 1);
  EXPECT_EQ(set[0].depth[7], 0);
  EXPECT_EQ(set[0].code[7], 0);
  // The other slots keep theirs.
  set[1].depth[7] = 5;
  EXPECT_TRUE(BuildWriterCodeTable(
      TableFromCounts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {9}), &set[0]));
  EXPECT_EQ(set[1].depth[7], 5);
  // More than 257 codes.
  JpegHuffmanTable big;
  big.length_counts[16] = 258;
  EXPECT_FALSE(BuildWriterCodeTable(big, &set[1]));
}

TEST(BuildWriterCodeTableTest, OverfullTableLeavesExcessSymbolsWithoutCode) {
  // Three 1-bit codes do not fit: the third would need a second bit.
  JpegHuffmanTable t;
  t.length_counts[1] = 4;  // three symbols and the sentinel
  t.symbols[0] = 10;
  t.symbols[1] = 11;
  t.symbols[2] = 12;
  t.symbols[3] = 256;
  WriterCodeTable set[4];
  InitCodeTables(set);
  // A leftover code from an earlier table. Symbol 12 is listed in the new table but gets no code
  // there, so its old depth must be cleared, unlike symbols the new table does not list.
  set[0].depth[12] = 4;
  ASSERT_TRUE(BuildWriterCodeTable(t, &set[0]));
  EXPECT_EQ(set[0].depth[10], 1);
  EXPECT_EQ(set[0].depth[11], 1);
  EXPECT_EQ(set[0].depth[12], 0);
  // Using it fails the scan instead of sending a 2-bit value as 1 bit.
  ScanBitWriter w;
  InitScanBitWriter(&w, nullptr, nullptr);
  // Putting zero bits is what the block coders do for a symbol without a code. The writer records
  // it in missing_code, which later makes the scan fail.
  PutBits(&w, set[0].depth[12], set[0].code[12]);
  EXPECT_TRUE(w.missing_code);
}

TEST(ScanBitWriterTest, StuffingAndPadding) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> puts;
    // Only the low bits that fill the current byte are used. After 3 bits, 5 positions are free,
    // so 0x1F and 0xFF both turn 101 into 10111111, which is 0xBF.
    uint8_t pad;
    std::string expected;
  };
  // Expected strings that contain a zero byte are built with an explicit length, because a plain
  // literal would stop at the first 00.
  const Case cases[] = {
      {"FF data byte is stuffed", {{8, 0xFF}, {8, 0x12}}, 0xFF, std::string("\xFF\x00\x12", 3)},
      {"padded FF is stuffed", {{4, 0xF}}, 0x0F, std::string("\xFF\x00", 2)},
      {"three bits and five pad ones", {{3, 0b101}}, 0x1F, "\xBF"},
      {"zero pad", {{3, 0b101}}, 0x00, "\xA0"},
      {"pad bits beyond the free positions are ignored", {{3, 0b101}}, 0xFF, "\xBF"},
      {"byte aligned takes no pad", {{8, 0x5A}}, 0x00, "\x5A"},
      {"many FF across the 48-bit word",
       {{16, 0xFFFF}, {16, 0xFFFF}, {16, 0xFF00}, {16, 0x00FF}},
       0xFF,
       std::string("\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\x00\x00\xFF\x00", 14)},
  };
  for (const Case& c : cases) {
    ScanBitWriter w;
    InitScanBitWriter(&w, nullptr, nullptr);
    for (const auto& p : c.puts) PutBits(&w, p.first, p.second);
    PadToByte(&w, c.pad);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(w.data.get()), w.size)),
              Hex(c.expected))
        << c.name;
    EXPECT_FALSE(w.overflow);
    // All 64 accumulator bits are free again after padding, so no data is left waiting outside the
    // buffer.
    EXPECT_EQ(w.free_bits, 64);
  }
}

TEST(ScanBitWriterTest, FullBufferWithoutSinkOverflowsAndDropsSixBytes) {
  ScanBitWriter w;
  InitScanBitWriter(&w, nullptr, nullptr);
  w.size = w.capacity - 7;  // room for exactly seven bytes: six fit
  // Three 16-bit values make 48 bits, which leave the accumulator as six bytes: size goes from
  // capacity - 7 to capacity - 1. The value 0x1234 contains no FF, so no stuffing changes that
  // count.
  for (int i = 0; i < 3; ++i) PutBits(&w, 16, 0x1234);
  EXPECT_FALSE(w.overflow);
  EXPECT_EQ(w.size, w.capacity - 1);
  for (int i = 0; i < 3; ++i) PutBits(&w, 16, 0x1234);
  EXPECT_TRUE(w.overflow);
  // The second group of six bytes does not fit and there is no sink to drain to, so it is dropped
  // whole and the size stays as it was.
  EXPECT_EQ(w.size, w.capacity - 1);
}

// With a sink the buffer is handed on when full: the bytes are those of one
// long stream, however many calls it takes.
TEST(ScanBitWriterTest, DrainsIntoSinkWhenFull) {
  std::mt19937 rng(9);
  Capture cap;
  ScanBitWriter w;
  InitScanBitWriter(&w, CaptureSink, &cap);
  Bits expected;
  // With an average of 8.5 bits a call this gives about 3.4 million bits, or 425,000 bytes before
  // stuffing. That is several times the buffer size, so the sink must be called repeatedly.
  for (int i = 0; i < 400000; ++i) {
    const int n = 1 + rng() % 16;
    // Every seventh value is all ones, which makes FF bytes, and so stuffing, frequent. The mask
    // keeps the value within its n bits.
    const uint32_t v = (i % 7 == 0 ? 0xFFFFu : rng()) & ((1u << n) - 1);
    PutBits(&w, n, v);
    expected.Add(n, v);
  }
  PadToByte(&w, 0xFF);
  ASSERT_FALSE(w.overflow);
  // Padding completes the last byte but leaves it in the buffer, so a final drain is needed before
  // the captured bytes are complete.
  ASSERT_TRUE(DrainScanBitWriter(&w));
  EXPECT_GT(cap.calls.size(), 2u);
  for (int32_t call : cap.calls) EXPECT_LE(call, int32_t{kScanBufferSize});
  // A plain truth check avoids printing two strings of several hundred thousand bytes when they
  // differ.
  EXPECT_TRUE(cap.bytes == expected.Bytes());
}

// ---------------------------------------------------------------------------
// Block coders

TEST(EncodeSequentialBlockTest, SymbolsOfOneBlock) {
  struct Case {
    const char* name;
    Block block;
    int16_t prediction;
    int surplus;
    Bits expected;
  };
  const Case cases[] = {
      {"all zero", Block(), 0, 0, Bits().Sym(0).Sym(0x00)},
      {"DC difference -3 after 2", Block().At(0, -1), 2, 0, Bits().Sym(2).Add(2, 0b00).Sym(0x00)},
      {"40 zeros then 5", Block().At(41, 5), 0, 0,
       Bits().Sym(0).Sym(0xF0).Sym(0xF0).Sym(0x83).Add(3, 5).Sym(0x00)},
      {"last coefficient set: no EOB", Block().At(63, -1), 0, 0,
       Bits().Sym(0).Sym(0xF0).Sym(0xF0).Sym(0xF0).Sym(0xE1).Add(1, 0)},
      {"surplus 2, 35 trailing zeros", Block().At(28, 1), 0, 2,
       Bits().Sym(0).Sym(0xF0).Sym(0xB1).Add(1, 1).Sym(0xF0).Sym(0xF0).Sym(0x00)},
      {"surplus 2, 32 trailing zeros: no EOB", Block().At(31, 1), 0, 2,
       Bits().Sym(0).Sym(0xF0).Sym(0xE1).Add(1, 1).Sym(0xF0).Sym(0xF0)},
      {"largest magnitude", Block().At(1, 32767).At(2, -32767), 0, 0,
       Bits().Sym(0).Sym(0x0F).Add(15, 32767).Sym(0x0F).Add(15, 0).Sym(0x00)},
  };
  const PackedCodeTable id = Packed(IdentityTable());
  for (const Case& c : cases) {
    ScanBitWriter w;
    InitScanBitWriter(&w, nullptr, nullptr);
    int16_t prediction = c.prediction;
    EncodeSequentialBlock(c.block.c, id, id, c.surplus, &prediction, &w);
    EXPECT_EQ(Hex(Encoded(&w)), Hex(c.expected.Bytes())) << c.name;
    EXPECT_FALSE(w.missing_code) << c.name;
    EXPECT_EQ(prediction, c.block.c[0]) << c.name;
  }
}

TEST(EncodeSequentialBlockTest, InexpressibleValuesFail) {
  const PackedCodeTable id = Packed(IdentityTable());
  struct Case {
    const char* name;
    Block block;
    int16_t prediction;
  };
  const Case cases[] = {
      {"AC -32768", Block().At(5, -32768), 0},
      {"DC difference -32768", Block().At(0, 0), -32768},
      {"DC difference wraps to -32768", Block().At(0, 16384), -16384},
  };
  for (const Case& c : cases) {
    ScanBitWriter w;
    InitScanBitWriter(&w, nullptr, nullptr);
    int16_t prediction = c.prediction;
    EncodeSequentialBlock(c.block.c, id, id, 0, &prediction, &w);
    EXPECT_TRUE(w.missing_code) << c.name;
  }
  // A symbol missing from its table fails too, and later bits still come.
  WriterCodeTable no_eob = IdentityTable();
  no_eob.depth[0x00] = 0;
  const PackedCodeTable ac = Packed(no_eob);
  ScanBitWriter w;
  InitScanBitWriter(&w, nullptr, nullptr);
  int16_t prediction = 0;
  EncodeSequentialBlock(Block().c, id, ac, 0, &prediction, &w);
  EXPECT_TRUE(w.missing_code);
  EXPECT_EQ(Hex(Encoded(&w)), Hex(Bits().Sym(0).Bytes()));
}

TEST(EncodeFirstPassBlockTest, MagnitudeOfTwoToTheFifteen) {
  const PackedCodeTable id = Packed(IdentityTable());
  Block block;
  block.At(1, -32768);
  struct Case {
    int Al;
    bool fails;
    Bits expected;
  };
  // With Al = 1 the value sent is -16384: size 15, extra bits ~16384.
  const Case cases[] = {{0, true, Bits()},
                        {1, false, Bits().Sym(0x0F).Add(15, 0x3FFF)}};
  for (const Case& c : cases) {
    ScanBitWriter w;
    InitScanBitWriter(&w, nullptr, nullptr);
    EobRunState state;
    int16_t prediction = 0;
    EncodeFirstPassBlock(block.c, id, id, 1, 1, c.Al, 0, &state, &prediction, &w);
    EXPECT_EQ(w.missing_code, c.fails) << c.Al;
    if (!c.fails) {
      EXPECT_EQ(Hex(Encoded(&w)), Hex(c.expected.Bytes()));
    }
  }
}

// One grey component of `blocks` blocks, the listed ones filled in, through
// WriteScan: the bits each case expects.
struct BlockScanCase {
  const char* name;
  int blocks;
  // Blocks not listed stay all zero, as GreyImage makes them.
  std::vector<std::pair<int, Block>> set;  // block index, contents
  JpegScan scan;
  Bits expected;
};

template <size_t N>
void RunBlockScanCases(const BlockScanCase (&cases)[N]) {
  for (const BlockScanCase& c : cases) {
    JpegImage jpg = GreyImage(c.blocks, 1);
    for (const auto& b : c.set) {
      std::copy(b.second.c, b.second.c + 64, &jpg.components[0].coefficients[b.first * 64]);
    }
    // The frame is progressive here, so the band and bit positions in the scan select which block
    // coder runs.
    ScanResult r = RunScan(jpg, c.scan, true);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(Hex(r.data), Hex(c.expected.Bytes())) << c.name;
  }
}

// A first-pass scan over blocks, written through WriteScan so that the run
// state, flush points and surplus records act as they do for a file.
TEST(ProgressiveScanTest, FirstPassRunsAndFlushPoints) {
  JpegScan ac = OneComponentScan(1, 63, 0, 0);
  JpegScan flush2 = ac;
  // Lists a block before which a pending end-of-band run must be written out, even though the run
  // could have gone on.
  flush2.eob_flush_blocks = {2};
  JpegScan flush0 = ac;
  flush0.eob_flush_blocks = {0};
  JpegScan surplus = ac;
  // Each record is a block number and a count: block 1 gets one extra 16-zero code.
  surplus.surplus_zero_runs = {{1, 1}};
  JpegScan low_band = OneComponentScan(0, 5, 0, 0);
  JpegScan dc_only = OneComponentScan(0, 0, 0, 1);
  JpegScan shifted = OneComponentScan(1, 63, 0, 1);
  // A run of n blocks is sent as symbol (floor(log2 n)) << 4 plus the bits below the top one: 100
  // = 64 + 36 gives 60 and 36 in six bits. The longest run is 32767, so 40000 blocks split into
  // 32767 and 7233 = 4096 + 3137. With point transform 1, DC is shifted arithmetically, so 7 and
  // -8 become 3 and -4 and the differences are 3, -7 and 4. AC is divided towards zero, so 1
  // becomes 0 and -3 becomes -1.
  const BlockScanCase cases[] = {
      {"100 empty blocks: one run", 100, {}, ac, Bits().Sym(0x60).Add(6, 36)},
      {"40000 empty blocks: runs of 32767 and 7233", 40000, {}, ac,
       Bits().Sym(0xE0).Add(14, 0x3FFF).Sym(0xC0).Add(12, 7233 - 4096)},
      // Block 2 ends the run of blocks 0 and 1, then starts the next one.
      {"non-zero block ends the run", 4, {{2, Block().At(1, 1)}}, ac,
       Bits().Sym(0x10).Add(1, 0).Sym(0x01).Add(1, 1).Sym(0x10).Add(1, 0)},
      {"listed block ends the run", 4, {}, flush2,
       Bits().Sym(0x10).Add(1, 0).Sym(0x10).Add(1, 0)},
      {"listing with nothing pending writes nothing", 3, {}, flush0,
       Bits().Sym(0x10).Add(1, 1)},
      {"surplus ZRL flushes, then joins a new run", 3, {{1, Block().At(3, 2)}}, surplus,
       Bits().Sym(0x00).Sym(0x22).Add(2, 2).Sym(0xF0).Sym(0x10).Add(1, 0)},
      {"band with DC ends every block", 2, {{1, Block().At(0, 4).At(2, -1)}}, low_band,
       Bits().Sym(0).Sym(0x00).Sym(3).Add(3, 4).Sym(0x11).Add(1, 0).Sym(0x00)},
      {"DC only, point transform 1", 3, {{0, Block().At(0, 7)}, {1, Block().At(0, -8)}},
       dc_only, Bits().Sym(2).Add(2, 3).Sym(3).Add(3, 0b000).Sym(3).Add(3, 4)},
      {"point transform 1: 1 counts as zero, -3 is size 1", 1,
       {{0, Block().At(1, 1).At(2, -3)}}, shifted,
       Bits().Sym(0x11).Add(1, 0).Sym(0x00)},
  };
  RunBlockScanCases(cases);
}

TEST(ProgressiveScanTest, RefinementBlocks) {
  JpegScan ac = OneComponentScan(1, 63, 1, 0);
  JpegScan dc = OneComponentScan(0, 0, 1, 2);
  // Forty coefficients coded before, then a new one: the correction bits
  // after its symbol do not fit one put.
  Block forty;
  Bits forty_bits;
  forty_bits.Sym(0x01).Add(1, 1);
  for (int k = 1; k <= 40; ++k) {
    forty.At(k, static_cast<int16_t>(k % 2 ? -2 : 3));
    forty_bits.Add(1, k % 2 ? 0 : 1);
  }
  forty.At(41, 1);
  forty_bits.Sym(0x00);
  const BlockScanCase cases[] = {
      {"forty correction bits after one symbol", 1, {{0, forty}}, ac, forty_bits},
      // Positions 3 and 20 were non-zero before (magnitude > 1); 40 is new.
      {"ZRLs carry correction bits, then the new coefficient", 1,
       {{0, Block().At(3, 3).At(20, -2).At(40, 1)}}, ac,
       Bits().Sym(0xF0).Add(1, 1).Sym(0xF0).Add(1, 0).Sym(0x51).Add(1, 1).Sym(0x00)},
      {"correction bits wait for the run symbol", 3,
       {{0, Block().At(5, 2)}, {1, Block().At(9, -3).At(10, 2)}}, ac,
       Bits().Sym(0x10).Add(1, 1).Add(1, 0).Add(1, 1).Add(1, 0)},
      {"new coefficient flushes the run first", 2,
       {{0, Block().At(5, 3)}, {1, Block().At(2, -1)}}, ac,
       Bits().Sym(0x00).Add(1, 1).Sym(0x11).Add(1, 0).Sym(0x00)},
      {"DC refinement sends bit Al", 3,
       {{0, Block().At(0, 4)}, {1, Block().At(0, 3)}, {2, Block().At(0, -4)}}, dc,
       Bits().Add(1, 1).Add(1, 0).Add(1, 1)},
  };
  RunBlockScanCases(cases);
}

// However a block is coded, fewer than 32 bits wait after it, as after any
// block of a writer that lets every complete 32 go: the drain points
// depend on it. Here 40 bits wait before the block.
TEST(ProgressiveScanTest, BlocksLeaveFewerThan32BitsWaiting) {
  const PackedCodeTable id = Packed(IdentityTable());
  struct Case {
    const char* name;
    bool refinement;
    Block block;
    int bits_after;  // waiting after the block
  };
  const Case cases[] = {
      {"first pass, empty band", false, Block(), 8},
      {"first pass, one coefficient", false, Block().At(1, 1), 17},
      {"refinement, correction bit only", true, Block().At(5, 2), 8},
      {"refinement, new coefficient", true, Block().At(5, 1), 17},
  };
  for (const Case& c : cases) {
    ScanBitWriter w;
    InitScanBitWriter(&w, nullptr, nullptr);
    PutBits(&w, 16, 0x1234);
    PutBits(&w, 16, 0x1234);
    PutBits(&w, 8, 0x56);
    EobRunState state;
    int16_t prediction = 0;
    if (c.refinement) {
      EncodeRefinementBlock(c.block.c, id, 1, 63, 0, &state, &w);
    } else {
      EncodeFirstPassBlock(c.block.c, id, id, 1, 63, 0, 0, &state, &prediction, &w);
    }
    EXPECT_EQ(w.size, 4u) << c.name;
    EXPECT_EQ(64 - w.free_bits, c.bits_after) << c.name;
    EXPECT_EQ(state.run_length, 1) << c.name;
  }
}

// A file's encoder may carry any number of correction bits in one run; the
// writer must not cut the run where the file did not.
TEST(ProgressiveScanTest, LongCorrectionRunStaysOneRun) {
  const int blocks = 1200;  // 1200 x 63 = 75600 correction bits
  JpegImage jpg = GreyImage(blocks, 1);
  Bits expected;
  // The run length comes first, then the correction bits of all its blocks. 1200 lies between 1024
  // and 2047, so the category is 10 and the extra bits hold 176.
  expected.Sym(0xA0).Add(10, blocks - 1024);
  for (int b = 0; b < blocks; ++b) {
    for (int k = 1; k < 64; ++k) {
      // Magnitudes are 2 or 3, so each coefficient was already non-zero in the earlier pass. No
      // new coefficient breaks the run, and each position adds one correction bit: 0 for 2, 1 for
      // 3. Signs alternate to show that the bit comes from the magnitude.
      const int16_t v = static_cast<int16_t>(((b + k) % 3 == 0 ? 3 : 2) * ((k & 1) ? 1 : -1));
      jpg.components[0].coefficients[b * 64 + kZigzagToNatural[k]] = v;
      expected.Add(1, (v < 0 ? -v : v) & 1);
    }
  }
  ScanResult r = RunScan(jpg, OneComponentScan(1, 63, 1, 0), true);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.data == expected.Bytes());
}

TEST(ProgressiveScanTest, FullBandScanOfProgressiveFrameIsSequential) {
  JpegImage jpg = GreyImage(2, 1);
  ScanResult r = RunScan(jpg, OneComponentScan(0, 63, 0, 0), true);
  EXPECT_TRUE(r.ok);
  // Each of the two empty blocks takes its own DC symbol and end-of-block, four zero bytes in
  // total.
  EXPECT_EQ(Hex(r.data), Hex(Bits().Sym(0).Sym(0x00).Sym(0).Sym(0x00).Bytes()));
}

// ---------------------------------------------------------------------------
// Scan driver

TEST(WriteScanTest, HeaderBytes) {
  JpegImage jpg = GreyImage(1, 1);
  jpg.components[0].id = 0x2A;
  JpegScan scan = OneComponentScan(1, 9, 2, 1);
  scan.scan_components[0] = {0, 1, 3};
  ScanResult r = RunScan(jpg, scan, true);
  // After FF DA come length 8, one component, id 2A, 13 for DC table 1 and AC table 3, the band 01
  // to 09, and 21 for Ah 2 and Al 1.
  EXPECT_EQ(Hex(r.header), Hex(std::string("\xFF\xDA\x00\x08\x01\x2A\x13\x01\x09\x21", 10)));
}

TEST(WriteScanTest, RestartMarkersAndPredictions) {
  // Five MCUs, interval 2: D0 before MCU 2, D1 before MCU 4, none at the end.
  JpegImage jpg = GreyImage(5, 1);
  for (int b = 0; b < 5; ++b) jpg.components[0].coefficients[b * 64] = 1;
  ScanResult r = RunScan(jpg, OneComponentScan(0, 63, 0, 0), false, 2);
  Bits expected;
  // The first block of an interval sends difference 1 because the prediction is back at 0; the
  // second sends 0. Without that reset the blocks after D0 and D1 would also send 0.
  expected.Sym(1).Add(1, 1).Sym(0).Sym(0).Sym(0).Marker(0xD0);
  expected.Sym(1).Add(1, 1).Sym(0).Sym(0).Sym(0).Marker(0xD1);
  expected.Sym(1).Add(1, 1).Sym(0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Hex(r.data), Hex(expected.Bytes()));
}

TEST(WriteScanTest, RunsEndAtRestarts) {
  JpegImage jpg = GreyImage(6, 1);
  ScanResult r = RunScan(jpg, OneComponentScan(1, 63, 0, 0), true, 4);
  Bits expected;
  // Six empty blocks become a run of 4 and a run of 2. A run still pending must be written before
  // the marker, or it would cover blocks on both sides of it.
  expected.Sym(0x20).Add(2, 0).Marker(0xD0).Sym(0x10).Add(1, 0);
  EXPECT_EQ(Hex(r.data), Hex(expected.Bytes()));
}

TEST(WriteScanTest, PadBitsFromCursor) {
  JpegImage jpg = GreyImage(3, 1);
  // Each MCU: 16 bits of symbols and one extra bit: 17 bits, 7 pad bits.
  for (int b = 0; b < 3; ++b) jpg.components[0].coefficients[b * 64] = b % 2 ? -1 : 1;
  const JpegScan scan = OneComponentScan(0, 63, 0, 0);
  // 21 entries, 7 for each of the three restart intervals, with a different pattern in each so
  // that taking them out of order would show.
  std::vector<int32_t> pad_bits = {0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                   1, 1, 0, 0, 1, 1, 0};
  PadBitCursor pad;
  pad.active = true;
  // The cursor holds plain pointers into the vector, which must outlive it and not be resized
  // while a scan reads from it.
  pad.next = pad_bits.data();
  pad.end = pad_bits.data() + pad_bits.size();
  ScanResult r = RunScan(jpg, scan, false, 1, &pad);
  Bits expected;
  expected.Sym(1).Add(1, 1).Sym(0).Add(7, 0b0101010).Marker(0xD0);
  expected.Sym(1).Add(1, 0).Sym(0).Add(7, 0).Marker(0xD1);
  expected.Sym(1).Add(1, 1).Sym(0).Add(7, 0b1100110);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Hex(r.data), Hex(expected.Bytes()));
  // The scan moves the caller's cursor forward, so position is kept between scans. Here all 21
  // bits must have been used.
  EXPECT_EQ(pad.next, pad.end);

  // One bit short: the scan fails at the end.
  pad.next = pad_bits.data() + 1;
  // Starting one entry later leaves 20 bits where 21 are needed.
  EXPECT_FALSE(RunScan(jpg, scan, false, 1, &pad).ok);

  // Byte-aligned data takes no pad bits.
  JpegImage aligned = GreyImage(1, 1);
  // An empty cursor is enough here: the one block codes to exactly 16 bits.
  pad.next = pad.end;
  r = RunScan(aligned, scan, false, 0, &pad);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Hex(r.data), Hex(Bits().Sym(0).Sym(0).Bytes()));
}

TEST(WriteScanTest, SurplusRecordsAreUsedInOrderOnly) {
  JpegImage jpg = GreyImage(3, 1);
  JpegScan scan = OneComponentScan(0, 63, 0, 0);
  // An entry below the block number when it comes up blocks all after it.
  scan.surplus_zero_runs = {{1, 1}, {0, 1}, {2, 1}};
  // Block 0 does not match the first record, and block 1 uses it. The next record names block 0,
  // which has passed, so it stays at the head and the record for block 2 is not reached.
  ScanResult r = RunScan(jpg, scan, false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Hex(r.data),
            Hex(Bits().Sym(0).Sym(0).Sym(0).Sym(0xF0).Sym(0).Sym(0).Sym(0).Bytes()));
  // A count no band can hold fails instead of looping.
  scan.surplus_zero_runs = {{0, 1000000000}};
  // The 63 AC positions have room for at most three codes of 16 zeros each.
  EXPECT_FALSE(RunScan(jpg, scan, false).ok);
  // Refinement scans take no surplus codes, so any count is ignored there.
  JpegScan refine = OneComponentScan(1, 63, 1, 0);
  // The same scan without records gives the reference output for the check below.
  const ScanResult plain = RunScan(jpg, refine, true);
  ASSERT_TRUE(plain.ok);
  refine.surplus_zero_runs = {{0, 1000000000}, {2, 1}};
  r = RunScan(jpg, refine, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Hex(r.data), Hex(plain.data));
}

TEST(WriteScanTest, EmptyGridWritesOnlyTheHeader) {
  JpegImage jpg = GreyImage(1, 1);
  jpg.width = 0;
  ScanResult r = RunScan(jpg, OneComponentScan(0, 63, 0, 0), false);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.data.empty());
  // The single call is the header; empty scan data does not cause a call of its own.
  EXPECT_EQ(r.calls.size(), 1u);
}

TEST(WriteScanTest, Failures) {
  JpegImage jpg = GreyImage(2, 2);
  const JpegScan good = OneComponentScan(0, 63, 0, 0);
  EXPECT_TRUE(RunScan(jpg, good, false).ok);
  JpegScan bad_comp = good;
  bad_comp.scan_components[0].comp_index = 1;
  ScanResult r = RunScan(jpg, bad_comp, false);
  EXPECT_FALSE(r.ok);
  // A bad component index is found before anything is sent, so the sink sees no partial header.
  EXPECT_TRUE(r.calls.empty());
  // Sink fails on the header, then on the data.
  EXPECT_FALSE(RunScan(jpg, good, false, 0, nullptr, 0).ok);
  EXPECT_FALSE(RunScan(jpg, good, false, 0, nullptr, 1).ok);
  // Coefficients that do not cover the grid.
  JpegImage short_coeffs = jpg;
  // The 2 x 2 grid needs four blocks of 64 values; this leaves three.
  short_coeffs.components[0].coefficients.resize(3 * 64);
  EXPECT_FALSE(RunScan(short_coeffs, good, false).ok);
  // A band outside 0..63 in a progressive frame.
  EXPECT_FALSE(RunScan(jpg, OneComponentScan(1, 64, 0, 0), true).ok);
  EXPECT_FALSE(RunScan(jpg, OneComponentScan(5, 4, 0, 0), true).ok);
  // A missing code fails after all data was coded.
  WriterCodeTable dc[4], ac[4];
  for (int i = 0; i < 4; ++i) dc[i] = ac[i] = IdentityTable();
  // Symbol 0 in the AC table is end-of-block, which each of these empty blocks needs.
  ac[0].depth[0] = 0;
  Capture cap;
  EXPECT_FALSE(WriteScan(jpg, good, false, dc, ac, 0, nullptr, CaptureSink, &cap));
  // Just the header reached the sink. The coded data was still in the buffer when the missing code
  // was found, and it was not handed on.
  EXPECT_EQ(cap.calls.size(), 1u);
}

// After an MCU the data is handed on once more than 64 KiB wait, counting
// every complete 32 bits as out, however the writer holds them. Blocks of
// exactly 64 bits (DC symbol, three 8-bit values, EOB) fill its word to the
// last bit at each MCU's end.
TEST(WriteScanTest, DrainPointsCountEveryCompleteWord) {
  struct Case {
    const char* name;
    int blocks_down;  // of 100 across
    int bits_per_block;
    std::vector<int32_t> data_calls;
  };
  const Case cases[] = {
      // 8193 blocks of 8 bytes: 65544 > 65536, then 7 more.
      {"64-bit blocks", 82, 64, {65544, 56}},
      // After 10923 blocks of 6 bytes only 65536 are complete.
      {"48-bit blocks", 110, 48, {65544, 456}},
  };
  for (const Case& c : cases) {
    JpegImage jpg = GreyImage(100, c.blocks_down);
    const int values = (c.bits_per_block - 16) / 16;
    std::vector<int16_t>& coeffs = jpg.components[0].coefficients;
    for (int b = 0; b < 100 * c.blocks_down; ++b) {
      for (int k = 1; k <= values; ++k) coeffs[b * 64 + kZigzagToNatural[k]] = 200;
    }
    const ScanResult r = RunScan(jpg, OneComponentScan(0, 63, 0, 0), false);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(std::vector<int32_t>(r.calls.begin() + 1, r.calls.end()), c.data_calls)
        << c.name;
    EXPECT_EQ(r.data.size(), size_t(100 * c.blocks_down) * c.bits_per_block / 8) << c.name;
  }
}

// Four components sampled 15x15: one MCU of 900 dense blocks, far more than
// the 128 KiB buffer. A small reader of the identity-coded data checks that
// every coefficient arrives.
TEST(WriteScanTest, HugeMcuIsDrainedInsideTheMcu) {
  JpegImage jpg;
  jpg.width = jpg.height = 120;
  jpg.h_samp_max = jpg.v_samp_max = 15;
  jpg.mcus_across = jpg.mcus_down = 1;
  std::mt19937 rng(4);
  JpegScan scan;
  for (int ci = 0; ci < 4; ++ci) {
    JpegFrameComponent c;
    c.id = ci + 1;
    c.h_samp_factor = c.v_samp_factor = 15;
    c.blocks_across = c.blocks_down = 15;
    c.block_count = 225;
    c.coefficients.resize(225 * 64);
    // Values lie in -16383 to 16383, so a DC difference is at most 32766 in magnitude and still
    // fits in 15 extra bits.
    for (int16_t& v : c.coefficients) v = static_cast<int16_t>(int(rng() % 32767) - 16383);
    jpg.components.push_back(c);
    scan.scan_components.push_back({ci, 0, 0});
  }
  ScanResult r = RunScan(jpg, scan, false);
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.data.size(), size_t{kScanBufferSize});

  // Unstuff, then read: 8-bit symbol, extra bits.
  std::vector<int> bits;
  for (size_t i = 0; i < r.data.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(r.data[i]);
    for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1);
    // Skips the stuffed 00 after FF. This is enough because the scan has no restart interval, so
    // no markers stand among the data.
    if (byte == 0xFF) ++i;
  }
  size_t pos = 0;
  auto read = [&](int n) {
    int v = 0;
    // Past the end of the data this reads zeros, so output that is too short shows up as
    // mismatches rather than an out-of-range access.
    for (int i = 0; i < n; ++i) v = v * 2 + (pos < bits.size() ? bits[pos++] : 0);
    return v;
  };
  // Reverses the signed form of the extra bits: values with a leading 0 are negative. For size 3,
  // 4 to 7 stand for themselves and 3 becomes 3 - 8 + 1 = -4.
  auto value = [&](int size) {
    const int v = read(size);
    return v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
  };
  int16_t prediction[4] = {0};
  int mismatches = 0;
  // With a single MCU the components follow one another whole. Its 15 x 15 blocks run row by row,
  // which is also the storage order, so b indexes both.
  for (int ci = 0; ci < 4; ++ci) {
    for (int b = 0; b < 225; ++b) {
      const int16_t* expected = &jpg.components[ci].coefficients[b * 64];
      int16_t got[64] = {0};
      const int s = read(8);
      prediction[ci] = static_cast<int16_t>(prediction[ci] + (s ? value(s) : 0));
      got[0] = prediction[ci];
      for (int k = 1; k < 64;) {
        const int sym = read(8);
        if (sym == 0) break;
        // F0 needs no special case: k moves by 15, a zero is stored, and the increment below
        // brings the total to 16.
        k += sym >> 4;
        if (k > 63) break;
        // The size check is needed because value(0) would shift by -1.
        got[kZigzagToNatural[k]] = static_cast<int16_t>((sym & 15) ? value(sym & 15) : 0);
        ++k;
      }
      for (int i = 0; i < 64; ++i) mismatches += got[i] != expected[i];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// Markers and segments

struct Serialized {
  bool ok = false;
  std::string bytes;
  std::vector<int32_t> calls;
};

Serialized Serialize(const JpegImage& jpg) {
  Capture cap;
  Serialized s;
  s.ok = SerializeJpeg(jpg, CaptureSink, &cap);
  s.bytes = cap.bytes;
  s.calls = cap.calls;
  return s;
}

TEST(SerializeJpegTest, StorageModeOne) {
  JpegImage jpg;
  jpg.storage_mode = 1;
  jpg.marker_sequence = {0xD9};
  // Mode 1 fails when no verbatim bytes are set; the marker sequence is not used in their place.
  EXPECT_FALSE(Serialize(jpg).ok);
  const uint8_t file[5] = {1, 2, 3, 4, 5};
  jpg.verbatim_jpeg = file;
  jpg.verbatim_jpeg_size = 5;
  Serialized s = Serialize(jpg);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.bytes, "\x01\x02\x03\x04\x05");
  Capture cap;
  EXPECT_TRUE(WriteVerbatimJpeg(jpg, CaptureSink, &cap));
  EXPECT_EQ(cap.bytes, s.bytes);
  // A size of zero with a pointer set is valid: it succeeds and makes no sink call.
  jpg.verbatim_jpeg_size = 0;
  s = Serialize(jpg);
  EXPECT_TRUE(s.ok);
  EXPECT_TRUE(s.calls.empty());
  // WriteVerbatimJpeg accepts mode 1 alone, even though the pointer is still set.
  jpg.storage_mode = 0;
  EXPECT_FALSE(WriteVerbatimJpeg(jpg, CaptureSink, &cap));
}

TEST(SerializeJpegTest, SegmentsInRecordedOrder) {
  JpegImage jpg = GreyImage(1, 1);
  jpg.marker_sequence = {0xFF, 0xE1, 0xFE, 0xD3, 0xD9};
  jpg.gap_bytes = testing::SpanList({std::string("\x00\xFF\xFF", 3)});
  // The stored APP segment carries its own marker byte.
  jpg.app_segments = testing::SpanList({std::string("\xE5\x00\x03\x07", 4)});
  jpg.comment_segments = testing::SpanList({std::string("\x00\x04hi", 4)});
  jpg.trailing_bytes = "tail";
  Serialized s = Serialize(jpg);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(Hex(s.bytes), Hex(std::string("\xFF\xD8\x00\xFF\xFF\xFF\xE5\x00\x03\x07"
                                          "\xFF\xFE\x00\x04hi\xFF\xD3\xFF\xD9tail",
                                          24)));
  // Only D9: not made up, just the two markers and the trailer.
  jpg.marker_sequence = {0xD9};
  EXPECT_EQ(Serialize(jpg).bytes, std::string("\xFF\xD8\xFF\xD9tail"));
}

TEST(SerializeJpegTest, TablesAndFrameHeader) {
  JpegImage jpg = GreyImage(1, 1);
  jpg.components[0].id = 7;
  jpg.components[0].h_samp_factor = 2;
  jpg.components[0].v_samp_factor = 1;
  JpegQuantMatrix q16;
  q16.precision = 1;
  q16.quant_table_index = 2;
  // Values differ by natural index and exceed 255, which checks both the zigzag reordering and the
  // two-byte form.
  for (int i = 0; i < 64; ++i) q16.quant_values[i] = 256 + i;
  jpg.quant_tables[0].ends_segment = false;
  jpg.quant_tables[0].quant_values[1] = 9;  // zigzag position 1
  jpg.quant_tables[0].quant_values[8] = 8;  // zigzag position 2
  jpg.quant_tables.push_back(q16);
  jpg.components[0].quant_ref = 1;
  JpegHuffmanTable a = TableFromCounts({0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 4}, 0x01);
  a.ends_segment = false;
  JpegHuffmanTable b = TableFromCounts(std::vector<int>(16, 0), {}, 0x13);
  jpg.huffman_tables = {a, b};
  jpg.marker_sequence = {0xDB, 0xC4, 0xC1, 0xD9};
  Serialized s = Serialize(jpg);
  ASSERT_TRUE(s.ok);
  // The DQT length C4 is 196: 2 for the length itself, 1 + 64 for the 8-bit table and 1 + 128 for
  // the 16-bit one. Clearing ends_segment on the first table puts both in one segment.
  std::string expected("\xFF\xD8\xFF\xDB\x00\xC4\x00", 7);
  expected += std::string("\x01\x09\x08", 3) + std::string(61, '\x01');
  expected += '\x12';
  for (int k = 0; k < 64; ++k) {
    // 16-bit values go out high byte first, and each table starts with precision and index in one
    // byte, here 12.
    expected += static_cast<char>((256 + kZigzagToNatural[k]) >> 8);
    expected += static_cast<char>(256 + kZigzagToNatural[k]);
  }
  // The DHT length 26 is 38: 2, then 1 + 16 + 2 for the first table and 1 + 16 for the empty one.
  // Sentinels are left out of the counts and symbols, so two 2-bit codes are reported where the
  // model holds three.
  expected += std::string("\xFF\xC4\x00\x26\x01\x00\x02", 7) + std::string(14, '\0') +
              std::string("\x03\x04\x13", 3) + std::string(16, '\0');
  // The last byte is the index stored in the referenced table, 2, and not quant_ref itself, which
  // is a position in the list, 1.
  expected += std::string("\xFF\xC1\x00\x0B\x08\x00\x08\x00\x08\x01\x07\x21\x02", 13);
  expected += "\xFF\xD9";
  EXPECT_EQ(Hex(s.bytes), Hex(expected));
  // SOI, DQT, DHT, SOF and EOI each go out in one call.
  EXPECT_EQ(s.calls, (std::vector<int32_t>{2, 198, 40, 13, 2, }));

  // The one DHT segment took both tables: a second C4 finds none.
  jpg.marker_sequence = {0xC4, 0xC4, 0xD9};
  EXPECT_FALSE(Serialize(jpg).ok);
  // A quant_ref that is no table.
  jpg.marker_sequence = {0xC0, 0xD9};
  // The list has two tables, so 2 is the first position beyond its end.
  jpg.components[0].quant_ref = 2;
  EXPECT_FALSE(Serialize(jpg).ok);
}

TEST(SerializeJpegTest, UnknownEntriesAndExhaustedListsFail) {
  JpegImage jpg = GreyImage(1, 1);
  for (uint8_t m : {0xC3, 0xD8, 0xDC, 0xF0, 0x00, 0xBF}) {
    jpg.marker_sequence = {0xD0, m, 0xD9};
    Serialized s = Serialize(jpg);
    EXPECT_FALSE(s.ok) << int(m);
    // Entries are written as they are met, so SOI and the D0 before the bad entry have already
    // reached the sink when the call fails.
    EXPECT_EQ(s.bytes, "\xFF\xD8\xFF\xD0") << int(m);
  }
  for (uint8_t m : {0xE0, 0xFE, 0xFF, 0xDA, 0xDB, 0xC4}) {
    jpg.marker_sequence = {m, 0xD9};
    JpegImage empty = jpg;
    // GreyImage supplies one quantisation table, which would let DB succeed. The other lists are
    // already empty.
    empty.quant_tables.clear();
    EXPECT_FALSE(Serialize(empty).ok) << int(m);
  }
}

TEST(SerializeJpegTest, RestartIntervalStartsAtTheDriSegment) {
  JpegImage jpg = GreyImage(5, 1);
  for (int b = 0; b < 5; ++b) jpg.components[0].coefficients[b * 64] = 1;
  jpg.restart_interval = 2;
  JpegHuffmanTable dc = TableFromCounts({0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  JpegHuffmanTable ac = TableFromCounts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0}, 0x10);
  // Puts both tables in one DHT segment, to match the single C4 in the sequence.
  dc.ends_segment = false;
  jpg.huffman_tables = {dc, ac};
  JpegScan scan = OneComponentScan(0, 63, 0, 0);
  jpg.scans = {scan, scan};
  // A sequential frame with two scans is odd but shows the point plainly.
  jpg.marker_sequence = {0xDB, 0xC0, 0xC4, 0xDA, 0xDD, 0xDA, 0xD9};
  Serialized s = Serialize(jpg);
  ASSERT_TRUE(s.ok);
  const size_t dri = s.bytes.find(std::string("\xFF\xDD\x00\x04\x00\x02", 6));
  ASSERT_NE(dri, std::string::npos);
  // Finding the same position from both ends means D0 occurs once. Stuffing keeps FF D0 out of the
  // coded data, so a match there can only be a marker. The first scan comes before DD and must
  // have none, although restart_interval is already set in the model.
  EXPECT_EQ(s.bytes.find("\xFF\xD0"), s.bytes.rfind("\xFF\xD0"));
  EXPECT_GT(s.bytes.find("\xFF\xD0"), dri);
  EXPECT_GT(s.bytes.find("\xFF\xD1"), dri);
}

TEST(SerializeJpegTest, FrameMarkersSetTheProgressiveFlag) {
  // After C2, a C9 keeps the flag: the scan is coded as a first pass (an
  // end-of-band run), not as a sequential block.
  JpegImage jpg = GreyImage(3, 1);
  JpegHuffmanTable ac = TableFromCounts({0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                        {0x00, 0x10}, 0x10);
  // No DC table is supplied. An AC first pass does not need one, so the scan succeeds only if it
  // is coded that way.
  jpg.huffman_tables = {ac};
  jpg.scans = {OneComponentScan(1, 63, 0, 0)};
  jpg.marker_sequence = {0xC4, 0xC2, 0xC9, 0xDA, 0xD9};
  Serialized s = Serialize(jpg);
  ASSERT_TRUE(s.ok);
  // Run of 3: symbol 0x10 (code 01), extra bit 1, then pad ones.
  EXPECT_EQ(Hex(s.bytes.substr(s.bytes.size() - 3)), Hex("\x7F\xFF\xD9"));
  // Without C2 first the same scan is sequential and needs a DC code.
  jpg.marker_sequence = {0xC4, 0xC9, 0xDA, 0xD9};
  EXPECT_FALSE(Serialize(jpg).ok);
}

// ---------------------------------------------------------------------------
// Synthesised baseline layout

TEST(BuildBaselineHuffmanTablesTest, CountsAndSentinel) {
  JpegImage jpg = GreyImage(2, 1);
  jpg.components[0].coefficients[kZigzagToNatural[41]] = 3;  // 40 zeros first
  std::vector<JpegHuffmanTable> tables;
  // Works from the coefficients: symbols are counted as the sequential coder would produce them,
  // and codes are made just for those that occur.
  BuildBaselineHuffmanTables(jpg, &tables);
  ASSERT_EQ(tables.size(), 4u);
  EXPECT_EQ(tables[0].class_and_index, 0);
  EXPECT_EQ(tables[1].class_and_index, 1);
  EXPECT_EQ(tables[2].class_and_index, 16);
  EXPECT_EQ(tables[3].class_and_index, 17);
  // The last table alone ends the segment, so all four share one.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tables[i].ends_segment, i == 3);
  // Component 0's AC table: 0xF0 (twice), 0x82, 0x00 (both blocks), sentinel.
  const JpegHuffmanTable& ac = tables[2];
  int total = 0;
  for (int c : ac.length_counts) total += c;
  // Three distinct symbols and the sentinel. Using F0 twice raises its frequency but not the
  // number of codes.
  EXPECT_EQ(total, 4);
  std::vector<int> symbols(ac.symbols.begin(), ac.symbols.begin() + total);
  EXPECT_EQ(symbols.back(), 256);
  EXPECT_EQ(std::count(symbols.begin(), symbols.end(), 0xF0), 1);
  EXPECT_EQ(std::count(symbols.begin(), symbols.end(), 0x82), 1);
  // The unused tables hold only the sentinel.
  for (int i : {1, 3}) {
    // The sentinel is counted as one 1-bit code, the same form that TableFromCounts gives an empty
    // table.
    EXPECT_EQ(tables[i].length_counts[1], 1);
    EXPECT_EQ(tables[i].symbols[0], 256);
  }
}

// libjpeg-turbo reads the made-up file back to the very coefficients.
TEST(SynthesisedLayoutTest, LibjpegReadsTheSameCoefficients) {
  std::vector<std::string> files = {"gray_8x8.jpg", "gray_61x37.jpg", "colour_420.jpg",
                                    "colour_422_restart.jpg", "colour_progressive.jpg",
                                    "colour_444_optimized.jpg"};
  for (const std::string& name : files) {
    const std::string original = testing::ReadFileBytes(testing::TestDataDir() + "/" + name);
    testing::LibjpegImage lj = testing::ReadWithLibjpeg(original);
    ASSERT_TRUE(lj.ok) << name << ": " << lj.error;
    JpegImage jpg = testing::ModelFromLibjpeg(lj);
    jpg.app_segments = testing::SpanList({std::string("\xE0\x00\x04xy", 5)});
    Serialized s = Serialize(jpg);
    ASSERT_TRUE(s.ok) << name;
    testing::LibjpegImage back = testing::ReadWithLibjpeg(s.bytes);
    ASSERT_TRUE(back.ok) << name << ": " << back.error;
    EXPECT_FALSE(back.progressive);
    ASSERT_EQ(back.components.size(), lj.components.size());
    for (size_t c = 0; c < lj.components.size(); ++c) {
      EXPECT_EQ(back.components[c].id, lj.components[c].id);
      EXPECT_EQ(back.components[c].quant, lj.components[c].quant) << name;
      EXPECT_TRUE(back.components[c].coefficients == lj.components[c].coefficients)
          << name << " component " << c;
    }
  }
}

}  // namespace
}  // namespace vorpex
