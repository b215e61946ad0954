// The vector rows of the colour converters: SSE2 on x86, NEON on ARM. The
// instruction-set code of the converters lives here only, as a few primitives
// per instruction set; the row below is written once over them and does the
// same integer steps as its scalar reference row (YuvPairsToRgb,
// color_layouts.h): 16-bit products, arithmetic shifts by 5, saturation to
// 0..255. Tests compare the two on every layout.
#ifndef IMAGING_MCV_SHARED_COLOR_ROWS_VECTOR_H
#define IMAGING_MCV_SHARED_COLOR_ROWS_VECTOR_H

#include <cstdint>

#include "color_layouts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace mcvcolor {
namespace vec {

// Chroma terms (Yuv5Bit) of 8 chroma pairs, each term doubled for the two
// pixels its sample serves: [0] for pixels 0..7, [1] for pixels 8..15.
#if defined(__SSE2__)
constexpr bool kAvailable = true;

struct Terms {
    __m128i b[2], g[2], r[2];
};

template <int32_t UOff, int32_t VOff>
inline Terms ChromaTerms(const uint8_t* pairs) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
    const __m128i even = _mm_and_si128(c, _mm_set1_epi16(0x00FF)), odd = _mm_srli_epi16(c, 8);
    const __m128i du = _mm_sub_epi16(UOff == 0 ? even : odd, bias);
    const __m128i dv = _mm_sub_epi16(VOff == 0 ? even : odd, bias);
    const __m128i tb = _mm_srai_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(57)), 5);
    const __m128i tg = _mm_sub_epi16(_mm_sub_epi16(zero, _mm_srai_epi16(_mm_mullo_epi16(dv, _mm_set1_epi16(23)), 5)),
                                     _mm_srai_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(11)), 5));
    const __m128i tr = _mm_srai_epi16(_mm_mullo_epi16(dv, _mm_set1_epi16(45)), 5);
    return {{_mm_unpacklo_epi16(tb, tb), _mm_unpackhi_epi16(tb, tb)},
            {_mm_unpacklo_epi16(tg, tg), _mm_unpackhi_epi16(tg, tg)},
            {_mm_unpacklo_epi16(tr, tr), _mm_unpackhi_epi16(tr, tr)}};
}

// Four BGRX pixels to 12 packed bytes (the last 4 bytes zero).
inline __m128i Pack3(__m128i p) {
    const __m128i lo24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i mid24 = _mm_set_epi32(0x0000FFFF, static_cast<int32_t>(0xFF000000u), 0x0000FFFF,
                                        static_cast<int32_t>(0xFF000000u));
    const __m128i lanes = _mm_or_si128(_mm_and_si128(p, lo24), _mm_and_si128(_mm_srli_epi64(p, 8), mid24));
    return _mm_or_si128(_mm_move_epi64(lanes), _mm_slli_si128(_mm_srli_si128(lanes, 8), 6));
}

// 16 pixels of one row: luma plus the terms, saturated, stored in Dst's byte
// order. 3-byte pixels are stored 16 bytes at a time: 4 bytes past the 16
// pixels are written (and later overwritten).
template <class Dst>
inline void StoreRow(const uint8_t* luma, uint8_t* out, const Terms& t, uint8_t alpha) {
    constexpr int32_t bpp = Dst::kBpp;
    constexpr bool rgbOrder = Dst::kR < Dst::kB;
    const __m128i zero = _mm_setzero_si128();
    const __m128i fill = bpp == 4 ? _mm_set1_epi8(static_cast<char>(alpha)) : zero;
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i ylo = _mm_unpacklo_epi8(y, zero), yhi = _mm_unpackhi_epi8(y, zero);
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(ylo, t.b[0]), _mm_add_epi16(yhi, t.b[1]));
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(ylo, t.g[0]), _mm_add_epi16(yhi, t.g[1]));
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(ylo, t.r[0]), _mm_add_epi16(yhi, t.r[1]));
    const __m128i first = rgbOrder ? r : b, third = rgbOrder ? b : r;
    const __m128i fg0 = _mm_unpacklo_epi8(first, g), fg1 = _mm_unpackhi_epi8(first, g);
    const __m128i ta0 = _mm_unpacklo_epi8(third, fill), ta1 = _mm_unpackhi_epi8(third, fill);
    const __m128i p[4] = {_mm_unpacklo_epi16(fg0, ta0), _mm_unpackhi_epi16(fg0, ta0), _mm_unpacklo_epi16(fg1, ta1),
                          _mm_unpackhi_epi16(fg1, ta1)};
    for (int32_t k = 0; k < 4; ++k) {
        __m128i* at = reinterpret_cast<__m128i*>(out + k * 4 * bpp);
        _mm_storeu_si128(at, bpp == 4 ? p[k] : Pack3(p[k]));
    }
}

#elif defined(__ARM_NEON)
constexpr bool kAvailable = true;

struct Terms {
    int16x8x2_t b, g, r;
};

template <int32_t UOff, int32_t VOff>
inline Terms ChromaTerms(const uint8_t* pairs) {
    const int16x8_t bias = vdupq_n_s16(128);
    const uint8x8x2_t c = vld2_u8(pairs);
    const int16x8_t du = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(c.val[UOff])), bias);
    const int16x8_t dv = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(c.val[VOff])), bias);
    const int16x8_t tb = vshrq_n_s16(vmulq_n_s16(du, 57), 5);
    const int16x8_t tg = vsubq_s16(vnegq_s16(vshrq_n_s16(vmulq_n_s16(dv, 23), 5)), vshrq_n_s16(vmulq_n_s16(du, 11), 5));
    const int16x8_t tr = vshrq_n_s16(vmulq_n_s16(dv, 45), 5);
    return {vzipq_s16(tb, tb), vzipq_s16(tg, tg), vzipq_s16(tr, tr)};
}

inline uint8x8_t Channel(uint8x8_t y, int16x8_t t) { return vqmovun_s16(vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(y)), t)); }

// 16 pixels of one row: luma plus the terms, saturated, stored interleaved in
// Dst's byte order.
template <class Dst>
inline void StoreRow(const uint8_t* luma, uint8_t* out, const Terms& t, uint8_t alpha) {
    const uint8x16_t y = vld1q_u8(luma);
    const uint8x16_t b = vcombine_u8(Channel(vget_low_u8(y), t.b.val[0]), Channel(vget_high_u8(y), t.b.val[1]));
    const uint8x16_t g = vcombine_u8(Channel(vget_low_u8(y), t.g.val[0]), Channel(vget_high_u8(y), t.g.val[1]));
    const uint8x16_t r = vcombine_u8(Channel(vget_low_u8(y), t.r.val[0]), Channel(vget_high_u8(y), t.r.val[1]));
    if constexpr (Dst::kBpp == 4) {
        uint8x16x4_t px;
        px.val[Dst::kB] = b, px.val[Dst::kG] = g, px.val[Dst::kR] = r, px.val[Dst::kA] = vdupq_n_u8(alpha);
        vst4q_u8(out, px);
    } else {
        uint8x16x3_t px;
        px.val[Dst::kB] = b, px.val[Dst::kG] = g, px.val[Dst::kR] = r;
        vst3q_u8(out, px);
    }
}

#else
// No vector instruction set: the rows below are never instantiated.
constexpr bool kAvailable = false;
struct Terms;
template <int32_t UOff, int32_t VOff>
Terms ChromaTerms(const uint8_t* pairs);
template <class Dst>
void StoreRow(const uint8_t* luma, uint8_t* out, const Terms& t, uint8_t alpha);
#endif

}  // namespace vec

// The vector form of YuvPairsToRgb<Src, Dst, true> for semi-planar 4:2:0
// sources: 16 pixels of two rows at a time. Converts a prefix of the pairs
// and returns how many; the caller finishes the row with the scalar form.
// `chroma` is the start of the chroma row (the pairs).
template <class Src, class Dst>
int32_t YuvPairsToRgbVector(const uint8_t* y0, const uint8_t* y1, const uint8_t* chroma, uint8_t* d0, uint8_t* d1,
                            int32_t pairs, uint8_t alpha) {
    if constexpr (vec::kAvailable && Src::kKind == YuvKind::kSemiPlanar && Src::kSubY == 2) {
        constexpr int32_t bpp = Dst::kBpp;
        const int32_t pixels = 2 * pairs;
        // 3-byte stores write 4 bytes past the 16 pixels: keep a pixel after them.
        const int32_t stop = bpp == 3 ? pixels - 18 : pixels - 16;
        int32_t x = 0;
        for (; x <= stop; x += 16) {
            const auto terms = vec::ChromaTerms<Src::kUOff, Src::kVOff>(chroma + x);
            vec::StoreRow<Dst>(y0 + x, d0 + x * bpp, terms, alpha);
            vec::StoreRow<Dst>(y1 + x, d1 + x * bpp, terms, alpha);
        }
        return x / 2;
    }
    return 0;
}

}  // namespace mcvcolor

#endif
