#include "enc/histogram_encode.h"

#include <algorithm>
#include <cstring>

#include "enc/section_bit_writer.h"
#include "format/histogram_codes.h"
#include "jpeg/check.h"
#include "jpeg/huffman_code.h"

namespace vorpex {

namespace {

// v >= 1.
inline int FloorLog2(uint32_t v) { return 31 - __builtin_clz(v); }

// 0 for v = 0.
inline int BitLength(uint32_t v) { return v == 0 ? 0 : FloorLog2(v) + 1; }

inline void WriteStaticCode(const StaticCodeField& code, uint32_t* bit_pos,
                            uint8_t* out) {
  WriteBits(code.width, code.value, bit_pos, out);
}

// Bits of the longest section the state can produce: every field at its
// widest, every map entry a symbol of its own.
uint64_t MaxHistogramSectionBits(const CompressionState& state) {
  const uint64_t n = state.clustered_histograms.size();
  uint64_t bits = 3 * uint64_t{state.context_size_codes.size()} + 11;
  if (n >= 2) {
    const uint64_t alphabet = n + kMaxWrittenRunPrefix;
    const uint64_t simple_code = 2 + 2 + 4 * 9 + 1;
    const uint64_t complex_code =
        2 + 4 * kNumCodeLengthSymbols +
        alphabet * (kMaxCodeLengthCodeLength + 3);
    bits += 5 + std::max(simple_code, complex_code) +
            state.context_map.size() * (kMaxMapCodeLength + kMaxWrittenRunPrefix) +
            1;
  }
  // Bucketed form at its widest: flag, length code, 18 log counts, and
  // 17 written counts of at most 5 bits.
  const uint64_t histogram_bits = 1 + 8 + 6 * kAlphabetSize + 5 * (kAlphabetSize - 1);
  return bits + n * histogram_bits;
}

void WritePrefixCodeAndSymbols(const std::vector<uint32_t>& symbols,
                               const std::vector<uint8_t>& extra,
                               int alphabet, int max_run_prefix,
                               uint32_t* bit_pos, uint8_t* out) {
  uint32_t counts[kMaxContextMapAlphabet] = {};
  for (uint32_t s : symbols) ++counts[s];
  int recorded[4] = {0, 0, 0, 0};
  int distinct = 0;
  for (int s = 0; s < alphabet; ++s) {
    if (counts[s] == 0) continue;
    if (distinct < 4) recorded[distinct] = s;
    ++distinct;
  }
  const int alphabet_bits = BitLength(static_cast<uint32_t>(alphabet - 1));
  uint8_t lengths[kMaxContextMapAlphabet] = {};
  uint16_t codes[kMaxContextMapAlphabet] = {};
  if (distinct <= 1) {
    // The one symbol of the code takes no bits at all.
    WriteBits(4, 1, bit_pos, out);
    WriteBits(alphabet_bits, recorded[0], bit_pos, out);
  } else {
    BuildLimitedHuffmanTree(counts, alphabet, kMaxMapCodeLength, lengths);
    DepthsToCodes(lengths, alphabet, codes);
  }
  if (distinct >= 2 && distinct <= 4) {
    WriteBits(2, 1, bit_pos, out);
    WriteBits(2, distinct - 1, bit_pos, out);
    // The reader gives the lengths by position, shortest first.
    for (int i = 0; i < distinct; ++i) {
      for (int j = i + 1; j < distinct; ++j) {
        if (lengths[recorded[j]] < lengths[recorded[i]]) {
          std::swap(recorded[i], recorded[j]);
        }
      }
    }
    for (int i = 0; i < distinct; ++i) {
      WriteBits(alphabet_bits, recorded[i], bit_pos, out);
    }
    if (distinct == 4) {
      WriteBits(1, lengths[recorded[0]] == 1 ? 1 : 0, bit_pos, out);
    }
  } else if (distinct > 4) {
    uint8_t tokens[kMaxContextMapAlphabet];
    uint8_t token_extra[kMaxContextMapAlphabet];
    size_t num_tokens = 0;
    WriteCodeLengthsRle(lengths, alphabet, &num_tokens, tokens, token_extra);
    uint32_t token_counts[kNumCodeLengthSymbols] = {};
    for (size_t i = 0; i < num_tokens; ++i) ++token_counts[tokens[i]];
    int num_codes = 0;
    for (uint32_t c : token_counts) num_codes += c != 0;
    uint8_t cl[kNumCodeLengthSymbols] = {};
    uint16_t cl_codes[kNumCodeLengthSymbols] = {};
    BuildLimitedHuffmanTree(token_counts, kNumCodeLengthSymbols,
                            kMaxCodeLengthCodeLength, cl);
    DepthsToCodes(cl, kNumCodeLengthSymbols, cl_codes);
    int stored = kNumCodeLengthSymbols;
    // A complete code lets the reader stop at its last length; a single
    // code never completes, so it is sent in full.
    if (num_codes >= 2) {
      while (stored > 0 && cl[kCodeLengthOrder[stored - 1]] == 0) --stored;
    }
    int skip = 0;
    // Leading zero lengths of the order cost nothing: the 2-bit field that
    // would say 1 marks the simple form, so only 2 or 3 can be skipped.
    if (cl[1] == 0 && cl[2] == 0) skip = cl[3] != 0 ? 2 : 3;
    WriteBits(2, skip, bit_pos, out);
    for (int i = skip; i < stored; ++i) {
      WriteStaticCode(kCodeLengthLengthCode[cl[kCodeLengthOrder[i]]], bit_pos,
                      out);
    }
    if (num_codes == 1) cl[tokens[0]] = 0;
    for (size_t i = 0; i < num_tokens; ++i) {
      const uint8_t t = tokens[i];
      WriteBits(cl[t], cl_codes[t], bit_pos, out);
      if (t == 16) WriteBits(2, token_extra[i], bit_pos, out);
      if (t == 17) WriteBits(3, token_extra[i], bit_pos, out);
    }
  }
  for (size_t i = 0; i < symbols.size(); ++i) {
    const uint32_t s = symbols[i];
    WriteBits(lengths[s], codes[s], bit_pos, out);
    if (s >= 1 && s <= static_cast<uint32_t>(max_run_prefix)) {
      WriteBits(s, extra[i], bit_pos, out);
    }
  }
}

// The two rounding rules differ only in what the rounded count is compared
// with: the target itself, or what the running sum of the targets still
// owes the running sum of the counts.
bool NormalizeRound(const float* targets, int max_symbol, int table_size,
                    bool cumulative, int32_t* omitted_symbol,
                    int32_t* counts) {
  int32_t sum = 0;
  int best_log = -1;
  int32_t omitted = -1;
  double acc = 0.0;
  for (int n = 0; n < max_symbol; ++n) {
    if (!(targets[n] > 0.0f)) continue;
    int32_t c = static_cast<int32_t>(targets[n] + 0.5f);
    if (c == 0) c = 1;
    if (c == table_size) c = table_size - 1;
    const int b = FloorLog2(static_cast<uint32_t>(c));
    const int32_t inc = int32_t{1} << (b - ((b + 1) >> 1));
    c &= ~(inc - 1);
    bool round_up;
    if (cumulative) {
      acc += static_cast<double>(targets[n]);
      round_up = acc - static_cast<double>(sum) > static_cast<double>(c + inc / 2);
    } else {
      round_up = targets[n] > static_cast<float>(c + inc / 2);
    }
    if (round_up && c + inc < table_size) c += inc;
    counts[n] = c;
    sum += c;
    const int log = FloorLog2(static_cast<uint32_t>(c));
    if (log > best_log) {
      best_log = log;
      omitted = n;
    }
  }
  counts[omitted] -= sum - table_size;
  *omitted_symbol = omitted;
  return counts[omitted] > 0;
}

}  // namespace

bool NormalizeRoundNearest(const float* targets, int max_symbol,
                           int table_size, int32_t* omitted_symbol,
                           int32_t* counts) {
  return NormalizeRound(targets, max_symbol, table_size, false, omitted_symbol,
                        counts);
}

bool NormalizeRoundCumulative(const float* targets, int max_symbol,
                              int table_size, int32_t* omitted_symbol,
                              int32_t* counts) {
  return NormalizeRound(targets, max_symbol, table_size, true, omitted_symbol,
                        counts);
}

void NormalizeCounts(int32_t* counts, int32_t* omitted_symbol, int length,
                     int precision_bits, int* num_symbols, int32_t* symbols) {
  if (length <= 0) {
    *num_symbols = 0;
    return;
  }
  const int32_t table_size = int32_t{1} << precision_bits;
  int64_t total = 0;
  int used = 0;
  int max_symbol = 0;
  for (int n = 0; n < length; ++n) {
    total += counts[n];
    if (counts[n] > 0) {
      if (used < 4) symbols[used] = n;
      ++used;
      max_symbol = n + 1;
    }
  }
  *num_symbols = used;
  if (used == 0) return;
  if (used == 1) {
    counts[symbols[0]] = table_size;
    return;
  }
  // Single precision throughout: the targets decide the output bytes, and
  // both builds must round them alike.
  const float norm =
      static_cast<float>(table_size) / static_cast<float>(total);
  float targets[kAlphabetSize];
  for (int n = 0; n < max_symbol; ++n) {
    targets[n] = norm * static_cast<float>(counts[n]);
  }
  if (NormalizeRoundNearest(targets, max_symbol, table_size, omitted_symbol,
                            counts)) {
    return;
  }
  if (NormalizeRoundCumulative(targets, max_symbol, table_size,
                               omitted_symbol, counts)) {
    return;
  }
  ReportCheckFailure("enc/histogram_encode", 127, "NormalizeCounts");
}

void EncodeCounts(const int32_t* counts, int32_t omitted_symbol,
                  int num_symbols, const int32_t* symbols, uint32_t* bit_pos,
                  uint8_t* out) {
  if (num_symbols <= 2) {
    WriteBits(1, 1, bit_pos, out);
    if (num_symbols == 0) {
      // Read back as the one symbol 0; no symbol is ever coded with it.
      WriteBits(6, 0, bit_pos, out);
      return;
    }
    WriteBits(1, num_symbols - 1, bit_pos, out);
    WriteBits(5, symbols[0], bit_pos, out);
    if (num_symbols == 2) {
      WriteBits(5, symbols[1], bit_pos, out);
      WriteBits(kRansPrecisionBits, counts[symbols[0]], bit_pos, out);
    }
    return;
  }
  WriteBits(1, 0, bit_pos, out);
  int log_counts[kAlphabetSize] = {};
  int length = 0;
  for (int i = 0; i < kAlphabetSize; ++i) {
    if (i != omitted_symbol && counts[i] > 0) {
      log_counts[i] = FloorLog2(static_cast<uint32_t>(counts[i])) + 1;
    }
    if (counts[i] > 0 || i == omitted_symbol) length = i + 1;
  }
  // The reader finds the omitted symbol as the first with the largest log
  // count, so it must beat every earlier one and tie every later one.
  int omitted_log = 0;
  for (int i = 0; i < kAlphabetSize; ++i) {
    if (i < omitted_symbol) omitted_log = std::max(omitted_log, log_counts[i] + 1);
    if (i > omitted_symbol) omitted_log = std::max(omitted_log, log_counts[i]);
  }
  log_counts[omitted_symbol] = omitted_log;
  WriteStaticCode(kHistogramLengthCode[length - kMinHistogramLength], bit_pos,
                  out);
  for (int i = 0; i < length; ++i) {
    WriteStaticCode(kLogCountCode[log_counts[i]], bit_pos, out);
  }
  for (int i = 0; i < length; ++i) {
    const int o = log_counts[i];
    if (i == omitted_symbol || o < 2) continue;
    const int bits = o >> 1;
    const int drop = (o - 1) - bits;
    if ((counts[i] & ((1 << drop) - 1)) != 0) {
      ReportCheckFailure("enc/histogram_encode", 191, "EncodeCounts");
    }
    WriteBits(bits, (counts[i] >> drop) - (1 << bits), bit_pos, out);
  }
}

void StoreHistogram(const SymbolHistogram& histogram, RansEncodeTable* table,
                    uint32_t* bit_pos, uint8_t* out) {
  int32_t counts[kAlphabetSize];
  memcpy(counts, histogram.counts, sizeof(counts));
  int32_t omitted = 0;
  int num_symbols = 0;
  int32_t symbols[4] = {0, 0, 0, 0};
  NormalizeCounts(counts, &omitted, kAlphabetSize, kRansPrecisionBits,
                  &num_symbols, symbols);
  uint32_t start = 0;
  for (int j = 0; j < kAlphabetSize; ++j) {
    table->symbols[j].freq = static_cast<uint16_t>(counts[j]);
    table->symbols[j].start = static_cast<uint16_t>(start);
    start += static_cast<uint32_t>(counts[j]);
  }
  EncodeCounts(counts, omitted, num_symbols, symbols, bit_pos, out);
}

void WriteContextMap(const std::vector<int32_t>& context_map,
                     int num_histograms, uint32_t* bit_pos, uint8_t* out) {
  if (num_histograms == 1) {
    WriteBits(1, 0, bit_pos, out);
    return;
  }
  WriteBits(1, 1, bit_pos, out);
  const int k = FloorLog2(static_cast<uint32_t>(num_histograms - 1));
  WriteBits(3, k, bit_pos, out);
  WriteBits(k, (num_histograms - 1) - (1 << k), bit_pos, out);

  // Move-to-front over 0..max: a context that reuses a recent histogram
  // becomes a small index, a run of one histogram a run of zeros.
  int32_t max_value = 0;
  for (int32_t v : context_map) max_value = std::max(max_value, v);
  uint8_t mtf[kMaxHistograms];
  for (int32_t i = 0; i <= max_value; ++i) mtf[i] = static_cast<uint8_t>(i);
  std::vector<uint32_t> indices(context_map.size());
  size_t longest_zero_run = 0;
  size_t zero_run = 0;
  for (size_t i = 0; i < context_map.size(); ++i) {
    const uint8_t v = static_cast<uint8_t>(context_map[i]);
    uint32_t index = 0;
    while (mtf[index] != v) ++index;
    indices[i] = index;
    memmove(mtf + 1, mtf, index);
    mtf[0] = v;
    zero_run = index == 0 ? zero_run + 1 : 0;
    longest_zero_run = std::max(longest_zero_run, zero_run);
  }

  const int max_run_prefix =
      longest_zero_run == 0
          ? 0
          : std::min(FloorLog2(static_cast<uint32_t>(longest_zero_run)),
                     kMaxWrittenRunPrefix);
  std::vector<uint32_t> symbols;
  std::vector<uint8_t> extra;
  symbols.reserve(indices.size());
  extra.reserve(indices.size());
  for (size_t i = 0; i < indices.size();) {
    if (indices[i] != 0) {
      symbols.push_back(indices[i] + max_run_prefix);
      extra.push_back(0);
      ++i;
      continue;
    }
    uint32_t z = 0;
    while (i < indices.size() && indices[i] == 0) {
      ++z;
      ++i;
    }
    // Longest runs first; what is left fits one run symbol (or is a
    // single zero, symbol 0).
    while (z >= (2u << max_run_prefix)) {
      symbols.push_back(max_run_prefix);
      extra.push_back(static_cast<uint8_t>((1u << max_run_prefix) - 1));
      z -= (2u << max_run_prefix) - 1;
    }
    const int p = FloorLog2(z);
    symbols.push_back(p);
    extra.push_back(static_cast<uint8_t>(z - (1u << p)));
  }

  WriteBits(1, max_run_prefix > 0 ? 1 : 0, bit_pos, out);
  if (max_run_prefix > 0) WriteBits(4, max_run_prefix - 1, bit_pos, out);
  WritePrefixCodeAndSymbols(symbols, extra, num_histograms + max_run_prefix,
                            max_run_prefix, bit_pos, out);
  // Inverse move-to-front flag: always set.
  WriteBits(1, 1, bit_pos, out);
}

bool WriteHistogramSection(const JpegImage& /*image*/, CompressionState* state,
                           uint8_t* out, size_t* length) {
  const size_t room = *length;
  const size_t n = state->clustered_histograms.size();
  if (n < 1 || n > kMaxHistograms) return false;
  for (int32_t v : state->context_map) {
    if (v < 0 || static_cast<size_t>(v) >= n) return false;
  }
  for (int32_t code : state->context_size_codes) {
    if (code < 0 || code >= kNumContextSizeCodes) return false;
  }

  // The packer stores 8 bytes at a time: the worst case plus that slack
  // fits the room, or the section goes through a scratch buffer and only
  // its real bytes are copied.
  const uint64_t bound = (MaxHistogramSectionBits(*state) + 7) / 8 + 8;
  std::vector<uint8_t> scratch;
  uint8_t* buffer = out;
  if (bound > room) {
    scratch.resize(bound);
    buffer = scratch.data();
  }
  buffer[0] = 0;
  uint32_t bit_pos = 0;
  for (int32_t code : state->context_size_codes) {
    WriteBits(3, code, &bit_pos, buffer);
  }
  WriteContextMap(state->context_map, static_cast<int>(n), &bit_pos, buffer);
  state->rans_tables.resize(n);
  for (size_t i = 0; i < n; ++i) {
    StoreHistogram(state->clustered_histograms[i], &state->rans_tables[i],
                   &bit_pos, buffer);
  }
  const size_t written = (bit_pos + 7) / 8;
  if (buffer != out) {
    if (written > room) return false;
    memcpy(out, buffer, written);
  }
  *length = written;
  return true;
}

}  // namespace vorpex
