/*
 * Derives Huffman codes from code lengths and carries scan bits from a 64-bit accumulator through
 * a byte buffer to the sink. InitScanBitWriter has to run first, since the emitters store into the
 * buffer it allocates. Bits leave the accumulator either six bytes at a time or, at a byte
 * boundary, through the padding step, and every FF among them is followed by 00. Failures stick in
 * the writer's flags while coding carries on, so those flags tell whether the output is complete.
 */
#include "jpeg/writer_output.h"

#include <cstring>

namespace vorpex {

bool WriteAll(ByteSink sink, void* context, const uint8_t* bytes,
              uint32_t length) {
  constexpr uint32_t kMaxCall = 0x40000000;
  while (length > kMaxCall) {
    // A short count from the sink is a failure; the remainder is not retried.
    if (sink(context, bytes, static_cast<int32_t>(kMaxCall)) !=
        static_cast<int>(kMaxCall)) {
      return false;
    }
    bytes += kMaxCall;
    length -= kMaxCall;
  }
  if (length == 0) return true;
  return sink(context, bytes, static_cast<int32_t>(length)) ==
         static_cast<int>(length);
}

void InitCodeTables(WriterCodeTable* tables) {
  std::memset(tables, 0, 4 * sizeof(WriterCodeTable));
}

bool BuildWriterCodeTable(const JpegHuffmanTable& table,
                          WriterCodeTable* slot) {
  if (table.length_counts.size() < 17 || table.symbols.size() < 257) {
    return false;
  }
  uint8_t lengths[257];
  int total = 0;
  for (int len = 1; len <= 16; ++len) {
    const int32_t count = table.length_counts[len];
    // Bounds the running total at 257, so the writes to lengths stay inside the array.
    if (count < 0 || count > 257 - total) return false;
    for (int32_t i = 0; i < count; ++i) lengths[total++] = static_cast<uint8_t>(len);
  }
  // A symbol this table lacks must not keep an earlier table's code: a scan
  // that asks for it fails instead of writing bits no decoder reads back.
  std::memset(slot, 0, sizeof(*slot));
  if (total == 0) return true;
  --total;  // the sentinel, always last

  // ITU-T T.81 C.2: canonical codes in list order.
  uint32_t code = 0;
  int len = lengths[0];
  for (int j = 0; j < total; ++j) {
    // Lengths 2, 2, 3 give 00, 01, 100: after 01 the counter is 2, and one shift makes it 4.
    while (len < lengths[j]) {
      code <<= 1;
      ++len;
    }
    const int32_t symbol = table.symbols[j];
    if (symbol >= 0 && symbol < 256) {
      const bool fits = code < (1u << len);
      slot->depth[symbol] = fits ? len : 0;
      slot->code[symbol] = fits ? static_cast<int32_t>(code) : 0;
    }
    // Advances even for a symbol outside 0..255, because its code is still taken in the canonical
    // order.
    ++code;
  }
  return true;
}

void InitScanBitWriter(ScanBitWriter* w, ByteSink sink, void* context) {
  w->capacity = kScanBufferSize;
  w->data.reset(new uint8_t[kScanBufferSize]);
  w->size = 0;
  w->pending = 0;
  w->free_bits = 64;
  w->overflow = false;
  w->missing_code = false;
  w->sink = sink;
  w->context = context;
  w->sink_failed = false;
}

bool DrainScanBitWriter(ScanBitWriter* w) {
  // After one failure the sink is not called again.
  if (w->sink == nullptr || w->sink_failed) return false;
  if (!WriteAll(w->sink, w->context, w->data.get(), w->size)) {
    w->sink_failed = true;
    w->overflow = true;
    w->size = 0;
    return false;
  }
  w->size = 0;
  return true;
}

void EmitStuffedByte(ScanBitWriter* w, uint8_t byte) {
  for (;;) {
    if (w->size < w->capacity || DrainScanBitWriter(w)) {
      w->data[w->size++] = byte;
    } else {
      w->overflow = true;
    }
    // FF loops once more to send 00, with its own space check, so the pair may straddle a drain.
    if (byte != 0xFF) return;
    byte = 0;
  }
}

uint8_t* EmitStuffedBytes(ScanBitWriter* w, uint8_t* out, uint64_t word,
                          int count) {
  w->size = static_cast<uint32_t>(out - w->data.get());
  for (int i = 0; i < count; ++i) {
    EmitStuffedByte(w, static_cast<uint8_t>(word >> (56 - 8 * i)));
  }
  // Recomputed from size because a drain moves the position back to the buffer's start.
  return w->data.get() + w->size;
}

void PackCodeTable(const WriterCodeTable& table, PackedCodeTable* packed) {
  for (int s = 0; s < 256; ++s) {
    const int z = s & 15;
    const int depth = table.depth[s];
    uint64_t entry = static_cast<uint64_t>(z) << 56 | kPackedMissing;
    if (depth != 0) {
      entry = static_cast<uint64_t>(depth + z) << 56 |
              static_cast<uint32_t>(table.code[s]) << z;
    }
    // With z = 3, depth 4 and code 1010, the entries hold 1010111 and 1010000. Magnitude 5 then
    // gives 1010101 for +5 and 1010010 for -5.
    packed->entry[2 * s] = entry | ((1u << z) - 1);
    packed->entry[2 * s + 1] = entry;
  }
}

void EmitPendingBytes(ScanBitWriter* w) {
  const uint64_t bits = w->pending;
  // A byte of `bits` is FF exactly when that byte of ~bits is zero; the two
  // low bytes are forced non-zero so only the six outgoing ones count.
  const uint64_t inverted = ~bits | 0xFFFF;
  const bool has_ff = ((inverted - 0x0101010101010101ull) & ~inverted &
                       0x8080808080808080ull) != 0;
  if (!has_ff) {
    // Drains first, since the six bytes are stored without individual checks.
    if (w->size + 6 >= w->capacity && !DrainScanBitWriter(w)) {
      w->overflow = true;
    } else {
      uint8_t* out = w->data.get() + w->size;
      out[0] = static_cast<uint8_t>(bits >> 56);
      out[1] = static_cast<uint8_t>(bits >> 48);
      out[2] = static_cast<uint8_t>(bits >> 40);
      out[3] = static_cast<uint8_t>(bits >> 32);
      out[4] = static_cast<uint8_t>(bits >> 24);
      out[5] = static_cast<uint8_t>(bits >> 16);
      w->size += 6;
    }
  } else {
    for (int shift = 56; shift >= 16; shift -= 8) {
      EmitStuffedByte(w, static_cast<uint8_t>(bits >> shift));
    }
  }
  // The low 16 bits were not sent; they become the oldest, so 10 free bits turn into 58 with 6
  // still waiting.
  w->pending = bits << 48;
  w->free_bits += 48;
}

void PadToByte(ScanBitWriter* w, uint8_t pad) {
  while (w->free_bits <= 56) {
    EmitStuffedByte(w, static_cast<uint8_t>(w->pending >> 56));
    w->pending <<= 8;
    w->free_bits += 8;
  }
  if (w->free_bits < 64) {
    const int data_bits = 64 - w->free_bits;
    // Three data bits 101 give mask 0x1F, so an all-ones pad yields 10111111.
    const uint8_t pad_mask = static_cast<uint8_t>(0xFF >> data_bits);
    const uint8_t high = static_cast<uint8_t>(w->pending >> 56);
    EmitStuffedByte(w, static_cast<uint8_t>((high & ~pad_mask) | (pad & pad_mask)));
  }
  w->pending = 0;
  w->free_bits = 64;
}

}  // namespace vorpex
