// Sixteen unsigned bytes processed at once, for the minimum/maximum kernels
// (filters and median networks). SSE2 on x86, NEON on ARM, and a plain
// per-lane fallback elsewhere; all three give the same bytes.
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
#elif defined(__ARM_NEON)
struct V {
    uint8x16_t v;
};
inline V Load(const uint8_t* p) { return {vld1q_u8(p)}; }
inline void Store(uint8_t* p, V a) { vst1q_u8(p, a.v); }
inline V Min(V a, V b) { return {vminq_u8(a.v, b.v)}; }
inline V Max(V a, V b) { return {vmaxq_u8(a.v, b.v)}; }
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
#endif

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
