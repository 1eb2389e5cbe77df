/*
 * Codes the AC coefficients in two passes over the components, then clusters the magnitude
 * histograms. The first pass picks each component's coefficient order and context count and lays
 * out its histograms after the DC groups, so sizes are settled before a cursor is opened. The
 * second walks the blocks by MCU row, writing through one cursor while the rows and models in
 * AcCoderState carry context from block to block. Clustering comes last because it needs the
 * finished counts.
 */
#include "enc/ac_encoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "enc/coefficient_order_writer.h"
#include "enc/histogram_clustering.h"
#include "format/ac_context_model.h"
#include "format/histogram_codes.h"

namespace vorpex {
namespace {

// Re-assignment pays off only for a middling number of clusters.
constexpr int kMinReassign = 2;
constexpr int kMaxReassign = 23;
// More than one block can append (6 + 63 x 5 entries).
constexpr size_t kBlockEntryReserve = 1024;

// Merges the histograms that this range of context_map points to; for a middling r,
// ReassignHistograms then works from the unmerged originals. The caller compares the summed *total
// with kMaxHistograms.
void ClusterRange(CompressionState* state, std::vector<int32_t>* cluster_sizes,
                  int32_t begin, int32_t length, int* total) {
  int32_t* symbols = state->context_map.data() + begin;
  const int r = GreedyMergeHistograms(&state->clustered_histograms,
                                      cluster_sizes, symbols, length,
                                      kMaxHistograms);
  if (r >= kMinReassign && r <= kMaxReassign) {
    ReassignHistograms(state->histograms.data() + begin, length,
                       &state->clustered_histograms, symbols);
  }
  *total += r;
}

// Within each group first, then within the DC range and each component's
// AC range, and only when that leaves too many, across everything.
void ClusterHistograms(int num_components, const AcCoderState* ac,
                       const std::vector<int32_t>& codes,
                       CompressionState* state) {
  // Each group owns nine consecutive histograms and the DC groups come first: with three
  // components, DC takes histograms 0 to 26 and the first AC range starts at 27.
  const int32_t n = 9 * state->num_contexts;
  state->clustered_histograms.resize(n);
  state->context_map.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    state->clustered_histograms[i] = state->histograms[i];
    state->clustered_histograms[i].bit_cost =
        SymbolHistogramCost(state->histograms[i]);
    state->context_map[i] = i;
  }
  std::vector<int32_t> cluster_sizes(n, 1);
  for (int32_t g = 0; g < state->num_contexts; ++g) {
    GreedyMergeHistograms(&state->clustered_histograms, &cluster_sizes,
                          state->context_map.data() + 9 * g, 9,
                          kMaxHistograms);
  }
  int total = 0;
  ClusterRange(state, &cluster_sizes, 0, 9 * num_components, &total);
  for (int c = 0; c < num_components; ++c) {
    ClusterRange(state, &cluster_sizes, 9 * ac[c].first_context,
                 9 * kAcContextCount[codes[c]], &total);
  }
  if (total > kMaxHistograms) {
    ClusterRange(state, &cluster_sizes, 0, n, &total);
  }
  RenumberContextMap(&state->clustered_histograms, &state->context_map);
}

// The bits already coded select the model for the next one. Value 5 (000101) visits nodes 1, 2, 4,
// 8, 17 and 34, so it uses models 0, 1, 3, 7, 16 and 33.
inline void EncodeSixBits(WordStreamCursor* cursor, AdaptiveBitModel* models,
                          int32_t value) {
  uint32_t node = 1;
  // Unrolled, the first node's model is a fixed address.
#pragma GCC unroll 6
  for (int b = 5; b >= 0; --b) {
    const uint32_t t = (value >> b) & 1;
    EncodeBit(cursor, &models[node - 1], t);
    node = 2 * node + t;
  }
}

}  // namespace

void EncodeSixBitValue(WordStreamWriter* writer, AdaptiveBitModel* models,
                       int32_t value) {
  WordStreamCursor cursor = OpenWordStream(writer);
  EncodeSixBits(&cursor, models, value);
  CloseWordStream(cursor, writer);
}

void EncodeAcCoefficients(int mcus_across, int mcus_down, int num_components,
                          const int* h_samp_factors, const int* v_samp_factors,
                          const int16_t* const* coefficients,
                          const int32_t* const* quant_values,
                          const std::vector<uint8_t>& block_empty_flags,
                          std::vector<int32_t>* context_size_codes,
                          CompressionState* state, WordStreamWriter* writer) {
  std::vector<AcCoderState> ac(num_components);
  context_size_codes->resize(num_components);
  int32_t groups = num_components;
  size_t entries_needed = 0;
  for (int c = 0; c < num_components; ++c) {
    AcCoderState& s = ac[c];
    InitAcModels(&s);
    const int32_t blocks =
        mcus_across * mcus_down * h_samp_factors[c] * v_samp_factors[c];
    int32_t estimate = 0;
    ChooseCoefficientOrder(coefficients[c], blocks, s.coefficient_order,
                           &estimate);
    const int32_t code = ContextSizeCode(static_cast<uint32_t>(estimate) + 1);
    (*context_size_codes)[c] = code;
    s.first_context = groups;
    groups += kAcContextCount[code];
    ComputeQuantRatios(quant_values[c], s.row_ratios, s.column_ratios);
    ResetAcRows(&s, mcus_across * h_samp_factors[c]);
    entries_needed += 3 * static_cast<size_t>(blocks) +
                      2 * static_cast<size_t>(estimate) + kBlockEntryReserve;
  }
  state->num_contexts = groups;
  state->histograms.resize(9 * static_cast<size_t>(groups));
  writer->entries.resize(entries_needed);
  // The orders precede all block data and go through the writer directly, so this loop has to
  // finish before the cursor is opened.
  for (int c = 0; c < num_components; ++c) {
    WriteCoefficientOrder(ac[c].coefficient_order, writer);
  }

  SymbolHistogram* histograms = state->histograms.data();
  WordStreamCursor cursor = OpenWordStream(writer);
  int16_t coded[64];
  // Index into block_empty_flags over all components together; it advances for empty blocks too,
  // or later flags would be read for the wrong block.
  size_t g = 0;
  for (int i = 0; i < mcus_down; ++i) {
    for (int c = 0; c < num_components; ++c) {
      AcCoderState& s = ac[c];
      const int32_t code = (*context_size_codes)[c];
      const int32_t w = s.blocks_per_row;
      const int16_t* component = coefficients[c];
      // Local copies: stores into the rows and models cannot alias them.
      int32_t order[64];
      std::copy(s.coefficient_order, s.coefficient_order + 64, order);
      int16_t coding_position[64];  // 0 for the DC
      for (int k = 0; k < 64; ++k) coding_position[order[k]] = static_cast<int16_t>(k);
      AcContextBases bases;
      ComputeContextBases(&s, code, &bases);
      int32_t* counts = s.nonzero_count_row.data();
      for (int row = 0; row < v_samp_factors[c]; ++row) {
        const int32_t y = i * v_samp_factors[c] + row;
        const AcRowNeighbours row_nb = RowNeighbours(&s, component, y);
        for (int32_t x = 0; x < w; ++x, ++g) {
          KeepFreeEntries(writer, &cursor, kBlockEntryReserve);
          const int16_t* block = row_nb.blocks + static_cast<size_t>(x) * 64;
          const AcNeighbours nb = BlockNeighbours(row_nb, x);
          // Must precede the early continue below: a block without AC values still has to leave a
          // cleared slot for the blocks that take context from it.
          ClearBlockSlot(nb);
          int16_t last = 0;
          if (!block_empty_flags[g]) {
            // Over natural positions, with no gather and in 16 bits: this
            // vectorises to a max over eight lanes.
            for (int p = 0; p < 64; ++p) {
              // The DC maps to 0 and so never counts. Non-zero values at positions 3 and 17 give
              // last = 17; 0 means there is no AC value to code.
              const int16_t k = block[p] != 0 ? coding_position[p] : 0;
              last = k > last ? k : last;
            }
            EncodeSixBits(&cursor, s.count_models[CountContext(counts, x, y)],
                          last);
          }
          // Until this store the entry holds the count from the block row above, so CountContext
          // has to run first. The 0 stays for a block without AC values; otherwise n replaces it.
          counts[x + 1] = 0;
          if (last == 0) continue;
          // NeighbourContext is given this copy, not block, so that it sees only the values coded
          // so far, which is what a decoder knows at the same point.
          ZeroFixed<sizeof(coded)>(coded);
          int32_t n = 0;
          // Set by each non-zero coefficient for the zero flags below it;
          // the flag of `last` is implied.
          AdaptiveBitModel* zero_models = nullptr;
          for (int32_t k = last; k >= 1; --k) {
            const int32_t p = order[k];
            const int32_t v = block[p];
            // order[last] is non-zero by construction, so the first pass skips this flag and sets
            // zero_models before anything reads it.
            if (k < last) EncodeFlagBit(&cursor, &zero_models[k], v == 0);
            if (v == 0) continue;
            const AcContexts ctx = NeighbourContext(nb, p, k, coded);
            const uint32_t negative = v < 0;
            EncodeBit(&cursor, &s.ac_sign_models[ctx.sign][k], negative);
            SetSlotSign(nb, k, negative);
            const int32_t a = negative ? -v : v;
            const int32_t index =
                bases.position_base[k] + bases.count_base[n] + ctx.magnitude;
            // Magnitudes 1 to 8 are symbols 0 to 7. A larger one is split: 20 - 7 = 13 gives e =
            // 3, r = 5 and symbol 10; the top bit of r (1) is modelled and the lower two (01) go
            // raw. 9 gives e = 1 and no raw bits; 2054 gives e = 10 and symbol 17.
            if (a <= 8) {
              AddRansSymbol(&cursor, histograms, index, a - 1);
            } else {
              const int32_t e = FloorLog2(a - 7);
              const int32_t r = a - 7 - (1 << e);
              AddRansSymbol(&cursor, histograms, index, 7 + e);
              EncodeBit(&cursor, &s.ac_mantissa_models[k * 10 + e - 1],
                        (r >> (e - 1)) & 1);
              if (e >= 2) WriteRawBits(&cursor, r & ((1 << (e - 1)) - 1), e - 1);
            }
            coded[p] = static_cast<int16_t>(v);
            SetSlotMagnitude(nb, k, a);
            // Indexed before n grows: the first non-zero value selects row 0 for the flags that
            // follow it.
            zero_models = bases.zero_flag_row[n];
            ++n;
          }
          counts[x + 1] = n;
        }
      }
    }
  }
  CloseWordStream(cursor, writer);
  ClusterHistograms(num_components, ac.data(), *context_size_codes, state);
}

}  // namespace vorpex
