/*
 * Decodes how coefficient contexts share histograms and turns each histogram into a rANS decoding
 * table. ReadHistogramSection drives one bit reader through the section in stream order: a size
 * code per component, the number of histograms, the context map, then the histograms. The map uses
 * a prefix code stored in the stream itself: ReadPrefixCode obtains its code lengths, and
 * BuildPrefixLookup turns them into the two-level table that DecodePrefixSymbol walks. The reads
 * cannot be reordered, since earlier values set the width or meaning of later ones.
 */
#include "dec/histogram_reader.h"

#include <cstring>

#include "dec/read_check.h"
#include "format/histogram_codes.h"

namespace vorpex {

namespace {

// 0 for v = 0.
inline int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// Canonical codes are numbered from their first bit down, while the reader delivers the first bit
// lowest, so table indices need the code mirrored: 110 of length 3 becomes 011.
inline uint32_t ReverseBits(uint32_t code, int length) {
  uint32_t reversed = 0;
  for (int i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Codes of at most 15 bits: after the refill at least 16 bits are unread.
inline uint32_t DecodePrefixSymbol(const PrefixLookupEntry* table,
                                   int root_bits, SectionBitReader* br) {
  SectionRefill16(br);
  uint32_t bits = br->window >> br->bit_pos;
  const PrefixLookupEntry* e = table + (bits & ((1u << root_bits) - 1));
  if (e->bits > root_bits) {
    // A second-level entry counts only the bits beyond the root. With a root of 8, an 11-bit code
    // consumes 8 bits here and the remaining 3 through the entry it lands on.
    br->bit_pos += root_bits;
    bits >>= root_bits;
    e += e->value + (bits & ((1u << (e->bits - root_bits)) - 1));
  }
  br->bit_pos += e->bits;
  return e->value;
}

// The fixed codes, built once from their field widths, which are their code
// lengths.
struct StaticLookups {
  PrefixLookupEntry code_length_length[1 << kPrefixRootBits];
  PrefixLookupEntry histogram_length[1 << kPrefixRootBits];
  PrefixLookupEntry log_count[1 << kPrefixRootBits];
};

// n is at most 16, the room in lengths. No width may exceed kPrefixRootBits, because the target
// tables have room for the root level alone.
void BuildStaticLookup(const StaticCodeField* fields, int n,
                       PrefixLookupEntry* table) {
  uint8_t lengths[16];
  uint16_t counts[16] = {};
  for (int s = 0; s < n; ++s) {
    lengths[s] = fields[s].width;
    ++counts[fields[s].width];
  }
  BuildPrefixLookup(table, kPrefixRootBits, lengths, n, counts);
}

// The function-local static is filled on the first call, and the language makes that
// initialisation happen once even with several threads; later calls only return the reference.
const StaticLookups& GetStaticLookups() {
  static const StaticLookups lookups = [] {
    StaticLookups l;
    BuildStaticLookup(kCodeLengthLengthCode, 6, l.code_length_length);
    BuildStaticLookup(kHistogramLengthCode, 16, l.histogram_length);
    BuildStaticLookup(kLogCountCode, kMaxLogCount + 1, l.log_count);
    return l;
  }();
  return lookups;
}

}  // namespace

// Assigns canonical codes in order of length, then symbol. Codes up to root_bits long go straight
// into the root; longer ones go into second-level tables appended behind it, so the caller's table
// needs room for more than the root whenever such lengths occur.
int BuildPrefixLookup(PrefixLookupEntry* table, int root_bits,
                      const uint8_t* code_lengths, int alphabet_size,
                      uint16_t* length_counts) {
  if (alphabet_size > kMaxPrefixAlphabet) return 0;
  // Symbols in canonical order: by length, then by symbol.
  uint16_t offsets[kMaxMapCodeLength + 2];
  offsets[1] = 0;
  for (int len = 1; len <= kMaxMapCodeLength; ++len) {
    offsets[len + 1] = static_cast<uint16_t>(offsets[len] + length_counts[len]);
  }
  const int num_codes = offsets[kMaxMapCodeLength + 1];
  uint16_t sorted[kMaxPrefixAlphabet];
  for (int s = 0; s < alphabet_size; ++s) {
    // Symbols of length 0 have no code and are left out, so sorted holds exactly num_codes
    // symbols.
    if (code_lengths[s] != 0) sorted[offsets[code_lengths[s]]++] = static_cast<uint16_t>(s);
  }
  const int root_size = 1 << root_bits;
  // A lone symbol needs no bits to be told apart: each entry has length 0, so decoding returns it
  // without moving the bit position, whatever its stated length was.
  if (num_codes == 1) {
    for (int i = 0; i < root_size; ++i) table[i] = {0, sorted[0]};
    return root_size;
  }
  // Complete codes cover every entry; the clear keeps anything else
  // harmless.
  memset(table, 0, sizeof(PrefixLookupEntry) * root_size);
  uint32_t code = 0;
  int next = 0;
  for (int len = 1; len <= root_bits; ++len) {
    for (int c = 0; c < length_counts[len]; ++c, ++code) {
      const PrefixLookupEntry entry = {static_cast<uint8_t>(len), sorted[next++]};
      // The bits above a short code belong to whatever follows it, so the entry is repeated for
      // each of their values: a 3-bit code in an 8-bit root fills 32 entries, 8 apart.
      for (uint32_t i = ReverseBits(code, len); i < static_cast<uint32_t>(root_size);
           i += 1u << len) {
        table[i] = entry;
      }
    }
    code <<= 1;
  }
  int total = root_size;
  int sub_start = 0;
  int sub_size = 0;
  // No real prefix has this value, as prefixes stay below root_size, so the first long code always
  // opens a table.
  uint32_t current_prefix = ~0u;
  for (int len = root_bits + 1; len <= kMaxMapCodeLength; ++len) {
    for (; length_counts[len] > 0; --length_counts[len], ++code) {
      const uint32_t reversed = ReverseBits(code, len);
      const uint32_t prefix = reversed & (root_size - 1);
      if (prefix != current_prefix) {
        // As wide as the codes still to come with this prefix need.
        int width_len = len;
        int left = 1 << (len - root_bits);
        // Widens the table until the remaining codes fill it. With a root of 8, one code of length
        // 9 and two of length 10: left is 2 - 1 = 1, doubles to 2, then drops to 0, giving a width
        // of 2 and 4 entries. Placed codes must already be gone from length_counts, which is why
        // the outer loop counts it down.
        for (;;) {
          left -= length_counts[width_len];
          if (left <= 0 || width_len == kMaxMapCodeLength) break;
          ++width_len;
          left <<= 1;
        }
        const int width = width_len - root_bits;
        sub_start = total;
        sub_size = 1 << width;
        total += sub_size;
        memset(table + sub_start, 0, sizeof(PrefixLookupEntry) * sub_size);
        // The offset is relative to this root entry, not to the table's start, because the decoder
        // adds it to the entry's own pointer.
        table[prefix] = {static_cast<uint8_t>(root_bits + width),
                         static_cast<uint16_t>(sub_start - prefix)};
        current_prefix = prefix;
      }
      const PrefixLookupEntry entry = {static_cast<uint8_t>(len - root_bits),
                                       sorted[next++]};
      for (uint32_t i = reversed >> root_bits; i < static_cast<uint32_t>(sub_size);
           i += 1u << (len - root_bits)) {
        table[sub_start + i] = entry;
      }
    }
    code <<= 1;
  }
  return total;
}

// Reads lengths until the code is complete or the alphabet is used up. A length-code with a single
// symbol costs no bits per step, yet the loop still ends, since each step advances symbol.
bool ReadCodeLengths(const uint8_t* code_length_code_lengths,
                     int alphabet_size, uint8_t* code_lengths,
                     SectionBitReader* br) {
  // Lengths of at most 5 use only the root; the room of a full table keeps
  // any other lengths inside it.
  PrefixLookupEntry table[kPrefixLookupSize];
  uint16_t counts[16] = {};
  for (int i = 0; i < kNumCodeLengthSymbols; ++i) {
    ++counts[code_length_code_lengths[i]];
  }
  BuildPrefixLookup(table, kMaxCodeLengthCodeLength, code_length_code_lengths,
                    kNumCodeLengthSymbols, counts);
  int symbol = 0;
  // The code space still free, in units of the longest code: a length v uses 32768 >> v, so two
  // codes of length 1 use it all.
  int space = 1 << 15;
  // The length that a repeat symbol 16 copies when no non-zero length has come before it.
  int previous = 8;
  int repeat = 0;
  int repeat_length = 0;
  while (symbol < alphabet_size && space > 0) {
    VORPEX_CHECK_READ(SectionCheckpoint(br));
    const uint32_t v = DecodePrefixSymbol(table, kMaxCodeLengthCodeLength, br);
    if (v <= 15) {
      code_lengths[symbol++] = static_cast<uint8_t>(v);
      repeat = 0;
      if (v != 0) {
        previous = static_cast<int>(v);
        space -= (1 << 15) >> v;
      }
      continue;
    }
    // Consecutive repeats of one kind extend one run: the count so far
    // becomes the high digits of the new one.
    const int extra_bits = static_cast<int>(v) - 14;
    // Symbol 16 repeats the last non-zero length with 2 extra bits, symbol 17 repeats zero with 3.
    const int new_length = v == 16 ? previous : 0;
    if (new_length != repeat_length) {
      repeat = 0;
      repeat_length = new_length;
    }
    const int old_repeat = repeat;
    // Two symbols 17 with extra values 7 and 0 give first 0 + 7 + 3 = 10, then ((10 - 2) << 3) + 0
    // + 3 = 67. The second one therefore writes only the difference, 57 zeros.
    if (repeat > 0) repeat = (repeat - 2) << extra_bits;
    repeat += static_cast<int>(ReadSectionBits(br, extra_bits)) + 3;
    const int delta = repeat - old_repeat;
    // Must come before the memset, which would otherwise run past code_lengths.
    VORPEX_CHECK_READ(symbol + delta <= alphabet_size);
    memset(code_lengths + symbol, repeat_length, delta);
    symbol += delta;
    if (repeat_length != 0) space -= delta << (15 - repeat_length);
  }
  // Space is positive when the alphabet ran out first and negative when the lengths claim too
  // much; both are refused, as the lookup builder needs a complete code.
  VORPEX_CHECK_READ(space == 0);
  memset(code_lengths + symbol, 0, alphabet_size - symbol);
  return true;
}

bool ReadPrefixCode(PrefixLookupEntry* table, int alphabet_size,
                    SectionBitReader* br) {
  VORPEX_CHECK_READ(alphabet_size >= 1 && alphabet_size <= kMaxContextMapAlphabet);
  uint8_t lengths[kMaxContextMapAlphabet] = {};
  VORPEX_CHECK_READ(SectionCheckpoint(br));
  // Form 1 lists up to four symbols directly. The other values, 0, 2 and 3, say how many leading
  // entries of kCodeLengthOrder are skipped and keep length 0.
  const uint32_t form = ReadSectionBits(br, 2);
  if (form == 1) {
    const int num = static_cast<int>(ReadSectionBits(br, 2)) + 1;
    const int alphabet_bits = BitLength(static_cast<uint32_t>(alphabet_size - 1));
    uint32_t symbols[4];
    for (int i = 0; i < num; ++i) {
      // The width can express values beyond the alphabet, and the remainder folds them back: for 5
      // symbols 3 bits are read, and 7 becomes 2.
      symbols[i] = ReadSectionBits(br, alphabet_bits) % alphabet_size;
    }
    const uint32_t tree_select = num == 4 ? ReadSectionBits(br, 1) : 0;
    for (int i = 0; i < num; ++i) {
      for (int j = i + 1; j < num; ++j) {
        // A repeated symbol would overwrite its own length and leave the code incomplete.
        VORPEX_CHECK_READ(symbols[i] != symbols[j]);
      }
    }
    // The lengths by number of symbols are 1; 1 1; 1 2 2; and for four either 2 2 2 2 or, with
    // tree_select, 1 2 3 3. From two symbols up each set is a complete code.
    for (int i = 0; i < num; ++i) lengths[symbols[i]] = 2;
    lengths[symbols[0]] = 1;
    if (num == 2) lengths[symbols[1]] = 1;
    if (num == 4) {
      if (tree_select) {
        lengths[symbols[2]] = 3;
        lengths[symbols[3]] = 3;
      } else {
        lengths[symbols[0]] = 2;
      }
    }
  } else {
    const PrefixLookupEntry* length_code = GetStaticLookups().code_length_length;
    uint8_t cl[kNumCodeLengthSymbols] = {};
    // Free space in units of a 5-bit code. Once it is used up, the remaining entries are not in
    // the stream and stay 0.
    int space = 32;
    int count = 0;
    for (int i = static_cast<int>(form); i < kNumCodeLengthSymbols && space > 0; ++i) {
      const uint32_t v = DecodePrefixSymbol(length_code, kPrefixRootBits, br);
      cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
      if (v != 0) {
        space -= 32 >> v;
        ++count;
      }
    }
    // One code alone may leave space unused, since it is looked up with zero bits; several codes
    // must fill the space exactly.
    VORPEX_CHECK_READ(count == 1 || space == 0);
    VORPEX_CHECK_READ(ReadCodeLengths(cl, alphabet_size, lengths, br));
  }
  uint16_t counts[16] = {};
  for (int s = 0; s < alphabet_size; ++s) ++counts[lengths[s]];
  return BuildPrefixLookup(table, kPrefixRootBits, lengths, alphabet_size,
                           counts) != 0;
}

// Each value is a position in a list of recently used values. The input 2, 2, 0, 1 gives 2, 1, 1,
// 2. A step at position k reorders only positions 0 to k, so inputs below some bound give outputs
// below the same bound.
void UndoMoveToFront(uint8_t* map, size_t size) {
  uint8_t list[256];
  for (int i = 0; i < 256; ++i) list[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t k = map[i];
    const uint8_t v = list[k];
    map[i] = v;
    if (k > 0) {
      memmove(list + 1, list, k);
      list[0] = v;
    }
  }
}

bool ReadContextMap(int num_histograms, size_t size, uint8_t* map,
                    SectionBitReader* br) {
  // With one histogram the map carries no bits at all.
  if (num_histograms < 2) {
    memset(map, 0, size);
    return true;
  }
  int max_run_prefix = 0;
  if (ReadSectionBits(br, 1)) {
    max_run_prefix = static_cast<int>(ReadSectionBits(br, 4)) + 1;
  }
  PrefixLookupEntry table[kPrefixLookupSize];
  VORPEX_CHECK_READ(ReadPrefixCode(table, num_histograms + max_run_prefix, br));
  for (size_t i = 0; i < size;) {
    VORPEX_CHECK_READ(SectionCheckpoint(br));
    const uint32_t s = DecodePrefixSymbol(table, kPrefixRootBits, br);
    if (s == 0) {
      map[i++] = 0;
    } else if (s <= static_cast<uint32_t>(max_run_prefix)) {
      // Symbol s stands for 2^s to 2^(s+1) - 1 zeros: s = 3 with extra bits 5 gives 13. The run is
      // checked against the room left before it is written.
      const size_t run = (size_t{1} << s) + ReadSectionBits(br, s);
      VORPEX_CHECK_READ(run <= size - i);
      memset(map + i, 0, run);
      i += run;
    } else {
      // Below num_histograms: the alphabet ends at num_histograms +
      // max_run_prefix.
      map[i++] = static_cast<uint8_t>(s - max_run_prefix);
    }
  }
  if (ReadSectionBits(br, 1)) UndoMoveToFront(map, size);
  return true;
}

int ReadHistogramLength(SectionBitReader* br) {
  return static_cast<int>(DecodePrefixSymbol(
             GetStaticLookups().histogram_length, kPrefixRootBits, br)) +
         kMinHistogramLength;
}

bool DecodeCounts(int precision_bits, int length, int32_t* counts,
                  SectionBitReader* br) {
  VORPEX_CHECK_READ(SectionCheckpoint(br));
  for (int i = 0; i < length; ++i) counts[i] = 0;
  const int32_t table_size = int32_t{1} << precision_bits;
  if (ReadSectionBits(br, 1)) {
    const uint32_t two_symbols = ReadSectionBits(br, 1);
    const int alphabet_bits = BitLength(static_cast<uint32_t>(length - 1));
    const uint32_t s0 = ReadSectionBits(br, alphabet_bits) % length;
    if (!two_symbols) {
      counts[s0] = table_size;
      return true;
    }
    const uint32_t s1 = ReadSectionBits(br, alphabet_bits) % length;
    // Equal symbols would make the second store replace the first, and the sum would no longer be
    // table_size.
    VORPEX_CHECK_READ(s1 != s0);
    const int32_t v = static_cast<int32_t>(ReadSectionBits(br, precision_bits));
    counts[s0] = v;
    counts[s1] = table_size - v;
    return true;
  }
  const int num = ReadHistogramLength(br);
  VORPEX_CHECK_READ(num <= length);
  const PrefixLookupEntry* log_code = GetStaticLookups().log_count;
  int log_counts[kAlphabetSize];
  int omitted = 0;
  for (int i = 0; i < num; ++i) {
    log_counts[i] = static_cast<int>(DecodePrefixSymbol(log_code, kPrefixRootBits, br));
    // The strict comparison picks the first of equal maxima. This entry's count is not in the
    // stream, so the choice must be settled before any of the count bits below are read.
    if (log_counts[i] > log_counts[omitted]) omitted = i;
  }
  int32_t total = 0;
  for (int i = 0; i < num; ++i) {
    const int o = log_counts[i];
    if (i == omitted || o == 0) continue;
    if (o == 1) {
      counts[i] = 1;
    } else {
      // Only the upper bits of a count are stored. For o = 6, 3 bits are read and the count is 32
      // + 4 * v, from 32 to 60; for o = 2, it is 2 or 3.
      const int bits = o >> 1;
      const int32_t v = static_cast<int32_t>(ReadSectionBits(br, bits));
      counts[i] = (int32_t{1} << (o - 1)) + (v << ((o - 1) - bits));
    }
    total += counts[i];
  }
  // Strictly less, so the omitted symbol gets at least 1. If all logarithms are 0, symbol 0 takes
  // the whole table.
  VORPEX_CHECK_READ(total < table_size);
  counts[omitted] = table_size - total;
  return true;
}

bool ReadRansDecodeTable(RansDecodeTable* table, int length,
                         SectionBitReader* br) {
  int32_t counts[kAlphabetSize];
  VORPEX_CHECK_READ(length <= kAlphabetSize);
  VORPEX_CHECK_READ(DecodeCounts(kRansPrecisionBits, length, counts, br));
  uint32_t slot = 0;
  for (int i = 0; i < length; ++i) {
    const uint32_t freq = static_cast<uint32_t>(counts[i]);
    // Comparing with what remains keeps slot at or below kRansPrecision, so the subtraction cannot
    // wrap.
    VORPEX_CHECK_READ(freq <= kRansPrecision - slot);
    SetRansDecodeSymbol(table, i, slot, freq);
    slot += freq;
  }
  // Symbols past the length never own a slot.
  for (int i = length; i < kAlphabetSize; ++i) SetRansDecodeSymbol(table, i, slot, 0);
  return slot == kRansPrecision;
}

// Results go into state as they are read, so a failure can leave it partly filled.
bool ReadHistogramSection(const uint8_t* content, size_t size,
                          DecompressMode mode, DecompressionState* state,
                          JpegImage* image, uint32_t* sizes) {
  SectionBitReader br;
  InitSectionBitReader(&br, content, size);
  const size_t num_components = image->components.size();
  state->context_size_codes.resize(num_components);
  uint32_t num_groups = static_cast<uint32_t>(num_components);
  for (size_t c = 0; c < num_components; ++c) {
    // Never fails for the four components a header can give; it keeps any
    // count of them inside the reader's bounds.
    VORPEX_CHECK_READ(SectionCheckpoint(&br));
    uint32_t code = ReadSectionBits(&br, 3);
    // Keeps the stored code, and the index into kAcContextCount, within 0..6.
    if (code == 7) code = 6;
    state->context_size_codes[c] = static_cast<int32_t>(code);
    num_groups += static_cast<uint32_t>(kAcContextCount[code]);
  }
  uint32_t num_histograms = 1;
  if (ReadSectionBits(&br, 1)) {
    const uint32_t k = ReadSectionBits(&br, 3);
    // The ranges join without gaps: k = 0 gives 2, k = 1 gives 3 or 4, k = 2 gives 5 to 8, up to
    // 256 for k = 7. Map entries thus fit in a byte.
    num_histograms = k == 0 ? 2 : (1u << k) + ReadSectionBits(&br, k) + 1;
  }
  // This mode needs only the two sizes; the context map and the rANS tables in state are left
  // untouched.
  if (mode == kDecodeHistogramSizes) {
    if (sizes != nullptr) {
      sizes[0] = num_groups;
      sizes[1] = num_histograms;
    }
    return true;
  }
  state->context_map.resize(size_t{kContextsPerGroup} * num_groups);
  VORPEX_CHECK_READ(ReadContextMap(static_cast<int>(num_histograms),
                                   state->context_map.size(),
                                   state->context_map.data(), &br));
  // Each histogram takes at least 7 bits, and a checkpoint fails once the
  // position is more than 55 bits past the end: when the last histogram
  // cannot start in time, refuse before allocating all the tables.
  const uint64_t min_position =
      SectionBitPosition(br) + 7 * uint64_t{num_histograms - 1};
  VORPEX_CHECK_READ(min_position <= 8 * uint64_t{size} + 55);
  state->rans_tables.resize(num_histograms);
  for (RansDecodeTable& table : state->rans_tables) {
    VORPEX_CHECK_READ(ReadRansDecodeTable(&table, kAlphabetSize, &br));
  }
  return true;
}

bool ReadHistogramSectionChecked(const uint8_t* content, size_t size,
                                 DecompressMode mode,
                                 DecompressionState* state, JpegImage* image,
                                 uint32_t* sizes) {
  if (image->components.empty() || size == 0) return false;
  return ReadHistogramSection(content, size, mode, state, image, sizes);
}

}  // namespace vorpex
