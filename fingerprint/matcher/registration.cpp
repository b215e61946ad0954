/*
 * Registers enrolment images as impressions of a FingerTemplate and keeps the pair table that
 * relates them. fingerFeatureRegister runs the liveness gates and copies the probe into the next
 * slot. It then relates the probe to each held impression through point correspondences, a fitted
 * transform and a score, may found or join the stitch around an anchor, and packs the coverage
 * result. Impression k owns k pair entries from its pairBase; they are written only after every
 * step that can fail, so a failure can be withdrawn. removeLastImpression undoes the newest slot,
 * and deleteDummyPairs prunes relations that bypass the anchor.
 */
#include "registration.h"

#include <initializer_list>

#include "core_mat.h"
#include "cpl.h"
#include "finger_template.h"
#include "point_match.h"
#include "region.h"
#include "stitch.h"
#include "transform_score.h"

namespace fpm {
namespace {

// r of an image that overlaps nothing: both uncovered shares 100 %.
constexpr uint32_t kNothingCovered = 0x64000064u;
// Added to r only for chip types 1 and 8, where it lands in byte 2 as 0x01.
constexpr uint32_t kLivenessPassed = 0x10000u;
// Liveness limits of the GSC value.
constexpr uint32_t kGscLow = 401;
// Upper bound on the derived v; kGscLimitBit15 replaces it when bit 15 of the GSC value is set.
constexpr uint32_t kGscLimit = 4096;
constexpr uint32_t kGscLimitBit15 = 2500;
// A nonzero live value below this fails the live-value gate.
constexpr int32_t kLiveValueLimit = 4000001;
// Acceptance of a relation and of an anchor.
constexpr int32_t kMinPairs = 5;
constexpr int32_t kMinInliers = 5;
constexpr int32_t kMinEvidence = 200;
// A relation is accepted with inliers + agreement >= 200 and either score >= 216, or at least 6
// inliers with score >= 214. For example, 7 inliers, agreement 195 and score 214 give 202 and pass
// through the second branch.
constexpr int32_t kAcceptScore = 216;
constexpr int32_t kAcceptScoreSixInliers = 214;
// A relation founds the anchor only with at least 6 inliers and score >= 206.
constexpr int32_t kAnchorInliers = 6;
constexpr int32_t kAnchorScore = 206;
constexpr int32_t kCoverScore = 205;  // scores above this count for the coverage

// These two chip types are the only ones subject to the GSC gate and flagged in byte 2 of the
// result.
bool ChecksGsc(int32_t chipType) { return chipType == 1 || chipType == 8; }

// What step 5 found for one held impression.
struct Relation {
    // Defaults mean that a null held slot, or one that fails a threshold early, counts as
    // unmatched.
    bool matched = false;
    int32_t inliers = 0;
    int32_t score = 0;
    Transform toHeld = kIdentity;  // the new impression into the held one
};

// Maps the whole sensor frame through `into` into the template's shared scratch region. A region
// that cannot be built counts as 0 pixels covered.
int32_t CoveredPixels(FingerTemplate* t, const Transform& into) {
    if (RegionFromTransform(t->sensorRows, t->sensorCols, t->sensorRows, t->sensorCols, into, &t->region) != kOk) {
        return 0;
    }
    return RegionArea(&t->region);
}

int32_t Percent(int32_t uncovered, int32_t area) {
    // The +1 keeps the divisor nonzero; for example, area 1000 with all 1000 pixels uncovered
    // gives 100000 / 1001 = 99.
    return static_cast<int32_t>(int64_t{100} * uncovered / (int64_t{area} + 1));
}

// Relates the new impression k to impression j (steps a to d).
int32_t Relate(const FingerTemplate* t, int32_t j, int32_t k, Relation* out) {
    const FingerFeature& held = *t->pFeature[j];
    const FingerFeature& fresh = *t->pFeature[k];
    Correspondences c;
    // Fewer than kMinPairs correspondences leave `out` unmatched and still return success.
    const int32_t used = FindCorrespondences(held, fresh, &c);
    if (used < kMinPairs) return kOk;
    PointPair pairs[kMaxPairs];
    for (int32_t i = 0; i < used; ++i) {
        // pair[i][1] indexes the new impression's points and pair[i][0] the held one's, so the fit
        // maps fresh coordinates onto held ones.
        const FeaturePoint& source = fresh.points[c.pair[i][1]];
        const FeaturePoint& target = held.points[c.pair[i][0]];
        pairs[i] = {source.coordA, source.coordB, target.coordA, target.coordB};
    }
    Transform fit;
    int32_t error = 0;
    uint8_t flags[kMaxPairs];
    // The return value is the inlier count; flags marks each pair.
    const int32_t inliers = FitTransform(pairs, used, &fit, &error, flags);
    if (inliers < kMinInliers) return kOk;
    TransformScore s;
    const ScoreParams params = {t->familyFlagA, ScoreBorder(t->chipType), 0};
    const int32_t scored = ScoreTransformChecked(fresh, held, fit, params, &s);
    // Only a scoring failure is reported; the caller then withdraws the new impression.
    if (scored != kOk) return scored;
    out->inliers = inliers;
    out->score = s.score;
    out->toHeld = fit;
    out->matched = inliers + s.agreement >= kMinEvidence &&
                   (s.score >= kAcceptScore || (inliers >= kAnchorInliers && s.score >= kAcceptScoreSixInliers));
    return kOk;
}

// The held impression with most inliers among those `pick` accepts (the first on ties), or -1.
template <typename Pick>
int32_t MostInliers(const Relation* relations, int32_t k, Pick pick) {
    int32_t best = -1;
    for (int32_t j = 0; j < k; ++j) {
        // Strict > keeps the earliest slot on ties; with no accepted relation best stays -1.
        if (relations[j].matched && pick(j) && (best < 0 || relations[j].inliers > relations[best].inliers)) best = j;
    }
    return best;
}

void ResetSearchOrder(FingerTemplate* t) {
    // Slots 0 to curTempNum - 1 in order, then -1 for the rest.
    for (int32_t i = 0; i < kMaxImpressions; ++i) t->searchOrder[i] = i < t->curTempNum ? i : -1;
}

// Undoes the insertion of impression k (nothing else was changed yet).
void Withdraw(FingerTemplate* t, int32_t k, int32_t pairBase) {
    // Clears exactly the k entries this slot would own, bounded by the table, then restores both
    // counts.
    for (int32_t e = pairBase; e < pairBase + k && e < kPairEntries; ++e) t->pairs[e] = kEmptyPair;
    FreeFeature(t->pFeature[k]);
    t->pFeature[k] = nullptr;
    t->curTempNum = k;
    t->pairCount = pairBase;
}

}  // namespace

int32_t GscGate(int32_t chipType, int32_t gscValue) {
    if (!ChecksGsc(chipType)) return kOk;
    // Unsigned: v is defined for every g, and a g with bit 31 set fails.
    uint32_t g = static_cast<uint32_t>(gscValue);
    uint32_t limit = kGscLimit;
    // Bit 15 selects the lower limit and is stripped before v is derived.
    if ((g & 0x8000u) != 0) {
        limit = kGscLimitBit15;
        g &= ~0x8000u;
    }
    if (g == 0) return kOk;
    // Even g adds its high 16 bits to half its low 16 bits; odd g uses only the halved low bits.
    // For example, odd g = 801 gives v = 400 and fails, while even g = 0x00030320 gives 400 + 3 =
    // 403 and passes.
    const uint32_t v = (g & 1u) == 0 ? (g & 0xFFFFu) / 2 + (g >> 16) : (g & 0xFFFFu) / 2;
    return v < kGscLow || v >= limit ? kErrLiveness : kOk;
}

int32_t LiveValueGate(const FingerTemplate* t, const int32_t* liveValue) {
    // Other chips with other sensor sizes pass without reading liveValue, so null is accepted for
    // them.
    if (t->chipType != 0 && !(t->sensorRows == 88 && t->sensorCols == 104)) return kOk;
    if (liveValue == nullptr) return kErrNull;
    // Zero passes; any other value below 4000001, negatives included, fails.
    return *liveValue != 0 && *liveValue < kLiveValueLimit ? kErrLiveness : kOk;
}

FingerFeature* CopyFeature(const FingerFeature* f, int32_t points) {
    auto* copy = static_cast<FingerFeature*>(FPM_MALLOC(sizeof(FingerFeature), 0));
    if (copy == nullptr) return nullptr;
    *copy = *f;
    // The copy must not share the source's matrices, so each present one is duplicated below with
    // MatCopy.
    copy->bitImage1 = copy->bitImage2 = copy->maskImage = copy->pixelMask = nullptr;
    // Room for the larger of `points` and the source's count, and for at least one point.
    const int32_t room = points > f->pointCount ? points : f->pointCount;
    copy->points = static_cast<FeaturePoint*>(FPM_MALLOC(static_cast<uint32_t>(room > 0 ? room : 1) * sizeof(FeaturePoint), 0));
    bool ok = copy->points != nullptr;
    for (int32_t i = 0; ok && i < f->pointCount; ++i) copy->points[i] = f->points[i];
    const CoreMat* from[] = {f->bitImage1, f->bitImage2, f->maskImage, f->pixelMask};
    CoreMat** to[] = {&copy->bitImage1, &copy->bitImage2, &copy->maskImage, &copy->pixelMask};
    for (int i = 0; ok && i < 4; ++i) {
        // A null source matrix stays null in the copy.
        if (from[i] != nullptr) ok = MatCopy(from[i], to[i]) == kOk;
    }
    if (!ok) {
        FreeFeature(copy);
        return nullptr;
    }
    return copy;
}

int32_t fingerFeatureRegister(int32_t* result, const FingerFeature* probe, FingerTemplate* t,
                              const int32_t* liveValue) {
    if (result == nullptr || probe == nullptr || t == nullptr) return kErrNull;
    if (GscGate(t->chipType, probe->gscValue) != kOk) {
        *result = 0;
        return kErrLiveness;
    }
    const int32_t live = LiveValueGate(t, liveValue);
    if (live != kOk) return live;
    if (t->curTempNum >= t->maxTempNum || t->curTempNum >= kMaxImpressions) {
        *result = 0;
        return kErrFull;
    }
    if (probe->pointCount <= 0) {
        *result = 0;
        return kErrNoPoint;
    }

    const int32_t k = t->curTempNum;
    // Slot k's relations take the k entries from pairCount on.
    const int32_t pairBase = t->pairCount;
    // Slot k needs k entries from pairBase (one for the first slot); overflowing the table is
    // reported as kErrNull.
    if (pairBase < 0 || int64_t{pairBase} + (k > 0 ? k : 1) > kPairEntries) return kErrNull;
    FingerFeature* f = CopyFeature(probe, t->maxPoints);
    if (f == nullptr) return kErrNoMemory;
    // A probe without a pixel mask gets one built from its block mask.
    if (f->pixelMask == nullptr) {
        f->pixelMask = PixelMaskOf(t, f);
        if (f->pixelMask == nullptr) {
            FreeFeature(f);
            return kErrNoMemory;
        }
    }
    f->stitched = 0;
    f->pairBase = pairBase;
    f->slotIndex = k;
    f->featWord6 = f->featWord9 = f->hitCount = f->featWord15 = 0;
    // Only a GSC value that carries the touch measure is kept.
    if (!((f->gscValue & 1) != 0 && f->gscValue > 1001)) f->gscValue = 0;
    // Starts as the whole sensor; the pixel-mask count replaces it only once the impression is
    // stitched.
    f->maskArea = t->sensorRows * t->sensorCols;
    f->stitchArea = 0;
    // The slot is published before relating because Relate reads t->pFeature[k]; Withdraw reverses
    // this on failure.
    t->pFeature[k] = f;
    t->curTempNum = k + 1;

    uint32_t r = kNothingCovered;
    if (k == 0) {
        // The first impression gets one empty entry so the next slot's entries start after it; r
        // stays kNothingCovered.
        t->pairs[pairBase] = kEmptyPair;
        t->pairCount = pairBase + 1;
    } else {
        Relation relations[kMaxImpressions];
        bool any = false;
        for (int32_t j = 0; j < k; ++j) {
            if (t->pFeature[j] == nullptr) continue;
            // Pair entries are not yet written, so withdrawing the slot is enough to undo the
            // call.
            if (Relate(t, j, k, &relations[j]) != kOk) {
                Withdraw(t, k, pairBase);
                return kErrNoMemory;
            }
            any = any || relations[j].matched;
        }
        if (any) {
            const int32_t area = t->sensorRows * t->sensorCols;
            int32_t pre = 100;
            int32_t via = -1;  // the slot byte 1 names
            int32_t uncovered = area;
            int32_t anchor = -1;  // a new anchor (case a)
            bool joinsStitch = false;
            Transform toAnchor = kIdentity;
            int32_t toAnchorValid = 0;
            // Without an anchor, the best match may found one; with one, the new impression joins
            // through the stitched impression it matched with most inliers.
            const bool hadAnchor = HasAnchor(t);
            if (!hadAnchor) {
                // `any` guarantees at least one matched relation, so best is never -1 here.
                const int32_t best = MostInliers(relations, k, [](int32_t) { return true; });
                if (relations[best].inliers >= kAnchorInliers && relations[best].score >= kAnchorScore) {
                    anchor = best;
                    via = best;
                    uncovered = area - CoveredPixels(t, relations[best].toHeld);
                    // Byte 3 is the previous impression's share only when that impression is the
                    // anchor; otherwise pre stays 100.
                    if (best == k - 1) pre = Percent(uncovered, area);
                }
            } else {
                const int32_t relay = MostInliers(relations, k, [&](int32_t j) { return t->pFeature[j]->stitched != 0; });
                if (relay >= 0) {
                    const int32_t a = t->stitchAnchor;
                    joinsStitch = true;
                    via = relay;
                    // When the relay is the anchor, the fit already lands in its frame and keeps
                    // its inlier count. Otherwise the fit is chained through the relay's
                    // transform, and the stored valid stays 0.
                    if (relay == a) {
                        toAnchor = relations[relay].toHeld;
                        toAnchorValid = relations[relay].inliers;
                    } else {
                        ComposeTransform(TransformToAnchor(t, relay), relations[relay].toHeld, &toAnchor);
                    }
                    // The new slot's own stitched flag is still 0 here; UncoveredPixels skips the
                    // slot itself anyway.
                    if (UncoveredPixels(t, k, toAnchor, &uncovered) != kOk) {
                        Withdraw(t, k, pairBase);
                        return kErrNoMemory;
                    }
                    const Relation& previous = relations[k - 1];
                    // Byte 3 comes from the previous impression only if it matched with more than
                    // 5 inliers and is stitched.
                    if (previous.matched && t->pFeature[k - 1]->stitched != 0 && previous.inliers > 5) {
                        pre = Percent(area - CoveredPixels(t, previous.toHeld), area);
                    }
                }
            }
            // via stays -1 when no anchor was founded, or when no stitched impression matched.
            if (via < 0) {
                // Unstitched: the best coverage among the trusted relations.
                for (int32_t j = 0; j < k; ++j) {
                    // Only scores above kCoverScore count; uncovered keeps the smallest remainder,
                    // starting from the whole sensor.
                    if (!relations[j].matched || relations[j].score <= kCoverScore) continue;
                    const int32_t left = area - CoveredPixels(t, relations[j].toHeld);
                    if (left < uncovered) uncovered = left;
                    if (j == k - 1) pre = Percent(left, area);
                }
            }
            // Nothing below can fail: the relations and the stitch are written.
            for (int32_t j = 0; j < k; ++j) {
                // Each of the k entries is rewritten: unmatched ones become empty, matched ones
                // hold the fitted transform with the inlier count in valid.
                PairEntry& e = t->pairs[pairBase + j];
                e = kEmptyPair;
                if (!relations[j].matched) continue;
                e.valid = relations[j].inliers;
                StoreTransform(&e, relations[j].toHeld);
            }
            if (anchor >= 0) {
                t->stitchAnchor = anchor;
                t->stitchCount = 1;
                t->pFeature[anchor]->stitched = 1;
                f->stitched = 1;
                // The anchor is now stitched, so its mask area becomes its pixel-mask count
                // instead of the whole sensor.
                t->pFeature[anchor]->maskArea = MaskAreaOf(t, t->pFeature[anchor]);
            }
            if (joinsStitch) {
                // Overwrites the direct relation stored above with the transform chained into the
                // anchor's frame.
                PairEntry& e = t->pairs[pairBase + t->stitchAnchor];
                e.valid = toAnchorValid;
                StoreTransform(&e, toAnchor);
                f->stitched = 1;
                f->stitchArea = uncovered;
            }
            f->maskArea = MaskAreaOf(t, f);
            // For example, 300 of 10000 pixels uncovered gives 2, via 3 gives 4 in byte 1, and pre
            // 100 goes to byte 3: r = 0x64000402, then 0x64010402 for chip types 1 and 8.
            r = static_cast<uint32_t>(Percent(uncovered, area)) + (static_cast<uint32_t>(via + 1) << 8) +
                (static_cast<uint32_t>(pre) << 24);
        } else {
            // No match: the k entries are cleared and r stays kNothingCovered.
            for (int32_t j = 0; j < k; ++j) t->pairs[pairBase + j] = kEmptyPair;
        }
        t->pairCount = pairBase + k;
    }
    ResetSearchOrder(t);
    if (ChecksGsc(t->chipType)) r += kLivenessPassed;
    *result = static_cast<int32_t>(r);
    return kOk;
}

int32_t removeLastImpression(FingerTemplate* t) {
    if (t == nullptr) return kErrNull;
    if (t->curTempNum <= 0 || t->curTempNum > kMaxImpressions) return kErrEmpty;
    const int32_t k = t->curTempNum - 1;
    const bool wasAnchor = HasAnchor(t) && t->stitchAnchor == k;
    FingerFeature* f = t->pFeature[k];
    // Without a feature, pairBase falls back to pairCount, so no entries are cleared.
    const int32_t pairBase = f != nullptr ? f->pairBase : t->pairCount;
    for (int32_t e = pairBase < 0 ? 0 : pairBase; e < t->pairCount && e < kPairEntries; ++e) t->pairs[e] = kEmptyPair;
    // Every matrix goes, the working mask too.
    FreeFeature(f);
    t->pFeature[k] = nullptr;
    // pairCount is restored only to a base within the table.
    if (pairBase >= 0 && pairBase <= kPairEntries) t->pairCount = pairBase;
    t->curTempNum = k;
    // A stale entry would send recognition to the freed impression.
    int32_t out = 0;
    // Compacts the order without the removed slot; for example, {2, 0, 1, -1} with k = 2 becomes
    // {0, 1, -1, -1}.
    for (int32_t i = 0; i < kMaxImpressions; ++i) {
        if (t->searchOrder[i] != k) t->searchOrder[out++] = t->searchOrder[i];
    }
    while (out < kMaxImpressions) t->searchOrder[out++] = -1;
    // Removing the anchor dissolves the stitch: with stitchCount 0, HasAnchor is false, and each
    // remaining impression goes back to the whole-sensor mask area.
    if (wasAnchor) {
        t->stitchCount = 0;
        for (int32_t i = 0; i < k; ++i) {
            if (t->pFeature[i] == nullptr) continue;
            t->pFeature[i]->stitched = 0;
            t->pFeature[i]->maskArea = MaskAreaOf(t, t->pFeature[i]);
        }
    }
    return kOk;
}

int32_t deleteDummyPairs(FingerTemplate* t) {
    if (t == nullptr) return kErrNull;
    if (t->curTempNum <= 0) return kErrEmpty;
    if (!HasAnchor(t)) return kOk;
    const int32_t a = t->stitchAnchor;
    const int32_t n = t->curTempNum > kMaxImpressions ? kMaxImpressions : t->curTempNum;
    for (int32_t j = 0; j < n; ++j) {
        // For each impression with an anchor entry whose valid is >= 0, its entries with lower
        // impressions other than the anchor are cleared. Entries with higher slots belong to those
        // slots and are left alone.
        const PairEntry* withAnchor = j == a ? nullptr : PairOf(t, j, a);
        if (withAnchor == nullptr || withAnchor->valid < 0) continue;
        for (int32_t i = 0; i < j; ++i) {
            if (i == a) continue;
            PairEntry* e = PairOf(t, j, i);
            if (e != nullptr) *e = kEmptyPair;
        }
    }
    return kOk;
}

}  // namespace fpm
