#include "recognition.h"

#include "feature.h"

namespace fpm {
namespace {

// A pair is passed over early when its descriptors already differ this much
// in their first 8 or first 16 bytes.
constexpr int32_t kShortPrefixBytes = 8;
constexpr int32_t kShortPrefixLimit = 23;
constexpr int32_t kLongPrefixBytes = 16;
constexpr int32_t kLongPrefixLimit = 45;
// What losing the competition for an impression pixel adds to a distance.
constexpr int32_t kLostPixelPenalty = 576;

// The distance of two descriptors, or kNoDistance once a prefix differs too much.
int32_t BoundedDistance(const FeaturePoint& p, const FeaturePoint& q) {
    int32_t bits = DescriptorBits(p, q, 0, kShortPrefixBytes);
    if (bits > kShortPrefixLimit) return kNoDistance;
    bits += DescriptorBits(p, q, kShortPrefixBytes, kLongPrefixBytes);
    if (bits > kLongPrefixLimit) return kNoDistance;
    return bits + DescriptorBits(p, q, kLongPrefixBytes, kDescriptorBytes);
}

int32_t TypeZeroCount(const FingerFeature& f) {
    if (f.typeZeroCount < 0) return 0;
    return f.typeZeroCount < f.pointCount ? f.typeZeroCount : f.pointCount;
}

struct Nearest {
    int32_t j1;
    int32_t d1;
    int32_t d2;
};

bool SamePixel(const FeaturePoint& p, const FeaturePoint& q) {
    return (p.coordA >> 8) == (q.coordA >> 8) && (p.coordB >> 8) == (q.coordB >> 8);
}

}  // namespace

int32_t RecognitionCorrespondences(const FingerFeature& probe, const FingerFeature& impression,
                                   Correspondences* out) {
    PairSelection selection(impression);
    const int32_t count = probe.pointCount > 0 && probe.points != nullptr ? probe.pointCount : 0;
    const int32_t others = impression.pointCount > 0 && impression.points != nullptr ? impression.pointCount : 0;
    if (count == 0 || others == 0) return selection.Finish(out);
    if (count > kMaxPointCap) return -1;  // no extraction gives so many
    Nearest nearest[kMaxPointCap];
    const int32_t probeZero = TypeZeroCount(probe);
    const int32_t impressionZero = TypeZeroCount(impression);
    for (int32_t i = 0; i < count; ++i) {
        // Points are compared only with points of their own type.
        const int32_t from = i < probeZero ? 0 : impressionZero;
        const int32_t to = i < probeZero ? impressionZero : others;
        Nearest n = {-1, kNoDistance, kNoDistance};
        for (int32_t j = from; j < to; ++j) {
            const int32_t d = BoundedDistance(probe.points[i], impression.points[j]);
            if (d < n.d1) {
                n.d2 = n.d1;
                n.d1 = d;
                n.j1 = j;
            } else if (d < n.d2) {
                n.d2 = d;
            }
        }
        nearest[i] = n;
    }
    // Candidates within the limit compete for the pixel of their impression
    // point: every one but the nearest (then the lowest probe index) loses.
    for (int32_t i = 0; i < count; ++i) {
        if (nearest[i].j1 < 0 || nearest[i].d1 >= kPairDistanceLimit) continue;
        for (int32_t k = i + 1; k < count; ++k) {
            if (nearest[k].j1 < 0 || nearest[k].d1 >= kPairDistanceLimit) continue;
            if (!SamePixel(impression.points[nearest[i].j1], impression.points[nearest[k].j1])) continue;
            Nearest& loser = nearest[k].d1 < nearest[i].d1 ? nearest[i] : nearest[k];
            loser.d1 += kLostPixelPenalty;
            if (&loser == &nearest[i]) break;
        }
    }
    for (int32_t i = 0; i < count; ++i) selection.Offer(i, nearest[i].j1, nearest[i].d1, nearest[i].d2);
    return selection.Finish(out);
}

}  // namespace fpm
