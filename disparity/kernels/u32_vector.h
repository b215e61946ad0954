// Four unsigned 32-bit lanes processed at once, for the disc sums of the
// refocus layers (wrapping add and subtract of integral-image corners). SSE2 on
// x86, NEON on ARM, and a plain per-lane fallback elsewhere; all three give
// the same values, as unsigned arithmetic wraps alike in each.
#ifndef DISPARITY_KERNELS_U32_VECTOR_H
#define DISPARITY_KERNELS_U32_VECTOR_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace u32vec {

constexpr int32_t kLanes = 4;

#if defined(__SSE2__)
struct V {
    __m128i v;
};
inline V Load(const uint32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void Store(uint32_t* p, V a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline V Zero() { return {_mm_setzero_si128()}; }
inline V Add(V a, V b) { return {_mm_add_epi32(a.v, b.v)}; }
inline V Sub(V a, V b) { return {_mm_sub_epi32(a.v, b.v)}; }
#elif defined(__ARM_NEON)
struct V {
    uint32x4_t v;
};
inline V Load(const uint32_t* p) { return {vld1q_u32(p)}; }
inline void Store(uint32_t* p, V a) { vst1q_u32(p, a.v); }
inline V Zero() { return {vdupq_n_u32(0)}; }
inline V Add(V a, V b) { return {vaddq_u32(a.v, b.v)}; }
inline V Sub(V a, V b) { return {vsubq_u32(a.v, b.v)}; }
#else
struct V {
    uint32_t u[kLanes];
};
inline V Load(const uint32_t* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void Store(uint32_t* p, V a) {
    for (int32_t i = 0; i < kLanes; ++i) p[i] = a.u[i];
}
inline V Zero() { return {{0, 0, 0, 0}}; }
inline V Add(V a, V b) {
    for (int32_t i = 0; i < kLanes; ++i) a.u[i] += b.u[i];
    return a;
}
inline V Sub(V a, V b) {
    for (int32_t i = 0; i < kLanes; ++i) a.u[i] -= b.u[i];
    return a;
}
#endif

// The sum of a box of an integral image from its four corner offsets (top
// left, top right, bottom left, bottom right): p[c3] + p[c0] - p[c2] - p[c1],
// for the four pixels from p.
inline V BoxSum(const uint32_t* p, const int32_t* c) {
    return Sub(Sub(Add(Load(p + c[3]), Load(p + c[0])), Load(p + c[2])), Load(p + c[1]));
}

}  // namespace u32vec

#endif
