// The bilinear resize with a chosen order of its two passes, for the tests
// that compare the orders.
#ifndef DISPARITY_KERNELS_SCALING_INTERNAL_H
#define DISPARITY_KERNELS_SCALING_INTERNAL_H

#include "scaling.h"

enum class ResizeOrder {
    kAuto,      // columns first where the image shrinks vertically
    kRowsFirst  // every source row across, kept for the next destination row
};

void ResizeBilinearOrdered(TaskEngine* engine, int32_t bands, const cv::Mat& src, cv::Mat& dst,
                           const ResizeTables* tables, ResizeOrder order);

#endif
