#include "jpeg/scan_encoder.h"

#include <cstddef>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorpex {
namespace {

// A first-pass band holds at most 63 positions, so a file never spends more
// than four ZRL codes after a block's last coefficient.
constexpr int32_t kMaxSurplusZrl = 4;
// Above this much waiting data the buffer is handed on after an MCU.
constexpr uint32_t kDrainThreshold = 65536;

inline int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

constexpr int kZrlEntry = 2 * 0xF0;
constexpr int kEobEntry = 0;

// A non-zero value after `row`, the entries of its run, with
// `sign` -1 or 0: category from the top bit, code and extra bits from one
// entry. A magnitude of 2^15 has no category: the scan fails.
inline void PutNonzero(BitRun& r, ScanBitWriter* w, const uint64_t* row,
                       uint64_t magnitude, int64_t sign) {
  // Category - 1, one bsr; unsigned 64 bits so that no sign extension
  // comes between it and the table index.
  const uint64_t top = static_cast<unsigned>(__builtin_clzll(magnitude) ^ 63);
  if (top > 14) {
    r.missing = true;
    return;
  }
  PutPacked(r, w, row[2 * top + 3 + sign] ^ magnitude);
}

inline void PutDc(int16_t value, const PackedCodeTable& dc,
                  int16_t* dc_prediction, BitRun& r, ScanBitWriter* w) {
  const int diff = static_cast<int16_t>(value - *dc_prediction);
  *dc_prediction = value;
  const uint32_t magnitude = static_cast<uint32_t>(diff < 0 ? -diff : diff);
  const int size = 31 - __builtin_clz(2 * magnitude + 1);  // 0 for 0
  if (size > 15) {
    r.missing = true;
    return;
  }
  PutPacked(r, w, dc.entry[2 * size + (diff >= 0)] ^ magnitude);
}

// Ends a pending end-of-band run, through w's own puts. `pending` caches
// state->run_length != 0: the output stores could alias it, and a block
// only ends the run once.
inline void FlushPendingRun(EobRunState* state, bool* pending, BitRun& r,
                            ScanBitWriter* w) {
  if (!*pending) return;  // and then no correction bits wait
  *pending = false;
  StoreBitRun(r, w);
  FlushEobRun(state, w);
  r = LoadBitRun(w);
}

// Reads `count` recorded bits, the first becoming the most significant: 1, 0, 1 gives 5. A count
// of 0 takes nothing. If the record runs short the result is false and the bits already read stay
// consumed.
bool TakePadValue(PadBitCursor* pad, int count, uint8_t* value) {
  if (pad == nullptr || !pad->active) {
    *value = static_cast<uint8_t>((1u << count) - 1);
    return true;
  }
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    if (pad->next == pad->end) return false;
    v = v * 2 + (*pad->next++ & 1);
  }
  *value = static_cast<uint8_t>(v);
  return true;
}

struct ScanComponentPlan {
  const int16_t* coeffs;
  int32_t blocks_across;
  int32_t blocks_wide;  // per MCU
  int32_t blocks_high;
  int32_t comp_index;
  int32_t dc_slot;
  int32_t ac_slot;
  const PackedCodeTable* dc;
  const PackedCodeTable* ac;
};

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Bit n of entry [r][b] is set when zigzag position n lies in row r of the
// block at a column whose bit is set in b: eight lookups turn a mask in
// natural order into one in zigzag order.
struct ZigzagMaskTable {
  uint64_t bits[8][256];
  constexpr ZigzagMaskTable() : bits() {
    for (int r = 0; r < 8; ++r) {
      for (int b = 0; b < 256; ++b) {
        uint64_t m = 0;
        for (int k = 0; k < 64; ++k) {
          const int natural = kZigzagOrder[k];
          // Row 1, column 0 is natural position 8, third in zigzag order, so bits[1][1] is 1 << 2.
          if (natural / 8 == r && ((b >> (natural % 8)) & 1)) m |= uint64_t{1} << k;
        }
        bits[r][b] = m;
      }
    }
  }
  // The zigzag sequence again, since kZigzagToNatural is not constexpr.
  static constexpr int kZigzagOrder[64] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
};
constexpr ZigzagMaskTable kZigzagMask;

// Zigzag positions whose coefficient has |c| >= threshold (1 <= threshold
// <= 32768). Most blocks are sparse; the coders then visit only these.
inline uint64_t ZigzagNonzeroMask(const int16_t* coeffs, int threshold) {
  uint64_t natural = 0;
#if defined(__SSE2__)
  if (threshold == 1) {
    // One compare instead of two for the common case.
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; r += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * r));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * r + 8));
      const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
      natural |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(zeros))} << (8 * r);
    }
    natural = ~natural;
  } else {
    const __m128i above = _mm_set1_epi16(static_cast<int16_t>(threshold - 1));
    const __m128i below = _mm_set1_epi16(static_cast<int16_t>(1 - threshold));
    for (int r = 0; r < 8; r += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * r));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * r + 8));
      const __m128i ma = _mm_or_si128(_mm_cmpgt_epi16(a, above), _mm_cmplt_epi16(a, below));
      const __m128i mb = _mm_or_si128(_mm_cmpgt_epi16(b, above), _mm_cmplt_epi16(b, below));
      const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(ma, mb)));
      natural |= uint64_t{bits} << (8 * r);
    }
  }
#else
  for (int i = 0; i < 64; ++i) {
    const int c = coeffs[i];
    natural |= uint64_t{(c < 0 ? -c : c) >= threshold} << i;
  }
#endif
  uint64_t zigzag = 0;
  for (int r = 0; r < 8; ++r) zigzag |= kZigzagMask.bits[r][(natural >> (8 * r)) & 0xFF];
  return zigzag;
}

// Bits first..last (0 <= first <= last <= 63).
inline uint64_t BandMask(int first, int last) {
  // Neither shift reaches 64, which would be undefined. Positions 1 to 5 give 0x3E.
  return (~uint64_t{0} >> (63 - last)) & (~uint64_t{0} << first);
}

}  // namespace

void FlushEobRun(EobRunState* state, ScanBitWriter* w) {
  if (state->run_length > 0) {
    const int k = BitLength(static_cast<uint32_t>(state->run_length)) - 1;
    const uint64_t entry = state->code_table->entry[2 * 16 * k];
    // Length 0 (no code) only marks the scan failed.
    const int n = static_cast<int>(entry >> 56);
    PutBits(w, n & 128 ? 0 : n, static_cast<uint32_t>(entry));
    if (k > 0) {
      PutBits(w, k, static_cast<uint32_t>(state->run_length) & ((1u << k) - 1));
    }
    state->run_length = 0;
  }
  // Sixteen at a time: the same bits, a sixteenth of the calls.
  const std::vector<uint8_t>& bits = state->correction_bits;
  const size_t n = bits.size();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint32_t group = 0;
    for (size_t b = 0; b < 16; ++b) group = (group << 1) | bits[i + b];
    PutBits(w, 16, group);
  }
  for (; i < n; ++i) PutBit(w, bits[i]);
  state->correction_bits.clear();
}

void AddEobRun(EobRunState* state, const PackedCodeTable* ac_slot,
               const uint8_t* bits, int num_bits, ScanBitWriter* w) {
  if (state->run_length == 0) state->code_table = ac_slot;
  ++state->run_length;
  state->correction_bits.insert(state->correction_bits.end(), bits,
                                bits + num_bits);
  // No flush on the number of correction bits: every boundary the file's
  // encoder chose is in eob_flush_blocks, and the store holds the longest
  // run the syntax allows.
  if (state->run_length == kMaxEobRun) FlushEobRun(state, w);
}

namespace {

inline void CodeSequentialBlock(const int16_t* coeffs, const PackedCodeTable& dc,
                                const PackedCodeTable& ac, int32_t surplus_zrl,
                                int16_t* dc_prediction, BitRun& r,
                                ScanBitWriter* w) {
  PutDc(coeffs[0], dc, dc_prediction, r, w);
  // Bit j stands for zigzag position j + 1; each step shifts out a run and
  // its coefficient.
  uint64_t rest = ZigzagNonzeroMask(coeffs, 1) >> 1;
  const int32_t* natural = kZigzagToNatural;  // at the last coded position
  while (rest != 0) {
    uint64_t run = static_cast<unsigned>(__builtin_ctzll(rest));
    rest = (rest >> run) >> 1;
    natural += run + 1;
    for (; run > 15; run -= 16) PutPacked(r, w, ac.entry[kZrlEntry]);
    const int64_t c = coeffs[*natural];
    const int64_t sign = c >> 63;
    PutNonzero(r, w, ac.entry + 32 * run, static_cast<uint64_t>((c ^ sign) - sign),
               sign);
  }
  int run = static_cast<int>(kZigzagToNatural + 63 - natural);
  for (int32_t i = 0; i < surplus_zrl; ++i, run -= 16) {
    PutPacked(r, w, ac.entry[kZrlEntry]);
  }
  if (run > 0) PutPacked(r, w, ac.entry[kEobEntry]);
}

// The sequential scan's MCU loop state that outlives a call.
struct SequentialScan {
  const ScanComponentPlan* plan;
  size_t num_comps;
  int16_t* dc_prediction;
  int32_t block_number;
  SurplusZeroRunList::Iterator surplus;
  SurplusZeroRunList::Iterator surplus_end;
  int32_t next_surplus_block;
};

// Codes MCUs mcu_x .. mcu_x + count - 1 of row mcu_y, draining after an MCU
// as the scan always did. Kept out of WriteScan, whose many live values
// would push the block loop's state out of registers. False when the sink
// failed.
__attribute__((noinline)) bool CodeSequentialMcus(SequentialScan* s,
                                                  int64_t mcu_y, int64_t mcu_x,
                                                  int64_t count, BitRun* run,
                                                  ScanBitWriter* w) {
  BitRun r = *run;
  uint8_t* const data = w->data.get();
  int32_t block_number = s->block_number;
  int32_t next_surplus_block = s->next_surplus_block;
  const int64_t end = mcu_x + count;
  for (; mcu_x < end; ++mcu_x) {
    for (size_t i = 0; i < s->num_comps; ++i) {
      const ScanComponentPlan& p = s->plan[i];
      int16_t* pred = &s->dc_prediction[p.comp_index];
      for (int32_t iy = 0; iy < p.blocks_high; ++iy) {
        const int16_t* block =
            p.coeffs + ((mcu_y * p.blocks_high + iy) * p.blocks_across +
                        mcu_x * p.blocks_wide) * 64;
        for (int32_t ix = 0; ix < p.blocks_wide; ++ix, block += 64) {
          int32_t surplus_zrl = 0;
          if (block_number == next_surplus_block) {
            surplus_zrl = s->surplus->zrl_count;
            ++s->surplus;
            next_surplus_block = s->surplus != s->surplus_end
                                     ? s->surplus->block_index
                                     : -1;
            if (surplus_zrl > kMaxSurplusZrl) {
              w->missing_code = true;
              surplus_zrl = 0;
            }
          }
          CodeSequentialBlock(block, *p.dc, *p.ac, surplus_zrl, pred, r, w);
          ++block_number;
        }
      }
    }
    // The drain points of a writer that lets 32 bits go as soon as they are
    // complete: as many bytes out after each MCU as it had.
    TrimRun(r, w);
    if (w->sink_failed) break;
    if (r.out - data > kDrainThreshold) {
      w->size = static_cast<uint32_t>(r.out - data);
      if (!DrainScanBitWriter(w)) break;
      r.out = data + w->size;
    }
  }
  // A break leaves mcu_x short of the end.
  *run = r;
  s->block_number = block_number;
  s->next_surplus_block = next_surplus_block;
  return mcu_x == end;
}

}  // namespace

void EncodeSequentialBlock(const int16_t* coeffs, const PackedCodeTable& dc,
                           const PackedCodeTable& ac, int32_t surplus_zrl,
                           int16_t* dc_prediction, ScanBitWriter* w) {
  BitRun r = LoadBitRun(w);
  CodeSequentialBlock(coeffs, dc, ac, surplus_zrl, dc_prediction, r, w);
  StoreBitRun(r, w);
}

void EncodeFirstPassBlock(const int16_t* coeffs, const PackedCodeTable& dc,
                          const PackedCodeTable& ac, int Ss, int Se, int Al,
                          int32_t surplus_zrl, EobRunState* state,
                          int16_t* dc_prediction, ScanBitWriter* w) {
  const int first = Ss == 0 ? 1 : Ss;
  uint64_t nonzero = 0;
  if (first <= Se) nonzero = ZigzagNonzeroMask(coeffs, 1 << Al) & BandMask(first, Se);
  // A block with nothing in its band only joins the run. The bit state is
  // left alone when no 32 bits wait (else they would leave here, as at the
  // start of any block).
  if (Ss > 0 && nonzero == 0 && surplus_zrl == 0 && w->free_bits > 32) {
    AddEobRun(state, &ac, nullptr, 0, w);
    return;
  }
  bool run_pending = state->run_length != 0;
  BitRun r = LoadBitRun(w);
  if (Ss == 0) {
    // T.81 G.1.2.1: the DC of a first pass is the point-transformed value.
    PutDc(static_cast<int16_t>(coeffs[0] >> Al), dc, dc_prediction, r, w);
  }
  if (first > Se) {
    StoreBitRun(r, w);
    return;
  }
  int last = first - 1;
  while (nonzero != 0) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    FlushPendingRun(state, &run_pending, r, w);
    int run = k - last - 1;
    last = k;
    for (; run > 15; run -= 16) PutPacked(r, w, ac.entry[kZrlEntry]);
    const int64_t c = coeffs[kZigzagToNatural[k]];
    const int64_t sign = c >> 63;
    PutNonzero(r, w, ac.entry + 32 * run,
               static_cast<uint64_t>((c ^ sign) - sign) >> Al, sign);
  }
  int run = Se - last;
  if (surplus_zrl > 0) {
    FlushPendingRun(state, &run_pending, r, w);
    for (int32_t i = 0; i < surplus_zrl; ++i, run -= 16) {
      PutPacked(r, w, ac.entry[kZrlEntry]);
    }
  }
  StoreBitRun(r, w);
  if (run <= 0) return;
  AddEobRun(state, &ac, nullptr, 0, w);
  // A band that holds the DC never carries a run into the next block.
  if (Ss == 0) FlushEobRun(state, w);
}

void EncodeRefinementBlock(const int16_t* coeffs, const PackedCodeTable& ac,
                           int Ss, int Se, int Al, EobRunState* state,
                           ScanBitWriter* w) {
  // Magnitudes above 1 were coded by earlier scans and only send their
  // correction bit; a magnitude of 1 is newly non-zero.
  const int first = Ss == 0 ? 1 : Ss;
  uint64_t nonzero = 0;
  uint64_t newly = 0;
  if (first <= Se) {
    nonzero = ZigzagNonzeroMask(coeffs, 1 << Al) & BandMask(first, Se);
    newly = nonzero & ~(Al < 15 ? ZigzagNonzeroMask(coeffs, 2 << Al) : uint64_t{0});
  }
  if (Ss > 0 && newly == 0 && w->free_bits > 32) {
    // No symbol: the correction bits join the run, the bit state is left
    // alone (as for an empty first-pass block).
    uint8_t bits[64];
    int num_bits = 0;
    for (; nonzero != 0; nonzero &= nonzero - 1) {
      const int c = coeffs[kZigzagToNatural[__builtin_ctzll(nonzero)]];
      bits[num_bits++] = static_cast<uint8_t>(((c < 0 ? -c : c) >> Al) & 1);
    }
    AddEobRun(state, &ac, bits, num_bits, w);
    return;
  }
  bool run_pending = state->run_length != 0;
  BitRun r = LoadBitRun(w);
  if (Ss == 0) PutRun(r, w, 1, static_cast<uint32_t>(coeffs[0] >> Al) & 1);
  if (first > Se) {
    StoreBitRun(r, w);
    return;
  }
  const int last_new = newly == 0 ? 0 : 63 - __builtin_clzll(newly);
  // Correction bits waiting for the next symbol, oldest highest.
  uint64_t pending_bits = 0;
  int num_pending = 0;
  auto put_pending = [&]() {
    if (num_pending > 31) {
      PutRun(r, w, num_pending - 31, static_cast<uint32_t>(pending_bits >> 31));
      num_pending = 31;
    }
    PutRun(r, w, num_pending,
           static_cast<uint32_t>(pending_bits & ((uint64_t{1} << num_pending) - 1)));
    pending_bits = 0;
    num_pending = 0;
  };
  int run = 0;  // zeros since the last newly non-zero coefficient
  int last = first - 1;
  while (nonzero != 0) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    run += k - last - 1;
    last = k;
    // A ZRL is spent only while a newly non-zero coefficient is still
    // ahead; otherwise the zeros go into the end-of-band run.
    while (run > 15 && k <= last_new) {
      FlushPendingRun(state, &run_pending, r, w);
      PutPacked(r, w, ac.entry[kZrlEntry]);
      run -= 16;
      put_pending();
    }
    const int c = coeffs[kZigzagToNatural[k]];
    const int t = (c < 0 ? -c : c) >> Al;
    if (t > 1) {
      pending_bits = pending_bits << 1 | static_cast<uint32_t>(t & 1);
      ++num_pending;
      continue;
    }
    FlushPendingRun(state, &run_pending, r, w);
    // Magnitude 1: the extra bit is 1 for a positive value.
    PutPacked(r, w, ac.entry[2 * (run * 16 + 1) + (c >= 0)] ^ 1);
    put_pending();
    run = 0;
  }
  StoreBitRun(r, w);
  run += Se - last;
  if (run > 0 || num_pending > 0) {
    uint8_t bits[64];
    for (int i = 0; i < num_pending; ++i) {
      bits[i] = static_cast<uint8_t>(pending_bits >> (num_pending - 1 - i) & 1);
    }
    AddEobRun(state, &ac, bits, num_pending, w);
    if (Ss == 0) FlushEobRun(state, w);
  }
}

bool WriteScanHeader(const JpegImage& jpg, const JpegScan& scan, ByteSink sink,
                     void* context) {
  const size_t n = scan.scan_components.size();
  // Two marker bytes, then a length that counts itself but not the marker: three components give
  // 14 bytes and a length of 12.
  std::vector<uint8_t> segment(8 + 2 * n);
  uint8_t* p = segment.data();
  *p++ = 0xFF;
  *p++ = 0xDA;
  *p++ = static_cast<uint8_t>((6 + 2 * n) >> 8);
  *p++ = static_cast<uint8_t>(6 + 2 * n);
  *p++ = static_cast<uint8_t>(n);
  for (const JpegScanComponent& sc : scan.scan_components) {
    if (sc.comp_index < 0 ||
        static_cast<size_t>(sc.comp_index) >= jpg.components.size()) {
      return false;
    }
    *p++ = static_cast<uint8_t>(jpg.components[sc.comp_index].id);
    *p++ = static_cast<uint8_t>(sc.dc_tbl_idx * 16 + sc.ac_tbl_idx);
  }
  *p++ = static_cast<uint8_t>(scan.Ss);
  *p++ = static_cast<uint8_t>(scan.Se);
  *p++ = static_cast<uint8_t>(scan.Ah * 16 + scan.Al);
  return WriteAll(sink, context, segment.data(),
                  static_cast<uint32_t>(segment.size()));
}

bool WriteScan(const JpegImage& jpg, const JpegScan& scan, bool progressive,
               const WriterCodeTable* dc_set, const WriterCodeTable* ac_set,
               int32_t restart_interval, PadBitCursor* pad, ByteSink sink,
               void* context) {
  const size_t num_scan_comps = scan.scan_components.size();
  if (num_scan_comps < 1 || num_scan_comps > 4) return false;
  if (jpg.h_samp_max <= 0 || jpg.v_samp_max <= 0) return false;

  const CodedBand band = ScanCodedBand(scan, progressive);
  const int Ss = band.Ss, Se = band.Se, Ah = band.Ah, Al = band.Al;
  if (Ss < 0 || Se < Ss || Se > 63 || Al < 0 || Al > 15) return false;
  const bool sequential = Ss == 0 && Se == 63 && Ah == 0 && Al == 0;

  // The MCU grid, and a check once per scan that every block it visits lies
  // inside its component's coefficients.
  int64_t cols, rows;
  ScanComponentPlan plan[4];
  for (size_t i = 0; i < num_scan_comps; ++i) {
    const JpegScanComponent& sc = scan.scan_components[i];
    if (sc.comp_index < 0 || sc.comp_index >= 4 ||
        static_cast<size_t>(sc.comp_index) >= jpg.components.size() ||
        sc.dc_tbl_idx < 0 || sc.dc_tbl_idx > 3 || sc.ac_tbl_idx < 0 ||
        sc.ac_tbl_idx > 3) {
      return false;
    }
    const JpegFrameComponent& c = jpg.components[sc.comp_index];
    plan[i] = {c.coefficients.data(), c.blocks_across,
               num_scan_comps == 1 ? 1 : c.h_samp_factor,
               num_scan_comps == 1 ? 1 : c.v_samp_factor, sc.comp_index,
               sc.dc_tbl_idx, sc.ac_tbl_idx, nullptr, nullptr};
  }
  if (num_scan_comps == 1) {
    const JpegFrameComponent& c = jpg.components[plan[0].comp_index];
    cols = CeilDiv(int64_t{jpg.width} * c.h_samp_factor, 8 * int64_t{jpg.h_samp_max});
    rows = CeilDiv(int64_t{jpg.height} * c.v_samp_factor, 8 * int64_t{jpg.v_samp_max});
  } else {
    cols = CeilDiv(jpg.width, 8 * int64_t{jpg.h_samp_max});
    rows = CeilDiv(jpg.height, 8 * int64_t{jpg.v_samp_max});
  }
  if (cols < 0 || rows < 0) return false;
  if (cols > 0 && rows > 0) {
    for (size_t i = 0; i < num_scan_comps; ++i) {
      const ScanComponentPlan& p = plan[i];
      const uint64_t needed = static_cast<uint64_t>(rows) * p.blocks_high *
                              p.blocks_across * 64;
      if (p.blocks_wide <= 0 || p.blocks_high <= 0 ||
          cols * p.blocks_wide > p.blocks_across ||
          needed > jpg.components[p.comp_index].coefficients.size()) {
        return false;
      }
    }
  }

  if (!WriteScanHeader(jpg, scan, sink, context)) return false;

  // The slots this scan uses, packed once: DC in 0..3, AC in 4..7.
  std::unique_ptr<PackedCodeTable[]> packed(new PackedCodeTable[8]);
  bool is_packed[8] = {};
  for (size_t i = 0; i < num_scan_comps; ++i) {
    ScanComponentPlan& p = plan[i];
    for (int slot : {p.dc_slot, 4 + p.ac_slot}) {
      if (is_packed[slot]) continue;
      PackCodeTable(slot < 4 ? dc_set[slot] : ac_set[slot - 4], &packed[slot]);
      is_packed[slot] = true;
    }
    p.dc = &packed[p.dc_slot];
    p.ac = &packed[4 + p.ac_slot];
  }

  ScanBitWriter w;
  InitScanBitWriter(&w, sink, context);
  EobRunState eob;
  if (!sequential && Ah != 0 && Se > 0) eob.correction_bits.reserve(kMaxCorrectionBits);
  int16_t dc_prediction[4] = {0, 0, 0, 0};
  int32_t block_number = 0;
  const int32_t* flush = scan.eob_flush_blocks.data();
  const int32_t* const flush_end = flush + scan.eob_flush_blocks.size();
  SurplusZeroRunList::Iterator surplus = scan.surplus_zero_runs.begin();
  const SurplusZeroRunList::Iterator surplus_end = scan.surplus_zero_runs.end();
  int32_t next_surplus_block = surplus != surplus_end ? surplus->block_index : -1;
  int32_t restarts_to_go = restart_interval;
  int restart_number = 0;
  // The surplus ZRL count recorded for the next block, if any.
  auto take_surplus = [&]() {
    int32_t surplus_zrl = 0;
    if (block_number == next_surplus_block) {
      surplus_zrl = surplus->zrl_count;
      ++surplus;
      next_surplus_block = surplus != surplus_end ? surplus->block_index : -1;
      // Refinement scans spend no surplus codes: ignored there.
      if (surplus_zrl > kMaxSurplusZrl && (sequential || Ah == 0)) {
        w.missing_code = true;
        surplus_zrl = 0;
      }
    }
    return surplus_zrl;
  };
  auto restart = [&]() {
    FlushEobRun(&eob, &w);
    uint8_t pad_value;
    if (!TakePadValue(pad, w.free_bits % 8, &pad_value)) return false;
    PadToByte(&w, pad_value);
    if (w.size + 1 >= w.capacity && !DrainScanBitWriter(&w)) {
      w.overflow = true;
    } else {
      // A marker, so no stuffing.
      w.data[w.size++] = 0xFF;
      w.data[w.size++] = static_cast<uint8_t>(0xD0 + restart_number);
    }
    for (int16_t& p : dc_prediction) p = 0;
    restart_number = (restart_number + 1) & 7;
    restarts_to_go = restart_interval;
    return true;
  };

  if (sequential) {
    // The bit state stays in locals between restarts. Nothing else writes
    // bits here: a sequential scan has no end-of-band runs.
    SequentialScan seq = {plan, num_scan_comps, dc_prediction, 0,
                          surplus, surplus_end, next_surplus_block};
    BitRun r = LoadBitRun(&w);
    for (int64_t mcu_y = 0; mcu_y < rows; ++mcu_y) {
      for (int64_t mcu_x = 0; mcu_x < cols;) {
        if (restart_interval > 0 && restarts_to_go == 0) {
          StoreBitRun(r, &w);
          if (!restart()) return false;
          r = LoadBitRun(&w);
        }
        int64_t count = cols - mcu_x;
        if (restart_interval > 0 && restarts_to_go < count) count = restarts_to_go;
        if (!CodeSequentialMcus(&seq, mcu_y, mcu_x, count, &r, &w)) return false;
        mcu_x += count;
        if (restart_interval > 0) restarts_to_go -= static_cast<int32_t>(count);
      }
    }
    StoreBitRun(r, &w);
  } else {
    for (int64_t mcu_y = 0; mcu_y < rows; ++mcu_y) {
      for (int64_t mcu_x = 0; mcu_x < cols; ++mcu_x) {
        if (restart_interval > 0 && restarts_to_go == 0 && !restart()) return false;
        for (size_t i = 0; i < num_scan_comps; ++i) {
          const ScanComponentPlan& p = plan[i];
          for (int32_t iy = 0; iy < p.blocks_high; ++iy) {
            const int64_t row_start =
                (mcu_y * p.blocks_high + iy) * p.blocks_across +
                mcu_x * p.blocks_wide;
            for (int32_t ix = 0; ix < p.blocks_wide; ++ix) {
              const int16_t* block = p.coeffs + (row_start + ix) * 64;
              while (flush != flush_end && *flush < block_number) ++flush;
              if (flush != flush_end && *flush == block_number) FlushEobRun(&eob, &w);
              const int32_t surplus_zrl = take_surplus();
              if (Ah != 0) {
                EncodeRefinementBlock(block, *p.ac, Ss, Se, Al, &eob, &w);
              } else {
                EncodeFirstPassBlock(block, *p.dc, *p.ac, Ss, Se, Al, surplus_zrl,
                                     &eob, &dc_prediction[p.comp_index], &w);
              }
              ++block_number;
            }
          }
        }
        --restarts_to_go;
        if (w.sink_failed) return false;
        if (w.size > kDrainThreshold && !DrainScanBitWriter(&w)) return false;
      }
    }
  }
  FlushEobRun(&eob, &w);
  uint8_t pad_value;
  if (!TakePadValue(pad, w.free_bits % 8, &pad_value)) return false;
  PadToByte(&w, pad_value);
  if (w.overflow || w.missing_code) return false;
  return WriteAll(sink, context, w.data.get(), w.size);
}

}  // namespace vorpex
