// Integral images with 32-bit wrap-around sums: element (y + 1, x + 1, c) is
// the sum of channel c over rows 0..y and columns 0..x modulo 2^32; row 0 and
// column 0 are 0. Box sums taken as the wrap-around difference of four
// elements are exact while they stay below 2^31.
#ifndef DISPARITY_REFOCUS_INTEGRAL_IMAGE_H
#define DISPARITY_REFOCUS_INTEGRAL_IMAGE_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "band_dispatch.h"

// The integral of a plane's weighted copy padded by `pad` on every side
// (reflect-101, as cv::copyMakeBorder), without making that copy: the padded
// source element (y, x, c) is plane(ry, rx, c) * weight(ry, rx), or
// weight(ry, rx) alone when `plane` is null, with ry, rx the reflected row
// and column of y - pad and x - pad. `weight` is CV_16SC1, `plane` CV_8UC1 or
// CV_8UC2 of the weight's size, and the integral (rows + 2 pad + 1) x
// (cols + 2 pad + 1) of CV_32S with the plane's channel count. In row bands on
// the engine: each band's column sums first, then every band from the sums of
// the bands above it (wrap-around sums, so the order does not matter).
// 0; 2 for planes that do not fit; 4 without memory.
int32_t PaddedWeightedIntegral(BandEngines engine, const cv::Mat* plane, const cv::Mat& weight, int32_t pad,
                               cv::Mat& integral);

#endif
