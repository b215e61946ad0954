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
// pellorapp's sensor is chip type 63, which the recognition's chip-type list
// lacks: as listed pellorapp could never match. It is compared with the
// decisions of chip type 1, whose points per impression and impression cap
// are the same.
constexpr int32_t kRecognised[] = {1, 4, 5, 8, 63};
constexpr DecisionTables kDecisions[] = {{1, 1}, {8, 8}, {63, 1}};
// pellorapp's sensor, fixed: chip word 0x3B1101F9 (floating, no pixel cancel,
// no coating, 68 rows, 118 columns, chip type 63) with threshold select 600,
// the value of the uncoated sets.
constexpr PplibParamSet kFixedParams = {0, 1, 0, 0, 600, 68, 118, 63};
constexpr Variant kVariant = {"Corvel_v_2.01.26", kChipTypes, sizeof kChipTypes / sizeof kChipTypes[0],
                              kOtherChipTypes, kRecognised, sizeof kRecognised / sizeof kRecognised[0],
                              kDecisions, sizeof kDecisions / sizeof kDecisions[0], &kFixedParams, false, true};
#else
constexpr int32_t kRecognised[] = {1, 4, 5, 8};
constexpr DecisionTables kDecisions[] = {{1, 1}, {8, 8}};
constexpr Variant kVariant = {"Corvel_v_2.02.06", kChipTypes, sizeof kChipTypes / sizeof kChipTypes[0],
                              kOtherChipTypes, kRecognised, sizeof kRecognised / sizeof kRecognised[0],
                              kDecisions, sizeof kDecisions / sizeof kDecisions[0], nullptr, true, false};
#endif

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
    for (size_t i = 0; i < kVariant.recognisedCount; ++i) {
        if (kVariant.recognisedChipTypes[i] == chipType) return true;
    }
    return false;
}

int32_t DecisionTablesOf(int32_t chipType) {
    for (size_t i = 0; i < kVariant.decisionCount; ++i) {
        if (kVariant.decisionChipTypes[i].chipType == chipType) return kVariant.decisionChipTypes[i].tablesOf;
    }
    return -1;
}

}  // namespace fpm
