// One 8-bit plane as the kit's kernels see it: first byte of row 0, row step
// and size, in the order the kernels take them. Kernels on OpenCV matrices
// read only these four values of a Mat and never allocate, reshape or release
// it.
#ifndef DISPARITY_KERNELS_PLANE_VIEW_H
#define DISPARITY_KERNELS_PLANE_VIEW_H

#include <cstddef>
#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "osim_types.h"

struct PlaneView {
    uint8_t* data = nullptr;
    ptrdiff_t step = 0;  // bytes from one row to the next
    int32_t width = 0;   // columns
    int32_t height = 0;  // rows

    uint8_t* Row(int32_t y) const { return data + static_cast<ptrdiff_t>(y) * step; }
};

// A view of a two-dimensional, one-channel 8-bit matrix with at least one
// pixel; false for anything else.
inline bool ViewPlane(const cv::Mat& m, PlaneView* view) {
    if (m.dims != 2 || m.type() != CV_8UC1 || m.data == nullptr || m.rows < 1 || m.cols < 1) {
        return false;
    }
    view->data = m.data;
    view->step = static_cast<ptrdiff_t>(m.step[0]);
    view->width = m.cols;
    view->height = m.rows;
    return true;
}

// A one-plane descriptor of a matrix: format, size, plane 0 and its pitch;
// the other fields zero. The matrix keeps its pixels.
inline OSIM_OFFSCREEN DescribePlane(const cv::Mat& m, PixelFormat format) {
    OSIM_OFFSCREEN image{};
    image.format = format;
    image.width = m.cols;
    image.height = m.rows;
    image.plane[0] = m.data;
    image.pitch[0] = static_cast<int32_t>(m.step[0]);
    return image;
}

// A raw source plane and a raw destination plane of the same size, as the
// kernels on raw planes receive them.
struct RawPlanes {
    const uint8_t* src;
    int32_t srcPitch;
    uint8_t* dst;
    int32_t dstPitch;
    int32_t width;
    int32_t height;
};

// Row y of a raw plane; the product is taken in pointer width so that large
// pitches cannot overflow 32 bits.
template <class T>
inline T* PlaneRow(T* base, int32_t y, int32_t pitch) {
    return base + static_cast<ptrdiff_t>(y) * pitch;
}

#endif
