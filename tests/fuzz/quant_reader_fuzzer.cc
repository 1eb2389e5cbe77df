// The quantisation section reader on any content. The first byte sets up
// the image (components, tables from an earlier structure section); what
// the reader accepts must survive writing and reading again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dec/quant_reader.h"
#include "enc/quant_section.h"
#include "jpeg/jpeg_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vorpex::JpegImage image;
  image.components.resize(data[0] % 5);
  image.quant_tables.resize((data[0] >> 3) % 5);
  if (!vorpex::ReadQuantSectionFromBytes(data + 1, size - 1, &image)) return 0;
  // Sized for four custom tables plus the writer's 8-byte stores.
  std::vector<uint8_t> buffer(1061 + 8, 0);
  uint32_t bits = 0;
  // A 16-bit table may step further than the format carries; then the
  // writer refuses, which is its contract.
  if (!vorpex::WriteQuantSection(image, &bits, buffer.data())) return 0;
  if (bits > 8486) abort();
  vorpex::JpegImage back;
  back.components.resize(image.components.size());
  if (!vorpex::ReadQuantSectionFromBytes(buffer.data(), (bits + 7) / 8, &back) ||
      back.quant_tables.size() != image.quant_tables.size()) {
    abort();
  }
  for (size_t i = 0; i < image.quant_tables.size(); ++i) {
    if (back.quant_tables[i].quant_values != image.quant_tables[i].quant_values) {
      abort();
    }
  }
  for (size_t c = 0; c < image.components.size(); ++c) {
    if (back.components[c].quant_ref != image.components[c].quant_ref) abort();
  }
  return 0;
}
