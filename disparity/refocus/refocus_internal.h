// What the refocus object's files share: image-format helpers and views of
// descriptor planes.
#ifndef DISPARITY_REFOCUS_REFOCUS_INTERNAL_H
#define DISPARITY_REFOCUS_REFOCUS_INTERNAL_H

#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "box_filter.h"
#include "mcv_parallel.h"
#include "osim_types.h"

inline bool IsSemiPlanar(PixelFormat f) { return f == OSIM_FMT_NV12 || f == OSIM_FMT_NV21; }
inline bool Is24Bit(PixelFormat f) { return f == OSIM_FMT_BGR888 || f == OSIM_FMT_RGB888; }

// 3 for a format the renderer does not take (or a null image: 2), 2 for a
// descriptor whose planes cannot hold its image, else 0.
int32_t CheckRefocusImage(const OSIM_OFFSCREEN* image);
// Both images, which must also be of one size.
int32_t CheckRefocusPair(const OSIM_OFFSCREEN* source, const OSIM_OFFSCREEN* destination);

// Plane i of a descriptor as a matrix header of `rows` x `cols` elements of
// `type` (no copy; the descriptor keeps the pixels).
inline cv::Mat PlaneMat(const OSIM_OFFSCREEN* image, int32_t plane, int32_t rows, int32_t cols, int type) {
    return cv::Mat(rows, cols, type, image->plane[plane], static_cast<size_t>(image->pitch[plane]));
}

inline int32_t Step(const cv::Mat& m) { return static_cast<int32_t>(m.step[0]); }

// Box mean of one 8-bit matrix into another of its size.
inline int32_t Box(BandEngines engine, const cv::Mat& source, cv::Mat& destination, int32_t radius) {
    return BoxMeanFilter(engine, source.data, source.cols, source.rows, Step(source), destination.data,
                         Step(destination), radius);
}

// Source into destination (same size and type) in row bands.
inline void CopyRows(BandEngines engine, const cv::Mat& source, cv::Mat& destination) {
    const size_t bytes = static_cast<size_t>(source.cols) * source.elemSize();
    RunBands(engine, FixedBands(8, source.rows), source.rows, [&](const BandRows& band) {
        for (int32_t y = band.first; y < band.end; ++y) std::memcpy(destination.ptr(y), source.ptr(y), bytes);
    });
}

#endif
