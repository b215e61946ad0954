// Motion cues on luma planes and colour back-projection, on raw planes and on
// the calling thread. Results: MCV_OK; MCV_ERR_NULL for a null required
// pointer; MCV_ERR_ARG as stated per function. Rectangles are four int32
// values left, top, right, bottom (inclusive), clipped to the image.
#ifndef MCV_MOTION_H
#define MCV_MOTION_H

#include <stdint.h>

#include "osim_types.h"
#include "osp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// dst = |a - b| per pixel; the three planes share `pitch`. MCV_ERR_ARG for a
// pitch below the width.
OSP_EXPORT int32_t mcvGetMotionCue(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, int32_t pitch,
                                   uint8_t* dst);
// dst = min(|a - c|, |b - c|). MCV_ERR_ARG for a size of 0 or less or a pitch
// below the width.
OSP_EXPORT int32_t mcvDetectMotion3FrameDiffY(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB,
                                              const uint8_t* c, int32_t pitchC, int32_t width, int32_t height,
                                              uint8_t* dst, int32_t dstPitch);
// The same inside `rect` (null: the whole image), 0 elsewhere in the image.
OSP_EXPORT int32_t mcvDetectMotion3FrameDiffYWithRect(const uint8_t* a, int32_t pitchA, const uint8_t* b,
                                                      int32_t pitchB, const uint8_t* c, int32_t pitchC, int32_t width,
                                                      int32_t height, uint8_t* dst, int32_t dstPitch,
                                                      const int32_t* rect);
// dst(x, y) = byte 2x of YUYV row y. MCV_ERR_ARG for a width below 8 or a
// pitch below a row.
OSP_EXPORT int32_t mcvExtract_Y_From_YUYV(const uint8_t* yuyv, uint8_t* dst, uint32_t width, int32_t height,
                                          int32_t yuyvPitch, int32_t dstPitch);

// Sums of one inverse-compositional alignment step of T onto D: T blended at
// (x + b/256, y + c/256) between columns x, x + 1 and rows y, y + 1 (so T holds
// width + 1 columns and height + 1 rows), err = 256 D - T', and Bx, By the sums
// of dx err and dy err over the gradient pairs (dx, dy). Signed 32-bit sums that
// wrap. `gradStride` counts int32 values (a row holds 2 x width of them).
// MCV_ERR_ARG for a pitch below the width or a stride below 2 x width.
OSP_EXPORT int32_t mcvICmCalc_Bx_By(const uint8_t* d, const uint8_t* t, int32_t pitch, int32_t width, int32_t height,
                                    const int32_t* grad, int32_t gradStride, int32_t b, int32_t c, int32_t* bx,
                                    int32_t* by);
// The same and the sums of dx dx, dx dy and dy dy.
OSP_EXPORT int32_t mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(const uint8_t* d, const uint8_t* t, int32_t pitch, int32_t width,
                                                int32_t height, const int32_t* grad, int32_t gradStride, int32_t b,
                                                int32_t c, int32_t* bx, int32_t* by, int32_t* gxx, int32_t* gxy,
                                                int32_t* gyy);

// Back-projection of a colour histogram onto an I422H image (planes 0, 1, 2:
// Y, U, V) into plane 3 (one byte a pixel, pitch 3): the low byte of entry
// (Y >> 5) * 1024 + (U >> 3) * 32 + (V >> 3) of 8 x 32 x 32 int32 entries.
// MCV_ERR_NULL also for a descriptor that is not I422H; MCV_ERR_ARG for a
// width below 2 or a pitch below its row.
// Row pairs take the chroma and luma of their top row and pixel pair.
OSP_EXPORT int32_t mcvCalcHistBackProject_I422H(const OSIM_OFFSCREEN* image, const int32_t* histogram);
// Every pixel of `rect` (null: the whole image), 0 elsewhere in the image.
OSP_EXPORT int32_t mcvCalcHistBackProject_I422HWithRect(const OSIM_OFFSCREEN* image, const int32_t* histogram,
                                                        const int32_t* rect);

#ifdef __cplusplus
}
#endif

#endif
