/*
 * Holds the ten compiled-in parameter sets and copies one into the library state when
 * preprocessor_select_sensor gets its index. flagChipInfo packs the fields of State().params into
 * one 32-bit word, so the word follows whichever set was last selected or fixed at load, and
 * DecodeChipInfo unpacks it again.
 */
#include "params.h"

#include "cpl.h"
#include "library_state.h"
#include "variant.h"

namespace fpm {

// {index, floating, pixel cancel, coating, threshold select, rows, cols, chip type}
const PplibParamSet kParamSets[kParamSetCount] = {
    {0, 1, 0, 4, 800, 88, 108, 0},  {1, 1, 0, 4, 300, 64, 176, 6},  {2, 1, 0, 4, 300, 54, 176, 7},
    {3, 1, 0, 4, 400, 112, 132, 2}, {4, 1, 0, 0, 600, 60, 128, 1},  {5, 1, 0, 0, 800, 88, 108, 8},
    {6, 1, 0, 0, 600, 64, 176, 4},  {7, 1, 0, 4, 800, 80, 80, 9},   {8, 1, 1, 0, 600, 60, 128, 1},
    {9, 1, 0, 4, 800, 64, 120, 0},
};

uint32_t flagChipInfo() {
    const PplibParamSet& p = State().params;
    // Coating is masked with 4 but not shifted, so the table's 0 or 4 lands on bit 2 as it is. Set
    // 1 gives 1 + 4 + (6 << 3) + (64 << 14) + (176 << 23) = 1477443637.
    return (static_cast<uint32_t>(p.isFloating) & 1u) | ((static_cast<uint32_t>(p.pixelCancel) & 1u) << 1) |
           (static_cast<uint32_t>(p.isCoating) & 4u) | ((static_cast<uint32_t>(p.chipType) & 0x3Fu) << 3) |
           ((static_cast<uint32_t>(p.sensorRow) & 0x1FFu) << 14) |
           ((static_cast<uint32_t>(p.sensorCol) & 0x1FFu) << 23);
}

ChipInfo DecodeChipInfo(uint32_t flag) {
    ChipInfo info;
    info.floating = static_cast<int32_t>(flag & 1u);
    info.pixelCancel = static_cast<int32_t>((flag >> 1) & 1u);
    info.coating = static_cast<int32_t>(flag & 4u);
    info.chipType = static_cast<int32_t>((flag >> 3) & 0x3Fu);
    info.rows = static_cast<int32_t>((flag >> 14) & 0x1FFu);
    // No mask is needed here: shifting a 32-bit word right by 23 leaves only the 9 column bits.
    info.cols = static_cast<int32_t>(flag >> 23);
    return info;
}

}  // namespace fpm

#if !FPM_OLDER_VERSION
extern "C" int32_t preprocessor_select_sensor(int32_t index) {
    // A negative index is refused like one of 10 or more.
    if (index < 0 || index >= fpm::kParamSetCount) {
        FPM_LOGE("preprocessor_init: unsuported sensor type\n");
        return FP_MATCHER_BAD_PARAM;
    }
    fpm::State().params = fpm::kParamSets[index];
    fpm::State().paramsInitialised = true;
    FPM_LOGD("PPLIB: param index %d", static_cast<int>(index));
    return FP_MATCHER_OK;
}
#endif
