#include "format/histogram_codes.h"

namespace vorpex {

// Lengths that are rarely used come last, so that a complete code-length
// code can stop before them.
const uint8_t kCodeLengthOrder[kNumCodeLengthSymbols] = {
    1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};

const StaticCodeField kCodeLengthLengthCode[6] = {
    {0, 2}, {7, 4}, {3, 3}, {2, 2}, {1, 2}, {15, 4}};

// Lengths 8, 8, 6, 6, 6, 5, 4, 3, 3, 3, 3, 3, 3, 4, 5, 7: the canonical
// code, bit-reversed for the least-significant-first packer.
const StaticCodeField kHistogramLengthCode[16] = {
    {127, 8}, {255, 8}, {15, 6}, {47, 6}, {31, 6}, {7, 5}, {3, 4}, {0, 3},
    {4, 3},   {2, 3},   {6, 3},  {1, 3},  {5, 3},  {11, 4}, {23, 5}, {63, 7}};

// Lengths 5, 4, 4, 4, 3, 3, 2, 3, 3, 6, 6, canonical and bit-reversed.
const StaticCodeField kLogCountCode[kMaxLogCount + 1] = {
    {15, 5}, {3, 4}, {11, 4}, {7, 4}, {2, 3}, {6, 3},
    {0, 2},  {1, 3}, {5, 3},  {31, 6}, {63, 6}};

}  // namespace vorpex
