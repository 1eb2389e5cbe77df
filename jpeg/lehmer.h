// Lehmer code of a permutation: element j is the rank of permutation[j]
// among the values no earlier element used. The coefficient order of a
// component travels in this form because its elements shrink towards zero.
#ifndef VORPEX_JPEG_LEHMER_H_
#define VORPEX_JPEG_LEHMER_H_

#include <cstdint>

namespace vorpex {

// A value that is no longer free (not a permutation) takes the count of all
// free values as its code.
void PermutationToLehmer(const int32_t* permutation, int32_t n, int32_t* code);

// A rank with no free value of that rank (negative or too large) yields 0
// and uses nothing up; the reader of the code decides what that means.
void LehmerToPermutation(const int32_t* code, int32_t n, int32_t* permutation);

// One step of each direction on a caller's list of `count` values, where a
// used entry holds -1. LehmerRankOf marks `value` used and returns the
// number of free entries before it (all free entries when it is not there).
// LehmerTakeAt marks the free entry of that rank used and returns its value
// (0 when there is none).
int32_t LehmerRankOf(int32_t value, int32_t* list, int32_t count);
int32_t LehmerTakeAt(int32_t rank, int32_t* list, int32_t count);

}  // namespace vorpex

#endif  // VORPEX_JPEG_LEHMER_H_
