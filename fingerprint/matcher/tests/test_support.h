// What the matcher's tests share.
#ifndef FPM_TEST_SUPPORT_H
#define FPM_TEST_SUPPORT_H

#include <cstdint>
#include <random>

#include "fp_matcher.h"

namespace fpm_test {

// The chip word of a sensor: chip type in bits 3-8, rows in 14-22, columns in 23-31.
inline uint32_t ChipWord(int32_t chipType, int32_t rows, int32_t cols) {
    return static_cast<uint32_t>(chipType) << 3 | static_cast<uint32_t>(rows) << 14 |
           static_cast<uint32_t>(cols) << 23;
}

// kr, b (every entry) and the frame number from a pattern.
inline void FillCalibration(CalibParam* c, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int32_t i = 0; i < FP_MATCHER_MAX_PIXELS; ++i) {
        c->kr[i] = static_cast<int16_t>(rng());
        c->b[i] = static_cast<int16_t>(rng());
    }
    c->frameNumber = static_cast<int32_t>(rng());
}

}  // namespace fpm_test

#endif
