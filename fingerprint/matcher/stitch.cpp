/*
 * Computes the stitch geometry: it finds pair entries in the template's flat pair table, chains
 * transforms into the anchor's frame, builds bit-packed pixel masks from block masks, and counts
 * the pixels only one stitched impression covers. updateStitch drives the rest. It builds every
 * new mask first and swaps them in, then computes uncovered counts through UncoveredPixels, which
 * relies on PairOf and TransformToAnchor. Only after that does it release the old masks and write
 * the areas, and it restores the old masks on failure.
 */
#include "stitch.h"

#include "core_mat.h"
#include "cpl.h"
#include "image_stages.h"
#include "region.h"

namespace fpm {
namespace {

int32_t CountBits(const CoreMat* m) {
    // Bit counts of every byte value.
    static const auto kBitCount = [] {
        struct Table {
            uint8_t n[256];
        } table{};
        for (int32_t i = 0; i < 256; ++i) table.n[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<uint32_t>(i)));
        return table;
    }();
    int32_t n = 0;
    const int32_t bits = m->cols * m->rows;
    // Whole bytes go through the table; bits past the last whole byte are read LSB-first. For
    // example, 13 bits use byte 0 by table, then bits 8 to 12 from byte 1.
    for (int32_t i = 0; i < bits / 8; ++i) n += kBitCount.n[m->data[i]];
    for (int32_t i = bits & ~7; i < bits; ++i) n += (m->data[i >> 3] >> (i & 7)) & 1;
    return n;
}

bool Stitched(const FingerFeature* f) { return f != nullptr && f->stitched != 0; }

}  // namespace

PairEntry* PairOf(FingerTemplate* t, int32_t i, int32_t j) {
    const int32_t hi = i > j ? i : j;
    const int32_t lo = i > j ? j : i;
    // Only the higher slot's pairBase is used; null when either slot is out of range or the higher
    // slot is empty.
    if (lo < 0 || hi >= t->curTempNum || t->pFeature[hi] == nullptr) return nullptr;
    const int64_t index = int64_t{t->pFeature[hi]->pairBase} + lo;
    return index >= 0 && index < kPairEntries ? &t->pairs[index] : nullptr;
}

const PairEntry* PairOf(const FingerTemplate* t, int32_t i, int32_t j) {
    return PairOf(const_cast<FingerTemplate*>(t), i, j);
}

bool HasAnchor(const FingerTemplate* t) {
    return t->stitchCount > 0 && t->stitchAnchor >= 0 && t->stitchAnchor < t->curTempNum;
}

Transform TransformToAnchor(const FingerTemplate* t, int32_t slot) {
    const int32_t anchor = t->stitchAnchor;
    const PairEntry* e = slot == anchor ? nullptr : PairOf(t, slot, anchor);
    if (e == nullptr) return kIdentity;
    // An entry holds the higher slot's transform into the lower one's frame, so a slot above the
    // anchor uses it directly and one below inverts it.
    if (slot > anchor) return TransformOf(*e);
    Transform inverse;
    InvertTransform(TransformOf(*e), &inverse);
    return inverse;
}

CoreMat* PixelMaskOf(const FingerTemplate* t, const FingerFeature* f) {
    CoreMat* bytes = ExpandBlockMask(f->mask, t->familyFlagA != 0, f->height, f->width);
    if (bytes == nullptr) return nullptr;
    CoreMat* bits = nullptr;
    const int32_t packed = PackBits(bytes, &bits);
    // The byte mask is released whether or not packing succeeded.
    MatRelease(bytes);
    return packed == kOk ? bits : nullptr;
}

int32_t MaskPixelWeight(const FingerTemplate* t) { return t->familyFlagA != 0 ? 4 : 1; }

int32_t MaskAreaOf(const FingerTemplate* t, const FingerFeature* f) {
    if (!Stitched(f) || f->pixelMask == nullptr) return t->sensorRows * t->sensorCols;
    return CountBits(f->pixelMask) * MaskPixelWeight(t);
}

int32_t UncoveredPixels(const FingerTemplate* t, int32_t slot, const Transform& toAnchor, int32_t* count) {
    const FingerFeature* f = t->pFeature[slot];
    *count = 0;
    // An impression without a pixel mask reports 0 uncovered pixels and success.
    if (f == nullptr || f->pixelMask == nullptr) return kOk;
    CoreMat* left = nullptr;
    // Clears bits on a copy so the impression's own mask is untouched.
    if (MatCopy(f->pixelMask, &left) != kOk) return kErrNoMemory;
    const bool half = t->familyFlagA != 0;
    CoverageRegion region{0, 0, nullptr, nullptr};
    if (RegionInit(&region, left->rows, left->cols) != kOk) {
        MatRelease(left);
        return kErrNoMemory;
    }
    Transform fromAnchor;
    InvertTransform(toAnchor, &fromAnchor);
    for (int32_t s = 0; s < t->curTempNum; ++s) {
        if (s == slot || !Stitched(t->pFeature[s])) continue;
        Transform into;
        // Chains impression s into the anchor's frame, then from the anchor into this slot's
        // frame.
        ComposeTransform(fromAnchor, TransformToAnchor(t, s), &into);
        int32_t rows = t->pFeature[s]->height;
        int32_t cols = t->pFeature[s]->width;
        if (half) {
            // At half resolution the translation is halved with truncating division: tx 5 becomes
            // 3 and tx -5 becomes -2.
            into.tx = static_cast<int32_t>((int64_t{into.tx} + 1) / 2);
            into.ty = static_cast<int32_t>((int64_t{into.ty} + 1) / 2);
            rows /= 2;
            cols /= 2;
        }
        // An impression whose region cannot be built is skipped, as if it covered nothing.
        if (RegionFromTransform(rows, cols, left->rows, left->cols, into, &region) == kOk) {
            RegionClearBits(left, &region);
        }
    }
    *count = CountBits(left) * MaskPixelWeight(t);
    RegionRelease(&region);
    MatRelease(left);
    return kOk;
}

int32_t updateStitch(FingerTemplate* t) {
    if (t == nullptr) return kErrNull;
    const int32_t n = t->curTempNum < 0 ? 0 : (t->curTempNum > kMaxImpressions ? kMaxImpressions : t->curTempNum);
    // Everything that can fail first: the new masks.
    CoreMat* masks[kMaxImpressions] = {};
    bool failed = false;
    // Masks are built before anything changes, so a failure leaves every impression's old mask in
    // place.
    for (int32_t i = 0; i < n && !failed; ++i) {
        if (t->pFeature[i] == nullptr) continue;
        masks[i] = PixelMaskOf(t, t->pFeature[i]);
        failed = masks[i] == nullptr;
    }
    CoreMat* previous[kMaxImpressions] = {};
    // Swapping happens only when every mask was built.
    for (int32_t i = 0; i < n && !failed; ++i) {
        if (t->pFeature[i] == nullptr) continue;
        previous[i] = t->pFeature[i]->pixelMask;
        t->pFeature[i]->pixelMask = masks[i];
    }
    int32_t uncovered[kMaxImpressions] = {};
    for (int32_t i = 0; i < n && !failed && HasAnchor(t); ++i) {
        if (!Stitched(t->pFeature[i])) continue;
        failed = UncoveredPixels(t, i, TransformToAnchor(t, i), &uncovered[i]) != kOk;
    }
    if (failed) {
        for (int32_t i = 0; i < n; ++i) {
            // Slots whose mask was swapped get the previous one back, and every new mask is
            // released, swapped in or not.
            if (t->pFeature[i] != nullptr && t->pFeature[i]->pixelMask == masks[i] && masks[i] != nullptr) {
                t->pFeature[i]->pixelMask = previous[i];
            }
            MatRelease(masks[i]);
        }
        return kErrNoMemory;
    }
    // Nothing below can fail.
    for (int32_t i = 0; i < n; ++i) {
        FingerFeature* f = t->pFeature[i];
        if (f == nullptr) continue;
        // Old masks are released only once nothing can fail.
        MatRelease(previous[i]);
        const bool joined = HasAnchor(t) && Stitched(f);
        // Impressions outside the stitch, or in a template without an anchor, get the whole sensor
        // and no stitch area.
        f->maskArea = joined ? MaskAreaOf(t, f) : t->sensorRows * t->sensorCols;
        f->stitchArea = joined ? uncovered[i] : 0;
    }
    return kOk;
}

}  // namespace fpm
