// The one float-to-integer conversion of the libraries for values that may be
// out of range or not a number. It gives what the 32-bit ARM conversion
// instruction gives, on every host: truncation toward zero, NaN to 0, values
// beyond the range clamped to its ends. A plain cast of such values is
// undefined in C++ and differs between x86 and ARM.
#ifndef IMAGING_INTERNAL_SATURATE_INT_H
#define IMAGING_INTERNAL_SATURATE_INT_H

#include <cstdint>

// Floats widen to double exactly, so this serves both.
inline int32_t SaturateToInt32(double v) {
    if (v != v) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

// |v| as a signed 32-bit value: |INT32_MIN| does not fit and clamps to
// INT32_MAX instead of wrapping back to INT32_MIN.
inline int32_t SaturatingMagnitude(int32_t v) {
    const int64_t m = v < 0 ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
}

#endif
