// Colour converters between the library's pixel formats.
//
// Each converter turns one whole image described by the source descriptor into
// the destination descriptor's planes on the calling thread. Results:
//   MCV_OK        converted
//   MCV_ERR_NULL  a descriptor pointer is null (nothing written)
//   MCV_ERR_ARG   a format code, a size or a pitch does not fit, or a plane the
//                 converter reads or writes is null (nothing written)
// Each converter walks the extent of one of the two descriptors (its source or
// destination) and requires the other to be at least as large. Every plane is
// reached through its own pointer and pitch, and each pitch must hold the row
// the converter takes from it; the converters made for packed buffers take the
// chroma sizes of the format (luma size halved, rounded down). YV12 and YV24
// are one block from plane 0 (luma, then V, then U, rows without gaps).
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

// YUV to YUV re-packing: luma copied, chroma copied, reordered, dropped or
// repeated to the destination's subsampling (never averaged). Walks the
// destination in whole pixel pairs; I422H sources and I444 to LPI422H walk
// every row, the others whole row pairs.
OSP_EXPORT int32_t mcvColorI420toNV21u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorNV21toI420u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorNV12toI420u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorNV12toNV21u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI420toYUYVu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422HtoI420u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422HtoNV21u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422HtoNV12u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422HtoYUYVu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422HtoLPI422Hu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422VtoI420u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422VtoNV21u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422VtoNV12u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422VtoYUYVu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI422VtoLPI422Hu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI444toI420u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI444toNV21u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI444toNV12u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI444toYUYVu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorI444toLPI422Hu8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
// Raw buffers, planes packed behind one another without gaps: MCV_ERR_NULL for
// a null buffer, MCV_ERR_ARG for a width or height below 2.
OSP_EXPORT int32_t mcvColorYUYVtoNV21u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
// Takes the chroma of the rows y for which height - y is even.
OSP_EXPORT int32_t mcvColorYUYVtoNV12u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
OSP_EXPORT int32_t mcvColorYUYVtoI420u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
OSP_EXPORT int32_t mcvColorYV12toNV21u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// HSL888 (bytes H, S, L; hue red 0, green 85, blue 170) from raw rows through
// their pitches: MCV_ERR_NULL for a null buffer, MCV_ERR_ARG for a width or
// height below 3 or a pitch that does not hold a row. The 16-bit readers take
// the bits the other way round from the packers: the BGR565 reader finds red
// in bits 11..15, the RGB565 reader in bits 0..4.
OSP_EXPORT int32_t mcvColorBGR888toHSL888u8(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width,
                                            int32_t srcPitch, int32_t dstPitch);
OSP_EXPORT int32_t mcvColorBGR565toHSL888u8(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width,
                                            int32_t srcPitch, int32_t dstPitch);
OSP_EXPORT int32_t mcvColorRGB565toHSL888u8(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width,
                                            int32_t srcPitch, int32_t dstPitch);
// 2x2 blocks through a finer (14-bit) YUV to RGB transform; an odd last column
// or row is left untouched.
OSP_EXPORT int32_t mcvColorI420toHSL888u8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width,
                                          uint32_t height, uint8_t* dst, int32_t yPitch, int32_t chromaPitch,
                                          int32_t dstPitch);

// 24-bit RGB to 16-bit RGB (little-endian words, top bits of each sample) and
// to ARGB8888 with A = 255; no format codes checked.
OSP_EXPORT int32_t mcvColorRGB888toBGR565u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toRGB565u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toRGB565u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toBGR565u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorBGR888toARGB8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
OSP_EXPORT int32_t mcvColorRGB888toARGB8888u8(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
// Swaps R and B of packed 3-byte pixels; `src` may be `dst`.
OSP_EXPORT int32_t mcvColorRGB888toBGR888u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// NV21 <-> NV41 (one V/U pair per 4x4 luma block). MCV_ERR_NULL for a null
// descriptor; MCV_ERR_ARG for a wrong format, a destination or source below
// 2 x 2 or smaller than the source, a source size that is not a multiple of 4,
// a pitch below a row or a null plane. The luma is copied row by row (not when both share
// the luma plane).
// NV41 pair = rounded mean of the four NV21 pairs of its block; the chroma
// planes may coincide.
OSP_EXPORT int32_t mcvColorNV21toNV41(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
// The same, and clears the rest of each NV41 row to its pitch and the rows
// after the last one up to height / 2 rows (the size of the NV21 chroma plane).
OSP_EXPORT int32_t mcvColorNV21toNV41_2(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
// Each NV41 pair spread over its block, interpolated with the pair to its left
// and the row above. The chroma planes must not overlap.
OSP_EXPORT int32_t mcvColorNV41toNV21(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
// The same inside one chroma buffer; OSP_ERR_NO_MEMORY (4) when two rows of
// scratch cannot be had (the luma is copied by then).
OSP_EXPORT int32_t mcvColorNV41toNV21_2(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);

// ---- Generic entry points -------------------------------------------------

// Converts by the pair (src->format, dst->format) with the converter of that
// pair on the calling thread and returns its result; MCV_ERR_NULL for a null
// descriptor, MCV_ERR_ARG for a pair without a converter. The pairs of the
// raw-buffer converters run on the descriptors: the destination's extent, a
// source at least as large, each plane through its own pointer and pitch
// (YV12 one block from plane 0), the checks of the descriptor members. The
// converters into 32-bit RGB from YUV get the low byte of `alpha`.
OSP_EXPORT int32_t mcvColorCvt(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha);
// The band worker id (0 to 41) of a format pair, or -1 when it has none.
OSP_EXPORT int32_t mcvColorCvtFunc(const OSIM_OFFSCREEN* src, const OSIM_OFFSCREEN* dst);

// Multi-threaded conversion on a 4-worker engine of its own, with the offline
// processor cores switched on from Init to UnInit. One thread at a time.
typedef struct ColorCvtContext ColorCvtContext;
// Null on failure.
OSP_EXPORT ColorCvtContext* mcvColorCvtInit_MultiThreads(void);
// Checks the pair and the sizes once (MCV_ERR_NULL, MCV_ERR_ARG, nothing
// written), then converts in bands cut on even rows. A null `alpha` means 0xFF.
OSP_EXPORT int32_t mcvColorCvtProcess_MultiThreads(ColorCvtContext* context, const OSIM_OFFSCREEN* src,
                                                   OSIM_OFFSCREEN* dst, const uint8_t* alpha);
// Restores the processor states, stops the engine and frees the context:
// MCV_OK, MCV_ERR_NULL, or MCV_ERR_STOP when the engine could not be stopped.
OSP_EXPORT int32_t mcvColorCvtUnInit_MultiThreads(ColorCvtContext* context);

#ifdef __cplusplus
}
#endif

#endif
