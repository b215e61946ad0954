// Perspective warp: resamples an image into one of the same size through a
// 3 x 3 homography that maps source positions to destination positions.
//
// The exact projective mapping is evaluated only at the corners of square
// blocks of the destination (2^s pixels a side, s from the image size); inside
// a block the source position is the bilinear blend of the four corner
// positions in integer fixed point. Each block row is one task: the first
// ones go to the task engine, the last share runs on the calling thread.
//
// Ownership: the caller owns both images, the homography, the margin and the
// work area. A call that has to allocate its work area, or make its own task
// engine, releases both before it returns.
#ifndef DISPARITY_RECTIFY_PERSPECTIVE_WARP_H
#define DISPARITY_RECTIFY_PERSPECTIVE_WARP_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "image_buffer.h"
#include "mcv_parallel.h"
#include "osim_types.h"

// A caller-owned work area for the per-block-row records and task ids.
struct WarpBuffer {
    void* data;
    int32_t size;  // bytes
};

// How many pixels beyond each edge of the source rectangle the source plane
// may be read (the source descriptor is then a window into a padded plane).
struct WarpMargin {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

constexpr int32_t kWarpNearest = 1;  // any other interpolation value is bilinear

// Warps `source` into `destination` (same format and size: one 8-bit plane,
// one plane of 4-byte pixels with nearest sampling only, or NV12/NV21 of even
// size). Destination pixels whose source position falls outside the source
// (plus margin), and blocks the homography folds over, keep their content.
// `engine` null: the call runs `threads` workers of its own (0 or less: 2).
// 0 done, 2 invalid arguments, 4 no engine or work area could be had; the
// result of the copy when the warp is an integer translation.
int32_t WarpByHomography(void* context, TaskEngine* engine, int32_t threads,
                         const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination,
                         const cv::Mat& homography, int32_t interpolation,
                         const WarpBuffer* buffer, const WarpMargin* margin);

// Bytes of a WarpBuffer that serves two warps of this size at once.
int32_t WarpBufferSize(int32_t width, int32_t height);

// The box, in source coordinates, of the corners of the width x height
// destination mapped back through the homography (corners behind the camera
// stay where they are). 0; 2 when the homography is not a 3 x 3 double
// matrix, 4 when memory ran out (box unchanged).
int32_t WarpedBoundingBox(const cv::Mat& homography, int32_t width, int32_t height,
                          ImageRect* box);

// The border a width x height source needs so that every position of `box`
// can be read.
int32_t WarpBorderMargin(int32_t width, int32_t height, const ImageRect& box);

#endif
