// Integral images of 16-bit and 32-bit signed planes with 32-bit wrap-around
// sums: element (y + 1, x + 1, c) is the sum of channel c over rows 0..y and
// columns 0..x modulo 2^32; row 0 and column 0 are 0. Box sums taken as the
// wrap-around difference of four elements are exact while they stay below 2^31.
#ifndef DISPARITY_REFOCUS_INTEGRAL_IMAGE_H
#define DISPARITY_REFOCUS_INTEGRAL_IMAGE_H

#include <opencv2/core.hpp>

// The integral must already be (rows + 1) x (cols + 1) of CV_32S with the
// source's channel count (1 to 4); anything else is left untouched.
void IntegralImage16(const cv::Mat& source, cv::Mat& integral);
void IntegralImage32(const cv::Mat& source, cv::Mat& integral);

// One integral as a task-engine job.
struct IntegralTask {
    const cv::Mat* source;
    cv::Mat* integral;
    int32_t channels;
    int32_t depth;  // CV_16S or CV_32S; any other depth does nothing
};
void RunIntegralTask(void* task);

#endif
