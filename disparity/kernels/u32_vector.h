// Four unsigned 32-bit lanes processed at once, for the disc sums of the
// refocus layers (wrapping add and subtract of integral-image corners). SSE2 on
// x86, NEON on ARM, and a plain per-lane fallback elsewhere; all three give
// the same values, as unsigned arithmetic wraps alike in each.
#ifndef DISPARITY_KERNELS_U32_VECTOR_H
#define DISPARITY_KERNELS_U32_VECTOR_H

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
// Eight-lane band sums on processors with AVX2, chosen when the program runs.
#define U32VEC_WIDE 1
#include <immintrin.h>
#endif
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

// Bytes of four quotients: out[i] = w[i] == 0 ? fallback[i] : uint8_t(s[i] /
// w[i]). The vector forms divide in floating point and take the integer
// quotient's exact value (SSE2: a double quotient truncates exactly for
// operands below 2^31; NEON: a float reciprocal within 2^-21, corrected by one
// step either way while the quotient is below 2^16); lanes outside those
// bounds divide as integers.
inline void QuotientBytes(const uint32_t* s, const uint32_t* w, const uint8_t* fallback, uint8_t* out) {
    uint32_t q[kLanes];
    bool vector = false;
#if defined(__SSE2__)
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(sv, wv))) == 0) {
        // A zero divisor gives an infinity or NaN, whose lane is replaced below.
        const __m128i low = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(sv), _mm_cvtepi32_pd(wv)));
        const __m128i high = _mm_cvttpd_epi32(
            _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sv, 0xEE)), _mm_cvtepi32_pd(_mm_shuffle_epi32(wv, 0xEE))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi64(low, high));
        vector = true;
    }
#elif defined(__ARM_NEON)
    const uint32x4_t sv = vld1q_u32(s);
    const uint32x4_t zero = vceqq_u32(vld1q_u32(w), vdupq_n_u32(0));
    // A zero divisor divides as one; its lane is replaced below.
    const uint32x4_t wv = vbslq_u32(zero, vdupq_n_u32(1), vld1q_u32(w));
    const uint32x4_t top = vorrq_u32(sv, wv);
    const float32x4_t wf = vcvtq_f32_u32(wv);
    float32x4_t r = vrecpeq_f32(wf);
    r = vmulq_f32(vrecpsq_f32(wf, r), r);
    r = vmulq_f32(vrecpsq_f32(wf, r), r);
    uint32x4_t qv = vcvtq_u32_f32(vmulq_f32(vcvtq_f32_u32(sv), r));
    const uint32x4_t out_of_range = vorrq_u32(vcgtq_u32(qv, vdupq_n_u32(0xFFFF)), vtstq_u32(top, vdupq_n_u32(0x80000000u)));
    const uint32x2_t any = vorr_u32(vget_low_u32(out_of_range), vget_high_u32(out_of_range));
    if ((vget_lane_u32(any, 0) | vget_lane_u32(any, 1)) == 0) {
        // One step down where q * w passes s, one step up where s - q * w
        // still holds a whole w; no product wraps, as s + w < 2^32.
        qv = vaddq_u32(qv, vcgtq_u32(vmulq_u32(qv, wv), sv));
        qv = vsubq_u32(qv, vcgeq_u32(vsubq_u32(sv, vmulq_u32(qv, wv)), wv));
        vst1q_u32(q, qv);
        vector = true;
    }
#endif
    for (int32_t i = 0; i < kLanes; ++i) {
        if (w[i] == 0) {
            out[i] = fallback[i];
        } else {
            out[i] = static_cast<uint8_t>(vector ? q[i] : s[i] / w[i]);
        }
    }
}

// Running sums of C interleaved channels (C = 1 or 2): out[i] = in[i] +
// out[i - C], the first C entries as they are; wrapping, so that any order of
// adding gives the same values. Vector lanes add each vector's own prefix in
// two (C = 1) or one (C = 2) shifted copies, then the totals of the vectors
// before; `in` and `out` may be the same row.
template <int32_t C>
inline void RunningSums(const uint32_t* in, int32_t n, uint32_t* out) {
    static_assert(C == 1 || C == 2, "one or two channels");
    int32_t i = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    for (; i + kLanes <= n; i += kLanes) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (C == 1) x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(x, carry));
        // The vector's own total (its last lane, or last pair, in every
        // position) carried on: one add from one vector to the next.
        carry = _mm_add_epi32(carry, C == 1 ? _mm_shuffle_epi32(x, 0xFF) : _mm_shuffle_epi32(x, 0xEE));
    }
#elif defined(__ARM_NEON)
    const uint32x4_t zero = vdupq_n_u32(0);
    uint32x4_t carry = zero;
    for (; i + kLanes <= n; i += kLanes) {
        uint32x4_t x = vld1q_u32(in + i);
        if (C == 1) x = vaddq_u32(x, vextq_u32(zero, x, 3));
        x = vaddq_u32(x, vextq_u32(zero, x, 2));
        vst1q_u32(out + i, vaddq_u32(x, carry));
        const uint32x2_t high = vget_high_u32(x);
        carry = vaddq_u32(carry, C == 1 ? vdupq_lane_u32(high, 1) : vcombine_u32(high, high));
    }
#endif
    // The rest (all of it without vectors) one entry at a time.
    for (; i < n; ++i) out[i] = i >= C ? in[i] + out[i - C] : in[i];
}

// The sum of a box of an integral image from its four corner offsets (top
// left, top right, bottom left, bottom right): p[c3] + p[c0] - p[c2] - p[c1],
// for the four pixels from p.
inline V BoxSum(const uint32_t* p, const int32_t* c) {
    return Sub(Sub(Add(Load(p + c[3]), Load(p + c[0])), Load(p + c[2])), Load(p + c[1]));
}

// The box sums of `bands` bands (four corner offsets each, as BoxSum) added
// up for each of the 4 N lanes from p, into out.
template <int32_t N>
inline void BandSums(const uint32_t* p, const int32_t* corners, int32_t bands, uint32_t* out) {
    V sums[N];
    for (V& v : sums) v = Zero();
    for (int32_t b = 0; b < bands; ++b, corners += 4) {
        for (int32_t k = 0; k < N; ++k) sums[k] = Add(sums[k], BoxSum(p + k * kLanes, corners));
    }
    for (int32_t k = 0; k < N; ++k) Store(out + k * kLanes, sums[k]);
}

#if defined(U32VEC_WIDE)
// Whether this processor runs BandSumsWide.
inline bool HasWide() {
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}

// BandSums on eight-lane AVX2 vectors (N even): the same sums with half the
// loads. Only where HasWide().
template <int32_t N>
__attribute__((target("avx2"))) void BandSumsWide(const uint32_t* p, const int32_t* corners, int32_t bands,
                                                  uint32_t* out) {
    static_assert(N % 2 == 0, "whole eight-lane vectors");
    constexpr int32_t kWide = N / 2;
    __m256i sums[kWide];
    for (__m256i& v : sums) v = _mm256_setzero_si256();
    for (int32_t b = 0; b < bands; ++b, corners += 4) {
        const auto* c0 = reinterpret_cast<const __m256i*>(p + corners[0]);
        const auto* c1 = reinterpret_cast<const __m256i*>(p + corners[1]);
        const auto* c2 = reinterpret_cast<const __m256i*>(p + corners[2]);
        const auto* c3 = reinterpret_cast<const __m256i*>(p + corners[3]);
        for (int32_t k = 0; k < kWide; ++k) {
            const __m256i box = _mm256_sub_epi32(
                _mm256_sub_epi32(_mm256_add_epi32(_mm256_loadu_si256(c3 + k), _mm256_loadu_si256(c0 + k)),
                                 _mm256_loadu_si256(c2 + k)),
                _mm256_loadu_si256(c1 + k));
            sums[k] = _mm256_add_epi32(sums[k], box);
        }
    }
    for (int32_t k = 0; k < kWide; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), sums[k]);
}
#endif

}  // namespace u32vec

#endif
