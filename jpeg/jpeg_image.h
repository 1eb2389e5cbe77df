// The in-memory form of one JPEG file: everything needed to write the very
// same bytes again, shared by the encode and the decode direction.
#ifndef VORPEX_JPEG_JPEG_IMAGE_H_
#define VORPEX_JPEG_JPEG_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vorpex {

// Byte strings kept back to back in one store. A hostile file holds millions
// of tiny segments or gaps; each costs its bytes and a 32-bit end offset
// here, where a string of its own would cost a heap block.
struct ByteSpanList {
  std::string bytes;
  std::vector<uint32_t> ends;  // entry i is bytes[ends[i - 1], ends[i])

  size_t size() const { return ends.size(); }
  bool empty() const { return ends.empty(); }
  std::string_view operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(begin, ends[i] - begin);
  }

  struct Iterator {
    const ByteSpanList* list;
    size_t index;
    std::string_view operator*() const { return (*list)[index]; }
    Iterator& operator++() {
      ++index;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index != other.index; }
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, ends.size()}; }
};

// False, with the list unchanged, when the store would pass 4 GiB: no file
// our encoder accepts holds that much.
bool AppendByteSpan(ByteSpanList* list, const void* data, size_t size);

inline bool operator==(const ByteSpanList& a, const ByteSpanList& b) {
  return a.ends == b.ends && a.bytes == b.bytes;
}
inline bool operator!=(const ByteSpanList& a, const ByteSpanList& b) {
  return !(a == b);
}

struct JpegFrameComponent {
  int32_t id = 0;
  int32_t h_samp_factor = 0;
  int32_t v_samp_factor = 0;
  // The frame header's table selector while parsing; after EOI (and always on
  // the container side) the position in quant_tables.
  int32_t quant_ref = 0;
  int32_t blocks_across = 0;
  int32_t blocks_down = 0;
  int32_t block_count = 0;
  // block_count * 64 values, blocks row by row, natural order inside a block.
  std::vector<int16_t> coefficients;
};

struct JpegQuantMatrix {
  std::vector<int32_t> quant_values = std::vector<int32_t>(64, 0);  // natural order
  int32_t precision = 0;  // 0: 8-bit entries, else 16-bit
  int32_t quant_table_index = 0;
  bool ends_segment = true;
};

struct JpegHuffmanTable {
  // Entry i counts the codes of length i, the sentinel code included.
  std::vector<int32_t> length_counts = std::vector<int32_t>(17, 0);
  // Symbols in DHT order, then the sentinel 256, then zeros.
  std::vector<int32_t> symbols = std::vector<int32_t>(257, 0);
  int32_t class_and_index = 0;  // Tc << 4 | Th
  bool ends_segment = false;
};

struct JpegScanComponent {
  int32_t comp_index = 0;
  int32_t dc_tbl_idx = 0;
  int32_t ac_tbl_idx = 0;
};

struct SurplusZeroRun {
  int32_t block_index = 0;
  int32_t zrl_count = 0;
};

inline bool operator==(const SurplusZeroRun& a, const SurplusZeroRun& b) {
  return a.block_index == b.block_index && a.zrl_count == b.zrl_count;
}
inline bool operator!=(const SurplusZeroRun& a, const SurplusZeroRun& b) {
  return !(a == b);
}

// Surplus runs packed into bytes: a hostile scan records one in every block,
// millions of them. An entry whose block lies 0 to 31 past the previous
// entry's (the first counts from 0) with a count of 1 to 4, as every entry
// the parser records in consecutive blocks, takes one byte: distance << 2 |
// (count - 1). Any other values take kLongEntry and two base-128 numbers,
// the distance and the count as 32-bit wrapped values; so any list, in any
// order, comes back as it was put in.
struct SurplusZeroRunList {
  static constexpr uint8_t kLongEntry = 0x80;

  std::vector<uint8_t> bytes;  // written only by push_back
  size_t count = 0;
  int32_t last_block = 0;  // of the last entry; 0 before the first

  SurplusZeroRunList() = default;
  SurplusZeroRunList(std::initializer_list<SurplusZeroRun> runs) {
    for (const SurplusZeroRun& run : runs) push_back(run);
  }

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  void clear() { *this = SurplusZeroRunList(); }
  void shrink_to_fit() { bytes.shrink_to_fit(); }

  void push_back(const SurplusZeroRun& run) {
    const uint32_t distance =
        static_cast<uint32_t>(run.block_index) - static_cast<uint32_t>(last_block);
    const uint32_t n = static_cast<uint32_t>(run.zrl_count) - 1;
    if (distance < 32 && n < 4) {
      bytes.push_back(static_cast<uint8_t>(distance << 2 | n));
    } else {
      PushLongEntry(distance, static_cast<uint32_t>(run.zrl_count));
    }
    last_block = run.block_index;
    ++count;
  }

  struct Iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = SurplusZeroRun;
    using difference_type = std::ptrdiff_t;
    using pointer = const SurplusZeroRun*;
    using reference = const SurplusZeroRun&;

    const uint8_t* pos;  // start of the current entry
    const uint8_t* end;
    const uint8_t* next;  // start of the entry after it
    SurplusZeroRun run;

    Iterator(const uint8_t* at, const uint8_t* stop, int32_t block)
        : pos(at), end(stop), next(at), run{block, 0} {
      Decode();
    }
    const SurplusZeroRun& operator*() const { return run; }
    const SurplusZeroRun* operator->() const { return &run; }
    Iterator& operator++() {
      pos = next;
      Decode();
      return *this;
    }
    bool operator==(const Iterator& other) const { return pos == other.pos; }
    bool operator!=(const Iterator& other) const { return pos != other.pos; }

   private:
    void Decode() {
      if (pos == end) return;
      const uint8_t b = *pos;
      if (b < kLongEntry) {
        run.block_index = static_cast<int32_t>(
            static_cast<uint32_t>(run.block_index) + (b >> 2));
        run.zrl_count = (b & 3) + 1;
        next = pos + 1;
      } else {
        DecodeLongEntry();
      }
    }
    void DecodeLongEntry();
  };
  Iterator begin() const { return Iterator(bytes.data(), bytes.data() + bytes.size(), 0); }
  Iterator end() const {
    const uint8_t* stop = bytes.data() + bytes.size();
    return Iterator(stop, stop, 0);
  }

 private:
  void PushLongEntry(uint32_t distance, uint32_t zrl_count);
};

// The encoding is canonical: equal lists have equal bytes.
inline bool operator==(const SurplusZeroRunList& a, const SurplusZeroRunList& b) {
  return a.count == b.count && a.bytes == b.bytes;
}
inline bool operator!=(const SurplusZeroRunList& a, const SurplusZeroRunList& b) {
  return !(a == b);
}

struct JpegScan {
  int32_t Ss = 0;
  int32_t Se = 0;
  int32_t Ah = 0;
  int32_t Al = 0;
  std::vector<JpegScanComponent> scan_components;
  // Blocks (in the scan's coding order) before which a pending end-of-band
  // run is ended: choices of the file's encoder that coefficients don't fix.
  // Strictly increasing; the writer walks it alongside the blocks.
  std::vector<int32_t> eob_flush_blocks;
  SurplusZeroRunList surplus_zero_runs;  // increasing block_index
};

struct JpegImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t storage_mode = 0;  // 1: the file is held whole in verbatim_jpeg
  int32_t h_samp_max = 1;
  int32_t v_samp_max = 1;
  int32_t mcus_down = 0;
  int32_t mcus_across = 0;
  int32_t restart_interval = 0;
  ByteSpanList app_segments;      // marker byte, length, payload
  ByteSpanList comment_segments;  // length, payload
  std::vector<JpegQuantMatrix> quant_tables;
  std::vector<JpegHuffmanTable> huffman_tables;
  std::vector<JpegFrameComponent> components;
  std::vector<JpegScan> scans;
  // Second byte of every marker between segments; 0xFF stands for one entry
  // of gap_bytes.
  std::vector<uint8_t> marker_sequence;
  ByteSpanList gap_bytes;
  std::string trailing_bytes;
  const uint8_t* verbatim_jpeg = nullptr;  // borrowed, never released here
  uint32_t verbatim_jpeg_size = 0;
  int32_t parse_error = 0;
  bool pad_bits_irregular = false;
  std::vector<int32_t> pad_bits;
};

// Blocks that the scan codes, in the order its data visits them: a lone
// component leaves out the blocks that only pad it to whole MCUs. 0 when the
// scan names a component the frame lacks.
int64_t ScanBlockCount(const JpegImage& jpg, const JpegScan& scan);

// The band and approximation a scan codes: in a sequential frame the whole
// band at full precision, whatever its header says.
struct CodedBand {
  int32_t Ss = 0;
  int32_t Se = 63;
  int32_t Ah = 0;
  int32_t Al = 0;
};
CodedBand ScanCodedBand(const JpegScan& scan, bool progressive);

// What a scan's bit planes met in the planes of the scans before it.
struct ScanPlaneConflict {
  // 0: none; 26: a plane coded twice (a component in two sequential scans
  // among them); 27: a coarser scan after a finer one of the same place.
  int32_t code = 0;
  int32_t component = 0;
  int32_t k = 0;  // zigzag position
  uint32_t prev_mask = 0;
  uint32_t cur_mask = 0;
};

// Adds the planes the scan codes to plane_masks (per component index 0..3
// and zigzag position, one bit per plane), or reports the first conflict,
// leaving the masks of the positions before it updated. The callers keep
// component indices below 4 and the band inside 0..63.
ScanPlaneConflict RecordScanPlanes(const JpegScan& scan, bool progressive,
                                   uint16_t plane_masks[4][64]);

// Zigzag position to natural index; positions 64..79 all give 63 so that a
// corrupt position up to 79 lands on a harmless coefficient.
extern const int32_t kZigzagToNatural[80];
// Natural index to zigzag position.
extern const int32_t kNaturalToZigzag[64];

}  // namespace vorpex

#endif  // VORPEX_JPEG_JPEG_IMAGE_H_
