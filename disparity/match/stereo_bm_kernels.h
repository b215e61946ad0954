// The inner loops of the block matcher's correspondence search, per row of
// one column: the plain versions are the reference; the 16-bit versions do
// the same on 8 sums at a time and give the same results.
#ifndef DISPARITY_MATCH_STEREO_BM_KERNELS_H
#define DISPARITY_MATCH_STEREO_BM_KERNELS_H

#include <climits>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace ospcv {

// hsad[d] += |lval - right[d]| - leaving[d]; entering[d] = |lval - right[d]|.
// The difference is taken in bytes (larger minus smaller), which compilers
// turn into byte-wide vector code.
template <typename SumT>
inline void SlideColumnSums(SumT* __restrict hsad, uint8_t* __restrict entering, const uint8_t* __restrict leaving,
                            const uint8_t* __restrict right, uint8_t lval, int n) {
    for (int d = 0; d < n; ++d) {
        const uint8_t r = right[d];
        const uint8_t diff = static_cast<uint8_t>((lval > r ? lval : r) - (lval > r ? r : lval));
        hsad[d] = static_cast<SumT>(hsad[d] + diff - leaving[d]);
        entering[d] = diff;
    }
}

// sad[d] += add[d] - sub[d]; returns the smallest sum and its first index.
template <typename SumT>
inline int SlideRowSums(SumT* sad, const SumT* add, const SumT* sub, int n, int* mind) {
    int minsad = INT_MAX;
    *mind = -1;
    for (int d = 0; d < n; ++d) {
        const SumT s = static_cast<SumT>(sad[d] + add[d] - sub[d]);
        sad[d] = s;
        if (s < minsad) {
            minsad = s;
            *mind = d;
        }
    }
    return minsad;
}

// True when a sum away from mind - 1 .. mind + 1 is at most `thresh`.
template <typename SumT>
inline bool HasRival(const SumT* sad, int n, int mind, int thresh) {
    for (int d = 0; d < n; ++d) {
        if ((d < mind - 1 || d > mind + 1) && sad[d] <= thresh) return true;
    }
    return false;
}

// 16-bit sums below 32768 (block sums of the 16-bit path), n a multiple of 8:
// the same results as SlideRowSums and HasRival, 8 sums at a time.

namespace lanes {

// Eight 16-bit lanes in the compiler's vector extension: SSE2 or NEON code
// from one source. Sums wrap in the unsigned type; they are compared signed,
// which is exact because they stay below 32768.
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef int16_t S16x8 __attribute__((vector_size(16)));

inline U16x8 Load(const uint16_t* p) {
    U16x8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(uint16_t* p, U16x8 v) { std::memcpy(p, &v, sizeof v); }

inline S16x8 Splat(int v) { return S16x8{} + static_cast<int16_t>(v); }

constexpr S16x8 kLane = {0, 1, 2, 3, 4, 5, 6, 7};

// Every lane set to the smallest lane.
inline S16x8 LaneMin(S16x8 v) {
    S16x8 w = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v = v < w ? v : w;
    w = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v = v < w ? v : w;
    w = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    return v < w ? v : w;
}

// The sum of the lanes (small counts).
inline int LaneSum(S16x8 v) {
    v += __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v += __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v += __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    return v[0];
}

}  // namespace lanes

// Whether `admitted`, the count of sums at most `thresh`, is more than the
// count of them at mind - 1 .. mind + 1.
inline bool AdmitsMoreThanNeighbours(const uint16_t* sad, int n, int mind, int thresh, int admitted) {
    int near = 0;
    for (int d = std::max(mind - 1, 0); d <= std::min(mind + 1, n - 1); ++d) near += sad[d] <= thresh;
    return admitted > near;
}

inline int SlideRowSums16(uint16_t* sad, const uint16_t* add, const uint16_t* sub, int n, int* mind) {
    using namespace lanes;
    S16x8 minv = Splat(INT16_MAX);
    S16x8 firstBlock = Splat(0);  // per lane: block of the lane's first minimum
    for (int d = 0; d < n; d += 8) {
        const U16x8 sum = Load(sad + d) + Load(add + d) - Load(sub + d);
        Store(sad + d, sum);
        const S16x8 s = reinterpret_cast<const S16x8&>(sum);
        // A lane's block grows only on a strictly smaller sum: the earlier block keeps ties.
        const S16x8 improved = (minv > s) & Splat(d);
        firstBlock = firstBlock > improved ? firstBlock : improved;
        minv = minv < s ? minv : s;
    }
    const S16x8 lowest = LaneMin(minv);
    // The first index among the lanes that hold the smallest sum.
    const S16x8 atLowest = minv == lowest;
    const S16x8 candidates = ((firstBlock + kLane) & atLowest) | (Splat(INT16_MAX) & ~atLowest);
    *mind = LaneMin(candidates)[0];
    return lowest[0];
}

inline bool HasRival16(const uint16_t* sad, int n, int mind, int thresh) {
    using namespace lanes;
    // Sums at most the threshold, against those of them at mind - 1 .. mind + 1.
    // Every sum is below 32768, so a larger threshold admits them all, as 32767 does.
    const S16x8 t = Splat(std::min(thresh, static_cast<int>(INT16_MAX)));
    S16x8 above = Splat(0);  // per lane: minus the count of sums above the threshold
    for (int d = 0; d < n; d += 8) {
        const U16x8 sum = Load(sad + d);
        above += reinterpret_cast<const S16x8&>(sum) > t;
    }
    return AdmitsMoreThanNeighbours(sad, n, mind, thresh, n + LaneSum(above));
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same kernels on sixteen 16-bit lanes, for processors with AVX2 (chosen
// when the program runs): the same results as the 8-lane ones, n a multiple
// of 16. They are meant to be inlined into code compiled for AVX2.
#define STEREO_BM_WIDE 1

// Whether this processor runs the sixteen-lane kernels.
inline bool HasWideKernels() {
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}

namespace wide_lanes {

typedef uint16_t U16x16 __attribute__((vector_size(32)));
typedef int16_t S16x16 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) inline U16x16 Load(const uint16_t* p) {
    U16x16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("avx2"))) inline void Store(uint16_t* p, U16x16 v) { std::memcpy(p, &v, sizeof v); }

__attribute__((target("avx2"))) inline S16x16 Splat(int v) { return S16x16{} + static_cast<int16_t>(v); }

__attribute__((target("avx2"))) inline int LaneSum(S16x16 v) {
    v += __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    v += __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
    v += __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    v += __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    return v[0];
}

}  // namespace wide_lanes

// The smallest sum is found first, then the first lane that holds it.
__attribute__((target("avx2"))) inline int SlideRowSumsWide(uint16_t* sad, const uint16_t* add, const uint16_t* sub,
                                                            int n, int* mind) {
    using namespace wide_lanes;
    __m256i minv = _mm256_set1_epi16(INT16_MAX);
    for (int d = 0; d < n; d += 16) {
        const U16x16 sum = Load(sad + d) + Load(add + d) - Load(sub + d);
        Store(sad + d, sum);
        minv = _mm256_min_epu16(minv, reinterpret_cast<const __m256i&>(sum));
    }
    // Sums below 32768 compare the same unsigned; the smaller half's lowest lane.
    const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(minv), _mm256_extracti128_si256(minv, 1));
    const int lowest = _mm_extract_epi16(_mm_minpos_epu16(half), 0);
    const __m256i target = _mm256_set1_epi16(static_cast<int16_t>(lowest));
    *mind = -1;
    for (int d = 0; d < n; d += 16) {
        const __m256i at = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sad + d)), target);
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(at));
        if (bits != 0) {
            *mind = d + __builtin_ctz(bits) / 2;
            break;
        }
    }
    return lowest;
}

__attribute__((target("avx2"))) inline bool HasRivalWide(const uint16_t* sad, int n, int mind, int thresh) {
    using namespace wide_lanes;
    const S16x16 t = Splat(std::min(thresh, static_cast<int>(INT16_MAX)));
    S16x16 above = Splat(0);
    for (int d = 0; d < n; d += 16) {
        const U16x16 sum = Load(sad + d);
        above += reinterpret_cast<const S16x16&>(sum) > t;
    }
    return AdmitsMoreThanNeighbours(sad, n, mind, thresh, n + LaneSum(above));
}
#endif

}  // namespace ospcv

#endif
