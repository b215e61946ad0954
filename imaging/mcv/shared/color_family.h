// The colour-converter families, written once over layout traits.
//
// A converter is a source layout, a destination layout and a few rules: which
// format codes it checks, the minimum sizes, how each side is addressed and
// whose extent it walks. The exported converters are one-line members that
// name these (color_members.h).
//
// These are the plane-level functions: each checks its pair once, resolves
// the planes and runs a row function, the vector row where there is one
// (color_rows_vector.h) and the scalar reference row for the rest
// (color_layouts.h).
#ifndef IMAGING_MCV_SHARED_COLOR_FAMILY_H
#define IMAGING_MCV_SHARED_COLOR_FAMILY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "color_layouts.h"
#include "color_rows_vector.h"
#include "osim_types.h"

namespace mcvcolor {

// ---- YUV to RGB --------------------------------------------------------------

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

}  // namespace mcvcolor

#endif
