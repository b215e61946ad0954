// What the first render prepares for every later one: the guide planes, the
// highlight weights, the softened depth-edge mask and the range-stretched map.
#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "box_filter.h"
#include "kitbase.h"
#include "mask_threshold.h"
#include "percentiles.h"
#include "refocus_object.h"
#include "refocus_internal.h"
#include "refocus_stages.h"
#include "scaling.h"

namespace {

// Row bands for the guide downscale, the mask binarization and the resize helpers.
constexpr int32_t kGuideBands = 8;
// Depth edges of the map: Canny thresholds on disparity steps.
constexpr double kEdgeLow = 10.0;
constexpr double kEdgeHigh = 30.0;
// Percentiles of the range stretch: 5th and 95th.
constexpr int32_t kStretchPermille = 50;
// Spreads above this are stretched to the full target spread.
constexpr int32_t kStretchKnee = 30;
// The spread that the map's 5th to 95th percentile range is stretched towards.
constexpr int32_t kStretchTarget = 128;

}  // namespace

// Weight per guide luma value: zero except in the top n levels, then a quadratic ramp up to gain
// at 255. n = strength * 2.55 * (2m - 1), where m is the mean (at least 100) over 100, and n is at
// least 1. With strength 2, a mean of 100 gives n = 5 and a mean of 200 gives n = 15.
void BuildHighlightTable(int32_t meanLuma, int32_t strength, int32_t gain, uint8_t table[256]) {
    const int32_t mean = std::max(meanLuma, 100);
    const float s = static_cast<float>(strength * 255) * 0.01f;
    const float m = static_cast<float>(mean) * 0.01f;
    // At least one level, so that the ramp below never divides by zero.
    const int32_t n = std::max(1, static_cast<int32_t>(s + 2.0f * (m - 1.0f) * s));
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t u = std::max(0, i - (255 - n));
        // q runs from 0 to 128 as u runs from 0 to n, so q * q reaches 16384 and the top entry
        // equals gain (16 with the driver's settings). For example, n = 5 and i = 253 give u = 3,
        // q = 76 and a weight of 5.
        const int32_t q = ((u * 16384) / n) >> 7;
        // The min caps the entries when the gain is above 255.
        table[i] = static_cast<uint8_t>(std::min(255, (q * q * gain) >> 14));
    }
}

// The table is identity with scale 1 unless the spread d = hi - lo needs widening. Spreads up to
// 30 target 128 * (d/31)^2 and larger ones target 128; nothing is stretched when the target is not
// above d.
void BuildStretchTable(int32_t lo, int32_t hi, uint8_t table[256], float* scale) {
    *scale = 1.0f;
    const int32_t d = hi - lo;
    for (int32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    if (d <= 0) return;
    int32_t m = kStretchTarget;
    if (d <= kStretchKnee) {
        const float f = static_cast<float>(d) * (1.0f / 31.0f);
        // d = 20 gives m = 53; d = 5 gives m = 3, which is not above d, so the table stays
        // identity.
        m = static_cast<int32_t>(f * f * static_cast<float>(kStretchTarget));
    }
    if (m <= d) return;
    *scale = static_cast<float>(m) / static_cast<float>(d);
    // The added spread is split evenly around lo..hi: lo 100 and hi 120 become 84..136, with a
    // scale of 2.65.
    const int32_t half = (m - d) / 2;
    const int32_t newLo = lo - half, newHi = hi + half;
    int32_t base = newLo, top = newHi;
    // A range pushed past 0 or 255 is shifted back while keeping its width: lo 5 and hi 25 become
    // 0..52.
    if (newLo < 0) {
        base = 0;
        top = newHi - newLo;
    } else if (newHi > 255) {
        base = newLo - (newHi - 255);
        top = 255;
    }
    for (int32_t i = 0; i < 256; ++i) {
        int32_t v = top;
        if (i <= lo) {
            v = base;
        } else if (i < hi) {
            // Values between lo and hi scale linearly from base; values at or below lo map to
            // base, and values at or above hi map to top.
            v = static_cast<int32_t>(static_cast<float>(base) + static_cast<float>(i - lo) * *scale);
        }
        table[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

int32_t RefocusEngine::PrepareGuideImpl(const cv::Mat& map) {
    if (map.dims != 2 || map.type() != CV_8UC1 || map.empty()) return OSP_ERR_INVALID_ARG;
    const int32_t width = sourceImage->width, height = sourceImage->height;
    // The guide planes are half the source size; the chroma guide is half of that again, stored as
    // two interleaved channels.
    const int32_t w = width / 2, h = height / 2;

    for (cv::Mat* m : {&guideLuma, &blurredLuma, &blurAmount, &highlightWeight, &highlightZone, &edgeMask}) {
        m->create(h, w, CV_8UC1);
    }
    guideChroma.create(h / 2, w / 2, CV_8UC2);
    blurredChroma.create(h / 2, w / 2, CV_8UC2);

    // Even sizes use the exact 2x downscale and UV subsampling; odd sizes fall back to an area
    // resize into the same half-size planes.
    if (width % 2 == 0 && height % 2 == 0) {
        Downscale2xPlane(taskEngine, kGuideBands, sourceImage->plane[0], sourceImage->pitch[0], width, height,
                         guideLuma.data, static_cast<int32_t>(guideLuma.step[0]), w, h);
        Subsample2xUV(sourceImage->plane[1], sourceImage->pitch[1], width / 2, height / 2, guideChroma.data,
                      static_cast<int32_t>(guideChroma.step[0]), w / 2, h / 2);
    } else {
        cv::resize(PlaneMat(sourceImage, 0, height, width, CV_8UC1), guideLuma, guideLuma.size(), 0, 0,
                   cv::INTER_AREA);
        // Plane 1 is read as an interleaved two-channel chroma plane at half the source size.
        cv::resize(PlaneMat(sourceImage, 1, height / 2, width / 2, CV_8UC2), guideChroma, guideChroma.size(), 0, 0,
                   cv::INTER_AREA);
    }

    // Highlights: the brightest few levels, more of them in a bright scene.
    uint64_t sum = 0;
    // Every second row and column is summed, then divided by a quarter of the pixel count to
    // estimate the mean luma.
    for (int32_t y = 0; y < h; y += 2) {
        const uint8_t* row = guideLuma.ptr<uint8_t>(y);
        for (int32_t x = 0; x < w; x += 2) sum += row[x];
    }
    uint8_t table[256];
    BuildHighlightTable(static_cast<int32_t>(sum / static_cast<uint64_t>((h * w) / 4)), highlightStrength,
                        highlightGain, table);
    // highlightWeight holds, for each guide pixel, the table weight of its luma.
    cv::LUT(guideLuma, cv::Mat(1, 256, CV_8UC1, table), highlightWeight);

    cv::Mat edges;
    // Canny runs on the full-resolution map, and the edges are then resized onto the guide grid.
    cv::Canny(map, edges, kEdgeLow, kEdgeHigh, 3, false);
    int32_t rc = ResizeToPlane(taskEngine, edges, edgeMask);
    if (rc != OSP_OK) return rc;

    // Soften: 255 within one pixel of an edge, fading out over the next.
    cv::Mat spread(h, w, CV_8UC1);
    rc = BoxMeanFilter(taskEngine, edgeMask.data, static_cast<int32_t>(edgeMask.step[0]), spread.data,
                       static_cast<int32_t>(spread.step[0]), w, h, 1);
    if (rc == OSP_OK) {
        rc = BinarizeMask(taskEngine, kGuideBands, spread.data, static_cast<int32_t>(spread.step[0]), w, h);
    }
    if (rc == OSP_OK) {
        // The second pass writes back into edgeMask, so edgeMask ends as the softened mask that
        // ScanMaskEmpty checks.
        rc = BoxMeanFilter(taskEngine, spread.data, static_cast<int32_t>(spread.step[0]), edgeMask.data,
                           static_cast<int32_t>(edgeMask.step[0]), w, h, 1);
    }
    return rc;
}

int32_t RefocusEngine::StretchImpl(const cv::Mat& map) {
    if (map.dims != 2 || map.type() != CV_8UC1 || map.empty()) return OSP_ERR_INVALID_ARG;
    int32_t lo = 0, hi = 0;
    MapPercentiles(map, &lo, &hi, kStretchPermille);
    uint8_t table[256];
    // rangeScale records the factor applied, which is 1 when nothing is stretched.
    BuildStretchTable(lo, hi, table, &rangeScale);
    stretchedMap.create(map.rows, map.cols, CV_8UC1);
    cv::LUT(map, cv::Mat(1, 256, CV_8UC1, table), stretchedMap);
    return OSP_OK;
}

// Only even rows and columns are checked, and the scan stops at the first nonzero sample.
bool RefocusEngine::ScanMaskEmpty() const {
    for (int32_t y = 0; y < edgeMask.rows; y += 2) {
        const uint8_t* row = edgeMask.ptr<uint8_t>(y);
        for (int32_t x = 0; x < edgeMask.cols; x += 2) {
            if (row[x] != 0) return false;
        }
    }
    return true;
}

int32_t ResizeToPlane(BandEngines engine, const cv::Mat& source, cv::Mat& destination) {
    // Equal sizes are copied, an exact doubling uses the 2x upscale, and any other size uses the
    // table-driven bilinear resize.
    if (source.size() == destination.size()) {
        source.copyTo(destination);
        return OSP_OK;
    }
    if (destination.cols == 2 * source.cols && destination.rows == 2 * source.rows) {
        // The scratch holds 32 bytes (16 int16 values) per destination column and is freed right
        // after the upscale.
        auto* scratch = static_cast<int16_t*>(MMemAlloc(nullptr, 32 * static_cast<size_t>(destination.cols)));
        if (scratch == nullptr) return OSP_ERR_NO_MEMORY;
        Upscale2xPlane(engine, kGuideBands, source.data, static_cast<int32_t>(source.step[0]), source.cols, source.rows,
                       destination.data, static_cast<int32_t>(destination.step[0]), destination.cols, destination.rows,
                       scratch);
        MMemFree(nullptr, scratch);
        return OSP_OK;
    }
    ResizeTables tables{};
    const int32_t rc = BuildResizeTables(nullptr, source.cols, source.rows, source.channels(), destination.cols,
                                         destination.rows, kGuideBands, &tables);
    if (rc == OSP_OK) ResizeBilinearU8(engine, kGuideBands, source, destination, &tables);
    // The table block is freed whether or not building the tables succeeded.
    MMemFree(nullptr, tables.block);
    return rc;
}
