// Aperture sizes for a blur radius, blur amounts and blend weights, and the
// weighted integral images the layers take their disc means from.
#include <algorithm>
#include <cmath>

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

namespace {

constexpr int32_t kBlurBands = 8;
constexpr int32_t kMedianBands = 16;
// Depth-edge repair of the blur amount: 13 x 13 median.
constexpr int32_t kEdgeMedianRadius = 6;
// Map values this far below the focus blend with blend row 127.
constexpr int32_t kBelowFocus = 10;
// A weight above this marks a pixel that dominates its disc.
constexpr int32_t kStrongWeight = 368;
constexpr int32_t kMaxDefocus = 127;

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
                        cv::Mat& strongMask, int32_t area) {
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

    // The distances on the map's grid.
    const int32_t rate = BlendRowRate(focus);
    RunBands(engine, FixedBands(kBlurBands, map.rows), map.rows, [&](const BandRows& band) {
        for (int32_t y = band.first; y < band.end; ++y) {
            const uint8_t* in = map.ptr<uint8_t>(y);
            uint8_t* d = p.defocus.ptr<uint8_t>(y);
            uint8_t* b = p.blendRow.ptr<uint8_t>(y);
            uint8_t* c = p.closeness.ptr<uint8_t>(y);
            for (int32_t x = 0; x < map.cols; ++x) {
                const DefocusValues v = Defocus(in[x], focus, rate);
                d[x] = v.defocus;
                b[x] = v.blendRow;
                c[x] = v.closeness;
            }
        }
    });

    // Well below the focus (and a margin around it) the distances are smoothed.
    rc = ThresholdBelowMask(engine, kBlurBands, map, p.lowMask, focus - 2 * e.focusTolerance);
    if (rc == OSP_OK) rc = Box(engine, p.lowMask, p.wide, e.lumaKernelCount / 2 + 6);
    if (rc == OSP_OK) rc = BinarizeMask(engine, kBlurBands, p.wide.data, p.wide.cols, p.wide.rows, Step(p.wide));
    if (rc == OSP_OK) rc = Box(engine, p.wide, p.lowMask, 3);
    if (rc == OSP_OK) rc = Box(engine, p.closeness, p.smoothCloseness, e.lumaKernelCount / 2 + 3);
    if (rc == OSP_OK) rc = Box(engine, p.defocus, p.smoothDefocus, e.lumaKernelCount / 2 + 3);
    if (rc == OSP_OK) rc = BlendByWeight(engine, kBlurBands, p.defocus, p.smoothDefocus, p.smoothDefocus, p.lowMask);
    if (rc == OSP_OK) {
        rc = BlendByWeight(engine, kBlurBands, p.closeness, p.smoothCloseness, p.smoothCloseness, p.lowMask);
    }
    if (rc == OSP_OK) rc = Box(engine, p.blendRow, p.rowMean, e.lumaKernelCount / 2);
    if (rc != OSP_OK) return rc;

    // To half resolution.
    const int32_t h = e.blurAmount.rows, w = e.blurAmount.cols;
    rc = ResizeToPlane(engine, p.smoothDefocus, p.unrepaired);
    if (rc == OSP_OK) rc = ResizeToPlane(engine, p.rowMean, p.halfRow);
    if (rc == OSP_OK) rc = ResizeToPlane(engine, p.smoothCloseness, p.halfCloseness);
    if (rc != OSP_OK) return rc;

    // Depth edges take the median blur amount of their neighbourhood.
    CopyRows(engine, p.unrepaired, e.blurAmount);
    rc = MaskedMedian(engine, kMedianBands, p.unrepaired, e.blurAmount, e.edgeMask, kEdgeMedianRadius);
    if (rc != OSP_OK) return rc;

    // No disc sum of luma x weight may reach 2^31.
    const int32_t limit = INT32_MAX / (area * 255);
    RunBands(engine, FixedBands(kBlurBands, h), h, [&](const BandRows& band) {
        for (int32_t y = band.first; y < band.end; ++y) {
            const uint8_t* row = p.halfRow.ptr<uint8_t>(y);
            const uint8_t* hl = e.highlightWeight.ptr<uint8_t>(y);
            const uint8_t* c = p.halfCloseness.ptr<uint8_t>(y);
            int16_t* weight = blendWeight.ptr<int16_t>(y);
            uint8_t* strong = strongMask.ptr<uint8_t>(y);
            for (int32_t x = 0; x < w; ++x) {
                const int32_t v = BlendWeight(row[x], hl[x], c[x], limit);
                weight[x] = static_cast<int16_t>(v);
                strong[x] = v > kStrongWeight ? 255 : 0;
            }
        }
    });
    return OSP_OK;
}

int32_t RefocusEngine::SetBlurRadiusImpl(int32_t radius) {
    const int32_t size = radius < 3 ? 3 : (radius | 1);
    if (size == lumaApertureSize) return OSP_OK;
    const int32_t q = size / 4;
    chromaApertureSize = q == 0 ? 3 : 2 * q + 1;
    const int32_t p = size / 2;
    const int32_t h = guideLuma.rows, w = guideLuma.cols;
    const int32_t c = chromaApertureSize;
    for (cv::Mat* m : {&lumaWeightSum, &lumaWeightedSum, &chromaWeightSum, &chromaWeightedSum}) m->release();
    lumaWeightSum.create(h + 2 * p + 1, w + 2 * p + 1, CV_32SC1);
    lumaWeightedSum.create(h + 2 * p + 1, w + 2 * p + 1, CV_32SC1);
    chromaWeightSum.create(h / 2 + c, w / 2 + c, CV_32SC1);
    chromaWeightedSum.create(h / 2 + c, w / 2 + c, CV_32SC2);
    lumaKernelCount = RebuildKernels(&lumaKernels, size, static_cast<int32_t>(lumaWeightedSum.step1(0)), 1);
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
    if (lumaWeightSum.rows != h + 2 * p + 1 || lumaWeightSum.cols != w + 2 * p + 1 ||
        chromaWeightSum.rows != h / 2 + 2 * t + 1 || chromaWeightSum.cols != w / 2 + 2 * t + 1) {
        return OSP_ERR_INVALID_ARG;
    }
    int32_t rc = ReservePlanes(map);
    if (rc != OSP_OK) return rc;
    cv::Mat& blendWeight = work.blendWeight;
    const KernelHandle largest = lumaKernels.back();
    rc = BuildBlurAmount(*this, map, focus, blendWeight, work.strongMask, largest->area);
    if (rc == OSP_OK) rc = Box(taskEngine, work.strongMask, highlightZone, lumaApertureSize / 2);
    if (rc != OSP_OK) return rc;

    // The weighted integrals of the padded planes.
    cv::resize(blendWeight, work.chromaWeight, guideChroma.size(), 0, 0, cv::INTER_LINEAR);
    rc = PaddedWeightedIntegrals(taskEngine, &guideLuma, blendWeight, p, &lumaWeightedSum, &lumaWeightSum);
    if (rc == OSP_OK) {
        rc = PaddedWeightedIntegrals(taskEngine, &guideChroma, work.chromaWeight, t, &chromaWeightedSum,
                                     &chromaWeightSum);
    }
    return rc;
}
