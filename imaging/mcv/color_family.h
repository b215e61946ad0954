// The colour-converter families, written once over layout traits.
//
// A converter is a source layout, a destination layout and a few rules: which
// format codes it checks, the minimum sizes, how each side is addressed
// (through pitches, packed rows, or planes packed behind plane 0) and whose
// extent it walks. The exported converters are one-line members that name
// these (color_yuv_to_rgb.cpp, color_rgb_to_yuv.cpp).
#ifndef MCV_COLOR_FAMILY_H
#define MCV_COLOR_FAMILY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "osim_types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace mcvcolor {

// How a side of a converter finds its rows.
enum class Addr {
    kPitch,       // row r of plane k at plane[k] + r * pitch[k]
    kPacked,      // rows without gaps, each as long as the plane's row
    kContiguous,  // packed rows, and the chroma planes directly behind plane 0
};

enum class Extent { kSource, kDestination };

// Format and size checks of one member.
struct Checks {
    bool formats;  // both format codes must match the member's
    int32_t minSrcWidth, minSrcHeight, minDstWidth, minDstHeight;
};
constexpr Checks kBothFormatsAll2{true, 2, 2, 2, 2};
// The members that take any descriptor in this library check both format
// codes in the verification library's build of it (MCV_CHECK_FORMATS).
#if defined(MCV_CHECK_FORMATS)
constexpr bool kFormatsOfAny = true;
#else
constexpr bool kFormatsOfAny = false;
#endif
constexpr Checks kNoFormatsAll2{kFormatsOfAny, 2, 2, 2, 2};
constexpr Checks kNoFormatsPairRows{kFormatsOfAny, 2, 1, 2, 1};  // width 2, height 1
constexpr Checks kNoFormatsAll1{kFormatsOfAny, 1, 1, 1, 1};

// A member's checks, the addressing of its source and destination, and
// whose extent it walks.
struct Rule {
    Checks checks;
    Addr src, dst;
    Extent extent;
};
// The members on planes reached through pitches, with both format codes
// checked: YUV sources walk the destination, RGB sources the source.
constexpr Rule kPitchedFromYuv{kBothFormatsAll2, Addr::kPitch, Addr::kPitch, Extent::kDestination};
constexpr Rule kPitchedToYuv{kBothFormatsAll2, Addr::kPitch, Addr::kPitch, Extent::kSource};

inline int32_t Clamp255(int32_t v) { return std::min(std::max(v, 0), 255); }

// ---- Transforms --------------------------------------------------------------

// Full-range YUV to RGB with 5-bit coefficients 57/32, 23/32, 11/32, 45/32;
// every term an arithmetic shift (rounds toward minus infinity).
struct ChromaTerms {
    int32_t b, g, r;
};
inline ChromaTerms TermsOf(int32_t u, int32_t v) {
    const int32_t du = u - 128;
    const int32_t dv = v - 128;
    return {(57 * du) >> 5, -((23 * dv) >> 5) - ((11 * du) >> 5), (45 * dv) >> 5};
}

// RGB to full-range YUV: Y weights 19, 38, 7 (/64), U 9/16, V 91/128 (or
// 23/32 for the layouts that ask for it).
inline int32_t LumaOf(int32_t r, int32_t g, int32_t b) { return (19 * r + 38 * g + 7 * b) >> 6; }
inline int32_t UOf(int32_t b, int32_t y) { return Clamp255((((b - y) * 9) >> 4) + 128); }
template <bool kWideV>
inline int32_t VOf(int32_t r, int32_t y) {
    return Clamp255((kWideV ? ((r - y) * 23) >> 5 : ((r - y) * 91) >> 7) + 128);
}

// ---- Layouts -----------------------------------------------------------------

// 24-bit and 32-bit RGB: byte offsets of R, G, B and A (−1: none).
template <PixelFormat F, int32_t Bpp, int32_t R, int32_t G, int32_t B, int32_t A = -1>
struct RgbLayout {
    static constexpr PixelFormat kFormat = F;
    static constexpr int32_t kBpp = Bpp, kR = R, kG = G, kB = B, kA = A;

    static uint8_t* Row0(const OSIM_OFFSCREEN& d) { return d.plane[0]; }
    static ptrdiff_t Pitch(const OSIM_OFFSCREEN& d, Addr addr) {
        return addr == Addr::kPitch ? d.pitch[0] : ptrdiff_t{d.width} * kBpp;
    }
    // Pitches hold `cols` pixels.
    static bool Fits(const OSIM_OFFSCREEN& d, Addr addr, int32_t cols) {
        return addr != Addr::kPitch || int64_t{d.pitch[0]} >= int64_t{cols} * kBpp;
    }
    // Moves the planes to image row `first` (band workers).
    static void MoveToRow(OSIM_OFFSCREEN* d, int32_t first) { d->plane[0] += ptrdiff_t{first} * d->pitch[0]; }
};
using Bgr888 = RgbLayout<OSIM_FMT_BGR888, 3, 2, 1, 0>;
using Rgb888 = RgbLayout<OSIM_FMT_RGB888, 3, 0, 1, 2>;
using Bgra8888 = RgbLayout<OSIM_FMT_BGRA8888, 4, 2, 1, 0, 3>;
using Rgba8888 = RgbLayout<OSIM_FMT_RGBA8888, 4, 0, 1, 2, 3>;

// Where a YUV image's samples are, once resolved for one descriptor: luma
// sample x of row r at y + r * yPitch + x * kLumaStep, chroma sample c of
// chroma row r at u + r * uPitch + c * kChromaStep (and v likewise).
struct YuvPlanes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    ptrdiff_t yPitch, uPitch, vPitch;
};

enum class YuvKind {
    kSemiPlanar,  // plane 1 holds interleaved chroma pairs
    kPlanar,      // U in plane 1, V in plane 2 (contiguous: in `kVFirst` order behind Y)
    kPacked422,   // one plane of Y0/U/Y1/V quadruples in some order
};

// A YUV layout. SubX/SubY: pixels a chroma sample serves across and down.
// For kSemiPlanar, UOff/VOff are the offsets in a pair; for kPacked422 the
// offsets of U and V in a quadruple (Y0 at YOff, Y1 at YOff + 2); for
// kPlanar VOff = 0 means V is the first chroma plane of a contiguous block.
// kWideV: the RGB-to-YUV transform uses the 23/32 V weight.
template <PixelFormat F, YuvKind K, int32_t SubX, int32_t SubY, int32_t YOff, int32_t UOff, int32_t VOff,
          bool WideV = false>
struct YuvLayout {
    static constexpr PixelFormat kFormat = F;
    static constexpr YuvKind kKind = K;
    static constexpr int32_t kSubX = SubX, kSubY = SubY;
    static constexpr int32_t kLumaStep = K == YuvKind::kPacked422 ? 2 : 1;
    static constexpr int32_t kChromaStep = K == YuvKind::kPacked422 ? 4 : K == YuvKind::kSemiPlanar ? 2 : 1;
    static constexpr bool kWideV = WideV;
    static constexpr int32_t kUOff = UOff, kVOff = VOff;
    // Packed pairs cannot hold a lone last pixel; the other layouts keep the
    // chroma of an odd last column or row in planes reached through pitches.
    static constexpr bool kOddTailChroma = K != YuvKind::kPacked422;

    static YuvPlanes Resolve(const OSIM_OFFSCREEN& d, Addr addr) {
        const ptrdiff_t w = d.width;
        const ptrdiff_t h = d.height;
        const bool pitched = addr == Addr::kPitch;
        YuvPlanes p{};
        if constexpr (K == YuvKind::kPacked422) {
            p.yPitch = p.uPitch = p.vPitch = pitched ? d.pitch[0] : 2 * w;
            p.y = d.plane[0] + YOff;
            p.u = d.plane[0] + UOff;
            p.v = d.plane[0] + VOff;
        } else if constexpr (K == YuvKind::kSemiPlanar) {
            p.y = d.plane[0];
            p.yPitch = pitched ? d.pitch[0] : w;
            uint8_t* chroma = addr == Addr::kContiguous ? d.plane[0] + w * h : d.plane[1];
            p.uPitch = p.vPitch = pitched ? d.pitch[1] : w;  // packed chroma rows as wide as luma rows
            p.u = chroma + UOff;
            p.v = chroma + VOff;
        } else {
            p.y = d.plane[0];
            p.yPitch = pitched ? d.pitch[0] : w;
            if (addr == Addr::kContiguous) {
                const ptrdiff_t cw = w / SubX;
                uint8_t* first = d.plane[0] + w * h;
                uint8_t* second = first + cw * (h / SubY);
                p.u = VOff == 0 ? second : first;
                p.v = VOff == 0 ? first : second;
                p.uPitch = p.vPitch = cw;
            } else {
                p.u = d.plane[1];
                p.v = d.plane[2];
                p.uPitch = pitched ? d.pitch[1] : w / SubX;
                p.vPitch = pitched ? d.pitch[2] : w / SubX;
            }
        }
        return p;
    }

    // Pitches hold `cols` luma columns and `chromaCols` chroma samples a row.
    static bool Fits(const OSIM_OFFSCREEN& d, Addr addr, int32_t cols, int32_t chromaCols) {
        if (addr != Addr::kPitch) return true;
        if constexpr (K == YuvKind::kPacked422) {
            return int64_t{d.pitch[0]} >= 2 * int64_t{cols};
        } else if constexpr (K == YuvKind::kSemiPlanar) {
            return d.pitch[0] >= cols && int64_t{d.pitch[1]} >= 2 * int64_t{chromaCols};
        } else {
            return d.pitch[0] >= cols && d.pitch[1] >= chromaCols && d.pitch[2] >= chromaCols;
        }
    }

    static void MoveToRow(OSIM_OFFSCREEN* d, int32_t first) {
        d->plane[0] += ptrdiff_t{first} * d->pitch[0];
        if constexpr (K == YuvKind::kSemiPlanar) {
            d->plane[1] += ptrdiff_t{first / SubY} * d->pitch[1];
        } else if constexpr (K == YuvKind::kPlanar) {
            d->plane[1] += ptrdiff_t{first / SubY} * d->pitch[1];
            d->plane[2] += ptrdiff_t{first / SubY} * d->pitch[2];
        }
    }
};
using Nv21 = YuvLayout<OSIM_FMT_NV21, YuvKind::kSemiPlanar, 2, 2, 0, 1, 0>;
using Nv12 = YuvLayout<OSIM_FMT_NV12, YuvKind::kSemiPlanar, 2, 2, 0, 0, 1>;
using Lpi422h = YuvLayout<OSIM_FMT_LPI422H, YuvKind::kSemiPlanar, 2, 1, 0, 0, 1, true>;
using I420 = YuvLayout<OSIM_FMT_I420, YuvKind::kPlanar, 2, 2, 0, 0, 1>;
using I422h = YuvLayout<OSIM_FMT_I422H, YuvKind::kPlanar, 2, 1, 0, 0, 1>;
using Yv12 = YuvLayout<OSIM_FMT_YV12, YuvKind::kPlanar, 2, 2, 0, 1, 0>;
using Yv24 = YuvLayout<OSIM_FMT_YV24, YuvKind::kPlanar, 1, 1, 0, 1, 0>;
using Yuyv = YuvLayout<OSIM_FMT_YUYV, YuvKind::kPacked422, 2, 1, 0, 1, 3>;
using Yvyu = YuvLayout<OSIM_FMT_YVYU, YuvKind::kPacked422, 2, 1, 0, 3, 1>;
using Uyvy = YuvLayout<OSIM_FMT_UYVY, YuvKind::kPacked422, 2, 1, 1, 0, 2>;
using Vyuy = YuvLayout<OSIM_FMT_VYUY, YuvKind::kPacked422, 2, 1, 1, 2, 0>;

// ---- Checks shared by every member ----------------------------------------

// Null test, format codes, minimum sizes, and that the side not walked is at
// least as large as the walked extent. Gives the extent in *w, *h.
inline int32_t CheckPair(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d, PixelFormat sf, PixelFormat df,
                         const Checks& c, Extent e, int32_t* w, int32_t* h) {
    if (s == nullptr || d == nullptr) return MCV_ERR_NULL;
    if (c.formats && (s->format != sf || d->format != df)) return MCV_ERR_ARG;
    if (s->width < c.minSrcWidth || s->height < c.minSrcHeight || d->width < c.minDstWidth ||
        d->height < c.minDstHeight) {
        return MCV_ERR_ARG;
    }
    const OSIM_OFFSCREEN& walked = e == Extent::kSource ? *s : *d;
    const OSIM_OFFSCREEN& other = e == Extent::kSource ? *d : *s;
    if (other.width < walked.width || other.height < walked.height) return MCV_ERR_ARG;
    *w = walked.width;
    *h = walked.height;
    return MCV_OK;
}

// ---- YUV to RGB --------------------------------------------------------------

// One chroma row's pixel pairs into one or two RGB rows (the chroma terms are
// computed once per sample and applied to every pixel it serves).
template <class Src, class Dst, bool kTwoRows>
void YuvPairsToRgb(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                   uint8_t* d1, int32_t pairs, uint8_t alpha) {
    constexpr int32_t ys = Src::kLumaStep;
    constexpr int32_t cs = Src::kChromaStep;
    constexpr int32_t bpp = Dst::kBpp;
    for (int32_t p = 0; p < pairs; ++p) {
        const ChromaTerms t = TermsOf(u[p * cs], v[p * cs]);
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t x = 2 * p + k;
            const int32_t l0 = y0[x * ys];
            uint8_t* o0 = d0 + x * bpp;
            o0[Dst::kB] = static_cast<uint8_t>(Clamp255(l0 + t.b));
            o0[Dst::kG] = static_cast<uint8_t>(Clamp255(l0 + t.g));
            o0[Dst::kR] = static_cast<uint8_t>(Clamp255(l0 + t.r));
            if constexpr (Dst::kA >= 0) o0[Dst::kA] = alpha;
            if constexpr (kTwoRows) {
                const int32_t l1 = y1[x * ys];
                uint8_t* o1 = d1 + x * bpp;
                o1[Dst::kB] = static_cast<uint8_t>(Clamp255(l1 + t.b));
                o1[Dst::kG] = static_cast<uint8_t>(Clamp255(l1 + t.g));
                o1[Dst::kR] = static_cast<uint8_t>(Clamp255(l1 + t.r));
                if constexpr (Dst::kA >= 0) o1[Dst::kA] = alpha;
            }
        }
    }
}

// The vector form of YuvPairsToRgb<Src, Dst, true> for semi-planar 4:2:0
// sources: 16 pixels of two rows at a time, the same integer steps (16-bit
// products, arithmetic shifts by 5, saturation to 0..255). Converts a prefix
// of the pairs and returns how many; the caller finishes the row with the
// scalar form. `chroma` is the start of the chroma row (the pairs).
template <class Src, class Dst>
int32_t YuvPairsToRgbVector(const uint8_t* y0, const uint8_t* y1, const uint8_t* chroma, uint8_t* d0, uint8_t* d1,
                            int32_t pairs, uint8_t alpha) {
#if defined(__SSE2__) || defined(__ARM_NEON)
    if constexpr (Src::kKind == YuvKind::kSemiPlanar && Src::kSubY == 2) {
        constexpr int32_t bpp = Dst::kBpp;
        const int32_t pixels = 2 * pairs;
        // 3-byte stores write 4 bytes past the 16 pixels: keep a pixel after them.
        const int32_t stop = bpp == 3 ? pixels - 18 : pixels - 16;
        int32_t x = 0;
#if defined(__SSE2__)
        constexpr bool rgbOrder = Dst::kR < Dst::kB;
        const __m128i zero = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi16(128);
        const __m128i fill = bpp == 4 ? _mm_set1_epi8(static_cast<char>(alpha)) : zero;
        const __m128i lowBytes = _mm_set1_epi16(0x00FF);
        const __m128i lo24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
        const __m128i mid24 = _mm_set_epi32(0x0000FFFF, static_cast<int32_t>(0xFF000000u), 0x0000FFFF,
                                            static_cast<int32_t>(0xFF000000u));
        // Four BGRX pixels to 12 packed bytes (the last 4 bytes zero).
        auto pack3 = [&](__m128i p) {
            const __m128i lanes = _mm_or_si128(_mm_and_si128(p, lo24), _mm_and_si128(_mm_srli_epi64(p, 8), mid24));
            return _mm_or_si128(_mm_move_epi64(lanes), _mm_slli_si128(_mm_srli_si128(lanes, 8), 6));
        };
        auto storeRow = [&](const uint8_t* luma, uint8_t* out, __m128i tb0, __m128i tb1, __m128i tg0, __m128i tg1,
                            __m128i tr0, __m128i tr1) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
            const __m128i ylo = _mm_unpacklo_epi8(y, zero), yhi = _mm_unpackhi_epi8(y, zero);
            const __m128i b = _mm_packus_epi16(_mm_add_epi16(ylo, tb0), _mm_add_epi16(yhi, tb1));
            const __m128i g = _mm_packus_epi16(_mm_add_epi16(ylo, tg0), _mm_add_epi16(yhi, tg1));
            const __m128i r = _mm_packus_epi16(_mm_add_epi16(ylo, tr0), _mm_add_epi16(yhi, tr1));
            const __m128i first = rgbOrder ? r : b, third = rgbOrder ? b : r;
            const __m128i fg0 = _mm_unpacklo_epi8(first, g), fg1 = _mm_unpackhi_epi8(first, g);
            const __m128i ta0 = _mm_unpacklo_epi8(third, fill), ta1 = _mm_unpackhi_epi8(third, fill);
            const __m128i p[4] = {_mm_unpacklo_epi16(fg0, ta0), _mm_unpackhi_epi16(fg0, ta0),
                                  _mm_unpacklo_epi16(fg1, ta1), _mm_unpackhi_epi16(fg1, ta1)};
            for (int32_t k = 0; k < 4; ++k) {
                __m128i* at = reinterpret_cast<__m128i*>(out + k * 4 * bpp);
                _mm_storeu_si128(at, bpp == 4 ? p[k] : pack3(p[k]));
            }
        };
        for (; x <= stop; x += 16) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x));
            const __m128i even = _mm_and_si128(c, lowBytes), odd = _mm_srli_epi16(c, 8);
            const __m128i du = _mm_sub_epi16(Src::kUOff == 0 ? even : odd, bias);
            const __m128i dv = _mm_sub_epi16(Src::kVOff == 0 ? even : odd, bias);
            const __m128i tb = _mm_srai_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(57)), 5);
            const __m128i tg = _mm_sub_epi16(_mm_sub_epi16(zero, _mm_srai_epi16(_mm_mullo_epi16(dv, _mm_set1_epi16(23)), 5)),
                                             _mm_srai_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(11)), 5));
            const __m128i tr = _mm_srai_epi16(_mm_mullo_epi16(dv, _mm_set1_epi16(45)), 5);
            // Each chroma term serves two neighbouring pixels.
            const __m128i tb0 = _mm_unpacklo_epi16(tb, tb), tb1 = _mm_unpackhi_epi16(tb, tb);
            const __m128i tg0 = _mm_unpacklo_epi16(tg, tg), tg1 = _mm_unpackhi_epi16(tg, tg);
            const __m128i tr0 = _mm_unpacklo_epi16(tr, tr), tr1 = _mm_unpackhi_epi16(tr, tr);
            storeRow(y0 + x, d0 + x * bpp, tb0, tb1, tg0, tg1, tr0, tr1);
            storeRow(y1 + x, d1 + x * bpp, tb0, tb1, tg0, tg1, tr0, tr1);
        }
#else
        const int16x8_t bias = vdupq_n_s16(128);
        auto channel = [](uint8x8_t y, int16x8_t t) {
            return vqmovun_s16(vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(y)), t));
        };
        auto storeRow = [&](const uint8_t* luma, uint8_t* out, int16x8x2_t tb, int16x8x2_t tg, int16x8x2_t tr) {
            const uint8x16_t y = vld1q_u8(luma);
            const uint8x16_t b = vcombine_u8(channel(vget_low_u8(y), tb.val[0]), channel(vget_high_u8(y), tb.val[1]));
            const uint8x16_t g = vcombine_u8(channel(vget_low_u8(y), tg.val[0]), channel(vget_high_u8(y), tg.val[1]));
            const uint8x16_t r = vcombine_u8(channel(vget_low_u8(y), tr.val[0]), channel(vget_high_u8(y), tr.val[1]));
            if constexpr (bpp == 4) {
                uint8x16x4_t px;
                px.val[Dst::kB] = b, px.val[Dst::kG] = g, px.val[Dst::kR] = r, px.val[Dst::kA] = vdupq_n_u8(alpha);
                vst4q_u8(out, px);
            } else {
                uint8x16x3_t px;
                px.val[Dst::kB] = b, px.val[Dst::kG] = g, px.val[Dst::kR] = r;
                vst3q_u8(out, px);
            }
        };
        for (; x <= stop; x += 16) {
            const uint8x8x2_t c = vld2_u8(chroma + x);
            const int16x8_t du = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(c.val[Src::kUOff])), bias);
            const int16x8_t dv = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(c.val[Src::kVOff])), bias);
            const int16x8_t tb = vshrq_n_s16(vmulq_n_s16(du, 57), 5);
            const int16x8_t tg = vsubq_s16(vnegq_s16(vshrq_n_s16(vmulq_n_s16(dv, 23), 5)),
                                           vshrq_n_s16(vmulq_n_s16(du, 11), 5));
            const int16x8_t tr = vshrq_n_s16(vmulq_n_s16(dv, 45), 5);
            const int16x8x2_t tb2 = vzipq_s16(tb, tb), tg2 = vzipq_s16(tg, tg), tr2 = vzipq_s16(tr, tr);
            storeRow(y0 + x, d0 + x * bpp, tb2, tg2, tr2);
            storeRow(y1 + x, d1 + x * bpp, tb2, tg2, tr2);
        }
#endif
        return x / 2;
    }
#endif
    return 0;
}

// Walks whole pixel pairs (an odd last column has no chroma of its own);
// 4:2:0 sources walk whole row pairs, 4:2:2 sources every row.
template <class Src, class Dst>
int32_t CheckYuvToRgb(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d, const Rule& rule, int32_t* w, int32_t* h) {
    const int32_t rc = CheckPair(s, d, Src::kFormat, Dst::kFormat, rule.checks, rule.extent, w, h);
    if (rc != MCV_OK) return rc;
    const int32_t pairs = *w / 2;
    return Src::Fits(*s, rule.src, 2 * pairs, pairs) && Dst::Fits(*d, rule.dst, 2 * pairs) ? MCV_OK : MCV_ERR_ARG;
}

template <class Src, class Dst>
int32_t YuvToRgb(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, const Rule& rule, uint8_t alpha) {
    int32_t w = 0, h = 0;
    const int32_t rc = CheckYuvToRgb<Src, Dst>(s, d, rule, &w, &h);
    if (rc != MCV_OK) return rc;
    const Addr sa = rule.src, da = rule.dst;
    const int32_t pairs = w / 2;
    const YuvPlanes in = Src::Resolve(*s, sa);
    uint8_t* out = Dst::Row0(*d);
    const ptrdiff_t outPitch = Dst::Pitch(*d, da);
    if constexpr (Src::kSubY == 2) {
        for (int32_t y = 0; y + 1 < h; y += 2) {
            const ptrdiff_t cr = y / 2;
            const uint8_t* y0 = in.y + y * in.yPitch;
            const uint8_t* y1 = y0 + in.yPitch;
            const uint8_t* u = in.u + cr * in.uPitch;
            const uint8_t* v = in.v + cr * in.vPitch;
            uint8_t* d0 = out + y * outPitch;
            uint8_t* d1 = d0 + outPitch;
            const int32_t done = YuvPairsToRgbVector<Src, Dst>(y0, y1, std::min(u, v), d0, d1, pairs, alpha);
            YuvPairsToRgb<Src, Dst, true>(y0 + 2 * done, y1 + 2 * done, u + done * Src::kChromaStep,
                                          v + done * Src::kChromaStep, d0 + 2 * done * Dst::kBpp,
                                          d1 + 2 * done * Dst::kBpp, pairs - done, alpha);
        }
    } else {
        for (int32_t y = 0; y < h; ++y) {
            YuvPairsToRgb<Src, Dst, false>(in.y + y * in.yPitch, nullptr, in.u + y * in.uPitch,
                                           in.v + y * in.vPitch, out + y * outPitch, nullptr, pairs, alpha);
        }
    }
    return MCV_OK;
}

// ---- RGB to YUV --------------------------------------------------------------

// Walks the source extent. Every pixel gets its Y; each chroma sample comes
// from the pixel at the top-left of the area it serves. Through pitches an odd
// last column or row still gets its chroma sample; packed and contiguous
// layouts have no room for it (their chroma sizes are rounded down).
// What an RGB-to-YUV member writes for a w x h source.
struct YuvWrite {
    int32_t lumaCols, chromaCols, chromaRows;
};
template <class Dst>
YuvWrite YuvWriteOf(int32_t w, int32_t h, Addr da) {
    constexpr int32_t sx = Dst::kSubX;
    constexpr int32_t sy = Dst::kSubY;
    const bool tail = Dst::kOddTailChroma && da == Addr::kPitch;
    return {Dst::kKind == YuvKind::kPacked422 ? w & ~1 : w, tail ? (w + sx - 1) / sx : w / sx,
            tail ? (h + sy - 1) / sy : h / sy};
}

template <class Src, class Dst>
int32_t CheckRgbToYuv(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d, const Rule& rule, int32_t* w, int32_t* h) {
    const int32_t rc = CheckPair(s, d, Src::kFormat, Dst::kFormat, rule.checks, Extent::kSource, w, h);
    if (rc != MCV_OK) return rc;
    const YuvWrite out = YuvWriteOf<Dst>(*w, *h, rule.dst);
    return Src::Fits(*s, rule.src, out.lumaCols) && Dst::Fits(*d, rule.dst, out.lumaCols, out.chromaCols)
               ? MCV_OK
               : MCV_ERR_ARG;
}

template <class Src, class Dst>
int32_t RgbToYuv(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, const Rule& rule) {
    int32_t w = 0, h = 0;
    const int32_t rc = CheckRgbToYuv<Src, Dst>(s, d, rule, &w, &h);
    if (rc != MCV_OK) return rc;
    const Addr sa = rule.src, da = rule.dst;
    constexpr int32_t sx = Dst::kSubX;
    constexpr int32_t sy = Dst::kSubY;
    const YuvWrite plan = YuvWriteOf<Dst>(w, h, da);
    const int32_t lumaCols = plan.lumaCols, chromaCols = plan.chromaCols, chromaRows = plan.chromaRows;

    const uint8_t* in = Src::Row0(*s);
    const ptrdiff_t inPitch = Src::Pitch(*s, sa);
    const YuvPlanes out = Dst::Resolve(*d, da);
    constexpr int32_t bpp = Src::kBpp;
    constexpr int32_t ys = Dst::kLumaStep;
    constexpr int32_t cs = Dst::kChromaStep;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = in + y * inPitch;
        uint8_t* luma = out.y + y * out.yPitch;
        for (int32_t x = 0; x < lumaCols; ++x) {
            const uint8_t* p = row + x * bpp;
            luma[x * ys] = static_cast<uint8_t>(LumaOf(p[Src::kR], p[Src::kG], p[Src::kB]));
        }
        if (y % sy != 0 || y / sy >= chromaRows) continue;
        uint8_t* u = out.u + (y / sy) * out.uPitch;
        uint8_t* v = out.v + (y / sy) * out.vPitch;
        for (int32_t k = 0; k < chromaCols; ++k) {
            const uint8_t* p = row + k * sx * bpp;
            const int32_t l = LumaOf(p[Src::kR], p[Src::kG], p[Src::kB]);
            u[k * cs] = static_cast<uint8_t>(UOf(p[Src::kB], l));
            v[k * cs] = static_cast<uint8_t>(VOf<Dst::kWideV>(p[Src::kR], l));
        }
    }
    return MCV_OK;
}

}  // namespace mcvcolor

#endif
