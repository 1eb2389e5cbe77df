#include "dec/ac_decoder.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "dec/coefficient_readers.h"
#include "dec/read_check.h"
#include "format/ac_context_model.h"
#include "format/coefficient_order.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/lehmer.h"

namespace vorpex {
namespace {

// An entry never exceeds 64 - j; a longer run of pieces is hostile and
// stops here, so the reader always ends.
constexpr int32_t kMaxOrderEntry = 64;

inline int32_t DecodeSixBits(AdaptiveBitModel* models, BitRangeDecoder* decoder,
                             WordStreamReader* reader) {
  uint32_t node = 1;
  // Unrolled, the first node's model is a fixed address.
#pragma GCC unroll 6
  for (int b = 0; b < 6; ++b) {
    node = 2 * node + DecodeBit(reader, decoder, &models[node - 1]);
  }
  return static_cast<int32_t>(node) - 64;
}

}  // namespace

int32_t DecodeSixBitValue(AdaptiveBitModel* models, BitRangeDecoder* decoder,
                          WordStreamReader* reader) {
  return DecodeSixBits(models, decoder, reader);
}

bool ReadCoefficientOrder(int32_t* order, WordStreamReader* reader) {
  int32_t entry[64] = {};
  for (int g = 0; g < kOrderGroups; ++g) {
    if (ReadRawBits(reader, 1) == 0) continue;
    for (int j = OrderGroupFirst(g); j < OrderGroupEnd(g); ++j) {
      int32_t sum = 0;
      for (;;) {
        const int32_t piece = static_cast<int32_t>(ReadRawBits(reader, kOrderPieceBits));
        sum += piece;
        if (piece < kOrderPieceContinue || sum > kMaxOrderEntry) break;
      }
      entry[j] = sum < kMaxOrderEntry ? sum : kMaxOrderEntry;
    }
  }
  int last_nonzero = 0;
  for (int j = 1; j < 64; ++j) {
    if (entry[j] != 0) last_nonzero = j;
  }
  for (int j = 1; j <= last_nonzero; ++j) --entry[j];
  int32_t zigzag[64];
  LehmerToPermutation(entry, 64, zigzag);
  for (int j = 0; j < 64; ++j) order[j] = kZigzagToNatural[zigzag[j]];
  return true;
}

bool DecodeAcCoefficients(int mcus_across, int mcus_down, int num_components,
                          const int* h_samp_factors, const int* v_samp_factors,
                          const int32_t* const* quant_values,
                          const int32_t* context_size_codes,
                          const uint8_t* context_map,
                          const RansDecodeTable* rans_tables,
                          const uint8_t* block_empty_flags,
                          int16_t* const* coefficients,
                          WordStreamReader* reader) {
  std::vector<AcCoderState> ac(num_components);
  int32_t groups = num_components;
  for (int c = 0; c < num_components; ++c) {
    AcCoderState& s = ac[c];
    InitAcModels(&s);
    s.first_context = groups;
    groups += kAcContextCount[context_size_codes[c]];
    ResetAcRows(&s, mcus_across * h_samp_factors[c]);
    ComputeQuantRatios(quant_values[c], s.row_ratios, s.column_ratios);
  }
  // The table of every AC context index, one load per symbol instead of
  // the map's byte, a multiply by the table size and an add. The DC
  // groups' entries stay null: no AC index reaches them.
  std::vector<const RansDecodeTable*> tables(9 * static_cast<size_t>(groups));
  for (size_t i = 9 * static_cast<size_t>(num_components); i < tables.size(); ++i) {
    tables[i] = &rans_tables[context_map[i]];
  }
  uint32_t state = 0;
  BitRangeDecoder decoder;
  StartWordStream(reader, &state, &decoder);
  std::vector<uint8_t> order_repeats_dc(num_components);
  for (int c = 0; c < num_components; ++c) {
    int32_t* order = ac[c].coefficient_order;
    ReadCoefficientOrder(order, reader);
    order_repeats_dc[c] = std::find(order + 1, order + 64, 0) != order + 64;
  }

  // A local copy: the stores into the blocks, rows and models could
  // otherwise alias the reader's fields.
  WordStreamReader in = *reader;
  size_t g = 0;
  for (int i = 0; i < mcus_down; ++i) {
    for (int c = 0; c < num_components; ++c) {
      AcCoderState& s = ac[c];
      const int32_t code = context_size_codes[c];
      const int32_t w = s.blocks_per_row;
      int16_t* component = coefficients[c];
      // Local copies: stores into the rows and models cannot alias them.
      int32_t order[64];
      std::copy(s.coefficient_order, s.coefficient_order + 64, order);
      AcContextBases bases;
      ComputeContextBases(&s, code, &bases);
      int32_t* counts = s.nonzero_count_row.data();
      // A hostile order may name the DC's position again (a well-formed one
      // never does); a zero flag there must clear it, which no other zero
      // flag needs to. Decided once per component, so the loop pays nothing.
      auto decode_rows = [&](auto repeats_dc) __attribute__((always_inline)) {
        for (int row = 0; row < v_samp_factors[c]; ++row) {
          const int32_t y = i * v_samp_factors[c] + row;
          const AcRowNeighbours row_nb = RowNeighbours(&s, component, y);
          // row_nb.blocks, writable.
          int16_t* row_blocks = component + static_cast<size_t>(y) * w * 64;
          for (int32_t x = 0; x < w; ++x, ++g) {
            int16_t* block = row_blocks + static_cast<size_t>(x) * 64;
            const AcNeighbours nb = BlockNeighbours(row_nb, x);
            ClearBlockSlot(nb);
            int32_t last = 0;
            if (!block_empty_flags[g]) {
              last = DecodeSixBits(s.count_models[CountContext(counts, x, y)],
                                   &decoder, &in);
            }
            counts[x + 1] = 0;
            if (last == 0) continue;
            int32_t n = 0;
            // Set by each non-zero coefficient for the zero flags below it;
            // the flag of `last` is implied.
            AdaptiveBitModel* zero_models = nullptr;
            for (int32_t k = last; k >= 1; --k) {
              const int32_t p = order[k];
              // A zero stays as the caller left it, like every position of
              // an empty block or past `last`; only a repeated DC position
              // can hold a value here.
              if (k < last && DecodeFlagBit(&in, &decoder, &zero_models[k])) {
                if constexpr (decltype(repeats_dc)::value) block[p] = 0;
                continue;
              }
              // The block's own array holds exactly the values decoded so far
              // at the AC positions: the encoder's coded values.
              const AcContexts ctx = NeighbourContext(nb, p, k, block);
              const uint32_t negative =
                  DecodeBit(&in, &decoder, &s.ac_sign_models[ctx.sign][k]);
              const int32_t index =
                  bases.position_base[k] + bases.count_base[n] + ctx.magnitude;
              const uint32_t sym =
                  DecodeRansSymbol(&in, &state, *tables[index]);
              int32_t a = static_cast<int32_t>(sym) + 1;
              if (sym >= 8) {
                const int32_t e = static_cast<int32_t>(sym) - 7;
                const uint32_t top = DecodeBit(
                    &in, &decoder, &s.ac_mantissa_models[k * 10 + e - 1]);
                const uint32_t low = e >= 2 ? ReadRawBits(&in, e - 1) : 0;
                a = 7 + (1 << e) + static_cast<int32_t>(top << (e - 1)) +
                    static_cast<int32_t>(low);
              }
              block[p] = static_cast<int16_t>(negative ? -a : a);
              SetSlotMagnitude(nb, k, a);
              SetSlotSign(nb, k, negative);
              zero_models = bases.zero_flag_row[n];
              ++n;
            }
            counts[x + 1] = n;
          }
        }
      };
      if (order_repeats_dc[c]) {
        decode_rows(std::true_type());
      } else {
        decode_rows(std::false_type());
      }
    }
  }
  *reader = in;
  return WordStreamEndOk(*reader, state);
}

bool ReadAcSection(const uint8_t* content, size_t size,
                   DecompressionState* state, JpegImage* image) {
  VORPEX_CHECK_READ(image->width > 0 && image->height > 0 &&
                    image->mcus_down > 0 && image->mcus_across > 0);
  VORPEX_CHECK_READ(!image->components.empty() && !image->quant_tables.empty());
  VORPEX_CHECK_READ(!state->block_empty_flags.empty() &&
                    !state->context_map.empty());
  const int num_components = static_cast<int>(image->components.size());
  VORPEX_CHECK_READ(num_components <= kMaxComponents);
  // The other sections' results are claims about this image's geometry;
  // nothing below reads a table or a block before they agree with it.
  VORPEX_CHECK_READ(state->context_size_codes.size() == image->components.size());
  int h[kMaxComponents];
  int v[kMaxComponents];
  int32_t quant[kMaxComponents][64];
  const int32_t* quant_values[kMaxComponents];
  int16_t* coefficients[kMaxComponents];
  size_t total_blocks = 0;
  size_t groups = num_components;
  for (int c = 0; c < num_components; ++c) {
    JpegFrameComponent& comp = image->components[c];
    VORPEX_CHECK_READ(comp.quant_ref >= 0 &&
                      static_cast<size_t>(comp.quant_ref) < image->quant_tables.size());
    const std::vector<int32_t>& q = image->quant_tables[comp.quant_ref].quant_values;
    VORPEX_CHECK_READ(q.size() == 64);
    for (int k = 0; k < 64; ++k) {
      // Above 16 bits no DQT can hold it, and the ratios would overflow.
      VORPEX_CHECK_READ(q[k] >= 1 && q[k] <= 65535);
      quant[c][k] = q[k];
    }
    const int32_t code = state->context_size_codes[c];
    VORPEX_CHECK_READ(code >= 0 && code < kNumContextSizeCodes);
    groups += kAcContextCount[code];
    VORPEX_CHECK_READ(comp.h_samp_factor >= 1 && comp.v_samp_factor >= 1);
    const size_t blocks = static_cast<size_t>(image->mcus_across) *
                          image->mcus_down * comp.h_samp_factor *
                          comp.v_samp_factor;
    VORPEX_CHECK_READ(comp.coefficients.size() == 64 * blocks);
    h[c] = comp.h_samp_factor;
    v[c] = comp.v_samp_factor;
    quant_values[c] = quant[c];
    coefficients[c] = comp.coefficients.data();
    total_blocks += blocks;
  }
  VORPEX_CHECK_READ(state->block_empty_flags.size() == total_blocks);
  VORPEX_CHECK_READ(state->context_map.size() == 9 * groups);
  for (size_t i = 9 * static_cast<size_t>(num_components); i < 9 * groups; ++i) {
    VORPEX_CHECK_READ(state->context_map[i] < state->rans_tables.size());
  }
  WordStreamReader reader;
  InitWordStreamReader(content, size, &reader);
  return DecodeAcCoefficients(image->mcus_across, image->mcus_down,
                              num_components, h, v, quant_values,
                              state->context_size_codes.data(),
                              state->context_map.data(),
                              state->rans_tables.data(),
                              state->block_empty_flags.data(), coefficients,
                              &reader);
}

}  // namespace vorpex
