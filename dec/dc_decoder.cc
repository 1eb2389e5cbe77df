/*
 * Restores the DC coefficient of each block by adding a decoded difference to a prediction from
 * neighbouring blocks. ReadDcSection checks the tables, factors and array sizes first, because
 * DecodeDcCoefficients indexes with them unchecked. Adaptive bits, rANS symbols and raw bits all
 * come from one word stream, so the order of the reads is part of the format. Per-component rows
 * carry the contexts from block to block, and the empty flags written on the way are what the AC
 * decoder later reads.
 */
#include "dec/dc_decoder.h"

#include "dec/coefficient_readers.h"
#include "dec/read_check.h"
#include "format/dc_model.h"
#include "format/magnitude_code.h"

namespace vorpex {

bool DecodeDcCoefficients(int mcus_across, int mcus_down, int num_components,
                          const int* h_samp_factors, const int* v_samp_factors,
                          const uint8_t* context_map,
                          const RansDecodeTable* tables,
                          int16_t* const* coefficients,
                          std::vector<uint8_t>* block_empty_flags,
                          WordStreamReader* reader) {
  DcCoderState coders[kMaxComponents];
  for (int c = 0; c < num_components; ++c) {
    InitDcCoderState(mcus_across * h_samp_factors[c], &coders[c]);
  }
  // The size must be final before data() is taken below, since growing the vector may move its
  // storage.
  block_empty_flags->resize(DcTotalBlocks(mcus_across, mcus_down,
                                          num_components, h_samp_factors,
                                          v_samp_factors));
  uint8_t* flags = block_empty_flags->data();
  uint32_t state;
  BitRangeDecoder range;
  StartWordStream(reader, &state, &range);

  // The callback gets a component, one of its block rows, and the index in flags of that row's
  // first block.
  ForEachDcBlockRow(
      mcus_across, mcus_down, num_components, h_samp_factors, v_samp_factors,
      [&](int c, int32_t y, size_t first) {
        DcCoderState& s = coders[c];
        // Resolves the component's contexts to tables once per row, so that a symbol costs one
        // lookup by m.
        const RansDecodeTable* component_tables[kContextsPerGroup];
        for (int m = 0; m < kContextsPerGroup; ++m) {
          component_tables[m] = &tables[context_map[kContextsPerGroup * c + m]];
        }
        int16_t* dc = coefficients[c] +
                      64 * static_cast<size_t>(y) * s.blocks_per_row;
        uint32_t* nonempty_row = s.nonempty_row.data();
        int32_t* magnitude_row = s.magnitude_row.data();
        int32_t* sign_row = s.sign_row.data();
        for (int32_t x = 0; x < s.blocks_per_row; ++x, dc += 64) {
          // Entry 0 of the rows is a left neighbour for x = 0. Until it is overwritten, entry l
          // still holds the value from the row above, so each context must be read before the
          // block's own value is stored.
          const int32_t l = x + 1;
          const uint32_t nonempty = DecodeFlagBit(
              reader, &range,
              &s.empty_models[nonempty_row[l - 1] + nonempty_row[l]]);
          nonempty_row[l] = nonempty;
          flags[first + x] = static_cast<uint8_t>(!nonempty);
          int32_t r = 0;
          // A set flag means a difference of 0. Empty blocks skip this read and keep r = 0 too, so
          // their DC is the bare prediction, not 0.
          if (nonempty && !DecodeFlagBit(reader, &range, &s.zero_model)) {
            const int m = DcMagnitudeContext(s, l);
            // The two sign codes act as base-3 digits: 2 above and 1 to the left select model 7.
            const uint32_t negative = DecodeBit(
                reader, &range,
                &s.sign_models[3 * sign_row[l] + sign_row[l - 1]]);
            const uint32_t symbol =
                DecodeRansSymbol(reader, &state, *component_tables[m]);
            // Zero was ruled out by the flag, so symbol 0 stands for magnitude 1.
            uint32_t a = symbol + 1;
            if (symbol >= kDirectMagnitudes) {
              const int e = SymbolExponent(symbol);
              // Only the top mantissa bit is modelled; the rest are raw. An exponent of 3 takes
              // one modelled bit and two raw ones, an exponent of 1 no raw bit at all.
              const uint32_t top =
                  DecodeBit(reader, &range, &s.mantissa_models[e - 1]);
              const uint32_t low = e >= 2 ? ReadRawBits(reader, e - 1) : 0;
              a = MagnitudeFromClass(e, top, low);
            }
            r = negative ? -static_cast<int32_t>(a) : static_cast<int32_t>(a);
          }
          sign_row[l] = DcSignCode(r);
          // Magnitudes sit one entry further right than the signs, at x + 2.
          magnitude_row[l + 1] = r < 0 ? -r : r;
          // Stored modulo 2^16: a hostile stream may walk out of range.
          dc[0] = static_cast<int16_t>(static_cast<uint16_t>(
              PredictDc(dc, x > 0, y > 0, s.blocks_per_row) + r));
        }
      });
  // No read in the loop is tested, so a damaged stream shows only here, after the coefficients
  // have been written.
  return WordStreamEndOk(*reader, state);
}

bool ReadDcSection(const uint8_t* content, size_t size,
                   DecompressionState* state, JpegImage* image) {
  VORPEX_CHECK_READ(image->width != 0 && image->height != 0);
  VORPEX_CHECK_READ(image->mcus_down > 0 && image->mcus_across > 0);
  VORPEX_CHECK_READ(!image->quant_tables.empty());
  const size_t num_components = image->components.size();
  // The upper bound keeps c inside the fixed arrays here and the coder states in
  // DecodeDcCoefficients.
  VORPEX_CHECK_READ(num_components >= 1 && num_components <= kMaxComponents);
  // Without a histogram section, or with one made for fewer components,
  // some DC context would name no table.
  const size_t dc_contexts = kContextsPerGroup * num_components;
  VORPEX_CHECK_READ(state->context_map.size() >= dc_contexts);
  // With no tables at all the first entry already fails, as no index is below 0.
  for (size_t i = 0; i < dc_contexts; ++i) {
    VORPEX_CHECK_READ(state->context_map[i] < state->rans_tables.size());
  }
  int h[kMaxComponents];
  int v[kMaxComponents];
  int16_t* coefficients[kMaxComponents];
  for (size_t c = 0; c < num_components; ++c) {
    JpegFrameComponent& comp = image->components[c];
    h[c] = comp.h_samp_factor;
    v[c] = comp.v_samp_factor;
    // The same 1 to 16 that SetupGeometry derives from four bits plus one.
    VORPEX_CHECK_READ(h[c] >= 1 && h[c] <= 16 && v[c] >= 1 && v[c] <= 16);
    // The block loop writes mcus_across x h by mcus_down x v blocks.
    const uint64_t blocks = static_cast<uint64_t>(image->mcus_across) * h[c] *
                            image->mcus_down * v[c];
    // Dividing the array size avoids multiplying the block count by 64. A larger array passes
    // here, whereas ReadAcSection wants the exact size.
    VORPEX_CHECK_READ(comp.coefficients.size() / 64 >= blocks);
    coefficients[c] = comp.coefficients.data();
  }
  WordStreamReader reader;
  InitWordStreamReader(content, size, &reader);
  return DecodeDcCoefficients(image->mcus_across, image->mcus_down,
                              static_cast<int>(num_components), h, v,
                              state->context_map.data(),
                              state->rans_tables.data(), coefficients,
                              &state->block_empty_flags, &reader);
}

}  // namespace vorpex
