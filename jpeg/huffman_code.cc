/*
 * Turns symbol counts into code lengths, and code lengths into either canonical codes or a
 * run-length coded list. BuildLimitedHuffmanTree fills the depth array that DepthsToCodes and
 * WriteCodeLengthsRle take as input. Tree nodes live in one vector and refer to children by index.
 * The run helpers append to two parallel arrays through one shared cursor.
 */
#include "jpeg/huffman_code.h"

#include <algorithm>
#include <vector>

namespace vorpex {
namespace {

// Must exceed the real counts and their sums, so that a cursor resting on a sentinel loses the
// comparison.
constexpr uint32_t kSentinelCount = 0xFFFFFFFFu;

bool CompareTreeNodes(const HuffmanTreeNode& a, const HuffmanTreeNode& b) {
  return a.count < b.count;
}

// Recurses into left children and loops down the right ones; a negative left marks a leaf.
void AssignDepths(const HuffmanTreeNode& node, const HuffmanTreeNode* pool,
                  uint8_t* depth, uint8_t level) {
  const HuffmanTreeNode* p = &node;
  while (p->left >= 0) {
    ++level;
    AssignDepths(pool[p->left], pool, depth, level);
    p = &pool[p->right_or_symbol];
  }
  depth[p->right_or_symbol] = level;
}

void ReverseByteRange(uint8_t* bytes, size_t start, size_t end) {
  std::reverse(bytes + start, bytes + end);
}

void Append(uint8_t symbol, uint8_t extra, size_t* pos, uint8_t* symbols,
            uint8_t* extra_bits) {
  symbols[*pos] = symbol;
  extra_bits[*pos] = extra;
  ++*pos;
}

void EmitRepeatedLength(uint8_t previous, uint8_t value, size_t reps,
                        size_t* pos, uint8_t* symbols, uint8_t* extra_bits) {
  // Code 16 repeats the previous length, so a new value has to appear once as a literal first.
  if (value != previous) {
    Append(value, 0, pos, symbols, extra_bits);
    --reps;
  }
  if (reps == 7) {
    // One 16 of 6 beats 3 + 3 + one literal.
    Append(value, 0, pos, symbols, extra_bits);
    Append(16, 3, pos, symbols, extra_bits);
    return;
  }
  if (reps < 3) {
    for (size_t i = 0; i < reps; ++i) Append(value, 0, pos, symbols, extra_bits);
    return;
  }
  // Each further 16 extends the run as a base-4 digit with an offset. For 10 repeats: 7 gives
  // digit 3, then (7 >> 2) - 1 = 0 gives digit 0, sent as 0, 3.
  reps -= 3;
  const size_t start = *pos;
  for (;;) {
    Append(16, static_cast<uint8_t>(reps & 3), pos, symbols, extra_bits);
    if (reps < 4) break;
    reps = (reps >> 2) - 1;
  }
  // Digits came out least significant first; the reader wants them the
  // other way round.
  ReverseByteRange(symbols, start, *pos);
  ReverseByteRange(extra_bits, start, *pos);
}

void EmitZeroLengthRun(size_t reps, size_t* pos, uint8_t* symbols,
                       uint8_t* extra_bits) {
  // One 17 covers at most 10 zeros. A literal plus a 17 needs fewer extra bits than two 17s.
  if (reps == 11) {
    Append(0, 0, pos, symbols, extra_bits);
    Append(17, 7, pos, symbols, extra_bits);
    return;
  }
  if (reps < 3) {
    for (size_t i = 0; i < reps; ++i) Append(0, 0, pos, symbols, extra_bits);
    return;
  }
  // Same scheme in base 8: 20 zeros leave 17, giving digits 1 and 1.
  reps -= 3;
  const size_t start = *pos;
  for (;;) {
    Append(17, static_cast<uint8_t>(reps & 7), pos, symbols, extra_bits);
    if (reps < 8) break;
    reps = (reps >> 3) - 1;
  }
  ReverseByteRange(symbols, start, *pos);
  ReverseByteRange(extra_bits, start, *pos);
}

}  // namespace

void BuildLimitedHuffmanTree(const uint32_t* counts, size_t n, int depth_limit,
                             uint8_t* depth) {
  std::vector<HuffmanTreeNode> tree;
  // Each retry doubles the floor under the counts, which evens them out and flattens the tree. The
  // limit must allow enough codes for the used symbols, or the loop cannot succeed.
  for (uint32_t count_limit = 1;; count_limit *= 2) {
    tree.clear();
    tree.reserve(2 * n + 1);
    for (size_t i = n; i-- > 0;) {
      if (counts[i] == 0) continue;
      tree.push_back({std::max(counts[i], count_limit), -1,
                      static_cast<int16_t>(i)});
    }
    const size_t m = tree.size();
    if (m == 0) return;  // no caller does this; there is nothing to code
    // A lone symbol would sit at the root with length 0, so it is given length 1.
    if (m == 1) {
      depth[tree[0].right_or_symbol] = 1;
      return;
    }
    // Stable: among equal counts the higher symbol stays first and so ends
    // deepest, which the JPEG writer needs for its reserved symbol.
    std::stable_sort(tree.begin(), tree.end(), CompareTreeNodes);
    const HuffmanTreeNode sentinel = {kSentinelCount, -1, -1};
    tree.push_back(sentinel);
    tree.push_back(sentinel);

    // Leaves from the front, inner nodes from behind the first sentinel;
    // both runs are sorted, so the two cheapest nodes are at the cursors.
    size_t i = 0;
    // Inner nodes start on the second sentinel, which the first parent overwrites.
    size_t j = m + 1;
    for (size_t k = m - 1; k > 0; --k) {
      const size_t left = tree[i].count <= tree[j].count ? i++ : j++;
      const size_t right = tree[i].count <= tree[j].count ? i++ : j++;
      // The parent replaces the trailing sentinel and a new one follows, so the inner run stays
      // terminated.
      HuffmanTreeNode& parent = tree.back();
      parent.count = tree[left].count + tree[right].count;
      parent.left = static_cast<int16_t>(left);
      parent.right_or_symbol = static_cast<int16_t>(right);
      tree.push_back(sentinel);
    }
    // The m - 1 inner nodes end at 2m - 1, the root: with two leaves it is index 3.
    AssignDepths(tree[2 * m - 1], tree.data(), depth, 0);

    const uint8_t max_depth = *std::max_element(depth, depth + n);
    // A retry overwrites the same entries, so depth needs no clearing.
    if (max_depth <= depth_limit) return;
  }
}

void DepthsToCodes(const uint8_t* depth, size_t n, uint16_t* codes) {
  static const uint8_t kReversedNibble[16] = {0, 8, 4, 12, 2, 10, 6, 14,
                                              1, 9, 5, 13, 3, 11, 7, 15};
  uint16_t counts[16] = {0};
  for (size_t i = 0; i < n; ++i) ++counts[depth[i] & 15];
  uint16_t next_code[16] = {0};
  // Starts at 2 so that the unused symbols in counts[0] do not shift the codes. Lengths 1, 2, 2
  // give 0, 10, 11, stored reversed as 0, 1, 3.
  for (int len = 2; len < 16; ++len) {
    next_code[len] =
        static_cast<uint16_t>((next_code[len - 1] + counts[len - 1]) << 1);
  }
  for (size_t i = 0; i < n; ++i) {
    const int len = depth[i];
    if (len == 0) continue;
    uint32_t bits = next_code[len & 15]++;
    uint32_t reversed = kReversedNibble[bits & 15];
    for (int done = 4; done < len; done += 4) {
      bits >>= 4;
      reversed = (reversed << 4) | kReversedNibble[bits & 15];
    }
    // Drops the padding that came from reversing whole nibbles.
    codes[i] = static_cast<uint16_t>(reversed >> ((-len) & 3));
  }
}

void WriteCodeLengthsRle(const uint8_t* depth, size_t n, size_t* pos,
                         uint8_t* symbols, uint8_t* extra_bits) {
  if (n == 0) return;
  size_t length = n;
  while (length > 0 && depth[length - 1] == 0) --length;
  // Trailing zeros are left out; an all-zero input appends nothing.
  if (length == 0) return;

  // Runs pay off only for long alphabets with enough long runs in them.
  bool use_zero_runs = false;
  bool use_value_runs = false;
  if (n > 50) {
    size_t total_zero = 0, runs_zero = 1, total_value = 0, runs_value = 1;
    for (size_t i = 0; i < length;) {
      const uint8_t value = depth[i];
      size_t reps = 1;
      while (i + reps < length && depth[i + reps] == value) ++reps;
      if (value == 0 && reps >= 3) {
        total_zero += reps;
        ++runs_zero;
      } else if (value != 0 && reps >= 4) {
        total_value += reps;
        ++runs_value;
      }
      i += reps;
    }
    // The run counters start at 1, so a single run of zeros must be at least 5 long to count.
    use_zero_runs = total_zero > 2 * runs_zero;
    use_value_runs = total_value > 2 * runs_value;
  }

  // RFC 7932 sets 8 as the initial previous length, so leading 8s can be repeated without a
  // literal.
  uint8_t previous = 8;
  for (size_t i = 0; i < length;) {
    const uint8_t value = depth[i];
    size_t reps = 1;
    if ((value == 0 && use_zero_runs) || (value != 0 && use_value_runs)) {
      while (i + reps < length && depth[i + reps] == value) ++reps;
    }
    if (value == 0) {
      EmitZeroLengthRun(reps, pos, symbols, extra_bits);
    } else {
      EmitRepeatedLength(previous, value, reps, pos, symbols, extra_bits);
      // Zeros do not update this, since 16 refers to the last non-zero length.
      previous = value;
    }
    i += reps;
  }
}

}  // namespace vorpex
