// The colour hole fill's sums over the disc around one hole: the levels and
// the count of the disc's samples that have a level (not 0) and whose blue,
// green and red each lie within a limit of the centre's.
//
// The disc is a list of runs, one per disc row, over bordered planes that
// share one pitch. A run is read in whole vectors up to its last full one,
// then as the one vector that ends at the run's end, with the lanes already
// seen masked out; a run shorter than a vector is read the same way, so up to
// a vector less one byte before a run's start must be readable (the fill
// keeps a margin before its first plane). The sixteen-lane form (SSE2, NEON
// or plain lanes) and the 32-lane one (AVX2, where the processor has it,
// chosen when the program runs) give the same totals; the 32-lane one walks
// a flat list of its vectors and also sums the samples with a level.
#ifndef DISPARITY_REFINE_COLOUR_DISC_H
#define DISPARITY_REFINE_COLOUR_DISC_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "u8_vector.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// One row of the disc: `length` samples from `offset` (from the centre, in
// the bordered planes) on, and where the row's running totals of the
// bordered levels start (`totals`, relative to the centre's).
struct DiscRun {
    ptrdiff_t offset;
    ptrdiff_t totals;
    int32_t length;
};

// A hole's samples: the four planes at the centre and the centre's colour.
struct DiscCentre {
    const uint8_t* planes[4];  // level, blue, green, red
    uint8_t colour[3];         // blue, green, red
    uint8_t limit;             // alike: every channel differs by at most this
};

struct DiscTotals {
    uint32_t sum;
    uint32_t count;
};

// The totals of the disc's samples with a level, and of the alike ones.
struct DiscSums {
    DiscTotals valid;
    DiscTotals alike;
};

// The most bytes a run's reads start before the run.
constexpr int32_t kDiscReadBefore = 31;

namespace colour_disc {

// The lanes of a run's last vector that it has not read yet: the 16 bytes
// from kTail + 16 + k, or the 32 from kTail + k, are 0xFF in their last k lanes.
alignas(32) constexpr uint8_t kTail[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace colour_disc

// Sixteen lanes at a time.
inline DiscTotals AlikeInDisc(const DiscCentre& c, const DiscRun* runs, int32_t count) {
    using namespace u8vec;
    const uint8_t* const level = c.planes[0];
    const uint8_t* const blue = c.planes[1];
    const uint8_t* const green = c.planes[2];
    const uint8_t* const red = c.planes[3];
    const V vb = Splat(c.colour[0]), vg = Splat(c.colour[1]), vr = Splat(c.colour[2]);
    const V limit = Splat(c.limit);
    Totals totals;
    const auto block = [&](ptrdiff_t o, V lanes) {
        const V d = And(Load(level + o), lanes);
        const V distance =
            Max(Max(AbsDiff(Load(blue + o), vb), AbsDiff(Load(green + o), vg)), AbsDiff(Load(red + o), vr));
        totals.Add(And(d, AtMost(distance, limit)));
    };
    const V all = Splat(0xFF);
    for (int32_t k = 0; k < count; ++k) {
        const DiscRun& run = runs[k];
        int32_t i = 0;
        for (; i + kLanes <= run.length; i += kLanes) block(run.offset + i, all);
        const int32_t rest = run.length - i;
        if (rest > 0) block(run.offset + run.length - kLanes, Load(colour_disc::kTail + kLanes + rest));
    }
    return {totals.Sum(), totals.Count()};
}

// The disc as 32-lane vectors: each run's whole ones, then the one that ends
// at its end; `fresh` of a vector's lanes, its last, are the run's samples
// that the run's earlier vectors have not read.
struct DiscBlock {
    ptrdiff_t offset;
    int32_t fresh;
};

inline std::vector<DiscBlock> WideDiscBlocks(const std::vector<DiscRun>& disc) {
    std::vector<DiscBlock> blocks;
    for (const DiscRun& run : disc) {
        int32_t i = 0;
        for (; i + 32 <= run.length; i += 32) blocks.push_back({run.offset + i, 32});
        if (i < run.length) blocks.push_back({run.offset + run.length - 32, run.length - i});
    }
    return blocks;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define COLOUR_DISC_WIDE 1

inline bool HasWideColourDisc() {
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}

namespace colour_disc {

// A channel x of an alike sample lies in [low, low + span] (the centre's
// value widened by the limit, clamped to 0 and 255: the same test as the
// distance), which is (x - low) modulo 256 <= span.
struct WideBounds {
    __m256i low[3];
    __m256i span[3];
};

// Running sums of the levels, 64-bit lanes, and counts of the non-zero ones,
// 8-bit lanes (each gains at most 1 per vector).
struct WideSums {
    __m256i validSum, alikeSum, validCount, alikeCount;
};

__attribute__((target("avx2"), always_inline)) inline void AddWideBlock(const DiscCentre& c, const WideBounds& b,
                                                                        ptrdiff_t o, __m256i lanes, WideSums& s) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
    __m256i outside = zero;
    for (int32_t k = 0; k < 3; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.planes[k + 1] + o));
        outside = _mm256_or_si256(outside, _mm256_subs_epu8(_mm256_sub_epi8(v, b.low[k]), b.span[k]));
    }
    const __m256i d = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.planes[0] + o)), lanes);
    const __m256i alike = _mm256_and_si256(d, _mm256_cmpeq_epi8(outside, zero));
    s.validSum = _mm256_add_epi64(s.validSum, _mm256_sad_epu8(d, zero));
    s.alikeSum = _mm256_add_epi64(s.alikeSum, _mm256_sad_epu8(alike, zero));
    s.validCount = _mm256_add_epi8(s.validCount, _mm256_min_epu8(d, one));
    s.alikeCount = _mm256_add_epi8(s.alikeCount, _mm256_min_epu8(alike, one));
}

__attribute__((target("avx2"), always_inline)) inline uint32_t WideLanes(__m256i t) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

// The byte counts added into 64-bit running counts, and cleared.
__attribute__((target("avx2"), always_inline)) inline void FlushCounts(WideSums& s, __m256i& validCounts,
                                                                       __m256i& alikeCounts) {
    const __m256i zero = _mm256_setzero_si256();
    validCounts = _mm256_add_epi64(validCounts, _mm256_sad_epu8(s.validCount, zero));
    alikeCounts = _mm256_add_epi64(alikeCounts, _mm256_sad_epu8(s.alikeCount, zero));
    s.validCount = zero;
    s.alikeCount = zero;
}

}  // namespace colour_disc

// The disc's totals from its 32-lane vectors, the samples with a level found
// on the way; only where HasWideColourDisc(). One loop over all the vectors
// alike, so that the runs' lengths cost no branches.
__attribute__((target("avx2"))) inline DiscSums DiscSumsWide(const DiscCentre& c, const DiscBlock* blocks,
                                                              int32_t count) {
    using namespace colour_disc;
    WideBounds bounds;
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t low = c.colour[k] - c.limit, high = c.colour[k] + c.limit;
        const int32_t from = low < 0 ? 0 : low, to = high > 255 ? 255 : high;
        bounds.low[k] = _mm256_set1_epi8(static_cast<char>(from));
        bounds.span[k] = _mm256_set1_epi8(static_cast<char>(to - from));
    }
    WideSums s{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    __m256i validCounts = _mm256_setzero_si256(), alikeCounts = _mm256_setzero_si256();
    // The byte counts take at most 255 vectors between flushes.
    for (int32_t first = 0; first < count; first += 255) {
        const int32_t end = count - first > 255 ? first + 255 : count;
        for (int32_t k = first; k < end; ++k) {
            const __m256i fresh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTail + blocks[k].fresh));
            AddWideBlock(c, bounds, blocks[k].offset, fresh, s);
        }
        FlushCounts(s, validCounts, alikeCounts);
    }
    return {{WideLanes(s.validSum), WideLanes(validCounts)}, {WideLanes(s.alikeSum), WideLanes(alikeCounts)}};
}
#endif

#endif
