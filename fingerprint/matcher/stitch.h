// The stitch: impressions joined to the anchor impression through their
// transforms into its frame, and the areas their pixel masks cover.
#ifndef FPM_STITCH_H
#define FPM_STITCH_H

#include <cstdint>

#include "records.h"
#include "transform.h"

namespace fpm {

// The pair entry of impressions i and j (i != j): number pairBase(max) + min,
// where pairBase is the higher impression's feature word. Null when that lies
// outside the table.
PairEntry* PairOf(FingerTemplate* t, int32_t i, int32_t j);
const PairEntry* PairOf(const FingerTemplate* t, int32_t i, int32_t j);

// Whether the template has an anchor within its impressions.
bool HasAnchor(const FingerTemplate* t);

// The transform of impression `slot` into the anchor's frame: the identity
// for the anchor, the pair entry for a higher slot, its inverse for a lower one.
Transform TransformToAnchor(const FingerTemplate* t, int32_t slot);

// A new bit-packed pixel mask of the impression, expanded from its block
// mask (at half resolution with familyFlagA); null when it cannot be made.
CoreMat* PixelMaskOf(const FingerTemplate* t, const FingerFeature* f);

// Mask pixels count as this many sensor pixels (4 at half resolution).
int32_t MaskPixelWeight(const FingerTemplate* t);

// The sensor pixels of impression `slot`'s pixel mask that no other stitched
// impression covers when mapped into its frame; `toAnchor` is the slot's own
// transform into the anchor's frame. 0, or 0x80000004.
int32_t UncoveredPixels(const FingerTemplate* t, int32_t slot, const Transform& toAnchor, int32_t* count);

// maskArea as the stitch sets it: the sensor pixels of a stitched impression's
// pixel mask, rows x cols for the others.
int32_t MaskAreaOf(const FingerTemplate* t, const FingerFeature* f);

// Gives every impression a pixel mask made from its block mask, and sets
// maskArea and stitchArea (the pixels only it covers) for the stitched ones,
// rows x cols and 0 for the others. 0; 0x80000002 for a null template;
// 0x80000004 with the template unchanged.
int32_t updateStitch(FingerTemplate* t);

}  // namespace fpm

#endif
