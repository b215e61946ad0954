// The image stages of feature extraction (and of the preprocessor): Gaussian
// smoothing, segmentation, equalisation, binarisation, block masks and
// ridge enhancement. Each indexes a matrix by its own cols and rows; each
// returns 0x80000002 for a null or mismatched argument and 0x80000004 when a
// work matrix cannot be allocated, and releases its work matrices.
#ifndef FPM_IMAGE_STAGES_H
#define FPM_IMAGE_STAGES_H

#include <cstdint>

#include "records.h"

namespace fpm {

// One symmetric kernel of the Gaussian table, Q16 coefficients.
struct GaussianKernel {
    int32_t taps;
    int32_t coefficients[15];
};
constexpr int32_t kGaussianKernelCount = 11;
extern const GaussianKernel kGaussianKernels[kGaussianKernelCount];

// A new 16-bit image holding each pixel v of an 8-bit image as v * 256 (null
// when it cannot be allocated).
CoreMat* Widen(const CoreMat* image);
// The high byte of each 16-bit value into an 8-bit image of the same size.
int32_t Narrow(const CoreMat* wide, CoreMat* image);
// Separable smoothing of a 16-bit image with table kernel `kernelIndex`, rows
// then columns, edges repeated; source and destination may be the same.
int32_t GaussianBlur(const CoreMat* source, CoreMat* destination, int32_t kernelIndex);

// Gradient energy segmentation: returns the number of foreground pixels (or a
// negative core code); with `write` the mask gets `foreground` there, 0 elsewhere.
int32_t SegmentFinger(const CoreMat* image, CoreMat* mask, bool write, int32_t threshold, uint8_t foreground);
// The grey-level histogram of the pixels where the mask (of the image's size)
// is not zero; gives their number.
uint32_t MaskedHistogram(const CoreMat* image, const CoreMat* mask, uint32_t histogram[256]);
// Histogram equalisation over the mask's non-zero pixels, applied to every
// pixel (out may be the image).
int32_t EqualiseForeground(const CoreMat* image, CoreMat* out, const CoreMat* mask);

// The level Binarise uses: 200, or with `adaptive` and a mask the level where
// the masked pixels' cumulative histogram reaches about 80 %.
int32_t BinariseThreshold(const CoreMat* image, const CoreMat* mask, bool adaptive);
// Pixels above the level become 1 bits of a bit image of the image's size in
// *holder (made, or remade when its size differs).
int32_t Binarise(const CoreMat* image, const CoreMat* mask, CoreMat** holder, bool adaptive);
// The image's even rows and columns: a new cols / 2 x rows / 2 image.
CoreMat* ReduceHalf(const CoreMat* image);
// Non-zero pixels as 1 bits of a bit image in *holder.
int32_t PackBits(const CoreMat* image, CoreMat** holder);

// One bit per 4 x 4 block (the last column and row of blocks may be narrower),
// set when the block's mask values add up to at least half its pixel count.
int32_t BlockMaskFromPixels(const CoreMat* mask, uint8_t blockMask[kBlockMaskBytes]);
// Each pixel of a new byte image (cols x rows, or cols / 2 x rows / 2 with
// `half`, whose blocks are 2 x 2) holds its block's bit; rows and cols are
// the full image's.
CoreMat* ExpandBlockMask(const uint8_t blockMask[kBlockMaskBytes], bool half, int32_t rows, int32_t cols);

// The ridge direction bin (0 to 11, 15 degrees each) of every pixel, from the
// 13 x 13 mean of the Sobel gradients' structure. `bins` holds cols x rows.
int32_t RidgeDirectionBins(const CoreMat* image, uint8_t* bins);
// A new image smoothed along the ridges: each pixel the weighted mean of seven
// pixels on its direction's line. Null when it cannot be allocated.
CoreMat* EnhanceImage(const CoreMat* image);
// The seven (column, row) taps of each direction bin.
struct LineTap {
    int8_t dx;
    int8_t dy;
};
extern const LineTap kEnhanceLines[12][7];

}  // namespace fpm

#endif
