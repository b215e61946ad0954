// Skin whitening by mask on NV21, one pass of integer arithmetic.
#include "mcv_skin.h"
#include "osim_types.h"
#include "skin_whiten_blocks.h"

int32_t _SkinWhitenByMask_YUV420_VUVU(const SkinWhitenImage* image, const uint8_t* mask, int32_t maskPitch,
                                      const int32_t* curve, int32_t strength) {
    if (image == nullptr || image->luma == nullptr || mask == nullptr || curve == nullptr) return MCV_ERR_NULL;
    mcvskin::WhitenBlocks(*image, mask, maskPitch, curve, strength, 0, image->width / 2, mcvskin::WhitenPair{});
    return MCV_OK;
}
