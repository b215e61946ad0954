#include "stereo_bm_kernels.h"

#include <algorithm>
#include <cstring>

namespace ospcv {
namespace {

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
    S16x8 w = __builtin_shuffle(v, S16x8{4, 5, 6, 7, 0, 1, 2, 3});
    v = v < w ? v : w;
    w = __builtin_shuffle(v, S16x8{2, 3, 0, 1, 6, 7, 4, 5});
    v = v < w ? v : w;
    w = __builtin_shuffle(v, S16x8{1, 0, 3, 2, 5, 4, 7, 6});
    return v < w ? v : w;
}

inline bool AnyLane(S16x8 v) {
    uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] | half[1]) != 0;
}

}  // namespace

int SlideRowSums16(uint16_t* sad, const uint16_t* add, const uint16_t* sub, int n, int* mind) {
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

bool HasRival16(const uint16_t* sad, int n, int mind, int thresh) {
    // Every sum is below 32768, so a larger threshold admits them all, as 32767 does.
    const S16x8 t = Splat(std::min(thresh, static_cast<int>(INT16_MAX)));
    const S16x8 below = Splat(mind - 1), above = Splat(mind + 1);
    S16x8 index = kLane;
    S16x8 found = Splat(0);
    for (int d = 0; d < n; d += 8) {
        const U16x8 sum = Load(sad + d);
        const S16x8 s = reinterpret_cast<const S16x8&>(sum);
        found |= ~(s > t) & ((index < below) | (index > above));
        index += 8;
        if ((d & 31) == 24 && AnyLane(found)) return true;  // every 32 sums
    }
    return AnyLane(found);
}

}  // namespace ospcv
