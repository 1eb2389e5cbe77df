// Two-level decoding tables for the Huffman codes of a scan: a symbol costs
// one table read for codes up to 8 bits and two reads for longer ones.
#ifndef VORPEX_JPEG_HUFFMAN_LOOKUP_H_
#define VORPEX_JPEG_HUFFMAN_LOOKUP_H_

#include <cstdint>

#include "jpeg/scan_bit_reader.h"

namespace vorpex {

// Root entry with bits <= 8: a code of that length, value is the symbol
// (bits 0: a table of one symbol, nothing consumed). Root entry with
// bits > 8: a link to the second-level table `value` entries further on,
// indexed by the next bits - 8 bits. Second-level entry: bits = code
// length - 8. {0, 0xFFFF}: no code here.
struct HuffmanLookupEntry {
  uint8_t bits = 0;
  uint16_t value = 0xFFFF;
};

// Enough for every complete code.
constexpr int kHuffmanLookupSize = 758;
// An incomplete code can add one 256-entry second-level table for its open
// last prefix; 1014 is then the worst case of any table the DHT parser
// accepts (odd-length chains 9..16 plus the open tail).
constexpr int kHuffmanSlotSize = kHuffmanLookupSize + 256;

void ResetHuffmanSlot(HuffmanLookupEntry* slot);

// Fills one slot of kHuffmanSlotSize entries from the counts (entry 1..16,
// sentinel included) and symbols of a parsed table. Returns false, having
// written nothing past the slot, when the tables would not fit.
bool BuildHuffmanLookup(const int32_t* length_counts, const int32_t* symbols,
                        HuffmanLookupEntry* slot);

// The next symbol, or 0xFFFF where the stream holds no code of the table;
// the bits come from the reader's last Fill.
inline int TakeHuffmanSymbol(const HuffmanLookupEntry* slot,
                             ScanBitReader* reader) {
  static_assert(ScanBitReader::kFilledBits >= 16, "a root and a second level");
  const HuffmanLookupEntry* e =
      slot + ((reader->buffer >> (reader->bits_left - 8)) & 0xFF);
  if (e->bits <= 8) {
    reader->bits_left -= e->bits;
    return e->value;
  }
  reader->bits_left -= 8;
  const int extra = e->bits - 8;
  e += e->value +
       ((reader->buffer >> (reader->bits_left - extra)) & ((1u << extra) - 1));
  reader->bits_left -= e->bits;
  return e->value;
}

inline int ReadHuffmanSymbol(const HuffmanLookupEntry* slot,
                             ScanBitReader* reader) {
  reader->Fill();
  return TakeHuffmanSymbol(slot, reader);
}

}  // namespace vorpex

#endif  // VORPEX_JPEG_HUFFMAN_LOOKUP_H_
