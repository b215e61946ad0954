// What recognition reads from and leaves in the template besides the match:
// the liveness level, and the order in which impressions are searched.
#include "recognition.h"

namespace fpm {
namespace {

// Derives a liveness level from a GSC word, checked where needed against the values enrolled
// impressions carry, and reorders the template's search order so stitched impressions and those
// with fewer hits are tried first. HeldImpression guards every slot read from searchOrder, so
// unused (-1) or stale slots are skipped rather than dereferenced.
constexpr int32_t kLiveLimit = 400;
constexpr int32_t kBit15 = 0x8000;
constexpr int32_t kBit29 = 0x20000000;

// Gives null for negative slots, for slots past the array and for slots at or past curTempNum;
// callers skip those positions.
const FingerFeature* HeldImpression(const FingerTemplate& t, int32_t slot) {
    if (slot < 0 || slot >= kMaxImpressions || slot >= t.curTempNum) return nullptr;
    return t.pFeature[slot];
}

}  // namespace

int32_t LivenessLevel(const FingerTemplate& t, int32_t g) {
    if (g == 0) return 3;  // no GSC data: nothing speaks against a live finger
    if (g < 0) return 0;
    int32_t limit = 4096;
    // Bit 15 lowers the upper bound of the few-carriers test from 4096 to 2500 and is then
    // cleared, so it takes no part in the value below.
    if ((g & kBit15) != 0) {
        limit = 2500;
        g &= ~kBit15;
    }
    // An even word is judged alone: a high half of 256 and a low half of 300 give 256 + 300 / 2 =
    // 406, which is over 400, so level 3.
    if (g % 2 == 0) {
        int32_t high = g >> 16;
        if ((g & kBit29) != 0) high = 0x2000 - high;
        return high + (g & 0xFFFF) / 2 > kLiveLimit ? 3 : 0;
    }
    const int32_t half = g / 2;
    int32_t carriers = 0;
    int64_t sum = 0;
    for (int32_t slot = 0; slot < t.curTempNum && slot < kMaxImpressions; ++slot) {
        const FingerFeature* f = t.pFeature[slot];
        // Only odd, non-zero enrolled values count as carriers; the mask drops bit 15 before
        // halving, as for the probe.
        if (f == nullptr || f->gscValue == 0 || f->gscValue % 2 == 0) continue;
        ++carriers;
        sum += (f->gscValue & 0x7FFF) / 2;
    }
    // Levels run from 0 to 3: 2 for a value over the limit, and one more when few impressions
    // carry GSC data or the probe lies within 400 of their mean. For example, half 500 and mean
    // 700 give a gap of 200, so level 3.
    int32_t level = half > kLiveLimit ? 2 : 0;
    const bool fewCarriers = 2 * carriers <= t.curTempNum && half > kLiveLimit && half < limit;
    bool nearEnrolled = false;
    if (carriers > 0) {
        const int64_t mean = sum / carriers;
        const int64_t gap = mean - half;
        nearEnrolled = gap <= kLiveLimit && gap >= -kLiveLimit;
    }
    if (fewCarriers || nearEnrolled) ++level;
    return level;
}

void ReorderSearchOrder(FingerTemplate* t) {
    const int32_t count = t->curTempNum < kMaxImpressions ? t->curTempNum : kMaxImpressions;
    if (count <= 1) return;
    // This is a selection pass: each position takes the best later slot. Stitched slots go ahead
    // of unstitched ones, then the slot with fewer hits, with ties going to the lower slotIndex. A
    // position holding no impression keeps its slot.
    for (int32_t p = 0; p + 1 < count; ++p) {
        const FingerFeature* o = HeldImpression(*t, t->searchOrder[p]);
        if (o == nullptr) continue;
        int32_t bestPos = p;
        const FingerFeature* b = o;
        for (int32_t q = p + 1; q < count; ++q) {
            const FingerFeature* c = HeldImpression(*t, t->searchOrder[q]);
            if (c == nullptr) continue;
            const bool stitchedFirst = c->stitched != 0 && o->stitched == 0;
            const bool alike = (c->stitched != 0) == (o->stitched != 0);
            const bool fewerHits = c->hitCount < b->hitCount ||
                                   (c->hitCount == b->hitCount && c->slotIndex < b->slotIndex);
            if (stitchedFirst || (alike && fewerHits)) {
                b = c;
                bestPos = q;
            }
        }
        const int32_t held = t->searchOrder[p];
        t->searchOrder[p] = t->searchOrder[bestPos];
        t->searchOrder[bestPos] = held;
    }
}

}  // namespace fpm
