// Aperture sizes for a blur radius, blur amounts and blend weights, and the
// weighted integral images the layers take their disc means from.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "band_dispatch.h"
#include "blend.h"
#include "box_filter.h"
#include "integral_image.h"
#include "mask_threshold.h"
#include "masked_median.h"
#include "refocus_object.h"
#include "refocus_internal.h"
#include "refocus_stages.h"
#include "scaling.h"

namespace {

constexpr int32_t kBlurBands = 8;
// Items of the passes whose rows read nothing the same pass writes, handed to
// the bands as they ask.
constexpr int32_t kBlurItems = 32;
constexpr int32_t kMedianBands = 16;
// Depth-edge repair of the blur amount: 13 x 13 median.
constexpr int32_t kEdgeMedianRadius = 6;
// Map values this far below the focus blend with blend row 127.
constexpr int32_t kBelowFocus = 10;
// A weight above this marks a pixel that dominates its disc.
constexpr int32_t kStrongWeight = 368;
constexpr int32_t kMaxDefocus = 127;
// Rows of the blend weight's chroma-grid means per cv::resize call: a call
// this small runs on the calling band, not on OpenCV's threads.
constexpr int32_t kChromaWeightChunk = 16;

// Row maxima of the blend rows that rise (rows 19 and on are 1 throughout).
constexpr uint8_t kRowMax[19] = {90, 85, 79, 74, 69, 64, 59, 55, 50, 45, 40, 35, 30, 25, 21, 16, 12, 8, 4};
// Columns 0..16 of rows 1 to 18 (all that a highlight gain of 16 reads).
constexpr uint8_t kLowColumns[18][17] = {
    {1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6}, {1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5},
    {1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5}, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5},
    {1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}, {1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4},
    {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4}, {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4},
    {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3},
    {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};

struct BlendTableData {
    uint8_t v[128][256];
};

// Row 0 is floor(90 i / 256) + 1 with five columns one higher; rows 1 to 18
// hold their low columns and rise linearly from column 16 to their maximum.
constexpr BlendTableData MakeBlendTable() {
    BlendTableData t{};
    for (int32_t i = 0; i < 256; ++i) {
        const bool bumped = i == 91 || i == 145 || i == 182 || i == 219 || i == 236;
        t.v[0][i] = static_cast<uint8_t>(i * 90 / 256 + 1 + (bumped ? 1 : 0));
    }
    for (int32_t r = 1; r < 19; ++r) {
        const int32_t low = kLowColumns[r - 1][16];
        for (int32_t i = 0; i < 256; ++i) {
            t.v[r][i] = i <= 16 ? kLowColumns[r - 1][i]
                                : static_cast<uint8_t>(low + (kRowMax[r] - low) * (i - 16) / (255 - 16));
        }
    }
    for (int32_t r = 19; r < 128; ++r) {
        for (int32_t i = 0; i < 256; ++i) t.v[r][i] = 1;
    }
    return t;
}

constexpr BlendTableData kBlendTableData = MakeBlendTable();

constexpr bool ColumnZeroIsOne(const BlendTableData& t) {
    for (const auto& row : t.v) {
        if (row[0] != 1) return false;
    }
    return true;
}
static_assert(ColumnZeroIsOne(kBlendTableData), "BlendWeightRow's runs without highlight");

// One map row's distances from the table of every value's.
void DefocusRow(const uint8_t* in, int32_t width, const DefocusValues* table, uint8_t* defocus, uint8_t* blendRow,
                uint8_t* closeness) {
    for (int32_t x = 0; x < width; ++x) {
        const DefocusValues& v = table[in[x]];
        defocus[x] = v.defocus;
        blendRow[x] = v.blendRow;
        closeness[x] = v.closeness;
    }
}

// Pixels a weight row takes at a time where nothing is highlighted.
constexpr int32_t kWeightRun = 16;
static_assert(kMaxDefocus - 1 <= kStrongWeight, "a weight without highlight is never strong");

// The blend weights of one half-resolution row and the mask of those above
// kStrongWeight. Without highlight every blend row reads 1 (column 0), so a
// run of pixels without highlight weighs 127 - closeness each, in lanes: the
// run is worked on local copies, which the compiler knows alias nothing.
void BlendWeightRow(const uint8_t* row, const uint8_t* highlight, const uint8_t* closeness, int32_t width,
                    int32_t limit, int16_t* weight, uint8_t* strong) {
    // 127 - closeness never exceeds 127, so the limit in 16 bits gives the same minimum.
    const int16_t runLimit = static_cast<int16_t>(std::min(limit, 127));
    int32_t x = 0;
    for (; x + kWeightRun <= width; x += kWeightRun) {
        uint64_t lanes[kWeightRun / 8];
        std::memcpy(lanes, highlight + x, sizeof(lanes));
        uint64_t any = 0;
        for (const uint64_t v : lanes) any |= v;
        if (any == 0) {
            uint8_t near[kWeightRun];
            int16_t run[kWeightRun];
            std::memcpy(near, closeness + x, sizeof(near));
            for (int32_t i = 0; i < kWeightRun; ++i) {
                run[i] = std::min(static_cast<int16_t>(127 - near[i]), runLimit);
            }
            std::memcpy(weight + x, run, sizeof(run));
            std::memset(strong + x, 0, kWeightRun);
            continue;
        }
        for (int32_t i = x; i < x + kWeightRun; ++i) {
            const int32_t v = std::min(kBlendTableData.v[row[i]][highlight[i]] * (127 - closeness[i]), limit);
            weight[i] = static_cast<int16_t>(v);
            strong[i] = v > kStrongWeight ? 255 : 0;
        }
    }
    for (; x < width; ++x) {
        const int32_t v = std::min(kBlendTableData.v[row[x]][highlight[x]] * (127 - closeness[x]), limit);
        weight[x] = static_cast<int16_t>(v);
        strong[x] = v > kStrongWeight ? 255 : 0;
    }
}

// Rows [first, end) of the chroma-grid weight from the blend weight rows
// [2 first, 2 end), when the chroma grid is exactly half of it: the rows of
// cv::resize's 2x reduction depend on their two source rows only, so chunks
// of rows give the bytes of one call over the whole plane.
void ChromaWeightRows(const cv::Mat& blendWeight, cv::Mat& chromaWeight, int32_t first, int32_t end) {
    for (int32_t y = first; y < end; y += kChromaWeightChunk) {
        const int32_t stop = std::min(end, y + kChromaWeightChunk);
        cv::Mat out = chromaWeight.rowRange(y, stop);
        cv::resize(blendWeight.rowRange(2 * y, 2 * stop), out, out.size(), 0, 0, cv::INTER_LINEAR);
    }
}

// Whether rows [first, end) of an 8-bit plane are all 0.
bool RowsAreZero(const cv::Mat& plane, int32_t first, int32_t end) {
    const size_t bytes = static_cast<size_t>(plane.cols);
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* row = plane.ptr<uint8_t>(y);
        uint8_t any = 0;
        for (size_t x = 0; x < bytes; ++x) any = static_cast<uint8_t>(any | row[x]);
        if (any != 0) return false;
    }
    return true;
}

// Rows [first, end) of the highlight zone, the box mean of the strong-weight
// mask. Most pictures have few highlights: where the rows the windows reach
// hold none, the mean is 0 without summing them.
void HighlightZoneRows(const cv::Mat& strongMask, int32_t radius, int32_t first, int32_t end, cv::Mat& zone,
                       uint8_t* scratch) {
    const int32_t h = strongMask.rows, w = strongMask.cols;
    if (RowsAreZero(strongMask, std::max(0, first - radius), std::min(h, end + radius))) {
        for (int32_t y = first; y < end; ++y) std::memset(zone.ptr<uint8_t>(y), 0, static_cast<size_t>(w));
        return;
    }
    BoxMeanRows({strongMask.data, Step(strongMask), 0}, zone.ptr<uint8_t>(first), Step(zone), w, h, first, end, radius,
                scratch);
}

// Rows [first, end) of the blur amounts with the median of their
// neighbourhood along depth edges, from the unrepaired amounts.
int32_t EdgeMedianRows(const cv::Mat& unrepaired, cv::Mat& blurAmount, const cv::Mat& edgeMask, int32_t first,
                       int32_t end) {
    // The band's rows and the radius either side: the median leaves the
    // rows within the radius of the view's ends as they are.
    const int32_t r = kEdgeMedianRadius, h = unrepaired.rows;
    const int32_t top = std::max(0, first - r), bottom = std::min(h, end + r);
    if (top >= bottom) return OSP_OK;
    cv::Mat out = blurAmount.rowRange(top, bottom);
    return MaskedMedian(BandEngines(), 1, unrepaired.rowRange(top, bottom), edgeMask.rowRange(top, bottom), out, r);
}

}  // namespace

const uint8_t (&kBlendTable)[128][256] = kBlendTableData.v;

int32_t BlendRowRate(int32_t focus) { return 65536 / std::max(1, 232 - std::max(focus, 120)); }

DefocusValues Defocus(int32_t value, int32_t focus, int32_t rate) {
    const int32_t c = value - focus;
    const int32_t distance = std::abs(c);
    const int32_t a = std::min(distance, kMaxDefocus);
    DefocusValues out;
    out.defocus = static_cast<uint8_t>(std::max(1, a));
    const int64_t fall = (static_cast<int64_t>(distance) * 212 * rate) >> 16;
    out.blendRow = static_cast<uint8_t>(c < -kBelowFocus ? 127 : std::max<int64_t>(0, 127 - fall));
    out.closeness = static_cast<uint8_t>(std::min(std::max(127 - a, 1), 126));
    return out;
}

int32_t BlendWeight(int32_t blendRow, int32_t highlight, int32_t closeness, int32_t limit) {
    return std::min(kBlendTableData.v[blendRow][highlight] * (127 - closeness), limit);
}


int32_t BuildBlurAmount(RefocusEngine& e, const cv::Mat& map, int32_t focus, cv::Mat& blendWeight,
                        cv::Mat& strongMask, int32_t area, cv::Mat* chromaWeight) {
    const BandEngines& engine = e.taskEngine;
    int32_t rc = e.ReservePlanes(map);
    if (rc != OSP_OK) return rc;
    RenderPlanes& p = e.work;
    double lowest = 0.0, highest = 0.0;
    cv::minMaxIdx(map, &lowest, &highest);
    e.nearRange = focus - static_cast<int32_t>(lowest);
    e.farRange = static_cast<int32_t>(highest - focus);
    e.maxRange = static_cast<uint8_t>(std::max(e.nearRange, e.farRange));
    e.focusTolerance = static_cast<int32_t>(e.maxRange * 0.15);
    e.blurRampEnd = e.maxRange - e.maxRange / 10;
    const float rampFloor = e.rangeScale * 25.0f;
    if (static_cast<float>(e.blurRampEnd) < rampFloor) e.blurRampEnd = static_cast<int32_t>(rampFloor);

    // The distances on the map's grid, and the mask of values well below the
    // focus. The distances depend on the map value alone: one table of them.
    const int32_t rate = BlendRowRate(focus);
    const int32_t below = focus - 2 * e.focusTolerance;
    DefocusValues distances[256];
    for (int32_t v = 0; v < 256; ++v) distances[v] = Defocus(v, focus, rate);

    // Well below the focus (and a margin around it) the distances are
    // smoothed: the mask is widened by a box, made solid and softened by a
    // second box into `wide`. Each band works out the distances and the mask
    // of its rows and of the rows around it that its boxes read, in its own
    // scratch, and writes only its own rows.
    const int32_t mw = map.cols, mh = map.rows;
    const int32_t widen = e.lumaKernelCount / 2 + 6, soften = 3;
    const int32_t smooth = e.lumaKernelCount / 2 + 3, rowMean = e.lumaKernelCount / 2;
    const int32_t largest = std::max({widen, smooth, rowMean, soften});
    // The farthest any box reads beyond a band (widen is the largest
    // radius): the widening of the rows the softening reads.
    const int32_t halo = widen + soften;
    const BandPlan mapPlan = FixedBands(kBlurBands, mh);
    const int32_t bandRows = LargestBand(engine, mapPlan, mh);
    const auto rowsBytes = [&](int32_t rows) {
        return (static_cast<size_t>(mw) * static_cast<size_t>(rows) + 15) & ~size_t{15};
    };
    const size_t widenedBytes = rowsBytes(bandRows + 2 * soften);
    const size_t distanceBytes = rowsBytes(bandRows + 2 * halo);
    const auto mapBand = [&](const BandRows& band) {
        if (band.first >= band.end) return;
        const int32_t first = band.first, end = band.end;
        uint8_t* widened = band.scratch;
        uint8_t* defocus = widened + widenedBytes;
        uint8_t* blendRow = defocus + distanceBytes;
        uint8_t* closeness = blendRow + distanceBytes;
        uint8_t* lowMask = closeness + distanceBytes;
        uint8_t* boxScratch = lowMask + distanceBytes;
        const int32_t near = std::max(0, first - halo), far = std::min(mh, end + halo);
        for (int32_t y = near; y < far; ++y) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(y - near) * mw;
            DefocusRow(map.ptr<uint8_t>(y), mw, distances, defocus + at, blendRow + at, closeness + at);
            ThresholdBelowRow(map.ptr<uint8_t>(y), lowMask + at, mw, below);
        }
        const auto box = [&](const uint8_t* source, int32_t radius, cv::Mat& destination) {
            BoxMeanRows({source, mw, near}, destination.ptr<uint8_t>(first), Step(destination), mw, mh, first, end,
                        radius, boxScratch);
        };
        const int32_t top = std::max(0, first - soften), bottom = std::min(mh, end + soften);
        BoxMeanRows({lowMask, mw, near}, widened, mw, mw, mh, top, bottom, widen, boxScratch);
        for (int32_t y = top; y < bottom; ++y) BinarizeRow(widened + static_cast<ptrdiff_t>(y - top) * mw, mw);
        BoxMeanRows({widened, mw, top}, p.wide.ptr<uint8_t>(first), Step(p.wide), mw, mh, first, end, soften,
                    boxScratch);
        box(closeness, smooth, p.smoothCloseness);
        box(defocus, smooth, p.smoothDefocus);
        for (int32_t y = first; y < end; ++y) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(y - near) * mw;
            const uint8_t* mask = p.wide.ptr<uint8_t>(y);
            BlendByWeightRow(defocus + at, p.smoothDefocus.ptr<uint8_t>(y), mask, p.smoothDefocus.ptr<uint8_t>(y), mw);
            BlendByWeightRow(closeness + at, p.smoothCloseness.ptr<uint8_t>(y), mask, p.smoothCloseness.ptr<uint8_t>(y),
                             mw);
        }
        box(blendRow, rowMean, p.rowMean);
    };
    rc = RunBands(engine, mapPlan, mh, mapBand, widenedBytes + 4 * distanceBytes + BoxMeanRowsScratch(mw, largest));
    if (rc != OSP_OK) return rc;

    // To half resolution, with the blend weight of every pixel: no disc sum
    // of luma x weight may reach 2^31.
    const int32_t h = e.blurAmount.rows, w = e.blurAmount.cols;
    const int32_t limit = INT32_MAX / (area * 255);
    const auto weightRows = [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            BlendWeightRow(p.halfRow.ptr<uint8_t>(y), e.highlightWeight.ptr<uint8_t>(y), p.halfCloseness.ptr<uint8_t>(y),
                           w, limit, blendWeight.ptr<int16_t>(y), strongMask.ptr<uint8_t>(y));
        }
    };
    if (h == 2 * mh && w == 2 * mw) {
        // The three enlargements, the copy the edge median starts from, the
        // weights and their means on the chroma grid (half of this one),
        // item by item; the items hold even row counts.
        rc = RunItems(
            engine, kBlurItems, 2 * sizeof(int16_t) * static_cast<size_t>(w),
            [&](int32_t item, uint8_t* itemScratch) {
                const BandRows band = EvenItemOf(kBlurItems, h, item, itemScratch);
                auto* scratch = reinterpret_cast<int16_t*>(band.scratch);
                const auto enlarge = [&](const cv::Mat& source, cv::Mat& destination) {
                    Upscale2xPlaneRows(source.data, Step(source), mw, mh, destination.ptr<uint8_t>(band.first),
                                       Step(destination), band.first, band.end, scratch);
                };
                enlarge(p.smoothDefocus, p.unrepaired);
                enlarge(p.rowMean, p.halfRow);
                enlarge(p.smoothCloseness, p.halfCloseness);
                for (int32_t y = band.first; y < band.end; ++y) {
                    std::memcpy(e.blurAmount.ptr<uint8_t>(y), p.unrepaired.ptr<uint8_t>(y), static_cast<size_t>(w));
                }
                weightRows(band.first, band.end);
                if (chromaWeight != nullptr) ChromaWeightRows(blendWeight, *chromaWeight, band.first / 2, band.end / 2);
            });
    } else {
        rc = ResizeToPlane(engine, p.smoothDefocus, p.unrepaired);
        if (rc == OSP_OK) rc = ResizeToPlane(engine, p.rowMean, p.halfRow);
        if (rc == OSP_OK) rc = ResizeToPlane(engine, p.smoothCloseness, p.halfCloseness);
        if (rc == OSP_OK) {
            CopyRows(engine, p.unrepaired, e.blurAmount);
            rc = RunBands(engine, FixedBands(kBlurBands, h), h,
                          [&](const BandRows& band) { weightRows(band.first, band.end); });
        }
        if (rc == OSP_OK && chromaWeight != nullptr) {
            cv::resize(blendWeight, *chromaWeight, chromaWeight->size(), 0, 0, cv::INTER_LINEAR);
        }
    }
    return rc;
}

int32_t RefocusEngine::SetBlurRadiusImpl(int32_t radius) {
    const int32_t size = radius < 3 ? 3 : (radius | 1);
    if (size == lumaApertureSize) return OSP_OK;
    const int32_t q = size / 4;
    chromaApertureSize = q == 0 ? 3 : 2 * q + 1;
    const int32_t p = size / 2;
    const int32_t h = guideLuma.rows, w = guideLuma.cols;
    const int32_t c = chromaApertureSize;
    for (cv::Mat* m : {&lumaWeightedSum, &chromaWeightSum, &chromaWeightedSum}) m->release();
    lumaWeightedSum.create(h + 2 * p + 1, w + 2 * p + 1, CV_32SC2);
    chromaWeightSum.create(h / 2 + c, w / 2 + c, CV_32SC1);
    chromaWeightedSum.create(h / 2 + c, w / 2 + c, CV_32SC2);
    lumaKernelCount = RebuildKernels(&lumaKernels, size, static_cast<int32_t>(lumaWeightedSum.step1(0)), 2);
    chromaKernelCount =
        RebuildKernels(&chromaKernels, chromaApertureSize, static_cast<int32_t>(chromaWeightedSum.step1(0)), 2);
    lumaApertureSize = size;
    return OSP_OK;
}

int32_t RefocusEngine::RenderBlurImpl(const cv::Mat& map, int32_t focus) {
    if (guideLuma.empty() || lumaKernels.empty() || map.dims != 2 || map.type() != CV_8UC1 || map.empty() ||
        focus < 0 || focus > 255) {
        return OSP_ERR_INVALID_ARG;
    }
    const int32_t h = guideLuma.rows, w = guideLuma.cols;
    const int32_t p = lumaApertureSize / 2;
    const int32_t t = std::max(1, lumaApertureSize / 4);
    // The integrals must have been sized for these guide planes.
    if (lumaWeightedSum.rows != h + 2 * p + 1 || lumaWeightedSum.cols != w + 2 * p + 1 ||
        chromaWeightSum.rows != h / 2 + 2 * t + 1 || chromaWeightSum.cols != w / 2 + 2 * t + 1) {
        return OSP_ERR_INVALID_ARG;
    }
    int32_t rc = ReservePlanes(map);
    if (rc != OSP_OK) return rc;
    const KernelHandle largest = lumaKernels.back();
    rc = BuildBlurAmount(*this, map, focus, work.blendWeight, work.strongMask, largest->area, &work.chromaWeight);
    PaddedIntegral luma, chroma;
    if (rc == OSP_OK) rc = luma.PrepareInterleaved(&guideLuma, work.blendWeight, p, &lumaWeightedSum);
    if (rc == OSP_OK) rc = chroma.Prepare(&guideChroma, work.chromaWeight, t, &chromaWeightedSum, &chromaWeightSum);
    if (rc != OSP_OK) return rc;

    // Then in one pass, band by band: the median of the blur amounts along
    // depth edges, the highlight zone (the box mean of the strong weights)
    // and the first step of the weighted integrals; in a second their
    // offsets. None of these reads what another writes.
    const int32_t zoneRadius = lumaApertureSize / 2;
    const BandPlan rowPlan = FixedBands(kMedianBands, h);
    static_assert(kMedianBands == PaddedIntegral::kBands, "one band index serves every step");
    int32_t results[kMedianBands] = {};
    const auto firstPass = [&](int32_t i, uint8_t* scratch) {
        const int32_t first = std::min(i * rowPlan.rowsPerBand, h);
        const int32_t end = i + 1 == kMedianBands ? h : std::min((i + 1) * rowPlan.rowsPerBand, h);
        results[i] = EdgeMedianRows(work.unrepaired, blurAmount, edgeMask, first, end);
        if (first < end) HighlightZoneRows(work.strongMask, zoneRadius, first, end, highlightZone, scratch);
        luma.FirstPass(i);
        chroma.FirstPass(i);
    };
    rc = RunItems(taskEngine, kMedianBands, BoxMeanRowsScratch(w, zoneRadius), firstPass);
    for (int32_t i = 0; rc == OSP_OK && i < kMedianBands; ++i) rc = results[i];
    if (rc != OSP_OK) return rc;
    return RunItems(taskEngine, kMedianBands, std::max(luma.SecondPassScratch(), chroma.SecondPassScratch()),
                    [&](int32_t i, uint8_t* scratch) {
                        luma.SecondPass(i, scratch);
                        chroma.SecondPass(i, scratch);
                    });
}
