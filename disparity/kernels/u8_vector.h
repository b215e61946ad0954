// Sixteen unsigned bytes processed at once, for the minimum/maximum kernels
// (filters and median networks) and the 2x downscale. SSE2 on x86, NEON on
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
#endif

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

}  // namespace u8vec

#endif
