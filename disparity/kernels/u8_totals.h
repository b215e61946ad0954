// Sums of bytes and counts of non-zero bytes gathered over many 16-byte
// vectors and read once at the end, for loops that would otherwise add the
// lanes of every vector (the colour hole fill's disc). Built on u8_vector.h:
// SSE2 on x86, NEON on ARM, a plain per-lane form elsewhere and as
// PlainTotals everywhere, which the tests hold the vector forms to. Totals
// wrap modulo 2^32 on every target.
#ifndef DISPARITY_KERNELS_U8_TOTALS_H
#define DISPARITY_KERNELS_U8_TOTALS_H

#include <cstdint>

#include "u8_vector.h"

namespace u8vec {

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
