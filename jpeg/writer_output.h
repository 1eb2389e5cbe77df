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
// table has more than 257 codes or is malformed. A symbol whose canonical
// code does not fit its length (an over-full table) gets no code, so using
// it fails the scan instead of sending stray bits.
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

// The writer's state in locals for the length of a block. Kept in `w`,
// pending bits and free count would be reloaded after every store to the
// output, which may alias them; here they stay in registers.
struct BlockBits {
  uint64_t pending;
  int32_t free_bits;  // 33..64 between puts, so 31 more bits always fit
  bool missing_code;
  uint8_t* out;
  uint8_t* last_word;  // the last place where four bytes still fit
};

// Four bytes through the stuffing emitter, with w's drain and overflow.
void EmitStuffedWord(BlockBits* b, ScanBitWriter* w, uint32_t word);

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

// The oldest 32 pending bits leave; called once 32 or more wait.
inline void EmitWord(BlockBits* b, ScanBitWriter* w) {
  const uint32_t word = static_cast<uint32_t>(b->pending >> 32);
  // A zero byte of ~word is an FF byte of word.
  const bool has_ff = ((~word - 0x01010101u) & word & 0x80808080u) != 0;
  if (!has_ff && b->out <= b->last_word) {
    StoreBigEndian32(b->out, word);
    b->out += 4;
  } else {
    EmitStuffedWord(b, w, word);
  }
  b->pending <<= 32;
  b->free_bits += 32;
}

inline BlockBits LoadBlockBits(ScanBitWriter* w) {
  uint8_t* data = w->data.get();
  BlockBits b = {w->pending, w->free_bits, false, data + w->size,
                 data + (w->capacity - 4)};
  if (b.free_bits <= 32) EmitWord(&b, w);
  return b;
}

inline void StoreBlockBits(const BlockBits& b, ScanBitWriter* w) {
  w->pending = b.pending;
  w->free_bits = b.free_bits;
  w->size = static_cast<uint32_t>(b.out - w->data.get());
  if (b.missing_code) w->missing_code = true;
}

// Appends the n low bits of value, most significant first; 1 <= n <= 31.
inline void PutWide(BlockBits* b, ScanBitWriter* w, int n, uint32_t value) {
  b->free_bits -= n;
  b->pending |= uint64_t{value} << b->free_bits;
  if (b->free_bits <= 32) EmitWord(b, w);
}

// A code of `table`, then `size` extra bits (size <= 15) in the same put. A
// symbol without a code sends only the extra bits and marks the scan failed.
inline void PutCodeAndExtra(BlockBits* b, ScanBitWriter* w,
                            const WriterCodeTable& table, int symbol, int size,
                            uint32_t extra) {
  const int depth = table.depth[symbol];
  if (depth == 0) {
    b->missing_code = true;
    if (size > 0) PutWide(b, w, size, extra);
    return;
  }
  PutWide(b, w, depth + size,
          (static_cast<uint32_t>(table.code[symbol]) << size) | extra);
}

// Completes the last partial byte with `pad` (only the low 8 - d bits are
// used, d being the data bits in that byte) and empties the writer.
void PadToByte(ScanBitWriter* w, uint8_t pad);

}  // namespace vorpex

#endif  // VORPEX_JPEG_WRITER_OUTPUT_H_
