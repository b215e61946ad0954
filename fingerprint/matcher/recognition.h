// Recognition of a probe against one enrolled impression: the transform fit
// that also weighs point directions and triangle shape, and the decisions
// that turn a comparison's statistics into a match score.
#ifndef FPM_RECOGNITION_H
#define FPM_RECOGNITION_H

#include <cstdint>

#include "point_match.h"
#include "records.h"
#include "transform.h"
#include "transform_score.h"

namespace fpm {

// The words of the record the decisions read; -1000 where nothing was measured.
constexpr int32_t kDecisionWords = 32;
constexpr int32_t kNotMeasured = -1000;
struct DecisionRecord {
    int32_t word[kDecisionWords];
};
enum DecisionWord : int32_t {
    kDecisionStart = 0,
    kDecisionLimitA = 11,   // the recognition mode's two statistics limits
    kDecisionLimitB = 12,
    kDecisionOffset = 13,   // the mode's offset o, added to scores and agreements
    kDecisionCoverage = 14,
    kDecisionInliers = 18,  // the impression being compared: n, s, a, v
    kDecisionScore = 19,
    kDecisionAgreement = 20,
    kDecisionOverlap = 21,
};

// Every word kNotMeasured.
void ResetDecisionRecord(DecisionRecord* record);

// A negative rejection code, 0 (no decision) or a positive match score, by
// the key chipType x 1000 + stage. Keys without a table give 0.
int32_t VerifyDecision(int32_t chipType, int32_t stage, const DecisionRecord& record);

// The recognition's own pairing of probe points (pair[k][0]) with impression
// points (pair[k][1]): points meet only points of their own type, a pair is
// passed over once its descriptors' first 8 or 16 bytes differ in more than
// 23 or 45 bits, candidates below the distance limit compete for their
// impression pixel, and FindCorrespondences' rule keeps at most 22 pairs.
// Gives the number of pairs, or -1 for a probe of more points than any
// extraction gives.
int32_t RecognitionCorrespondences(const FingerFeature& probe, const FingerFeature& impression,
                                   Correspondences* out);

// Point pair i with the directions of its two points (probe first).
struct DirectedPair {
    PointPair at;
    int32_t probeDirection;
    int32_t impressionDirection;
};

// The transform from the probe into the impression on which most pairs agree,
// among the exact affine maps of triples whose pairs turn alike (within half
// a radian of their mean turn) and whose triangles keep their shape (squared
// sides within 5 : 6), that are near a rotation and of plausible scale, with
// at least `minInliers` inliers. Gives the inlier count (0 with the zero
// transform and kNoFitError when nothing wins); `inliers` gets one flag per pair.
int32_t RecognitionFit(const DirectedPair* pairs, int32_t count, Transform* out, int32_t* meanError,
                       uint8_t inliers[kMaxPairs], int32_t minInliers = 3);

// The statistics of one comparison: word 3 the inlier count (the caller's),
// then what RecognitionCompare measured.
enum StatsWord : int32_t {
    kStatsInliers = 3,
    kStatsScore = 4,
    kStatsAgreement = 5,
    kStatsOverlap = 6,
    kStatsProbeOnly = 7,   // probe ridge over impression valley
    kStatsWholeAgreement = 8,
    kStatsCompared = 9,    // 65,536 when anything was compared
};
struct RecognitionStats {
    int32_t word[10];
};

// The inlier pairs of a fit: the impression's point index, or -1, and the
// probe point's (coordA, coordB) of the same pair.
struct InlierPairs {
    int32_t flag[kMaxPairs];
    int32_t coord[kMaxPairs][2];
};

// Compares the probe's bit image, warped through `t` (probe into impression)
// under its own mask, with the impression's. Writes the score (0 when the
// probe does not reach the impression's frame, kUntrustedScore when too few
// ridges meet) to *score and stats' word 4, and the other statistics.
// 0, or kErrNoMemory with the score void.
int32_t RecognitionCompare(const CoreMat* probeBits, const CoreMat* impressionBits, const Transform& t,
                           const FingerFeature& probe, const InlierPairs& inliers, int32_t probeQuality,
                           RecognitionStats* stats, const ScoreParams& params, int32_t* score);

// The liveness level 0 to 3 of a probe from its GSC value g, weighed against
// the values the template's impressions were enrolled with.
int32_t LivenessLevel(const FingerTemplate& t, int32_t g);

// Reorders the template's search order: stitched impressions before the
// others, and among alike ones the fewer hits (then the lower slot) first.
// Entries that name no held impression stay where they are.
void ReorderSearchOrder(FingerTemplate* t);

}  // namespace fpm

#endif
