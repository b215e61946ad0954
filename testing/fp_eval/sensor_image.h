// A SensorImage record over a caller's buffer, as the sensor driver fills it.
#ifndef FPM_TEST_SENSOR_IMAGE_H
#define FPM_TEST_SENSOR_IMAGE_H

#include <cstddef>
#include <cstdint>

#include "fp_matcher.h"

namespace fpm_test {

// `bits` 16 for a raw frame, 8 for an image; capacity is the buffer's size.
inline SensorImage MakeSensorImage(uint8_t* buffer, size_t bytes, int32_t rows, int32_t cols, uint8_t bits) {
    SensorImage s{};
    s.buffer = buffer;
    s.width = static_cast<int16_t>(cols);
    s.height = static_cast<int16_t>(rows);
    s.bits_per_pixels = bits;
    s.channels = 1;
    s.capacity = static_cast<uint32_t>(bytes);
    s.frame_count = 1;
    return s;
}

}  // namespace fpm_test

#endif
