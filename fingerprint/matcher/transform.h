// Q8 transforms between impressions (256 = 1.0) and the coverage-region spans
// built from them. A transform may come from a packed template and hold any
// words: every product is 64-bit and every result that cannot be held is
// clamped, so no input overflows.
#ifndef FPM_TRANSFORM_H
#define FPM_TRANSFORM_H

#include <cstdint>

#include "records.h"

namespace fpm {

// Maps a point (x, y) in 1/256 pixel to ((a x + b y) >> 8 + tx, (c x + d y) >> 8 + ty).
struct Transform {
    int32_t a;
    int32_t b;
    int32_t tx;
    int32_t c;
    int32_t d;
    int32_t ty;
};

constexpr Transform kIdentity = {kQ8One, 0, 0, 0, kQ8One, 0};

inline Transform TransformOf(const PairEntry& e) { return {e.a, e.b, e.tx, e.c, e.d, e.ty}; }
inline void StoreTransform(PairEntry* e, const Transform& t) {
    e->a = t.a;
    e->b = t.b;
    e->tx = t.tx;
    e->c = t.c;
    e->d = t.d;
    e->ty = t.ty;
}

// A point in 1/256 pixel (x = coordA, y = coordB) mapped: exact in 64 bits.
inline int64_t MapPointX(const Transform& t, int64_t x, int64_t y) { return ((t.a * x + t.b * y) >> 8) + t.tx; }
inline int64_t MapPointY(const Transform& t, int64_t x, int64_t y) { return ((t.c * x + t.d * y) >> 8) + t.ty; }
// A pixel position mapped to the nearest pixel.
inline int64_t MapPixelX(const Transform& t, int64_t x, int64_t y) { return (t.a * x + t.b * y + t.tx + 128) >> 8; }
inline int64_t MapPixelY(const Transform& t, int64_t x, int64_t y) { return (t.c * x + t.d * y + t.ty + 128) >> 8; }

// first o second (second applied first), then made a rotation again: with
// p = (a + d) / 2 and q = (c - b) / 2 of the product and n = sqrt(p^2 + q^2),
// a = d = (256 p + n/2) / n and b = -c = (n/2 - 256 q) / n (identity when n = 0).
void ComposeTransform(const Transform& first, const Transform& second, Transform* out);
// The inverse through the determinant a d - b c; a zero determinant copies the input.
void InvertTransform(const Transform& in, Transform* out);

// trunc(num * 2^shift / den) clamped to 32 bits (den not 0): exact wherever
// num * 2^shift fits 64 bits, which every transform of a real impression does.
int32_t ScaledQuotient(int64_t num, int32_t shift, int64_t den);
// x y - u v for factors whose products fit 64 bits (32-bit words, a
// translation moved by a box origin); the difference is clamped.
int64_t CrossDifference(int64_t x, int64_t y, int64_t u, int64_t v);
// a d - b c, clamped to 64 bits.
int64_t Determinant(const Transform& t);

// Coverage regions (arrays from RegionInit, one entry per row).
// Per row of a rows2 x cols2 target, the first and last column that the
// rows x cols rectangle mapped through `t` (pixel reading) covers, clipped.
// `region` must hold rows2 rows. 0, or 0x80000002 for a null region or a
// size outside the library's limits.
int32_t RegionFromTransform(int32_t rows, int32_t cols, int32_t rows2, int32_t cols2, const Transform& t,
                            CoverageRegion* region);
// Pixels covered: the sum over rows of end - start + 1 where end >= start.
int32_t RegionArea(const CoverageRegion* region);
// Clears the region's pixels in a bit image (step -1, elemCode 8); spans are
// clipped to the image.
void RegionClearBits(CoreMat* bitmap, const CoverageRegion* region);

}  // namespace fpm

#endif
