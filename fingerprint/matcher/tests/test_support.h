// What the matcher's tests share.
#ifndef FPM_TEST_SUPPORT_H
#define FPM_TEST_SUPPORT_H

#include <cstdint>

namespace fpm_test {

// The chip word of a sensor: chip type in bits 3-8, rows in 14-22, columns in 23-31.
inline uint32_t ChipWord(int32_t chipType, int32_t rows, int32_t cols) {
    return static_cast<uint32_t>(chipType) << 3 | static_cast<uint32_t>(rows) << 14 |
           static_cast<uint32_t>(cols) << 23;
}

}  // namespace fpm_test

#endif
