// Enrolment registration: each accepted image becomes one more impression of
// the template, related to the impressions already held.
#ifndef FPM_REGISTRATION_H
#define FPM_REGISTRATION_H

#include <cstdint>

#include "records.h"

namespace fpm {

// The liveness gates an impression must pass before it is registered.
// GSC gate (chip types 1 and 8): 0 or 0x80000001.
int32_t GscGate(int32_t chipType, int32_t gscValue);
// Live-value gate (chip type 0 or an 88-row, 104-column sensor): 0,
// 0x80000001, or 0x80000002 for a null live value where one is needed.
int32_t LiveValueGate(const FingerTemplate* t, const int32_t* liveValue);

// Registers a copy of `probe` (which stays the caller's) as the template's
// next impression. 0 with *result = r: the uncovered share of the new
// impression in percent in byte 0, 1 + the slot it joined the stitch through
// in byte 1, 0x01 in byte 2 for chip types 1 and 8, the uncovered share of the
// previous impression's frame in byte 3. Else 0x80000001 (a liveness gate),
// 0x80000002 (a null argument), 0x80000005 (the template is full), 0x80000006
// (no point), with *result 0, or 0x80000004 when an allocation fails; with each
// the template is as it was.
int32_t fingerFeatureRegister(int32_t* result, const FingerFeature* probe, FingerTemplate* t,
                              const int32_t* liveValue);

// Removes the last impression and its relations, and the stitch when it was
// the anchor. 0, 0x80000002 for a null template, 0x80000003 for an empty one.
int32_t removeLastImpression(FingerTemplate* t);

// Keeps only the relations through the anchor (enrolment complete). 0,
// 0x80000002 for a null template, 0x80000003 for an empty one.
int32_t deleteDummyPairs(FingerTemplate* t);

// A copy of a feature for the template: its matrices, mask and points (room
// for at least `points` of them). Null when an allocation fails.
FingerFeature* CopyFeature(const FingerFeature* f, int32_t points);

}  // namespace fpm

#endif
