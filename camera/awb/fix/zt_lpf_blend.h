// ZtUtil: a low-pass filter that can be switched to pass-through and back
// without a step, and a linear blend; both in 16.16 (zt_fix.h).
#ifndef CAMERA_AWB_ZT_LPF_BLEND_H
#define CAMERA_AWB_ZT_LPF_BLEND_H

#include <cstddef>
#include <cstdint>

#include "zt_fix.h"

// Switchable low-pass record (40 bytes).
struct ZtUtilLpf {
    int32_t mode;   // 1 filter on; any other value passes the input through
    int32_t value;  // the last output, or the last value set (16.16)
    ZtFixIir iir;
    int32_t z[2];
};
static_assert(sizeof(ZtUtilLpf) == 40 && offsetof(ZtUtilLpf, iir) == 8 && offsetof(ZtUtilLpf, z) == 32,
              "ZtUtilLpf");

// Butterworth low-pass for fs and fc (16.16) with unity gain, starting at x0
// and switched on.
void ZtUtilLpfPrm(ZtUtilLpf* f, int32_t fs, int32_t fc, int32_t x0);
// Changes the mode; switching the filter on presets it for the current value,
// so the output continues from there. Returns the current value.
int32_t ZtUtilSetLpfMode(ZtUtilLpf* f, int32_t mode);
// Filters (mode 1) or passes x; returns the new value.
int32_t ZtUtilCalcLpf(ZtUtilLpf* f, int32_t x);
// a * r + b * (1.0 - r).
int32_t ZtUtilLinearCollect(int32_t r, int32_t a, int32_t b);
// 0 at or below lo, 1.0 at or above hi, (v - lo) / (hi - lo) between.
int32_t ZtUtilRamp(int32_t v, int32_t lo, int32_t hi);

void ZtUtilGetVersion(uint16_t* out);
void ZtUtilGetInternalVer(uint8_t* out);

#endif
