/*
 * Turns a permutation into its Lehmer code and back, either whole or one step at a time on a list
 * the caller keeps. All four functions walk a list in which used entries become -1 and count only
 * the rest, so a code can be undone only by taking its elements in the order they were made.
 */
#include "jpeg/lehmer.h"

#include <vector>

namespace vorpex {

// n is 64 for every caller, so a linear walk per element is cheaper than
// any tree.
void PermutationToLehmer(const int32_t* permutation, int32_t n, int32_t* code) {
  if (n <= 0) return;
  std::vector<int32_t> free_values(n);
  for (int32_t i = 0; i < n; ++i) free_values[i] = i;
  // For {2, 0, 1}, the 2 has two free values before it, then 0 and 1 have none, which gives {2, 0,
  // 0}.
  for (int32_t j = 0; j < n; ++j) {
    const int32_t value = permutation[j];
    int32_t rank = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (free_values[i] == -1) continue;
      if (free_values[i] == value) {
        free_values[i] = -1;
        break;
      }
      ++rank;
    }
    code[j] = rank;
  }
}

void LehmerToPermutation(const int32_t* code, int32_t n, int32_t* permutation) {
  if (n <= 0) return;
  std::vector<int32_t> free_values(n);
  for (int32_t i = 0; i < n; ++i) free_values[i] = i;
  for (int32_t j = 0; j < n; ++j) {
    int32_t rank = code[j];
    permutation[j] = 0;
    if (rank < 0) continue;
    for (int32_t i = 0; i < n; ++i) {
      if (free_values[i] == -1) continue;
      if (rank == 0) {
        permutation[j] = free_values[i];
        free_values[i] = -1;
        break;
      }
      --rank;
    }
  }
}

int32_t LehmerRankOf(int32_t value, int32_t* list, int32_t count) {
  int32_t rank = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Tested before the match, so asking for -1 can't hit a used entry.
    if (list[i] == -1) continue;
    if (list[i] == value) {
      list[i] = -1;
      break;
    }
    ++rank;
  }
  return rank;
}

int32_t LehmerTakeAt(int32_t rank, int32_t* list, int32_t count) {
  if (rank < 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i] == -1) continue;
    if (rank == 0) {
      const int32_t value = list[i];
      list[i] = -1;
      return value;
    }
    --rank;
  }
  return 0;
}

}  // namespace vorpex
