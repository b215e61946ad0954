/*
 * Fixed-point arithmetic for Q8 affine transforms: saturating cross products and determinants, a
 * quotient that falls back to doubles for numerators too large to scale in 64 bits, composition
 * renormalized to a pure rotation, and inversion through the determinant. CrossDifference and
 * ScaledQuotient also build the Q10 inverse that WarpImage samples with.
 */
#include "transform.h"

#include <cmath>

#include "fixed_math.h"

namespace fpm {
namespace {

constexpr int64_t kInt32Min = INT32_MIN;
constexpr int64_t kInt32Max = INT32_MAX;

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(v < kInt32Min ? kInt32Min : (v > kInt32Max ? kInt32Max : v)); }

// floor((x + y) / 256) for two products of 32-bit words, whose sum may just
// pass 64 bits: halve each first, carrying their low bits.
int64_t SumShift8(int64_t x, int64_t y) { return ((x >> 1) + (y >> 1) + (((x & 1) + (y & 1)) >> 1)) >> 7; }

}  // namespace

int64_t CrossDifference(int64_t x, int64_t y, int64_t u, int64_t v) {
    const int64_t p = x * y;
    const int64_t q = u * v;
    int64_t out;
    // Overflow needs p and q of opposite signs, so the sign of p tells which end to saturate to.
    if (__builtin_sub_overflow(p, q, &out)) return p > 0 ? INT64_MAX : INT64_MIN;
    return out;
}

int64_t Determinant(const Transform& t) { return CrossDifference(t.a, t.d, t.b, t.c); }

int32_t ScaledQuotient(int64_t num, int32_t shift, int64_t den) {
    // Below 2^(62 - shift), num * 2^shift stays under 2^62; for shift 16 that is |num| < 2^46.
    const int64_t limit = INT64_C(1) << (62 - shift);
    if (num > -limit && num < limit) {
        // Truncates toward zero; the identity's entry 256 with shift 16 over det 65536 gives 256.
        return Clamp32(num * (INT64_C(1) << shift) / den);
    }
    // Only words no real impression yields get here; doubles keep them finite.
    const double q = std::ldexp(static_cast<double>(num), shift) / static_cast<double>(den);
    if (q >= static_cast<double>(kInt32Max)) return INT32_MAX;
    if (q <= static_cast<double>(kInt32Min)) return INT32_MIN;
    return static_cast<int32_t>(q);
}

void ComposeTransform(const Transform& f, const Transform& s, Transform* out) {
    // Row of f times column of s, taken back from Q16 to Q8.
    const int64_t a = SumShift8(int64_t{f.a} * s.a, int64_t{f.b} * s.c);
    const int64_t b = SumShift8(int64_t{f.a} * s.b, int64_t{f.b} * s.d);
    const int64_t c = SumShift8(int64_t{f.c} * s.a, int64_t{f.d} * s.c);
    const int64_t d = SumShift8(int64_t{f.c} * s.b, int64_t{f.d} * s.d);
    const int64_t tx = f.tx + SumShift8(int64_t{f.a} * s.tx, int64_t{f.b} * s.ty);
    const int64_t ty = f.ty + SumShift8(int64_t{f.c} * s.tx, int64_t{f.d} * s.ty);
    int64_t p = (a + d) / 2;
    int64_t q = (c - b) / 2;
    // Only the ratio of p and q matters: bring huge ones below 2^31 so that
    // p^2 + q^2 fits 64 bits.
    while (p >= (INT64_C(1) << 31) || p <= -(INT64_C(1) << 31) || q >= (INT64_C(1) << 31) ||
           q <= -(INT64_C(1) << 31)) {
        p /= 2;
        q /= 2;
    }
    const int64_t n = static_cast<int64_t>(IntSqrt64(static_cast<uint64_t>(p * p + q * q)));
    Transform r;
    if (n == 0) {
        r.a = r.d = kQ8One;
        r.b = r.c = 0;
    } else {
        // Dividing by n strips scale: composing two doublings gives a = d = 1024, so p = n = 1024
        // and a = (262144 + 512) / 1024 = 256.
        r.a = r.d = static_cast<int32_t>((256 * p + n / 2) / n);
        r.b = static_cast<int32_t>((n / 2 - 256 * q) / n);
        r.c = -r.b;
    }
    r.tx = Clamp32(tx);
    r.ty = Clamp32(ty);
    *out = r;
}

void InvertTransform(const Transform& t, Transform* out) {
    const int64_t det = Determinant(t);
    if (det == 0) {
        *out = t;
        return;
    }
    Transform r;
    r.a = ScaledQuotient(t.d, 16, det);
    r.b = ScaledQuotient(-int64_t{t.b}, 16, det);
    r.c = ScaledQuotient(-int64_t{t.c}, 16, det);
    r.d = ScaledQuotient(t.a, 16, det);
    // This is -(d tx - b ty) / det, back in the units of tx; the identity yields -tx.
    r.tx = ScaledQuotient(CrossDifference(t.b, t.ty, t.d, t.tx), 8, det);
    r.ty = ScaledQuotient(CrossDifference(t.c, t.tx, t.a, t.ty), 8, det);
    *out = r;
}

}  // namespace fpm
