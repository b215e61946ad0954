// Downscaling by 2 and 4, upscaling by 2 and bilinear resizing of 8-bit
// planes and of interleaved two-channel chroma planes (V/U pairs), in row
// bands on a task engine (null: on the calling thread, same output).
//
// Every destination already has its final size. The downscalers read the
// source pixels their formulas name, so the source must be 2x (or 4x) the
// destination in each direction; the kernels on OpenCV matrices check this
// (and the element type) and otherwise write nothing.
#ifndef DISPARITY_KERNELS_SCALING_H
#define DISPARITY_KERNELS_SCALING_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "band_dispatch.h"

// Mean of each 4x4 block, rounded to nearest with ties to even.
void Downscale4xPlane(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst);
// Per channel, rounded mean of the central 2x2 pairs of each 4x4 block.
void Downscale4xUV(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst);
// Per channel, rounded mean of each 2x2 block of pairs.
void Downscale2xUV(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst);
// Rounded mean of each 2x2 block; the source size is not read.
void Downscale2xPlane(BandEngines engine, int32_t bands, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                      int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);
// Every second pair of every second row (Subsample2xUV), every second pixel
// of every second row (Subsample2xPlane), on the calling thread; the source
// size is not read.
void Subsample2xUV(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                   int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);
void Subsample2xPlane(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                      int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);

// Bilinear 2x enlargement with pixel centres aligned, edges repeated: source
// W x H into 2W x 2H (destination width exactly 2W). `scratch` is the caller's:
// 16 rows of 2W signed 16-bit values. 8 bands; the band count is ignored.
void Upscale2xPlane(BandEngines engine, int32_t bands, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                    int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight,
                    int16_t* scratch);
// Rows [first, end) of that enlargement (0 <= first <= end <= 2H), written
// from `dst` on (row `first`) with `dstPitch`, on the calling thread;
// `scratch` holds 2 rows of 2W signed 16-bit values.
void Upscale2xPlaneRows(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                        int32_t dstPitch, int32_t first, int32_t end, int16_t* scratch);
// 2x enlargement with output sample 2x on source sample x, per channel of W x H
// pairs; a destination of 2H + 1 rows gets its last row repeated. 4 bands; the
// band count and the destination width are ignored.
void Upscale2xUV(BandEngines engine, int32_t bands, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                 int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);
// Source rows [first, end) of that enlargement (0 <= first <= end <= H) into
// destination rows 2 first to 2 end, written from `dst` on (row 2 first), on
// the calling thread; the repeated last row is the caller's.
void Upscale2xUVRows(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                     int32_t dstPitch, int32_t first, int32_t end);
// The same enlargement on an 8-bit plane (no repeated last row). 8 bands.
void Upscale2xPlaneAvg(BandEngines engine, int32_t bands, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                       int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);

// Tables of a bilinear resize: one block of 32-bit words (allocated with
// MMemAlloc in the context given to BuildResizeTables; the owner releases it
// with MMemFree) holding word 0 (the first destination column that reads the
// last source column), dw column entries, dh row entries (source index in
// the low 16 bits, weight of the next source pixel in 1/128 from bit 16) and
// two rows of scratch per band. The sizes it was built for follow, so that a
// resize can refuse tables that do not fit its images.
struct ResizeTables {
    int32_t* block;
    int32_t channels;  // 1 or 2
    int32_t srcWidth, srcHeight, dstWidth, dstHeight, bands;
};

// Builds the tables (releasing a block the record already holds). 0; 2 for
// a null record, sizes below 1, source sizes beyond the 16-bit index field,
// channels other than 1 and 2 or bands below 1 (the record is unchanged);
// 4 when the block cannot be had (block null).
int32_t BuildResizeTables(void* context, int32_t srcWidth, int32_t srcHeight, int32_t channels, int32_t dstWidth,
                          int32_t dstHeight, int32_t bands, ResizeTables* tables);
// Bilinear resize with 7-bit weights (up to 8 bands). Equal sizes copy the
// rows without tables; otherwise the tables must have been built for these
// sizes, this channel count and at least as many bands, or nothing is written.
void ResizeBilinearU8(BandEngines engine, int32_t bands, const cv::Mat& src, cv::Mat& dst,
                      const ResizeTables* tables);

#endif
