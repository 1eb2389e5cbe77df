// Parse, then serialise: a file the parser takes must come back byte for
// byte. Then the model is bent the way a corrupt container could bend it
// (values no symbol expresses, tables that are over-full, lists cut short),
// and serialising it must fail or succeed without touching memory it does
// not own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jpeg/jpeg_parser.h"
#include "jpeg/jpeg_writer.h"

namespace {

// Takes every piece and reports its full length, so when SerializeJpeg fails the cause lies in the
// model and not in the output.
int AppendSink(void* context, const uint8_t* bytes, int32_t length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes),
                                             length);
  return length;
}

// A xorshift generator: the same state gives the same sequence, and a state of zero would stay
// zero for good.
uint32_t Mix(uint32_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 17;
  *state ^= *state << 5;
  return *state;
}

void Bend(vorpex::JpegImage* jpg, uint32_t seed) {
  uint32_t s = seed | 1;
  for (int i = 0; i < 4; ++i) {
    switch (Mix(&s) % 10) {
      case 0:
        for (auto& c : jpg->components) {
          if (!c.coefficients.empty()) c.coefficients[Mix(&s) % c.coefficients.size()] = -32768;
        }
        break;
      case 1:
        for (auto& t : jpg->huffman_tables) t.length_counts[1 + Mix(&s) % 16] += 1 + Mix(&s) % 300;
        break;
      case 2:
        for (auto& t : jpg->huffman_tables) t.symbols[Mix(&s) % 257] = static_cast<int32_t>(Mix(&s));
        break;
      case 3:
        jpg->pad_bits_irregular = true;
        if (!jpg->pad_bits.empty()) jpg->pad_bits.resize(Mix(&s) % jpg->pad_bits.size());
        break;
      case 4:
        for (auto& scan : jpg->scans) {
          scan.surplus_zero_runs.push_back({static_cast<int32_t>(Mix(&s) % 64),
                                            static_cast<int32_t>(Mix(&s) % 9)});
          // Kept strictly increasing, as the parser and the reader keep it.
          std::vector<int32_t>& flush = scan.eob_flush_blocks;
          const int32_t block = static_cast<int32_t>(Mix(&s) % 4096) - 8;
          const auto at = std::lower_bound(flush.begin(), flush.end(), block);
          if (at == flush.end() || *at != block) flush.insert(at, block);
        }
        break;
      case 5:
        jpg->restart_interval = static_cast<int32_t>(Mix(&s) % 70000);
        break;
      case 6:
        for (auto& c : jpg->components) c.quant_ref = static_cast<int32_t>(Mix(&s) % 6) - 1;
        break;
      case 7:
        if (!jpg->components.empty()) {
          auto& c = jpg->components[Mix(&s) % jpg->components.size()];
          c.coefficients.resize(c.coefficients.size() / 2);
        }
        break;
      case 8:
        for (auto& scan : jpg->scans) {
          scan.Al = static_cast<int32_t>(Mix(&s) % 20);
          scan.Se = static_cast<int32_t>(Mix(&s) % 70);
        }
        break;
      case 9:
        jpg->marker_sequence.insert(jpg->marker_sequence.begin() +
                                        Mix(&s) % (jpg->marker_sequence.size() + 1),
                                    static_cast<uint8_t>(Mix(&s)));
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit also makes the casts to uint32_t below lossless.
  if (size > (1u << 24)) return 0;
  // Keep the coefficient memory small: a frame header alone may claim
  // millions of blocks.
  {
    vorpex::JpegImage frame;
    if (!vorpex::ParseJpeg(data, static_cast<uint32_t>(size), vorpex::kParseFrameOnly, &frame)) {
      return 0;
    }
    int64_t blocks = 0;
    for (const auto& c : frame.components) blocks += c.block_count;
    if (blocks > (1 << 16)) return 0;
  }
  vorpex::JpegImage jpg;
  if (!vorpex::ParseJpeg(data, static_cast<uint32_t>(size), vorpex::kParseAll, &jpg)) return 0;
  std::string written;
  if (!vorpex::SerializeJpeg(jpg, AppendSink, &written) ||
      written != std::string(reinterpret_cast<const char*>(data), size)) {
    std::fprintf(stderr, "parsed file not written back byte for byte\n");
    std::abort();
  }
  uint32_t seed = 2166136261u;
  // The seed depends only on the input, so a crashing file replays with the same bends.
  for (size_t i = 0; i < size; i += 97) seed = (seed ^ data[i]) * 16777619u;
  Bend(&jpg, seed);
  std::string bent;
  // The result is ignored, since success and refusal are both right for a bent model.
  vorpex::SerializeJpeg(jpg, AppendSink, &bent);
  // The bent model goes through once more with no markers to steer the writer.
  jpg.marker_sequence.clear();
  bent.clear();
  vorpex::SerializeJpeg(jpg, AppendSink, &bent);
  return 0;
}
