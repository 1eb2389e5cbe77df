// The SOS header and the entropy-coded data of one scan, decoded into the
// components' coefficients together with what the writer needs to code
// them into the same bytes again.
#ifndef VORPEX_JPEG_SCAN_DECODER_H_
#define VORPEX_JPEG_SCAN_DECODER_H_

#include <cstdint>

#include "jpeg/huffman_lookup.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

// *pos is the offset of the SOS length field on entry and the end of the
// header on return. Appends the new JpegScan on success, and also when
// only the final length test fails.
bool ParseScanHeader(const uint8_t* data, uint32_t length, uint32_t* pos,
                     JpegImage* jpg);

// dc_lookup and ac_lookup hold 4 slots of kHuffmanSlotSize entries each;
// plane_masks accumulates the bit planes coded by the scans so far. On
// success *pos is the first byte that the scan data did not use.
bool DecodeScanData(const uint8_t* data, uint32_t length,
                    const HuffmanLookupEntry* dc_lookup,
                    const HuffmanLookupEntry* ac_lookup,
                    uint16_t plane_masks[4][64], bool progressive,
                    uint32_t* pos, JpegImage* jpg);

}  // namespace vorpex

#endif  // VORPEX_JPEG_SCAN_DECODER_H_
