// The two versions of the matching library: pellorfp carries this one,
// pellorapp an older one. Everything they differ in is in this table, picked at
// compile time by FPM_OLDER_VERSION (0 or 1); both define the same C names, so
// a program links exactly one of them.
#ifndef FPM_VARIANT_H
#define FPM_VARIANT_H

#include <cstddef>
#include <cstdint>

#ifndef FPM_OLDER_VERSION
#define FPM_OLDER_VERSION 0
#endif

namespace fpm {

// One row of newTemp's chip-type table.
struct ChipTypeRow {
    int32_t chipType;
    int32_t points;  // points per impression (maxPoints and maxPointsAlloc)
    int32_t cap;     // most impressions a template may hold
    int32_t family;  // familyFlagA and familyFlagB
};

struct Variant {
    const char* versionText;
    const ChipTypeRow* chipTypes;
    size_t chipTypeCount;
    ChipTypeRow otherChipTypes;  // every type the table does not list (chipType unused)
    // Chip types that recognition compares; the others never match.
    const int32_t* recognisedChipTypes;
    size_t recognisedCount;
    // Chip types whose decisions exist, keyed chip type × 1000 + stage.
    const int32_t* decisionChipTypes;
    size_t decisionCount;
    bool portabilityLogs;      // whether the cpl_ functions log their refusals
    bool refusesFloatFormats;  // the log function logs a format with %f or %. unformatted
};

const Variant& ThisVariant();

// The row of the chip-type table for `chipType`.
ChipTypeRow ChipTypeInfo(int32_t chipType);
bool RecognisesChipType(int32_t chipType);
bool HasDecisionsFor(int32_t chipType);

}  // namespace fpm

#endif
