// Affine warps: the inverse matrix in 11-bit fixed point, stepped per pixel in
// integers from a single-precision row start, bilinear sampling.
#include <algorithm>
#include <cstddef>

#include "mcv_warp.h"
#include "saturate_int.h"

namespace {

constexpr int32_t kShift = 11;
constexpr int32_t kOne = 1 << kShift;  // 2048
constexpr uint32_t kMinSize = 5;

// Per-column steps (A, C) and per-row steps (B, D) of the source position and
// its origin, in 1/2048 pixel. Extreme matrices saturate instead of
// overflowing the conversion.
struct Steps {
    // a and c step the source x and y for each destination column, b and d for each row; (x0, y0)
    // is the source position of destination pixel (0, 0), all in 1/2048 pixel.
    int32_t a, b, c, d, x0, y0;
};
// m maps source to destination as x' = m[0]x + m[1]y + m[2], y' = m[3]x + m[4]y + m[5], and its
// inverse gives the steps. Example: m = {0.5, 0, 10, 0, 0.5, 4} has det 0.25, so a = d = 2, b = c
// = 0 and the origin is (-20, -8), stored as 4096, 4096, -40960 and -16384.
Steps StepsOf(const float* m) {
    const float det = m[0] * m[4] - m[1] * m[3];
    // A zero determinant makes every step and the origin 0, so each position is 0, which SampleAt
    // counts as outside, and the whole output is 0.
    const double k = det != 0.0f ? 1.0 / static_cast<double>(det) : 0.0;
    const float a = static_cast<float>(k * m[4]);
    const float b = static_cast<float>(-k * m[1]);
    const float c = static_cast<float>(-k * m[3]);
    const float d = static_cast<float>(k * m[0]);
    const float one = static_cast<float>(kOne);
    return {SaturateToInt32(a * one),
            SaturateToInt32(b * one),
            SaturateToInt32(c * one),
            SaturateToInt32(d * one),
            SaturateToInt32((-a * m[2] - b * m[5]) * one),
            SaturateToInt32((-c * m[2] - d * m[5]) * one)};
}

// Where a destination pixel samples the source: the two columns and rows
// around its position and the weights of the second ones.
struct Sample {
    bool inside;
    int32_t ix, iy, ix1, iy1, fx, fy;
};
// Only 0 < x < sw x 2048 and 0 < y < sh x 2048 count as inside. Example: x = 4608 (2.25 pixels)
// gives ix = 2, ix1 = 3 and fx = 512.
inline Sample SampleAt(int64_t x, int64_t y, int32_t sw, int32_t sh) {
    if (x <= 0 || y <= 0 || x >= int64_t{sw} * kOne || y >= int64_t{sh} * kOne) return {false, 0, 0, 0, 0, 0, 0};
    const int32_t ix = static_cast<int32_t>(x >> kShift), iy = static_cast<int32_t>(y >> kShift);
    // Within the last column the position is clamped to that column's start, so the weight is 0:
    // with sw = 8 and x = 15360, ix = ix1 = 7 and fx = 0.
    const int32_t fx = static_cast<int32_t>(std::min<int64_t>(x, int64_t{sw - 1} * kOne) - int64_t{ix} * kOne);
    const int32_t fy = static_cast<int32_t>(std::min<int64_t>(y, int64_t{sh - 1} * kOne) - int64_t{iy} * kOne);
    return {true, ix, iy, std::min(ix + 1, sw - 1), std::min(iy + 1, sh - 1), fx, fy};
}

// Blends across, then down, truncating after each step, so the result stays within the inputs and
// fits a byte: s00 = 0, s01 = 255, fx = 1024 gives top = 261120 >> 11 = 127.
inline uint8_t Lerp(int32_t s00, int32_t s01, int32_t s10, int32_t s11, int32_t fx, int32_t fy) {
    const int32_t top = ((kOne - fx) * s00 + fx * s01) >> kShift;
    const int32_t bottom = ((kOne - fx) * s10 + fx * s11) >> kShift;
    return static_cast<uint8_t>((top * (kOne - fy) + bottom * fy) >> kShift);
}

// Byte `k` of the `bpp`-byte pixels at columns c0, c1 of rows r0, r1.
inline uint8_t LerpPlane(const uint8_t* p, ptrdiff_t pitch, int32_t bpp, int32_t k, int32_t c0, int32_t c1, int32_t r0,
                         int32_t r1, int32_t fx, int32_t fy) {
    const uint8_t* a = p + r0 * pitch;
    const uint8_t* b = p + r1 * pitch;
    return Lerp(a[c0 * bpp + k], a[c1 * bpp + k], b[c0 * bpp + k], b[c1 * bpp + k], fx, fy);
}

bool SizesOk(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
    return std::min(sw, sh) >= kMinSize && std::min(dw, dh) >= kMinSize;
}
// The product is taken in 64 bits, so a width times 4 cannot overflow; a negative pitch fails,
// since SizesOk has already required at least 5 columns.
bool Holds(int32_t pitch, uint32_t cols, int32_t bpp) { return int64_t{pitch} >= int64_t{cols} * bpp; }

// Calls pixel(x, y, sample) for every destination pixel in row order. The
// pitches bound the sizes, so they fit in 32 bits.
template <class Pixel>
void Walk(const float* m, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, Pixel pixel) {
    const Steps s = StepsOf(m);
    float rowX = static_cast<float>(s.x0);
    float rowY = static_cast<float>(s.y0);
    const float stepX = static_cast<float>(s.b), stepY = static_cast<float>(s.d);
    for (int32_t y = 0; y < static_cast<int32_t>(dh); ++y) {
        // Only the row start is carried in float; along the row the position steps in exact 64-bit
        // integers, which steps below 2^31 repeated over fewer than 2^31 pixels cannot overflow.
        int64_t x64 = SaturateToInt32(rowX);
        int64_t y64 = SaturateToInt32(rowY);
        for (int32_t x = 0; x < static_cast<int32_t>(dw); ++x) {
            pixel(x, y, SampleAt(x64, y64, static_cast<int32_t>(sw), static_cast<int32_t>(sh)));
            x64 += s.a;
            y64 += s.c;
        }
        rowX += stepX;
        rowY += stepY;
    }
}

// One plane of `bpp`-byte pixels.
int32_t WarpPacked(const uint8_t* src, uint32_t sw, uint32_t sh, int32_t sp, uint8_t* dst, uint32_t dw, uint32_t dh,
                   int32_t dp, const float* m, int32_t bpp) {
    if (src == nullptr || dst == nullptr || m == nullptr) return MCV_ERR_NULL;
    if (!SizesOk(sw, sh, dw, dh) || !Holds(sp, sw, bpp) || !Holds(dp, dw, bpp)) return MCV_ERR_ARG;
    Walk(m, sw, sh, dw, dh, [&](int32_t x, int32_t y, const Sample& s) {
        uint8_t* out = dst + ptrdiff_t{y} * dp + x * bpp;
        for (int32_t k = 0; k < bpp; ++k) {
            // Outside the source every byte of the pixel is 0, RGBA's fourth byte included.
            out[k] = s.inside ? LerpPlane(src, sp, bpp, k, s.ix, s.ix1, s.iy, s.iy1, s.fx, s.fy) : 0;
        }
    });
    return MCV_OK;
}

}  // namespace

int32_t mcvWarpAffineSingleComponentu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, int32_t srcPitch,
                                       uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, int32_t dstPitch,
                                       const float* matrix) {
    return WarpPacked(src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, matrix, 1);
}

int32_t mcvWarpAffineRGBA8888u8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, int32_t srcPitch,
                                uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, int32_t dstPitch,
                                const float* matrix) {
    return WarpPacked(src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, matrix, 4);
}

// Warps luma at full size; the interleaved VU plane, halved both ways, gets one pair per even
// destination pixel, blended from the chroma around that pixel's luma sample with the luma
// weights.
int32_t mcvWarpAffineNV21u8(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcVU, int32_t srcVUPitch,
                            uint32_t srcWidth, uint32_t srcHeight, uint8_t* dstY, int32_t dstYPitch, uint8_t* dstVU,
                            int32_t dstVUPitch, uint32_t dstWidth, uint32_t dstHeight, const float* matrix) {
    if (srcY == nullptr || srcVU == nullptr || dstY == nullptr || dstVU == nullptr || matrix == nullptr) {
        return MCV_ERR_NULL;
    }
    const uint32_t sw = srcWidth, sh = srcHeight, dw = dstWidth, dh = dstHeight;
    if (!SizesOk(sw, sh, dw, dh) || !Holds(srcYPitch, sw, 1) || !Holds(dstYPitch, dw, 1) ||
        !Holds(srcVUPitch, sw / 2, 2) || !Holds(dstVUPitch, dw / 2, 2)) {
        return MCV_ERR_ARG;
    }
    // Byte offset of the last chroma pair, and the last chroma row: with sw = 7 there are 3 pairs
    // and lastPair = 4, so luma column 6 is clamped to pair byte 4.
    const int32_t lastPair = 2 * (static_cast<int32_t>(sw / 2) - 1), lastRow = static_cast<int32_t>(sh / 2) - 1;
    const int32_t pairs = static_cast<int32_t>(dw / 2), rows = static_cast<int32_t>(dh / 2);
    Walk(matrix, sw, sh, dw, dh, [&](int32_t x, int32_t y, const Sample& s) {
        dstY[ptrdiff_t{y} * dstYPitch + x] =
            s.inside ? LerpPlane(srcY, srcYPitch, 1, 0, s.ix, s.ix1, s.iy, s.iy1, s.fx, s.fy) : 0;
        // Past the last pair or row no chroma is written: with dw = 7, x = 6 gives x / 2 = 3,
        // beyond the 3 pairs.
        if (x % 2 != 0 || y % 2 != 0 || x / 2 >= pairs || y / 2 >= rows) return;
        uint8_t* out = dstVU + ptrdiff_t{y / 2} * dstVUPitch + x;
        // Clearing bit 0 gives the byte offset of the pair that holds a luma column: ix = 5 gives
        // c0 = 4 and c1 = 6, while ix = 4 gives c0 = c1 = 4, leaving only the vertical blend.
        const int32_t c0 = std::min(s.ix & ~1, lastPair), c1 = std::min(s.ix1 & ~1, lastPair);
        const int32_t r0 = std::min(s.iy >> 1, lastRow), r1 = std::min(s.iy1 >> 1, lastRow);
        for (int32_t k = 0; k < 2; ++k) {
            // k = 0 blends each pair's first byte (V), k = 1 its second (U).
            out[k] = s.inside ? LerpPlane(srcVU, srcVUPitch, 1, k, c0, c1, r0, r1, s.fx, s.fy) : 0;
        }
    });
    return MCV_OK;
}

// Works as the NV21 form, with separate half-size U and V planes of one byte per column.
int32_t mcvWarpAffineI420u8(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU, int32_t srcUPitch,
                            const uint8_t* srcV, int32_t srcVPitch, uint32_t srcWidth, uint32_t srcHeight,
                            uint8_t* dstY, int32_t dstYPitch, uint8_t* dstU, int32_t dstUPitch, uint8_t* dstV,
                            int32_t dstVPitch, uint32_t dstWidth, uint32_t dstHeight, const float* matrix) {
    if (srcY == nullptr || srcU == nullptr || srcV == nullptr || dstY == nullptr || dstU == nullptr ||
        dstV == nullptr || matrix == nullptr) {
        return MCV_ERR_NULL;
    }
    const uint32_t sw = srcWidth, sh = srcHeight, dw = dstWidth, dh = dstHeight;
    if (!SizesOk(sw, sh, dw, dh) || !Holds(srcYPitch, sw, 1) || !Holds(dstYPitch, dw, 1) ||
        !Holds(srcUPitch, sw / 2, 1) || !Holds(srcVPitch, sw / 2, 1) || !Holds(dstUPitch, dw / 2, 1) ||
        !Holds(dstVPitch, dw / 2, 1)) {
        return MCV_ERR_ARG;
    }
    const int32_t lastCol = static_cast<int32_t>(sw / 2) - 1, lastRow = static_cast<int32_t>(sh / 2) - 1;
    const int32_t cols = static_cast<int32_t>(dw / 2), rows = static_cast<int32_t>(dh / 2);
    Walk(matrix, sw, sh, dw, dh, [&](int32_t x, int32_t y, const Sample& s) {
        dstY[ptrdiff_t{y} * dstYPitch + x] =
            s.inside ? LerpPlane(srcY, srcYPitch, 1, 0, s.ix, s.ix1, s.iy, s.iy1, s.fx, s.fy) : 0;
        if (x % 2 != 0 || y % 2 != 0 || x / 2 >= cols || y / 2 >= rows) return;
        // Halving gives the chroma column: ix = 5 and ix1 = 6 give c0 = 2 and c1 = 3.
        const int32_t c0 = std::min(s.ix >> 1, lastCol), c1 = std::min(s.ix1 >> 1, lastCol);
        const int32_t r0 = std::min(s.iy >> 1, lastRow), r1 = std::min(s.iy1 >> 1, lastRow);
        uint8_t* u = dstU + ptrdiff_t{y / 2} * dstUPitch + x / 2;
        uint8_t* v = dstV + ptrdiff_t{y / 2} * dstVPitch + x / 2;
        *u = s.inside ? LerpPlane(srcU, srcUPitch, 1, 0, c0, c1, r0, r1, s.fx, s.fy) : 0;
        *v = s.inside ? LerpPlane(srcV, srcVPitch, 1, 0, c0, c1, r0, r1, s.fx, s.fy) : 0;
    });
    return MCV_OK;
}
