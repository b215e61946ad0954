// What the calibration's two stored forms share: their little-endian fields
// and the initial values.
#ifndef FPM_CALIDATA_COMMON_H
#define FPM_CALIDATA_COMMON_H

#include <cstdint>

#include "fp_matcher.h"

namespace fpm {

// kr 0x2000 and b 0 for the first n pixels, frame number 0.
inline void ResetCalibration(CalibParam* c, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        c->kr[i] = 0x2000;
        c->b[i] = 0;
    }
    c->frameNumber = 0;
}

inline void PutArray(uint8_t* out, const int16_t* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(values[i]);
        out[2 * i] = static_cast<uint8_t>(v & 0xFFu);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

inline void GetArray(const uint8_t* in, int16_t* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        values[i] = static_cast<int16_t>(static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
    }
}

inline void PutU32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t GetU32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace fpm

#endif
