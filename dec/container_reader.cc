/*
 * Walks a container from its first byte to the end of its header, the reading functions moving one
 * shared cursor, *pos, through data. ReadHeaderSection expects the cursor just past the signature,
 * takes the section's extent from ReadSectionLength and its numbers from ReadBase128, and calls
 * SetupGeometry once the picture size and component count are stored. A failure leaves the cursor
 * where reading stopped and may leave the image partly filled.
 */
#include "dec/container_reader.h"

#include <cstring>

#include "format/container_format.h"

namespace vorpex {

// The bytes compared are the first six of data whatever *pos holds, so a caller starts with *pos
// at 0.
DecodeStatus CheckSignature(const uint8_t* data, size_t length, size_t* pos) {
  if (data == nullptr || length < 6) return kDecodeTooShort;
  if (memcmp(data, kContainerSignature, 6) != 0) return kDecodeCorrupt;
  *pos += 6;
  return kDecodeOk;
}

// Seven bits per byte, lowest group first, the top bit set while more follow: AC 02 gives 0x2C +
// (2 << 7) = 300. *value is written only on success, but *pos moves past the bytes read either
// way.
bool ReadBase128(const uint8_t* data, size_t length, size_t* pos,
                 uint32_t* value) {
  uint32_t result = 0;
  for (int i = 0; i < 9; ++i) {
    if (*pos >= length) return false;
    const uint8_t byte = data[(*pos)++];
    // Bytes past the fifth only say whether more follow: a 32-bit value
    // has no bits left for them.
    if (i < 4) {
      result |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    } else if (i == 4) {
      result |= static_cast<uint32_t>(byte & 0x0F) << 28;
    }
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

bool ReadSectionLength(const uint8_t* data, size_t length, size_t* pos,
                       uint32_t* value) {
  // Success leaves *pos no greater than length, so the subtraction below cannot wrap.
  if (!ReadBase128(data, length, pos, value)) return false;
  // Written as a subtraction so that a huge claim cannot overflow.
  return *value <= length - *pos;
}

}  // namespace vorpex

namespace vorpex {
namespace {

constexpr uint32_t kMaxBlocksPerComponent = 2097152;
// Marks a field not yet read where 0 is a meaningful value; a stored 255 therefore counts as
// missing.
constexpr uint32_t kAbsent = 255;

}  // namespace

// Two passes, because the MCU size depends on the largest factors of all components. For 17 x 8
// pixels and code 0x000011 with three components, the maxima are 2 and 2, the grid is 2 x 1 MCUs,
// and component 0 gets 4 x 2 blocks. The maxima are only raised, so the image must come in its
// start state.
bool SetupGeometry(uint32_t subsampling_code, JpegImage* image) {
  for (size_t i = 0; i < image->components.size(); ++i) {
    const uint32_t byte = (subsampling_code >> (8 * i)) & 0xFF;
    JpegFrameComponent& c = image->components[i];
    c.h_samp_factor = static_cast<int32_t>(byte >> 4) + 1;
    c.v_samp_factor = static_cast<int32_t>(byte & 15) + 1;
    if (c.h_samp_factor > image->h_samp_max) image->h_samp_max = c.h_samp_factor;
    if (c.v_samp_factor > image->v_samp_max) image->v_samp_max = c.v_samp_factor;
  }
  image->mcus_down =
      (image->height + 8 * image->v_samp_max - 1) / (8 * image->v_samp_max);
  image->mcus_across =
      (image->width + 8 * image->h_samp_max - 1) / (8 * image->h_samp_max);
  for (JpegFrameComponent& c : image->components) {
    c.blocks_across = image->mcus_across * c.h_samp_factor;
    c.blocks_down = image->mcus_down * c.v_samp_factor;
    const int64_t blocks = static_cast<int64_t>(c.blocks_across) * c.blocks_down;
    // The limit also lets the count fit int32_t. At factors of 1, 65535 x 65535 pixels need 8192 x
    // 8192 = 67108864 blocks and are refused.
    if (blocks > kMaxBlocksPerComponent) return false;
    c.block_count = static_cast<int32_t>(blocks);
  }
  return true;
}

DecodeStatus ReadHeaderSection(const uint8_t* data, size_t length,
                               size_t* pos, JpegImage* image) {
  if (*pos >= length || data[*pos] != kHeaderSection) return kDecodeCorrupt;
  ++*pos;
  uint32_t size = 0;
  if (*pos >= length || !ReadSectionLength(data, length, pos, &size) ||
      size == 0) {
    return kDecodeCorrupt;
  }
  const size_t end = *pos + size;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t components_and_mode = kAbsent;
  uint32_t subsampling_code = kAbsent;
  while (*pos < end) {
    const uint8_t field = data[(*pos)++];
    // The low three bits must be 0 (a number follows) or 2 (a length and that many bytes follow).
    // Unknown fields of either kind are skipped: 0x28 drops a number, 0x2A a byte run.
    if ((field & 5) != 0 || field < 3 || field > 127) return kDecodeCorrupt;
    uint32_t* target = nullptr;
    uint32_t start_value = 0;
    switch (field) {
      case 0x08: target = &width; break;
      case 0x10: target = &height; break;
      case 0x18: target = &components_and_mode; start_value = kAbsent; break;
      case 0x20: target = &subsampling_code; start_value = kAbsent; break;
      default: break;
    }
    uint32_t value = 0;
    if (target != nullptr) {
      // A repeat is taken only over a field that still holds its start
      // value.
      if (*target != start_value) return kDecodeCorrupt;
      if (!ReadBase128(data, length, pos, &value)) return kDecodeCorrupt;
      *target = value;
    } else if ((field & 7) == 0) {
      if (!ReadBase128(data, length, pos, &value)) return kDecodeCorrupt;
    } else {
      if (!ReadSectionLength(data, length, pos, &value)) return kDecodeCorrupt;
      *pos += value;
    }
  }
  // Fields are bounded by the end of the data, not of the section, so one that runs over is caught
  // here.
  if (*pos != end) return kDecodeCorrupt;

  // A missing field leaves 255 >> 2 = 63, which the mode checks below refuse.
  const uint32_t mode = components_and_mode >> 2;
  if (mode == 1) {
    if (subsampling_code == kAbsent || width > 65535 || height > 65535) {
      return kDecodeCorrupt;
    }
  } else {
    if (width < 1 || width > 65535 || height < 1 || height > 65535 ||
        mode != 0 || subsampling_code == kAbsent) {
      return kDecodeCorrupt;
    }
    // A stored 2 means mode 0 with three components. The resize must precede SetupGeometry, which
    // fills the components it finds.
    image->components.resize((components_and_mode & 3) + 1);
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->storage_mode = static_cast<int32_t>(mode);
  if (!SetupGeometry(subsampling_code, image)) return kDecodeCorrupt;
  return kDecodeOk;
}

}  // namespace vorpex
