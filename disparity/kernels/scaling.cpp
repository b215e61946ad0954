#include "scaling.h"
#include "scaling_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "band_dispatch.h"
#include "kitbase.h"
#include "osim_types.h"
#include "u8_vector.h"

int32_t Mean2x2RowVector(const uint8_t* s, size_t step, uint8_t* d, int32_t dw) {
    int32_t x = 0;
    for (; x + u8vec::kLanes <= dw; x += u8vec::kLanes) {
        u8vec::Store(d + x, u8vec::Mean2x2(s + 2 * x, s + step + 2 * x));
    }
    return x;
}

namespace {

// Mean of 16 samples rounded to nearest, ties to even: a sum of 8 + 32k
// lies exactly between 2k and 2k + 1 and goes down, 24 + 32k goes up.
inline uint8_t Mean16(uint32_t sum) { return static_cast<uint8_t>(((sum + 8) >> 4) - ((sum & 31) == 8)); }

// Downscale4xPlane: one destination row from four source rows.
void Down4Row(const uint8_t* s, size_t step, uint8_t* d, int32_t dw) {
    const uint8_t* r0 = s;
    const uint8_t* r1 = s + step;
    const uint8_t* r2 = s + 2 * step;
    const uint8_t* r3 = s + 3 * step;
    for (int32_t x = 0; x < dw; ++x) {
        uint32_t sum = 0;
        for (int32_t k = 0; k < 4; ++k) sum += uint32_t{r0[4 * x + k]} + r1[4 * x + k] + r2[4 * x + k] + r3[4 * x + k];
        d[x] = Mean16(sum);
    }
}

// Rounded mean of the 2x2 samples at (o, o) of each F x F block of C channels.
template <int32_t C, int32_t F, int32_t O>
void MeanBlockRow(const uint8_t* s, size_t step, uint8_t* d, int32_t dw) {
    const uint8_t* r0 = s + O * step;
    const uint8_t* r1 = r0 + step;
    for (int32_t x = 0; x < dw; ++x) {
        for (int32_t c = 0; c < C; ++c) {
            const int32_t i = (F * x + O) * C + c;
            d[x * C + c] = static_cast<uint8_t>((r0[i] + r0[i + C] + r1[i] + r1[i + C] + 2) >> 2);
        }
    }
}

// Every second pixel of every second row, S bytes a pixel.
template <int32_t S>
void SubsamplePixels(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dw, int32_t dh, int32_t dstPitch) {
    if (src == nullptr || dst == nullptr) return;
    for (int32_t y = 0; y < dh; ++y) {
        const uint8_t* s = src + ptrdiff_t{2 * y} * srcPitch;
        uint8_t* d = dst + ptrdiff_t{y} * dstPitch;
        for (int32_t x = 0; x < dw; ++x) {
            for (int32_t k = 0; k < S; ++k) d[S * x + k] = s[2 * S * x + k];
        }
    }
}

using RowFn = void (*)(const uint8_t*, size_t, uint8_t*, int32_t);

// Downscale2xPlane's rows: the vector form for 16 outputs at a time, then the
// scalar form for the rest.
void Mean2x2Row(const uint8_t* s, size_t step, uint8_t* d, int32_t dw) {
    const int32_t done = Mean2x2RowVector(s, step, d, dw);
    MeanBlockRow<1, 2, 0>(s + 2 * done, step, d + done, dw - done);
}

// Runs a downscaling row function over the destination rows in bands.
void DownscaleBands(BandEngines engine, BandPlan plan, const uint8_t* src, size_t srcStep, int32_t factor,
                    uint8_t* dst, size_t dstStep, int32_t dw, int32_t dh, RowFn fn) {
    RunBands(engine, plan, dh, [&](const BandRows& b) {
        for (int32_t y = b.first; y < b.end; ++y) fn(src + factor * y * srcStep, srcStep, dst + y * dstStep, dw);
    });
}

bool MatsFit(const cv::Mat& src, const cv::Mat& dst, int type, int32_t factor) {
    return src.type() == type && dst.type() == type && src.data != nullptr && dst.data != nullptr &&
           src.rows >= factor * dst.rows && src.cols >= factor * dst.cols;
}

// Horizontal pass of Upscale2xPlane into 16-bit values of scale 4.
void Up2Horizontal(const uint8_t* s, int32_t w, int16_t* h) {
    h[0] = static_cast<int16_t>(4 * s[0]);
    for (int32_t x = 0; x + 1 < w; ++x) {
        h[2 * x + 1] = static_cast<int16_t>(3 * s[x] + s[x + 1]);
        h[2 * x + 2] = static_cast<int16_t>(s[x] + 3 * s[x + 1]);
    }
    h[2 * w - 1] = static_cast<int16_t>(4 * s[w - 1]);
}

// The 8-bit horizontal pass of the first and last destination rows.
void Up2Edge(const uint8_t* s, int32_t w, uint8_t* d) {
    d[0] = s[0];
    for (int32_t x = 0; x + 1 < w; ++x) {
        d[2 * x + 1] = static_cast<uint8_t>((3 * s[x] + s[x + 1] + 2) >> 2);
        d[2 * x + 2] = static_cast<uint8_t>((s[x] + 3 * s[x + 1] + 2) >> 2);
    }
    d[2 * w - 1] = s[w - 1];
}

// Rows 2y and 2y + 1 of the averaging 2x enlargement from source rows a and
// b (b = a for the last source row); C channels, w samples.
template <int32_t C>
void UpAvgRows(const uint8_t* a, const uint8_t* b, int32_t w, uint8_t* d0, uint8_t* d1) {
    for (int32_t x = 0; x + 1 < w; ++x) {
        for (int32_t c = 0; c < C; ++c) {
            const int32_t s00 = a[x * C + c], s01 = a[(x + 1) * C + c], s10 = b[x * C + c], s11 = b[(x + 1) * C + c];
            d0[2 * x * C + c] = static_cast<uint8_t>(s00);
            d0[(2 * x + 1) * C + c] = static_cast<uint8_t>((s00 + s01 + 1) >> 1);
            d1[2 * x * C + c] = static_cast<uint8_t>((s00 + s10 + 1) >> 1);
            d1[(2 * x + 1) * C + c] = static_cast<uint8_t>((s00 + s01 + s10 + s11 + 2) >> 2);
        }
    }
    // The last sample repeats.
    const int32_t x = w - 1;
    for (int32_t c = 0; c < C; ++c) {
        const int32_t s00 = a[x * C + c], s10 = b[x * C + c];
        d0[2 * x * C + c] = d0[(2 * x + 1) * C + c] = static_cast<uint8_t>(s00);
        d1[2 * x * C + c] = d1[(2 * x + 1) * C + c] = static_cast<uint8_t>((s00 + s10 + 1) >> 1);
    }
}

// Source rows [first, end) into destination rows 2 first to 2 end; dst is
// destination row 2 first.
template <int32_t C>
void UpAvgSourceRows(const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch, int32_t first, int32_t end,
                     uint8_t* dst, int32_t dstPitch) {
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* a = src + ptrdiff_t{y} * srcPitch;
        // The last source row stands alone: both its output rows equal
        // row 2H - 2 computed from it.
        const uint8_t* next = y + 1 < h ? a + srcPitch : a;
        uint8_t* d0 = dst + ptrdiff_t{2 * (y - first)} * dstPitch;
        UpAvgRows<C>(a, next, w, d0, d0 + dstPitch);
    }
}

template <int32_t C>
void UpscaleAvg(BandEngines engine, BandPlan plan, const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch,
                uint8_t* dst, int32_t dstPitch) {
    RunBands(engine, plan, h, [&](const BandRows& b) {
        UpAvgSourceRows<C>(src, w, h, srcPitch, b.first, b.end, dst + ptrdiff_t{2 * b.first} * dstPitch, dstPitch);
    });
}

// Position of destination index i in the source: index in the low 16 bits,
// weight of the next source sample (0..128) from bit 16; `edge` is set when
// the index reaches the last source sample.
int32_t ResizeEntry(int32_t i, int32_t srcSize, int32_t dstSize, bool* edge) {
    const float p = static_cast<float>(srcSize) / static_cast<float>(dstSize) * (static_cast<float>(i) + 0.5f) - 0.5f;
    int32_t index = static_cast<int32_t>(p);
    float f = p - static_cast<float>(index);
    if (f < 0) {
        index = 0;
        f = 0;
    }
    const int32_t weight = static_cast<int32_t>(0.5f + 128.0f * f);
    *edge = index >= srcSize - 1;
    if (*edge) return std::min(index, srcSize - 1);
    return index | (weight << 16);
}

constexpr int32_t kIndexLimit = 1 << 16;  // entries keep the source index in 16 bits

}  // namespace

void Downscale4xPlane(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst) {
    if (!MatsFit(src, dst, CV_8UC1, 4)) return;
    DownscaleBands(engine, CappedBands(bands, dst.rows), src.data, src.step[0], 4, dst.data, dst.step[0], dst.cols,
                   dst.rows, Down4Row);
}

void Downscale4xUV(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst) {
    if (!MatsFit(src, dst, CV_8UC2, 4)) return;
    DownscaleBands(engine, CappedBands(bands, dst.rows), src.data, src.step[0], 4, dst.data, dst.step[0], dst.cols,
                   dst.rows, MeanBlockRow<2, 4, 1>);
}

void Downscale2xUV(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst) {
    if (!MatsFit(src, dst, CV_8UC2, 2)) return;
    DownscaleBands(engine, CappedBands(bands, dst.rows), src.data, src.step[0], 2, dst.data, dst.step[0], dst.cols,
                   dst.rows, MeanBlockRow<2, 2, 0>);
}

void Downscale2xPlane(BandEngines engine, int32_t bands, const uint8_t* src, int32_t srcPitch, int32_t, int32_t,
                      uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight) {
    if (src == nullptr || dst == nullptr || dstWidth < 1 || dstHeight < 1) return;
    DownscaleBands(engine, CountedBands(bands, dstHeight), src, static_cast<size_t>(srcPitch), 2, dst,
                   static_cast<size_t>(dstPitch), dstWidth, dstHeight, Mean2x2Row);
}

void Subsample2xUV(const uint8_t* src, int32_t srcPitch, int32_t, int32_t, uint8_t* dst, int32_t dstPitch,
                   int32_t dstWidth, int32_t dstHeight) {
    SubsamplePixels<2>(src, srcPitch, dst, dstWidth, dstHeight, dstPitch);
}

void Subsample2xPlane(const uint8_t* src, int32_t srcPitch, int32_t, int32_t, uint8_t* dst, int32_t dstPitch,
                      int32_t dstWidth, int32_t dstHeight) {
    SubsamplePixels<1>(src, srcPitch, dst, dstWidth, dstHeight, dstPitch);
}

void Upscale2xPlane(BandEngines engine, int32_t, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                    int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t, int16_t* scratch) {
    if (src == nullptr || dst == nullptr || scratch == nullptr || srcWidth < 1 || srcHeight < 1) return;
    if (dstWidth != 2 * srcWidth) return;
    const int32_t h = srcHeight, dw = 2 * srcWidth;
    RunBands(engine, FixedEvenBands(8, h), h, [&](const BandRows& b) {
        if (b.first == b.end) return;
        // Source rows y and y + 1 make destination rows 2y + 1 and 2y + 2; the
        // first and last destination rows come from one source row each.
        const int32_t first = b.first == 0 ? 0 : 2 * b.first + 1;
        const int32_t end = b.end == h ? 2 * h : 2 * b.end + 1;
        Upscale2xPlaneRows(src, srcPitch, srcWidth, srcHeight, dst + ptrdiff_t{first} * dstPitch, dstPitch, first, end,
                           scratch + ptrdiff_t{2 * b.index} * dw);
    });
}

void Upscale2xPlaneRows(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                        int32_t dstPitch, int32_t first, int32_t end, int16_t* scratch) {
    const int32_t w = srcWidth, h = srcHeight, dw = 2 * srcWidth;
    int16_t* upper = scratch;      // source row k, horizontally enlarged
    int16_t* lower = scratch + dw;  // source row k + 1
    int32_t held = -1;              // the k the two rows hold
    for (int32_t y = first; y < end; ++y, dst += dstPitch) {
        if (y == 0 || y == 2 * h - 1) {
            Up2Edge(src + ptrdiff_t{y == 0 ? 0 : h - 1} * srcPitch, w, dst);
            continue;
        }
        const int32_t k = (y - 1) / 2;
        if (held != k) {
            if (held >= 0 && held == k - 1) {
                std::swap(upper, lower);
            } else {
                Up2Horizontal(src + ptrdiff_t{k} * srcPitch, w, upper);
            }
            Up2Horizontal(src + ptrdiff_t{k + 1} * srcPitch, w, lower);
            held = k;
        }
        // Row 2k + 1 lies a quarter below source row k, row 2k + 2 a quarter above k + 1.
        const int16_t* nearRow = y % 2 == 1 ? upper : lower;
        const int16_t* farRow = y % 2 == 1 ? lower : upper;
        for (int32_t i = 0; i < dw; ++i) dst[i] = static_cast<uint8_t>((3 * nearRow[i] + farRow[i] + 8) >> 4);
    }
}

void Upscale2xUV(BandEngines engine, int32_t, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                 int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t, int32_t dstHeight) {
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1 || dstHeight < 2 * srcHeight) return;
    UpscaleAvg<2>(engine, FixedEvenBands(4, srcHeight), src, srcWidth, srcHeight, srcPitch, dst, dstPitch);
    if (dstHeight == 2 * srcHeight + 1) {
        // The written pairs only: the padding after a row may not be ours.
        uint8_t* last = dst + ptrdiff_t{2 * srcHeight} * dstPitch;
        std::memcpy(last, last - dstPitch, 4 * static_cast<size_t>(srcWidth));
    }
}

void Upscale2xUVRows(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                     int32_t dstPitch, int32_t first, int32_t end) {
    UpAvgSourceRows<2>(src, srcWidth, srcHeight, srcPitch, first, end, dst, dstPitch);
}

void Upscale2xPlaneAvg(BandEngines engine, int32_t, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                       int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t, int32_t) {
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1) return;
    UpscaleAvg<1>(engine, FixedEvenBands(8, srcHeight), src, srcWidth, srcHeight, srcPitch, dst, dstPitch);
}

int32_t BuildResizeTables(void* context, int32_t srcWidth, int32_t srcHeight, int32_t channels, int32_t dstWidth,
                          int32_t dstHeight, int32_t bands, ResizeTables* tables) {
    if (tables == nullptr || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 || bands < 1 ||
        srcWidth > kIndexLimit || srcHeight > kIndexLimit || (channels != 1 && channels != 2)) {
        return OSP_ERR_INVALID_ARG;
    }
    if (tables->block != nullptr) MMemFree(context, tables->block);
    const uint64_t words = 1 + uint64_t(dstWidth) + uint64_t(dstHeight) + uint64_t(bands) * 2 * channels * dstWidth;
    tables->block = words * 4 <= PTRDIFF_MAX ? static_cast<int32_t*>(MMemAlloc(context, words * 4)) : nullptr;
    if (tables->block == nullptr) return OSP_ERR_NO_MEMORY;
    *tables = {tables->block, channels, srcWidth, srcHeight, dstWidth, dstHeight, bands};

    int32_t* columns = tables->block + 1;
    int32_t* rows = columns + dstWidth;
    bool edge = false;
    for (int32_t y = 0; y < dstHeight; ++y) rows[y] = ResizeEntry(y, srcHeight, dstHeight, &edge);
    tables->block[0] = dstWidth;
    for (int32_t x = 0; x < dstWidth; ++x) {
        columns[x] = ResizeEntry(x, srcWidth, dstWidth, &edge);
        if (edge && tables->block[0] == dstWidth) tables->block[0] = x;
    }
    return OSP_OK;
}

namespace {

// The tables of one resize as a band reads them.
struct ResizeView {
    const int32_t* columns;  // dw column entries
    const int32_t* rows;     // dh row entries
    int32_t edgeColumn;      // first column that reads the last source column
    uint16_t* scratch;       // this band's scratch area
    ResizeView(const ResizeTables& t, const BandRows& b)
        : columns(t.block + 1),
          rows(columns + t.dstWidth),
          edgeColumn(t.block[0]),
          scratch(reinterpret_cast<uint16_t*>(t.block + 1 + t.dstWidth + t.dstHeight +
                                              ptrdiff_t{b.index} * 2 * t.channels * t.dstWidth)) {}
};

// The resize of one band, C channels. The band's two rows of horizontally
// interpolated values (at most 128 x 255, so 16 bits each) live in its
// scratch area of the tables block.
template <int32_t C>
void ResizeBand(const cv::Mat& src, cv::Mat& dst, const ResizeTables& t, const BandRows& b) {
    const int32_t sw = src.cols, sh = src.rows, dw = dst.cols;
    const ResizeView v(t, b);
    const int32_t* columns = v.columns;
    const int32_t* rows = v.rows;
    const int32_t edgeColumn = v.edgeColumn;
    const int32_t n = C * dw;
    uint16_t* top = v.scratch;
    uint16_t* bottom = top + n;

    // One source row interpolated across, scale 128.
    auto horizontal = [&](int32_t sy, uint16_t* out) {
        const uint8_t* s = src.ptr(sy);
        for (int32_t x = 0; x < edgeColumn; ++x) {
            const uint8_t* p = s + (columns[x] & 0xFFFF) * C;
            const uint32_t wx = static_cast<uint32_t>(columns[x]) >> 16;
            for (int32_t k = 0; k < C; ++k) out[x * C + k] = static_cast<uint16_t>(p[k] * (128 - wx) + p[k + C] * wx);
        }
        for (int32_t x = edgeColumn; x < dw; ++x) {
            for (int32_t k = 0; k < C; ++k) out[x * C + k] = static_cast<uint16_t>(128 * s[(sw - 1) * C + k]);
        }
    };

    int32_t topRow = -1, bottomRow = -1;  // the source rows the two buffers hold
    for (int32_t y = b.first; y < b.end; ++y) {
        const int32_t r = rows[y] & 0xFFFF, wy = rows[y] >> 16;
        const int32_t br = wy > 0 && r < sh - 1 ? r + 1 : r;
        if (topRow != r) {
            if (bottomRow == r) {
                std::swap(top, bottom);
                std::swap(topRow, bottomRow);
            } else {
                horizontal(r, top);
                topRow = r;
            }
        }
        if (br != r && bottomRow != br) {
            horizontal(br, bottom);
            bottomRow = br;
        }
        uint8_t* d = dst.ptr(y);
        if (br == r) {
            for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((top[i] + 64u) >> 7);
        } else {
            const uint32_t wb = static_cast<uint32_t>(wy), wt = 128 - wb;
            for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((top[i] * wt + bottom[i] * wb + 8192) >> 14);
        }
    }
}

// The same resize computed down the columns first: each destination row
// blends its two source rows across the whole width, then interpolates that
// row across. Both orders sum the same exact products and round once at the
// end, so the bytes are equal; this one does the per-pixel table lookups
// once per destination pixel instead of once per source row pixel, which
// pays when the image shrinks vertically. The blended row (at most 128 x 255)
// needs C x source width 16-bit values of the band's scratch.
template <int32_t C>
void ResizeBandColumnsFirst(const cv::Mat& src, cv::Mat& dst, const ResizeTables& t, const BandRows& b) {
    const int32_t sw = src.cols, sh = src.rows, dw = dst.cols;
    const ResizeView v(t, b);
    const int32_t* columns = v.columns;
    const int32_t* rows = v.rows;
    const int32_t edgeColumn = v.edgeColumn;
    uint16_t* blend = v.scratch;
    const int32_t n = C * sw;
    for (int32_t y = b.first; y < b.end; ++y) {
        const int32_t r = rows[y] & 0xFFFF;
        const uint32_t wy = static_cast<uint32_t>(rows[y]) >> 16;
        const int32_t br = wy > 0 && r < sh - 1 ? r + 1 : r;
        const uint8_t* s0 = src.ptr(r);
        const uint8_t* s1 = src.ptr(br);
        const uint16_t wt = static_cast<uint16_t>(128 - wy), wb = static_cast<uint16_t>(wy);
        for (int32_t i = 0; i < n; ++i) blend[i] = static_cast<uint16_t>(s0[i] * wt + s1[i] * wb);
        uint8_t* d = dst.ptr(y);
        for (int32_t x = 0; x < edgeColumn; ++x) {
            const uint16_t* p = blend + (columns[x] & 0xFFFF) * C;
            const uint32_t wx = static_cast<uint32_t>(columns[x]) >> 16;
            for (int32_t k = 0; k < C; ++k) {
                d[x * C + k] = static_cast<uint8_t>((p[k] * (128 - wx) + p[k + C] * wx + 8192) >> 14);
            }
        }
        for (int32_t x = edgeColumn; x < dw; ++x) {
            for (int32_t k = 0; k < C; ++k) d[x * C + k] = static_cast<uint8_t>((128u * blend[(sw - 1) * C + k] + 8192) >> 14);
        }
    }
}

}  // namespace

void ResizeBilinearOrdered(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst,
                           const ResizeTables* tables, ResizeOrder order) {
    if (src.data == nullptr || dst.data == nullptr || src.type() != dst.type() || src.depth() != CV_8U) return;
    const BandPlan plan = CappedBands(bands, dst.rows);
    if (src.rows == dst.rows && src.cols == dst.cols) {
        const size_t bytes = static_cast<size_t>(src.cols) * src.elemSize();
        RunBands(engine, plan, dst.rows, [&](const BandRows& b) {
            for (int32_t y = b.first; y < b.end; ++y) std::memcpy(dst.ptr(y), src.ptr(y), bytes);
        });
        return;
    }
    const int32_t c = src.channels();
    if (tables == nullptr || tables->block == nullptr || tables->channels != c || tables->srcWidth != src.cols ||
        tables->srcHeight != src.rows || tables->dstWidth != dst.cols || tables->dstHeight != dst.rows ||
        tables->bands < (engine.Count() == 0 ? 1 : plan.count)) {
        return;
    }
    // Columns first when the image shrinks vertically and the blended row
    // fits the band's scratch (4 x C x destination width 16-bit values).
    const bool columnsFirst = order == ResizeOrder::kAuto && src.rows > dst.rows && src.cols <= 4 * dst.cols;
    RunBands(engine, plan, dst.rows, [&](const BandRows& b) {
        if (c == 1) {
            columnsFirst ? ResizeBandColumnsFirst<1>(src, dst, *tables, b) : ResizeBand<1>(src, dst, *tables, b);
        } else {
            columnsFirst ? ResizeBandColumnsFirst<2>(src, dst, *tables, b) : ResizeBand<2>(src, dst, *tables, b);
        }
    });
}

void ResizeBilinearU8(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst,
                      const ResizeTables* tables) {
    ResizeBilinearOrdered(engine, bands, src, dst, tables, ResizeOrder::kAuto);
}
