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
    // The combined evidence (stage 3): impressions, inlier sum, combined value.
    kDecisionEvidence = 2,
    kDecisionInlierSum = 3,
    kDecisionCombined = 4,
    // The dense comparison of the impression (stages 6 to 8), or the best one
    // of the recognition (stage 5): inliers, score, agreement, overlap, pairs.
    kDecisionDenseInliers = 5,
    kDecisionDenseScore = 6,
    kDecisionDenseAgreement = 7,
    kDecisionDenseOverlap = 8,
    kDecisionDensePairs = 9,
    // The impression's probe ridge over impression valley, per 256 compared pixels.
    kDecisionProbeOnly = 10,
    kDecisionLimitA = 11,   // the recognition mode's two statistics limits
    kDecisionLimitB = 12,
    kDecisionOffset = 13,   // the mode's offset o, added to scores and agreements
    kDecisionCoverage = 14,
    kDecisionInliers = 18,  // the impression being compared: n, s, a, v
    kDecisionScore = 19,
    kDecisionAgreement = 20,
    kDecisionOverlap = 21,
    kDecisionQuality = 22,  // the probe's
};

// Every word kNotMeasured.
void ResetDecisionRecord(DecisionRecord* record);

// A negative rejection code, 0 (no decision) or a positive match score, by
// the key chipType x 1000 + stage. Keys without a table give 0.
int32_t VerifyDecision(int32_t chipType, int32_t stage, const DecisionRecord& record);

// The last decision over the combined record (the best candidate's n, s, a, v
// in words 18 to 21): answers only for 5 to 22 inliers, else 0.
int32_t VerifyDecisionFinal(const DecisionRecord& record, int32_t probeQuality);

// The recognition's own pairing of probe points (pair[k][0]) with impression
// points (pair[k][1]): points meet only points of their own type, a pair is
// passed over once its descriptors' first 8 or 16 bytes differ in more than
// 23 or 45 bits, candidates below the distance limit compete for their
// impression pixel, and FindCorrespondences' rule keeps at most 22 pairs.
// Gives the number of pairs, or -1 for a probe of more points than any
// extraction gives.
int32_t RecognitionCorrespondences(const FingerFeature& probe, const FingerFeature& impression,
                                   Correspondences* out);

// The same pairing once a first fit has placed the probe: each probe point
// meets only impression points within 3 pixels of where `fit` maps it, and a
// pair is kept only below `distanceLimit`.
int32_t GuidedCorrespondences(const FingerFeature& probe, const FingerFeature& impression, const Transform& fit,
                              int32_t distanceLimit, Correspondences* out);

// The dense comparison's pairing: every probe point with its nearest
// impression point of its own type below the distance limit (one per
// impression pixel, the nearer wins), the nearest first, at most 198.
constexpr int32_t kMaxDensePairs = 198;
struct DensePairs {
    int32_t count;
    int32_t pair[kMaxDensePairs][2];  // probe point, impression point
};
void DenseCorrespondences(const FingerFeature& probe, const FingerFeature& impression, DensePairs* out);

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

// What comparing the probe with one impression measured (a value that
// was not measured is kNotMeasured).
struct Comparison {
    int32_t inliers = 0;
    int32_t score = 0;  // 0 when nothing was compared
    int32_t agreement = kNotMeasured;
    int32_t overlap = kNotMeasured;
    int32_t probeOnly = kNotMeasured;  // per 256 compared pixels
    Transform fit = {0, 0, 0, 0, 0, 0};
    bool compared = false;
};

// The dense comparison's figures.
struct DenseComparison {
    int32_t pairs = 0;
    int32_t inliers = 0;
    int32_t score = kNotMeasured;
    int32_t agreement = kNotMeasured;
    int32_t overlap = kNotMeasured;
};

// Pairs the probe with the impression, fits the transform from the probe
// into it with 5 pairs or more, and compares them under it with 5 inliers or
// more. 0, or 0x80000004.
int32_t CompareImpression(const FingerFeature& probe, const FingerFeature& impression, const FingerTemplate& t,
                          Comparison* out);
// The dense comparison: the fit from the triples of the 22 nearest of up to
// 198 pairs, its inliers counted over all of them, the comparison under it.
// 0, or 0x80000004.
int32_t CompareDense(const FingerFeature& probe, const FingerFeature& impression, const FingerTemplate& t,
                     DenseComparison* out);

// What a recognition tells the study that follows it.
struct StudyLink {
    int32_t slot;
    Transform toImpression;  // the probe into the impression
};
struct StudyRecord {
    StudyLink links[kMaxImpressions];  // matched impressions that are not stitched
    int32_t linkCount;
    int32_t anchorLinked;  // a stitched impression matched
    int32_t matchedSlot;   // the best-matched impression, -1 for none
    int32_t bestOverlap;
    Transform bestTransform;  // the probe into the matched impression
    int32_t anchorOverlap;
    Transform anchorTransform;  // the probe into the anchor's frame
    int32_t matched;
    int32_t studyAllowed;
};
void ResetStudyRecord(StudyRecord* study);

// The recognition modes' stage switches and the limits they hand the decisions.
struct RecognitionMode {
    bool stage3;
    bool stage4;
    bool stage5;  // and the final decision
    int32_t limitA;
    int32_t limitB;
    int32_t offset;
};
RecognitionMode ModeOf(int32_t mode);
// Whether recognition records every match for the study (1) or stops at the first (0).
int32_t CollectSwitch(int32_t studyFlag);

// Compares the probe with every impression of the template. 0 with *result
// the packed result r (or unwritten for a chip type recognition passes over);
// 0x80000001 or 0x80000002 from the live-value gate; 0x80000002 for a null
// argument; 0x80000006 for a probe without points (r = -(L x 256));
// 0x80000004 when a work image cannot be allocated (r unwritten). Raises
// hit counts, tailWord0 and reorders the search order as it goes.
int32_t fingerFeatureRecognition(int32_t* result, const FingerFeature* probe, FingerTemplate* t, int32_t mode,
                                 int32_t studyFlag, StudyRecord* study, const int32_t* liveValue);

// Lets the template learn the probe as the study record says. out[0] the
// count of the update (0 nothing, 1 appended, 2 to 4 a replacement), out[1]
// the slot learnt or -1. 0; 0x80000002 for a null argument; 0x80000004 with
// the template as it was.
int32_t studyFingerTemplate(FingerTemplate* t, const FingerFeature* probe, const StudyRecord* study,
                            int32_t out[2], int32_t replaceAllowed);

}  // namespace fpm

#endif
