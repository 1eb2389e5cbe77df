// libjpeg-turbo as the referee: the coefficients and tables it reads from a
// JPEG file in memory, and a JpegImage built from them.
#ifndef VORPEX_TESTS_LIBJPEG_COEFFICIENTS_H_
#define VORPEX_TESTS_LIBJPEG_COEFFICIENTS_H_

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "jpeg/jpeg_image.h"

namespace vorpex {
namespace testing {

struct LibjpegComponent {
  int id = 0;
  int h_samp = 0;
  int v_samp = 0;
  // The table slot the file names, not a position in a list. ModelFromLibjpeg turns it into such a
  // position.
  int quant_index = 0;
  std::vector<int> quant;      // natural order
  int blocks_across = 0;       // rounded up to whole MCUs, as libjpeg keeps them
  int blocks_down = 0;
  std::vector<int16_t> coefficients;  // natural order, blocks row by row
};

struct LibjpegImage {
  // Set as the last step of a full read. When it is false, error holds libjpeg's message.
  bool ok = false;
  std::string error;
  // A warning about corrupt data (stray bytes, a damaged scan): libjpeg-turbo
  // still delivers coefficients, but it did not take the file as it stands.
  bool warned = false;
  std::string warning;  // the first one
  int width = 0;
  int height = 0;
  bool progressive = false;
  std::vector<LibjpegComponent> components;
};

namespace internal {
// pub must stay the first member: libjpeg only knows a pointer to it, and the callbacks cast that
// pointer back to reach the jump buffer and the texts.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  char warning[JMSG_LENGTH_MAX];
};
// Stands in for error_exit, which libjpeg expects not to return. The message is formatted first,
// while cinfo is still intact, and the jump then lands in the setjmp branch of ReadWithLibjpeg.
inline void OnError(j_common_ptr cinfo) {
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}
// libjpeg passes level -1 for a warning. The counter goes up for each one, but only the first,
// seen with the counter at 0, has its text kept.
inline void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace output
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (cinfo->err->num_warnings++ == 0) (*cinfo->err->format_message)(cinfo, err->warning);
}
}  // namespace internal

inline LibjpegImage ReadWithLibjpeg(const std::string& bytes) {
  LibjpegImage image;
  jpeg_decompress_struct cinfo;
  internal::ErrorManager err;
  // jpeg_std_error fills in the default handlers, so the two replacements have to be set after it.
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = internal::OnError;
  err.pub.emit_message = internal::OnMessage;
  err.message[0] = 0;
  err.warning[0] = 0;
  // Returns 0 when the jump point is set and 1 when OnError jumps back. It has to come before the
  // libjpeg calls below, since they can report errors through that jump.
  if (setjmp(err.jump)) {
    image.ok = false;
    image.error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return image;
  }
  jpeg_create_decompress(&cinfo);
  // The source manager reads straight from this memory without copying it, so bytes must stay
  // alive until the decompressor is destroyed.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Delivers the quantised coefficients of the whole file, without dequantisation or inverse
  // transform. The arrays belong to cinfo and go away with it.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  image.width = static_cast<int>(cinfo.image_width);
  image.height = static_cast<int>(cinfo.image_height);
  image.progressive = cinfo.progressive_mode != 0;
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    jpeg_component_info* comp = &cinfo.comp_info[ci];
    LibjpegComponent c;
    c.id = comp->component_id;
    c.h_samp = comp->h_samp_factor;
    c.v_samp = comp->v_samp_factor;
    c.quant_index = comp->quant_tbl_no;
    for (int k = 0; k < 64; ++k) c.quant.push_back(comp->quant_table->quantval[k]);
    // Rounds up to a multiple of the sampling factor: 5 blocks with h_samp 2 give (5 + 1) / 2 * 2
    // = 6.
    c.blocks_across = static_cast<int>((comp->width_in_blocks + c.h_samp - 1) /
                                       c.h_samp * c.h_samp);
    c.blocks_down = static_cast<int>((comp->height_in_blocks + c.v_samp - 1) /
                                     c.v_samp * c.v_samp);
    c.coefficients.resize(size_t(c.blocks_across) * c.blocks_down * 64);
    for (int by = 0; by < c.blocks_down; ++by) {
      // Asks for one block row at a time, read-only. The row pointer holds only until the next
      // access to this array, so the blocks are copied out at once.
      JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(
          reinterpret_cast<j_common_ptr>(&cinfo), arrays[ci], by, 1, FALSE);
      for (int bx = 0; bx < c.blocks_across; ++bx) {
        std::memcpy(&c.coefficients[(size_t(by) * c.blocks_across + bx) * 64],
                    row[0][bx], 64 * sizeof(int16_t));
      }
    }
    image.components.push_back(std::move(c));
  }
  jpeg_finish_decompress(&cinfo);
  // Read after jpeg_finish_decompress, so that a warning raised by that call counts too.
  image.warned = err.pub.num_warnings > 0;
  image.warning = err.warning;
  jpeg_destroy_decompress(&cinfo);
  image.ok = true;
  return image;
}

// A model with libjpeg's coefficients and quantisation tables and no record
// of a layout (marker_sequence empty): what the writer must make up.
inline JpegImage ModelFromLibjpeg(const LibjpegImage& lj) {
  JpegImage jpg;
  jpg.width = lj.width;
  jpg.height = lj.height;
  for (const LibjpegComponent& c : lj.components) {
    jpg.h_samp_max = std::max(jpg.h_samp_max, c.h_samp);
    jpg.v_samp_max = std::max(jpg.v_samp_max, c.v_samp);
  }
  // An MCU spans 8 * h_samp_max pixels and a partial one counts whole: width 17 with h_samp_max 2
  // gives (17 + 15) / 16 = 2.
  jpg.mcus_across = (jpg.width + 8 * jpg.h_samp_max - 1) / (8 * jpg.h_samp_max);
  jpg.mcus_down = (jpg.height + 8 * jpg.v_samp_max - 1) / (8 * jpg.v_samp_max);
  for (const LibjpegComponent& c : lj.components) {
    // Components that name the same slot share one matrix. It is added when the first of them is
    // met, so the list is in order of first use.
    int quant_ref = -1;
    for (size_t q = 0; q < jpg.quant_tables.size(); ++q) {
      if (jpg.quant_tables[q].quant_table_index == c.quant_index) quant_ref = int(q);
    }
    if (quant_ref < 0) {
      JpegQuantMatrix q;
      q.quant_table_index = c.quant_index;
      for (int k = 0; k < 64; ++k) q.quant_values[k] = c.quant[k];
      q.precision = 0;
      // One value above 255 does not fit in 8 bits and switches the whole table to 16-bit
      // precision.
      for (int v : c.quant) q.precision |= v > 255 ? 1 : 0;
      quant_ref = static_cast<int>(jpg.quant_tables.size());
      jpg.quant_tables.push_back(q);
    }
    JpegFrameComponent f;
    f.id = c.id;
    f.h_samp_factor = c.h_samp;
    f.v_samp_factor = c.v_samp;
    f.quant_ref = quant_ref;
    f.blocks_across = jpg.mcus_across * c.h_samp;
    f.blocks_down = jpg.mcus_down * c.v_samp;
    f.block_count = f.blocks_across * f.blocks_down;
    f.coefficients.assign(size_t(f.block_count) * 64, 0);
    // Source and destination each use their own row stride. The smaller of the two counts bounds
    // the copy, and blocks that only the model has keep the zeros from assign.
    for (int by = 0; by < std::min(f.blocks_down, c.blocks_down); ++by) {
      for (int bx = 0; bx < std::min(f.blocks_across, c.blocks_across); ++bx) {
        std::memcpy(&f.coefficients[(size_t(by) * f.blocks_across + bx) * 64],
                    &c.coefficients[(size_t(by) * c.blocks_across + bx) * 64],
                    64 * sizeof(int16_t));
      }
    }
    jpg.components.push_back(std::move(f));
  }
  return jpg;
}

}  // namespace testing
}  // namespace vorpex

#endif  // VORPEX_TESTS_LIBJPEG_COEFFICIENTS_H_
