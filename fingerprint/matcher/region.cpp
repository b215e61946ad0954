/*
 * Sets up and tears down a CoverageRegion, which holds one start and one end column per row.
 * RegionInit marks every row empty, with start at cols and end at 0, so any real span narrows both
 * bounds. RegionRelease frees both arrays and nulls the pointers, so a second release does
 * nothing.
 */
#include "region.h"

#include "cpl.h"

namespace fpm {

int32_t RegionInit(CoverageRegion* region, int32_t rows, int32_t cols) {
    if (region == nullptr || rows < 0 || cols < 0) return kErrNull;
    const uint32_t bytes = static_cast<uint32_t>(rows) * sizeof(int32_t);
    auto* start = static_cast<int32_t*>(FPM_MALLOC(bytes, 0));
    auto* end = static_cast<int32_t*>(FPM_MALLOC(bytes, 0));
    // On a partial failure the array that did allocate is freed, so the region holds nothing.
    if (start == nullptr || end == nullptr) {
        if (start != nullptr) cpl_free(start);
        if (end != nullptr) cpl_free(end);
        region->rowStart = nullptr;
        region->rowEnd = nullptr;
        return kErrNoMemory;
    }
    for (int32_t r = 0; r < rows; ++r) {
        start[r] = cols;
        end[r] = 0;
    }
    region->firstRow = 0;
    region->lastRow = rows - 1;
    region->rowStart = start;
    region->rowEnd = end;
    return kOk;
}

void RegionRelease(CoverageRegion* region) {
    if (region == nullptr) return;
    if (region->rowStart != nullptr) cpl_free(region->rowStart);
    if (region->rowEnd != nullptr) cpl_free(region->rowEnd);
    region->rowStart = nullptr;
    region->rowEnd = nullptr;
}

}  // namespace fpm
