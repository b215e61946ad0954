// The raw disparity map of the reference view: the block matcher's levels
// mapped back from the rectified view, their border filled by colour.
#ifndef DISPARITY_ENGINE_RAW_DISPARITY_H
#define DISPARITY_ENGINE_RAW_DISPARITY_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "block_match.h"
#include "mcv_parallel.h"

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
