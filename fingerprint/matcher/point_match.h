// Pairing the points of two impressions by their descriptors, and the Q8
// transform on which most pairs agree.
#ifndef FPM_POINT_MATCH_H
#define FPM_POINT_MATCH_H

#include <cstdint>

#include "records.h"
#include "transform.h"

namespace fpm {

constexpr int32_t kMaxPairs = 22;
// A pair's nearest descriptor distance must stay below this many bits.
constexpr int32_t kPairDistanceLimit = 76;
// FitTransform's mean error when no proposal has an inlier.
constexpr int32_t kNoFitError = 1638400;

// Pairs {index in the first impression, index in the second}; used pairs come
// first, the rest are {-1, -1}.
struct Correspondences {
    int32_t pair[kMaxPairs][2];
};

// Bits that differ between two points' 24 descriptor bytes.
int32_t DescriptorDistance(const FeaturePoint& p, const FeaturePoint& q);
// Bits that differ between two points' descriptor bytes from `from` to before `to`.
int32_t DescriptorBits(const FeaturePoint& p, const FeaturePoint& q, int32_t from, int32_t to);

// Descriptor distance that stands for "no point".
constexpr int32_t kNoDistance = kDescriptorBytes * 8;

// The pairing rule of FindCorrespondences: offered a point a of the first
// impression with its nearest point b of the second (distance d1, the second
// nearest at d2), keeps the pair when d1 is below the limit and clearly below
// d2, one pair per place of the second impression (the nearer wins), and the
// 22 best by distance.
class PairSelection {
public:
    struct Listed {
        int32_t a;
        int32_t b;
        int32_t distance;
    };
    explicit PairSelection(const FingerFeature& second);
    void Offer(int32_t a, int32_t b, int32_t d1, int32_t d2);
    // The kept pairs, then {-1, -1}; gives their number.
    int32_t Finish(Correspondences* out) const;

private:
    const FingerFeature& second_;
    Listed list_[kMaxPairs];
    int32_t listed_ = 0;
};

// Pairs each point of `first` with its nearest point of `second` when that is
// clearly nearer than the second nearest, at most 22 pairs, one per place of
// the second impression. Gives the number of used pairs.
int32_t FindCorrespondences(const FingerFeature& first, const FingerFeature& second, Correspondences* out);

// Source and target point of pair i in 1/256 pixel (coordA, coordB).
struct PointPair {
    int32_t sx;
    int32_t sy;
    int32_t tx;
    int32_t ty;
};

// The transform mapping sources onto targets that most pairs agree with
// (within 2.5 pixels), among those proposed by every triple of pairs and of
// scale about 0.80 to 1.25. `inliers` gets one flag per pair; gives their
// number. No inlier: the zero transform and kNoFitError.
int32_t FitTransform(const PointPair* pairs, int32_t count, Transform* out, int32_t* meanError,
                     uint8_t inliers[kMaxPairs]);

// The exact affine Q8 map of three sources onto their targets (64-bit
// solution); false for a collinear triple or a coefficient beyond 4 x 256.
bool SolveTriple(const PointPair& p0, const PointPair& p1, const PointPair& p2, Transform* out);
// Pairs whose mapped source lies within 2.5 pixels of its target on each axis
// and whose squared distance is below 640^2: one flag per pair, the sum of
// the inliers' squared distances, and their number.
int32_t CountInliers(const Transform& t, const PointPair* pairs, int32_t count, uint8_t flags[kMaxPairs],
                     int64_t* squaredSum);

// The winning proposal of a transform fit: the one with the most inliers,
// ties to the smaller rounded mean squared error; the zero transform and
// kNoFitError while none has won.
class FitChoice {
public:
    // `inliers` (22 flags) is cleared now and gets the winner's flags.
    explicit FitChoice(uint8_t inliers[kMaxPairs]);
    // Counts t's inliers among the pairs; t competes with at least `minInliers` (and one).
    void Offer(const Transform& t, const PointPair* pairs, int32_t count, int32_t minInliers);
    // The winner and its mean error; gives its inlier count.
    int32_t Finish(Transform* out, int32_t* meanError) const;

private:
    uint8_t* inliers_;
    Transform best_ = {0, 0, 0, 0, 0, 0};
    int32_t count_ = 0;
    int64_t error_ = kNoFitError;
};

// Whether the 2 x 2 part of a Q8 transform has both squared singular values
// from 163 x 256 to 401 x 256 (in 1/65536).
bool PlausibleScale(const Transform& t);

}  // namespace fpm

#endif
