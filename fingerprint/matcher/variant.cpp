#include "variant.h"

namespace fpm {
namespace {

// Both versions list these; only the newer one knows chip type 8.
constexpr ChipTypeRow kChipTypes[] = {
    {0, 170, 40, 1}, {2, 170, 30, 1}, {3, 180, 15, 1}, {4, 170, 40, 0}, {6, 170, 40, 1},
    {7, 170, 40, 1}, {62, 170, 40, 1}, {63, 160, 50, 1},
#if !FPM_OLDER_VERSION
    {8, 160, 30, 0},
#endif
};
constexpr ChipTypeRow kOtherChipTypes = {-1, 160, 50, 0};

#if FPM_OLDER_VERSION
// pellorapp's sensor is chip type 63; the older version compares it as well.
constexpr int32_t kRecognised[] = {1, 4, 5, 8, 63};
constexpr int32_t kDecisions[] = {1, 8, 63};
constexpr Variant kVariant = {"Corvel_v_2.01.26", kChipTypes, sizeof kChipTypes / sizeof kChipTypes[0],
                              kOtherChipTypes, kRecognised, sizeof kRecognised / sizeof kRecognised[0],
                              kDecisions, sizeof kDecisions / sizeof kDecisions[0], false, true};
#else
constexpr int32_t kRecognised[] = {1, 4, 5, 8};
constexpr int32_t kDecisions[] = {1, 8};
constexpr Variant kVariant = {"Corvel_v_2.02.06", kChipTypes, sizeof kChipTypes / sizeof kChipTypes[0],
                              kOtherChipTypes, kRecognised, sizeof kRecognised / sizeof kRecognised[0],
                              kDecisions, sizeof kDecisions / sizeof kDecisions[0], true, false};
#endif

bool Listed(const int32_t* list, size_t count, int32_t value) {
    for (size_t i = 0; i < count; ++i) {
        if (list[i] == value) return true;
    }
    return false;
}

}  // namespace

const Variant& ThisVariant() { return kVariant; }

ChipTypeRow ChipTypeInfo(int32_t chipType) {
    for (size_t i = 0; i < kVariant.chipTypeCount; ++i) {
        if (kVariant.chipTypes[i].chipType == chipType) return kVariant.chipTypes[i];
    }
    ChipTypeRow row = kVariant.otherChipTypes;
    row.chipType = chipType;
    return row;
}

bool RecognisesChipType(int32_t chipType) {
    return Listed(kVariant.recognisedChipTypes, kVariant.recognisedCount, chipType);
}

bool HasDecisionsFor(int32_t chipType) {
    return Listed(kVariant.decisionChipTypes, kVariant.decisionCount, chipType);
}

}  // namespace fpm
