// The decision limits that the tables leave to this library, as data, so that
// the program deriving them from score distributions can install the ones it
// fits on one half of the fingers and measure them on the other; and an
// observer that sees each record at the stage that reads it. Internal: neither
// is part of the wrapper's API.
#ifndef FPM_DECISION_LIMITS_H
#define FPM_DECISION_LIMITS_H

#include <cstdint>

#include "recognition.h"

namespace fpm {

// A row holds when its count lies from `from` to `to` and the score and
// agreement (both moved by the mode's offset) and the overlap reach its
// minimums (kAny: not tested); the first row that holds gives base + step x n.
constexpr int32_t kAny = -100000;
struct DecisionRow {
    int32_t from;
    int32_t to;
    int32_t score;
    int32_t agreement;
    int32_t overlap;
    int32_t base;
    int32_t step;
};

struct DecisionLimits {
    // Stage 1 and 3: a score above emptyScore with fewer than emptyInliers inliers.
    int32_t emptyScore;
    int32_t emptyInliers;
    DecisionRow type8Impression[6];  // chip type 8, stage 2, 6 to 15 inliers
    DecisionRow combined[2];         // stage 3, by evidence count over the combined value
    DecisionRow combinedOverlap[1];  // stage 4, by evidence count over agreement and overlap
    DecisionRow bestDense[2];        // stage 5, by dense inliers
    DecisionRow denseAgreement[3];   // stage 7, by dense inliers
    DecisionRow denseOverlap[1];     // stage 8, by dense inliers over overlap
    DecisionRow final[2];            // VerifyDecisionFinal, by inliers
};

// The limits the library was built with.
extern const DecisionLimits kDecisionLimits;

// The limits the decisions read from now on; nullptr restores kDecisionLimits.
// Not for concurrent recognitions.
void UseDecisionLimits(const DecisionLimits* limits);

// VerifyDecisionFinal's records reach the observer as this stage.
constexpr int32_t kFinalStage = 9;
// Called with every record a decision reads and the decision's result.
using DecisionObserver = void (*)(void* context, int32_t chipType, int32_t stage, const DecisionRecord& record,
                                  int32_t result);
// Observe the decisions from now on (nullptr stops). Not for concurrent recognitions.
void ObserveDecisions(DecisionObserver observer, void* context);

}  // namespace fpm

#endif
