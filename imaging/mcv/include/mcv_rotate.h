// Rotation of one plane by 90, 180 or 270 degrees, clockwise in image
// coordinates, into another buffer, on the calling thread.
#ifndef MCV_ROTATE_H
#define MCV_ROTATE_H

#include <stdint.h>

#include "osp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// 8-bit planes; sizes in pixels. The destination must have the rotated size
// (width and height exchanged for 90 and 270) and pitches must hold a row;
// otherwise, for a null plane or another angle, nothing is written.
OSP_EXPORT void mcvRotateYRestrictAngle(int32_t angle, const uint8_t* src, int32_t srcPitch,
                                        int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                                        int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);
// Interleaved two-byte chroma planes; widths are row lengths in bytes (twice
// the pairs; an odd last byte is ignored), heights are rows. For 90 and 270 the
// destination is 2 x source height bytes wide and source width / 2 rows high.
OSP_EXPORT void mcvRotateUVRestrictAngle(int32_t angle, const uint8_t* src, int32_t srcPitch,
                                         int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                                         int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);

#ifdef __cplusplus
}
#endif

#endif
