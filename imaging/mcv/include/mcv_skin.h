// Skin whitening of an NV21 image through a skin mask, in place.
#ifndef MCV_SKIN_H
#define MCV_SKIN_H

#include <stdint.h>

#include "osp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The image record of the whitening: 32-bit fields, of which width, height,
// the two pitches and the luma pointer are read. The V/U plane (NV21 order)
// starts width x height bytes after the luma.
typedef struct SkinWhitenImage {
    int32_t width;
    int32_t height;
    int32_t reserved0;
    int32_t lumaPitch;
    int32_t chromaPitch;
    int32_t reserved1;
    int32_t reserved2;
    uint8_t* luma;
} SkinWhitenImage;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(SkinWhitenImage) == 32, "eight 32-bit fields on the target");
#else
_Static_assert(sizeof(SkinWhitenImage) == 32, "eight 32-bit fields on the target");
#endif
#endif

// Per 2 x 2 block with mask sum M (mask bytes 0..255, one a pixel): each luma
// Y moves towards curve[Y] by M / 4 / 256, and the block's chroma shifts
// slightly, U up towards neutral (at most 9) and V up (at most 4, to 255 at
// most), in proportion to strength x M. An odd last column or row is left as it is.
// MCV_OK, or MCV_ERR_NULL for a null record, luma, mask or curve.
OSP_EXPORT int32_t _SkinWhitenByMask_YUV420_VUVU(const SkinWhitenImage* image, const uint8_t* mask, int32_t maskPitch,
                                                 const int32_t* curve, int32_t strength);

#ifdef __cplusplus
}
#endif

#endif
