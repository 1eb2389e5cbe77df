// What libjpeg-turbo reads from a file's header: the independent referee for
// the segments and tables our sections carry.
#ifndef VORPEX_TESTS_LIBJPEG_REFERENCE_H_
#define VORPEX_TESTS_LIBJPEG_REFERENCE_H_

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace vorpex {
namespace testing {

struct ReferenceHeader {
  // As stored in JpegImage: APP with its marker byte, both with the length.
  std::vector<std::string> app_segments;
  std::vector<std::string> comment_segments;
  // The defined table slots in slot order, natural order inside.
  std::vector<std::vector<int>> quant_tables;
  // Per component: its table's position in quant_tables.
  std::vector<int> component_quant_refs;
};

namespace reference_internal {
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
inline void ErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
inline void Silent(j_common_ptr) {}
}  // namespace reference_internal

// False when libjpeg refuses the header (some nonstandard files).
inline bool ReadReferenceHeader(const std::string& bytes, ReferenceHeader* out) {
  using reference_internal::ErrorManager;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = reference_internal::ErrorExit;
  err.pub.output_message = reference_internal::Silent;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size());
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  *out = ReferenceHeader();
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    const unsigned length = m->original_length + 2;
    std::string segment;
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment.append(reinterpret_cast<const char*>(m->data), m->data_length);
    if (m->marker == JPEG_COM) {
      out->comment_segments.push_back(segment);
    } else {
      out->app_segments.push_back(static_cast<char>(m->marker) + segment);
    }
  }
  int position[NUM_QUANT_TBLS];
  for (int slot = 0; slot < NUM_QUANT_TBLS; ++slot) {
    position[slot] = -1;
    const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[slot];
    if (table == nullptr) continue;
    position[slot] = static_cast<int>(out->quant_tables.size());
    std::vector<int> values(64);
    for (int n = 0; n < 64; ++n) values[n] = table->quantval[n];
    out->quant_tables.push_back(values);
  }
  for (int c = 0; c < cinfo.num_components; ++c) {
    out->component_quant_refs.push_back(position[cinfo.comp_info[c].quant_tbl_no]);
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace testing
}  // namespace vorpex

#endif  // VORPEX_TESTS_LIBJPEG_REFERENCE_H_
