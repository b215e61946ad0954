// The compiled-in preprocessing parameter sets and the chip word composed from
// the selected one.
#ifndef FPM_PARAMS_H
#define FPM_PARAMS_H

#include <cstdint>

#include "records.h"

namespace fpm {

constexpr int32_t kParamSetCount = 10;
extern const PplibParamSet kParamSets[kParamSetCount];

// Bit 0 floating, bit 1 pixel cancel, bit 2 coating, bits 3-8 chip type, bits
// 14-22 sensor rows, bits 23-31 sensor columns, of the selected set (0 before
// one is selected).
uint32_t flagChipInfo();

struct ChipInfo {
    int32_t floating;
    int32_t pixelCancel;
    int32_t coating;  // 0 or 4
    int32_t chipType;
    int32_t rows;
    int32_t cols;
};
ChipInfo DecodeChipInfo(uint32_t flag);

// Chip types 1, 4, 5 and 8: the second extraction variant ("A"), a 4-pixel
// comparison border, and the GSC gates.
constexpr bool UsesVariantA(int32_t chipType) {
    return chipType == 1 || chipType == 4 || chipType == 5 || chipType == 8;
}

}  // namespace fpm

#endif
