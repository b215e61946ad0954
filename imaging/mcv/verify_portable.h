// The portable forms of the verification build's functions that have vector
// forms: each exported function must equal its portable form byte for byte.
#ifndef MCV_VERIFY_PORTABLE_H
#define MCV_VERIFY_PORTABLE_H

#include <cstdint>

#include "mcv_skin.h"

namespace mcvverify {

void CalcMergeWeightMapPortable(const int32_t* records, uint8_t* weights, int32_t count, int32_t n);
int32_t SkinWhitenVuvuPortable(const SkinWhitenImage* image, const uint8_t* mask, int32_t maskPitch,
                               const int32_t* curve, int32_t strength);

}  // namespace mcvverify

#endif
