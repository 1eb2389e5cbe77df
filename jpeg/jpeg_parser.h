#ifndef VORPEX_JPEG_JPEG_PARSER_H_
#define VORPEX_JPEG_JPEG_PARSER_H_

#include <cstdint>

#include "jpeg/huffman_lookup.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

enum JpegParseMode : int32_t {
  kParseFrameOnly = 0,     // stop after the first frame header
  kParseSkipPayloads = 1,  // markers only; payloads kept as gaps
  kParseAll = 2,           // everything, coefficients included
};

// Fills *jpg (which must be in its start state) from a whole JPEG file. On
// failure writes a short diagnostic to stderr, sets jpg->parse_error (1..41)
// and returns false; the image is then to be discarded.
bool ParseJpeg(const uint8_t* data, uint32_t length, JpegParseMode mode,
               JpegImage* jpg);

// One SOF0/SOF1/SOF2 segment; *pos is at its length field on entry and at
// the end of the segment on success.
bool ParseFrameHeader(const uint8_t* data, uint32_t length, JpegParseMode mode,
                      uint32_t* pos, JpegImage* jpg);

// One DHT segment, *pos at its length field. dc_lookup and ac_lookup hold 4
// slots of kHuffmanSlotSize entries each; in kParseAll the slot of every
// table is rebuilt.
bool ParseHuffmanSegment(const uint8_t* data, uint32_t length,
                         JpegParseMode mode, HuffmanLookupEntry* dc_lookup,
                         HuffmanLookupEntry* ac_lookup, uint32_t* pos,
                         JpegImage* jpg);

}  // namespace vorpex

#endif  // VORPEX_JPEG_JPEG_PARSER_H_
