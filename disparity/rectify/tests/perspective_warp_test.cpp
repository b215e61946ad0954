/*
 * Checks the homography warp WarpByHomography and its helpers against a pixel-by-pixel model of
 * its definition and against OpenCV. Source and destination planes are built with random bytes,
 * optional margins and wider pitches, and each destination starts out filled with a sentinel, so
 * any byte can be checked as written or left alone. RefWarp recomputes each block's corner
 * positions, its written rectangle and the head, body and tail sampling rules, and
 * ExpectMatchesReference runs both on byte-identical pairs and compares every destination byte.
 * The remaining tests cover extreme mappings, edge sampling, engine and thread independence,
 * refused arguments, the work area and the size and bounding-box helpers.
 */
#include "perspective_warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kitbase_test.h"
#include "mcv_parallel.h"
#include "serial_opencv_under_tsan.h"
#include "engine_test_util.h"

namespace {

// Every destination byte starts with this value; tests that expect a pixel to be left unwritten
// compare it against this value.
constexpr uint8_t kSentinel = 0xA5;

// A plane with a margin around the image, allocated to the byte so that the
// address sanitiser sees any read past its last row. `extra` widens the pitch.
struct Plane {
    // Holds the whole allocation, margins included; the rows follow one another with no padding
    // after the last row.
    std::vector<uint8_t> bytes;
    uint8_t* origin = nullptr;  // pixel (0, 0) of the image
    // Step in bytes from one row to the next, with both margins and `extra` included.
    int32_t pitch = 0;
};

// Sizes the buffer as pitch times all rows, margins included, and fills it from a Mersenne Twister
// seeded with `seed`, so equal seeds give equal bytes. It then points origin past the top margin
// rows and the left margin pixels. Example: width 10, one-byte pixels, left margin 3, right margin
// 4 and extra 5 give a pitch of 22; with a top margin of 2, origin sits at byte 2 * 22 + 3 = 47.
Plane MakePlane(int32_t width, int32_t rows, int32_t pixelBytes, const WarpMargin& m,
                int32_t extra, uint32_t seed) {
    Plane p;
    p.pitch = (width + m.left + m.right) * pixelBytes + extra;
    p.bytes.resize(static_cast<size_t>(p.pitch) * (rows + m.top + m.bottom));
    std::mt19937 rng(seed);
    for (uint8_t& b : p.bytes) b = static_cast<uint8_t>(rng());
    p.origin = p.bytes.data() + static_cast<ptrdiff_t>(m.top) * p.pitch + m.left * pixelBytes;
    return p;
}

// A source image (with margin) and a destination prefilled with a sentinel.
struct Pair {
    Plane src;
    Plane srcChroma;
    Plane dst;
    Plane dstChroma;
    OSIM_OFFSCREEN source{};
    OSIM_OFFSCREEN destination{};
};

// Builds a source with margin `m` and a margin-free destination of the same size and pitch extra.
// For NV12 and NV21, each side also gets an interleaved chroma plane of w bytes by h / 2 rows as
// plane 1. Two calls with the same seed give byte-identical pairs.
Pair MakePair(PixelFormat format, int32_t w, int32_t h, const WarpMargin& m, int32_t extra,
              uint32_t seed) {
    // PLANE32 pixels take four bytes; every other format is treated as one byte per luma pixel.
    const int32_t bytes = format == OSIM_FMT_PLANE32 ? 4 : 1;
    const bool nv = format == OSIM_FMT_NV12 || format == OSIM_FMT_NV21;
    Pair p;
    p.src = MakePlane(w, h, bytes, m, extra, seed);
    // The destination gets no margin, and its random fill is overwritten with the sentinel right
    // after.
    p.dst = MakePlane(w, h, bytes, {0, 0, 0, 0}, extra, seed + 1);
    std::fill(p.dst.bytes.begin(), p.dst.bytes.end(), kSentinel);
    // Only plane 0 and pitch 0 are set here; the NV formats fill in plane 1 below.
    p.source = {format, w, h, {p.src.origin}, {p.src.pitch}};
    p.destination = {format, w, h, {p.dst.origin}, {p.dst.pitch}};
    if (nv) {
        // Chroma has half the luma rows, so the top and bottom margins are halved, rounding up (a
        // bottom margin of 5 gives 3 chroma rows). The left and right margins stay as they are in
        // bytes, because each two-byte chroma pair covers two luma columns.
        const WarpMargin cm = {m.left, (m.top + 1) / 2, m.right, (m.bottom + 1) / 2};
        p.srcChroma = MakePlane(w, h / 2, 1, cm, extra, seed + 2);
        p.dstChroma = MakePlane(w, h / 2, 1, {0, 0, 0, 0}, extra, seed + 3);
        std::fill(p.dstChroma.bytes.begin(), p.dstChroma.bytes.end(), kSentinel);
        p.source.plane[1] = p.srcChroma.origin;
        p.source.pitch[1] = p.srcChroma.pitch;
        p.destination.plane[1] = p.dstChroma.origin;
        p.destination.pitch[1] = p.dstChroma.pitch;
    }
    return p;
}

// ---------------------------------------------------------------------------
// The warp written pixel by pixel, straight from its definition: block
// corners by the exact mapping in 1/16 pixel, positions by the bilinear blend
// of the corners (no stepping), the written rectangle found by testing the
// block edges at every offset.

int32_t Saturate(double v) {
    // Clamps to the int32 range and truncates toward zero; NaN gives 0, so a corner with a
    // non-finite value still yields a defined integer.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Model of the warp. g is the inverse of the homography and maps destination points to source
// positions. The destination is cut into n x n blocks with n = 2^s. Each block's four corners are
// mapped exactly, and every position inside is a bilinear blend of them. Run visits the blocks in
// order and writes only the rectangle that MakeBlock finds in range.
struct RefWarp {
    cv::Matx33d g;
    // w and h are the image size, s is the block shift and n = 1 << s is the block side in pixels.
    int32_t w, h, s, n;
    WarpMargin m;
    int32_t interpolation;

    RefWarp(const cv::Mat& homography, int32_t width, int32_t height, const WarpMargin* margin,
            int32_t interp)
        : w(width), h(height), interpolation(interp) {
        // The warp maps destination to source, so the model works from the inverse of the matrix
        // it is given.
        cv::Mat inv = homography.inv(cv::DECOMP_LU);
        g = cv::Matx33d(inv.ptr<double>());
        const int32_t longer = std::max(w, h);
        // If the longer side is under 20, the image is one block of 1024 pixels (s = 10).
        // Otherwise s is the first value from 1 up, capped at 10, for which longer >> (s + 1) is
        // at most 10. For 1080 the loop stops at s = 6 (1080 >> 7 = 8), giving 64-pixel blocks;
        // for 43 it stays at s = 1 (43 >> 2 = 10), while 44 moves to s = 2.
        s = 10;
        if (longer >= 20) {
            for (s = 1; s < 10 && (longer >> (s + 1)) > 10; ++s) {
            }
        }
        n = 1 << s;
        m = margin != nullptr ? *margin : WarpMargin{0, 0, 0, 0};
    }

    // Maps the destination point (x, y) through g and returns the source position in 1/16 pixel,
    // saturated to int32. When the denominator is zero, negative or NaN, the corner maps to
    // itself.
    void Corner(double x, double y, int64_t* u, int64_t* v) const {
        const double d = g(2, 0) * x + g(2, 1) * y + g(2, 2);
        // Written as !(d > 0) so that a NaN denominator also takes this branch.
        if (!(d > 0)) {
            *u = Saturate(16.0 * x);
            *v = Saturate(16.0 * y);
            return;
        }
        *u = Saturate(16.0 * ((g(0, 0) * x + g(0, 1) * y + g(0, 2)) / d));
        *v = Saturate(16.0 * ((g(1, 0) * x + g(1, 1) * y + g(1, 2)) / d));
    }

    // One block's mapped corners, whether it is folded (a folded block writes nothing), and the
    // half-open ranges [r0, r1) of rows and [c0, c1) of columns that it writes, as offsets inside
    // the block.
    struct Block {
        bool folded;
        int64_t x[4], y[4];  // TL, TR, BL, BR in 1/16 pixel
        int32_t r0, r1, c0, c1;
    };

    // Position of offset (dx, dy) with 2s + 4 fractional bits.
    void P(const Block& b, int64_t dx, int64_t dy, int64_t* px, int64_t* py) const {
        // The four weights always sum to n^2 = 2^(2s), on top of the corners' 4 fractional bits.
        // Example with s = 2: offset (1, 2) gives weights TL 6, TR 2, BL 6, BR 2, which sum to 16.
        // Corners of at most 2^31 times n^2 ≤ 2^20 stay far inside int64.
        const int64_t wtl = (n - dx) * (n - dy), wtr = dx * (n - dy), wbl = (n - dx) * dy,
                      wbr = dx * dy;
        *px = b.x[0] * wtl + b.x[1] * wtr + b.x[2] * wbl + b.x[3] * wbr;
        *py = b.y[0] * wtl + b.y[1] * wtr + b.y[2] * wbl + b.y[3] * wbr;
    }

    // Builds block (j, i), where j is the block column and i the block row. Its corners are taken
    // at the block's top-left and at l + n and t + n, the edges of the next blocks. The block is
    // marked folded unless its right corners lie right of its left ones and its bottom corners lie
    // below its top ones. It then scans every offset d for rows and columns whose two ends both
    // land in range.
    Block MakeBlock(int32_t j, int32_t i) const {
        Block b{};
        const double l = double(j) * n, t = double(i) * n;
        Corner(l, t, &b.x[0], &b.y[0]);
        Corner(l + n, t, &b.x[1], &b.y[1]);
        Corner(l, t + n, &b.x[2], &b.y[2]);
        Corner(l + n, t + n, &b.x[3], &b.y[3]);
        // Any mirrored or collapsed edge folds the block. A horizontal flip, for example, puts TR
        // left of TL.
        b.folded = !(b.x[1] > b.x[0] && b.x[3] > b.x[2] && b.y[2] > b.y[0] && b.y[3] > b.y[1]);
        // The allowed source range in 1/16 pixel runs from minus the left or top margin up to, but
        // excluding, the last column or row plus the right or bottom margin. Without a margin, a
        // position on the last column or row is therefore out of range.
        const int64_t loX = -16 * int64_t{m.left}, hiX = 16 * (int64_t{w} - 1 + m.right);
        const int64_t loY = -16 * int64_t{m.top}, hiY = 16 * (int64_t{h} - 1 + m.bottom);
        const int32_t sh = 2 * s;
        // Starts from an empty range (r0 = n, r1 = 0), so a block with no row or column in range
        // writes nothing.
        b.r0 = n;
        b.r1 = 0;
        b.c0 = n;
        b.c1 = 0;
        // Row d counts when its ends at dx = 0 and dx = n both have y in range; column d counts
        // when its ends at dy = 0 and dy = n both have x in range. Rows are tested on y only and
        // columns on x only. Each range spans from the first passing offset to the last, including
        // any gaps between them.
        for (int32_t d = 0; d < n; ++d) {
            int64_t ax, ay, bx, by;
            P(b, 0, d, &ax, &ay);
            P(b, n, d, &bx, &by);
            // Shifting right by sh drops the blend's 2s bits and leaves 1/16 pixel; the arithmetic
            // shift floors negative positions.
            if ((ay >> sh) >= loY && (ay >> sh) < hiY && (by >> sh) >= loY && (by >> sh) < hiY) {
                b.r0 = std::min(b.r0, d);
                b.r1 = std::max(b.r1, d + 1);
            }
            P(b, d, 0, &ax, &ay);
            P(b, d, n, &bx, &by);
            if ((ax >> sh) >= loX && (ax >> sh) < hiX && (bx >> sh) >= loX && (bx >> sh) < hiX) {
                b.c0 = std::min(b.c0, d);
                b.c1 = std::max(b.c1, d + 1);
            }
        }
        // When the written columns end on a multiple of four and a right corner reaches the last
        // source column, one column is dropped. Since the body ends at c1 & ~3, this also moves
        // the last columns out of the body: c1 = 8 gives a body ending at 8 before and at 4 after.
        if (b.c1 % 4 == 0 && (b.x[1] >= 16 * int64_t{w - 1} || b.x[3] >= 16 * int64_t{w - 1})) {
            --b.c1;
        }
        // Clips to the image, because the last block row or column can run past it. With h = 810
        // and n = 64, block row 12 keeps 810 - 768 = 42 rows.
        b.r1 = std::min<int32_t>(b.r1, h - i * n);
        b.c1 = std::min<int32_t>(b.c1, w - j * n);
        return b;
    }

    // The body runs from c0 rounded up to a multiple of four to c1 rounded down. Example: c0 = 1
    // and c1 = 14 give a body of 4 to 11, a head of 1 to 3 and a tail of 12 to 13. The body is
    // empty when the rounded bounds meet or cross.
    bool InBody(const Block& b, int32_t dx) const {
        const int32_t b0 = (b.c0 + 3) & ~3, b1 = b.c1 & ~3;
        return b0 < b1 && dx >= b0 && dx < b1;
    }

    // Bilinear blend with 4-bit fractions. Each column is first blended vertically at scale 16,
    // then the two columns horizontally at scale 256. `rounding` (128 or 0) chooses between
    // rounding and truncation before the final shift. `right` is the byte step to the right
    // neighbour; 0 blends a column with itself. Example: p[0] = 10, p[pitch] = 26 and fy = 8 give
    // left = 160 + 128 = 288.
    static int32_t Blend(const uint8_t* p, ptrdiff_t pitch, ptrdiff_t right, int32_t fx,
                         int32_t fy, int32_t rounding) {
        const int32_t left = 16 * p[0] + fy * (p[pitch] - p[0]);
        const int32_t r = 16 * p[right] + fy * (p[pitch + right] - p[right]);
        return (16 * left + fx * (r - left) + rounding) >> 8;
    }

    // Fills `dst` (a copy of the destination) with the reference result.
    void Run(const OSIM_OFFSCREEN& src, OSIM_OFFSCREEN& dst) const {
        const int32_t bytes = src.format == OSIM_FMT_PLANE32 ? 4 : 1;
        const bool nv = src.format == OSIM_FMT_NV12 || src.format == OSIM_FMT_NV21;
        const bool nearest = interpolation == kWarpNearest;
        const int32_t sh = 2 * s;
        // Blocks are visited row by row, left to right, with each block's pixels in row order.
        for (int32_t i = 0; i * n < h; ++i) {
            for (int32_t j = 0; j * n < w; ++j) {
                const Block b = MakeBlock(j, i);
                // A folded block leaves its destination pixels as they were.
                if (b.folded) continue;
                for (int32_t dy = b.r0; dy < b.r1; ++dy) {
                    const int32_t y = i * n + dy;
                    for (int32_t dx = b.c0; dx < b.c1; ++dx) {
                        const int32_t x = j * n + dx;
                        const bool body = InBody(b, dx);
                        // In the body, both pixels of an even/odd pair take the even pixel's
                        // position; head and tail pixels each take their own.
                        const int32_t sx = body ? (dx & ~1) : dx;
                        int64_t px, py;
                        P(b, sx, dy, &px, &py);
                        // The integer source pixel is the position shifted by 2s + 4 bits, which
                        // floors it; the next 4 bits give fx and fy. Example with s = 2: px = 42
                        // << 4 (source x 2.625) gives xs = 2 and fx = 10.
                        int64_t xs = px >> (sh + 4);
                        const int64_t ys = py >> (sh + 4);
                        const int32_t fx = int32_t(px >> sh) & 15, fy = int32_t(py >> sh) & 15;
                        const int64_t chromaX = xs;  // chroma follows the sample's own position
                        const bool odd = body && (dx & 1);
                        // The odd pixel of a body pair reads one source column further right and
                        // keeps the even pixel's fractions.
                        if (odd) ++xs;
                        // ys and xs may be negative or past the image, but only by as much as the
                        // margin allows.
                        const uint8_t* p = src.plane[0] + ys * src.pitch[0] + xs * bytes;
                        uint8_t* q = dst.plane[0] + int64_t{y} * dst.pitch[0] + int64_t{x} * bytes;
                        // Four-byte pixels are copied whole from the floored position;
                        // RefusesBadArguments expects bilinear sampling to be refused for them.
                        if (bytes == 4) {
                            std::memcpy(q, p, 4);
                        } else if (nearest) {
                            *q = *p;
                        } else {
                            // When the odd pixel's column is already the last one allowed (w - 1
                            // plus the right margin), the blend uses that column twice. Body
                            // pixels round with 128, while head and tail pixels truncate.
                            const ptrdiff_t right =
                                odd && xs + 1 > int64_t{w} - 1 + m.right ? 0 : 1;
                            *q = static_cast<uint8_t>(
                                Blend(p, src.pitch[0], right, fx, fy, body ? 128 : 0));
                        }
                        // In the body the pair's even pixel writes the chroma.
                        if (nv && (y & 1) && !odd) {
                            // Chroma is written on odd destination rows only. It is read from
                            // source chroma row ys >> 1 and from the pair at chromaX, rounding
                            // halves up: chromaX values of 4 and 5 read byte offsets 4 and 6. In
                            // the head and tail, both pixels of a destination pair write it, and
                            // the right-hand one is written last.
                            const uint8_t* c = src.plane[1] + (ys >> 1) * src.pitch[1] +
                                               2 * ((chromaX + 1) >> 1);
                            uint8_t* e = dst.plane[1] + int64_t{y >> 1} * dst.pitch[1] + 2 * (x >> 1);
                            e[0] = c[0];
                            e[1] = c[1];
                        }
                    }
                }
            }
        }
    }
};

// Counts every differing byte and reports the first one's row and its offset within the row. Empty
// planes, such as the chroma of non-NV formats, compare equal.
void ExpectPlanesEqual(const Plane& got, const Plane& want, const std::string& what) {
    // ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    size_t bad = 0;
    size_t first = 0;
    for (size_t k = 0; k < got.bytes.size(); ++k) {
        // bad++ == 0 holds only at the first difference, so first keeps that index.
        if (got.bytes[k] != want.bytes[k] && bad++ == 0) first = k;
    }
    EXPECT_EQ(bad, 0u) << what << ": first difference at byte " << first << " (row "
                       << first / got.pitch << ", byte " << first % got.pitch << ")";
}

// Runs the warp and the reference on copies of one pair and compares every
// byte of the destination planes, written or not.
void ExpectMatchesReference(PixelFormat format, int32_t w, int32_t h, const cv::Mat& H,
                            int32_t interpolation, const WarpMargin* margin, int32_t extra,
                            const std::string& what, TaskEngine* engine = nullptr,
                            int32_t threads = 2) {
    const WarpMargin m = margin != nullptr ? *margin : WarpMargin{0, 0, 0, 0};
    // Both pairs use seed 7, so they start byte-identical and any difference comes from the two
    // warps.
    Pair got = MakePair(format, w, h, m, extra, 7);
    Pair want = MakePair(format, w, h, m, extra, 7);
    ASSERT_EQ(WarpByHomography(nullptr, engine, threads, &got.source, &got.destination, H,
                               interpolation, nullptr, margin),
              OSP_OK)
        << what;
    // The model gets the same margin pointer, so a null margin means zero margin for both sides.
    RefWarp(H, w, h, margin, interpolation).Run(want.source, want.destination);
    ExpectPlanesEqual(got.dst, want.dst, what + " luma");
    ExpectPlanesEqual(got.dstChroma, want.dstChroma, what + " chroma");
}

// Builds a row-major 3 x 3 matrix whose last entry is fixed at 1; hh is the (2, 1) entry.
cv::Mat Homography(double a, double b, double c, double d, double e, double f, double g,
                   double hh) {
    return (cv::Mat_<double>(3, 3) << a, b, c, d, e, f, g, hh, 1.0);
}

// A rotation by `deg` about the image centre, scaled, with a slight tilt.
cv::Mat Rotation(int32_t w, int32_t h, double deg, double scale, double tilt) {
    // The affine 2 x 3 rotation about the centre becomes the first two rows of H. The last row
    // becomes (tilt, -tilt / 2, 1), which adds a small perspective term.
    const cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(w / 2.0f, h / 2.0f), deg, scale);
    cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
    r.copyTo(H.rowRange(0, 2));
    H.at<double>(2, 0) = tilt;
    H.at<double>(2, 1) = -tilt / 2;
    return H;
}

// ---------------------------------------------------------------------------

TEST(PerspectiveWarp, MatchesThePerPixelDefinition) {
    struct Case {
        const char* name;
        PixelFormat format;
        int32_t w, h;
        double deg, scale, tilt;
        int32_t interpolation;
        bool margin;
        int32_t extra;
    };
    // The cases span formats, interpolation codes 1, 2 and 5, margins, wider pitches and block
    // shifts from 1 to 10, chosen through the image size. Cases that ask for a margin share left
    // 3, top 2, right 4, bottom 5.
    const Case cases[] = {
        {"gray bilinear 1080x810", OSIM_FMT_GRAY8, 1080, 810, 2.5, 1.03, 2e-5, 2, false, 0},
        {"gray nearest 1080x810", OSIM_FMT_GRAY8, 1080, 810, -1.5, 0.97, -1e-5, 1, false, 0},
        {"gray bilinear, margin, wide pitch", OSIM_FMT_GRAY8, 333, 251, 4.0, 1.1, 5e-5, 2, true, 5},
        {"gray interpolation 5 is bilinear", OSIM_FMT_GRAY8, 200, 150, 3.0, 0.9, 0.0, 5, false, 0},
        {"gray small blocks (s = 1)", OSIM_FMT_GRAY8, 37, 23, 10.0, 1.2, 1e-3, 2, false, 0},
        {"gray one block (s = 10)", OSIM_FMT_GRAY8, 19, 13, 8.0, 0.8, 0.0, 2, true, 0},
        // The block side at its limits: 20 is the first side with blocks of 2
        // (s = 1), 43 the last, 44 the first of s = 2.
        {"gray 20 x 13 (s = 1)", OSIM_FMT_GRAY8, 20, 13, 8.0, 0.8, 1e-3, 2, true, 0},
        {"gray 43 x 30 (s = 1)", OSIM_FMT_GRAY8, 43, 30, 10.0, 1.2, 1e-3, 2, false, 0},
        {"gray 44 x 30 (s = 2)", OSIM_FMT_GRAY8, 44, 30, 10.0, 1.2, 1e-3, 2, false, 0},
        {"4-byte pixels", OSIM_FMT_PLANE32, 161, 97, -6.0, 1.05, 1e-4, 1, true, 3},
        {"NV21 bilinear", OSIM_FMT_NV21, 240, 160, 5.0, 1.02, 3e-5, 2, false, 0},
        {"NV12 nearest, margin", OSIM_FMT_NV12, 122, 90, -3.0, 0.95, 0.0, 1, true, 2},
        {"strong zoom", OSIM_FMT_GRAY8, 150, 120, 1.0, 3.7, 0.0, 2, false, 0},
    };
    for (const Case& c : cases) {
        const WarpMargin margin = {3, 2, 4, 5};
        ExpectMatchesReference(c.format, c.w, c.h, Rotation(c.w, c.h, c.deg, c.scale, c.tilt),
                               c.interpolation, c.margin ? &margin : nullptr, c.extra, c.name);
    }
}

// Corners near and beyond the horizon (d <= 0 maps a corner to itself),
// corners that map beyond the 32-bit range (they saturate) and rows whose
// positions need more than 32 bits.
TEST(PerspectiveWarp, ExtremeMappings) {
    // G = H^-1 with d = 1 - x / 130: positions run off towards column 130.
    const cv::Mat horizon = Homography(1, 0.05, 0, 0.02, 1, 0, -1.0 / 130, 0).inv();
    // The model inverts this matrix again, so its g is the one written above. Destination columns
    // from 130 on give d <= 0 there, and their corners map to themselves.
    ExpectMatchesReference(OSIM_FMT_GRAY8, 200, 150, horizon, 2, nullptr, 0, "horizon");
    const WarpMargin margin = {4, 4, 4, 4};
    // The same mapping with NV21, code 1 and a 4-pixel margin on every side, so chroma is also
    // checked near and past the horizon.
    ExpectMatchesReference(OSIM_FMT_NV21, 200, 150, horizon, 1, &margin, 0, "horizon, NV21");
    // G stretches x by 1e9: only column 0 of the first block stays inside;
    // the block's right corners lie far past the 32-bit range.
    ExpectMatchesReference(OSIM_FMT_GRAY8, 200, 150, Homography(1e-9, 0, 0, 0, 1, 0, 0, 0), 1,
                           nullptr, 0, "saturated corners");
    // 3000 columns: 256-pixel blocks, positions up to 16 * 3000 * 256^2.
    ExpectMatchesReference(OSIM_FMT_GRAY8, 3000, 40, Rotation(3000, 40, 0.3, 1.01, 0), 2, nullptr,
                           0, "3000 columns");
}

// Head and tail pixels are truncated, body pairs rounded; the odd pixel of a
// pair is its even neighbour's position moved one source pixel right.
TEST(PerspectiveWarp, RunStretchesOfAKnownBlock) {
    // 4x magnification: 48 x 40 gives blocks of 4 x 4 pixels.
    const int32_t w = 48, h = 40;
    // G maps destination x to (x + 10.5) / 4 and y to (y + 9.25) / 4. A longer side of 48 gives s
    // = 2, so the blocks are 4 x 4.
    const cv::Mat H = Homography(4, 0, -10.5, 0, 4, -9.25, 0, 0);
    Pair p = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 3);
    ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &p.source, &p.destination, H, 2, nullptr,
                               nullptr),
              OSP_OK);
    // Destination (x, y) samples source ((x + 10.5) / 4, (y + 9.25) / 4): exact
    // in 1/16 pixel. Every block is whole and in range, so columns 0 to 3 of
    // each block run as one body: pairs at 4k and 4k + 2, rounded.
    const uint8_t* s = p.source.plane[0];
    const int32_t sp = p.source.pitch[0];
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const int32_t even = x & ~1;
            const int32_t px16 = 4 * even + 42;  // 16 * (even + 10.5) / 4
            const int32_t py16 = 4 * y + 37;           // 16 * (y + 9.25) / 4
            // The odd pixel adds one source column and shares the fractions. For x = 1: px16 = 42,
            // so xs = 2 + 1 = 3 and fx = 10.
            const int32_t xs = px16 / 16 + (x & 1), ys = py16 / 16;
            const int32_t fx = px16 % 16, fy = py16 % 16;
            const uint8_t* q = s + ys * sp + xs;
            const int32_t left = 16 * q[0] + fy * (q[sp] - q[0]);
            const int32_t right = 16 * q[1] + fy * (q[sp + 1] - q[1]);
            // Same blend as RefWarp::Blend with rounding 128, since every pixel checked here is a
            // body pixel.
            EXPECT_EQ(p.destination.plane[0][y * p.destination.pitch[0] + x],
                      (16 * left + fx * (right - left) + 128) >> 8)
                << x << "," << y;
        }
    }
}

// The last body pair of a row whose even pixel samples the second-to-last
// column would read one column past the image: it reads the last one instead.
TEST(PerspectiveWarp, BodyPairAtTheRightEdgeStaysInside) {
    // 64 x 40 gives 4-pixel blocks; destination x samples source x / 4 + 46.75,
    // so the last block (columns 60 to 63) maps to 61.75 .. 62.75 and its pair
    // (62, 63) has its even pixel at 62.25, on the second-to-last column.
    const int32_t w = 64, h = 40;
    // G maps x to (x + 187) / 4 = x / 4 + 46.75 and leaves y unchanged.
    const cv::Mat H = Homography(4, 0, -187, 0, 1, 0, 0, 0);
    // The full per-pixel comparison comes first, then an explicit check of the last column.
    ExpectMatchesReference(OSIM_FMT_GRAY8, w, h, H, 2, nullptr, 0, "right edge pair");
    Pair p = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 11);
    ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &p.source, &p.destination, H, 2, nullptr,
                               nullptr),
              OSP_OK);
    const uint8_t* s = p.source.plane[0];
    // The last row is skipped: y maps to itself, and row h - 1 lands on the last source row, which
    // is out of range without a margin.
    for (int32_t y = 0; y < h - 1; ++y) {
        const uint8_t* r = s + y * p.source.pitch[0];
        // Odd pixel at 63.25 blends column 63 with itself (fx = 4, fy = 0).
        const int32_t left = 16 * r[63];
        // The expected value reduces to r[63] itself, because 16 * left is 256 * r[63] and the fx
        // term is zero.
        EXPECT_EQ(p.destination.plane[0][y * p.destination.pitch[0] + 63],
                  (16 * left + 4 * (16 * r[63] - left) + 128) >> 8)
            << y;
    }
}

// A single-thread run without an engine is the baseline. For 1, 2 and 4 threads, the warp runs
// once without an engine and once on an engine of that size, and every luma and chroma byte must
// match the baseline.
TEST(PerspectiveWarp, SameOutputForEveryEngineAndThreadCount) {
    const int32_t w = 1080, h = 810;
    const cv::Mat H = Rotation(w, h, 3.0, 1.02, 1e-5);
    Pair want = MakePair(OSIM_FMT_NV21, w, h, {0, 0, 0, 0}, 0, 5);
    ASSERT_EQ(WarpByHomography(nullptr, nullptr, 1, &want.source, &want.destination, H, 2,
                               nullptr, nullptr),
              OSP_OK);
    for (int32_t threads : {1, 2, 4}) {
        // A fresh engine for each thread count, released at the end of the iteration.
        TaskEngine* engine = mcvParallelInit(nullptr, static_cast<uint32_t>(threads));
        ASSERT_NE(engine, nullptr);
        for (TaskEngine* e : {static_cast<TaskEngine*>(nullptr), engine}) {
            Pair got = MakePair(OSIM_FMT_NV21, w, h, {0, 0, 0, 0}, 0, 5);
            ASSERT_EQ(WarpByHomography(nullptr, e, threads, &got.source, &got.destination, H, 2,
                                       nullptr, nullptr),
                      OSP_OK);
            const std::string what =
                std::to_string(threads) + (e != nullptr ? " threads, engine" : " threads, own");
            ExpectPlanesEqual(got.dst, want.dst, what);
            ExpectPlanesEqual(got.dstChroma, want.dstChroma, what);
        }
        mcvParallelUninit(engine);
    }
}

// Block rows the engine cannot take (its queue is full) run on the calling
// thread: same output, nothing lost.
TEST(PerspectiveWarp, BlockRowsTheEngineRefusesRunOnTheCaller) {
    const int32_t w = 1080, h = 810;
    const cv::Mat H = Rotation(w, h, -2.0, 0.98, 1e-5);
    Pair want = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 31);
    ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &want.source, &want.destination, H, 2,
                               nullptr, nullptr),
              OSP_OK);
    // With a single worker, the Hold task occupies it until the gate opens, so the tasks added
    // next stay queued.
    TaskEngine* engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(engine, nullptr);
    Gate gate;
    std::vector<int32_t> ids = {mcvAddTask(engine, Gate::Hold, &gate)};
    // Waiting until the worker has entered Hold makes the count of outstanding tasks exact.
    gate.WaitEntered();
    // 28 outstanding: of the 7 block rows queued (13 rows, 6 on the caller)
    // the engine takes 4 and refuses 3.
    for (int32_t i = 1; i < 28; ++i) ids.push_back(mcvAddTask(engine, [](void*) {}, nullptr));
    // The gate is opened from a separate thread, so the worker is released without this thread
    // first returning from the warp.
    std::thread opener([&gate] { gate.Open(); });
    Pair got = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 31);
    EXPECT_EQ(WarpByHomography(nullptr, engine, 2, &got.source, &got.destination, H, 2, nullptr,
                               nullptr),
              OSP_OK);
    opener.join();
    // Every queued task, both the holder and the 27 no-ops, must still complete.
    for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(engine, id), MCV_OK);
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
    ExpectPlanesEqual(got.dst, want.dst, "engine refusing rows");
}

TEST(PerspectiveWarp, AgreesWithOpenCv) {
    // A photograph-like plane: smooth shading with sharp detail on top.
    const int32_t w = 1080, h = 810;
    // A coarse random grid upscaled by cubic interpolation gives smooth shading, and blurred noise
    // from 0 to 59 adds fine detail. OpenCV's uint8 arithmetic saturates the sum at 255.
    cv::Mat coarse(h / 24, w / 24, CV_8UC1), fine(h, w, CV_8UC1), smooth;
    cv::randu(coarse, 0, 256);
    cv::resize(coarse, smooth, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    cv::randu(fine, 0, 60);
    cv::GaussianBlur(fine, fine, cv::Size(3, 3), 0.8);
    cv::Mat src = smooth * 0.8 + fine;
    const cv::Mat H = Rotation(w, h, 2.0, 1.03, 2e-5);
    OSIM_OFFSCREEN s = {OSIM_FMT_GRAY8, w, h, {src.data}, {static_cast<int32_t>(src.step[0])}};
    // Two runs over different backgrounds tell the written pixels apart.
    cv::Mat dst[2];
    // A written pixel gets the same value over both backgrounds. An unwritten pixel keeps 0 in one
    // run and 255 in the other, so the two runs always differ there.
    for (int32_t k = 0; k < 2; ++k) {
        dst[k] = cv::Mat(h, w, CV_8UC1, cv::Scalar(k * 255));
        OSIM_OFFSCREEN d = {OSIM_FMT_GRAY8, w, h, {dst[k].data}, {static_cast<int32_t>(dst[k].step[0])}};
        ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &s, &d, H, 2, nullptr, nullptr), OSP_OK);
    }
    cv::Mat cvDst;
    // warpPerspective without the inverse flag treats H as mapping source to destination, as the
    // warp does, and fills with zero outside the source.
    cv::warpPerspective(src, cvDst, H, src.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);

    std::vector<int32_t> diffs;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Skips the pixels the warp left unwritten.
            if (dst[0].at<uint8_t>(y, x) != dst[1].at<uint8_t>(y, x)) continue;
            diffs.push_back(std::abs(int32_t{dst[0].at<uint8_t>(y, x)} - cvDst.at<uint8_t>(y, x)));
        }
    }
    // Most of the image is written (only the area outside the source and the
    // edge blocks' partial rows and columns stay).
    ASSERT_GT(diffs.size(), size_t{w} * h * 8 / 10);
    // Sorting lets percentiles be read off by index.
    std::sort(diffs.begin(), diffs.end());
    double mean = 0;
    for (int32_t d : diffs) mean += d;
    mean /= diffs.size();
    EXPECT_LT(mean, 0.8);
    // The body's paired pixels sample one source pixel apart whatever the
    // scale, and the head and tail truncate: a few levels on sharp detail.
    EXPECT_LE(diffs[diffs.size() * 99 / 100], 3);
    EXPECT_LE(diffs.back(), 10);
}

// Pure translations with code 1, on one-byte, four-byte and NV21 pixels (luma checked) with 4
// bytes of extra pitch. Each destination pixel whose source lies inside the image, last row and
// column included, must be an exact copy; every other pixel keeps the sentinel. A shift of 200
// columns leaves the whole destination untouched.
TEST(PerspectiveWarp, TranslationsCopy) {
    const int32_t w = 96, h = 64;
    struct Case {
        int32_t tx, ty;
        PixelFormat format;
    };
    for (const Case& c : {Case{0, 0, OSIM_FMT_GRAY8}, Case{7, -3, OSIM_FMT_GRAY8},
                          Case{-12, 5, OSIM_FMT_PLANE32}, Case{4, 2, OSIM_FMT_NV21},
                          Case{200, 0, OSIM_FMT_GRAY8}}) {
        // dst(x, y) = src(x - tx, y - ty)
        const cv::Mat H = Homography(1, 0, c.tx, 0, 1, c.ty, 0, 0);
        Pair p = MakePair(c.format, w, h, {0, 0, 0, 0}, 4, 9);
        const int32_t bytes = c.format == OSIM_FMT_PLANE32 ? 4 : 1;
        ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &p.source, &p.destination, H, 1, nullptr,
                                   nullptr),
                  OSP_OK);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const int32_t sx = x - c.tx, sy = y - c.ty;
                const bool covered = sx >= 0 && sx < w && sy >= 0 && sy < h;
                for (int32_t k = 0; k < bytes; ++k) {
                    const uint8_t got = p.destination.plane[0][y * p.destination.pitch[0] + x * bytes + k];
                    const uint8_t want =
                        covered ? p.source.plane[0][sy * p.source.pitch[0] + sx * bytes + k] : kSentinel;
                    ASSERT_EQ(got, want) << c.tx << "," << c.ty << " at " << x << "," << y;
                }
            }
        }
    }
}

// The first matrix has a second row twice its first, so it has no inverse; the call must still
// return OK and copy the source row by row. The second matrix mirrors x, so every block is folded
// and no destination byte changes.
TEST(PerspectiveWarp, SingularHomographyCopiesAndFlipWritesNothing) {
    const int32_t w = 80, h = 60;
    Pair p = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 13);
    ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &p.source, &p.destination,
                               Homography(1, 2, 3, 2, 4, 6, 0, 0), 2, nullptr, nullptr),
              OSP_OK);
    for (int32_t y = 0; y < h; ++y) {
        ASSERT_EQ(std::memcmp(p.destination.plane[0] + y * p.destination.pitch[0],
                              p.source.plane[0] + y * p.source.pitch[0], w),
                  0);
    }

    Pair q = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 13);
    ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &q.source, &q.destination,
                               Homography(-1, 0, w - 0.5, 0, 1, 0.3, 0, 0), 2, nullptr, nullptr),
              OSP_OK);
    // Checks all of dst.bytes.
    EXPECT_TRUE(std::all_of(q.dst.bytes.begin(), q.dst.bytes.end(),
                            [](uint8_t b) { return b == kSentinel; }));
}

// Without a margin the last source column and row are never sampled, not
// even by nearest sampling.
TEST(PerspectiveWarp, LastColumnAndRowAreNotSampledWithoutMargin) {
    const int32_t w = 100, h = 70;
    // Positions are exact to 1/16 pixel: away from whole pixels, nearest is known.
    auto Clear = [](double u) { return u - std::floor(u) > 0.1 && u - std::floor(u) < 0.9; };
    const double scale = 1.01, offset = 0.25;  // dst (x, y) samples src (1.01 x + 0.25, ...)
    // The inverse of scale and offset, so that G maps destination x to 1.01 x + 0.25, and likewise
    // for y.
    const cv::Mat H = Homography(1 / scale, 0, -offset / scale, 0, 1 / scale, -offset / scale, 0, 0);
    for (int32_t interpolation : {1, 2}) {
        Pair p = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 17);
        ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &p.source, &p.destination, H,
                                   interpolation, nullptr, nullptr),
                  OSP_OK);
        int32_t untouched = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const double u = scale * x + offset, v = scale * y + offset;
                const uint8_t got = p.destination.plane[0][y * p.destination.pitch[0] + x];
                // A source position at or past the last column or row, allowing 0.01, must leave
                // the pixel unwritten for both codes.
                if (u >= w - 1 + 0.01 || v >= h - 1 + 0.01) {
                    ASSERT_EQ(got, kSentinel) << interpolation << " at " << x << "," << y;
                    ++untouched;
                } else if (interpolation == 1 && Clear(u) && Clear(v)) {
                    ASSERT_EQ(got, p.source.plane[0][int32_t(v) * p.source.pitch[0] + int32_t(u)]);
                }
            }
        }
        // x = 99 gives u = 100.24 and y = 69 gives v = 69.94, both past the limit, so the last row
        // and column alone account for 100 + 70 - 1 = w + h - 1 pixels.
        EXPECT_GE(untouched, w + h - 1);  // at least the last row and column
    }
}

// Each case changes one thing in an otherwise valid call. Every case must return
// OSP_ERR_INVALID_ARG and leave the destination bytes of all three pairs as they were, so no
// refusal may follow a partial write.
TEST(PerspectiveWarp, RefusesBadArguments) {
    const int32_t w = 40, h = 30;
    const cv::Mat H = Rotation(w, h, 5, 1, 0);
    Pair p = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 1);
    Pair nv = MakePair(OSIM_FMT_NV21, w, h, {0, 0, 0, 0}, 0, 1);
    Pair quad = MakePair(OSIM_FMT_PLANE32, w, h, {0, 0, 0, 0}, 0, 1);
    struct Case {
        const char* name;
        OSIM_OFFSCREEN src, dst;
        bool nullSource, nullDestination, sameDescriptor;
        int32_t interpolation;
        cv::Mat homography;
    };
    // Returns a changed copy of a descriptor, so the pairs themselves stay valid for the later
    // calls.
    auto with = [](OSIM_OFFSCREEN d, auto change) {
        change(d);
        return d;
    };
    // Each short pitch is one byte below a row: 39 for forty one-byte pixels, 159 for forty
    // four-byte pixels.
    const Case cases[] = {
        {"null source", p.source, p.destination, true, false, false, 2, H},
        {"null destination", p.source, p.destination, false, true, false, 2, H},
        {"same descriptor", p.source, p.destination, false, false, true, 2, H},
        {"shared plane 0", p.source, with(p.destination, [&](OSIM_OFFSCREEN& d) { d.plane[0] = p.source.plane[0]; }), false, false, false, 2, H},
        {"formats differ", p.source, with(p.destination, [](OSIM_OFFSCREEN& d) { d.format = OSIM_FMT_NV21; }), false, false, false, 2, H},
        {"unsupported format", with(p.source, [](OSIM_OFFSCREEN& d) { d.format = OSIM_FMT_I420; }), with(p.destination, [](OSIM_OFFSCREEN& d) { d.format = OSIM_FMT_I420; }), false, false, false, 2, H},
        {"4-byte pixels bilinear", quad.source, quad.destination, false, false, false, 2, H},
        {"sizes differ", p.source, with(p.destination, [](OSIM_OFFSCREEN& d) { d.width = 39; }), false, false, false, 2, H},
        {"empty", with(p.source, [](OSIM_OFFSCREEN& d) { d.height = 0; }), with(p.destination, [](OSIM_OFFSCREEN& d) { d.height = 0; }), false, false, false, 2, H},
        {"odd NV21 width", with(nv.source, [](OSIM_OFFSCREEN& d) { d.width = 39; }), with(nv.destination, [](OSIM_OFFSCREEN& d) { d.width = 39; }), false, false, false, 2, H},
        {"odd NV21 height", with(nv.source, [](OSIM_OFFSCREEN& d) { d.height = 29; }), with(nv.destination, [](OSIM_OFFSCREEN& d) { d.height = 29; }), false, false, false, 2, H},
        {"NV21 without chroma", nv.source, with(nv.destination, [](OSIM_OFFSCREEN& d) { d.plane[1] = nullptr; }), false, false, false, 2, H},
        // Every plane of either side: missing, or a pitch one byte short of a row.
        {"short pitch", p.source, with(p.destination, [](OSIM_OFFSCREEN& d) { d.pitch[0] = 39; }), false, false, false, 2, H},
        {"short source pitch", with(p.source, [](OSIM_OFFSCREEN& d) { d.pitch[0] = 39; }), p.destination, false, false, false, 2, H},
        {"source without plane 0", with(p.source, [](OSIM_OFFSCREEN& d) { d.plane[0] = nullptr; }), p.destination, false, false, false, 2, H},
        {"destination without plane 0", p.source, with(p.destination, [](OSIM_OFFSCREEN& d) { d.plane[0] = nullptr; }), false, false, false, 2, H},
        {"short 4-byte source pitch", with(quad.source, [](OSIM_OFFSCREEN& d) { d.pitch[0] = 159; }), quad.destination, false, false, false, kWarpNearest, H},
        {"short 4-byte destination pitch", quad.source, with(quad.destination, [](OSIM_OFFSCREEN& d) { d.pitch[0] = 159; }), false, false, false, kWarpNearest, H},
        {"short NV21 source luma pitch", with(nv.source, [](OSIM_OFFSCREEN& d) { d.pitch[0] = 39; }), nv.destination, false, false, false, 2, H},
        {"short NV21 destination luma pitch", nv.source, with(nv.destination, [](OSIM_OFFSCREEN& d) { d.pitch[0] = 39; }), false, false, false, 2, H},
        {"short NV21 source chroma pitch", with(nv.source, [](OSIM_OFFSCREEN& d) { d.pitch[1] = 39; }), nv.destination, false, false, false, 2, H},
        {"short NV21 destination chroma pitch", nv.source, with(nv.destination, [](OSIM_OFFSCREEN& d) { d.pitch[1] = 39; }), false, false, false, 2, H},
        {"NV21 source without chroma", with(nv.source, [](OSIM_OFFSCREEN& d) { d.plane[1] = nullptr; }), nv.destination, false, false, false, 2, H},
        {"2 x 3 homography", p.source, p.destination, false, false, false, 2, H.rowRange(0, 2).clone()},
        {"float homography", p.source, p.destination, false, false, false, 2, [&] { cv::Mat f; H.convertTo(f, CV_32F); return f; }()},
    };
    for (const Case& c : cases) {
        // Local copies let the same-descriptor case pass one address as both source and
        // destination.
        OSIM_OFFSCREEN src = c.src, dst = c.dst;
        // The snapshots are retaken for each case, so a write made by one case is caught in that
        // same case.
        const std::vector<uint8_t> before = p.dst.bytes, nvBefore = nv.dst.bytes,
                                   nvChromaBefore = nv.dstChroma.bytes, quadBefore = quad.dst.bytes;
        EXPECT_EQ(WarpByHomography(nullptr, nullptr, 2, c.nullSource ? nullptr : &src,
                                   c.nullDestination ? nullptr : (c.sameDescriptor ? &src : &dst),
                                   c.homography, c.interpolation, nullptr, nullptr),
                  OSP_ERR_INVALID_ARG)
            << c.name;
        EXPECT_EQ(p.dst.bytes, before) << c.name;
        EXPECT_EQ(nv.dst.bytes, nvBefore) << c.name;
        EXPECT_EQ(nv.dstChroma.bytes, nvChromaBefore) << c.name;
        EXPECT_EQ(quad.dst.bytes, quadBefore) << c.name;
    }
    // Pitches of exactly a row are enough, on every plane.
    for (Pair* q : {&p, &nv, &quad}) {
        // Pitches of exactly one row (extra 0) succeed; the four-byte pair uses kWarpNearest
        // because bilinear sampling is refused for it.
        EXPECT_EQ(WarpByHomography(nullptr, nullptr, 2, &q->source, &q->destination, H,
                                   q == &quad ? kWarpNearest : 2, nullptr, nullptr),
                  OSP_OK)
            << q->source.format;
    }
}

TEST(PerspectiveWarp, WorkAreaFromTheCallerOrAllocated) {
    const int32_t w = 300, h = 200;
    const cv::Mat H = Rotation(w, h, 4, 1.01, 0);
    Pair want = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 21);
    ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &want.source, &want.destination, H, 2,
                               nullptr, nullptr),
              OSP_OK);

    // A buffer of WarpBufferSize: nothing is allocated, the caller's record untouched.
    std::vector<uint8_t> area(static_cast<size_t>(WarpBufferSize(w, h)));
    // A buffer of exactly WarpBufferSize bytes must be used as it is: the allocation count must
    // not change, and data must still point at the caller's area.
    WarpBuffer buffer = {area.data(), static_cast<int32_t>(area.size())};
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    ASSERT_NE(engine, nullptr);
    Pair got = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 21);
    const int64_t calls = KitbaseAllocationCalls();
    EXPECT_EQ(WarpByHomography(nullptr, engine, 2, &got.source, &got.destination, H, 2, &buffer,
                               nullptr),
              OSP_OK);
    EXPECT_EQ(KitbaseAllocationCalls(), calls);
    EXPECT_EQ(buffer.data, area.data());
    ExpectPlanesEqual(got.dst, want.dst, "caller's work area");

    // Too small a buffer: the call allocates one, and fails cleanly when it cannot.
    WarpBuffer small = {area.data(), 8};
    const int64_t live = KitbaseLiveBlocks();
    Pair failed = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 21);
    // Sets up a failing allocation, so the call cannot get its area and must return
    // OSP_ERR_NO_MEMORY.
    KitbaseFailAllocation(1);
    EXPECT_EQ(WarpByHomography(nullptr, engine, 2, &failed.source, &failed.destination, H, 2,
                               &small, nullptr),
              OSP_ERR_NO_MEMORY);
    // After the failure, no destination byte may be written and no block may be left allocated.
    EXPECT_TRUE(std::all_of(failed.dst.bytes.begin(), failed.dst.bytes.end(),
                            [](uint8_t b) { return b == kSentinel; }));
    EXPECT_EQ(KitbaseLiveBlocks(), live);
    Pair again = MakePair(OSIM_FMT_GRAY8, w, h, {0, 0, 0, 0}, 0, 21);
    // With allocation working again, the same small buffer succeeds, and the live block count is
    // back where it started after the call.
    EXPECT_EQ(WarpByHomography(nullptr, engine, 2, &again.source, &again.destination, H, 2,
                               &small, nullptr),
              OSP_OK);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
    ExpectPlanesEqual(again.dst, want.dst, "allocated work area");
    mcvParallelUninit(engine);
}

TEST(PerspectiveWarp, HelperSizesAndBoxes) {
    // Each expected size is 216 times the number of block rows: 810 rows of 64-pixel blocks make
    // 13, 1080 rows make 17, and 15 x 15 is a single block. A zero width gives 0.
    EXPECT_EQ(WarpBufferSize(1080, 810), 216 * 13);
    EXPECT_EQ(WarpBufferSize(810, 1080), 216 * 17);  // s = 6, 1080 rows
    EXPECT_EQ(WarpBufferSize(15, 15), 216);          // one 1024-pixel block
    EXPECT_EQ(WarpBufferSize(0, 10), 0);

    // A box inside the image needs no margin. In the other two cases, the expected value is two
    // more than the overshoot: 5 on the left gives 7, and 3 on the right gives 5.
    EXPECT_EQ(WarpBorderMargin(100, 80, {2, 2, 98, 78}), 0);
    EXPECT_EQ(WarpBorderMargin(100, 80, {-5, 3, 90, 70}), 7);
    EXPECT_EQ(WarpBorderMargin(100, 80, {0, 0, 103, 80}), 5);

    // dst = src shifted by (10, -4.6): the destination corners come from
    // (-10, 4.6) .. (90, 84.6), rounded half away from zero.
    ImageRect box{};
    ASSERT_EQ(WarpedBoundingBox(Homography(1, 0, 10, 0, 1, -4.6, 0, 0), 100, 80, &box), OSP_OK);
    EXPECT_EQ(box.left, -10);
    EXPECT_EQ(box.top, 5);
    EXPECT_EQ(box.right, 90);
    EXPECT_EQ(box.bottom, 85);
    // A rotation widens the box on every side.
    ASSERT_EQ(WarpedBoundingBox(Rotation(100, 80, 10, 1, 0), 100, 80, &box), OSP_OK);
    EXPECT_LT(box.left, 0);
    EXPECT_LT(box.top, 0);
    EXPECT_GT(box.right, 100);
    EXPECT_GT(box.bottom, 80);
    // A matrix that is not 3 x 3 is refused.
    EXPECT_EQ(WarpedBoundingBox(cv::Mat::eye(2, 2, CV_64F), 100, 80, &box), OSP_ERR_INVALID_ARG);
}

}  // namespace
