/*
 * Refines an 8-bit disparity map in place, guided by its luma plane and confidence map.
 * RefineDisparity checks that all planes match, fits the map with the bilateral solver, then fills
 * saturated horizontal streaks from their surroundings. With a guide image it also erases small
 * regions of nine level bands and fills the holes from same-coloured neighbours. It then fills
 * holes along rows, applies a median filter and ends with a domain-transform filter. The
 * raw-buffer helpers share one flood-fill ring type, allocate through MMemAlloc with the caller's
 * context and report OSP status codes.
 */
#include "refine_disparity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "bilateral_solver.h"
#include "disparity_levels.h"
#include "domain_transform.h"
#include "flood_fill.h"
#include "kitbase.h"
#include "median_filter.h"
#include "osim_types.h"

namespace {

// FloodFillRegion repaints a kBright region as kExamined, so the scan that looks for kBright seeds
// visits each saturated region once.
constexpr uint8_t kBright = 255;     // saturated, not yet examined
constexpr uint8_t kExamined = 250;   // saturated, region examined
constexpr int32_t kSaturated = 253;  // luma from which a pixel counts as saturated
constexpr int32_t kStreakReach = 4;  // rows and columns of surroundings around a streak

// The flood fill's pending-segment ring, sized by the longer side; the fill
// grows it on its own when a region needs more.
struct FillRing {
    // The allocator context; the destructor frees `data` with the same context it was allocated
    // from.
    void* context;
    FillSegment* data;
    int32_t capacity;

    // The ring holds twice the longer side, e.g. 1280 segments for 640×480. `data` stays null if
    // allocation fails, and callers check for that before filling.
    FillRing(void* ctx, int32_t width, int32_t height)
        : context(ctx), data(nullptr), capacity(2 * std::max(width, height)) {
        data = static_cast<FillSegment*>(MMemAlloc(context, static_cast<size_t>(capacity) * sizeof(FillSegment)));
    }
    ~FillRing() { MMemFree(context, data); }
    // Copying is disabled so that the ring is freed exactly once.
    FillRing(const FillRing&) = delete;
    FillRing& operator=(const FillRing&) = delete;
};

bool SameSize(const cv::Mat& a, const cv::Mat& b) { return a.rows == b.rows && a.cols == b.cols; }

// Upper bounds of the nine level bands between min and max.
int32_t BandEdge(int32_t lo, int32_t hi, int32_t i) { return (9 * lo + i * (hi - lo)) / 9; }

}  // namespace

// Maps each pixel to a band index from 1 to 9 by cutting [min, max] into nine near-equal spans.
// With min 10 and max 100, band 1 is 10–19 and band 9 is 90–100. If min equals max, bands 1–8 are
// empty and every pixel gets 9. Zero is banded too when it is the minimum.
cv::Mat LevelBands(const cv::Mat& map) {
    double lo = 255.0, hi = 0.0;
    // Both bounds are overwritten by the scan of the whole map.
    cv::minMaxIdx(map, &lo, &hi);
    const int32_t minLevel = static_cast<int32_t>(lo), maxLevel = static_cast<int32_t>(hi);
    uint8_t index[256] = {};
    for (int32_t i = 1; i <= 9; ++i) {
        const int32_t first = BandEdge(minLevel, maxLevel, i - 1);
        const int32_t end = i < 9 ? BandEdge(minLevel, maxLevel, i) : maxLevel + 1;
        for (int32_t v = first; v < end && v < 256; ++v) index[v] = static_cast<uint8_t>(i);
    }
    cv::Mat levels(map.size(), CV_8UC1);
    for (int32_t y = 0; y < map.rows; ++y) {
        const uint8_t* in = map.ptr<uint8_t>(y);
        uint8_t* out = levels.ptr<uint8_t>(y);
        for (int32_t x = 0; x < map.cols; ++x) out[x] = index[in[x]];
    }
    return levels;
}

// Marks luma of 253 or more as saturated and flood-fills each saturated region. A region counts as
// a streak when its area lies in (minArea, maxArea] and its box is more than three times wider
// than tall. Each streak's pixels take a level taken from the unsaturated map pixels around it.
// Returns the first flood-fill failure, or an allocation or argument error.
int32_t FillBrightStreaks(void* context, const uint8_t* luma, int32_t width, int32_t height, int32_t lumaPitch,
                          uint8_t* map, int32_t mapPitch, int32_t minArea, int32_t maxArea,
                          int32_t connectivity) {
    if (luma == nullptr || map == nullptr || width < 1 || height < 1 || lumaPitch < width || mapPitch < width) {
        return OSP_ERR_INVALID_ARG;
    }
    // The mask uses the luma layout, so lumaPitch indexes both.
    const size_t maskBytes = static_cast<size_t>(height) * static_cast<size_t>(lumaPitch);
    auto* mask = static_cast<uint8_t*>(MMemAlloc(context, maskBytes));
    if (mask == nullptr) return OSP_ERR_NO_MEMORY;
    // The ring frees itself on every return, while the mask is freed by hand on each path.
    FillRing ring(context, width, height);
    if (ring.data == nullptr) {
        MMemFree(context, mask);
        return OSP_ERR_NO_MEMORY;
    }
    auto maskRow = [&](int32_t y) { return mask + static_cast<ptrdiff_t>(y) * lumaPitch; };
    auto mapRow = [&](int32_t y) { return map + static_cast<ptrdiff_t>(y) * mapPitch; };
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = luma + static_cast<ptrdiff_t>(y) * lumaPitch;
        uint8_t* out = maskRow(y);
        for (int32_t x = 0; x < width; ++x) out[x] = in[x] >= kSaturated ? kBright : 0;
    }

    int32_t result = OSP_OK;
    // The outer condition stops the scan once a flood fill has failed, because the inner break
    // leaves only the current row.
    for (int32_t y = 0; y < height && result == OSP_OK; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (maskRow(y)[x] != kBright) continue;
            FillRegion region{};
            result = FloodFillRegion(mask, width, height, lumaPitch, x, y, kExamined, &region, ring.data,
                                     ring.capacity, connectivity);
            if (result != OSP_OK) break;
            // Region bounds are inclusive. For example, left 10, right 30, top 5 and bottom 9 give
            // 20 > 12, so the region is a streak.
            const bool streak = region.area > minArea && region.area <= maxArea &&
                                region.right - region.left > 3 * (region.bottom - region.top);
            if (!streak) continue;

            // The level the brightest 1 % of the unsaturated surroundings reach.
            int32_t histogram[256] = {};
            int32_t counted = 0;
            const int32_t y0 = std::max(0, region.top - kStreakReach);
            const int32_t y1 = std::min(height, region.bottom + kStreakReach);
            const int32_t x0 = std::max(0, region.left - kStreakReach);
            const int32_t x1 = std::min(width, region.right + kStreakReach);
            for (int32_t r = y0; r < y1; ++r) {
                for (int32_t c = x0; c < x1; ++c) {
                    // Only unsaturated pixels (mask 0) vote; pixels of any saturated region are
                    // left out.
                    if (maskRow(r)[c] == 0) {
                        ++histogram[mapRow(r)[c]];
                        ++counted;
                    }
                }
            }
            // With 250 pixels counted, cut = 3, so the fill is the highest level that has more
            // than 3 pixels at or above it.
            const int32_t cut = static_cast<int32_t>(0.5f + static_cast<float>(counted) * 0.01f);
            int32_t fill = -1, sum = 0;
            for (int32_t level = 255; level >= 0; --level) {
                sum += histogram[level];
                if (sum > cut) {
                    fill = level;
                    break;
                }
            }
            // If nothing was counted, the fill stays -1. A result of 0 would fill with holes, so
            // in both cases the streak is kept as it was.
            if (fill <= 0) continue;
            for (int32_t r = region.top; r <= region.bottom; ++r) {
                for (int32_t c = region.left; c <= region.right; ++c) {
                    if (maskRow(r)[c] == kExamined) mapRow(r)[c] = static_cast<uint8_t>(fill);
                }
            }
        }
    }
    MMemFree(context, mask);
    return result;
}

// Gives each region of equal band index (1..maxLevel) a fresh label above maxLevel + 1, and
// refills it with 0 when its area lies in [minArea, maxArea]. Map pixels whose band value ends as
// 0 become holes. The levels buffer is overwritten.
int32_t EraseSmallLevelRegions(void* context, uint8_t* levels, int32_t width, int32_t height, int32_t levelPitch,
                               uint8_t* map, int32_t mapPitch, int32_t maxLevel, int32_t minArea, int32_t maxArea,
                               int32_t connectivity) {
    // Labels run from maxLevel + 2 to 255, so at least one must fit above the indices.
    if (levels == nullptr || map == nullptr || width < 1 || height < 1 || levelPitch < width ||
        mapPitch < width || maxLevel < 1 || maxLevel > 253) {
        return OSP_ERR_INVALID_ARG;
    }
    FillRing ring(context, width, height);
    if (ring.data == nullptr) return OSP_ERR_NO_MEMORY;
    auto levelRow = [&](int32_t y) { return levels + static_cast<ptrdiff_t>(y) * levelPitch; };
    // maxLevel + 1 is held back as the shared value for finished regions, so labels never equal an
    // index and a labelled pixel is never picked as a seed again. With maxLevel 9, labels run from
    // 11 to 255.
    const int32_t firstLabel = maxLevel + 2;
    int32_t next = firstLabel;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t index = levelRow(y)[x];
            if (index < 1 || index > maxLevel) continue;
            FillRegion region{};
            int32_t result = FloodFillRegion(levels, width, height, levelPitch, x, y, next, &region, ring.data,
                                             ring.capacity, connectivity);
            if (result == OSP_OK && region.area >= minArea && region.area <= maxArea) {
                // The second fill starts from the same seed and turns the freshly labelled region
                // to 0.
                result = FloodFillRegion(levels, width, height, levelPitch, x, y, 0, nullptr, ring.data,
                                         ring.capacity, connectivity);
            }
            if (result != OSP_OK) return result;
            if (++next > 255) {
                // Labels ran out: every labelled region is done, so they can share one value.
                for (int32_t r = 0; r < height; ++r) {
                    uint8_t* row = levelRow(r);
                    for (int32_t c = 0; c < width; ++c) {
                        if (row[c] > maxLevel + 1) row[c] = static_cast<uint8_t>(maxLevel + 1);
                    }
                }
                next = firstLabel;
            }
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = levelRow(y);
        uint8_t* out = map + static_cast<ptrdiff_t>(y) * mapPitch;
        for (int32_t x = 0; x < width; ++x) {
            if (in[x] == 0) out[x] = 0;
        }
    }
    return OSP_OK;
}

// For each zero pixel of `source`, averages the nonzero levels within a disc of radius hx. The
// levels are split into those whose guide colour lies within `threshold` of the pixel's colour and
// those that do not. Neighbour levels come from bordered copies made before any write, so passing
// one Mat as both source and destination still reads the original levels.
void FillHolesByColour(const cv::Mat& source, const cv::Mat& guideImage, cv::Mat& destination, cv::Size window,
                       int32_t threshold) {
    if (source.type() != CV_8UC1 || source.empty() || guideImage.type() != CV_8UC3 ||
        !SameSize(source, guideImage) || window.width < 1 || window.height < 1) {
        return;
    }
    // A destination made here starts as the source, so that the pixels this
    // fill does not touch hold their levels rather than whatever was in memory.
    if (destination.empty()) source.copyTo(destination);
    if (destination.type() != CV_8UC1 || !SameSize(source, destination)) return;
    // A 51×51 window gives hx = hy = 25.
    const int32_t hx = window.width / 2, hy = window.height / 2;
    cv::Mat levels, colours;
    cv::copyMakeBorder(source, levels, hy, hy, hx, hx, cv::BORDER_REFLECT_101);
    cv::copyMakeBorder(guideImage, colours, hy, hy, hx, hx, cv::BORDER_REFLECT_101);

    // The disc of radius hx, as offsets into the bordered level and colour planes.
    struct Offset {
        ptrdiff_t level;
        ptrdiff_t colour;
    };
    std::vector<Offset> disc;
    for (int32_t dy = -hy; dy <= hy; ++dy) {
        for (int32_t dx = -hx; dx <= hx; ++dx) {
            // The disc is bounded by hx, so for hx 25 the offset (18, 18), at distance about
            // 25.46, is left out.
            if (std::sqrt(static_cast<double>(dy * dy + dx * dx)) <= hx) {
                // The offsets use the row steps of the bordered planes, with three colour bytes
                // per pixel.
                disc.push_back({dy * static_cast<ptrdiff_t>(levels.step[0]) + dx,
                                dy * static_cast<ptrdiff_t>(colours.step[0]) + 3 * dx});
            }
        }
    }

    for (int32_t y = 0; y < source.rows; ++y) {
        const uint8_t* in = source.ptr<uint8_t>(y);
        uint8_t* out = destination.ptr<uint8_t>(y);
        for (int32_t x = 0; x < source.cols; ++x) {
            if (in[x] != 0) continue;
            const uint8_t* level = levels.ptr<uint8_t>(y + hy) + (x + hx);
            const uint8_t* colour = colours.ptr<uint8_t>(y + hy) + 3 * (x + hx);
            const int32_t b0 = colour[0], g0 = colour[1], r0 = colour[2];
            const int32_t brightest = std::max({b0, g0, r0});
            int32_t alike = 0, alikeSum = 0, unlike = 0, unlikeSum = 0;
            for (const Offset& o : disc) {
                const int32_t d = level[o.level];
                if (d == 0) continue;
                const uint8_t* c = colour + o.colour;
                // The distance is the largest of the three channel differences.
                const int32_t distance = std::max({std::abs(c[0] - b0), std::abs(c[1] - g0), std::abs(c[2] - r0)});
                if (distance < threshold) {
                    alikeSum += d;
                    ++alike;
                } else {
                    unlikeSum += d;
                    ++unlike;
                }
            }
            // In mid brightness, more than two alike neighbours give their mean. Otherwise any
            // unlike neighbours give theirs, and with neither the pixel stays a hole.
            if (brightest >= 64 && brightest <= 224) {
                if (alike > 2) {
                    out[x] = static_cast<uint8_t>(alikeSum / alike);
                } else if (unlike > 0) {
                    out[x] = static_cast<uint8_t>(unlikeSum / unlike);
                }
            } else {
                // Colour says little in the dark or in glare: damped means, the larger wins.
                out[x] = static_cast<uint8_t>(std::max(unlikeSum / (unlike + 1), alikeSum / (alike + 1)));
            }
        }
    }
}

// Runs the refinement steps in order on `map` and returns the first failing status of the streak
// fill, the median filter or the domain-transform filter.
int32_t RefineDisparity(TaskEngine* engine, const BilateralSolver* solver, const cv::Mat& luma,
                        const cv::Mat* guideImage, const cv::Mat& confidence, cv::Mat& map) {
    if (map.type() != CV_8UC1 || map.empty() || luma.type() != CV_8UC1 || !SameSize(luma, map) ||
        confidence.type() != CV_32SC1 || !SameSize(confidence, map) ||
        (guideImage != nullptr && (guideImage->type() != CV_8UC3 || !SameSize(*guideImage, map)))) {
        return OSP_ERR_INVALID_ARG;
    }
    // A missing solver only skips the fit; its result says nothing the map needs.
    SolveBilateral(engine, solver, confidence, map);

    // Streaks must be over 16 and at most 2000 pixels and are found with 4-connectivity. The mask
    // pitch follows the luma step.
    int32_t result = FillBrightStreaks(nullptr, luma.data, luma.cols, luma.rows, static_cast<int32_t>(luma.step[0]),
                                       map.data, static_cast<int32_t>(map.step[0]), 16, 2000, 4);
    if (result != OSP_OK) return result;

    if (guideImage != nullptr) {
        cv::Mat levels = LevelBands(map);
        // A failure leaves the map without this repair; the later steps still hold.
        EraseSmallLevelRegions(nullptr, levels.data, levels.cols, levels.rows, static_cast<int32_t>(levels.step[0]),
                               map.data, static_cast<int32_t>(map.step[0]), 9, 16, 400, 8);
        // Uses a disc of radius 25 and a colour threshold of 16.
        FillHolesByColour(map, *guideImage, map, cv::Size(51, 51), 16);
    }
    FillHolesAlongRows(map);

    // The median is written to a separate Mat and then copied back, so the filter never reads
    // pixels it has already written.
    cv::Mat median(map.size(), map.type());
    result = MedianFilter(engine, 8, map.data, static_cast<int32_t>(map.step[0]), median.data,
                          static_cast<int32_t>(median.step[0]), map.cols, map.rows, 7);
    if (result != OSP_OK) return result;
    median.copyTo(map);
    return DomainTransformFilter(engine, map, 16.0f, 8.0f, 1);
}
