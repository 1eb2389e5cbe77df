// How the JPEG writer produces bytes: the sink, the per-slot code tables and
// the bit writer with JPEG byte stuffing (ITU-T T.81 F.1.2.3).
#ifndef VORPEX_JPEG_WRITER_OUTPUT_H_
#define VORPEX_JPEG_WRITER_OUTPUT_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_writer.h"

namespace vorpex {

// Hands `length` bytes to the sink in calls of at most 0x40000000 bytes, so
// that a sink with a signed 32-bit length never sees more. Length 0 makes no
// call.
bool WriteAll(ByteSink sink, void* context, const uint8_t* bytes,
              uint32_t length);

// The encoding view of one Huffman table slot.
struct WriterCodeTable {
  int32_t depth[256];  // 0: the symbol has no code
  int32_t code[256];   // right-aligned, sent most significant bit first
};

// Zeroes one set of four slots.
void InitCodeTables(WriterCodeTable* tables);

// Fills `slot` from a table (the sentinel's code left out). False when the
// table has more than 257 codes or is malformed. A symbol the table lacks,
// or whose canonical code does not fit its length (an over-full table),
// gets no code, so using it fails the scan instead of sending stray bits.
bool BuildWriterCodeTable(const JpegHuffmanTable& table, WriterCodeTable* slot);

constexpr uint32_t kScanBufferSize = 131072;

struct ScanBitWriter {
  uint32_t capacity = kScanBufferSize;
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
  uint64_t pending = 0;  // oldest bit at bit 63
  int32_t free_bits = 64;
  bool overflow = false;
  bool missing_code = false;
  // When set, a full buffer is handed over instead of overflowing, so that
  // no MCU or end-of-band run is too big for it; only the boundaries of the
  // sink calls move. A sink that fails sets sink_failed and overflow.
  ByteSink sink = nullptr;
  void* context = nullptr;
  bool sink_failed = false;
};

// Allocates `data` (capacity bytes) and resets the state.
void InitScanBitWriter(ScanBitWriter* w, ByteSink sink, void* context);

// Hands the buffered bytes to the sink (if any) and empties the buffer.
bool DrainScanBitWriter(ScanBitWriter* w);

// Out-of-line tail of PutBits: six bytes leave `pending`.
void EmitPendingBytes(ScanBitWriter* w);
// One byte through the stuffing emitter (00 after FF).
void EmitStuffedByte(ScanBitWriter* w, uint8_t byte);

// Appends the n low bits of value, most significant first. n = 0 is the
// "no code" case: it only sets missing_code. Callers keep n <= 16.
inline void PutBits(ScanBitWriter* w, int n, uint64_t value) {
  if (n == 0) {
    w->missing_code = true;
    return;
  }
  w->free_bits -= n;
  w->pending |= value << w->free_bits;
  // Invariant: free_bits stays in 17..64, so 16 more bits always fit.
  if (w->free_bits <= 16) EmitPendingBytes(w);
}

inline void PutBit(ScanBitWriter* w, uint64_t bit) { PutBits(w, 1, bit); }

// A slot as the block coders read it. For symbol s with z = s & 15 extra
// bits, entry 2 * s + 1 serves a value >= 0 and entry 2 * s a negative one:
// the code followed by z zero bits (one bits when negative) in the low 32
// bits, the total length from bit 56. XOR with a magnitude below 2^z then
// gives code and extra bits in one word. A symbol without a code keeps only
// its extra bits and has kPackedMissing in its length, which sends every
// put of it down the slow path: no test for it on the fast one.
struct PackedCodeTable {
  uint64_t entry[512];
};
constexpr uint64_t kPackedMissing = uint64_t{128} << 56;

// From a slot that BuildWriterCodeTable filled (depth <= 16, code below
// 2^depth).
void PackCodeTable(const WriterCodeTable& table, PackedCodeTable* packed);

// The writer's state in locals while blocks are coded: the newest
// 64 - free bits right-aligned in `bits` (stale bits above them), eight
// bytes leaving at a time. Never address-taken, so it stays in registers;
// kept in `w`, it would be reloaded after every store to the output.
struct BitRun {
  uint64_t bits;
  int64_t free;  // 0..64
  bool missing;  // a symbol without code was put
  uint8_t* out;
  uint8_t* last;  // the last place where eight bytes still fit
};

// The `count` (4 or 8) high bytes of `word` through the stuffing emitter,
// with w's drain and overflow; returns the new output position.
uint8_t* EmitStuffedBytes(ScanBitWriter* w, uint8_t* out, uint64_t word,
                          int count);

inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::memcpy(p, &v, 4);
#else
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
#endif
}

inline void StoreBigEndian64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::memcpy(p, &v, 8);
#else
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
#endif
}

// A zero byte of ~word is an FF byte of word: one test for all eight.
inline bool HasFFByte(uint64_t word) {
  return ((~word - 0x0101010101010101ull) & word & 0x8080808080808080ull) != 0;
}

// The 64 bits that `value`'s top n + free bits complete leave; its other
// bits start the next word.
inline void PutRunSplit(BitRun& r, ScanBitWriter* w, int64_t n, uint32_t value) {
  const uint64_t word = (r.bits << (r.free + n)) | (value >> -r.free);
  if (!HasFFByte(word) && r.out <= r.last) {
    StoreBigEndian64(r.out, word);
    r.out += 8;
  } else {
    r.out = EmitStuffedBytes(w, r.out, word, 8);
  }
  r.bits = value;
  r.free += 64;
}

// Appends the n low bits of value, most significant first; n <= 31 and
// value < 2^n (n = 0 puts nothing).
inline void PutRun(BitRun& r, ScanBitWriter* w, int n, uint32_t value) {
  r.free -= n;
  if (__builtin_expect(r.free >= 0, 1)) {
    r.bits = (r.bits << n) | value;
    return;
  }
  PutRunSplit(r, w, n, value);
}

inline void PutPacked(BitRun& r, ScanBitWriter* w, uint64_t entry) {
  int64_t n = static_cast<int64_t>(entry >> 56);
  const uint32_t value = static_cast<uint32_t>(entry);
  r.free -= n;
  if (__builtin_expect(r.free >= 0, 1)) {
    r.bits = (r.bits << n) | value;
    return;
  }
  if (n >= 128) {
    r.missing = true;
    n -= 128;
    r.free += 128;
    if (r.free >= 0) {
      r.bits = (r.bits << n) | value;
      return;
    }
  }
  PutRunSplit(r, w, n, value);
}

// The oldest 32 of 32 or more waiting bits leave.
inline void TrimWord(BitRun& r, ScanBitWriter* w) {
  const uint64_t word = r.bits << r.free;  // 32 or more bits, left-aligned
  if (!HasFFByte(word & ~uint64_t{0xFFFFFFFF}) && r.out <= r.last + 4) {
    StoreBigEndian32(r.out, static_cast<uint32_t>(word >> 32));
    r.out += 4;
  } else {
    r.out = EmitStuffedBytes(w, r.out, word, 4);
  }
  r.free += 32;
}

// Leaves fewer than 32 bits waiting, as ScanBitWriter's own puts expect and
// as the drain points of the scan were always chosen: every full 32 leave.
// A put that filled all 64 bits leaves two words.
inline void TrimRun(BitRun& r, ScanBitWriter* w) {
  while (r.free <= 32) TrimWord(r, w);
}

inline BitRun LoadBitRun(ScanBitWriter* w) {
  uint8_t* data = w->data.get();
  BitRun r = {w->free_bits == 64 ? 0 : w->pending >> w->free_bits,
              w->free_bits, false, data + w->size, data + (w->capacity - 8)};
  TrimRun(r, w);
  return r;
}

inline void StoreBitRun(BitRun& r, ScanBitWriter* w) {
  TrimRun(r, w);
  w->pending = r.free == 64 ? 0 : r.bits << r.free;
  w->free_bits = static_cast<int32_t>(r.free);
  w->size = static_cast<uint32_t>(r.out - w->data.get());
  if (r.missing) w->missing_code = true;
  r.missing = false;
}

// Completes the last partial byte with `pad` (only the low 8 - d bits are
// used, d being the data bits in that byte) and empties the writer.
void PadToByte(ScanBitWriter* w, uint8_t pad);

}  // namespace vorpex

#endif  // VORPEX_JPEG_WRITER_OUTPUT_H_
