// One refocus render of a disparity handle, apart from the handle itself:
// the copy path, the refocus object made at the first render that blurs, the
// blur radius and the focus disparity, and the order of the object's steps.
#ifndef DISPARITY_REFOCUS_REFOCUS_DRIVER_H
#define DISPARITY_REFOCUS_REFOCUS_DRIVER_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "osim_types.h"

class RefocusEngine;

// max(3, level * 35 / 50).
int32_t BlurRadiusForLevel(int32_t level);

// Median of the (up to) 5 x 5 window around (x, y), cut at the map's edges;
// an even count gives the rounded mean of the two middle values. The point
// must lie in the map.
int32_t FocusDisparity(const cv::Mat& focusMap, int32_t x, int32_t y);

// The source, unchanged, in the destination's format: a copy for equal
// formats, the banded conversion for BGR888 or RGB888 into NV21. 0; 2 for
// images that do not fit each other; 3 for any other pair of formats.
int32_t CopyOrConvertImage(BandEngines engine, const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination);

// Renders on `engines` (a handle's engines together) `source` into `destination` with the focus at (focusX, focusY) in
// source pixels and blur level `level` (above 100 counts as 100), from the
// held 8-bit `map`. `*object` is the handle's refocus object: made, bound and
// prepared here at the first render that blurs (left null when that fails),
// rebound at every later one. Maps whose 5th and 95th percentiles lie within
// 11 levels (an empty map among them), levels of 0 or less and maps without
// depth edges take the copy path. 0, or the code of the step that failed: 2
// (bad images, images too small to blur, a map that is not 8-bit), 3
// (formats), 4 (memory), 5 (a later image size other than the first).
int32_t RenderRefocus(RefocusEngine** object, BandEngines engine, const cv::Mat& map,
                      const OSIM_OFFSCREEN* source, int32_t focusX, int32_t focusY, int32_t level,
                      OSIM_OFFSCREEN* destination);

#endif
