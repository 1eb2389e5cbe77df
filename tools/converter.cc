#include "tools/converter.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "dec/decoder.h"
#include "enc/encoder.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_parser.h"
#include "jpeg/jpeg_writer.h"
#include "tools/binary_mode.h"

namespace vorpex {
namespace {

constexpr size_t kChunkSize = 65536;
constexpr size_t kMaxChunks = 65536;
constexpr size_t kWritePiece = 65536;

// True when `path` names the very file that `input` reads: opening it for
// writing would truncate the input before it has been read.
bool IsSameFile(FILE* input, const char* path) {
  struct stat in_stat;
  struct stat out_stat;
  if (fstat(fileno(input), &in_stat) != 0) return false;
  if (stat(path, &out_stat) != 0) return false;
  return in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
}

bool EncodeBytes(std::string* bytes, FILE* output) {
  // The parser counts in 32 bits: 4 GiB would pass for an empty file.
  if (bytes->size() > UINT32_MAX) {
    fprintf(stderr, "Failed to parse JPEG input.\n");
    return false;
  }
  JpegImage image;
  bool ok = ParseJpeg(reinterpret_cast<const uint8_t*>(bytes->data()),
                      static_cast<uint32_t>(bytes->size()), kParseAll, &image);
  // The input and the output buffer are the two large allocations of a
  // run; never hold both.
  std::string().swap(*bytes);
  if (!ok) {
    fprintf(stderr, "Failed to parse JPEG input.\n");
    return false;
  }
  // The capacity is far above what is written: calloc takes fresh zero
  // pages that stay untouched until written, where filling a vector would
  // touch every one of them.
  size_t length = MaxCompressedSize(image);
  std::unique_ptr<uint8_t, decltype(&free)> buffer(
      static_cast<uint8_t*>(calloc(length == 0 ? 1 : length, 1)), &free);
  if (buffer == nullptr) return false;
  if (!CompressJpegImage(image, true, buffer.get(), &length)) {
    fprintf(stderr, "Failed to transform JPEG to Vorpex\n");
    return false;
  }
  size_t written = 0;
  while (written < length) {
    size_t piece = length - written;
    if (piece > kWritePiece) piece = kWritePiece;
    size_t n = fwrite(buffer.get() + written, 1, piece, output);
    if (n == 0) return false;
    written += n;
  }
  return true;
}

bool DecodeBytes(const std::string& bytes, FILE* output) {
  JpegImage image;
  // In storage mode 1 the image borrows `bytes`, which outlive the writer.
  DecodeStatus status =
      DecompressJpegImage(reinterpret_cast<const uint8_t*>(bytes.data()),
                          bytes.size(), kDecodeAll, &image, nullptr);
  if (status != kDecodeOk) {
    fprintf(stderr, "Failed to parse Vorpex input.\n");
    return false;
  }
  if (!SerializeJpeg(image, WriteToFile, output)) {
    fprintf(stderr, "Failed to serialize JPEG data.\n");
    return false;
  }
  return true;
}

}  // namespace

bool ReadWholeFile(FILE* file, std::string* bytes) {
  bytes->clear();
  // A regular file says how long it is: one buffer of that size, filled in
  // place, where joining chunks would hold the input twice.
  size_t expected = 0;
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ftello(file);
    if (at >= 0 && st.st_size > at) {
      const uint64_t rest = static_cast<uint64_t>(st.st_size - at);
      if (rest > kMaxChunks * kChunkSize) return false;
      expected = static_cast<size_t>(rest);
    }
  }
  bytes->resize(expected);
  size_t total = 0;
  while (total < expected) {
    const size_t n = fread(&(*bytes)[total], 1, expected - total, file);
    if (n == 0) break;
    total += n;
  }
  if (ferror(file)) return false;
  bytes->resize(total);

  // Pipes, and a file that grew meanwhile: 64 KiB chunks, joined once.
  std::vector<std::unique_ptr<uint8_t[]>> chunks;
  std::vector<size_t> fill;
  size_t chunk_count = (total + kChunkSize - 1) / kChunkSize;
  size_t more = 0;
  for (;;) {
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkSize]);
    size_t filled = 0;
    bool ended = false;
    while (filled < kChunkSize) {
      size_t n = fread(chunk.get() + filled, 1, kChunkSize - filled, file);
      if (n == 0) {
        // A failing disk must not pass for the end of the file.
        if (ferror(file)) return false;
        ended = true;
        break;
      }
      filled += n;
    }
    if (filled == 0 && ended) break;
    if (chunk_count == kMaxChunks) return false;
    ++chunk_count;
    chunks.push_back(std::move(chunk));
    fill.push_back(filled);
    more += filled;
  }
  if (more == 0) return true;
  bytes->resize(total + more);
  size_t pos = total;
  for (size_t i = 0; i < chunks.size(); ++i) {
    memcpy(&(*bytes)[pos], chunks[i].get(), fill[i]);
    pos += fill[i];
    chunks[i].reset();
  }
  return true;
}

int WriteToFile(void* context, const uint8_t* data, int32_t length) {
  if (length <= 0) return 0;
  return static_cast<int>(
      fwrite(data, 1, static_cast<size_t>(length), static_cast<FILE*>(context)));
}

bool EncodeFile(FILE* input, FILE* output) {
  try {
    std::string bytes;
    bool ok = ReadWholeFile(input, &bytes);
    fclose(input);
    if (!ok) return false;
    return EncodeBytes(&bytes, output);
  } catch (const std::exception&) {
    return false;  // out of memory or a length error: a plain failure
  }
}

bool DecodeFile(FILE* input, FILE* output) {
  try {
    std::string bytes;
    bool ok = ReadWholeFile(input, &bytes);
    fclose(input);
    if (!ok) return false;
    return DecodeBytes(bytes, output);
  } catch (const std::exception&) {
    return false;
  }
}

int RunConverter(int argc, char** argv) {
  if (argc != 4) return 1;
  const char mode = argv[1][0];
  // A reader that goes away must give a failed write, not kill the process.
  signal(SIGPIPE, SIG_IGN);
  SetBinaryMode(stdin);
  SetBinaryMode(stdout);
  FILE* input = strcmp(argv[2], "-") == 0 ? stdin : fopen(argv[2], "rb");
  if (input == nullptr) return 1;
  const bool output_is_stdout = strcmp(argv[3], "-") == 0;
  if (!output_is_stdout && IsSameFile(input, argv[3])) return 1;
  FILE* output = output_is_stdout ? stdout : fopen(argv[3], "wb");
  if (output == nullptr) return 1;
  bool ok = mode == 'd' ? DecodeFile(input, output) : EncodeFile(input, output);
  // Buffered output shows a full disk or a closed pipe only here.
  if (fflush(output) != 0) ok = false;
  if (fclose(output) != 0) ok = false;
  return ok ? 0 : 1;
}

}  // namespace vorpex
