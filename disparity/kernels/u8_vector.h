// Sixteen unsigned bytes processed at once, for the minimum/maximum kernels
// (filters and median networks), the 2x downscale and the colour hole fill's
// pixel runs and disc totals. SSE2 on x86, NEON on
// ARM, and a plain per-lane fallback elsewhere; all three give the same bytes.
// The kernels' instruction-set code lives here only.
//
// The kernels keep a scalar loop as their reference and run these vectors only
// where a whole block of 16 fits; tests compare the two paths.
#ifndef DISPARITY_KERNELS_U8_VECTOR_H
#define DISPARITY_KERNELS_U8_VECTOR_H

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace u8vec {

constexpr int32_t kLanes = 16;

// The byte of a 16-bit window sum s scaled by k = high * 2^16 + low (22-bit
// fixed point): t = s * high + ((s * low) >> 16), then (t + 32) >> 6, for sums
// whose t stays below 2^16 - 32 (the box means' windows up to 15 x 15).
inline uint8_t ScaledMean(uint16_t s, uint16_t high, uint16_t low) {
    const uint16_t t = static_cast<uint16_t>(s * high + static_cast<uint16_t>((static_cast<uint32_t>(s) * low) >> 16));
    return static_cast<uint8_t>((t + 32) >> 6);
}

#if defined(__SSE2__)
struct V {
    __m128i v;
};
inline V Load(const uint8_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void Store(uint8_t* p, V a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline V Min(V a, V b) { return {_mm_min_epu8(a.v, b.v)}; }
inline V Max(V a, V b) { return {_mm_max_epu8(a.v, b.v)}; }
inline V Mean2x2(const uint8_t* a, const uint8_t* b) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i two = _mm_set1_epi16(2);
    // Sums of horizontal byte pairs, 16 bits each.
    auto pairs = [&](const uint8_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
    };
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(pairs(a), pairs(b)), two), 2);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(pairs(a + 16), pairs(b + 16)), two), 2);
    return {_mm_packus_epi16(lo, hi)};
}
inline V Splat(uint8_t a) { return {_mm_set1_epi8(static_cast<char>(a))}; }
inline V And(V a, V b) { return {_mm_and_si128(a.v, b.v)}; }
inline V AbsDiff(V a, V b) { return {_mm_or_si128(_mm_subs_epu8(a.v, b.v), _mm_subs_epu8(b.v, a.v))}; }
inline V NonZero(V a) {
    return {_mm_xor_si128(_mm_cmpeq_epi8(a.v, _mm_setzero_si128()), _mm_set1_epi8(-1))};
}
inline V AtMost(V a, V limit) { return {_mm_cmpeq_epi8(_mm_subs_epu8(a.v, limit.v), _mm_setzero_si128())}; }
inline uint32_t Sum(V a) {
    const __m128i s = _mm_sad_epu8(a.v, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}
inline V ScaledMeans(const uint16_t* sums, uint16_t high, uint16_t low) {
    const __m128i h = _mm_set1_epi16(static_cast<int16_t>(high));
    const __m128i l = _mm_set1_epi16(static_cast<int16_t>(low));
    const __m128i half = _mm_set1_epi16(32);
    auto eight = [&](const uint16_t* p) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, h), _mm_mulhi_epu16(s, l));
        return _mm_srli_epi16(_mm_add_epi16(t, half), 6);
    };
    return {_mm_packus_epi16(eight(sums), eight(sums + 8))};
}
#elif defined(__ARM_NEON)
struct V {
    uint8x16_t v;
};
inline V Load(const uint8_t* p) { return {vld1q_u8(p)}; }
inline void Store(uint8_t* p, V a) { vst1q_u8(p, a.v); }
inline V Min(V a, V b) { return {vminq_u8(a.v, b.v)}; }
inline V Max(V a, V b) { return {vmaxq_u8(a.v, b.v)}; }
inline V Mean2x2(const uint8_t* a, const uint8_t* b) {
    const uint16x8_t lo = vpadalq_u8(vpaddlq_u8(vld1q_u8(a)), vld1q_u8(b));
    const uint16x8_t hi = vpadalq_u8(vpaddlq_u8(vld1q_u8(a + 16)), vld1q_u8(b + 16));
    return {vcombine_u8(vrshrn_n_u16(lo, 2), vrshrn_n_u16(hi, 2))};  // (sum + 2) >> 2
}
inline V Splat(uint8_t a) { return {vdupq_n_u8(a)}; }
inline V And(V a, V b) { return {vandq_u8(a.v, b.v)}; }
inline V AbsDiff(V a, V b) { return {vabdq_u8(a.v, b.v)}; }
inline V NonZero(V a) { return {vtstq_u8(a.v, a.v)}; }
inline V AtMost(V a, V limit) { return {vcleq_u8(a.v, limit.v)}; }
inline uint32_t Sum(V a) {
    const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(a.v)));
    return static_cast<uint32_t>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
}
inline V ScaledMeans(const uint16_t* sums, uint16_t high, uint16_t low) {
    auto eight = [&](const uint16_t* p) {
        const uint16x8_t s = vld1q_u16(p);
        const uint16x8_t lowPart = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(s), low), 16),
                                                vshrn_n_u32(vmull_n_u16(vget_high_u16(s), low), 16));
        return vrshrn_n_u16(vaddq_u16(vmulq_n_u16(s, high), lowPart), 6);  // (t + 32) >> 6
    };
    return {vcombine_u8(eight(sums), eight(sums + 8))};
}
#else
struct V {
    uint8_t b[kLanes];
};
inline V Load(const uint8_t* p) {
    V r;
    std::copy(p, p + kLanes, r.b);
    return r;
}
inline void Store(uint8_t* p, V a) { std::copy(a.b, a.b + kLanes, p); }
inline V Min(V a, V b) {
    for (int32_t i = 0; i < kLanes; ++i) a.b[i] = std::min(a.b[i], b.b[i]);
    return a;
}
inline V Max(V a, V b) {
    for (int32_t i = 0; i < kLanes; ++i) a.b[i] = std::max(a.b[i], b.b[i]);
    return a;
}
inline V Mean2x2(const uint8_t* a, const uint8_t* b) {
    V r;
    for (int32_t i = 0; i < kLanes; ++i) {
        r.b[i] = static_cast<uint8_t>((a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2) >> 2);
    }
    return r;
}
inline V Splat(uint8_t a) {
    V r;
    std::fill(r.b, r.b + kLanes, a);
    return r;
}
inline V And(V a, V b) {
    for (int32_t i = 0; i < kLanes; ++i) a.b[i] = static_cast<uint8_t>(a.b[i] & b.b[i]);
    return a;
}
inline V AbsDiff(V a, V b) {
    for (int32_t i = 0; i < kLanes; ++i) a.b[i] = static_cast<uint8_t>(std::max(a.b[i], b.b[i]) - std::min(a.b[i], b.b[i]));
    return a;
}
inline V NonZero(V a) {
    for (int32_t i = 0; i < kLanes; ++i) a.b[i] = a.b[i] != 0 ? 0xFF : 0;
    return a;
}
inline V AtMost(V a, V limit) {
    for (int32_t i = 0; i < kLanes; ++i) a.b[i] = a.b[i] <= limit.b[i] ? 0xFF : 0;
    return a;
}
inline uint32_t Sum(V a) {
    uint32_t s = 0;
    for (int32_t i = 0; i < kLanes; ++i) s += a.b[i];
    return s;
}
inline V ScaledMeans(const uint16_t* sums, uint16_t high, uint16_t low) {
    V r;
    for (int32_t i = 0; i < kLanes; ++i) r.b[i] = ScaledMean(sums[i], high, low);
    return r;
}
#endif

// Splat(a): a in every lane. And: bitwise. AbsDiff: |a - b| per lane.
// NonZero(a): 0xFF where a lane is not 0, else 0. AtMost(a, limit): 0xFF where
// a <= limit. Sum(a): the sixteen lanes added.

// ScaledMeans(sums, high, low): lane i is ScaledMean(sums[i], high, low); it
// reads 16 sums.

// The rounded means of the 2 x 2 blocks of two rows: lane i of Mean2x2(a, b)
// is (a[2i] + a[2i + 1] + b[2i] + b[2i + 1] + 2) >> 2; it reads 32 bytes of
// each row.

inline uint8_t Min(uint8_t a, uint8_t b) { return std::min(a, b); }
inline uint8_t Max(uint8_t a, uint8_t b) { return std::max(a, b); }

// The two morphology operations, usable on bytes and on vectors alike.
struct MaxOp {
    template <class T>
    static T Apply(T a, T b) { return Max(a, b); }
};
struct MinOp {
    template <class T>
    static T Apply(T a, T b) { return Min(a, b); }
};

// Puts the smaller of a and b in a and the larger in b.
template <class T>
inline void Sort2(T& a, T& b) {
    const T lo = Min(a, b);
    b = Max(a, b);
    a = lo;
}

// Median of three.
template <class T>
inline T Median3(T a, T b, T c) {
    return Max(Min(a, b), Min(Max(a, b), c));
}

// Sums of bytes and counts of non-zero bytes gathered over many vectors and
// read once at the end, for loops that would otherwise add the lanes of every
// vector (the colour hole fill's disc). PlainTotals is the reference the tests
// hold Totals to; totals wrap modulo 2^32 on every target.

// The plain form: running 32-bit totals.
struct PlainTotals {
    uint32_t sum = 0;
    uint32_t count = 0;

    void Add(const uint8_t* lanes) {
        for (int32_t i = 0; i < kLanes; ++i) {
            sum += lanes[i];
            count += lanes[i] != 0 ? 1u : 0u;
        }
    }
    uint32_t Sum() const { return sum; }
    uint32_t Count() const { return count; }
};

#if defined(__SSE2__)
// Two 64-bit lanes each for the sums and the counts (of min(a, 1)).
class Totals {
public:
    void Add(V a) {
        const __m128i zero = _mm_setzero_si128();
        sum_ = _mm_add_epi64(sum_, _mm_sad_epu8(a.v, zero));
        count_ = _mm_add_epi64(count_, _mm_sad_epu8(_mm_min_epu8(a.v, _mm_set1_epi8(1)), zero));
    }
    uint32_t Sum() const { return Lanes(sum_); }
    uint32_t Count() const { return Lanes(count_); }

private:
    static uint32_t Lanes(__m128i t) {
        return static_cast<uint32_t>(_mm_cvtsi128_si32(t)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(t, 8)));
    }
    __m128i sum_ = _mm_setzero_si128();
    __m128i count_ = _mm_setzero_si128();
};
#elif defined(__ARM_NEON)
// Four 32-bit lanes each, fed pairwise through 16 bits.
class Totals {
public:
    void Add(V a) {
        sum_ = vpadalq_u16(sum_, vpaddlq_u8(a.v));
        count_ = vpadalq_u16(count_, vpaddlq_u8(vminq_u8(a.v, vdupq_n_u8(1))));
    }
    uint32_t Sum() const { return Lanes(sum_); }
    uint32_t Count() const { return Lanes(count_); }

private:
    static uint32_t Lanes(uint32x4_t t) {
        return vgetq_lane_u32(t, 0) + vgetq_lane_u32(t, 1) + vgetq_lane_u32(t, 2) + vgetq_lane_u32(t, 3);
    }
    uint32x4_t sum_ = vdupq_n_u32(0);
    uint32x4_t count_ = vdupq_n_u32(0);
};
#else
class Totals {
public:
    void Add(V a) { plain_.Add(a.b); }
    uint32_t Sum() const { return plain_.Sum(); }
    uint32_t Count() const { return plain_.Count(); }

private:
    PlainTotals plain_;
};
#endif

}  // namespace u8vec

#endif
