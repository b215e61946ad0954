// Coverage regions: per sensor row, the first and last column covered.
#ifndef FPM_REGION_H
#define FPM_REGION_H

#include <cstdint>

#include "records.h"

namespace fpm {

// Allocates the two row arrays and empties every row (start = cols, end = 0).
// 0, 0x80000002 for a null region or negative size, 0x80000004 (nothing
// held) when an array cannot be allocated.
int32_t RegionInit(CoverageRegion* region, int32_t rows, int32_t cols);
// Releases the two arrays (null-safe).
void RegionRelease(CoverageRegion* region);

}  // namespace fpm

#endif
