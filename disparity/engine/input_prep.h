// The first two stages of a disparity call: the camera pair brought into the
// handle's work images (work size, luma planes, reference chroma, the BGR
// guide image, matched brightness), then turned upright by the orientation.
//
// The caller's planes are only read; every work image owns its pixels (a
// plane that needs no scaling is copied, never viewed).
#ifndef DISPARITY_ENGINE_INPUT_PREP_H
#define DISPARITY_ENGINE_INPUT_PREP_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "mcv_parallel.h"
#include "osim_types.h"

constexpr int32_t kMaxWorkSide = 1080;  // longest side of the work images

// Work size of a pair: the longer side at most 1080 pixels. An equal pair is
// divided by the smallest integer that achieves it (each side made even; a
// pair whose width needs no division keeps its size). Of a pair of different
// sizes, the larger is divided by the smallest integer that brings the longer
// side to 1080 or less and the smaller is resized to that, unless the smaller
// is no larger already, in which case its size is the work size. Computed
// from the sizes alone, for images of at least 1 x 1.
cv::Size WorkSizeOf(const OSIM_OFFSCREEN& left, const OSIM_OFFSCREEN& right);

// Brings a pair to its work size W' x H': fills leftLuma and rightLuma,
// leftChroma (the left image's chroma pairs in their own order, W'/2 x H'/2,
// or W' x H' when *fullChroma is set and the plane is that large; the flag is
// cleared when it is smaller) and, when guideImage is not null, the BGR guide
// image, then matches rightLuma's brightness to leftLuma's. Both images are
// NV12 or NV21 of the same format. 0; 2 for a null engine or an image whose
// planes cannot hold its size; 3 for an NV12 pair when a guide image is
// wanted (the planes are filled by then, the guide allocated but not filled,
// the brightness not matched); 4 when the resize tables cannot be had.
// OpenCV's allocation failures are thrown.
int32_t PrepareInputs(TaskEngine* engine, const OSIM_OFFSCREEN* left, const OSIM_OFFSCREEN* right,
                      cv::Mat* guideImage, cv::Mat* leftLuma, cv::Mat* leftChroma, cv::Mat* rightLuma,
                      int32_t* fullChroma);

// Rotates every work image clockwise by 0, 90, 180 or 270 degrees (each
// replaced by a new image; 0 leaves them), all in bands on the engine
// (null: on the calling thread). 0, or 3 for another angle (nothing
// changed then). OpenCV's allocation failures are thrown before any image is
// replaced.
int32_t RotateInputs(TaskEngine* engine, cv::Mat* leftLuma, cv::Mat* leftChroma, cv::Mat* rightLuma,
                     cv::Mat* guideImage, int32_t angle);

#endif
