// Rectification of a stereo pair from stored camera parameters: the two
// rectifying homographies come from a stereo rectification of the calibrated
// intrinsics, distortion, rotation and translation, and both luma planes are
// warped with them by the perspective warp. The counterpart of the
// self-rectification, with the same output form.
#ifndef DISPARITY_ENGINE_CALIBRATED_RECTIFY_H
#define DISPARITY_ENGINE_CALIBRATED_RECTIFY_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "mcv_parallel.h"

// The caller's block of 34 doubles, read in place and written back (the
// camera matrices are scaled in it).
struct StereoRectifyParams {
    double cameraMatrix1[9];  // fx, 0, cx / 0, fy, cy / 0, 0, 1, row-major
    double cameraMatrix2[9];
    double distortion1[5];  // k1, k2, p1, p2, k3
    double distortion2[5];
    double rotation[3];  // from the first camera to the second, a rotation vector
    double translation[3];
};
static_assert(sizeof(StereoRectifyParams) == 34 * sizeof(double), "34 doubles without padding");

// Scales the two camera matrices in `params` by `scale1` and `scale2` (every
// element: calling twice scales twice), rectifies with the first plane's size,
// writes the homographies of the first and second plane (normalised to 1 at
// element (2, 2)) into homographies[0] and [1], clears each output plane and
// warps each plane into it bilinearly on `engine` (null: the warp's own
// engine of 2 workers); the second plane is warped only when the first warp
// succeeded.
// `first` and `second`: 8-bit single-channel planes of one size; the outputs:
// caller-allocated planes of that size and type.
// Results: 0; 2 for a plane of another type or size or a null pointer (nothing
// changed) or parameters the rectification refuses; 4 when the warp's work
// area cannot be had (homographies written, no plane warped); otherwise the
// code of the failing warp.
int32_t RectifyFromCalibration(TaskEngine* engine, const cv::Mat& first, const cv::Mat& second, float scale1,
                               float scale2, cv::Mat& firstOut, cv::Mat& secondOut, StereoRectifyParams* params,
                               cv::Mat* homographies);

#endif
