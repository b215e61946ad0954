// Image functions that only the verification library's build of the image
// library carries.
#ifndef MCV_VERIFY_IMAGE_H
#define MCV_VERIFY_IMAGE_H

#include <stdint.h>

#include "mcv_skin.h"
#include "osim_types.h"
#include "osp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Merge weights from a list of records 80 bytes apart, of which only the first
// signed 32-bit value v is read: weight = (v - 256) / (n - 1), truncated and
// held in 0..255. Blocks of 8 outputs compute it in single precision, the last
// (fewer than 8) outputs by integer division. Nothing is written when n < 2.
OSP_EXPORT void CalcMergeWeightMap_neon(const int32_t* records, uint8_t* weights, int32_t count, int32_t n);

// NV21 (0x802) to 32-bit pixels (descriptor format 0x305), for the columns
// that 16-column vector blocks leave over: from the width rounded down to a
// multiple of 16 up to the last even column, on whole row pairs. Each pixel's
// bytes are, in memory order, Y + b, Y - g, Y + r (each held in 0..255) and
// the low byte of `alpha`, with the library's 5-bit chroma terms. Results as
// the converters of mcv_color.h; both images at least 2 x 2.
OSP_EXPORT int32_t mcvColorNV21ToRGBA8888u8_ARMv7a(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst,
                                                   int32_t alpha);

// Variants of _SkinWhitenByMask_YUV420_VUVU (mcv_skin.h), same arguments and
// results. _neon whitens every column: the first (width rounded down to a
// multiple of 16) columns with the raise of V capped at 9 like that of U, the
// rest with U up to 127 raised by strength x mask sum / 1024 x (127 - U) / 256
// (at most 9) and V left as it is. _ARMv7 whitens, exactly as the library's
// function, only the columns from the mask pitch rounded down to a multiple of
// 16 to the last even column.
OSP_EXPORT int32_t _SkinWhitenByMask_YUV420_VUVU_neon(const SkinWhitenImage* image, const uint8_t* mask,
                                                      int32_t maskPitch, const int32_t* curve, int32_t strength);
OSP_EXPORT int32_t _SkinWhitenByMask_YUV420_VUVU_ARMv7(const SkinWhitenImage* image, const uint8_t* mask,
                                                       int32_t maskPitch, const int32_t* curve, int32_t strength);

#ifdef __cplusplus
}
#endif

#endif
