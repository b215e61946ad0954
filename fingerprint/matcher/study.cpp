// The study: after a recognition the matched template joins the impressions
// the probe linked to the anchor, and learns the probe as a new impression or
// in place of one it holds.
#include "cpl.h"
#include "finger_template.h"
#include "recognition.h"
#include "registration.h"
#include "stitch.h"

namespace fpm {
namespace {

// Relations the study sets: they carry no inlier count.
constexpr int32_t kStudiedRelation = 0;
// What a probe needs to replace an impression of a full template.
constexpr int32_t kReplaceMinQuality = 16;
constexpr int32_t kGoodImpressionQuality = 60;
constexpr int32_t kCoverPercent = 80;

// The counts study reports.
constexpr int32_t kAppended = 1;
constexpr int32_t kReplacedLoose = 2;
constexpr int32_t kReplacedMatched = 3;
constexpr int32_t kReplacedOther = 4;

FingerFeature* Held(FingerTemplate* t, int32_t slot) {
    if (slot < 0 || slot >= kMaxImpressions || slot >= t->curTempNum) return nullptr;
    return t->pFeature[slot];
}

// The relation of impressions hi > lo from `into`, the transform of `from`
// (one of them) into the other.
void SetRelation(FingerTemplate* t, int32_t from, int32_t to, const Transform& into) {
    PairEntry* e = PairOf(t, from, to);
    if (e == nullptr) return;
    e->valid = kStudiedRelation;
    if (from > to) {
        StoreTransform(e, into);
    } else {
        Transform inverse;
        InvertTransform(into, &inverse);
        StoreTransform(e, inverse);
    }
}

// Step 1: the impressions linked to the probe join the anchor through it.
void JoinLinks(FingerTemplate* t, const StudyRecord& r) {
    if (r.linkCount <= 0 || r.anchorLinked != 1 || !HasAnchor(t)) return;
    const int32_t anchor = t->stitchAnchor;
    const int32_t links = r.linkCount < kMaxImpressions ? r.linkCount : kMaxImpressions;
    for (int32_t i = 0; i < links; ++i) {
        const int32_t slot = r.links[i].slot;
        FingerFeature* f = Held(t, slot);
        if (f == nullptr || slot == anchor || f->stitched != 0) continue;
        Transform fromImpression;
        InvertTransform(r.links[i].toImpression, &fromImpression);
        Transform toAnchor;
        ComposeTransform(r.anchorTransform, fromImpression, &toAnchor);
        SetRelation(t, slot, anchor, toAnchor);
        f->stitched = 1;
        ++t->stitchCount;
    }
}

// The probe's relations as the new impression `slot`: with every linked
// impression, the matched one, and the anchor when the probe reached it.
void RelateProbe(FingerTemplate* t, int32_t slot, const StudyRecord& r) {
    const int32_t held = t->curTempNum < kMaxImpressions ? t->curTempNum : kMaxImpressions;
    for (int32_t j = 0; j < held; ++j) {
        if (j == slot) continue;
        PairEntry* e = PairOf(t, slot, j);
        if (e != nullptr) *e = kEmptyPair;
    }
    const int32_t links = r.linkCount < kMaxImpressions ? r.linkCount : kMaxImpressions;
    for (int32_t i = 0; i < links; ++i) {
        if (r.links[i].slot != slot && Held(t, r.links[i].slot) != nullptr) {
            SetRelation(t, slot, r.links[i].slot, r.links[i].toImpression);
        }
    }
    if (r.matchedSlot != slot && Held(t, r.matchedSlot) != nullptr) SetRelation(t, slot, r.matchedSlot, r.bestTransform);
    if (r.anchorLinked == 1 && HasAnchor(t) && t->stitchAnchor != slot) {
        SetRelation(t, slot, t->stitchAnchor, r.anchorTransform);
    }
}

// A copy of the probe for the template, with its pixel mask; null when an
// allocation fails.
FingerFeature* LearntCopy(const FingerTemplate* t, const FingerFeature* probe) {
    FingerFeature* f = CopyFeature(probe, t->maxPoints);
    if (f == nullptr) return nullptr;
    if (f->pixelMask == nullptr) f->pixelMask = PixelMaskOf(t, f);
    if (f->pixelMask == nullptr) {
        FreeFeature(f);
        return nullptr;
    }
    f->featWord6 = f->featWord9 = f->hitCount = f->featWord11 = f->featWord15 = 0;
    // As registration keeps it: only a value that carries the touch measure.
    if (!((f->gscValue & 1) != 0 && f->gscValue > 1001)) f->gscValue = 0;
    f->stitchArea = 0;
    return f;
}

// The impression a probe linked to the anchor replaces in a full template:
// one outside the stitch, the fewest hits first, then the lower slot.
int32_t ReplacementSlot(FingerTemplate* t) {
    int32_t best = -1;
    for (int32_t slot = 0; slot < t->curTempNum && slot < kMaxImpressions; ++slot) {
        const FingerFeature* f = t->pFeature[slot];
        if (f == nullptr || f->stitched != 0 || slot == t->stitchAnchor) continue;
        if (best < 0 || f->hitCount < t->pFeature[best]->hitCount) best = slot;
    }
    return best;
}

// Whether F's frame mapped through the probe's transform covers more than
// 80 % of the sensor.
bool CoversMatched(FingerTemplate* t, const Transform& into) {
    const int32_t rows = t->sensorRows, cols = t->sensorCols;
    if (RegionFromTransform(rows, cols, rows, cols, into, &t->region) != kOk) return false;
    return int64_t{RegionArea(&t->region)} * 100 > int64_t{kCoverPercent} * rows * cols;
}

struct Learning {
    int32_t count = 0;
    int32_t slot = -1;
    FingerFeature* added = nullptr;     // the template's now
    FingerFeature* replaced = nullptr;  // released once the study stands
};

int32_t Append(FingerTemplate* t, const FingerFeature* probe, const StudyRecord& r, Learning* out) {
    const int32_t k = t->curTempNum;
    const int32_t pairBase = t->pairCount;
    if (k < 1 || pairBase < 0 || int64_t{pairBase} + k > kPairEntries) return kOk;
    FingerFeature* f = LearntCopy(t, probe);
    if (f == nullptr) return kErrNoMemory;
    f->pairBase = pairBase;
    f->slotIndex = k;
    f->stitched = r.anchorLinked == 1 && HasAnchor(t) ? 1 : 0;
    t->pFeature[k] = f;
    t->curTempNum = k + 1;
    t->pairCount = pairBase + k;
    RelateProbe(t, k, r);
    if (f->stitched != 0) ++t->stitchCount;
    for (int32_t& entry : t->searchOrder) {
        if (entry < 0) {
            entry = k;
            break;
        }
    }
    *out = {kAppended, k, f, nullptr};
    return kOk;
}

int32_t Replace(FingerTemplate* t, const FingerFeature* probe, const StudyRecord& r, int32_t slot, int32_t count,
                int32_t hits, Learning* out) {
    FingerFeature* f = LearntCopy(t, probe);
    if (f == nullptr) return kErrNoMemory;
    FingerFeature* old = t->pFeature[slot];
    f->pairBase = old->pairBase;
    f->slotIndex = old->slotIndex;
    f->hitCount = hits;
    const bool joins = r.anchorLinked == 1 && HasAnchor(t);
    if (joins && old->stitched == 0) ++t->stitchCount;
    if (!joins && old->stitched != 0 && t->stitchCount > 0) --t->stitchCount;
    f->stitched = joins ? 1 : 0;
    t->pFeature[slot] = f;
    RelateProbe(t, slot, r);
    *out = {count, slot, f, old};
    return kOk;
}

// Step 2, with u the matched slot and F its impression.
int32_t Learn(FingerTemplate* t, const FingerFeature* probe, const StudyRecord& r, int32_t replaceAllowed,
              Learning* out) {
    const int32_t u = r.matchedSlot;
    const FingerFeature* matched = Held(t, u);
    if (matched == nullptr) return kOk;
    if (t->curTempNum < t->maxTempNum && t->curTempNum < kMaxImpressions) return Append(t, probe, r, out);
    if (replaceAllowed == 0 || probe->quality < kReplaceMinQuality) return kOk;
    if (matched->quality >= kGoodImpressionQuality && int64_t{probe->quality} * 10 <= int64_t{matched->quality} * 7) {
        return kOk;
    }
    const bool anchorLinked = r.anchorLinked == 1 && HasAnchor(t);
    if (anchorLinked) {
        const int32_t other = ReplacementSlot(t);
        if (other >= 0) {
            return Replace(t, probe, r, other, other == u ? kReplacedMatched : kReplacedOther, matched->hitCount, out);
        }
    }
    if (!CoversMatched(t, r.bestTransform)) return kOk;
    // The anchor's frame is every stitched impression's: it is never replaced.
    if (anchorLinked) {
        if (u == t->stitchAnchor) return kOk;
        return Replace(t, probe, r, u, kReplacedMatched, matched->hitCount, out);
    }
    if (probe->coverage < matched->coverage) return kOk;
    return Replace(t, probe, r, u, kReplacedLoose, matched->hitCount, out);
}

}  // namespace

int32_t studyFingerTemplate(FingerTemplate* t, const FingerFeature* probe, const StudyRecord* study,
                            int32_t out[2], int32_t replaceAllowed) {
    if (t == nullptr || probe == nullptr || study == nullptr || out == nullptr) return kErrNull;
    out[0] = 0;
    out[1] = -1;
    const StudyRecord& r = *study;
    const bool joins = r.linkCount > 0 && r.anchorLinked == 1;
    if (!joins && r.studyAllowed != 1 && r.matched != 1) return kOk;

    // What the study changes, kept until it stands: the template's words and
    // each impression's stitched flag.
    auto* before = static_cast<FingerTemplate*>(FPM_MALLOC(sizeof(FingerTemplate), 0));
    if (before == nullptr) return kErrNoMemory;
    *before = *t;
    int32_t stitched[kMaxImpressions] = {};
    for (int32_t i = 0; i < kMaxImpressions; ++i) stitched[i] = t->pFeature[i] != nullptr ? t->pFeature[i]->stitched : 0;

    JoinLinks(t, r);
    Learning learnt;
    int32_t result = r.studyAllowed == 1 ? Learn(t, probe, r, replaceAllowed, &learnt) : kOk;
    if (r.matched == 1) ReorderSearchOrder(t);
    // The masks, mask areas and stitch areas the changes call for; a packed
    // template carries the mask areas.
    if (result == kOk) result = updateStitch(t);
    if (result != kOk) {
        FreeFeature(learnt.added);
        *t = *before;
        for (int32_t i = 0; i < kMaxImpressions; ++i) {
            if (t->pFeature[i] != nullptr) t->pFeature[i]->stitched = stitched[i];
        }
        cpl_free(before);
        return result;
    }
    FreeFeature(learnt.replaced);
    cpl_free(before);
    out[0] = learnt.count;
    out[1] = learnt.slot;
    return kOk;
}

}  // namespace fpm
