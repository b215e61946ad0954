// Affine warps and integral images on raw planes, on the calling thread.
#ifndef MCV_WARP_H
#define MCV_WARP_H

#include <stdint.h>

#include "osim_types.h"
#include "osp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Affine warps: `matrix` holds m0..m5 mapping source to destination positions
// (x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5); each destination pixel takes
// the source at the inverse image of its position, bilinear in 1/2048 pixel,
// and 0 where that falls outside the source (a position of 0 counts as
// outside). A singular matrix gives an all-zero destination.
// Results: MCV_OK; MCV_ERR_NULL for a null plane or matrix; MCV_ERR_ARG when
// either image is smaller than 5 x 5 or a pitch does not hold a row.
OSP_EXPORT int32_t mcvWarpAffineSingleComponentu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                                  int32_t srcPitch, uint8_t* dst, uint32_t dstWidth,
                                                  uint32_t dstHeight, int32_t dstPitch, const float* matrix);
// Planes of 4-byte pixels, each byte interpolated alike.
OSP_EXPORT int32_t mcvWarpAffineRGBA8888u8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, int32_t srcPitch,
                                           uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, int32_t dstPitch,
                                           const float* matrix);
// NV21: the chroma pair of each 2 x 2 block is interpolated with the weights of
// its top-left luma pixel from the source pairs around that pixel's position
// (reads kept inside the chroma plane of height / 2 rows of width / 2 pairs).
OSP_EXPORT int32_t mcvWarpAffineNV21u8(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcVU, int32_t srcVUPitch,
                                       uint32_t srcWidth, uint32_t srcHeight, uint8_t* dstY, int32_t dstYPitch,
                                       uint8_t* dstVU, int32_t dstVUPitch, uint32_t dstWidth, uint32_t dstHeight,
                                       const float* matrix);
// I420: U and V of each 2 x 2 block likewise, from planes of width / 2 x height / 2.
OSP_EXPORT int32_t mcvWarpAffineI420u8(const uint8_t* srcY, int32_t srcYPitch, const uint8_t* srcU, int32_t srcUPitch,
                                       const uint8_t* srcV, int32_t srcVPitch, uint32_t srcWidth, uint32_t srcHeight,
                                       uint8_t* dstY, int32_t dstYPitch, uint8_t* dstU, int32_t dstUPitch,
                                       uint8_t* dstV, int32_t dstVPitch, uint32_t dstWidth, uint32_t dstHeight,
                                       const float* matrix);

// Integral image of (width + 1) x (height + 1) signed 32-bit entries (sums wrap
// past 32 bits): entry (r, c) is the sum of the source above and left of it.
// Row r of `dst` starts r x (dstPitch rounded down to a multiple of 4) bytes in.
// MCV_ERR_NULL for a null plane; MCV_ERR_ARG for a pitch that does not hold a row.
OSP_EXPORT int32_t mcvIntegral(const uint8_t* src, uint32_t width, uint32_t height, int32_t srcPitch, int32_t* dst,
                               int32_t dstPitch);
// The same restricted to `rect` (left, top, right, bottom, inclusive; null: the
// whole image), clipped to the image: entries outside it are 0. Every row of
// the destination is cleared within its pitch.
OSP_EXPORT int32_t mcvIntegralWithRect(const uint8_t* src, int32_t srcPitch, int32_t* dst, int32_t dstPitch,
                                       uint32_t width, uint32_t height, const int32_t* rect);

#ifdef __cplusplus
}
#endif

#endif
