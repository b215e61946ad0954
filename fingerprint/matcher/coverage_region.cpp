// Coverage regions built from transforms, their areas, and clearing them out
// of bit images.
#include <cmath>

#include "transform.h"

namespace fpm {
namespace {

// Bits kept in the first byte of a span starting at bit s (least significant
// bit first), and in the last byte of a span ending at bit e.
constexpr uint8_t kKeepBelow[8] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};
// For a span ending at bit e of a byte, kKeepAbove[e] keeps bits e+1 to 7. Together with
// kKeepBelow, it clears exactly the span's bits.
constexpr uint8_t kKeepAbove[8] = {0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00};

struct Corner {
    double x;
    double y;
};

// Rows the region's arrays hold.
int32_t RegionRows(const CoverageRegion* region) { return region->lastRow + 1; }

}  // namespace

// For each target row r below rows2, intersects the line y = r with the quadrilateral of the
// source image's four mapped corners. It stores the whole columns between the crossings, clipped
// to 0..cols2-1. A row the shape misses gets start cols2 and end 0, which the readers below take
// as empty. firstRow and lastRow are left unchanged.
int32_t RegionFromTransform(int32_t rows, int32_t cols, int32_t rows2, int32_t cols2, const Transform& t,
                            CoverageRegion* region) {
    if (region == nullptr || region->rowStart == nullptr || region->rowEnd == nullptr) return kErrNull;
    if (!ImageSizeOk(cols, rows) || !ImageSizeOk(cols2, rows2) || RegionRows(region) < rows2) return kErrNull;
    // The corners in the target's pixels (pixel reading); doubles hold any
    // 32-bit transform's corners exactly.
    const int64_t xs[4] = {0, cols - 1, cols - 1, 0};
    const int64_t ys[4] = {0, 0, rows - 1, rows - 1};
    Corner corner[4];
    for (int i = 0; i < 4; ++i) {
        corner[i] = {static_cast<double>(MapPixelX(t, xs[i], ys[i])), static_cast<double>(MapPixelY(t, xs[i], ys[i]))};
    }
    for (int32_t r = 0; r < rows2; ++r) {
        const double y = r;
        double lo = HUGE_VAL;
        double hi = -HUGE_VAL;
        for (int i = 0; i < 4; ++i) {
            const Corner& p = corner[i];
            const Corner& q = corner[(i + 1) % 4];
            // A corner lying exactly on the row counts itself. This also covers horizontal edges
            // and the vertices that the strict crossing test below leaves out.
            if (p.y == y) {
                lo = std::fmin(lo, p.x);
                hi = std::fmax(hi, p.x);
            }
            // Takes only edges whose ends lie on opposite sides of the row, so q.y - p.y is never
            // zero.
            if ((p.y < y && q.y > y) || (p.y > y && q.y < y)) {
                const double x = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
                lo = std::fmin(lo, x);
                hi = std::fmax(hi, x);
            }
        }
        region->rowStart[r] = cols2;
        region->rowEnd[r] = 0;
        if (lo > hi) continue;
        // Keeps only whole columns inside the crossings: crossings at 2.0 and 7.5 give columns 2
        // to 7, or 2 to 4 when cols2 is 5.
        const double start = std::fmax(std::ceil(lo), 0.0);
        const double end = std::fmin(std::floor(hi), static_cast<double>(cols2 - 1));
        if (start > end) continue;
        region->rowStart[r] = static_cast<int32_t>(start);
        region->rowEnd[r] = static_cast<int32_t>(end);
    }
    return kOk;
}

int32_t RegionArea(const CoverageRegion* region) {
    if (region == nullptr || region->rowStart == nullptr || region->rowEnd == nullptr) return 0;
    int32_t area = 0;
    // Each non-empty row adds its column count: start 2 and end 7 add 6. Rows marked empty (end
    // below start) add nothing.
    for (int32_t r = region->firstRow < 0 ? 0 : region->firstRow; r <= region->lastRow; ++r) {
        if (region->rowEnd[r] >= region->rowStart[r]) area += region->rowEnd[r] - region->rowStart[r] + 1;
    }
    return area;
}

void RegionClearBits(CoreMat* bitmap, const CoverageRegion* region) {
    if (bitmap == nullptr || region == nullptr || region->rowStart == nullptr || region->rowEnd == nullptr) return;
    const int32_t rows = RegionRows(region) < bitmap->rows ? RegionRows(region) : bitmap->rows;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t start = region->rowStart[r] < 0 ? 0 : region->rowStart[r];
        const int32_t end = region->rowEnd[r] >= bitmap->cols ? bitmap->cols - 1 : region->rowEnd[r];
        if (end < start) continue;
        // Bit indices run row-major over cols, as GetBit reads them, so a span may cross byte
        // boundaries.
        const int32_t first = r * bitmap->cols + start;
        const int32_t last = r * bitmap->cols + end;
        uint8_t* data = bitmap->data;
        // For a span inside one byte, first & 7 = 2 and last & 7 = 5 give the mask 0x03 | 0xC0 =
        // 0xC3, which clears bits 2 to 5.
        if ((first >> 3) == (last >> 3)) {
            data[first >> 3] &= static_cast<uint8_t>(kKeepBelow[first & 7] | kKeepAbove[last & 7]);
            continue;
        }
        data[first >> 3] &= kKeepBelow[first & 7];
        for (int32_t i = (first >> 3) + 1; i < (last >> 3); ++i) data[i] = 0;
        data[last >> 3] &= kKeepAbove[last & 7];
    }
}

}  // namespace fpm
