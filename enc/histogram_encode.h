// The histogram section: context-size codes, context map and the
// normalised counts of every clustered histogram; fills the rANS tables the
// streams are finished with.
#ifndef VORPEX_ENC_HISTOGRAM_ENCODE_H_
#define VORPEX_ENC_HISTOGRAM_ENCODE_H_

#include <cstddef>
#include <cstdint>

#include "enc/compression_state.h"
#include "jpeg/jpeg_image.h"

namespace vorpex {

// Content callback: *length holds the room on entry and the bytes written
// on return; false when the content does not fit (nothing is written past
// out + room).
bool WriteHistogramSection(const JpegImage& image, CompressionState* state,
                           uint8_t* out, size_t* length);

}  // namespace vorpex

#endif  // VORPEX_ENC_HISTOGRAM_ENCODE_H_
