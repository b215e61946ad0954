// The two versions of the matching library: pellorfp carries this one,
// pellorapp an older one. Everything they differ in is in this table, picked at
// compile time by FPM_OLDER_VERSION (0 or 1); both define the same C names, so
// a program links exactly one of them.
#ifndef FPM_VARIANT_H
#define FPM_VARIANT_H

#include <cstddef>
#include <cstdint>

#include "records.h"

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

// Decisions are keyed chip type × 1000 + stage; a chip type may borrow
// another's tables.
struct DecisionTables {
    int32_t chipType;
    int32_t tablesOf;
};

struct Variant {
    const char* versionText;
    const ChipTypeRow* chipTypes;
    size_t chipTypeCount;
    ChipTypeRow otherChipTypes;  // every type the table does not list (chipType unused)
    // Chip types that recognition compares; the others never match.
    const int32_t* recognisedChipTypes;
    size_t recognisedCount;
    // Chip types with decisions, each with the chip type whose tables it uses.
    const DecisionTables* decisionChipTypes;
    size_t decisionCount;
    // The preprocessing parameters fixed at build, or null when the service
    // selects a set (preprocessor_select_sensor).
    const PplibParamSet* fixedParams;
    bool portabilityLogs;      // whether the cpl_ functions log their refusals
    bool refusesFloatFormats;  // the log function logs a format with %f or %. unformatted
};

const Variant& ThisVariant();

// The row of the chip-type table for `chipType`.
ChipTypeRow ChipTypeInfo(int32_t chipType);
bool RecognisesChipType(int32_t chipType);
// The chip type whose decision tables `chipType` uses, or -1 when it has none.
int32_t DecisionTablesOf(int32_t chipType);

}  // namespace fpm

#endif
