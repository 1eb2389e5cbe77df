// Writes one scan: the SOS segment and its entropy-coded data, from the
// coefficients and the coding choices the parser recorded (ITU-T T.81 F.1.2
// for sequential, G.1.2 for progressive scans).
#ifndef VORPEX_JPEG_SCAN_ENCODER_H_
#define VORPEX_JPEG_SCAN_ENCODER_H_

#include <cstdint>
#include <vector>

#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_writer.h"
#include "jpeg/writer_output.h"

namespace vorpex {

// The JPEG syntax caps an end-of-band run at 2^15 - 1 blocks.
constexpr int32_t kMaxEobRun = 0x7FFF;
// A refinement run carries at most 63 correction bits per block.
constexpr uint32_t kMaxCorrectionBits = 32767u * 63u;

// The pending end-of-band run of a progressive scan (T.81 G.1.2.2).
struct EobRunState {
  int32_t run_length = 0;
  // The AC slot of the block that started the run; the run symbol uses it.
  const PackedCodeTable* code_table = nullptr;
  // Correction bits (0 or 1) of the refinement blocks in the run; they follow
  // the run symbol.
  std::vector<uint8_t> correction_bits;
};

// Writes the pending run symbol and its buffered correction bits.
void FlushEobRun(EobRunState* state, ScanBitWriter* w);

// Adds one block (with `num_bits` correction bits) to the pending run and
// flushes the run when it reaches kMaxEobRun blocks.
void AddEobRun(EobRunState* state, const PackedCodeTable* ac_slot,
               const uint8_t* bits, int num_bits, ScanBitWriter* w);

// One block of a sequential scan; `surplus_zrl` extra ZRL codes go before
// the end of block. A symbol without a code, or a value no symbol can
// express, sets missing_code. WriteScan codes its blocks with the same
// steps, its bit state in locals for a whole run of MCUs.
void EncodeSequentialBlock(const int16_t* coeffs, const PackedCodeTable& dc,
                           const PackedCodeTable& ac, int32_t surplus_zrl,
                           int16_t* dc_prediction, ScanBitWriter* w);

// One block of a progressive scan with Ah = 0.
void EncodeFirstPassBlock(const int16_t* coeffs, const PackedCodeTable& dc,
                          const PackedCodeTable& ac, int Ss, int Se, int Al,
                          int32_t surplus_zrl, EobRunState* state,
                          int16_t* dc_prediction, ScanBitWriter* w);

// One block of a progressive scan with Ah != 0.
void EncodeRefinementBlock(const int16_t* coeffs, const PackedCodeTable& ac,
                           int Ss, int Se, int Al, EobRunState* state,
                           ScanBitWriter* w);

// Where the recorded padding bits stand. Inactive: every pad is all ones.
// One cursor serves all scans of a file in order.
struct PadBitCursor {
  bool active = false;
  const int32_t* next = nullptr;
  const int32_t* end = nullptr;
};

// The SOS segment in one piece.
bool WriteScanHeader(const JpegImage& jpg, const JpegScan& scan, ByteSink sink,
                     void* context);

// The SOS segment and the scan's data. `dc_set` and `ac_set` are four slots
// each; `restart_interval` is the DRI value in force for this scan.
bool WriteScan(const JpegImage& jpg, const JpegScan& scan, bool progressive,
               const WriterCodeTable* dc_set, const WriterCodeTable* ac_set,
               int32_t restart_interval, PadBitCursor* pad, ByteSink sink,
               void* context);

}  // namespace vorpex

#endif  // VORPEX_JPEG_SCAN_ENCODER_H_
