// The sensor's broken level: defective pixels that belong to clusters, from a
// raw frame and the last base frame (both 16-bit, no finger on the sensor).
#ifndef FPM_BROKEN_LEVEL_H
#define FPM_BROKEN_LEVEL_H

#include <cstdint>

namespace fpm {

// Deviation limits in raw units: without coating and with it.
constexpr int32_t kBrokenLimitUncoated = 700;
constexpr int32_t kBrokenLimitCoated = 300;

// raw and base hold rows x cols little-endian 16-bit pixels (rows and cols
// from `chipInfo`); map receives rows x cols bytes: 0 for each counted pixel,
// 1 elsewhere; *level the count. 0, 0x80000002 for a null argument or a
// chip word without pixels, 0x80000004 when the work area cannot be
// allocated (nothing written).
int32_t SensorBrokenLevelCalc(const uint8_t* raw, const uint8_t* base, uint8_t* map, int32_t* level,
                              uint32_t chipInfo, int32_t reserved);

}  // namespace fpm

#endif
