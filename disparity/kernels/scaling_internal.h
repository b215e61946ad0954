// The bilinear resize with a chosen order of its two passes, for the tests
// that compare the orders.
#ifndef DISPARITY_KERNELS_SCALING_INTERNAL_H
#define DISPARITY_KERNELS_SCALING_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "scaling.h"

enum class ResizeOrder {
    kAuto,      // columns first where the image shrinks vertically
    kRowsFirst  // every source row across, kept for the next destination row
};

void ResizeBilinearOrdered(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst,
                           const ResizeTables* tables, ResizeOrder order);

// The vector form of Downscale2xPlane's row (rounded 2x2 means of the rows
// at s and s + step into d): converts a prefix of the dw outputs, 16 at a
// time, and returns how many.
int32_t Mean2x2RowVector(const uint8_t* s, size_t step, uint8_t* d, int32_t dw);

#endif
