// The colour-converter families, written once over layout traits.
//
// A converter is a source layout, a destination layout and a few rules: which
// format codes it checks, the minimum sizes, how each side is addressed and
// whose extent it walks. The exported converters are one-line members that
// name these (color_yuv_to_rgb.cpp, color_rgb_to_yuv.cpp).
//
// Every member checks, before it writes anything, that each plane it reads or
// writes is there and that each pitch holds the bytes it takes from a row. It
// cannot know how long a caller's planes are: it trusts each descriptor's size
// and goes no further into a plane than that many rows (chroma rows for a
// chroma plane) of its pitch.
#ifndef MCV_COLOR_FAMILY_H
#define MCV_COLOR_FAMILY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "osim_types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace mcvcolor {

// How a side of a converter finds its rows, and how much chroma it has.
enum class Addr {
    // Row r of plane k at plane[k] + r * pitch[k]; an odd last column or row
    // has a chroma sample of its own (chroma sizes rounded up).
    kPitch,
    // The members written for packed buffers: rows through the pitches as
    // well (a packed buffer's pitch is its row), with the chroma sizes of the
    // format, rounded down.
    kPacked,
    // One block from plane 0, pitches and further planes not consulted: rows
    // without gaps and the chroma planes directly behind the luma (YV12 and
    // YV24, which are defined so, and the raw-buffer converters).
    kContiguous,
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
inline constexpr Rule kPitchedFromYuv{kBothFormatsAll2, Addr::kPitch, Addr::kPitch, Extent::kDestination};
inline constexpr Rule kPitchedToYuv{kBothFormatsAll2, Addr::kPitch, Addr::kPitch, Extent::kSource};
// 4:2:2 semi-planar sources walk their own extent.
inline constexpr Rule kPitchedFromYuvSourceExtent{kBothFormatsAll2, Addr::kPitch, Addr::kPitch, Extent::kSource};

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

// The two YUV-to-RGB transforms as chroma terms computed once per sample and
// applied to each luma sample it serves.
struct Yuv5Bit {
    static ChromaTerms Terms(int32_t u, int32_t v) { return TermsOf(u, v); }
    static int32_t Apply(int32_t y, int32_t term) { return y + term; }
};
// Full-range 14-bit coefficients (29049 == 1.77301 * 16384, 11698 == 0.71399
// * 16384, 5636 == 0.34399 * 16384, 22987 == 1.40302 * 16384), rounded to
// nearest; the HSL producers use it.
struct Yuv14Bit {
    static ChromaTerms Terms(int32_t u, int32_t v) {
        const int32_t du = u - 128;
        const int32_t dv = v - 128;
        return {29049 * du + 8192, -11698 * dv - 5636 * du + 8192, 22987 * dv + 8192};
    }
    static int32_t Apply(int32_t y, int32_t term) { return (y * 16384 + term) >> 14; }
};

// ---- HSL ---------------------------------------------------------------------

// Entry n = 65536 / n for n >= 2; entries 0 and 1 are 65535 so that they fit.
struct HslReciprocalTable {
    uint16_t v[256];
    constexpr HslReciprocalTable() : v() {
        v[0] = v[1] = 65535;
        for (int32_t n = 2; n < 256; ++n) v[n] = static_cast<uint16_t>(65536 / n);
    }
};
inline constexpr HslReciprocalTable kHslReciprocal{};

// HSL888 of one pixel: hue on a 0..255 circle (red 0, green 85, blue 170, a
// sixth = 42), ties of the maximum going to G before R and B and to R before
// B; grey gives hue 170. Hues below red are clamped to 0, not wrapped.
inline void BgrPixelToHsl(int32_t r, int32_t g, int32_t b, uint8_t* hsl) {
    int32_t mx, mn, base, d;
    if (g >= r) {
        if (b > g) {
            mx = b, mn = r, base = 170, d = g - r;
        } else {
            mx = g, mn = std::min(r, b), base = 85, d = r - b;
        }
    } else if (b > r) {
        mx = b, mn = g, base = 170, d = g - r;
    } else {
        mx = r, mn = std::min(g, b), base = 0, d = b - g;
    }
    const int32_t l = (mx + mn + 1) >> 1;
    hsl[2] = static_cast<uint8_t>(l);
    if (mx == mn) {
        hsl[0] = 170;
        hsl[1] = 0;
        return;
    }
    const int32_t delta = mx - mn;
    const int32_t m = l <= 127 ? mx + mn : 510 - (mx + mn);
    const int64_t s = ((int64_t{255} * delta + (m >> 1)) * kHslReciprocal.v[m]) >> 16;
    const int64_t h = base - ((((delta >> 1) + int64_t{42} * d) * kHslReciprocal.v[delta]) >> 16);
    hsl[0] = static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(h, 0), 255));
    hsl[1] = static_cast<uint8_t>(std::min<int64_t>(s, 255));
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

// Pixels of Bpp bytes in plane 0, rows through pitch 0.
template <int32_t Bpp>
struct PixelPlane {
    static constexpr int32_t kBpp = Bpp;
    static uint8_t* Row0(const OSIM_OFFSCREEN& d) { return d.plane[0]; }
    static ptrdiff_t Pitch(const OSIM_OFFSCREEN& d) { return d.pitch[0]; }
    // The plane is there and its pitch holds `cols` pixels.
    static bool Fits(const OSIM_OFFSCREEN& d, int32_t cols) {
        return d.plane[0] != nullptr && int64_t{d.pitch[0]} >= int64_t{cols} * kBpp;
    }
    // Moves the planes to image row `first` (band workers).
    static void MoveToRow(OSIM_OFFSCREEN* d, int32_t first) { d->plane[0] += ptrdiff_t{first} * d->pitch[0]; }
};

// 24-bit and 32-bit RGB: byte offsets of R, G, B and A (−1: none).
template <PixelFormat F, int32_t Bpp, int32_t R, int32_t G, int32_t B, int32_t A = -1>
struct RgbLayout : PixelPlane<Bpp> {
    static constexpr PixelFormat kFormat = F;
    static constexpr int32_t kR = R, kG = G, kB = B, kA = A;

    static void Load(const uint8_t* p, int32_t* r, int32_t* g, int32_t* b) { *r = p[kR], *g = p[kG], *b = p[kB]; }
    // Samples already in 0..255.
    static void Store(uint8_t* p, int32_t b, int32_t g, int32_t r, uint8_t a) {
        p[kB] = static_cast<uint8_t>(b);
        p[kG] = static_cast<uint8_t>(g);
        p[kR] = static_cast<uint8_t>(r);
        if constexpr (kA >= 0) p[kA] = a;
    }
};
using Bgr888 = RgbLayout<OSIM_FMT_BGR888, 3, 2, 1, 0>;
using Rgb888 = RgbLayout<OSIM_FMT_RGB888, 3, 0, 1, 2>;
using Bgra8888 = RgbLayout<OSIM_FMT_BGRA8888, 4, 2, 1, 0, 3>;
using Rgba8888 = RgbLayout<OSIM_FMT_RGBA8888, 4, 0, 1, 2, 3>;
using Argb8888 = RgbLayout<OSIM_FMT_ARGB8888, 4, 1, 2, 3, 0>;

// 24-bit HSL: stored pixels are turned from B, G, R into H, S, L.
struct Hsl888 : RgbLayout<0, 3, 2, 1, 0> {
    static void Store(uint8_t* p, int32_t b, int32_t g, int32_t r, uint8_t) { BgrPixelToHsl(r, g, b, p); }
};

// 16-bit RGB, one little-endian word a pixel: red and blue at the given bit
// positions (5 bits each), green in bits 5..10. Stores keep the top bits of
// each sample; loads shift the bits back up without replicating them.
template <PixelFormat F, int32_t RShift, int32_t BShift>
struct Rgb565Layout : PixelPlane<2> {
    static constexpr PixelFormat kFormat = F;
    static void Load(const uint8_t* p, int32_t* r, int32_t* g, int32_t* b) {
        const uint32_t w = p[0] | (uint32_t{p[1]} << 8);
        *r = static_cast<int32_t>(((w >> RShift) & 31u) << 3);
        *g = static_cast<int32_t>(((w >> 5) & 63u) << 2);
        *b = static_cast<int32_t>(((w >> BShift) & 31u) << 3);
    }
    static void Store(uint8_t* p, int32_t b, int32_t g, int32_t r, uint8_t) {
        const uint32_t w = (uint32_t(r) >> 3) << RShift | (uint32_t(g) >> 2) << 5 | (uint32_t(b) >> 3) << BShift;
        p[0] = static_cast<uint8_t>(w & 0xFFu);
        p[1] = static_cast<uint8_t>(w >> 8);
    }
};
using Bgr565 = Rgb565Layout<OSIM_FMT_BGR565, 0, 11>;
using Rgb565 = Rgb565Layout<OSIM_FMT_RGB565, 11, 0>;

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
        const bool pitched = addr != Addr::kContiguous;
        YuvPlanes p{};
        if constexpr (K == YuvKind::kPacked422) {
            p.yPitch = p.uPitch = p.vPitch = pitched ? d.pitch[0] : 2 * w;
            p.y = d.plane[0] + YOff;
            p.u = d.plane[0] + UOff;
            p.v = d.plane[0] + VOff;
        } else if constexpr (K == YuvKind::kSemiPlanar) {
            p.y = d.plane[0];
            p.yPitch = pitched ? d.pitch[0] : w;
            uint8_t* chroma = pitched ? d.plane[1] : d.plane[0] + w * h;
            p.uPitch = p.vPitch = pitched ? d.pitch[1] : w;  // contiguous chroma rows as wide as luma rows
            p.u = chroma + UOff;
            p.v = chroma + VOff;
        } else {
            p.y = d.plane[0];
            p.yPitch = pitched ? d.pitch[0] : w;
            if (!pitched) {
                const ptrdiff_t cw = w / SubX;
                uint8_t* first = d.plane[0] + w * h;
                uint8_t* second = first + cw * (h / SubY);
                p.u = VOff == 0 ? second : first;
                p.v = VOff == 0 ? first : second;
                p.uPitch = p.vPitch = cw;
            } else {
                p.u = d.plane[1];
                p.v = d.plane[2];
                p.uPitch = d.pitch[1];
                p.vPitch = d.pitch[2];
            }
        }
        return p;
    }

    // The planes are there and their pitches hold `cols` luma columns and
    // `chromaCols` chroma samples a row (a contiguous block: plane 0 is there).
    static bool Fits(const OSIM_OFFSCREEN& d, Addr addr, int32_t cols, int32_t chromaCols) {
        if (d.plane[0] == nullptr) return false;
        if (addr == Addr::kContiguous) return true;
        if constexpr (K == YuvKind::kPacked422) {
            return int64_t{d.pitch[0]} >= 2 * int64_t{cols};
        } else if constexpr (K == YuvKind::kSemiPlanar) {
            return d.plane[1] != nullptr && d.pitch[0] >= cols && int64_t{d.pitch[1]} >= 2 * int64_t{chromaCols};
        } else {
            return d.plane[1] != nullptr && d.plane[2] != nullptr && d.pitch[0] >= cols &&
                   d.pitch[1] >= chromaCols && d.pitch[2] >= chromaCols;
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
using I422v = YuvLayout<OSIM_FMT_I422V, YuvKind::kPlanar, 1, 2, 0, 0, 1>;
using I444 = YuvLayout<OSIM_FMT_I444, YuvKind::kPlanar, 1, 1, 0, 0, 1>;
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
template <class Src, class Dst, bool kTwoRows, class Tf = Yuv5Bit>
void YuvPairsToRgb(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                   uint8_t* d1, int32_t pairs, uint8_t alpha) {
    constexpr int32_t ys = Src::kLumaStep;
    constexpr int32_t cs = Src::kChromaStep;
    constexpr int32_t bpp = Dst::kBpp;
    auto put = [alpha](uint8_t* o, int32_t l, const ChromaTerms& t) {
        Dst::Store(o, Clamp255(Tf::Apply(l, t.b)), Clamp255(Tf::Apply(l, t.g)), Clamp255(Tf::Apply(l, t.r)), alpha);
    };
    for (int32_t p = 0; p < pairs; ++p) {
        const ChromaTerms t = Tf::Terms(u[p * cs], v[p * cs]);
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t x = 2 * p + k;
            put(d0 + x * bpp, y0[x * ys], t);
            if constexpr (kTwoRows) put(d1 + x * bpp, y1[x * ys], t);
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
    return Src::Fits(*s, rule.src, 2 * pairs, pairs) && Dst::Fits(*d, 2 * pairs) ? MCV_OK : MCV_ERR_ARG;
}

template <class Src, class Dst, class Tf = Yuv5Bit>
int32_t YuvToRgb(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, const Rule& rule, uint8_t alpha) {
    int32_t w = 0, h = 0;
    const int32_t rc = CheckYuvToRgb<Src, Dst>(s, d, rule, &w, &h);
    if (rc != MCV_OK) return rc;
    const int32_t pairs = w / 2;
    const YuvPlanes in = Src::Resolve(*s, rule.src);
    uint8_t* out = Dst::Row0(*d);
    const ptrdiff_t outPitch = Dst::Pitch(*d);
    if constexpr (Src::kSubY == 2) {
        for (int32_t y = 0; y + 1 < h; y += 2) {
            const ptrdiff_t cr = y / 2;
            const uint8_t* y0 = in.y + y * in.yPitch;
            const uint8_t* y1 = y0 + in.yPitch;
            const uint8_t* u = in.u + cr * in.uPitch;
            const uint8_t* v = in.v + cr * in.vPitch;
            uint8_t* d0 = out + y * outPitch;
            uint8_t* d1 = d0 + outPitch;
            int32_t done = 0;
            if constexpr (std::is_same_v<Tf, Yuv5Bit>) {
                done = YuvPairsToRgbVector<Src, Dst>(y0, y1, std::min(u, v), d0, d1, pairs, alpha);
            }
            YuvPairsToRgb<Src, Dst, true, Tf>(y0 + 2 * done, y1 + 2 * done, u + done * Src::kChromaStep,
                                          v + done * Src::kChromaStep, d0 + 2 * done * Dst::kBpp,
                                          d1 + 2 * done * Dst::kBpp, pairs - done, alpha);
        }
    } else {
        for (int32_t y = 0; y < h; ++y) {
            YuvPairsToRgb<Src, Dst, false, Tf>(in.y + y * in.yPitch, nullptr, in.u + y * in.uPitch,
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
    return Src::Fits(*s, out.lumaCols) && Dst::Fits(*d, rule.dst, out.lumaCols, out.chromaCols)
               ? MCV_OK
               : MCV_ERR_ARG;
}

template <class Src, class Dst>
int32_t RgbToYuv(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, const Rule& rule) {
    int32_t w = 0, h = 0;
    const int32_t rc = CheckRgbToYuv<Src, Dst>(s, d, rule, &w, &h);
    if (rc != MCV_OK) return rc;
    constexpr int32_t sx = Dst::kSubX;
    constexpr int32_t sy = Dst::kSubY;
    const YuvWrite plan = YuvWriteOf<Dst>(w, h, rule.dst);
    const int32_t lumaCols = plan.lumaCols, chromaCols = plan.chromaCols, chromaRows = plan.chromaRows;

    const uint8_t* in = Src::Row0(*s);
    const ptrdiff_t inPitch = Src::Pitch(*s);
    const YuvPlanes out = Dst::Resolve(*d, rule.dst);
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

// ---- YUV re-packing ----------------------------------------------------------

// Luma is copied byte for byte; each destination chroma sample is a copy of
// the source sample that serves the top-left pixel of the destination
// sample's area (so chroma is reordered, dropped or repeated, never averaged).
// Walks the destination extent in whole pixel pairs, and either every row or
// whole row pairs; an odd last column (and, walking row pairs, an odd last
// row) is left untouched. Chroma rows that a packed or contiguous destination
// has no room for (odd heights) are not written.
struct RepackRule {
    Rule rule;
    bool everyRow;
    // 4:2:2 to 4:2:0: take the chroma of the rows y for which height - y is
    // even, rather than of the even rows (the same when the height is even).
    bool bottomAligned;
};

// The checks, and the extent walked in *w, *h.
template <class Src, class Dst>
int32_t CheckRepack(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d, const RepackRule& rr, int32_t* w, int32_t* h) {
    const Rule& rule = rr.rule;
    const int32_t rc = CheckPair(s, d, Src::kFormat, Dst::kFormat, rule.checks, rule.extent, w, h);
    if (rc != MCV_OK) return rc;
    const int32_t cols = 2 * (*w / 2);
    return Src::Fits(*s, rule.src, cols, cols / Src::kSubX) && Dst::Fits(*d, rule.dst, cols, cols / Dst::kSubX)
               ? MCV_OK
               : MCV_ERR_ARG;
}

template <class Src, class Dst>
int32_t Repack(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, const RepackRule& rr) {
    int32_t w = 0, h = 0;
    const int32_t rc = CheckRepack<Src, Dst>(s, d, rr, &w, &h);
    if (rc != MCV_OK) return rc;
    const Rule& rule = rr.rule;
    const int32_t cols = 2 * (w / 2);
    const int32_t rows = rr.everyRow ? h : 2 * (h / 2);
    constexpr int32_t sx = Src::kSubX, sy = Src::kSubY, dx = Dst::kSubX, dy = Dst::kSubY;
    const int32_t chromaCols = cols / dx;
    const int32_t chromaRows = rule.dst == Addr::kPitch ? (rows + dy - 1) / dy : h / dy;
    const YuvPlanes in = Src::Resolve(*s, rule.src);
    const YuvPlanes out = Dst::Resolve(*d, rule.dst);
    constexpr int32_t sls = Src::kLumaStep, scs = Src::kChromaStep;
    constexpr int32_t dls = Dst::kLumaStep, dcs = Dst::kChromaStep;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* sl = in.y + y * in.yPitch;
        uint8_t* dl = out.y + y * out.yPitch;
        if constexpr (sls == 1 && dls == 1) {
            std::memcpy(dl, sl, static_cast<size_t>(cols));
        } else {
            for (int32_t x = 0; x < cols; ++x) dl[x * dls] = sl[x * sls];
        }
        if (y % dy != 0 || y / dy >= chromaRows) continue;
        const int32_t srcRow = (rr.bottomAligned ? y + (h & 1) : y) / sy;
        const uint8_t* su = in.u + srcRow * in.uPitch;
        const uint8_t* sv = in.v + srcRow * in.vPitch;
        uint8_t* du = out.u + (y / dy) * out.uPitch;
        uint8_t* dv = out.v + (y / dy) * out.vPitch;
        for (int32_t k = 0; k < chromaCols; ++k) {
            const int32_t c = (k * dx) / sx;
            du[k * dcs] = su[c * scs];
            dv[k * dcs] = sv[c * scs];
        }
    }
    return MCV_OK;
}

// ---- RGB re-packing: 16-bit packing, alpha fills, byte swaps, HSL -------------

// Every pixel of `rows` rows of `cols` pixels, loaded whole before it is stored
// (so a source may be its own destination when both have one layout size).
template <class Src, class Dst>
void RgbRows(const uint8_t* in, ptrdiff_t inPitch, uint8_t* out, ptrdiff_t outPitch, int32_t cols, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = in + y * inPitch;
        uint8_t* d = out + y * outPitch;
        for (int32_t x = 0; x < cols; ++x) {
            int32_t r, g, b;
            Src::Load(s + x * Src::kBpp, &r, &g, &b);
            Dst::Store(d + x * Dst::kBpp, b, g, r, 0xFF);
        }
    }
}

// The descriptor members: the extent of one side, rows through the pitches.
template <class Src, class Dst>
int32_t RgbRepack(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, const Checks& checks, Extent extent = Extent::kSource) {
    int32_t w = 0, h = 0;
    const int32_t rc = CheckPair(s, d, Src::kFormat, Dst::kFormat, checks, extent, &w, &h);
    if (rc != MCV_OK) return rc;
    if (!Src::Fits(*s, w) || !Dst::Fits(*d, w)) return MCV_ERR_ARG;
    RgbRows<Src, Dst>(Src::Row0(*s), Src::Pitch(*s), Dst::Row0(*d), Dst::Pitch(*d), w, h);
    return MCV_OK;
}

// ---- Members with band workers ----------------------------------------------

// A member named once with its rule, so that the exported converter, its band
// worker and the whole-image check of the multi-threaded conversion agree.
// Run takes the alpha byte of the 32-bit RGB outputs (ignored by the others).
template <class S, class D, const Rule& R>
struct YuvToRgbMember {
    using Src = S;
    using Dst = D;
    static int32_t Check(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d) {
        int32_t w = 0, h = 0;
        return CheckYuvToRgb<S, D>(s, d, R, &w, &h);
    }
    static int32_t Run(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, uint8_t alpha) { return YuvToRgb<S, D>(s, d, R, alpha); }
};
template <class S, class D, const Rule& R>
struct RgbToYuvMember {
    using Src = S;
    using Dst = D;
    static int32_t Check(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d) {
        int32_t w = 0, h = 0;
        return CheckRgbToYuv<S, D>(s, d, R, &w, &h);
    }
    static int32_t Run(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, uint8_t) { return RgbToYuv<S, D>(s, d, R); }
};
template <class S, class D, const RepackRule& R>
struct RepackMember {
    using Src = S;
    using Dst = D;
    static constexpr const RepackRule& kRule = R;
    static int32_t Check(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d) {
        int32_t w = 0, h = 0;
        return CheckRepack<S, D>(s, d, R, &w, &h);
    }
    static int32_t Run(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, uint8_t) { return Repack<S, D>(s, d, R); }
};

// Re-packing rules of the descriptor members (the source width unchecked: the
// walked destination bounds it).
inline constexpr Checks kBothFormatsRows2{true, 0, 2, 2, 2};
inline constexpr RepackRule kRepackPairs{{kBothFormatsAll2, Addr::kPitch, Addr::kPitch, Extent::kDestination}, false, false};
inline constexpr RepackRule kRepackPairsLoose{{kBothFormatsRows2, Addr::kPitch, Addr::kPitch, Extent::kDestination}, false, false};
inline constexpr RepackRule kRepackEveryRow{{kBothFormatsRows2, Addr::kPitch, Addr::kPitch, Extent::kDestination}, true, false};

// The 42 members with band workers.
namespace band {
using NV21toBGR888 = YuvToRgbMember<Nv21, Bgr888, kPitchedFromYuv>;
using NV21toRGB888 = YuvToRgbMember<Nv21, Rgb888, kPitchedFromYuv>;
using NV21toBGRA8888 = YuvToRgbMember<Nv21, Bgra8888, kPitchedFromYuv>;
using NV21toRGBA8888 = YuvToRgbMember<Nv21, Rgba8888, kPitchedFromYuv>;
using NV12toBGRA8888 = YuvToRgbMember<Nv12, Bgra8888, kPitchedFromYuv>;
using NV12toRGBA8888 = YuvToRgbMember<Nv12, Rgba8888, kPitchedFromYuv>;
using I420toBGR888 = YuvToRgbMember<I420, Bgr888, kPitchedFromYuv>;
using I420toRGB888 = YuvToRgbMember<I420, Rgb888, kPitchedFromYuv>;
using I420toBGRA8888 = YuvToRgbMember<I420, Bgra8888, kPitchedFromYuv>;
using I420toRGBA8888 = YuvToRgbMember<I420, Rgba8888, kPitchedFromYuv>;
using LPI422HtoBGRA8888 = YuvToRgbMember<Lpi422h, Bgra8888, kPitchedFromYuvSourceExtent>;
using LPI422HtoRGBA8888 = YuvToRgbMember<Lpi422h, Rgba8888, kPitchedFromYuvSourceExtent>;
using BGR888toNV21 = RgbToYuvMember<Bgr888, Nv21, kPitchedToYuv>;
using BGRA8888toNV21 = RgbToYuvMember<Bgra8888, Nv21, kPitchedToYuv>;
using RGBA8888toNV21 = RgbToYuvMember<Rgba8888, Nv21, kPitchedToYuv>;
using BGRA8888toNV12 = RgbToYuvMember<Bgra8888, Nv12, kPitchedToYuv>;
using RGBA8888toNV12 = RgbToYuvMember<Rgba8888, Nv12, kPitchedToYuv>;
using BGRA8888toI420 = RgbToYuvMember<Bgra8888, I420, kPitchedToYuv>;
using RGBA8888toI420 = RgbToYuvMember<Rgba8888, I420, kPitchedToYuv>;
using BGR888toI420 = RgbToYuvMember<Bgr888, I420, kPitchedToYuv>;
using RGB888toI420 = RgbToYuvMember<Rgb888, I420, kPitchedToYuv>;
using BGRA8888toLPI422H = RgbToYuvMember<Bgra8888, Lpi422h, kPitchedToYuv>;
using RGBA8888toLPI422H = RgbToYuvMember<Rgba8888, Lpi422h, kPitchedToYuv>;
using I420toNV21 = RepackMember<I420, Nv21, kRepackPairs>;
using NV21toI420 = RepackMember<Nv21, I420, kRepackPairsLoose>;
using NV12toI420 = RepackMember<Nv12, I420, kRepackPairs>;
using I420toYUYV = RepackMember<I420, Yuyv, kRepackPairs>;
using I422HtoI420 = RepackMember<I422h, I420, kRepackEveryRow>;
using I422HtoNV21 = RepackMember<I422h, Nv21, kRepackEveryRow>;
using I422HtoNV12 = RepackMember<I422h, Nv12, kRepackEveryRow>;
using I422HtoYUYV = RepackMember<I422h, Yuyv, kRepackEveryRow>;
using I422HtoLPI422H = RepackMember<I422h, Lpi422h, kRepackEveryRow>;
using I422VtoI420 = RepackMember<I422v, I420, kRepackPairsLoose>;
using I422VtoNV21 = RepackMember<I422v, Nv21, kRepackPairsLoose>;
using I422VtoNV12 = RepackMember<I422v, Nv12, kRepackPairsLoose>;
using I422VtoYUYV = RepackMember<I422v, Yuyv, kRepackPairsLoose>;
using I422VtoLPI422H = RepackMember<I422v, Lpi422h, kRepackPairsLoose>;
using I444toI420 = RepackMember<I444, I420, kRepackPairsLoose>;
using I444toNV21 = RepackMember<I444, Nv21, kRepackPairsLoose>;
using I444toNV12 = RepackMember<I444, Nv12, kRepackPairsLoose>;
using I444toYUYV = RepackMember<I444, Yuyv, kRepackPairsLoose>;
using I444toLPI422H = RepackMember<I444, Lpi422h, kRepackEveryRow>;
}  // namespace band

// The raw-buffer re-packers, named once. mcvColorCvt runs them on its
// descriptors as they stand: the destination's extent (the size a raw call
// is given), the source at least as large, every plane through its own
// pointer and pitch (YV12 is one block from plane 0 by definition).
namespace raw {
inline constexpr Rule kPair{kNoFormatsAll2, Addr::kPacked, Addr::kPacked, Extent::kDestination};
inline constexpr Rule kFromYv12{kNoFormatsAll2, Addr::kContiguous, Addr::kPacked, Extent::kDestination};
inline constexpr RepackRule kEveryRow{kPair, true, false};
inline constexpr RepackRule kEveryRowBottomAligned{kPair, true, true};
inline constexpr RepackRule kRowPairs{kPair, false, false};
inline constexpr RepackRule kYv12RowPairs{kFromYv12, false, false};
using YUYVtoNV21 = RepackMember<Yuyv, Nv21, kEveryRow>;
using YUYVtoNV12 = RepackMember<Yuyv, Nv12, kEveryRowBottomAligned>;
using YUYVtoI420 = RepackMember<Yuyv, I420, kRowPairs>;
using YV12toNV21 = RepackMember<Yv12, Nv21, kYv12RowPairs>;

// The raw call: both images `width` x `height`, contiguous behind `src` and
// `dst` (planes behind one another, rows without gaps).
template <class Member>
int32_t Run(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
    using Src = typename Member::Src;
    using Dst = typename Member::Dst;
    if (src == nullptr || dst == nullptr) return MCV_ERR_NULL;
    const OSIM_OFFSCREEN s{Src::kFormat, width, height, {const_cast<uint8_t*>(src)}, {}};
    OSIM_OFFSCREEN d{Dst::kFormat, width, height, {dst}, {}};
    RepackRule rule = Member::kRule;
    rule.rule.src = rule.rule.dst = Addr::kContiguous;
    return Repack<Src, Dst>(&s, &d, rule);
}
}  // namespace raw

}  // namespace mcvcolor

#endif
