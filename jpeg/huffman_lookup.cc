#include "jpeg/huffman_lookup.h"

namespace vorpex {

void ResetHuffmanSlot(HuffmanLookupEntry* slot) {
  for (int i = 0; i < kHuffmanSlotSize; ++i) slot[i] = HuffmanLookupEntry();
}

namespace {

// Bits of the second-level table that starts with a code of length `len`:
// the depth at which the codes still to place fill its 8-bit prefix, or 8
// when they never do (the open end of an incomplete code).
int NextTableBits(const int* count, int len) {
  int left = 1 << (len - 8);
  while (len < 16) {
    left -= count[len];
    if (left <= 0) break;
    ++len;
    left <<= 1;
  }
  return len - 8;
}

}  // namespace

bool BuildHuffmanLookup(const int32_t* length_counts, const int32_t* symbols,
                        HuffmanLookupEntry* slot) {
  int count[17] = {0};
  int total = 0;
  for (int len = 1; len <= 16; ++len) {
    count[len] = length_counts[len];
    total += count[len];
  }
  if (total == 1) {
    // Only the sentinel: every read yields it without consuming bits.
    for (int i = 0; i < 256; ++i) {
      slot[i].bits = 0;
      slot[i].value = static_cast<uint16_t>(symbols[0]);
    }
    return true;
  }
  // Canonical code assignment, T.81 Annex C: codes by increasing length,
  // within a length in symbol order.
  int key = 0;
  int sym = 0;
  for (int len = 1; len <= 8; ++len) {
    for (; count[len] > 0; --count[len]) {
      const int reps = 1 << (8 - len);
      if (key + reps > 256) return false;
      for (int i = 0; i < reps; ++i) {
        slot[key + i].bits = static_cast<uint8_t>(len);
        slot[key + i].value = static_cast<uint16_t>(symbols[sym]);
      }
      key += reps;
      ++sym;
    }
  }
  int table = 256;  // offset of the current second-level table in the slot
  int table_size = 0;
  int table_bits = 0;
  int low = 0;
  for (int len = 9; len <= 16; ++len) {
    for (; count[len] > 0; --count[len]) {
      if (low >= table_size) {
        table += table_size;
        table_bits = NextTableBits(count, len);
        table_size = 1 << table_bits;
        low = 0;
        if (key >= 256 || table + table_size > kHuffmanSlotSize) return false;
        slot[key].bits = static_cast<uint8_t>(table_bits + 8);
        slot[key].value = static_cast<uint16_t>(table - key);
        ++key;
      }
      if (len - 8 > table_bits) return false;
      const int reps = 1 << (table_bits - (len - 8));
      if (low + reps > table_size) return false;
      for (int i = 0; i < reps; ++i) {
        slot[table + low + i].bits = static_cast<uint8_t>(len - 8);
        slot[table + low + i].value = static_cast<uint16_t>(symbols[sym]);
      }
      low += reps;
      ++sym;
    }
  }
  return true;
}

}  // namespace vorpex
