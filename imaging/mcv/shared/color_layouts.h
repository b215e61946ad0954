// The colour layouts of the converter families: how each format addresses
// its pixels, the checks every member shares, the transforms, and the scalar
// reference rows that every faster path is compared with.
//
// Every member checks, before it writes anything, that each plane it reads or
// writes is there and that each pitch holds the bytes it takes from a row. It
// cannot know how long a caller's planes are: it trusts each descriptor's size
// and goes no further into a plane than that many rows (chroma rows for a
// chroma plane) of its pitch.
#ifndef IMAGING_MCV_SHARED_COLOR_LAYOUTS_H
#define IMAGING_MCV_SHARED_COLOR_LAYOUTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "osim_types.h"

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

// ---- RGB re-packing rows ------------------------------------------------------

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

}  // namespace mcvcolor

#endif
