#include "perspective_warp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>

#include "fan_out.h"
#include "kitbase.h"
#include "saturate_int.h"

namespace {

// G = H^-1 in the parts the block tasks read: the 2 x 2 block, the
// translation column and the bottom row kept as {-g20, -g21, g22}.
struct Inverse {
    double block[4];
    double translation[2];
    double bottom[3];
};

// One block row of the destination: the record one band task receives. The
// field order is the one the work-area size is reckoned from.
struct WarpBand {
    const OSIM_OFFSCREEN* source;
    OSIM_OFFSCREEN* destination;
    int32_t interpolation;
    int32_t firstColumn;  // block columns and rows of the warped area
    int32_t firstRow;
    int32_t lastColumn;
    int32_t lastRow;
    int32_t row;    // the block row of this task
    int32_t shift;  // blocks are 2^shift pixels a side
    int32_t offsetX;  // where the area starts inside its first block column and row
    int32_t offsetY;
    int32_t lastWidth;  // the part of the last block column and row inside the destination
    int32_t lastHeight;
    alignas(8) double block[4];
    const double* translation;
    const double* bottom;
    const WarpMargin* margin;
};

// 108 bytes a block row on the target: one record and one task id.
constexpr size_t kTargetBytesPerBlockRow = 108;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(WarpBand) + sizeof(int32_t) == kTargetBytesPerBlockRow,
              "a block row takes 108 bytes of the work area on the target");
#endif
static_assert(sizeof(WarpBand) + sizeof(int32_t) <= 2 * kTargetBytesPerBlockRow,
              "WarpBufferSize covers one warp on every target");

// Block shift s from the longer source side m: 10 below 20, else the smallest
// s >= 1 with m >> (s + 1) <= 10, at most 10 (10 to 22 blocks a side).
int32_t BlockShift(int32_t m) {
    if (m < 20) return 10;
    int32_t s = 1;
    while (s < 10 && (m >> (s + 1)) > 10) ++s;
    return s;
}

// (x, y) through G; false when the denominator is not positive.
bool Project(const double* block, const double* translation, const double* bottom, double x,
             double y, double* u, double* v) {
    const double d = bottom[2] - (bottom[0] * x + bottom[1] * y);
    if (!(d > 0)) return false;
    *u = (block[0] * x + block[1] * y + translation[0]) / d;
    *v = (block[2] * x + block[3] * y + translation[1]) / d;
    return true;
}

struct IntPoint {
    int32_t x;
    int32_t y;
};

// A destination corner mapped into the source, rounded half away from zero;
// a corner behind the camera maps to itself.
IntPoint MapCornerRounded(const Inverse& g, double x, double y) {
    double u = x;
    double v = y;
    Project(g.block, g.translation, g.bottom, x, y, &u, &v);
    return {SaturateToInt32(std::round(u)), SaturateToInt32(std::round(v))};
}

// A block corner mapped into the source in 1/16 pixel, truncated toward zero.
IntPoint MapCorner16(const WarpBand& b, double x, double y) {
    double u = x;
    double v = y;
    Project(b.block, b.translation, b.bottom, x, y, &u, &v);
    return {SaturateToInt32(16.0 * u), SaturateToInt32(16.0 * v)};
}

bool IsHomography(const cv::Mat& h) { return h.rows == 3 && h.cols == 3 && h.type() == CV_64FC1; }

// G by LU decomposition; a singular H gives the zero matrix.
Inverse Invert(const cv::Mat& homography) {
    const cv::Mat g = homography.inv(cv::DECOMP_LU);
    Inverse inv;
    inv.block[0] = g.at<double>(0, 0);
    inv.block[1] = g.at<double>(0, 1);
    inv.block[2] = g.at<double>(1, 0);
    inv.block[3] = g.at<double>(1, 1);
    inv.translation[0] = g.at<double>(0, 2);
    inv.translation[1] = g.at<double>(1, 2);
    inv.bottom[0] = -g.at<double>(2, 0);
    inv.bottom[1] = -g.at<double>(2, 1);
    inv.bottom[2] = g.at<double>(2, 2);
    return inv;
}

// Bytes per pixel of plane 0 for the formats the warp takes, 0 for others.
int32_t PixelBytes(PixelFormat format) {
    switch (format) {
        case OSIM_FMT_GRAY8:
        case OSIM_FMT_NV12:
        case OSIM_FMT_NV21:
            return 1;
        case OSIM_FMT_PLANE32:
            return 4;
        default:
            return 0;
    }
}

bool IsSemiPlanar(PixelFormat format) {
    return format == OSIM_FMT_NV12 || format == OSIM_FMT_NV21;
}

bool PlanesHold(const OSIM_OFFSCREEN& image, int32_t bytes) {
    if (image.plane[0] == nullptr || image.pitch[0] < int64_t{image.width} * bytes) return false;
    return !IsSemiPlanar(image.format) ||
           (image.plane[1] != nullptr && image.pitch[1] >= image.width);
}

bool ValidArguments(const OSIM_OFFSCREEN* source, const OSIM_OFFSCREEN* destination,
                    int32_t interpolation) {
    if (source == nullptr || destination == nullptr || source == destination ||
        source->plane[0] == destination->plane[0] || source->format != destination->format) {
        return false;
    }
    const int32_t bytes = PixelBytes(source->format);
    if (bytes == 0) return false;
    if (source->format == OSIM_FMT_PLANE32 && interpolation != kWarpNearest) return false;
    // Both images are addressed with the destination's size.
    if (source->width != destination->width || source->height != destination->height ||
        source->width < 1 || source->height < 1) {
        return false;
    }
    // Odd sizes would put a half chroma pair at the right or bottom edge.
    if (IsSemiPlanar(source->format) && ((source->width | source->height) & 1) != 0) return false;
    return PlanesHold(*source, bytes) && PlanesHold(*destination, bytes);
}

// ---------------------------------------------------------------------------
// Block rows.

enum class Sampling { kGrayNearest, kGrayBilinear, kQuad, kSemiPlanarNearest, kSemiPlanarBilinear };

constexpr bool Bilinear(Sampling k) {
    return k == Sampling::kGrayBilinear || k == Sampling::kSemiPlanarBilinear;
}
constexpr bool HasChroma(Sampling k) {
    return k == Sampling::kSemiPlanarNearest || k == Sampling::kSemiPlanarBilinear;
}

// What the pixels of one destination row read and write.
struct RowTarget {
    const uint8_t* source;  // source plane 0, (0, 0)
    ptrdiff_t sourcePitch;
    const uint8_t* sourceChroma;
    ptrdiff_t sourceChromaPitch;
    uint8_t* row;          // destination row
    uint8_t* chromaRow;    // its chroma row on odd rows, else null
    int64_t lastColumn;    // last source column a read may touch
    int32_t fractionShift;  // 2s: fractional bits of a position below 1/16 pixel
};

// Bilinear sample with 4-bit fractions; `right` is the offset of the right
// neighbours (0 where they would lie past the readable columns).
inline uint8_t Blend(const uint8_t* p, ptrdiff_t pitch, ptrdiff_t right, int32_t fx, int32_t fy,
                     int32_t rounding) {
    const int32_t p00 = p[0];
    const int32_t p01 = p[right];
    const int32_t p10 = p[pitch];
    const int32_t p11 = p[pitch + right];
    const int32_t left = 16 * p00 + fy * (p10 - p00);
    const int32_t rightValue = 16 * p01 + fy * (p11 - p01);
    return static_cast<uint8_t>((16 * left + fx * (rightValue - left) + rounding) >> 8);
}

inline void CopyChromaPair(const RowTarget& t, int32_t xs, int32_t ys, int32_t x) {
    const uint8_t* from =
        t.sourceChroma + (ys >> 1) * t.sourceChromaPitch + 2 * static_cast<ptrdiff_t>((xs + 1) >> 1);
    uint8_t* to = t.chromaRow + 2 * static_cast<ptrdiff_t>(x >> 1);
    to[0] = from[0];
    to[1] = from[1];
}

// Column x at its own source position, truncating; or, as a pair, columns
// x (even) and x + 1, the odd one sampled one source pixel right of the even
// one's position, rounding.
template <Sampling K, bool kPair, class Pos>
inline void WarpAt(const RowTarget& t, Pos px, Pos py, int32_t x) {
    const int32_t xs = static_cast<int32_t>(px >> (t.fractionShift + 4));
    const int32_t ys = static_cast<int32_t>(py >> (t.fractionShift + 4));
    if constexpr (K == Sampling::kQuad) {
        std::memcpy(t.row + 4 * static_cast<ptrdiff_t>(x),
                    t.source + ys * t.sourcePitch + 4 * static_cast<ptrdiff_t>(xs), kPair ? 8 : 4);
    } else {
        const uint8_t* p = t.source + ys * t.sourcePitch + xs;
        if constexpr (Bilinear(K)) {
            const int32_t fx = static_cast<int32_t>(px >> t.fractionShift) & 15;
            const int32_t fy = static_cast<int32_t>(py >> t.fractionShift) & 15;
            t.row[x] = Blend(p, t.sourcePitch, 1, fx, fy, kPair ? 128 : 0);
            if constexpr (kPair) {
                // The odd pixel's right neighbours may lie one column past
                // what may be read: they are taken from the last readable one.
                const ptrdiff_t right = xs + int64_t{2} <= t.lastColumn ? 1 : 0;
                t.row[x + 1] = Blend(p + 1, t.sourcePitch, right, fx, fy, 128);
            }
        } else {
            t.row[x] = p[0];
            if constexpr (kPair) t.row[x + 1] = p[1];
        }
        if constexpr (HasChroma(K)) {
            if (t.chromaRow != nullptr) CopyChromaPair(t, xs, ys, x);
        }
    }
}

// Columns [x0 + c0, x0 + c1) of one row: pixels on their own up to the first
// multiple of 4, pairs up to the last multiple of 4, pixels on their own after.
// (px, py) is the source position of column x0 + c0 and (sx, sy) its step;
// Pos is wide enough for every position of the block and for two steps.
template <Sampling K, class Pos>
void WarpRun(const RowTarget& t, Pos px, Pos py, Pos sx, Pos sy, int32_t x0, int32_t c0,
             int32_t c1) {
    const int32_t bodyBegin = (c0 + 3) & ~3;
    const int32_t bodyEnd = c1 & ~3;
    int32_t c = c0;
    if (bodyBegin < bodyEnd) {
        for (; c < bodyBegin; ++c, px += sx, py += sy) WarpAt<K, false>(t, px, py, x0 + c);
        for (; c < bodyEnd; c += 2, px += 2 * sx, py += 2 * sy) WarpAt<K, true>(t, px, py, x0 + c);
    }
    for (; c < c1; ++c, px += sx, py += sy) WarpAt<K, false>(t, px, py, x0 + c);
}

int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t CeilDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

// Narrows [*first, *end) to the integers d with lo <= a + b * d < hi.
void KeepInside(int64_t a, int64_t b, int64_t lo, int64_t hi, int64_t* first, int64_t* end) {
    int64_t from;
    int64_t to;  // inclusive
    if (b == 0) {
        if (a >= lo && a < hi) return;
        *end = *first;
        return;
    }
    if (b > 0) {
        from = CeilDiv(lo - a, b);
        to = FloorDiv(hi - 1 - a, b);
    } else {
        from = CeilDiv(hi - 1 - a, b);
        to = FloorDiv(lo - a, b);
    }
    *first = std::max(*first, from);
    *end = std::min(*end, to + 1);
}

// Narrows the block offsets [*first, *end) to those where the edge between
// two corner coordinates u (offset 0) and v (offset n), in 1/16 pixel, lies in
// [lo, hi): the edge at offset d is (u * n + (v - u) * d) / n.
void KeepEdgeInside(int32_t u, int32_t v, int32_t n, int64_t lo, int64_t hi, int64_t* first,
                    int64_t* end) {
    KeepInside(int64_t{u} * n, int64_t{v} - u, lo * n, hi * n, first, end);
}

template <Sampling K>
void WarpBlockRow(const WarpBand& b) {
    const OSIM_OFFSCREEN& src = *b.source;
    const OSIM_OFFSCREEN& dst = *b.destination;
    const int32_t s = b.shift;
    const int32_t n = 1 << s;
    const WarpMargin m = b.margin != nullptr ? *b.margin : WarpMargin{0, 0, 0, 0};
    const int64_t w = dst.width;
    const int64_t h = dst.height;
    // Allowed source positions, in 1/16 pixel.
    const int64_t loX = -16 * int64_t{m.left};
    const int64_t hiX = 16 * (w - 1 + m.right);
    const int64_t loY = -16 * int64_t{m.top};
    const int64_t hiY = 16 * (h - 1 + m.bottom);
    const int64_t lastRight = 16 * (w - 1);

    RowTarget t;
    t.source = src.plane[0];
    t.sourcePitch = src.pitch[0];
    t.sourceChroma = src.plane[1];
    t.sourceChromaPitch = src.pitch[1];
    t.lastColumn = w - 1 + m.right;
    t.fractionShift = 2 * s;

    const int32_t i = b.row;
    const int64_t top = int64_t{i} << s;
    const int64_t rowCut = i == b.lastRow ? b.lastHeight : n;
    const int64_t rowStart = i == b.firstRow ? b.offsetY : 0;

    for (int32_t j = b.firstColumn; j <= b.lastColumn; ++j) {
        const int64_t left = int64_t{j} << s;
        const IntPoint tl = MapCorner16(b, static_cast<double>(left), static_cast<double>(top));
        const IntPoint tr = MapCorner16(b, static_cast<double>(left + n), static_cast<double>(top));
        const IntPoint bl = MapCorner16(b, static_cast<double>(left), static_cast<double>(top + n));
        const IntPoint br =
            MapCorner16(b, static_cast<double>(left + n), static_cast<double>(top + n));
        // A block the mapping folds over is left alone.
        if (!(tr.x > tl.x && br.x > bl.x && bl.y > tl.y && br.y > tr.y)) continue;

        // Rows where both vertical edges, columns where both horizontal
        // edges, lie in the allowed area: every pixel between them does too.
        int64_t r0 = 0;
        int64_t r1 = n;
        KeepEdgeInside(tl.y, bl.y, n, loY, hiY, &r0, &r1);
        KeepEdgeInside(tr.y, br.y, n, loY, hiY, &r0, &r1);
        int64_t c0 = 0;
        int64_t c1 = n;
        KeepEdgeInside(tl.x, tr.x, n, loX, hiX, &c0, &c1);
        KeepEdgeInside(bl.x, br.x, n, loX, hiX, &c0, &c1);
        if ((c1 & 3) == 0 && (tr.x >= lastRight || br.x >= lastRight)) --c1;
        r0 = std::max(r0, rowStart);
        r1 = std::min(r1, rowCut);
        c0 = std::max(c0, j == b.firstColumn ? int64_t{b.offsetX} : 0);
        c1 = std::min(c1, j == b.lastColumn ? int64_t{b.lastWidth} : int64_t{n});
        if (r0 >= r1 || c0 >= c1) continue;

        // Every position of the block blends the corners, so it is at most
        // the largest corner times n^2, and a step at most twice that times
        // n: when four times the bound fits in 32 bits, so does the run.
        const int64_t largest = std::max({std::abs(int64_t{tl.x}), std::abs(int64_t{tl.y}),
                                          std::abs(int64_t{tr.x}), std::abs(int64_t{tr.y}),
                                          std::abs(int64_t{bl.x}), std::abs(int64_t{bl.y}),
                                          std::abs(int64_t{br.x}), std::abs(int64_t{br.y})});
        const bool narrow = largest < (int64_t{1} << (29 - 2 * s));

        for (int64_t dy = r0; dy < r1; ++dy) {
            const int64_t y = top + dy;
            // Source position of (dx, dy), with 2s + 4 fractional bits:
            // n * L + (R - L) * dx, L and R being the left and right edges.
            const int64_t lx = int64_t{tl.x} * (n - dy) + int64_t{bl.x} * dy;
            const int64_t rx = int64_t{tr.x} * (n - dy) + int64_t{br.x} * dy;
            const int64_t ly = int64_t{tl.y} * (n - dy) + int64_t{bl.y} * dy;
            const int64_t ry = int64_t{tr.y} * (n - dy) + int64_t{br.y} * dy;
            t.row = dst.plane[0] + static_cast<ptrdiff_t>(y) * dst.pitch[0];
            t.chromaRow = nullptr;
            if constexpr (HasChroma(K)) {
                if ((y & 1) != 0) t.chromaRow = dst.plane[1] + static_cast<ptrdiff_t>(y >> 1) * dst.pitch[1];
            }
            const int64_t px = n * lx + (rx - lx) * c0;
            const int64_t py = n * ly + (ry - ly) * c0;
            if (narrow) {
                WarpRun<K, int32_t>(t, static_cast<int32_t>(px), static_cast<int32_t>(py),
                                    static_cast<int32_t>(rx - lx), static_cast<int32_t>(ry - ly),
                                    static_cast<int32_t>(left), static_cast<int32_t>(c0),
                                    static_cast<int32_t>(c1));
            } else {
                WarpRun<K, int64_t>(t, px, py, rx - lx, ry - ly, static_cast<int32_t>(left),
                                    static_cast<int32_t>(c0), static_cast<int32_t>(c1));
            }
        }
    }
}

void WarpBandTask(void* arg) {
    const WarpBand& b = *static_cast<const WarpBand*>(arg);
    const bool nearest = b.interpolation == kWarpNearest;
    switch (b.source->format) {
        case OSIM_FMT_PLANE32:
            WarpBlockRow<Sampling::kQuad>(b);
            break;
        case OSIM_FMT_NV12:
        case OSIM_FMT_NV21:
            if (nearest) {
                WarpBlockRow<Sampling::kSemiPlanarNearest>(b);
            } else {
                WarpBlockRow<Sampling::kSemiPlanarBilinear>(b);
            }
            break;
        default:
            if (nearest) {
                WarpBlockRow<Sampling::kGrayNearest>(b);
            } else {
                WarpBlockRow<Sampling::kGrayBilinear>(b);
            }
            break;
    }
}

// When the four destination corners map onto a W x H rectangle of whole
// pixels, the warp is the integer shift (tx, ty) of the first one.
bool IntegerShift(const Inverse& g, int32_t width, int32_t height, int64_t* tx, int64_t* ty) {
    const IntPoint c00 = MapCornerRounded(g, 0, 0);
    const IntPoint c10 = MapCornerRounded(g, width, 0);
    const IntPoint c01 = MapCornerRounded(g, 0, height);
    const IntPoint c11 = MapCornerRounded(g, width, height);
    if (c00.x != c01.x || c10.x != c11.x || c00.y != c10.y || c01.y != c11.y) return false;
    if (int64_t{c10.x} - c00.x != width || int64_t{c01.y} - c00.y != height) return false;
    *tx = c00.x;
    *ty = c00.y;
    return true;
}

int32_t CopyShifted(const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination, int64_t tx,
                    int64_t ty) {
    if (tx == 0 && ty == 0) return CopyImage(source, destination);
    const int64_t w = destination->width;
    const int64_t h = destination->height;
    const int64_t left = std::max<int64_t>(tx, 0);
    const int64_t top = std::max<int64_t>(ty, 0);
    const int64_t right = std::min(w + tx, w);
    const int64_t bottom = std::min(h + ty, h);
    if (left >= right || top >= bottom) return OSP_OK;  // shifted out entirely: nothing to copy
    const ImageRect from = {static_cast<int32_t>(left), static_cast<int32_t>(top),
                            static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
    const ImageRect to = {static_cast<int32_t>(left - tx), static_cast<int32_t>(top - ty),
                          static_cast<int32_t>(right - tx), static_cast<int32_t>(bottom - ty)};
    return CopyImageRect(source, &from, destination, &to);
}

int32_t WarpBlocks(void* context, TaskEngine* engine, int32_t threads,
                   const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination, const Inverse& g,
                   int32_t interpolation, const WarpBuffer* buffer, const WarpMargin* margin) {
    const int32_t w = destination->width;
    const int32_t h = destination->height;
    const int32_t s = BlockShift(std::max(source->width, source->height));
    const int32_t rows = ((h - 1) >> s) + 1;
    const int32_t columns = ((w - 1) >> s) + 1;

    // K records followed by K task ids, in the caller's area when it is big enough.
    const size_t need = static_cast<size_t>(rows) * (sizeof(WarpBand) + sizeof(int32_t));
    void* own = nullptr;
    void* area = nullptr;
    if (buffer != nullptr && buffer->data != nullptr && buffer->size > 0) {
        void* p = buffer->data;
        size_t space = static_cast<size_t>(buffer->size);
        area = std::align(alignof(WarpBand), need, p, space);
    }
    if (area == nullptr) {
        own = MMemAlloc(context, need);
        if (own == nullptr) return OSP_ERR_NO_MEMORY;
        area = own;
    }
    WarpBand* bands = static_cast<WarpBand*>(area);
    int32_t* ids = reinterpret_cast<int32_t*>(bands + rows);

    for (int32_t i = 0; i < rows; ++i) {
        WarpBand& b = bands[i];
        b.source = source;
        b.destination = destination;
        b.interpolation = interpolation;
        b.firstColumn = 0;
        b.firstRow = 0;
        b.lastColumn = columns - 1;
        b.lastRow = rows - 1;
        b.row = i;
        b.shift = s;
        b.offsetX = 0;
        b.offsetY = 0;
        b.lastWidth = w - ((columns - 1) << s);
        b.lastHeight = h - ((rows - 1) << s);
        std::memcpy(b.block, g.block, sizeof(b.block));
        b.translation = g.translation;
        b.bottom = g.bottom;
        b.margin = margin;
    }

    // The engine takes the first K - K / threads block rows, the calling
    // thread the rest; a row the engine cannot take runs here at once.
    FanOut(engine, WarpBandTask, bands, rows, rows / threads, ids);
    MMemFree(context, own);
    return OSP_OK;
}

}  // namespace

int32_t WarpByHomography(void* context, TaskEngine* engine, int32_t threads,
                         const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination,
                         const cv::Mat& homography, int32_t interpolation,
                         const WarpBuffer* buffer, const WarpMargin* margin) {
    if (!ValidArguments(source, destination, interpolation) || !IsHomography(homography)) {
        return OSP_ERR_INVALID_ARG;
    }
    if (threads <= 0) threads = 2;
    Inverse g;
    try {
        g = Invert(homography);
    } catch (...) {
        return OSP_ERR_NO_MEMORY;  // the only way a 3 x 3 inversion fails
    }

    TaskEngine* own = nullptr;
    if (engine == nullptr) {
        own = mcvParallelInit(nullptr, static_cast<uint32_t>(threads));
        if (own == nullptr) return OSP_ERR_NO_MEMORY;
        engine = own;
    }
    int32_t result;
    int64_t tx = 0;
    int64_t ty = 0;
    if (IntegerShift(g, destination->width, destination->height, &tx, &ty)) {
        result = CopyShifted(source, destination, tx, ty);
    } else {
        result = WarpBlocks(context, engine, threads, source, destination, g, interpolation,
                            buffer, margin);
    }
    if (own != nullptr) mcvParallelUninit(own);
    return result;
}

int32_t WarpBufferSize(int32_t width, int32_t height) {
    if (width < 1 || height < 1) return 0;
    const int32_t s = BlockShift(std::max(width, height));
    return static_cast<int32_t>(2 * kTargetBytesPerBlockRow) * (((height - 1) >> s) + 1);
}

int32_t WarpedBoundingBox(const cv::Mat& homography, int32_t width, int32_t height,
                          ImageRect* box) {
    if (box == nullptr || !IsHomography(homography)) return OSP_ERR_INVALID_ARG;
    Inverse g;
    try {
        g = Invert(homography);
    } catch (...) {
        return OSP_ERR_NO_MEMORY;
    }
    const IntPoint c00 = MapCornerRounded(g, 0, 0);
    const IntPoint c10 = MapCornerRounded(g, width, 0);
    const IntPoint c01 = MapCornerRounded(g, 0, height);
    const IntPoint c11 = MapCornerRounded(g, width, height);
    box->left = std::min(c00.x, c01.x);
    box->top = std::min(c00.y, c10.y);
    box->right = std::max(c10.x, c11.x);
    box->bottom = std::max(c01.y, c11.y);
    return OSP_OK;
}

int32_t WarpBorderMargin(int32_t width, int32_t height, const ImageRect& box) {
    const int64_t reach = std::max({-int64_t{box.left}, -int64_t{box.top},
                                    int64_t{box.right} - width, int64_t{box.bottom} - height});
    return static_cast<int32_t>(std::clamp<int64_t>(reach + 2, 0, std::numeric_limits<int32_t>::max()));
}
