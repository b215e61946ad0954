// Median filters that replace only the pixels a mask selects; every other
// destination pixel keeps its value. Only pixels whose whole window lies in
// the plane are processed (no border handling). Row bands (at most 16) on the
// task engine; a null engine runs on the calling thread with the same result.
//
// All planes are one-channel 8-bit matrices. Source and destination are
// distinct, the destination at least the source's size. Results: 0, or 2 for
// planes of another type, a mask or destination too small, a shared source and
// destination, or a negative radius (nothing is written then).
#ifndef DISPARITY_KERNELS_MASKED_MEDIAN_H
#define DISPARITY_KERNELS_MASKED_MEDIAN_H

#include <cstdint>

#include "band_dispatch.h"

namespace cv {
class Mat;
}

// Full-resolution mask: pixel (y, x) for rows and columns R .. size - R - 1
// with mask(y, x) != 0 becomes the median of its (2R + 1)^2 window.
int32_t MaskedMedian(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     const cv::Mat& mask, cv::Mat& destination, int32_t radius);

// Half-resolution weight mask g = mask(y >> 1, x >> 1): pixels in horizontal
// pairs (x, x + 1), x = d, d + 2, ... with d = R rounded up to even, rows R ..
// rows - R - 1; where g != 0 each pixel becomes (median * g + old * (255 - g)
// + 128) >> 8. A pair's second pixel whose window would leave the plane (odd
// width, even R) is left alone.
int32_t MaskedMedianBlendUV(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                            const cv::Mat& mask, cv::Mat& destination, int32_t radius);

// Half-resolution mask, 5 x 5 window, rows and columns 2 .. size - 3.
int32_t MaskedMedian5x5(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                        const cv::Mat& mask, cv::Mat& destination);

#endif
