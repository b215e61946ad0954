// The disparity pipeline's rectification step: the self-rectification of the
// upright pair, then each plane warped through its homography from a copy
// bordered by reflection.
#ifndef DISPARITY_RECTIFY_RECTIFY_PAIR_H
#define DISPARITY_RECTIFY_RECTIFY_PAIR_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "mcv_parallel.h"

// Rectifies the two upright luma planes in place: SelfRectify, then each plane
// warped (bilinear) from its unrectified copy, bordered by reflection, through
// rectifying[i] x pretransforms[i]. Disparity bounds and rectifying
// homographies are written by the self-rectification. The copies may be the
// planes themselves: both bordered copies are made before the first warp.
// 0; 2 for a null engine
// or planes of different sizes; the self-rectification's or warp's code; 4
// when the warp's work area cannot be had. The numerics' and OpenCV's
// exceptions pass to the caller.
int32_t RectifyPair(TaskEngine* engine, cv::Mat& leftLuma, cv::Mat& rightLuma, const cv::Mat& leftCopy,
                    const cv::Mat& rightCopy, float focal, int32_t maxShift, int32_t* lowerBound,
                    int32_t* upperBound, cv::Mat rectifying[2], const cv::Mat pretransforms[2]);

// The reflected border a width x height plane needs for its warp through
// `homography`, at most the longer side: a homography that reaches further
// leaves the far part of its output unwarped rather than asking for a huge
// bordered copy. 0, or WarpedBoundingBox's code.
int32_t RectifyBorder(const cv::Mat& homography, int32_t width, int32_t height, int32_t* margin);

#endif
