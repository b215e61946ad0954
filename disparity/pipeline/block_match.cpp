/*
 * Turns a rectified luma pair into 8-bit disparity levels and maps them back into the unrectified
 * left view. ComputeDisparity runs BlockMatch and then UnrectifyDisparity, and fills the left
 * border from the guide image. BlockMatch shifts the right plane, runs the StereoBM matcher kept
 * in MatchWork, and converts its fixed-point output to levels in bands. Each band counts its
 * levels, and the merged histogram goes to CleanCountedLevels. MatchWork carries the matcher and
 * planes from call to call.
 */
#include "block_match.h"

#include <algorithm>
#include <cstring>

#include "disparity_levels.h"
#include "fan_out.h"
#include "kitbase.h"
#include "perspective_warp.h"
#include "plane_view.h"
#include "stereo_bm.h"

// The shift is the lower bound clamped to 15..30, and n is the smallest of 32, 64, 96, 128
// reaching upperBound + shift. For example, bounds 5 and 40 give shift 15, reach 55 and n 64. A
// reach above 95 always gives 128. The 64-bit sum keeps a huge upper bound from wrapping.
MatchRange MatchRangeFor(int32_t lowerBound, int32_t upperBound) {
    const int32_t shift = std::min(std::max(lowerBound, 15), 30);
    const int64_t reach = int64_t{upperBound} + shift;
    const int32_t n = reach <= 31 ? 32 : reach <= 63 ? 64 : reach <= 95 ? 96 : 128;
    return {shift, n};
}

namespace {

// One band of RunBandsWithCaller.
template <class RowKernel>
struct CallerBand {
    BandRows rows;
    const RowKernel* kernel;
};

// The task entry point: it unpacks a CallerBand and runs its kernel on that band's rows.
template <class RowKernel>
void RunCallerBand(void* arg) {
    const CallerBand<RowKernel>* band = static_cast<const CallerBand<RowKernel>*>(arg);
    (*band->kernel)(band->rows);
}

// Runs `rowKernel(const BandRows&)` over bands of `rows`: a band for each
// worker of the engines, spread over them as band kernels are, and the last
// band on the calling thread, which would otherwise only wait.
template <class RowKernel>
void RunBandsWithCaller(const BandEngines& engines, int32_t rows, const RowKernel& rowKernel) {
    int32_t workers = 0;
    for (int32_t e = 0; e < engines.Count(); ++e) workers += static_cast<int32_t>(mcvParallelEngineCores(engines[e]));
    // One band per worker plus one for the caller. Bands past the rows are clamped empty, and the
    // last band takes the remainder.
    const BandPlan plan = CountedBands(workers + 1, rows);
    CallerBand<RowKernel> bands[kMaxBands];
    for (int32_t i = 0; i < plan.count; ++i) {
        const int32_t first = std::min(i * plan.rowsPerBand, rows);
        const int32_t end = i + 1 == plan.count ? rows : std::min((i + 1) * plan.rowsPerBand, rows);
        bands[i] = {{i, first, end, nullptr}, &rowKernel};
    }
    // With at most one engine, FanOut handles every band.
    if (engines.Count() <= 1) {
        FanOut(engines.First(), RunCallerBand<RowKernel>, bands, plan.count, 1);
        return;
    }
    TaskEngine* engineOf[kMaxBands];
    int32_t ids[kMaxBands];
    SpreadOverEngines(engines, plan.count - 1, engineOf);
    // With several engines, all but the last band are queued. Only accepted tasks are waited on,
    // so a band the engine refused has already run inline.
    for (int32_t i = 0; i + 1 < plan.count; ++i) {
        ids[i] = mcvAddTask(engineOf[i], RunCallerBand<RowKernel>, &bands[i]);
        if (ids[i] < 0) RunCallerBand<RowKernel>(&bands[i]);  // a refused band runs here
    }
    RunCallerBand<RowKernel>(&bands[plan.count - 1]);
    for (int32_t i = 0; i + 1 < plan.count; ++i) {
        if (ids[i] >= 0) mcvWaitTask(engineOf[i], ids[i]);
    }
}

}  // namespace

// The disparity is scaled to 0..255 over 16n with rounding, then offset by 1 - shift and held at
// least 1. For n 64, shift 15 and disparity16 512: (130560 + 512) / 1024 = 128, and the level is
// 114. A negative value returns early, before the unsigned cast.
uint8_t DisparityLevel(int32_t disparity16, int32_t numDisparities, int32_t shift) {
    if (disparity16 < 0) return 0;
    const uint32_t m = static_cast<uint32_t>(numDisparities);
    const int32_t level =
        static_cast<int32_t>((static_cast<uint32_t>(disparity16) * 255u + 8u * m) / (16u * m)) + 1 - shift;
    return static_cast<uint8_t>(std::max(1, level));
}

int32_t BlockMatch(const BandEngines& engines, const cv::Mat& left, const cv::Mat& right, cv::Mat& out,
                   cv::Mat& confidence, int32_t lowerBound, int32_t upperBound, int32_t* borderWidthOut,
                   MatchWork& work) {
    const MatchRange range = MatchRangeFor(lowerBound, upperBound);
    const int width = right.cols;

    // The right plane shifted left by the lower bound, its last column repeated.
    cv::Mat& shifted = work.shifted;
    shifted.create(right.size(), CV_8UC1);
    // When shift reaches the width, kept is 0 and the whole row repeats the last pixel.
    const int kept = std::max(width - range.shift, 0);
    for (int y = 0; y < right.rows; ++y) {
        const uint8_t* src = right.ptr<uint8_t>(y);
        uint8_t* dst = shifted.ptr<uint8_t>(y);
        if (kept > 0) std::memcpy(dst, src + range.shift, static_cast<size_t>(kept));
        if (kept < width) std::memset(dst + kept, src[width - 1], static_cast<size_t>(width - kept));
    }

    // The matcher is made once, on the engines of the first call. Every setting is then set again
    // on each call, because n changes and settings persist.
    if (work.matcher.empty()) work.matcher = ospcv::StereoBM::create(engines, 16, 9);
    ospcv::StereoBM* matcher = work.matcher.get();
    matcher->setStripeCount(kMatchStripes);
    matcher->setPreFilterCap(31);
    matcher->setBlockSize(kMatchBlockSize);
    matcher->setMinDisparity(0);
    matcher->setNumDisparities(range.numDisparities);
    matcher->setTextureThreshold(10);
    matcher->setUniquenessRatio(25);
    matcher->setSpeckleWindowSize(64);
    matcher->setSpeckleRange(32);
    matcher->setDisp12MaxDiff(1);
    cv::Mat& disparity = work.disparity;
    matcher->compute(left, shifted, disparity, confidence);

    // The level of every disparity the matcher gives (0 to 16 n - 1) from a
    // table rather than a division per pixel (n is at most 128); any other
    // value as before.
    uint8_t levels[16 * 128];
    // This covers every value 0..16n-1. The array holds 2048 entries because n is at most 128.
    const int32_t table = 16 * range.numDisparities;
    for (int32_t v = 0; v < table; ++v) levels[v] = DisparityLevel(v, range.numDisparities, range.shift);
    out.create(left.size(), CV_8UC1);
    // Each band writes its own row by band.index. Rows of unused bands stay zero, so merging them
    // into row 0 adds nothing.
    int64_t counts[kMaxBands][256] = {};
    RunBandsWithCaller(engines, left.rows, [&](const BandRows& band) {
        for (int y = band.first; y < band.end; ++y) {
            const int16_t* d = disparity.ptr<int16_t>(y);
            uint8_t* o = out.ptr<uint8_t>(y);
            int32_t* c = confidence.ptr<int32_t>(y);
            for (int x = 0; x < left.cols; ++x) {
                const int32_t v = d[x];
                o[x] = v >= 0 && v < table ? levels[v] : DisparityLevel(v, range.numDisparities, range.shift);
                // A confidence of 0 thereafter marks a pixel with no match.
                if (v < 0) c[x] = 0;
            }
        }
        CountLevels(out, band.first, band.end, counts[band.index]);
    });
    for (int32_t i = 1; i < kMaxBands; ++i) {
        for (int l = 0; l < 256; ++l) counts[0][l] += counts[i][l];
    }
    CleanCountedLevels(engines, counts[0], out, confidence);
    *borderWidthOut = range.numDisparities + 7;  // the columns left of the first full match
    return 0;
}

int32_t UnrectifyDisparity(TaskEngine* engine, const cv::Mat& rectifiedMap, cv::Mat& confidence, cv::Mat& dispMap,
                           const cv::Mat& homography, cv::Mat& scratch, int32_t emptyConfidence) {
    // The homography maps unrectified to rectified positions. Its inverse is handed to the warp.
    const cv::Mat inverse = homography.inv(cv::DECOMP_LU);
    scratch.create(confidence.size(), confidence.type());
    const int32_t bytes = WarpBufferSize(rectifiedMap.cols, rectifiedMap.rows);
    WarpBuffer buffer{MMemAlloc(nullptr, static_cast<size_t>(bytes)), bytes};
    // The buffer is freed after both warps, whatever their result.
    if (buffer.data == nullptr) return OSP_ERR_NO_MEMORY;

    // The engine's workers and the calling thread (no engine: two of the warp's own).
    const int32_t threads = engine != nullptr ? static_cast<int32_t>(mcvParallelEngineCores(engine)) + 1 : 2;
    // Empty grades are replaced in the copy: the warp only moves them. The
    // warps leave what no source pixel maps to as it is: empty.
    RunBandsWithCaller(engine, std::max(dispMap.rows, confidence.rows), [&](const BandRows& band) {
        for (int y = band.first; y < band.end; ++y) {
            // The warp leaves unmapped pixels untouched. Clearing first leaves them at 0.
            if (y < dispMap.rows) std::memset(dispMap.ptr<uint8_t>(y), 0, dispMap.cols * dispMap.elemSize());
            if (y >= confidence.rows) continue;
            int32_t* c = confidence.ptr<int32_t>(y);
            int32_t* s = scratch.ptr<int32_t>(y);
            for (int x = 0; x < confidence.cols; ++x) {
                // The source copy turns 0 into emptyConfidence. The destination is prefilled with
                // it so unmapped pixels keep it.
                s[x] = c[x] == 0 ? emptyConfidence : c[x];
                c[x] = emptyConfidence;
            }
        }
    });
    cv::Mat source = rectifiedMap;  // the descriptor's plane pointer is not const; the warp only reads it
    OSIM_OFFSCREEN from = DescribePlane(source, OSIM_FMT_GRAY8), to = DescribePlane(dispMap, OSIM_FMT_GRAY8);
    int32_t result =
        WarpByHomography(nullptr, engine, threads, &from, &to, inverse, kWarpNearest, &buffer, nullptr);
    // The confidence warp runs only if the map warp succeeded. It reuses the same work buffer.
    if (result == OSP_OK) {
        from = DescribePlane(scratch, OSIM_FMT_PLANE32);
        to = DescribePlane(confidence, OSIM_FMT_PLANE32);
        result = WarpByHomography(nullptr, engine, threads, &from, &to, inverse, kWarpNearest, &buffer, nullptr);
    }
    MMemFree(nullptr, buffer.data);
    return result;
}

int32_t ComputeDisparity(const BandEngines& engines, const cv::Mat& leftLuma,
                         const cv::Mat& rightLuma, const cv::Mat& guideImage, int32_t lowerBound, int32_t upperBound,
                         const cv::Mat rectifying[2], const cv::Mat pretransforms[2], cv::Mat& dispMap,
                         cv::Mat& confidence, MatchWork& work) {
    cv::Mat& rectified = work.rectified;
    rectified.create(dispMap.size(), dispMap.type());
    // The homography the rectification applied to the left plane.
    const cv::Mat homography =
        rectifying[0].empty() ? pretransforms[0].clone() : cv::Mat(rectifying[0] * pretransforms[0]);
    int32_t borderWidth = 0;
    // BlockMatch always returns 0, and its exceptions pass through.
    BlockMatch(engines, leftLuma, rightLuma, rectified, confidence, lowerBound, upperBound, &borderWidth, work);
    const int32_t result =
        UnrectifyDisparity(engines.First(), rectified, confidence, dispMap, homography, work.scratch, 1);
    if (result != OSP_OK) return result;
    FillBorderByColour(engines, guideImage, borderWidth, dispMap, confidence);
    return OSP_OK;
}
