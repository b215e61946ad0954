// ZtFix: the signed 32-bit 16.16 fixed-point arithmetic every layer of the
// white-balance library computes with (1.0 = 0x10000), bit for bit as the
// tuning tables and thresholds were calibrated against. Products and
// quotients are formed exactly in 64 bits and keep their low 32 bits; sums
// and differences wrap at 32 bits, so no input is undefined behaviour.
#ifndef CAMERA_AWB_ZT_FIX_H
#define CAMERA_AWB_ZT_FIX_H

#include <cstddef>
#include <cstdint>

constexpr int32_t kZtFixOne = 0x10000;

// a + b and a - b wrapping at 32 bits, as the target's adds do.
constexpr int32_t ZtFixAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t ZtFixSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// (a * b + 0.5) >> 16, rounding half up; the low 32 bits of the result.
int32_t ZtFixMul(int32_t a, int32_t b);
// a / b truncated toward zero; b = 0 gives 0x7FFFFFFF for a >= 0, else 0x80000000.
int32_t ZtFixDiv(int32_t a, int32_t b);
// Sums of products, each product rounded by ZtFixMul.
int32_t ZtFixMac2(int32_t a, int32_t b, int32_t c, int32_t d);
int32_t ZtFixMac3(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
int32_t ZtFixMac4(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h);

// 3 x 3 matrices are nine values in row order. The destination may be one of
// the sources. ZtFixMul3x3 returns the last element written.
int32_t ZtFixMul3x3(int32_t* dst, const int32_t* a, const int32_t* b);
void ZtFixMul3x1(int32_t* dst, const int32_t* m, const int32_t* v);
// 1 and the inverse; 0 when the determinant is exactly 0, with only the first
// column of cofactors written (destination elements 0, 3 and 6).
int32_t ZtFixMInv3x3(int32_t* dst, const int32_t* m);

// log2 |x|; x = 0 gives 0x80000000.
int32_t ZtFixLog2(int32_t x);
// 2^x; below -16.0 gives 0, from 15.0 on 0x7FFFFFFF.
int32_t ZtFixPow2(int32_t x);
// sqrt |x|.
int32_t ZtFixSqrt(int32_t x);
// Sine and cosine of an angle in radians.
int32_t ZtFixSin(int32_t a);
int32_t ZtFixCos(int32_t a);
// Series values for an angle in [0, pi/4].
int32_t ztFixSinCore(int32_t x);
int32_t ztFixCosCore(int32_t x);

// One second-order IIR section (24 bytes, all 16.16). The section adds
// a1 * w[n-1] + a2 * w[n-2] (signs folded in); its state is two words
// z[0] = w[n-1] and z[1] = w[n-2] that the caller keeps beside it.
struct ZtFixIir {
    int32_t gain;
    int32_t a1;
    int32_t a2;
    int32_t b0;
    int32_t b1;
    int32_t b2;
};
static_assert(sizeof(ZtFixIir) == 24 && offsetof(ZtFixIir, b0) == 12, "ZtFixIir");

// Section design for sampling frequency fs and cut-off fc (16.16 each):
// Butterworth low-pass and high-pass, first-order low-pass. `gain` is stored
// as given.
void ZtFixIirLpfSetCoef(ZtFixIir* iir, int32_t fs, int32_t fc, int32_t gain);
void ZtFixIirHpfSetCoef(ZtFixIir* iir, int32_t fs, int32_t fc, int32_t gain);
void ZtFixIir1LpfSetCoef(ZtFixIir* iir, int32_t fs, int32_t fc, int32_t gain);
// Presets the state so that a constant input x gives the output x (for a
// unity-gain low-pass); returns the preset word.
int32_t ZtFixIirLpfSetZreg(const ZtFixIir* iir, int32_t* z, int32_t x);
// One direct-form-II step; returns the output.
int32_t ZtFixIirLpf(const ZtFixIir* iir, int32_t* z, int32_t x);

// Version words (0x0201, revision) and the 64-byte version record.
void ZtFixGetVersion(uint16_t* out);
void ZtFixGetInternalVer(uint8_t* out);

// The tables, exposed for the tests that recompute them.
// gsqLog2Tbl[i] = floor(65536 * log2 i), entry 0 = 0.
extern const int32_t gsqLog2Tbl[1025];
// floor(2^21 / sqrt i), entry 0 = 0; entries 256 to 1024 are read.
extern const int32_t gsqFixRsqrtSeedTbl[1025];
// floor(2^24 * 2^(2^-(k+1))): 2^(1/2), 2^(1/4), ... 2^(1/65536) in 8.24.
extern const int32_t gsqFixPow2FracTbl[16];

#endif
