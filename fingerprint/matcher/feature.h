// Feature extraction: an 8-bit fingerprint image becomes a FingerFeature.
#ifndef FPM_FEATURE_H
#define FPM_FEATURE_H

#include <cstdint>

#include "records.h"

namespace fpm {

constexpr int32_t kModeEnrol = 0;   // point cap maxPoints
constexpr int32_t kModeVerify = 1;  // point cap maxPointsAlloc
constexpr int32_t kMaxPointCap = 210;

// Extracts the feature of `pixels` (width x height, rows packed) for
// `tmpl`'s sensor, quality and coverage stored in it, gscValue derived from
// `gsc` (an 18-word record, or null). On success *holder gets the new feature
// (a feature it held is released). 0; 0x80000002 for a null argument, an
// image outside the library's limits (for chip types 0 and 63 also once
// brought to the template's width), an image of one row or column for a
// template of half resolution (familyFlagA) or a mode other than 0 and 1;
// 0x80000004 when an allocation fails, with every block it took released and
// *holder unchanged.
int32_t getFeature(FingerFeature** holder, const uint8_t* pixels, int32_t width, int32_t height, int32_t quality,
                   int32_t coverage, int32_t mode, const FingerTemplate* tmpl, const int32_t* gsc);

}  // namespace fpm

#endif
