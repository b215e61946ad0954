#include "recognition.h"

#include <algorithm>

#include "feature.h"
#include "transform.h"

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
// How far from where a first fit puts a probe point its partner is looked
// for: 3 pixels, in 1/256 pixel.
constexpr int64_t kGuidedReach = 3 * 256;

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

// Each probe point's nearest and second-nearest impression point of its own
// type among those `near`(probe index, impression index) admits; then candidates within the limit compete for
// the pixel of their impression point: every one but the nearest (then the
// lowest probe index) loses. Gives the probe's point count, 0 when either side
// has none, -1 for more points than any extraction gives.
template <typename Near>
int32_t NearestPoints(const FingerFeature& probe, const FingerFeature& impression, Nearest nearest[kMaxPointCap],
                      Near near) {
    const int32_t count = probe.pointCount > 0 && probe.points != nullptr ? probe.pointCount : 0;
    const int32_t others = impression.pointCount > 0 && impression.points != nullptr ? impression.pointCount : 0;
    if (count == 0 || others == 0) return 0;
    if (count > kMaxPointCap) return -1;
    const int32_t probeZero = TypeZeroCount(probe);
    const int32_t impressionZero = TypeZeroCount(impression);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t from = i < probeZero ? 0 : impressionZero;
        const int32_t to = i < probeZero ? impressionZero : others;
        Nearest n = {-1, kNoDistance, kNoDistance};
        for (int32_t j = from; j < to; ++j) {
            if (!near(i, j)) continue;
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
    return count;
}

bool Anywhere(int32_t, int32_t) { return true; }

}  // namespace

int32_t RecognitionCorrespondences(const FingerFeature& probe, const FingerFeature& impression,
                                   Correspondences* out) {
    PairSelection selection(impression);
    Nearest nearest[kMaxPointCap];
    const int32_t count = NearestPoints(probe, impression, nearest, Anywhere);
    if (count < 0) return -1;
    for (int32_t i = 0; i < count; ++i) selection.Offer(i, nearest[i].j1, nearest[i].d1, nearest[i].d2);
    return selection.Finish(out);
}

int32_t GuidedCorrespondences(const FingerFeature& probe, const FingerFeature& impression, const Transform& fit,
                              int32_t distanceLimit, Correspondences* out) {
    PairSelection selection(impression);
    Nearest nearest[kMaxPointCap];
    // Where the fit puts each probe point, once.
    int64_t at[kMaxPointCap][2];
    const int32_t mapped =
        probe.points != nullptr && probe.pointCount > 0 ? std::min(probe.pointCount, kMaxPointCap) : 0;
    for (int32_t i = 0; i < mapped; ++i) {
        const FeaturePoint& p = probe.points[i];
        at[i][0] = MapPointX(fit, p.coordA, p.coordB);
        at[i][1] = MapPointY(fit, p.coordA, p.coordB);
    }
    const auto near = [&](int32_t i, int32_t j) {
        const int64_t dx = at[i][0] - impression.points[j].coordA;
        const int64_t dy = at[i][1] - impression.points[j].coordB;
        return dx * dx + dy * dy <= kGuidedReach * kGuidedReach;
    };
    const int32_t count = NearestPoints(probe, impression, nearest, near);
    if (count < 0) return -1;
    for (int32_t i = 0; i < count; ++i) {
        if (nearest[i].d1 < distanceLimit) selection.Offer(i, nearest[i].j1, nearest[i].d1, nearest[i].d2);
    }
    return selection.Finish(out);
}

void DenseCorrespondences(const FingerFeature& probe, const FingerFeature& impression, DensePairs* out) {
    out->count = 0;
    Nearest nearest[kMaxPointCap];
    const int32_t count = NearestPoints(probe, impression, nearest, Anywhere);
    // Insertion by distance (ties keep the probe's order), the farthest dropped when full.
    int32_t distance[kMaxDensePairs];
    for (int32_t i = 0; i < count; ++i) {
        const int32_t d = nearest[i].d1;
        if (nearest[i].j1 < 0 || d >= kPairDistanceLimit) continue;
        int32_t at = out->count;
        while (at > 0 && distance[at - 1] > d) --at;
        if (at >= kMaxDensePairs) continue;
        const int32_t last = out->count < kMaxDensePairs ? out->count : kMaxDensePairs - 1;
        for (int32_t m = last; m > at; --m) {
            distance[m] = distance[m - 1];
            out->pair[m][0] = out->pair[m - 1][0];
            out->pair[m][1] = out->pair[m - 1][1];
        }
        distance[at] = d;
        out->pair[at][0] = i;
        out->pair[at][1] = nearest[i].j1;
        if (out->count < kMaxDensePairs) ++out->count;
    }
}

}  // namespace fpm
