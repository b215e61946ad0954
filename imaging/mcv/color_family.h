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
constexpr Checks kNoFormatsAll2{false, 2, 2, 2, 2};
constexpr Checks kNoFormatsPairRows{false, 2, 1, 2, 1};  // width 2, height 1
constexpr Checks kNoFormatsAll1{false, 1, 1, 1, 1};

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
            YuvPairsToRgb<Src, Dst, true>(in.y + y * in.yPitch, in.y + (y + 1) * in.yPitch, in.u + cr * in.uPitch,
                                          in.v + cr * in.vPitch, out + y * outPitch, out + (y + 1) * outPitch,
                                          pairs, alpha);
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
