// Colour converters between the library's pixel formats.
//
// Each converter turns one whole image described by the source descriptor into
// the destination descriptor's planes on the calling thread. Results:
//   MCV_OK        converted
//   MCV_ERR_NULL  a descriptor pointer is null (nothing written)
//   MCV_ERR_ARG   a format code, a size or a pitch does not fit (nothing written)
// Each converter walks the extent of one of the two descriptors (its source or
// destination) and requires the other to be at least as large. Planes reached
// through their pitches need pitches that hold a row; packed and contiguous
// layouts take rows without gaps and the chroma sizes of the format (luma size
// halved, rounded down).
//
// YUV to RGB: full-range 5-bit transform, chroma of a 2x2 block (or pixel
// pair) applied to every pixel it covers; an odd last column (and, for 4:2:0
// sources, an odd last row) has no chroma of its own and is left untouched.
// RGB to YUV: chroma from the top-left pixel of each block, no averaging.
#ifndef MCV_COLOR_H
#define MCV_COLOR_H

#include <stdint.h>

#include "osim_types.h"
#include "osp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// YUV to 24-bit and 32-bit RGB. The 32-bit forms write the low byte of
// `alpha` into every A byte.
OSP_EXPORT int32_t mcvColorNV21toBGR888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorNV21toRGB888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorNV21toBGRA8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha);
OSP_EXPORT int32_t mcvColorNV21toRGBA8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha);
OSP_EXPORT int32_t mcvColorNV12toBGRA8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha);
OSP_EXPORT int32_t mcvColorNV12toRGBA8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha);
OSP_EXPORT int32_t mcvColorI420toBGR888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI420toRGB888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI420toBGRA8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha);
OSP_EXPORT int32_t mcvColorI420toRGBA8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha);
OSP_EXPORT int32_t mcvColorLPI422HtoBGRA8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha);
OSP_EXPORT int32_t mcvColorLPI422HtoRGBA8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha);
OSP_EXPORT int32_t mcvColorYUYVtoBGR888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorYUYVtoRGB888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorYV12toBGR888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorYV12toRGB888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);

// 24-bit and 32-bit RGB to YUV (the A byte of a 32-bit source is not read).
OSP_EXPORT int32_t mcvColorBGR888toNV21u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toNV21u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGRA8888toNV21u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGBA8888toNV21u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGRA8888toNV12u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGBA8888toNV12u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toNV12u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toNV12u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGRA8888toI420u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGBA8888toI420u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toI420u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toI420u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGRA8888toLPI422Hu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGBA8888toLPI422Hu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toI422Hu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toI422Hu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toYV24u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toYUYVu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toYUYVu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toYVYUu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toYVYUu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toUYVYu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toUYVYu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toVYUYu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toVYUYu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);

#ifdef __cplusplus
}
#endif

#endif
