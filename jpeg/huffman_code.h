// Prefix-code construction shared by the JPEG writer (tables of a
// synthesised baseline file) and the container's context-map writer.
#ifndef VORPEX_JPEG_HUFFMAN_CODE_H_
#define VORPEX_JPEG_HUFFMAN_CODE_H_

#include <cstddef>
#include <cstdint>

namespace vorpex {

struct HuffmanTreeNode {
  uint32_t count;           // 0xFFFFFFFF in a sentinel
  int16_t left;             // first child; -1 for a leaf or a sentinel
  int16_t right_or_symbol;  // second child, or the symbol of a leaf
};

// Code lengths of at most `depth_limit` for every symbol whose count is not
// zero; other entries of `depth` are left alone and must be zero. At least
// one count must be non-zero. The smallest count (the highest symbol among
// equal ones) always gets the greatest length.
void BuildLimitedHuffmanTree(const uint32_t* counts, size_t n, int depth_limit,
                             uint8_t* depth);

// Canonical codes for lengths 0..15, bit-reversed so that a writer that sends
// the lowest bit first puts each code on the wire most significant bit first.
// Entries of symbols with length 0 are not written.
void DepthsToCodes(const uint8_t* depth, size_t n, uint16_t* codes);

// Code lengths as the RFC 7932 section 3.5 code-length alphabet: 0..15 a
// length, 16 (2 extra bits) repeats the previous non-zero length, 17 (3 extra
// bits) repeats zero. Appends pairs at *pos and advances it; the caller
// provides room for n pairs past *pos.
void WriteCodeLengthsRle(const uint8_t* depth, size_t n, size_t* pos,
                         uint8_t* symbols, uint8_t* extra_bits);

}  // namespace vorpex

#endif  // VORPEX_JPEG_HUFFMAN_CODE_H_
