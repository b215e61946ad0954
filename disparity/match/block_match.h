// Block matching of the rectified pair into the engine's 8-bit levels.
#ifndef DISPARITY_MATCH_BLOCK_MATCH_H
#define DISPARITY_MATCH_BLOCK_MATCH_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "mcv_parallel.h"
#include "stereo_bm.h"

// The matcher's disparity range for the bounds found by the rectification:
// the right plane is shifted left by `shift` pixels first, and
// `numDisparities` (32, 64, 96 or 128) must cover upperBound + shift.
struct MatchRange {
    int32_t shift;
    int32_t numDisparities;
};
MatchRange MatchRangeFor(int32_t lowerBound, int32_t upperBound);

// 8-bit level of a fixed-point disparity (4 fractional bits) of a matcher
// with `numDisparities`, on a right plane shifted by `shift`: at least 1 for a
// match, 0 for none (a negative disparity).
uint8_t DisparityLevel(int32_t disparity16, int32_t numDisparities, int32_t shift);

// Memory of the block matching that one caller keeps from call to call: the
// matcher with its own buffers, made at the first call on the engines of that
// call (a caller always passes the same ones), and the planes of the last
// call. Every plane is sized where it is used, so a call of another size
// makes again what it uses; none is read before the call writes it.
struct MatchWork {
    cv::Ptr<ospcv::StereoBM> matcher;
    cv::Mat shifted;    // right plane shifted by the range's shift
    cv::Mat disparity;  // the matcher's fixed-point disparities
    cv::Mat rectified;  // levels in the rectified view
    cv::Mat scratch;    // confidence copy of the un-rectification
};

// Stripes of the block matching: two per worker of the engines that run them,
// the handle's first and third engines (six workers).
constexpr int32_t kMatchStripes = 12;

// Side of the matcher's square block. The matcher needs planes whose sides
// are both longer than the block.
constexpr int32_t kMatchBlockSize = 15;

// Matches `left` against the shifted `right` in kMatchStripes stripes on the
// engines (none: OpenCV's own pool), with the matcher and planes of `work`,
// and writes the cleaned levels into `out` (8-bit) and the
// consistency grades into `confidence` (signed 32-bit, 0 where there is no
// match), both of the left plane's size. *borderWidthOut gets the width of the
// left strip the matcher cannot fill. Always 0; OpenCV's exceptions (a plane
// smaller than the block) are thrown.
int32_t BlockMatch(const BandEngines& engines, const cv::Mat& left, const cv::Mat& right, cv::Mat& out,
                   cv::Mat& confidence, int32_t lowerBound, int32_t upperBound, int32_t* borderWidthOut,
                   MatchWork& work);

#endif
