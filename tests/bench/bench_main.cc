// vorpex_bench MODE FILE...: runs one stage over every file a few times and
// prints MB/s per file and in total, plus the peak resident memory.
//   parse: ParseJpeg in kParseAll.
//   roundtrip: ParseJpeg, then SerializeJpeg into memory; a file that does
//              not come back byte for byte counts as refused.
//   libjpeg: libjpeg-turbo's jpeg_read_coefficients on the same bytes, the
//            referee's figure for what parse does.
//   compress: CompressJpegImage of the parsed image (parsed untimed): the
//             coefficient pass, clustering and every section writer.
//   decompress: DecompressJpegImage of that container (written untimed).
//   encode-coefficients: the coefficient pass alone: DC residuals, contexts
//                        and clustering, then the histogram, DC and AC
//                        sections written.
//   decode-coefficients: the histogram, DC and AC sections read into an
//                        image whose other sections were read untimed.
// MB/s always counts the JPEG file's bytes.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <csetjmp>

#include "dec/coefficient_readers.h"
#include "dec/container_reader.h"
#include "dec/decoder.h"
#include "dec/decompression_state.h"
#include "enc/ac_encoder.h"
#include "enc/compression_state.h"
#include "enc/dc_encoder.h"
#include "enc/encoder.h"
#include "enc/histogram_encode.h"
#include "format/container_format.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"
#include "jpeg/jpeg_writer.h"

namespace {

// Binary mode keeps the bytes untranslated. A path that cannot be opened gives an empty string,
// not an error.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

bool RunParse(const std::string& bytes) {
  vorpex::JpegImage image;
  return vorpex::ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()), vorpex::kParseAll,
                           &image);
}

// The sink that SerializeJpeg calls from RunRoundTrip; context is the std::string given there as
// out. Returning the full length reports that the whole chunk was taken.
int AppendSink(void* context, const uint8_t* bytes, int32_t length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes),
                                             length);
  return length;
}

bool RunRoundTrip(const std::string& bytes, std::string* out) {
  vorpex::JpegImage image;
  if (!vorpex::ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<uint32_t>(bytes.size()), vorpex::kParseAll,
                         &image)) {
    return false;
  }
  // main passes the same string for every repeat and file, and AppendSink only appends. Without
  // the clear, a second repeat would compare two copies of the file with one and count it as
  // refused.
  out->clear();
  return vorpex::SerializeJpeg(image, AppendSink, out) && *out == bytes;
}

// The parsed image and its container, made before the clock starts; for
// decode-coefficients also the image read from the container and where
// its coefficient sections lie.
struct Prepared {
  vorpex::JpegImage image;
  std::vector<uint8_t> container;
  // Stays false until Prepare has run. The coefficient, compress and decompress runners return
  // false at once while it is false.
  bool ok = false;
  vorpex::JpegImage decoded;
  struct Span {
    size_t offset = 0;
    size_t size = 0;
  } sections[3];  // histogram, DC, AC
};

// Where the coefficient sections of a container lie.
bool FindCoefficientSections(Prepared* p) {
  const std::vector<uint8_t>& c = p->container;
  // The order here fixes the order of Prepared::sections, which RunDecodeCoefficients reads by
  // index.
  const uint8_t tags[3] = {vorpex::kHistogramSection, vorpex::kDcSection,
                           vorpex::kAcSection};
  int found = 0;
  // The walk starts right after the signature, so the header is stepped over like any other tagged
  // section.
  size_t pos = sizeof(vorpex::kContainerSignature);
  while (pos < c.size()) {
    const uint8_t tag = c[pos++];
    uint32_t size = 0;
    // Moves pos past the length field and fails when fewer than size bytes follow, so the later
    // pos += size cannot leave the container.
    if (!vorpex::ReadSectionLength(c.data(), c.size(), &pos, &size)) return false;
    for (int i = 0; i < 3; ++i) {
      if (tag == tags[i]) {
        // The span covers the content only: pos is already past the tag and the length, which is
        // where the section readers expect to start.
        p->sections[i] = {pos, size};
        ++found;
      }
    }
    pos += size;
  }
  return found == 3;
}

// Each step runs only if the one before succeeded, and ok ends up as the result of the last step
// tried. With want_container false only the parse is done, which is enough for the encoding modes.
void Prepare(const std::string& bytes, bool want_container, bool want_decoded,
             Prepared* p) {
  p->ok = vorpex::ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()),
                            vorpex::kParseAll, &p->image);
  if (!p->ok || !want_container) return;
  // length goes in as the capacity and comes back as the bytes written.
  size_t length = vorpex::MaxCompressedSize(p->image);
  p->container.assign(length, 0);
  p->ok = vorpex::CompressJpegImage(p->image, true, p->container.data(), &length);
  // Cut to the written length, since the reader would take the zero fill behind it for further
  // sections.
  p->container.resize(p->ok ? length : 0);
  // The full decode also leaves the coefficient arrays at their final size, so
  // RunDecodeCoefficients has only to clear them.
  if (p->ok && want_decoded) {
    p->ok = vorpex::DecompressJpegImage(p->container.data(), p->container.size(),
                                        vorpex::kDecodeAll, &p->decoded,
                                        nullptr) == vorpex::kDecodeOk &&
            FindCoefficientSections(p);
  }
}

bool RunEncodeCoefficients(const Prepared& p, std::vector<uint8_t>* buffer) {
  if (!p.ok) return false;
  const size_t room = vorpex::MaxCompressedSize(p.image);
  // The buffer only grows and is shared by repeats and files, so a later repeat does not pay for
  // the allocation again.
  if (buffer->size() < room) buffer->resize(room);
  // One state carries the results from call to call: residuals and coefficient pass first, then
  // the three section writers. It is new in each repeat, so building it is part of the time.
  vorpex::CompressionState state;
  size_t size = room;
  if (!vorpex::ComputeDcResiduals(p.image, &state) ||
      !vorpex::EncodeCoefficients(p.image, &state) ||
      !vorpex::WriteHistogramSection(p.image, &state, buffer->data(), &size)) {
    return false;
  }
  // size is both capacity and result, so it is set back to the full room before the next writer.
  // The sections overwrite one another in the buffer, as only the time is wanted.
  size = room;
  if (!vorpex::FinishDcStream(p.image, &state, buffer->data(), &size)) return false;
  size = room;
  return vorpex::FinishAcStream(p.image, &state, buffer->data(), &size);
}

bool RunDecodeCoefficients(Prepared* p) {
  if (!p->ok) return false;
  vorpex::JpegImage& image = p->decoded;
  for (vorpex::JpegFrameComponent& c : image.components) {
    // Prepare or the previous repeat left decoded values here. Clearing them falls inside the
    // timed part.
    std::fill(c.coefficients.begin(), c.coefficients.end(), 0);
  }
  // The three readers share this state and must run in this order, histograms before DC before AC.
  // The && chain stops at the first that fails.
  vorpex::DecompressionState state;
  const uint8_t* c = p->container.data();
  const Prepared::Span* s = p->sections;
  return vorpex::ReadHistogramSection(c + s[0].offset, s[0].size, vorpex::kDecodeAll,
                                      &state, &image, nullptr) &&
         vorpex::ReadDcSection(c + s[1].offset, s[1].size, &state, &image) &&
         vorpex::ReadAcSection(c + s[2].offset, s[2].size, &state, &image);
}

bool RunCompress(const Prepared& p, std::vector<uint8_t>* buffer) {
  if (!p.ok) return false;
  size_t length = vorpex::MaxCompressedSize(p.image);
  if (buffer->size() < length) buffer->resize(length);
  return vorpex::CompressJpegImage(p.image, true, buffer->data(), &length);
}

bool RunDecompress(const Prepared& p) {
  if (!p.ok) return false;
  // A new image per call, so its allocation and release are timed along with the decoding.
  vorpex::JpegImage image;
  return vorpex::DecompressJpegImage(p.container.data(), p.container.size(),
                                     vorpex::kDecodeAll, &image,
                                     nullptr) == vorpex::kDecodeOk;
}

struct LibjpegError {
  // Must stay the first member: LibjpegFail casts the pointer to mgr back to the whole struct to
  // reach jump.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// goes back to the setjmp in RunLibjpeg instead, so one bad file does not stop the benchmark.
void LibjpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<LibjpegError*>(cinfo->err)->jump, 1);
}

// Drops warnings and trace messages, so they neither print nor make RunLibjpeg fail.
void LibjpegQuiet(j_common_ptr, int) {}

bool RunLibjpeg(const std::string& bytes) {
  jpeg_decompress_struct cinfo;
  LibjpegError error;
  // The error manager has to be in place before jpeg_create_decompress, which reports through it.
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = LibjpegFail;
  error.mgr.emit_message = LibjpegQuiet;
  jpeg_create_decompress(&cinfo);
  // setjmp gives 0 on the direct pass and 1 when LibjpegFail jumps back; the destroy call then
  // releases whatever libjpeg had allocated.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Entropy-decodes the whole file without the inverse DCT. The returned arrays belong to cinfo
  // and go away with it.
  jpeg_read_coefficients(&cinfo);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  const bool roundtrip = mode == "roundtrip";
  const bool libjpeg = mode == "libjpeg";
  const bool compress = mode == "compress";
  const bool decompress = mode == "decompress";
  const bool encode_coefficients = mode == "encode-coefficients";
  const bool decode_coefficients = mode == "decode-coefficients";
  if (argc < 3 || (mode != "parse" && !roundtrip && !libjpeg && !compress &&
                   !decompress && !encode_coefficients && !decode_coefficients)) {
    std::fprintf(stderr,
                 "usage: %s parse|roundtrip|libjpeg|compress|decompress|"
                 "encode-coefficients|decode-coefficients FILE...\n",
                 argv[0]);
    return 2;
  }
  std::string written;
  std::vector<uint8_t> buffer;
  // With failbit set, output through std::cerr is discarded; writes through stdio's stderr are not
  // affected.
  std::cerr.setstate(std::ios::failbit);  // refusals are counted, not shown
  const bool verbose = std::getenv("VORPEX_BENCH_VERBOSE") != nullptr;
  const int repeats = 3;
  double total_bytes = 0;
  double total_seconds = 0;
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string bytes = ReadFile(argv[i]);
    Prepared prepared;
    // The other three modes work from the raw bytes and leave prepared empty.
    if (compress || decompress || encode_coefficients || decode_coefficients) {
      Prepare(bytes, decompress || decode_coefficients, decode_coefficients,
              &prepared);
    }
    double best = 1e30;
    bool ok = true;
    for (int r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      ok = roundtrip    ? RunRoundTrip(bytes, &written)
           : libjpeg    ? RunLibjpeg(bytes)
           : compress   ? RunCompress(prepared, &buffer)
           : decompress ? RunDecompress(prepared)
           : encode_coefficients ? RunEncodeCoefficients(prepared, &buffer)
           : decode_coefficients ? RunDecodeCoefficients(&prepared)
                        : RunParse(bytes);
      const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
      // The fastest repeat counts, as it is the one least disturbed by other load.
      if (d.count() < best) best = d.count();
    }
    // ok is the result of the last repeat. A refused file still adds its bytes and its time to the
    // totals.
    if (!ok) ++failed;
    total_bytes += static_cast<double>(bytes.size());
    total_seconds += best;
    if (verbose) {
      std::printf("%10zu bytes %8.1f MB/s %s%s\n", bytes.size(),
                  bytes.size() / best / 1e6, argv[i], ok ? "" : " (refused)");
    }
  }
  rusage usage;
  // On Linux ru_maxrss is in KiB, hence the division by 1024 below. It is the peak of the whole
  // process, so the untimed preparation is in it too.
  getrusage(RUSAGE_SELF, &usage);
  // The total rate is all bytes over the summed best times, not the mean of the file rates: 1 MB
  // in 0.01 s and 1 MB in 0.03 s give 50 MB/s.
  std::printf("%s: %d files, %.1f MB, %.3f s, %.1f MB/s, peak RSS %.1f MB, %d refused\n",
              argv[1], argc - 2, total_bytes / 1e6, total_seconds,
              total_bytes / total_seconds / 1e6, usage.ru_maxrss / 1024.0, failed);
  return 0;
}
