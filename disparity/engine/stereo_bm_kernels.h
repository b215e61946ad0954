// The inner loops of the block matcher's correspondence search, per row of
// one column: the plain versions are the reference; the 16-bit versions do
// the same on 8 sums at a time and give the same results.
#ifndef DISPARITY_ENGINE_STEREO_BM_KERNELS_H
#define DISPARITY_ENGINE_STEREO_BM_KERNELS_H

#include <climits>
#include <cstdint>
#include <cstdlib>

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

// 16-bit sums below 32768 (block sums of the 16-bit path), n a multiple of 8.
int SlideRowSums16(uint16_t* sad, const uint16_t* add, const uint16_t* sub, int n, int* mind);
bool HasRival16(const uint16_t* sad, int n, int mind, int thresh);

}  // namespace ospcv

#endif
