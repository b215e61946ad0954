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
// The image width the template's sensor gives: chip types 0 and 63 bring
// 108 and 118 columns to the template's 104 and 120.
int32_t SensorImageWidth(const FingerTemplate* t);

// Whether an 8-bit image is one the template's sensor gives, within the
// library's limits, and its buffer holds width x height bytes.
bool ImageOfSensor(const SensorImage* image, const FingerTemplate* t);

// Releases a feature with its matrices and points (null-safe).
void FreeFeature(FingerFeature* feature);

}  // namespace fpm

#endif
