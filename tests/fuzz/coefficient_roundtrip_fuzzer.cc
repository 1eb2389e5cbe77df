// Coefficients made from the input, through the coefficient sections and
// back: whatever the encoder accepts must decode to the very same
// coefficients. The input picks the geometry, the quantisation tables and
// the values, so the coders see shapes that real files rarely have.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dec/decoder.h"
#include "enc/encoder.h"
#include "jpeg/jpeg_image.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint32_t Byte() { return pos < size ? data[pos++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  Input in{data, size};
  vorpex::JpegImage jpg;
  const int num_components = 1 + in.Byte() % 4;
  jpg.width = 1 + in.Byte() % 96;
  jpg.height = 1 + in.Byte() % 96;
  const int num_tables = 1 + in.Byte() % 2;
  jpg.quant_tables.resize(num_tables);
  for (int t = 0; t < num_tables; ++t) {
    vorpex::JpegQuantMatrix& q = jpg.quant_tables[t];
    q.quant_table_index = t;
    q.precision = 1;
    q.ends_segment = t + 1 == num_tables;
    // Mostly small steps, now and then the extremes 1 and 65535.
    for (int k = 0; k < 64; ++k) {
      const uint32_t b = in.Byte();
      q.quant_values[k] = b == 255 ? 65535 : b == 254 ? 1 : 1 + b % 64;
    }
  }
  jpg.components.resize(num_components);
  int h_max = 1, v_max = 1;
  for (int c = 0; c < num_components; ++c) {
    vorpex::JpegFrameComponent& comp = jpg.components[c];
    comp.id = c + 1;
    const uint32_t f = in.Byte();
    comp.h_samp_factor = 1 + (f & 1);
    comp.v_samp_factor = 1 + ((f >> 1) & 1);
    comp.quant_ref = static_cast<int>((f >> 2) % num_tables);
    if (comp.h_samp_factor > h_max) h_max = comp.h_samp_factor;
    if (comp.v_samp_factor > v_max) v_max = comp.v_samp_factor;
  }
  jpg.h_samp_max = h_max;
  jpg.v_samp_max = v_max;
  jpg.mcus_across = (jpg.width + 8 * h_max - 1) / (8 * h_max);
  jpg.mcus_down = (jpg.height + 8 * v_max - 1) / (8 * v_max);
  // The values: each coefficient from one byte, most of them 0, some far
  // out; the DC within what its prediction can code.
  for (vorpex::JpegFrameComponent& comp : jpg.components) {
    comp.blocks_across = jpg.mcus_across * comp.h_samp_factor;
    comp.blocks_down = jpg.mcus_down * comp.v_samp_factor;
    comp.block_count = comp.blocks_across * comp.blocks_down;
    comp.coefficients.assign(static_cast<size_t>(comp.block_count) * 64, 0);
    for (int16_t& v : comp.coefficients) {
      const uint32_t b = in.Byte();
      if (b < 160) continue;
      const int32_t magnitude = b >= 250 ? 2047 - (b - 250) * 200 : b - 159;
      v = static_cast<int16_t>((b & 1) ? -magnitude : magnitude);
    }
    for (int32_t i = 0; i < comp.block_count; ++i) {
      int16_t& dc = comp.coefficients[static_cast<size_t>(i) * 64];
      dc = static_cast<int16_t>(dc % 500);
    }
  }

  size_t length = vorpex::MaxCompressedSize(jpg);
  std::vector<uint8_t> container(length);
  if (!vorpex::CompressJpegImage(jpg, false, container.data(), &length)) {
    return 0;
  }
  vorpex::JpegImage back;
  if (vorpex::DecompressJpegImage(container.data(), length, vorpex::kDecodeAll,
                                  &back, nullptr) != vorpex::kDecodeOk) {
    std::fprintf(stderr, "encoded coefficients not readable\n");
    std::abort();
  }
  for (int c = 0; c < num_components; ++c) {
    if (back.components[c].coefficients != jpg.components[c].coefficients) {
      std::fprintf(stderr, "coefficients of component %d differ\n", c);
      std::abort();
    }
  }
  return 0;
}
