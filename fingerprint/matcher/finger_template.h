// Making and releasing the template and feature records.
#ifndef FPM_FINGER_TEMPLATE_H
#define FPM_FINGER_TEMPLATE_H

#include <cstdint>

#include "records.h"

namespace fpm {

// The empty pair entry: no relation, the identity transform.
constexpr PairEntry kEmptyPair = {-1, kQ8One, 0, 0, 0, kQ8One, 0};

// A new empty template for at most `count` impressions (the chip type's cap
// at most, 0 at least) of the sensor `flagChipInfo` describes, stored in
// *cell. 0; 0x80000002 for a null cell; 0x80000004 with *cell null when an
// allocation fails.
int32_t newTemp(FingerTemplate** cell, int32_t count, uint32_t flagChipInfo, int32_t reserved);

// Releases a template with its impressions and region (null-safe).
void FreeTemplate(FingerTemplate* tmpl);
// Releases a feature with its matrices and points (null-safe).
void FreeFeature(FingerFeature* feature);

}  // namespace fpm

#endif
