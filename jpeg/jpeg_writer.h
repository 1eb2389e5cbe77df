#ifndef VORPEX_JPEG_JPEG_WRITER_H_
#define VORPEX_JPEG_JPEG_WRITER_H_

#include <cstdint>
#include <vector>

#include "jpeg/jpeg_image.h"

namespace vorpex {

// Output callback: consumes `length` bytes and returns how many it took;
// anything short of `length` is a failure. Never handed more than
// 0x40000000 bytes at once.
typedef int (*ByteSink)(void* context, const uint8_t* bytes, int32_t length);

// Writes the whole JPEG file that `jpg` describes through `sink`. With an
// empty marker_sequence it makes up a plain baseline file with its own
// Huffman tables. Prints nothing; false on any failure (bytes already handed
// to the sink stay written).
bool SerializeJpeg(const JpegImage& jpg, ByteSink sink, void* context);

// SerializeJpeg with the choice between the recorded and the made-up layout
// left to the caller.
bool WriteJpegMarkers(const JpegImage& jpg, bool synthesise, ByteSink sink,
                      void* context);

// The file held whole by a storage-mode-1 model; false in any other mode or
// without bytes.
bool WriteVerbatimJpeg(const JpegImage& jpg, ByteSink sink, void* context);

// One SOFn segment (marker C0, C1, C2, C9 or CA) in a single sink call.
bool WriteFrameHeader(const JpegImage& jpg, uint8_t marker, ByteSink sink,
                      void* context);

// Appends four tables (DC and AC of component 0, DC and AC of the others)
// fitted to the coefficients, each with its sentinel as the longest code.
void BuildBaselineHuffmanTables(const JpegImage& jpg,
                                std::vector<JpegHuffmanTable>* tables);

}  // namespace vorpex

#endif  // VORPEX_JPEG_JPEG_WRITER_H_
