// Median filters of 8-bit planes: the exact median of the full square window,
// rows and columns past the plane replaced by the nearest edge row or column.
//
// - MedianFilter: any odd window. 1 copies, 3, 5 and 7 go to MedianFilter3x3,
//   MedianFilter5x5 and MedianFilter7x7, larger windows use a two-level
//   histogram slid down each column, in column bands (at most 8) on the task
//   engines.
// - MedianFilter3x3, MedianFilter3x3UV (interleaved pairs, channels kept
//   apart), MedianFilter5x5, MedianFilter7x7: minimum/maximum networks in row
//   bands (at most 4; 16 for the 7 x 7, the heaviest).
// - MedianFilterChannels: 1, 3 or 4 interleaved channels, on the calling thread.
//
// Source and destination are distinct planes of the same size. Every filter
// checks its arguments before any band runs: a null or shared plane, a size
// below 1, an even or non-positive window or a plane smaller than the window's
// radius give 2 and leave the destination untouched, with or without an engine.
#ifndef DISPARITY_KERNELS_MEDIAN_FILTER_H
#define DISPARITY_KERNELS_MEDIAN_FILTER_H

#include <cstddef>
#include <cstdint>

#include "band_dispatch.h"
#include "mcv_parallel.h"

// The grey levels of one window at two levels of detail; both arrays always
// describe the same samples.
struct MedianHistogram {
    int32_t coarse[16];  // samples v with v >> 4 == j
    int32_t fine[256];   // samples equal to v
};

// The grey level at position k (from 0) of the window's sorted samples; 255
// when the histogram holds k samples or fewer.
int32_t SelectMedian(const MedianHistogram& histogram, int32_t k);
// Median of the (2r + 1)^2 window around `centre`, which must lie wholly in
// the plane.
int32_t WindowMedian(const uint8_t* centre, ptrdiff_t pitch, int32_t radius);
// As WindowMedian, keeping the window in `histogram`. With `slide` non-zero the
// histogram must hold the window of the pixel just left of `centre` from the
// previous call, and is moved one column to the right instead of rebuilt.
int32_t SlideWindowMedian(const uint8_t* centre, ptrdiff_t pitch, int32_t radius,
                          MedianHistogram* histogram, int32_t slide);

// The histogram median of columns [firstColumn, endColumn) over all rows. A
// column's result depends only on the plane and the column. 0, or 2 for a bad
// window or a plane below the radius.
int32_t HistogramMedianBand(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                            int32_t destinationPitch, int32_t width, int32_t height,
                            int32_t window, int32_t firstColumn, int32_t endColumn);

int32_t MedianFilter(BandEngines engine, int32_t bandCount, const uint8_t* source,
                     int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                     int32_t width, int32_t height, int32_t window);

// `width` counts pixels; pixel x of channel j is byte x * channels + j.
int32_t MedianFilterChannels(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                             int32_t destinationPitch, int32_t width, int32_t height,
                             int32_t window, int32_t channels);

int32_t MedianFilter3x3(BandEngines engine, int32_t bandCount, const uint8_t* source,
                        int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                        int32_t width, int32_t height);
// `width` counts pairs: byte 2x is the first channel of pair x, 2x + 1 the second.
int32_t MedianFilter3x3UV(BandEngines engine, int32_t bandCount, const uint8_t* source,
                          int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                          int32_t width, int32_t height);
int32_t MedianFilter5x5(BandEngines engine, int32_t bandCount, const uint8_t* source,
                        int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                        int32_t width, int32_t height);
int32_t MedianFilter7x7(BandEngines engine, int32_t bandCount, const uint8_t* source,
                        int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                        int32_t width, int32_t height);

// Median of 25 values by a fixed minimum/maximum network; the array is left
// partly reordered, with the median at position 12.
uint8_t Median25(uint8_t* values);

// Rows [first, end) of the fixed-window filters; `destination` points at row
// `first`. `simd` false runs the scalar reference over every pixel, true the
// 16-pixel blocks where they fit, with identical results. `width` counts
// pixels (pairs for the UV form).
void Median3x3Rows(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                   int32_t destinationPitch, int32_t width, int32_t height, int32_t first,
                   int32_t end, bool simd);
void Median3x3UVRows(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                     int32_t destinationPitch, int32_t width, int32_t height, int32_t first,
                     int32_t end, bool simd);
void Median5x5Rows(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                   int32_t destinationPitch, int32_t width, int32_t height, int32_t first,
                   int32_t end, bool simd);
void Median7x7Rows(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                   int32_t destinationPitch, int32_t width, int32_t height, int32_t first,
                   int32_t end, bool simd);

#endif
