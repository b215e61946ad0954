/*
 * Turns a rectified grey pair into 8-bit disparity levels. The right plane is shifted left by a
 * shift picked from the bounds, and the matcher kept in `work` is set up and run on it. Its
 * fixed-point disparities are then mapped to levels in bands of rows on the engines, each band
 * counting its own levels. Those counts are summed and passed to the counted-level cleaning, which
 * finishes both maps.
 */
#include "block_match.h"

#include <algorithm>
#include <cstring>

#include "disparity_levels.h"
#include "stereo_bm.h"

MatchRange MatchRangeFor(int32_t lowerBound, int32_t upperBound) {
    // The shift is the lower bound clamped to [15, 30]; for example, a lower bound of 5 gives 15.
    const int32_t shift = std::min(std::max(lowerBound, 15), 30);
    // Computed in 64 bits so that a very large upper bound cannot overflow. With shift 15 and
    // upper bound 40, reach is 55, so 64 disparities are used.
    const int64_t reach = int64_t{upperBound} + shift;
    const int32_t n = reach <= 31 ? 32 : reach <= 63 ? 64 : reach <= 95 ? 96 : 128;
    return {shift, n};
}

uint8_t DisparityLevel(int32_t disparity16, int32_t numDisparities, int32_t shift) {
    if (disparity16 < 0) return 0;
    const uint32_t m = static_cast<uint32_t>(numDisparities);
    // Rounds d * 255 / (16 m) to nearest, then adds 1 and subtracts the shift. For example, d =
    // 512, m = 64 and shift 15 give (130560 + 512) / 1024 = 128, which becomes level 114.
    const int32_t level =
        static_cast<int32_t>((static_cast<uint32_t>(disparity16) * 255u + 8u * m) / (16u * m)) + 1 - shift;
    // Clamped so that any match stays at level 1 or above and never reads as a hole.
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
    // When the shift reaches the width, no source column is kept and each row is filled with its
    // last pixel.
    const int kept = std::max(width - range.shift, 0);
    for (int y = 0; y < right.rows; ++y) {
        const uint8_t* src = right.ptr<uint8_t>(y);
        uint8_t* dst = shifted.ptr<uint8_t>(y);
        if (kept > 0) std::memcpy(dst, src + range.shift, static_cast<size_t>(kept));
        if (kept < width) std::memset(dst + kept, src[width - 1], static_cast<size_t>(width - kept));
    }

    // Built only on the first call, with that call's engines.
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
    const int32_t table = 16 * range.numDisparities;
    for (int32_t v = 0; v < table; ++v) levels[v] = DisparityLevel(v, range.numDisparities, range.shift);
    out.create(left.size(), CV_8UC1);
    // Each band counts into its own row, indexed by `band.index`, so bands never share a counter.
    int64_t counts[kMaxBands][256] = {};
    RunBandsWithCaller(engines, left.rows, [&](const BandRows& band) {
        for (int y = band.first; y < band.end; ++y) {
            const int16_t* d = disparity.ptr<int16_t>(y);
            uint8_t* o = out.ptr<uint8_t>(y);
            int32_t* c = confidence.ptr<int32_t>(y);
            for (int x = 0; x < left.cols; ++x) {
                const int32_t v = d[x];
                o[x] = v >= 0 && v < table ? levels[v] : DisparityLevel(v, range.numDisparities, range.shift);
                // A pixel with no match gets no confidence.
                if (v < 0) c[x] = 0;
            }
        }
        CountLevels(out, band.first, band.end, counts[band.index]);
    });
    // The band counts are merged into counts[0].
    for (int32_t i = 1; i < kMaxBands; ++i) {
        for (int l = 0; l < 256; ++l) counts[0][l] += counts[i][l];
    }
    CleanCountedLevels(engines, counts[0], out, confidence);
    *borderWidthOut = range.numDisparities + 7;  // the columns left of the first full match
    return 0;
}
