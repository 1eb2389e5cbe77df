// Bit reader over the entropy-coded data of one scan: removes the stuffed
// zero after every 0xFF, stops loading at the first marker and can say
// afterwards how many bytes the scan really used.
#ifndef VORPEX_JPEG_SCAN_BIT_READER_H_
#define VORPEX_JPEG_SCAN_BIT_READER_H_

#include <cstdint>
#include <cstring>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// The 8 bytes at p, the first in the top byte.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
#else
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
#endif
}

struct ScanBitReader {
  const uint8_t* data = nullptr;  // the whole file
  uint32_t length = 0;
  // Offset of the next byte to load. It goes on counting while zeros are
  // supplied past the data, so it is 64 bits wide: a 32-bit count could wrap
  // on a huge hostile scan and start loading real bytes again.
  uint64_t pos = 0;
  uint64_t start = 0;       // where Reset began; nothing before it is ours
  uint64_t buffer = 0;      // next unread bit is bit bits_left - 1
  int32_t bits_left = 0;
  uint64_t marker_pos = 0;  // no byte at or after this offset is data

  void Reset(uint32_t start_pos) {
    pos = start_pos;
    start = start_pos;
    buffer = 0;
    bits_left = 0;
    // The last two bytes can only be the EOI marker.
    marker_pos = length >= 2 ? length - 2 : 0;
    for (int i = 0; i < 8; ++i) LoadByte();
  }

  void LoadByte() {
    buffer <<= 8;
    bits_left += 8;
    if (pos < marker_pos) {
      const uint8_t c = data[pos++];
      buffer |= c;
      if (c == 0xFF) {
        // pos <= length - 2 here, so data[pos] exists.
        if (data[pos] == 0) {
          ++pos;
        } else {
          // A marker: its 0xFF went in as eight 1-bits, zeros follow.
          marker_pos = pos - 1;
        }
      }
    } else {
      ++pos;
    }
  }

  // After Fill() at least 32 bits are unread: a code of up to 16 bits and
  // the up to 16 bits that follow it, so one Fill serves a coefficient.
  static constexpr int kFilledBits = 32;
  void Fill() {
    if (bits_left >= kFilledBits) return;
    Refill();
  }

  // Leaves 57 to 64 bits unread.
  void Refill() {
    if (pos + 8 <= marker_pos) {
      // The bytes before the first 0xFF among the next 8 go in at once,
      // exactly as LoadByte would put them one by one.
      const uint64_t word = LoadBigEndian64(data + pos);
      const uint64_t ff = ((word & 0x7F7F7F7F7F7F7F7Full) + 0x0101010101010101ull) &
                          word & 0x8080808080808080ull;  // exact: no carry leaves a byte
      const int room = (64 - bits_left) >> 3;  // 4 to 8 bytes
      const int clean = ff == 0 ? 8 : __builtin_clzll(ff) >> 3;
      const int n = room < clean ? room : clean;
      if (n > 0) {
        buffer = n == 8 ? word : (buffer << (8 * n)) | (word >> (64 - 8 * n));
        bits_left += 8 * n;
        pos += static_cast<uint64_t>(n);
      }
    }
    while (bits_left <= 56) LoadByte();
  }

  // n = 1..16 of the bits the last Fill promised.
  uint32_t TakeBits(int n) {
    const uint32_t v =
        static_cast<uint32_t>(buffer >> (bits_left - n)) & ((1u << n) - 1);
    bits_left -= n;
    return v;
  }

  // n = 1..16.
  uint32_t ReadBits(int n) {
    Fill();
    return TakeBits(n);
  }

  // The bits that complete the last byte begun, most significant first.
  void ReadPaddingBits(JpegImage* jpg) {
    const int n = bits_left & 7;
    if (n == 0) return;
    const uint32_t v =
        static_cast<uint32_t>(buffer >> (bits_left - n)) & ((1u << n) - 1);
    bits_left -= n;
    if (v != (1u << n) - 1) jpg->pad_bits_irregular = true;
    for (int i = n - 1; i >= 0; --i) {
      jpg->pad_bits.push_back(static_cast<int32_t>((v >> i) & 1));
    }
  }

  // Gives back the whole bytes loaded but not used. False when the scan
  // used bits that were not in the data (the marker's 0xFF or the zeros).
  bool Finish(uint32_t* next_pos) {
    for (int i = bits_left >> 3; i > 0; --i) {
      --pos;
      // A stuffed pair goes back whole, but only one this reader loaded.
      if (pos < marker_pos && pos > start && data[pos] == 0 &&
          data[pos - 1] == 0xFF) {
        --pos;
      }
    }
    bits_left &= 7;
    if (pos > marker_pos) return false;
    *next_pos = static_cast<uint32_t>(pos);
    return true;
  }
};

}  // namespace vorpex

#endif  // VORPEX_JPEG_SCAN_BIT_READER_H_
