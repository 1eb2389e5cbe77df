// The adaptive bit probability that the coefficient coders of both
// directions update in lockstep, and the constants of the shared word
// stream.
#ifndef VORPEX_FORMAT_BIT_MODEL_H_
#define VORPEX_FORMAT_BIT_MODEL_H_

#include <cstdint>
#include <cstring>

namespace vorpex {

// Components a frame may have, and so coder states a pass keeps.
constexpr int kMaxComponents = 4;
// Each context group owns one context index per magnitude context.
constexpr int kContextsPerGroup = 9;

// Symbols of the rANS alphabet of the DC and AC magnitudes.
constexpr int kAlphabetSize = 18;
// rANS precision: the normalised counts of a histogram sum to 1 << 10.
constexpr int kRansPrecisionBits = 10;
constexpr uint32_t kRansPrecision = 1u << kRansPrecisionBits;
// The state the encoder starts from and the decoder must end in.
constexpr uint32_t kRansStartState = 0x130000;

// prob ~ total / count is the probability of a 0 bit in 1/256 units; a 0
// adds 256 to total, a 1 adds 1.
struct AdaptiveBitModel {
  uint8_t prob;
  uint8_t count;
  uint16_t total;
};

struct RecipTable {
  uint16_t v[256];
};

constexpr RecipTable MakeRecipTable() {
  RecipTable t{};
  for (int n = 3; n < 256; ++n) t.v[n] = static_cast<uint16_t>(131072 / n);
  return t;
}

// floor(2^17 / n) for n >= 3, 0 below: the model update multiplies by it
// instead of dividing by count.
constexpr RecipTable kRecipTable = MakeRecipTable();

// The model as the 32-bit word that holds it in memory: one load, one add
// that moves count and total together (neither carries into the next
// field: count stays below 255, total below 2^16), one store.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int kModelProbShift = 24;
constexpr int kModelCountShift = 16;
constexpr int kModelTotalShift = 0;
#else
constexpr int kModelProbShift = 0;
constexpr int kModelCountShift = 8;
constexpr int kModelTotalShift = 16;
#endif
static_assert(sizeof(AdaptiveBitModel) == sizeof(uint32_t),
              "a model must pack into one word");

inline uint32_t LoadBitModel(const AdaptiveBitModel* m) {
  uint32_t word;
  std::memcpy(&word, m, sizeof(word));
  return word;
}

inline uint32_t BitModelProb(uint32_t word) {
  return (word >> kModelProbShift) & 0xFF;
}

// `word` is the model as loaded before the bit was coded: the coders load
// it once, before any store of theirs could be taken to change it.
inline void StoreUpdatedBitModel(AdaptiveBitModel* m, uint32_t word,
                                 uint32_t bit) {
  // count + 1, and total + 256 for a 0 bit or + 1 for a 1 bit.
  constexpr uint32_t kZeroStep = (1u << kModelCountShift) | (256u << kModelTotalShift);
  word += kZeroStep - bit * (255u << kModelTotalShift);
  const uint32_t count = (word >> kModelCountShift) & 0xFF;
  const uint32_t total = (word >> kModelTotalShift) & 0xFFFF;
  // Below 2^32: total < 2^16 and the reciprocal < 2^16.
  const uint32_t prob = (total * kRecipTable.v[count]) >> 17;
  if (count == 254) {
    word = (127u << kModelCountShift) | ((total >> 1) << kModelTotalShift);
  }
  word = (word & ~(0xFFu << kModelProbShift)) | (prob << kModelProbShift);
  std::memcpy(m, &word, sizeof(word));
}

inline void UpdateBitModel(AdaptiveBitModel* m, uint32_t bit) {
  StoreUpdatedBitModel(m, LoadBitModel(m), bit);
}

// The bit coder's interval step, the same in both directions: a 0 keeps
// [low, split], a 1 takes [split + 1, high].
inline uint32_t BitSplit(uint32_t low, uint32_t high, uint32_t word) {
  return low + static_cast<uint32_t>(
                   (static_cast<uint64_t>(high - low) * BitModelProb(word)) >> 8);
}

struct BitBounds {
  uint32_t low;
  uint32_t high;
};

// `masked`, a constant at every call: the bounds are selected with masks,
// free of branches, for a bit nothing branches on; else with ?:, which the
// compilers make a branch on the bit, sharing the caller's own branch.
inline BitBounds BoundsAfterBit(uint32_t low, uint32_t high, uint32_t split,
                                uint32_t bit, bool masked) {
  if (masked) {
    const uint32_t take_upper = 0u - bit;
    return {low + ((split + 1 - low) & take_upper),
            split + ((high - split) & take_upper)};
  }
  return {bit ? split + 1 : low, bit ? high : split};
}

}  // namespace vorpex

#endif  // VORPEX_FORMAT_BIT_MODEL_H_
