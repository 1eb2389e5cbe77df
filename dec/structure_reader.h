// Reading the structure section back into the model.
#ifndef VORPEX_DEC_STRUCTURE_READER_H_
#define VORPEX_DEC_STRUCTURE_READER_H_

#include <cstddef>
#include <cstdint>

#include "dec/section_bit_reader.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

// The section's entry: fills marker_sequence, restart_interval,
// huffman_tables, scans, the quant table headers, component ids, the
// padding bits and gap_bytes. Needs width, height and components from the
// header section.
bool ReadStructureSection(const uint8_t* data, size_t size, JpegImage* image);

bool ReadStructureBits(SectionBitReader* br, JpegImage* image);
bool ReadHuffmanTableBits(SectionBitReader* br, JpegHuffmanTable* table,
                          bool last_table);
// Refuses end-of-band flush points and surplus-run blocks at or beyond the
// blocks the scan codes under image's geometry.
bool ReadScanInfoBits(SectionBitReader* br, const JpegImage& image,
                      JpegScan* scan);
// A checkpoint, then the table or the scan: what the section does before
// each of them.
bool ReadHuffmanTableChecked(SectionBitReader* br, JpegHuffmanTable* table,
                             bool last_table);
bool ReadScanInfoChecked(SectionBitReader* br, const JpegImage& image,
                         JpegScan* scan);

}  // namespace vorpex

#endif  // VORPEX_DEC_STRUCTURE_READER_H_
