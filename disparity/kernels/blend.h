// Per-pixel mixes of 8-bit planes: the weighted blend the renderer composes
// its layers with, and the split of 24-bit BGR into luma and interleaved V/U.
#ifndef DISPARITY_KERNELS_BLEND_H
#define DISPARITY_KERNELS_BLEND_H

#include <cstdint>

#include "band_dispatch.h"

namespace cv {
class Mat;
}

// destination = (B * w + A * (255 - w) + 128) >> 8 with w the weight pixel, in
// row bands on the task engine (a null engine runs on the calling thread).
// Four one-channel 8-bit planes of one size, each addressed with its own row
// step. 0, or 2 when a plane is of another type or size.
int32_t BlendByWeight(BandEngines engine, int32_t bandCount, const cv::Mat& a, const cv::Mat& b,
                      const cv::Mat& weight, cv::Mat& destination);
// The same blend of one row of `width` pixels (out may be a or b).
void BlendByWeightRow(const uint8_t* a, const uint8_t* b, const uint8_t* weight, uint8_t* out, int32_t width);

// Every BGR pixel to Y = (9617 G + 1868 B + 4899 R + 8192) >> 14 and, at bytes
// 2x and 2x + 1 of the chroma row, V = ((R - Y) * 11682 + 8192 >> 14) + 128 and
// U = ((B - Y) * 9241 + 8192 >> 14) + 128, saturated. Nothing is done for a
// size below 1 or a null plane.
void SplitBGR888toYVU(const uint8_t* source, int32_t sourcePitch, uint8_t* luma, int32_t lumaPitch,
                      uint8_t* chroma, int32_t chromaPitch, int32_t width, int32_t height);

#endif
