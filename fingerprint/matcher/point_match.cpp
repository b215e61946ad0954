/*
 * Pairs the points of two impressions by the Hamming distance between their descriptors, then fits
 * the Q8 affine transform that most pairs agree with. FindCorrespondences finds each
 * first-impression point's nearest and second-nearest neighbour and offers them to PairSelection,
 * which keeps at most 22 unambiguous pairs. FitTransform builds a proposal from every triple with
 * SolveTriple, drops implausible scales, and lets FitChoice keep the one with the most inliers.
 */
#include "point_match.h"

#include <cstring>
#include <initializer_list>

namespace fpm {
namespace {

// Two second-impression points this close (squared, in 1/256 pixel) share a place.
constexpr int64_t kSamePlace = 65536;
// Inlier tolerance: 640 units (2.5 pixels) on each axis, and a squared
// distance that shifted right by 14 is at most 24.
constexpr int64_t kAxisTolerance = 640;
// sq >> 14 <= 24 holds exactly when sq < 25 * 16384 = 409600 = 640^2, so the squared test is a
// circle of 2.5 pixels inside the axis box.
constexpr int64_t kSquaredLimit = 24;
// Squared singular values allowed, in 1/65536.
constexpr int64_t kLowSquared = 163 * 256;
// 41728 / 65536 is about 0.637 and 102656 / 65536 is about 1.566; their roots give singular values
// of about 0.80 and 1.25.
constexpr int64_t kHighSquared = 401 * 256;

// Ranked worse: larger distance, then larger first-impression index.
bool RanksBelow(const PairSelection::Listed& x, const PairSelection::Listed& y) {
    return x.distance > y.distance || (x.distance == y.distance && x.a > y.a);
}

bool SamePlace(const FeaturePoint& p, const FeaturePoint& q) {
    const int64_t dx = int64_t{p.coordA} - q.coordA;
    const int64_t dy = int64_t{p.coordB} - q.coordB;
    // 65536 is 256^2, so two points less than one pixel apart count as one place.
    return dx * dx + dy * dy < kSamePlace;
}

// round(n / d) for d > 0, halves away from zero.
int64_t RoundDiv(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

// Set bits of a word without a bit-count instruction (neither target is
// built with one, and the library's call per byte dominated matching).
int32_t WordBits(uint64_t v) {
    // Each pair of bits becomes its count, then each nibble, then each byte; the multiply sums the
    // eight byte counts into the top byte.
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int32_t>((v * 0x0101010101010101u) >> 56);
}

}  // namespace

int32_t DescriptorBits(const FeaturePoint& p, const FeaturePoint& q, int32_t from, int32_t to) {
    int32_t bits = 0;
    int32_t i = from;
    // memcpy reads 8 unaligned bytes at a time and the tail goes byte by byte, so a 20-byte range
    // takes two words and four bytes.
    for (; i + 8 <= to; i += 8) {
        uint64_t a = 0, b = 0;
        std::memcpy(&a, p.descriptor + i, 8);
        std::memcpy(&b, q.descriptor + i, 8);
        bits += WordBits(a ^ b);
    }
    for (; i < to; ++i) bits += WordBits(static_cast<uint64_t>(p.descriptor[i] ^ q.descriptor[i]));
    return bits;
}

int32_t DescriptorDistance(const FeaturePoint& p, const FeaturePoint& q) { return DescriptorBits(p, q, 0, kDescriptorBytes); }

PairSelection::PairSelection(const FingerFeature& second) : second_(second) {}

void PairSelection::Offer(int32_t a, int32_t b, int32_t d1, int32_t d2) {
    // Clearly the nearest: d1 below 0.9 of d2.
    if (d1 >= kPairDistanceLimit || b < 0 || 40 * d1 >= 36 * d2) return;
    const Listed candidate = {a, b, d1};
    const FeaturePoint& place = second_.points[b];
    int32_t taken = -1;
    bool metNear = false;
    // Among the listed pairs at the candidate's place, the first one that is farther is
    // overwritten. Later farther ones are removed by shifting the list down, with k staying put. A
    // pair that is no farther, met before any overwrite, drops the candidate.
    for (int32_t k = 0; k < listed_;) {
        if (!SamePlace(second_.points[list_[k].b], place)) {
            ++k;
            continue;
        }
        metNear = true;
        if (list_[k].distance > candidate.distance) {
            if (taken < 0) {
                list_[k] = candidate;
                taken = k++;
            } else {
                for (int32_t m = k; m + 1 < listed_; ++m) list_[m] = list_[m + 1];
                --listed_;
            }
        } else if (taken < 0) {
            return;
        } else {
            ++k;
        }
    }
    if (metNear) return;
    if (listed_ < kMaxPairs) {
        list_[listed_++] = candidate;
        return;
    }
    // When the list is full, the worst entry (ties go to the larger first-impression index) is
    // replaced only by a strictly nearer candidate.
    int32_t worst = 0;
    for (int32_t k = 1; k < listed_; ++k) {
        if (RanksBelow(list_[k], list_[worst])) worst = k;
    }
    if (candidate.distance < list_[worst].distance) list_[worst] = candidate;
}

int32_t PairSelection::Finish(Correspondences* out) const {
    for (int32_t k = 0; k < kMaxPairs; ++k) {
        out->pair[k][0] = k < listed_ ? list_[k].a : -1;
        out->pair[k][1] = k < listed_ ? list_[k].b : -1;
    }
    return listed_;
}

int32_t FindCorrespondences(const FingerFeature& first, const FingerFeature& second, Correspondences* out) {
    PairSelection selection(second);
    for (int32_t i = 0; i < first.pointCount; ++i) {
        int32_t d1 = kNoDistance;
        int32_t d2 = kNoDistance;
        int32_t j1 = -1;
        for (int32_t j = 0; j < second.pointCount; ++j) {
            const int32_t d = DescriptorDistance(first.points[i], second.points[j]);
            // Strict comparisons keep the first of several equally near points in j1 and put the
            // equal distance in d2, so Offer's ratio test refuses it.
            if (d < d1) {
                d2 = d1;
                d1 = d;
                j1 = j;
            } else if (d < d2) {
                d2 = d;
            }
        }
        selection.Offer(i, j1, d1, d2);
    }
    return selection.Finish(out);
}

bool PlausibleScale(const Transform& t) {
    // A coefficient beyond 4 times 256 alone means a scale above 1.25.
    for (int32_t v : {t.a, t.b, t.c, t.d}) {
        if (v > 1024 || v < -1024) return false;
    }
    // The squared singular values are the roots of x^2 - S x + D^2 with
    // S = a^2 + b^2 + c^2 + d^2 and D = a d - b c; both lie in [lo, hi] when
    // the quadratic is not negative at either end and its vertex lies between.
    const int64_t s = int64_t{t.a} * t.a + int64_t{t.b} * t.b + int64_t{t.c} * t.c + int64_t{t.d} * t.d;
    const int64_t det = int64_t{t.a} * t.d - int64_t{t.b} * t.c;
    const int64_t d2 = det * det;
    auto at = [&](int64_t x) { return x * x - s * x + d2; };
    // For the identity, a = d = 256 gives s = 131072 and D^2 = 2^32, so both roots are 65536. s
    // lies in [83456, 205312] and at(lo) and at(hi) are squares, so the identity passes.
    return s >= 2 * kLowSquared && s <= 2 * kHighSquared && at(kLowSquared) >= 0 && at(kHighSquared) >= 0;
}

bool SolveTriple(const PointPair& p0, const PointPair& p1, const PointPair& p2, Transform* out) {
    // The affine map of the three sources onto their targets.
    const int64_t x1 = int64_t{p1.sx} - p0.sx, y1 = int64_t{p1.sy} - p0.sy;
    const int64_t x2 = int64_t{p2.sx} - p0.sx, y2 = int64_t{p2.sy} - p0.sy;
    const int64_t det = x1 * y2 - x2 * y1;
    if (det == 0) return false;
    const int64_t u1 = int64_t{p1.tx} - p0.tx, u2 = int64_t{p2.tx} - p0.tx;
    const int64_t v1 = int64_t{p1.ty} - p0.ty, v2 = int64_t{p2.ty} - p0.ty;
    const int64_t num[4] = {u1 * y2 - u2 * y1, x1 * u2 - x2 * u1, v1 * y2 - v2 * y1, x1 * v2 - x2 * v1};
    const int64_t sign = det < 0 ? -1 : 1;
    int64_t coef[4];
    for (int m = 0; m < 4; ++m) {
        // Cramer's rule on the differences from p0, scaled by 256 into Q8. Both sides are
        // multiplied by det's sign because RoundDiv needs a positive divisor.
        coef[m] = RoundDiv(256 * num[m] * sign, det * sign);
        if (coef[m] > 1024 || coef[m] < -1024) return false;  // no plausible scale
    }
    Transform t;
    t.a = static_cast<int32_t>(coef[0]);
    t.b = static_cast<int32_t>(coef[1]);
    t.c = static_cast<int32_t>(coef[2]);
    t.d = static_cast<int32_t>(coef[3]);
    // The translation makes p0's source land on p0's target through the 2 x 2 part shifted right
    // by 8.
    t.tx = static_cast<int32_t>(p0.tx - ((t.a * int64_t{p0.sx} + t.b * int64_t{p0.sy}) >> 8));
    t.ty = static_cast<int32_t>(p0.ty - ((t.c * int64_t{p0.sx} + t.d * int64_t{p0.sy}) >> 8));
    *out = t;
    return true;
}

int32_t CountInliers(const Transform& t, const PointPair* pairs, int32_t count, uint8_t flags[kMaxPairs],
                     int64_t* squaredSum) {
    int32_t n = 0;
    int64_t sum = 0;
    for (int32_t m = 0; m < count; ++m) {
        const int64_t dx = MapPointX(t, pairs[m].sx, pairs[m].sy) - pairs[m].tx;
        const int64_t dy = MapPointY(t, pairs[m].sx, pairs[m].sy) - pairs[m].ty;
        const int64_t sq = dx * dx + dy * dy;
        // Both axes must lie strictly within 640. dx = dy = 500 passes them but gives sq = 500000,
        // and 500000 >> 14 = 30 exceeds 24, so the pair is out.
        const bool in = dx < kAxisTolerance && dx > -kAxisTolerance && dy < kAxisTolerance &&
                        dy > -kAxisTolerance && (sq >> 14) <= kSquaredLimit;
        flags[m] = in ? 1 : 0;
        if (in) {
            ++n;
            sum += sq;
        }
    }
    *squaredSum = sum;
    return n;
}

FitChoice::FitChoice(uint8_t inliers[kMaxPairs]) : inliers_(inliers) {
    for (int32_t k = 0; k < kMaxPairs; ++k) inliers_[k] = 0;
}

void FitChoice::Offer(const Transform& t, const PointPair* pairs, int32_t count, int32_t minInliers) {
    uint8_t flags[kMaxPairs];
    int64_t sum = 0;
    const int32_t n = CountInliers(t, pairs, count, flags, &sum);
    if (n == 0 || n < minInliers) return;
    // A rounded mean: a sum of 1000 over 3 inliers gives (1000 + 1) / 3 = 333.
    const int64_t error = (sum + n / 2) / n;
    // Strict comparisons let the earliest proposal win a full tie of count and error.
    if (n > count_ || (n == count_ && error < error_)) {
        best_ = t;
        count_ = n;
        error_ = error;
        for (int32_t m = 0; m < count; ++m) inliers_[m] = flags[m];
    }
}

int32_t FitChoice::Finish(Transform* out, int32_t* meanError) const {
    *out = best_;
    *meanError = static_cast<int32_t>(error_);
    return count_;
}

int32_t FitTransform(const PointPair* pairs, int32_t count, Transform* out, int32_t* meanError,
                     uint8_t inliers[kMaxPairs]) {
    // At 22 pairs there are 1540 triples, each checked against every pair. With fewer than three
    // pairs no triple exists, and Finish gives 0, the zero transform and kNoFitError.
    if (count > kMaxPairs) count = kMaxPairs;
    FitChoice choice(inliers);
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t j = i + 1; j < count; ++j) {
            for (int32_t k = j + 1; k < count; ++k) {
                Transform t;
                if (SolveTriple(pairs[i], pairs[j], pairs[k], &t) && PlausibleScale(t)) {
                    choice.Offer(t, pairs, count, 1);
                }
            }
        }
    }
    return choice.Finish(out, meanError);
}

}  // namespace fpm
