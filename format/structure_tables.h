// Tables of the structure section that its writer and reader share.
#ifndef VORPEX_FORMAT_STRUCTURE_TABLES_H_
#define VORPEX_FORMAT_STRUCTURE_TABLES_H_

#include <cstdint>

namespace vorpex {

// One ITU-T T.81 Annex K table, sentinel code included: length_counts[i]
// codes of length i, then `symbols` ending with the sentinel 256.
struct StandardHuffmanTable {
  int32_t length_counts[17];
  int32_t symbol_count;  // 13 (DC) or 163 (AC), the sentinel included
  int32_t symbols[163];
};

// [class][index]: DC index 0 is K.4 (chrominance), 1 is K.3 (luminance);
// AC index 0 is K.5 (luminance), 1 is K.6 (chrominance).
extern const StandardHuffmanTable kStandardHuffmanTables[2][2];
// Starting lists of the symbol rank code.
extern const uint8_t kDcSymbolOrder[16];
extern const uint8_t kAcSymbolOrder[256];

}  // namespace vorpex

#endif  // VORPEX_FORMAT_STRUCTURE_TABLES_H_
