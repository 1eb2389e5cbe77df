// The in-memory form of one JPEG file: everything needed to write the very
// same bytes again, shared by the encode and the decode direction.
#ifndef VORPEX_JPEG_JPEG_IMAGE_H_
#define VORPEX_JPEG_JPEG_IMAGE_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vorpex {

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

struct JpegScan {
  int32_t Ss = 0;
  int32_t Se = 0;
  int32_t Ah = 0;
  int32_t Al = 0;
  std::vector<JpegScanComponent> scan_components;
  // Blocks (in the scan's coding order) before which a pending end-of-band
  // run is ended: choices of the file's encoder that coefficients don't fix.
  std::set<int32_t> eob_flush_blocks;
  std::vector<SurplusZeroRun> surplus_zero_runs;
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
  std::vector<std::string> app_segments;      // marker byte, length, payload
  std::vector<std::string> comment_segments;  // length, payload
  std::vector<JpegQuantMatrix> quant_tables;
  std::vector<JpegHuffmanTable> huffman_tables;
  std::vector<JpegFrameComponent> components;
  std::vector<JpegScan> scans;
  // Second byte of every marker between segments; 0xFF stands for one entry
  // of gap_bytes.
  std::vector<uint8_t> marker_sequence;
  std::vector<std::string> gap_bytes;
  std::string trailing_bytes;
  const uint8_t* verbatim_jpeg = nullptr;  // borrowed, never released here
  uint32_t verbatim_jpeg_size = 0;
  int32_t parse_error = 0;
  bool pad_bits_irregular = false;
  std::vector<int32_t> pad_bits;
};

// Zigzag position to natural index; positions 64..79 all give 63 so that a
// corrupt position up to 79 lands on a harmless coefficient.
extern const int32_t kZigzagToNatural[80];
// Natural index to zigzag position.
extern const int32_t kNaturalToZigzag[64];

}  // namespace vorpex

#endif  // VORPEX_JPEG_JPEG_IMAGE_H_
