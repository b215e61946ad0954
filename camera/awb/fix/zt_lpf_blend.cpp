/*
 * Keeps a value that can be low-pass filtered or passed through. ZtUtilLpfPrm designs a unity-gain
 * Butterworth section and presets its state to x0. ZtUtilSetLpfMode presets the state again to the
 * held value when the filter is switched back on. ZtUtilCalcLpf filters or passes each sample;
 * ramp and blend helpers sit beside it.
 */
#include "zt_lpf_blend.h"

#include "zt_version.h"

namespace {

const ZtVersionRecord kZtUtilVersion = {
    "ZtUtil", "Lib", "", 1, 2, 9999, 690, "", 0x9999, 0x9999, 0x2016, 0x1026, 0x2031, {}};

}  // namespace

void ZtUtilLpfPrm(ZtUtilLpf* f, int32_t fs, int32_t fc, int32_t x0) {
    f->value = x0;
    f->mode = 1;
    ZtFixIirLpfSetCoef(&f->iir, fs, fc, kZtFixOne);
    ZtFixIirLpfSetZreg(&f->iir, f->z, x0);
}

int32_t ZtUtilSetLpfMode(ZtUtilLpf* f, int32_t mode) {
    if (mode != f->mode) {
        f->mode = mode;
        if (mode == 1) ZtFixIirLpfSetZreg(&f->iir, f->z, f->value);
    }
    return f->value;
}

int32_t ZtUtilCalcLpf(ZtUtilLpf* f, int32_t x) {
    f->value = f->mode == 1 ? ZtFixIirLpf(&f->iir, f->z, x) : x;
    return f->value;
}

int32_t ZtUtilLinearCollect(int32_t r, int32_t a, int32_t b) {
    return ZtFixMac2(a, r, b, ZtFixSub(kZtFixOne, r));
}

// Example: v = 1.5, lo = 1.0, hi = 3.0 gives ZtFixDiv(0x8000, 0x20000) = 0x4000, which is 0.25.
int32_t ZtUtilRamp(int32_t v, int32_t lo, int32_t hi) {
    if (v <= lo) return 0;
    if (v >= hi) return kZtFixOne;
    return ZtFixDiv(ZtFixSub(v, lo), ZtFixSub(hi, lo));
}

void ZtUtilGetVersion(uint16_t* out) { ZtVersionWords(kZtUtilVersion, out); }

void ZtUtilGetInternalVer(uint8_t* out) { ZtVersionRecordWrite(kZtUtilVersion, out); }
