// Writes the seed containers of decode_container_fuzzer/ from JPEG files:
// a header and structure section per file, and the verbatim container of
// the small ones. Not part of the build; run by hand:
//   g++ -std=c++17 -I. tests/fuzz/make_container_seeds.cc build/gcc/libvorpex.a \
//     $(pkg-config --libs libbrotlienc libbrotlidec) -o /tmp/make_seeds
//   /tmp/make_seeds tests/fuzz/decode_container_fuzzer tests/data/*.jpg
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "format/container_format.h"
#include "enc/header_section.h"
#include "enc/structure_section.h"
#include "enc/encoder.h"
#include "jpeg/jpeg_parser.h"
using namespace vorpex;
int main(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JpegImage image;
    if (!ParseJpeg((const uint8_t*)bytes.data(), bytes.size(), kParseAll, &image)) continue;
    std::vector<uint8_t> out(1 << 22, 0);
    memcpy(out.data(), kContainerSignature, 6);
    size_t pos = 6;
    WriteHeaderSection(image, out.size(), out.data(), &pos);
    out[pos] = kStructureSection;
    size_t size_pos = pos + 1;
    pos += 4;
    uint32_t bits = 0;
    out[pos] = 0;
    if (!WriteStructureSection(image, &bits, out.data() + pos)) continue;
    PutBase128Padded(bits / 8, 3, out.data() + size_pos);
    pos += bits / 8;
    std::string name = std::string(argv[i]);
    name = name.substr(name.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));
    std::ofstream o(std::string(argv[1]) + "/structure_" + name + ".vpx", std::ios::binary);
    o.write((const char*)out.data(), pos);
    // And the verbatim form.
    size_t length = out.size();
    StoreJpegVerbatim((const uint8_t*)bytes.data(), bytes.size(), out.data(), &length);
    if (bytes.size() < 4096) {
      std::ofstream v(std::string(argv[1]) + "/verbatim_" + name + ".vpx", std::ios::binary);
      v.write((const char*)out.data(), length);
    }
  }
}
