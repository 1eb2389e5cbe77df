#include "jpeg/scan_decoder.h"

#include <bitset>
#include <cstddef>

#include "jpeg/parser_internal.h"
#include "jpeg/scan_bit_reader.h"

namespace vorpex {

bool ParseScanHeader(const uint8_t* data, uint32_t length, uint32_t* pos,
                     JpegImage* jpg) {
  const uint32_t start = *pos;
  // Covers the two length bytes and the component count, which are read before the size of the
  // rest is known.
  if (!HaveBytes(start, 3, length, jpg)) return false;
  const uint32_t declared = ReadBigEndian16(data + start);
  const int n = data[start + 2];
  uint32_t p = start + 3;
  if (n == 0 || n > static_cast<int>(jpg->components.size())) {
    return ParseFail(jpg, 15, "Invalid ", "comps_in_scan", ": ", n);
  }
  if (!HaveBytes(p, 2 * n, length, jpg)) return false;
  JpegScan scan;
  std::bitset<256> ids_seen;
  for (int i = 0; i < n; ++i, p += 2) {
    const int id = data[p];
    const int b = data[p + 1];
    if (ids_seen[id]) return ParseFail(jpg, 32, "Duplicate ID ", id, " in SOS.");
    ids_seen[id] = true;
    int comp_index = -1;
    for (size_t c = 0; c < jpg->components.size(); ++c) {
      if (jpg->components[c].id == id) {
        comp_index = static_cast<int>(c);
        break;
      }
    }
    if (comp_index < 0) {
      return ParseFail(jpg, 33, "SOS marker: Could not find component with id ",
                       id);
    }
    // Both table numbers must be 0 to 3 because the lookups have four slots. A byte of 0x21
    // selects DC table 2 and AC table 1.
    if ((b >> 4) > 3) return ParseFail(jpg, 16, "Invalid ", "dc_tbl_idx", ": ", b >> 4);
    if ((b & 0x0C) != 0) {
      return ParseFail(jpg, 16, "Invalid ", "ac_tbl_idx", ": ", b & 0x0F);
    }
    JpegScanComponent sc;
    sc.comp_index = comp_index;
    sc.dc_tbl_idx = b >> 4;
    sc.ac_tbl_idx = b & 0x0F;
    scan.scan_components.push_back(sc);
  }
  if (!HaveBytes(p, 3, length, jpg)) return false;
  scan.Ss = data[p];
  scan.Se = data[p + 1];
  scan.Ah = data[p + 2] >> 4;
  scan.Al = data[p + 2] & 0x0F;
  p += 3;
  if (scan.Ss > 63) return ParseFail(jpg, 12, "Invalid ", "scan_info.Ss", ": ", scan.Ss);
  if (scan.Se > 63 || scan.Se < scan.Ss) {
    return ParseFail(jpg, 13, "Invalid ", "scan_info.Se", ": ", scan.Se);
  }
  if (scan.Ah != 0 && scan.Al != scan.Ah - 1) {
    // Odd but decodable: a refinement scan normally has Al = Ah - 1.
    std::cerr << "Invalid progressive parameters: " << " Al = " << scan.Al
              << " Ah = " << scan.Ah;
  }
  // DC tables take bits 0 to 3 and AC tables bits 16 to 19: a class_and_index of 0x11 is AC table
  // 1 and sets bit 17, which is the 16 + ac_tbl_idx tested below.
  uint32_t tables_present = 0;  // bit class_and_index
  for (const JpegHuffmanTable& t : jpg->huffman_tables) {
    if (t.class_and_index >= 0 && t.class_and_index < 32) {
      tables_present |= 1u << t.class_and_index;
    }
  }
  for (const JpegScanComponent& sc : scan.scan_components) {
    // A scan needs only the tables its band touches: DC when it starts at 0, AC when it reaches
    // beyond 0.
    if (scan.Ss == 0 && (tables_present & (1u << sc.dc_tbl_idx)) == 0) {
      return ParseFail(jpg, 34, "SOS marker: Could not find DC Huffman table with",
                       " index ", sc.dc_tbl_idx);
    }
    if (scan.Se > 0 && (tables_present & (1u << (16 + sc.ac_tbl_idx))) == 0) {
      return ParseFail(jpg, 34, "SOS marker: Could not find AC Huffman table with",
                       " index ", sc.ac_tbl_idx);
    }
  }
  jpg->scans.push_back(std::move(scan));
  *pos = p;
  // The declared length counts its own two bytes, as p - start does. With three components both
  // must be 2 + 1 + 6 + 3 = 12.
  if (p - start != declared) return FailMarkerLength(jpg, declared, p - start);
  return true;
}

namespace {

// One scan's decoding state; the reader and the band live here so that the
// block decoders take a single pointer.
struct ScanState {
  ScanBitReader reader;
  const uint8_t* data;
  uint32_t length;
  JpegImage* jpg;
  JpegScan* scan;
  int Ss, Se, Ah, Al;
  // First AC position of the band: Ss, or 1 when the band starts with the DC coefficient.
  int first_ac;
  int p1, m1;  // correction steps of refinement scans
  // Last DC value per component before the Al shift, indexed by comp_index, which must be below 4.
  int16_t last_dc[4];
  // Above 0: that many further blocks have no new coefficients in the band. Exactly 0: a run has
  // just ended. Below 0: no run ended directly before this block.
  int32_t eob_run;
  int32_t restarts_to_go;
  int next_restart;
  // Counts blocks over the whole scan, restarts included, so the positions recorded in the scan
  // are in coding order.
  int32_t block_counter;
};

// Each symbol and the bits after it come from one Fill: a code and at most
// 15 magnitude or 14 run bits.
static_assert(ScanBitReader::kFilledBits >= 16 + 15, "one Fill per symbol");

// T.81 F.2.2.1 EXTEND: s bits v to a signed difference. Without a branch:
// the sign of a coefficient is a coin toss the predictor cannot learn.
inline int Extend(uint32_t v, int s) {
  const int negative = static_cast<int>(v >> (s - 1)) - 1;  // -1 or 0
  return static_cast<int>(v) - (negative & ((1 << s) - 1));
}

// A coefficient whose code and magnitude bits together fit the 8 bits that
// index the root table, decoded whole from those 8 bits: most of them in a
// photo. bits 0: decode by symbol.
struct FastAcEntry {
  uint8_t bits;  // code and magnitude
  uint8_t run;
  int16_t value;
};

// For first passes at point transform Al. Only magnitudes that the
// symbol path accepts at Al go in, so the one check left is the band's end.
void BuildFastAc(const HuffmanLookupEntry* ac, int Al, FastAcEntry* fast) {
  for (int key = 0; key < 256; ++key) {
    const HuffmanLookupEntry& e = ac[key];
    fast[key] = FastAcEntry{0, 0, 0};
    const int s = e.value & 15;
    if (e.bits == 0 || e.bits > 8 || e.value > 255 || s == 0 || e.bits + s > 8 ||
        s + Al > 11) {
      continue;
    }
    const uint32_t v = (static_cast<uint32_t>(key) >> (8 - e.bits - s)) & ((1u << s) - 1);
    fast[key] = FastAcEntry{static_cast<uint8_t>(e.bits + s),
                            static_cast<uint8_t>(e.value >> 4),
                            static_cast<int16_t>(Extend(v, s) * (1 << Al))};
  }
}

// kFullBand: Ss 0, Se 63, Al 0 (every sequential scan), known at compile
// time so that the band and shift tests fold away.
// Inlined into the MCU loop, so that the bit state stays in registers from
// one block to the next.
template <bool kFullBand>
__attribute__((always_inline)) inline bool DecodeFirstBlock(
    ScanState* st, const HuffmanLookupEntry* dc, const HuffmanLookupEntry* ac,
    const FastAcEntry* fast, int comp_index, int16_t* coef) {
  ScanBitReader* r = &st->reader;
  const int Ss = kFullBand ? 0 : st->Ss;
  const int Se = kFullBand ? 63 : st->Se;
  const int Al = kFullBand ? 0 : st->Al;
  const int first_ac = kFullBand ? 1 : st->first_ac;
  if (Ss == 0) {
    r->Fill();
    const int s = TakeHuffmanSymbol(dc, r);
    if (s > 11) {
      return ParseFail(st->jpg, 22, "Invalid Huffman symbol ", s,
                       " for DC coefficient.");
    }
    const int diff = s == 0 ? 0 : Extend(r->TakeBits(s), s);
    const int value = st->last_dc[comp_index] + diff;
    const int shifted = value * (1 << Al);
    if (shifted < -32768 || shifted > 32767) {
      return ParseFail(st->jpg, 23, "Invalid DC coefficient ", shifted);
    }
    coef[0] = static_cast<int16_t>(shifted);
    st->last_dc[comp_index] = static_cast<int16_t>(value);
  }
  if (first_ac > Se) return true;
  if (st->eob_run > 0) {
    --st->eob_run;
    return true;
  }
  int zrl = 0;
  int k = first_ac;
  bool band_ended = true;
  while (k <= Se) {
    r->Fill();
    const FastAcEntry f = fast[(r->buffer >> (r->bits_left - 8)) & 0xFF];
    if (f.bits != 0) {
      r->bits_left -= f.bits;
      k += f.run;
      if (k > Se) {
        return ParseFail(st->jpg, 39, "Out-of-band coefficient ", k,
                         " band was ", first_ac, "-", Se);
      }
      coef[kZigzagToNatural[k]] = f.value;
      zrl = 0;
      ++k;
      continue;
    }
    const int sym = TakeHuffmanSymbol(ac, r);
    if (sym > 255) {
      return ParseFail(st->jpg, 22, "Invalid Huffman symbol ", sym,
                       " for AC coefficient ", k);
    }
    const int run = sym >> 4;
    const int s = sym & 15;
    if (s > 0) {
      k += run;
      if (k > Se) {
        return ParseFail(st->jpg, 39, "Out-of-band coefficient ", k,
                         " band was ", first_ac, "-", Se);
      }
      if (s + Al > 11) {
        return ParseFail(st->jpg, 24, "Out of range AC coefficient value: s = ",
                         s, " Al = ", Al, " k = ", k);
      }
      coef[kZigzagToNatural[k]] =
          static_cast<int16_t>(Extend(r->TakeBits(s), s) * (1 << Al));
      zrl = 0;
      ++k;
    } else if (run == 15) {
      k += 16;
      ++zrl;
    } else {
      // T.81 G.1.2.2: an end-of-band run of 2^r + r extra bits blocks.
      const bool flush = k == first_ac && Ss > 0 && st->eob_run == 0;
      int32_t eob = 1 << run;
      if (run > 0) {
        if (Ss == 0) {
          return ParseFail(st->jpg, 40, "End-of-block run crossing DC coeff.");
        }
        eob += static_cast<int32_t>(r->TakeBits(run));
      }
      st->eob_run = eob - 1;
      if (flush) st->scan->eob_flush_blocks.push_back(st->block_counter);
      band_ended = false;
      break;
    }
  }
  // A full band counts down too, so eob_run is 0 only where a run ended.
  if (band_ended) --st->eob_run;
  if (zrl > 0) st->scan->surplus_zero_runs.push_back({st->block_counter, zrl});
  return true;
}

// T.81 G.1.2.3: one correction bit for every nonzero coefficient.
// The bit is as unpredictable as a sign, so no branch on it either.
inline void CorrectBit(ScanState* st, int16_t* c) {
  const int bit = static_cast<int>(st->reader.ReadBits(1));
  const int v = *c;
  const int step = v >= 0 ? st->p1 : st->m1;
  const int apply = -(bit & static_cast<int>((v & st->p1) == 0));  // -1 or 0
  *c = static_cast<int16_t>(v + (step & apply));
}

void CorrectBand(ScanState* st, int16_t* coef, int from, int to) {
  for (int k = from; k <= to; ++k) {
    int16_t* c = &coef[kZigzagToNatural[k]];
    if (*c != 0) CorrectBit(st, c);
  }
}

bool DecodeRefineBlock(ScanState* st, const HuffmanLookupEntry* ac,
                       int16_t* coef) {
  ScanBitReader* r = &st->reader;
  if (st->Ss == 0) {
    coef[0] = static_cast<int16_t>(coef[0] | (r->ReadBits(1) << st->Al));
  }
  const int Se = st->Se;
  if (st->first_ac > Se) return true;
  if (st->eob_run > 0) {
    CorrectBand(st, coef, st->first_ac, Se);
    --st->eob_run;
    return true;
  }
  int k = st->first_ac;
  bool in_zero_run = false;
  while (k <= Se) {
    r->Fill();
    const int sym = TakeHuffmanSymbol(ac, r);
    if (sym > 255) {
      return ParseFail(st->jpg, 22, "Invalid Huffman symbol ", sym,
                       " for AC coefficient ", k);
    }
    int run = sym >> 4;
    const int s = sym & 15;
    if (s > 1) {
      return ParseFail(st->jpg, 22, "Invalid Huffman symbol ", s,
                       " for AC coefficient ", k);
    }
    int new_value = 0;
    if (s == 1) {
      new_value = r->TakeBits(1) != 0 ? st->p1 : st->m1;
      in_zero_run = false;
    } else if (run == 15) {
      in_zero_run = true;
    } else {
      const bool flush = k == st->first_ac && st->Ss > 0 && st->eob_run == 0;
      int32_t eob = 1 << run;
      if (run > 0) {
        if (st->Ss == 0) {
          return ParseFail(st->jpg, 40, "End-of-block run crossing DC coeff.");
        }
        eob += static_cast<int32_t>(r->TakeBits(run));
      }
      if (in_zero_run) {
        return ParseFail(st->jpg, 28, "Extra zero run before end-of-block.");
      }
      CorrectBand(st, coef, k, Se);
      st->eob_run = eob - 1;
      if (flush) st->scan->eob_flush_blocks.push_back(st->block_counter);
      return true;
    }
    // Skip `run` zero coefficients, correcting the nonzero ones passed.
    while (k <= Se) {
      int16_t* c = &coef[kZigzagToNatural[k]];
      if (*c != 0) {
        CorrectBit(st, c);
      } else {
        if (run == 0) break;
        --run;
      }
      ++k;
    }
    if (new_value != 0) {
      if (k > Se) {
        return ParseFail(st->jpg, 39, "Out-of-band coefficient ", k,
                         " band was ", st->first_ac, "-", Se);
      }
      coef[kZigzagToNatural[k]] = static_cast<int16_t>(new_value);
    }
    ++k;
  }
  if (in_zero_run) {
    return ParseFail(st->jpg, 28, "Extra zero run before end-of-block.");
  }
  --st->eob_run;
  return true;
}

// Called before an MCU once the interval is used up, so no marker is demanded after the last MCU.
// The padding has to be read first: it completes the current byte, and Finish then gives back
// whole bytes to find the marker.
bool Restart(ScanState* st) {
  ScanBitReader* r = &st->reader;
  r->ReadPaddingBits(st->jpg);
  uint32_t q = 0;
  if (!r->Finish(&q)) return ParseFail(st->jpg, 25, "Unexpected end of scan.");
  if (static_cast<uint64_t>(q) + 2 > st->length || st->data[q] != 0xFF) {
    const int b = q < st->length ? st->data[q] : 0;
    return ParseFail(st->jpg, 4, "Marker byte (0xff) expected,", " found: ", b,
                     " pos=", q, " len=", st->length);
  }
  const int expected = 0xD0 + st->next_restart;
  if (st->data[q + 1] != expected) {
    return ParseFail(st->jpg, 31, "Did not find expected restart", " marker ",
                     expected, " actual=", static_cast<int>(st->data[q + 1]));
  }
  r->Reset(q + 2);
  // Restart markers cycle through D0 to D7, so D7 is followed by D0.
  st->next_restart = (st->next_restart + 1) & 7;
  for (int16_t& dc : st->last_dc) dc = 0;
  st->restarts_to_go = st->jpg->restart_interval;
  // A run must end within its restart interval. Going back to -1 keeps an empty first block from
  // being recorded as a split run.
  if (st->eob_run > 0) return ParseFail(st->jpg, 40, "End-of-block run too long.");
  st->eob_run = -1;
  return true;
}

// Where one scan component's blocks lie and how it is coded.
struct ScanComponentPlan {
  int comp_index;
  int16_t* coefficients;
  size_t blocks_across;
  int nh, nv;  // blocks per MCU across and down
  const HuffmanLookupEntry* dc;
  const HuffmanLookupEntry* ac;
  const FastAcEntry* fast_ac = nullptr;  // first passes with AC only
};

enum BlockKind { kFirstFullBand, kFirstBand, kRefinement };

template <BlockKind kKind>
__attribute__((always_inline)) inline bool DecodeBlock(
    ScanState* st, const ScanComponentPlan& p, int16_t* coef) {
  if (kKind == kRefinement) return DecodeRefineBlock(st, p.ac, coef);
  return DecodeFirstBlock<kKind == kFirstFullBand>(st, p.dc, p.ac, p.fast_ac,
                                                   p.comp_index, coef);
}

// Every MCU of the scan in order, the kind of block fixed for the whole scan.
template <BlockKind kKind>
bool DecodeMcus(ScanState* st, const ScanComponentPlan* plan, int n,
                uint64_t mcus_x, uint64_t mcus_y) {
  const bool restarts = st->jpg->restart_interval > 0;
  for (uint64_t my = 0; my < mcus_y; ++my) {
    if (n == 1) {
      // A lone component: one block per MCU, row after row.
      int16_t* coef = plan[0].coefficients + my * plan[0].blocks_across * 64;
      for (uint64_t mx = 0; mx < mcus_x; ++mx, coef += 64) {
        if (restarts) {
          if (st->restarts_to_go == 0 && !Restart(st)) return false;
          --st->restarts_to_go;
        }
        if (!DecodeBlock<kKind>(st, plan[0], coef)) return false;
        ++st->block_counter;
      }
      continue;
    }
    for (uint64_t mx = 0; mx < mcus_x; ++mx) {
      if (restarts) {
        if (st->restarts_to_go == 0 && !Restart(st)) return false;
        --st->restarts_to_go;
      }
      for (int i = 0; i < n; ++i) {
        const ScanComponentPlan& p = plan[i];
        for (int iy = 0; iy < p.nv; ++iy) {
          const size_t by = my * p.nv + iy;
          int16_t* row = p.coefficients + by * p.blocks_across * 64;
          for (int ix = 0; ix < p.nh; ++ix) {
            if (!DecodeBlock<kKind>(st, p, row + (mx * p.nh + ix) * 64)) return false;
            ++st->block_counter;
          }
        }
      }
    }
  }
  return true;
}

}  // namespace

bool DecodeScanData(const uint8_t* data, uint32_t length,
                    const HuffmanLookupEntry* dc_lookup,
                    const HuffmanLookupEntry* ac_lookup,
                    uint16_t plane_masks[4][64], bool progressive,
                    uint32_t* pos, JpegImage* jpg) {
  if (!ParseScanHeader(data, length, pos, jpg)) return false;
  JpegScan* scan = &jpg->scans.back();
  const int n = static_cast<int>(scan->scan_components.size());

  ScanState st;
  st.data = data;
  st.length = length;
  st.jpg = jpg;
  st.scan = scan;
  // The header's values stay in the scan as read.
  const CodedBand band = ScanCodedBand(*scan, progressive);
  st.Ss = band.Ss;
  st.Se = band.Se;
  st.Ah = band.Ah;
  st.Al = band.Al;
  st.first_ac = st.Ss > 0 ? st.Ss : 1;
  st.p1 = 1 << st.Al;
  st.m1 = -(1 << st.Al);
  for (int16_t& dc : st.last_dc) dc = 0;
  st.eob_run = -1;
  st.restarts_to_go = jpg->restart_interval;
  st.next_restart = 0;
  st.block_counter = 0;

  ScanComponentPlan plan[4];
  uint64_t mcus_x = static_cast<uint64_t>(jpg->mcus_across);
  uint64_t mcus_y = static_cast<uint64_t>(jpg->mcus_down);
  for (int i = 0; i < n; ++i) {
    const JpegScanComponent& sc = scan->scan_components[i];
    JpegFrameComponent& c = jpg->components[sc.comp_index];
    plan[i].comp_index = sc.comp_index;
    plan[i].coefficients = c.coefficients.data();
    plan[i].blocks_across = static_cast<size_t>(c.blocks_across);
    plan[i].nh = n == 1 ? 1 : c.h_samp_factor;
    plan[i].nv = n == 1 ? 1 : c.v_samp_factor;
    plan[i].dc = dc_lookup + sc.dc_tbl_idx * kHuffmanSlotSize;
    plan[i].ac = ac_lookup + sc.ac_tbl_idx * kHuffmanSlotSize;
    if (n == 1) {
      // A lone component leaves out the blocks that only pad it to whole
      // MCUs (T.81 A.2.2).
      const uint64_t w = static_cast<uint64_t>(jpg->width) * c.h_samp_factor;
      const uint64_t h = static_cast<uint64_t>(jpg->height) * c.v_samp_factor;
      const uint64_t dx = 8 * static_cast<uint64_t>(jpg->h_samp_max);
      const uint64_t dy = 8 * static_cast<uint64_t>(jpg->v_samp_max);
      mcus_x = (w + dx - 1) / dx;
      mcus_y = (h + dy - 1) / dy;
    }
  }

  st.reader.data = data;
  st.reader.length = length;
  st.reader.Reset(*pos);

  const ScanPlaneConflict planes = RecordScanPlanes(*scan, progressive, plane_masks);
  if (planes.code == 26) {
    return ParseFail(jpg, 26, "Overlapping scans: component = ", planes.component,
                     " k = ", planes.k, " prev_mask: ", planes.prev_mask,
                     " cur_mask: ", planes.cur_mask);
  }
  if (planes.code == 27) {
    return ParseFail(jpg, 27, "Invalid scan order,",
                     " a more refined scan was already done:",
                     " component = ", planes.component, " k = ", planes.k,
                     " prev_mask: ", planes.prev_mask, " cur_mask: ",
                     planes.cur_mask);
  }
  if (st.Al > 10) {
    return ParseFail(jpg, 24, "Scan parameter Al = ", st.Al,
                     " is not supported in vorpex.");
  }

  const bool full_band = st.Ss == 0 && st.Se == 63 && st.Al == 0;
  FastAcEntry fast_ac[4][256];
  for (int i = 0; i < n && st.Ah == 0 && st.first_ac <= st.Se; ++i) {
    BuildFastAc(plan[i].ac, st.Al, fast_ac[i]);
    plan[i].fast_ac = fast_ac[i];
  }

  const bool ok = st.Ah != 0  ? DecodeMcus<kRefinement>(&st, plan, n, mcus_x, mcus_y)
                  : full_band ? DecodeMcus<kFirstFullBand>(&st, plan, n, mcus_x, mcus_y)
                              : DecodeMcus<kFirstBand>(&st, plan, n, mcus_x, mcus_y);
  if (!ok) return false;
  if (st.eob_run > 0) return ParseFail(jpg, 40, "End-of-block run too long.");
  st.reader.ReadPaddingBits(jpg);
  if (!st.reader.Finish(pos)) return ParseFail(jpg, 25, "Unexpected end of scan.");
  // Growth by doubling may have left half the store unused, in every scan.
  scan->surplus_zero_runs.shrink_to_fit();
  return true;
}

}  // namespace vorpex
