// The pieces of the histogram section reader: the context map with its
// prefix code, and the normalised counts that become rANS decoding tables.
// ReadHistogramSection itself is declared with the other coefficient
// section readers.
#ifndef VORPEX_DEC_HISTOGRAM_READER_H_
#define VORPEX_DEC_HISTOGRAM_READER_H_

#include <cstddef>
#include <cstdint>

#include "dec/coefficient_readers.h"
#include "dec/section_bit_reader.h"
#include "dec/word_stream_reader.h"

namespace vorpex {

// A root entry, or a second-level entry that ends a code: bits is the
// code's length in its level, value the symbol. A root entry whose bits
// exceed the root width points to a second-level table of
// 2^(bits - root width) entries, value entries further on.
struct PrefixLookupEntry {
  uint8_t bits;
  uint16_t value;
};

// Room of the context map's lookup table (root width 8). A complete code
// over at most 272 symbols needs at most 656 entries.
constexpr int kPrefixLookupSize = 2048;
constexpr int kPrefixRootBits = 8;
// BuildPrefixLookup refuses larger alphabets.
constexpr int kMaxPrefixAlphabet = 704;

// False when the image has no components or the section is empty.
bool ReadHistogramSectionChecked(const uint8_t* content, size_t size,
                                 DecompressMode mode,
                                 DecompressionState* state, JpegImage* image,
                                 uint32_t* sizes);

// Fills map[0 .. size - 1] with values below num_histograms.
bool ReadContextMap(int num_histograms, size_t size, uint8_t* map,
                    SectionBitReader* br);
void UndoMoveToFront(uint8_t* map, size_t size);
// table: kPrefixLookupSize entries, root width 8; alphabet_size at most
// kMaxContextMapAlphabet.
bool ReadPrefixCode(PrefixLookupEntry* table, int alphabet_size,
                    SectionBitReader* br);
bool ReadCodeLengths(const uint8_t* code_length_code_lengths,
                     int alphabet_size, uint8_t* code_lengths,
                     SectionBitReader* br);
// The entries used, 0 for an alphabet above kMaxPrefixAlphabet. The lengths
// must form a complete code or a single code; length_counts[l] holds the
// number of codes of length l and is used up.
int BuildPrefixLookup(PrefixLookupEntry* table, int root_bits,
                      const uint8_t* code_lengths, int alphabet_size,
                      uint16_t* length_counts);
// 3..18.
int ReadHistogramLength(SectionBitReader* br);
// counts: int32[length], length at most 32; they sum to 2^precision_bits.
bool DecodeCounts(int precision_bits, int length, int32_t* counts,
                  SectionBitReader* br);
bool ReadRansDecodeTable(RansDecodeTable* table, int length,
                         SectionBitReader* br);

}  // namespace vorpex

#endif  // VORPEX_DEC_HISTOGRAM_READER_H_
