// Block matching of the rectified pair into the engine's 8-bit levels.
#ifndef DISPARITY_PIPELINE_BLOCK_MATCH_H
#define DISPARITY_PIPELINE_BLOCK_MATCH_H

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

// Maps the rectified map and the confidence map back into the unrectified
// reference view: `homography` is the one that rectified the left plane
// (unrectified to rectified positions); the maps are resampled through its
// inverse with nearest sampling. Pixels no rectified pixel maps to are 0 in
// the map and `emptyConfidence` in the confidence, where a confidence of 0
// also becomes `emptyConfidence`. dispMap must already have the rectified
// map's size and type; `scratch` receives a copy of the confidence. The copy,
// the fills and the warps run on the engine's workers and the calling thread. 0; 4 when the warp's
// work area cannot be had; the warp's own result otherwise.
int32_t UnrectifyDisparity(TaskEngine* engine, const cv::Mat& rectifiedMap, cv::Mat& confidence, cv::Mat& dispMap,
                           const cv::Mat& homography, cv::Mat& scratch, int32_t emptyConfidence = 0);

// The raw map of the reference view: block matching of the rectified planes,
// un-rectification through rectifying[0] x pretransforms[0] (the pre-transform
// alone when the rectifying homography is empty), confidence 1 where it was
// 0, and the colour-keyed fill of the left border from the unrectified BGR
// guide image. dispMap (8-bit) and confidence (signed 32-bit) have the
// upright work size. Everything runs on `engines`, the un-rectification on
// the first of them. 0, or the un-rectification's code.
int32_t ComputeDisparity(const BandEngines& engines, const cv::Mat& leftLuma,
                         const cv::Mat& rightLuma, const cv::Mat& guideImage, int32_t lowerBound, int32_t upperBound,
                         const cv::Mat rectifying[2], const cv::Mat pretransforms[2], cv::Mat& dispMap,
                         cv::Mat& confidence, MatchWork& work);

#endif
