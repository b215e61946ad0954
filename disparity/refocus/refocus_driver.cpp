/*
 * Renders one refocus of a source image from an 8-bit disparity map, or falls back to a plain copy
 * or a BGR888/RGB888-to-NV21 conversion when there is nothing to blur. RenderRefocus checks the
 * map's 5th to 95th percentile spread and the level. It then builds the caller-held RefocusEngine
 * through PrepareObject at the first render that blurs, or rebinds it at later ones. The focus
 * point is mapped onto the engine's stretched map and its disparity is taken as a window median by
 * FocusDisparity. The engine then sets the blur radius, blurs, composes and converts the output in
 * that order, stopping at the first failing step.
 */
#include "refocus_driver.h"

#include <algorithm>
#include <memory>
#include <new>

#include "banded_convert.h"
#include "image_buffer.h"
#include "percentiles.h"
#include "refocus_object.h"
#include "refocus_internal.h"

namespace {

// Row bands used for the 24-bit to NV21 conversion on the copy path.
constexpr int32_t kConvertBands = 8;
// The 5th and 95th percentiles decide whether a map has depth to render.
constexpr int32_t kPercentilePermille = 50;
// A spread of this many levels or fewer is treated as flat.
constexpr int32_t kFlatSpread = 11;
// Levels above this are clamped before the blur radius is derived, so the radius never exceeds 70.
constexpr int32_t kMaxLevel = 100;
// The highlight settings of a render.
constexpr int32_t kHighlightStrength = 2;
constexpr int32_t kHighlightGain = 16;
// Half-width of the focus sampling window: 2 gives 5 x 5, which is why FocusDisparity holds 25
// samples.
constexpr int32_t kFocusWindowHalf = 2;

// The refocus object of the first render that blurs, or null with *rc set.
RefocusEngine* PrepareObject(BandEngines engine, const cv::Mat& map, int32_t p5, int32_t p95,
                             const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination, int32_t* rc) {
    // The nothrow allocation turns a failure into a return code; the unique_ptr deletes the object
    // on every early return below.
    std::unique_ptr<RefocusEngine> object(new (std::nothrow) RefocusEngine(engine));
    if (object == nullptr) {
        *rc = OSP_ERR_NO_MEMORY;
        return nullptr;
    }
    *rc = object->BindImages(source, destination);
    if (*rc != OSP_OK) return nullptr;
    // These are set before the guide is prepared because PrepareGuideImpl builds the highlight
    // table from these two fields.
    object->highlightStrength = kHighlightStrength;
    object->highlightGain = kHighlightGain;
    *rc = object->PrepareGuide(map, static_cast<uint8_t>(p5), static_cast<uint8_t>(p95));
    if (*rc == OSP_OK) *rc = object->StretchDisparityRange(map);
    // Ownership passes to the caller only when every step succeeded; otherwise the object is
    // deleted and the caller's pointer stays null, so the next render that blurs prepares again.
    return *rc == OSP_OK ? object.release() : nullptr;
}

}  // namespace

// Level 100 gives 70, level 10 gives 7, and levels 1 to 5 all give the floor of 3.
int32_t BlurRadiusForLevel(int32_t level) { return std::max(3, level * 35 / 50); }

int32_t FocusDisparity(const cv::Mat& focusMap, int32_t x, int32_t y) {
    uint8_t samples[25];
    int32_t count = 0;
    // The window is clipped at the map's edges: at (0,0) in a map of at least 3 x 3, rows and
    // columns 0..2 give 9 samples and the median is samples[4].
    const int32_t top = std::max(0, y - kFocusWindowHalf), bottom = std::min(y + kFocusWindowHalf, focusMap.rows - 1);
    const int32_t left = std::max(0, x - kFocusWindowHalf), right = std::min(x + kFocusWindowHalf, focusMap.cols - 1);
    for (int32_t r = top; r <= bottom; ++r) {
        for (int32_t c = left; c <= right; ++c) samples[count++] = focusMap.ptr<uint8_t>(r)[c];
    }
    // This is reached only when the point lies more than two pixels outside the map or the map is
    // empty.
    if (count == 0) return 0;
    std::sort(samples, samples + count);
    if (count % 2 == 1) return samples[count / 2];
    // Even counts come from clipped windows: 3 x 4 = 12 samples gives (samples[5] + samples[6] +
    // 1) / 2, rounding halves up.
    return (samples[count / 2 - 1] + samples[count / 2] + 1) >> 1;
}

int32_t CopyOrConvertImage(BandEngines engine, const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination) {
    if (source == nullptr || destination == nullptr) return OSP_ERR_INVALID_ARG;
    if (source->format == destination->format) return CopyImage(source, destination);
    const bool toNV21 = destination->format == OSIM_FMT_NV21;
    // Only BGR888 or RGB888 into NV21 is converted; every other differing pair is refused.
    if (!toNV21 || !Is24Bit(source->format)) return OSP_ERR_UNSUPPORTED;
    // Size and descriptor checks run only on the conversion path; equal formats are left to
    // CopyImage.
    const int32_t rc = CheckRefocusPair(source, destination);
    if (rc != OSP_OK) return rc;
    if (source->format == OSIM_FMT_BGR888) {
        BandedBGR888toNV21(engine, kConvertBands, source, destination);
    } else {
        BandedRGB888toNV21(engine, kConvertBands, source, destination);
    }
    return OSP_OK;
}

int32_t RenderRefocus(RefocusEngine** object, BandEngines engine, const cv::Mat& map,
                      const OSIM_OFFSCREEN* source, int32_t focusX, int32_t focusY, int32_t level,
                      OSIM_OFFSCREEN* destination) {
    if (object == nullptr || source == nullptr || destination == nullptr) return OSP_ERR_INVALID_ARG;
    // An empty map is accepted here and reaches the copy path through its zero spread.
    if (!map.empty() && (map.dims != 2 || map.type() != CV_8UC1)) return OSP_ERR_INVALID_ARG;
    if (source->width < 1 || source->height < 1) return OSP_ERR_INVALID_ARG;

    // An empty map has no spread (its percentiles are 255 and 0).
    int32_t p5 = 0, p95 = 0;
    MapPercentiles(map, &p5, &p95, kPercentilePermille);
    // With p5 = 100, a p95 of 111 copies and a p95 of 112 renders.
    if (p95 - p5 <= kFlatSpread || level <= 0) return CopyOrConvertImage(engine, source, destination);
    level = std::min(level, kMaxLevel);
    // Focus points outside the source are clamped to its nearest edge pixel.
    const int32_t x = std::clamp(focusX, 0, source->width - 1);
    const int32_t y = std::clamp(focusY, 0, source->height - 1);

    int32_t rc = OSP_OK;
    if (*object == nullptr) {
        *object = PrepareObject(engine, map, p5, p95, source, destination, &rc);
    } else {
        rc = (*object)->RebindImages(source, destination);
    }
    if (rc != OSP_OK) return rc;
    RefocusEngine& refocus = **object;
    // A softened depth-edge mask with no set samples means there are no depth edges, so the copy
    // path runs instead.
    if (refocus.IsMaskEmpty()) return CopyOrConvertImage(engine, source, destination);

    // The focus point on the focus map's own grid.
    const cv::Mat& focusMap = refocus.stretchedMap;
    // The 64-bit product avoids overflow; since x < width the result stays inside the map. For
    // example, with a 4000-wide source and a 500-column map, x = 3999 maps to 499.
    const int32_t mx = static_cast<int32_t>(int64_t{focusMap.cols} * x / source->width);
    const int32_t my = static_cast<int32_t>(int64_t{focusMap.rows} * y / source->height);
    const int32_t focus = FocusDisparity(focusMap, mx, my);

    // The steps run in this order and stop at the first failure, whose code is returned.
    rc = refocus.SetBlurRadius(BlurRadiusForLevel(level));
    if (rc == OSP_OK) rc = refocus.RenderBlur(focusMap, focus);
    if (rc == OSP_OK) rc = refocus.Compose();
    if (rc == OSP_OK) rc = refocus.ConvertOutput(destination);
    return rc;
}
