// Grey-scale dilation and erosion of 8-bit planes on the task engine: the
// 9 x 9 and 7 x 7 octagons that close face regions of the disparity map, and
// the 3 x 3 maximum of the renderer's composition.
//
// Pixels outside the plane are left out of the window (the same as taking the
// nearest edge row or column). Every size of one pixel or more is handled.
// Results: 0; 2 for a plane that is not one-channel 8-bit, empty, of another
// size than its partner, or the same memory as its partner; 4 when the band
// scratch cannot be had (destination unchanged).
#ifndef DISPARITY_KERNELS_MINMAX_FILTER_H
#define DISPARITY_KERNELS_MINMAX_FILTER_H

#include <cstdint>

#include "band_dispatch.h"

namespace cv {
class Mat;
}

// Octagon inside 9 x 9 (57 pixels): horizontal half-widths 4, 4, 3, 3, 0 for
// row offsets 0 to 4 from the centre.
int32_t MaxFilter9x9(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     cv::Mat& destination);
int32_t MinFilter9x9(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     cv::Mat& destination);
// Octagon inside 7 x 7 (33 pixels): half-widths 3, 3, 2, 0 for offsets 0 to 3.
int32_t MaxFilter7x7(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     cv::Mat& destination);
int32_t MinFilter7x7(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     cv::Mat& destination);

// 3 x 3 maximum of a raw plane into a raw plane of the same size, bands
// counted on the height.
int32_t Dilate3x3(BandEngines engine, int32_t bandCount, const uint8_t* source, int32_t sourcePitch,
                  uint8_t* destination, int32_t destinationPitch, int32_t width, int32_t height);

// Row steps of the filters. `simd` false runs the scalar reference loop over
// the whole row; true runs 16-pixel blocks where they fit, with identical
// results.
//
// out[x] = maximum (or minimum) of in[x - half .. x + half], cut at the row ends.
void HorizontalRun(const uint8_t* in, uint8_t* out, int32_t width, int32_t half, bool maximum,
                   bool simd);
// The run of half-width h + 1 from the run of half-width h (an octagon's
// widest rows from its narrower ones).
void WidenHorizontalRun(const uint8_t* narrow, uint8_t* out, int32_t width, bool maximum, bool simd);
// out[x] = maximum (or minimum) of rows[0][x] .. rows[count - 1][x].
void CombineRows(const uint8_t* const* rows, int32_t count, uint8_t* out, int32_t width,
                 bool maximum, bool simd);

#endif
