// Two ways of turning an 8-bit plane into a 0/255 mask, band-parallel on the
// task engine (a null engine runs on the calling thread).
#ifndef DISPARITY_KERNELS_MASK_THRESHOLD_H
#define DISPARITY_KERNELS_MASK_THRESHOLD_H

#include <cstdint>

#include "band_dispatch.h"

namespace cv {
class Mat;
}

// In place: every non-zero byte becomes 255. 0, or 2 for a null plane or a
// size below 1.
int32_t BinarizeMask(BandEngines engine, int32_t bandCount, uint8_t* plane, int32_t pitch,
                     int32_t width, int32_t height);

// destination = 255 where source < threshold, else 0 (a threshold of 0 or
// below marks nothing, above 255 everything). 0, or 2 for planes that are not
// one-channel 8-bit of the same size.
int32_t ThresholdBelowMask(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                           cv::Mat& destination, int32_t threshold);

// The same two operations on one row of `width` bytes.
void BinarizeRow(uint8_t* row, int32_t width);
void ThresholdBelowRow(const uint8_t* source, uint8_t* destination, int32_t width, int32_t threshold);

#endif
