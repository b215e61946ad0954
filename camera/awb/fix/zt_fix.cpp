#include "zt_fix.h"

#include "zt_version.h"

namespace {

// 16.16 constants of the formulas below.
constexpr int32_t kLog2E = 94548;           // 65536 / ln 2
constexpr int32_t kFourOverPi = 83443;      // 4 / pi
constexpr int32_t kPiOver4Q24 = 13176794;   // pi / 4 in 8.24
constexpr int32_t kHalfPi = 102943;         // pi / 2, 16.16 truncated
constexpr int32_t kPi = 205887;
constexpr int32_t kThreeHalfPi = 308830;
constexpr int32_t kTwoPi = 411774;
constexpr int32_t kSixteenPi = 3294198;     // 16 pi: w = pi fc / fs is formed as (fc * 16 pi / fs) >> 4
constexpr int32_t kSqrt2 = 92681;

// |x| for the magnitude functions: 0x80000000 has none in 32 bits and counts
// as 0x7FFFFFFF.
int32_t Magnitude(int32_t x) {
    if (x == INT32_MIN) return INT32_MAX;
    return x < 0 ? -x : x;
}

// x << n for a non-negative x that stays below 2^31.
int32_t ShiftLeft(int32_t x, int32_t n) {
    return static_cast<int32_t>(static_cast<uint32_t>(x) << n);
}

const ZtVersionRecord kZtFixVersion = {
    "ZtFix", "Lib", "", 1, 2, 9999, 690, "", 0x9999, 0x9999, 0x2016, 0x1026, 0x2031, {}};

}  // namespace

int32_t ZtFixMul(int32_t a, int32_t b) {
    // The product is below 2^62 in magnitude, so adding the half cannot overflow.
    return static_cast<int32_t>((static_cast<int64_t>(a) * b + 0x8000) >> 16);
}

int32_t ZtFixDiv(int32_t a, int32_t b) {
    if (b == 0) return a >= 0 ? INT32_MAX : INT32_MIN;
    // |a * 65536| is below 2^48: the 64-bit quotient never overflows.
    return static_cast<int32_t>(static_cast<int64_t>(a) * 65536 / b);
}

int32_t ZtFixMac2(int32_t a, int32_t b, int32_t c, int32_t d) {
    return ZtFixAdd(ZtFixMul(a, b), ZtFixMul(c, d));
}

int32_t ZtFixMac3(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return ZtFixAdd(ZtFixMac2(a, b, c, d), ZtFixMul(e, f));
}

int32_t ZtFixMac4(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h) {
    return ZtFixAdd(ZtFixMac2(a, b, c, d), ZtFixMac2(e, f, g, h));
}

int32_t ZtFixMul3x3(int32_t* dst, const int32_t* a, const int32_t* b) {
    int32_t out[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = ZtFixMac3(a[3 * r], b[c], a[3 * r + 1], b[3 + c], a[3 * r + 2], b[6 + c]);
        }
    }
    for (int i = 0; i < 9; ++i) dst[i] = out[i];
    return dst[8];
}

void ZtFixMul3x1(int32_t* dst, const int32_t* m, const int32_t* v) {
    int32_t out[3];
    for (int r = 0; r < 3; ++r) out[r] = ZtFixMac3(m[3 * r], v[0], m[3 * r + 1], v[1], m[3 * r + 2], v[2]);
    for (int r = 0; r < 3; ++r) dst[r] = out[r];
}

int32_t ZtFixMInv3x3(int32_t* dst, const int32_t* m) {
    // Adjugate over determinant; the determinant is expanded along the first
    // row, whose cofactors form the adjugate's first column.
    auto cofactor = [](int32_t p, int32_t q, int32_t r, int32_t s) { return ZtFixSub(ZtFixMul(p, q), ZtFixMul(r, s)); };
    int32_t adj[9];
    adj[0] = cofactor(m[4], m[8], m[5], m[7]);
    adj[3] = cofactor(m[5], m[6], m[3], m[8]);
    adj[6] = cofactor(m[3], m[7], m[4], m[6]);
    const int32_t det = ZtFixMac3(m[0], adj[0], m[1], adj[3], m[2], adj[6]);
    if (det == 0) {
        dst[0] = adj[0];
        dst[3] = adj[3];
        dst[6] = adj[6];
        return 0;
    }
    adj[1] = cofactor(m[2], m[7], m[1], m[8]);
    adj[2] = cofactor(m[1], m[5], m[2], m[4]);
    adj[4] = cofactor(m[0], m[8], m[2], m[6]);
    adj[5] = cofactor(m[2], m[3], m[0], m[5]);
    adj[7] = cofactor(m[1], m[6], m[0], m[7]);
    adj[8] = cofactor(m[0], m[4], m[1], m[3]);
    const int32_t inverse_det = ZtFixDiv(kZtFixOne, det);
    for (int i = 0; i < 9; ++i) dst[i] = ZtFixMul(adj[i], inverse_det);
    return 1;
}

int32_t ZtFixLog2(int32_t x) {
    if (x == 0) return INT32_MIN;
    // Normalise the magnitude into [0x2000000, 0x3FFFFFF]: then m >> 16 is a
    // table index 512 to 1023 and m = 2^-e |x|.
    int32_t m = Magnitude(x);
    int32_t e;
    if (m <= 0x3FFFFFF) {
        e = 1;
        do {
            --e;
            m *= 2;
        } while (m <= 0x3FFFFFF);
        m /= 2;
    } else {
        e = 0;
        do {
            ++e;
            m /= 2;
        } while (m > 0x3FFFFFF);
    }
    const int32_t i = m >> 16;
    const int32_t f = m & 0xFFFF;
    int32_t result = gsqLog2Tbl[i];
    if (f != 0) {
        // log2(1 + f / (65536 i)) taken as its tangent at 0.
        result += ZtFixDiv(ZtFixMul(kLog2E, f), i * 65536);
    }
    return result + static_cast<int16_t>(e) * 65536;
}

int32_t ZtFixPow2(int32_t x) {
    if (x == 0) return kZtFixOne;
    if (x < -16 * kZtFixOne) return 0;
    if (x >= 15 * kZtFixOne) return INT32_MAX;
    // The fraction's bits, high to low, each multiply by its power of two.
    // The fraction is that of the two's complement: -1.5 = -2 + 0.5.
    int32_t r = kZtFixOne;
    for (int k = 15; k >= 0; --k) {
        if ((static_cast<uint32_t>(x) >> k) & 1u) r = (ZtFixMul(r, gsqFixPow2FracTbl[15 - k]) + 128) >> 8;
    }
    const int32_t n = x >> 16;
    return n >= 0 ? ShiftLeft(r, n) : static_cast<int32_t>(static_cast<uint32_t>(r) >> -n);
}

int32_t ZtFixSqrt(int32_t x) {
    if (x == 0) return 0;
    // Normalise the magnitude by powers of 4 into [0x1000000, 0x3FFFFFF], so
    // that |x| = m 4^n and sqrt |x| = sqrt(m) 2^n.
    int32_t m = Magnitude(x);
    int32_t n = 0;
    if (m <= 0x3FFFFFF) {
        int32_t multiplications = 0;
        do {
            ++multiplications;
            m *= 4;
        } while (m <= 0x3FFFFFF);
        m /= 4;
        n = -(multiplications - 1);
    } else {
        do {
            ++n;
            m /= 4;
        } while (m > 0x3FFFFFF);
    }
    // d = 1 / sqrt(m) in 16.16 from the seed, refined by one Newton-Raphson
    // step unless m falls on a table entry.
    const int32_t s = gsqFixRsqrtSeedTbl[(m + 0x8000) >> 16];
    int32_t d;
    if ((m & 0xFFFF) == 0) {
        d = (s + 16) >> 5;
    } else {
        const int32_t t = ZtFixMul((ZtFixMul(m, s) + 16) >> 5, s);
        int32_t u = 0x600000 - t;
        if (u < 0) u = 0;
        d = (ZtFixMul((u + 16) >> 5, s) + 16) >> 6;
    }
    const int32_t y = ZtFixMul(m, d);
    if (n > 0) return ShiftLeft(y, n);
    if (n < 0) return y >> -n;
    return y;
}

int32_t ztFixSinCore(int32_t x) {
    const int32_t x2 = ZtFixMul(x, x);
    const int32_t x3 = ZtFixMul(x, x2);
    const int32_t x5 = ZtFixMul(x3, x2);
    const int32_t x7 = ZtFixMul(x5, x2);
    // x - x^3/3! + x^5/5! - x^7/7!
    return ZtFixSub(ZtFixAdd(ZtFixSub(x, ZtFixMul(x3, 10923)), ZtFixMul(x5, 546)), ZtFixMul(x7, 13));
}

int32_t ztFixCosCore(int32_t x) {
    const int32_t x2 = ZtFixMul(x, x);
    const int32_t x4 = ZtFixMul(x2, x2);
    const int32_t x6 = ZtFixMul(x4, x2);
    // 1 - x^2/2! + x^4/4! - x^6/6!
    return ZtFixSub(ZtFixAdd(ZtFixSub(kZtFixOne, x2 >> 1), ZtFixMul(x4, 2730)), ZtFixMul(x6, 91));
}

namespace {

int32_t Signed(int32_t v, int32_t sign) { return sign < 0 ? ZtFixSub(0, v) : v; }

// The sine of an angle theta in [0, 2 pi) by its octant, from the series on
// [0, pi/4]; the result is negated for a negative sign.
using ZtFixOctantFunc = int32_t (*)(int32_t theta, int32_t sign);
const ZtFixOctantFunc fpAriaFunc[8] = {
    [](int32_t t, int32_t s) { return Signed(ztFixSinCore(t), s); },
    [](int32_t t, int32_t s) { return Signed(ztFixCosCore(ZtFixSub(kHalfPi, t)), s); },
    [](int32_t t, int32_t s) { return Signed(ztFixCosCore(ZtFixSub(t, kHalfPi)), s); },
    [](int32_t t, int32_t s) { return Signed(ztFixSinCore(ZtFixSub(kPi, t)), s); },
    [](int32_t t, int32_t s) { return Signed(ZtFixSub(0, ztFixSinCore(ZtFixSub(t, kPi))), s); },
    [](int32_t t, int32_t s) { return Signed(ZtFixSub(0, ztFixCosCore(ZtFixSub(kThreeHalfPi, t))), s); },
    [](int32_t t, int32_t s) { return Signed(ZtFixSub(0, ztFixCosCore(ZtFixSub(t, kThreeHalfPi))), s); },
    [](int32_t t, int32_t s) { return Signed(ZtFixSub(0, ztFixSinCore(ZtFixSub(kTwoPi, t))), s); },
};

}  // namespace

int32_t ZtFixSin(int32_t a) {
    const int32_t sign = a < 0 ? -1 : 1;
    // |0x80000000| wraps to itself, as the target's negation does.
    const int32_t magnitude = a < 0 ? ZtFixSub(0, a) : a;
    // The angle in octants, modulo 8 octants (low 19 bits).
    const int32_t b = ZtFixMul(magnitude, kFourOverPi) & 0x7FFFF;
    const int32_t octant = b >> 16;
    const int32_t theta = ZtFixMul(b, kPiOver4Q24) >> 8;
    return fpAriaFunc[octant](theta, sign);
}

int32_t ZtFixCos(int32_t a) {
    if (a == 0) return kZtFixOne;
    return ZtFixSin(ZtFixAdd(a, kHalfPi));
}


namespace {

// w = pi fc / fs and K = tan w, the pre-warped frequency of the bilinear design.
int32_t PrewarpedK(int32_t fs, int32_t fc) {
    const int32_t w = ZtFixDiv(ZtFixMul(fc, kSixteenPi), fs) >> 4;
    return ZtFixDiv(ZtFixSin(w), ZtFixCos(w));
}

// The feedback of the Butterworth section and its normaliser
// n = 1 / (K^2 + sqrt2 K + 1), shared by the low-pass and high-pass designs.
int32_t ButterworthFeedback(ZtFixIir* iir, int32_t k, int32_t* k2_out) {
    const int32_t k2 = ZtFixMul(k, k);
    const int32_t s = ZtFixMul(kSqrt2, k);
    const int32_t n = ZtFixDiv(kZtFixOne, ZtFixAdd(ZtFixAdd(k2, s), kZtFixOne));
    iir->a1 = ZtFixMul(ZtFixSub(2 * kZtFixOne, ZtFixAdd(k2, k2)), n);
    iir->a2 = ZtFixMul(ZtFixSub(ZtFixSub(s, k2), kZtFixOne), n);
    *k2_out = k2;
    return n;
}

}  // namespace

void ZtFixIirLpfSetCoef(ZtFixIir* iir, int32_t fs, int32_t fc, int32_t gain) {
    int32_t k2;
    const int32_t n = ButterworthFeedback(iir, PrewarpedK(fs, fc), &k2);
    iir->b0 = ZtFixMul(k2, n);
    iir->b1 = ZtFixMul(ZtFixAdd(k2, k2), n);
    iir->b2 = iir->b0;
    iir->gain = gain;
}

void ZtFixIirHpfSetCoef(ZtFixIir* iir, int32_t fs, int32_t fc, int32_t gain) {
    int32_t k2;
    const int32_t n = ButterworthFeedback(iir, PrewarpedK(fs, fc), &k2);
    iir->b0 = ZtFixMul(kZtFixOne, n);
    iir->b1 = ZtFixSub(0, ZtFixAdd(iir->b0, iir->b0));
    iir->b2 = iir->b0;
    iir->gain = gain;
}

void ZtFixIir1LpfSetCoef(ZtFixIir* iir, int32_t fs, int32_t fc, int32_t gain) {
    const int32_t k = PrewarpedK(fs, fc);
    const int32_t one_plus_k = ZtFixAdd(kZtFixOne, k);
    iir->a1 = ZtFixDiv(ZtFixSub(kZtFixOne, k), one_plus_k);
    iir->a2 = 0;
    iir->b0 = ZtFixDiv(k, one_plus_k);
    iir->b1 = iir->b0;
    iir->b2 = 0;
    iir->gain = gain;
}

int32_t ZtFixIirLpfSetZreg(const ZtFixIir* iir, int32_t* z, int32_t x) {
    // At rest w = x / (b0 + b1 + b2) for a unity-gain low-pass, whose
    // b0 + b1 + b2 = 1 - a1 - a2.
    const int32_t b_sum = ZtFixAdd(ZtFixAdd(iir->b0, iir->b1), iir->b2);
    const int32_t w = ZtFixMul(ZtFixAdd(ZtFixDiv(ZtFixAdd(iir->a1, iir->a2), b_sum), kZtFixOne), x);
    z[0] = w;
    z[1] = w;
    return w;
}

int32_t ZtFixIirLpf(const ZtFixIir* iir, int32_t* z, int32_t x) {
    const int32_t w = ZtFixMac3(x, kZtFixOne, z[0], iir->a1, z[1], iir->a2);
    const int32_t y = ZtFixMac3(z[0], iir->b1, z[1], iir->b2, w, iir->b0);
    z[1] = z[0];
    z[0] = w;
    return ZtFixMul(y, iir->gain);
}

void ZtFixGetVersion(uint16_t* out) { ZtVersionWords(kZtFixVersion, out); }

void ZtFixGetInternalVer(uint8_t* out) { ZtVersionRecordWrite(kZtFixVersion, out); }
