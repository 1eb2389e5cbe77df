// The structure section: the JPEG syntax that no other section carries
// (marker order, restart interval, Huffman tables, scan headers with their
// coding records, DQT headers, component ids, padding bits, stray bytes).
#ifndef VORPEX_ENC_STRUCTURE_SECTION_H_
#define VORPEX_ENC_STRUCTURE_SECTION_H_

#include <cstdint>
#include <vector>

#include "format/structure_tables.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {


// The limit on padding bits that the reader accepts, in its exact 32-bit
// arithmetic (it wraps).
uint32_t MaxPaddingBits(const JpegImage& image);

// The bits WriteStructureSection writes for the image, gap bytes included,
// counted without writing the section; a table it would refuse counts at
// the most a table can cost.
uint64_t StructureSectionBits(const JpegImage& image);

// Writes the content at buffer (first byte zero, 7 bytes of room behind
// the content). On success *pos is 8 times the content's byte length.
bool WriteStructureSection(const JpegImage& image, uint32_t* pos,
                           uint8_t* buffer);
bool WriteHuffmanTableBits(const JpegHuffmanTable& table, bool last_table,
                           uint32_t* pos, uint8_t* buffer);
bool WriteScanInfoBits(const JpegScan& scan, uint32_t* pos, uint8_t* buffer);
// 0: ids 1, 2, 3; 1: one component of id 1; 2: ids 'R', 'G', 'B'; 3: any
// other, the ids then follow in 8 bits each.
int ComputeColorId(const std::vector<JpegFrameComponent>& components);

}  // namespace vorpex

#endif  // VORPEX_ENC_STRUCTURE_SECTION_H_
