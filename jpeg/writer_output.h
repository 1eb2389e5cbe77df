// How the JPEG writer produces bytes: the sink, the per-slot code tables and
// the bit writer with JPEG byte stuffing (ITU-T T.81 F.1.2.3).
#ifndef VORPEX_JPEG_WRITER_OUTPUT_H_
#define VORPEX_JPEG_WRITER_OUTPUT_H_

#include <cstdint>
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

// Completes the last partial byte with `pad` (only the low 8 - d bits are
// used, d being the data bits in that byte) and empties the writer.
void PadToByte(ScanBitWriter* w, uint8_t pad);

}  // namespace vorpex

#endif  // VORPEX_JPEG_WRITER_OUTPUT_H_
