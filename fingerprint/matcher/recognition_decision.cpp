// The decision tables. Each answers from the statistics of one stage with a
// rejection code, no decision (0) or a match score.
#include "decision_limits.h"
#include "recognition.h"
#include "transform_score.h"
#include "variant.h"

namespace fpm {
namespace {

const DecisionLimits* g_limits = &kDecisionLimits;
DecisionObserver g_observer = nullptr;
void* g_observerContext = nullptr;

// The per-impression stage of chip type 1: rows by inlier count n over the
// score s, agreement a (both moved by the mode's offset) and overlap v.
int32_t ImpressionStageType1(const DecisionRecord& r) {
    const int32_t n = r.word[kDecisionInliers];
    const int32_t s = r.word[kDecisionScore];
    const int32_t a = r.word[kDecisionAgreement];
    const int32_t v = r.word[kDecisionOverlap];
    const int32_t o = r.word[kDecisionOffset];
    // An agreement far above the score means the comparison saw mostly background.
    if (int64_t{a} - s > 45) return -2001;
    const int64_t sp = int64_t{s} + o;
    const int64_t ap = int64_t{a} + o;

    int32_t result = 0;
    bool decided = false;   // a row held
    bool fallback = true;   // rows that settle their n without the fallback clear it
    switch (n) {
        case 3:
        case 4:
            decided = (sp >= 234 && v >= 111 && ap >= 234) || (sp >= 234 && ap >= 236 && v > 99);
            if (decided) result = 2031;
            break;
        case 5:
            decided = (sp >= 235 && ap >= 226 && v > 110) || (sp >= 228 && ap >= 235 && v > 110);
            if (decided) result = 2051;
            break;
        case 6:
            decided = (v > 120 && sp >= 226 && ap > 231) || (sp >= 226 && ap >= 226 && v > 155) ||
                      (sp >= 233 && ap >= 231 && v > 48);
            if (decided) result = 2061;
            break;
        case 7:
            decided = (ap >= 230 && v > 100) || (sp >= 231 && ap >= 228 && v > 110) ||
                      (sp >= 225 && ap >= 228 && v > 140);
            if (decided) result = 2071;
            break;
        case 8:
            decided = (ap >= 230 && v > 110) || (sp >= 233 && ap >= 216 && v > 103) ||
                      (sp >= 230 && ap >= 224 && v > 110) || (ap >= 219 && sp >= 228 && v > 120);
            if (decided) {
                result = 2081;
            } else if (sp >= 220) {
                result = ap >= 230 ? 2082 : 0;
                fallback = false;
            }
            break;
        case 9:
            decided = (sp >= 228 && ap >= 221 && v > 110) || (sp >= 231 && ap >= 226 && v > 103);
            if (decided) result = 2091;
            break;
        case 10:
            decided = (sp >= 218 && v >= 141 && ap > 218) || (sp >= 219 && v >= 183 && ap > 212) ||
                      (sp >= 221 && ap >= 226 && v > 110);
            if (decided) result = 2101;
            break;
        case 11:
            if (sp >= 216 && ap >= 220) {
                result = v > 110 ? 2111 : 0;
                fallback = false;
            }
            break;
        case 12:
            decided = (sp >= 226 && ap >= 209 && v > 157) || (sp >= 208 && ap >= 217 && v > 100);
            if (decided) result = 2121;
            break;
        case 13:
            if (sp >= 219 && ap >= 211) {
                result = v > 100 ? 2131 : 0;
                fallback = false;
            }
            break;
        case 14:
            result = sp >= 205 && ap > 209 ? 2141 : 0;
            fallback = false;
            break;
        case 15:
        case 16:
            if (sp >= 210 && ap >= 215) {
                result = v > 50 ? 2151 : 0;
                fallback = false;
            }
            break;
        default:
            if (n >= 17 && n <= 22) {
                decided = sp >= 181 || ap >= 181;
                if (decided) result = 2181;
            }
            break;
    }
    if (!decided && fallback) {
        const bool first = n != 8 && sp >= 234 && ap >= 233 && v >= 111;
        const bool second = sp >= 211 && ap >= 234 && v >= 121;
        // n is a small count here or the record came from outside: keep the sum in range.
        const int64_t code = int64_t{n} * 10 + 2006;
        result = (first || second) && code > 0 && code <= INT32_MAX ? static_cast<int32_t>(code) : 0;
    }
    // Strong agreement over a large overlap settles it whatever the rows said.
    if (n >= 6 && n <= (INT32_MAX - 2007) / 10 && ap >= 229 && v >= 200) result = n * 10 + 2007;
    return result;
}


// Counts beyond this read as it in per-count results.
constexpr int32_t kCountCap = 22;

template <size_t N>
int32_t FirstRow(const DecisionRow (&rows)[N], int64_t n, int64_t s, int64_t a, int64_t v, int64_t o) {
    for (const DecisionRow& row : rows) {
        if (n < row.from || n > row.to) continue;
        if ((row.score != kAny && s + o < row.score) || (row.agreement != kAny && a + o < row.agreement) ||
            (row.overlap != kAny && v < row.overlap)) {
            continue;
        }
        return static_cast<int32_t>(row.base + row.step * (n < kCountCap ? n : kCountCap));
    }
    return 0;
}

int64_t Word(const DecisionRecord& r, int32_t w) { return r.word[w]; }
// The per-impression stage of chip type 8, whose counts stop at 15.
int32_t ImpressionStageType8(const DecisionRecord& r) {
    int32_t n = r.word[kDecisionInliers];
    if (n > 15) n = 15;
    const int64_t o = r.word[kDecisionOffset];
    const int64_t sp = r.word[kDecisionScore] + o;
    const int64_t ap = r.word[kDecisionAgreement] + o;
    const int32_t v = r.word[kDecisionOverlap];
    switch (n) {
        case 3:
        case 4:
            if ((sp >= 232 && ap > 231) || (sp >= 209 && ap >= 236 && v > 56) || (ap >= 235 && v > 64)) {
                return n == 3 ? 2031 : 2041;
            }
            return 0;
        case 5:
            if (sp >= 235 || (ap >= 235 && v > 80) || (sp >= 230 && ap > 233) || (ap >= 231 && v > 100) ||
                (ap >= 225 && v > 180)) {
                return 2051;
            }
            return 0;
        default:
            // An untrusted comparison (the probe's ridges missed the
            // impression's) decides no row here: impostors of other fingers
            // reach these agreements over these overlaps too. A dense
            // comparison may still confirm it.
            if (r.word[kDecisionScore] == kUntrustedScore) return 0;
            return FirstRow(g_limits->type8Impression, n, Word(r, kDecisionScore), Word(r, kDecisionAgreement), v, o);
    }
}

// Stage 1, before stage 2: a comparison too weak to decide on. An untrusted
// score can pass no row of stage 2, and below 10 inliers no dense comparison
// follows; nothing compared at all proves nothing. A score above 255 needs
// nearly every compared pixel empty in both bit images (a faint print binarised
// at a fixed level): the images agree on background, which with few inliers
// proves nothing either.
int32_t ImpressionPrecheck(const DecisionRecord& r) {
    if (r.word[kDecisionScore] == kUntrustedScore && r.word[kDecisionInliers] < 10) return -1001;
    if (r.word[kDecisionOverlap] <= 0) return -1002;
    if (r.word[kDecisionScore] > g_limits->emptyScore && r.word[kDecisionInliers] < g_limits->emptyInliers) {
        return -1003;
    }
    return 0;
}

// Stage 6: the dense pairing must confirm the fit with at least its inliers.
int32_t DenseCheck(const DecisionRecord& r) {
    return r.word[kDecisionDenseInliers] < r.word[kDecisionInliers] ? -6001 : 0;
}

// Stage 3, the combined evidence of impressions that matched alone nowhere:
// evidence of few inliers each is refused; rows by the evidence count over the
// combined value (in the score's place).
int32_t CombinedStage(const DecisionRecord& r) {
    const int64_t e = Word(r, kDecisionEvidence);
    const int64_t sum = Word(r, kDecisionInlierSum);
    if (sum < Word(r, kDecisionLimitB) * e) return -3002;
    // The combined value adds the best evidence score to what the counts give;
    // a best score above the empty limit is background agreement (see stage 1).
    if (Word(r, kDecisionCombined) - (sum * sum + e * e * e) * 256 / 10000 > g_limits->emptyScore) return -3004;
    if (Word(r, kDecisionAgreement) - Word(r, kDecisionScore) > Word(r, kDecisionLimitA) &&
        Word(r, kDecisionScore) != kUntrustedScore) {
        return -3003;
    }
    return FirstRow(g_limits->combined, e, Word(r, kDecisionCombined), kAny, kAny, Word(r, kDecisionOffset));
}

// Stage 4 (the 88 x 104 sensor): the evidence count over the best candidate's
// agreement and overlap.
int32_t CombinedOverlapStage(const DecisionRecord& r) {
    const int64_t e = Word(r, kDecisionEvidence);
    if (Word(r, kDecisionInlierSum) < Word(r, kDecisionLimitB) * e) return -4002;
    return FirstRow(g_limits->combinedOverlap, e, kAny, Word(r, kDecisionAgreement), Word(r, kDecisionOverlap),
                    Word(r, kDecisionOffset));
}

// Stage 5: the best dense comparison of the recognition.
int32_t BestDenseStage(const DecisionRecord& r) {
    if (Word(r, kDecisionDenseInliers) < Word(r, kDecisionInliers)) return -5002;
    return FirstRow(g_limits->bestDense, Word(r, kDecisionDenseInliers), Word(r, kDecisionDenseScore),
                    Word(r, kDecisionDenseAgreement), Word(r, kDecisionDenseOverlap), Word(r, kDecisionOffset));
}

// Stage 7: rows by dense inliers over the dense agreement and overlap; stage 8:
// many dense inliers over a large overlap, whatever they agree.
int32_t DenseStage(int32_t stage, const DecisionRecord& r) {
    const int64_t m = Word(r, kDecisionDenseInliers);
    const int64_t s = Word(r, kDecisionDenseScore), a = Word(r, kDecisionDenseAgreement);
    const int64_t v = Word(r, kDecisionDenseOverlap), o = Word(r, kDecisionOffset);
    if (stage == 6) return DenseCheck(r);
    if (stage == 7) return FirstRow(g_limits->denseAgreement, m, s, a, v, o);
    return FirstRow(g_limits->denseOverlap, m, s, a, v, o);
}

constexpr int32_t kFinalMinQuality = 16;

int32_t Decide(int32_t chipType, int32_t stage, const DecisionRecord& record) {
    const int32_t tables = DecisionTablesOf(chipType);
    if (tables < 0) return 0;
    const int64_t key = int64_t{tables} * 1000 + stage;
    switch (key) {
        case 1002:
            return ImpressionStageType1(record);
        case 8002:
            return ImpressionStageType8(record);
        default:
            break;
    }
    switch (stage) {
        case 1: return ImpressionPrecheck(record);
        case 3: return CombinedStage(record);
        case 4: return CombinedOverlapStage(record);
        case 5: return BestDenseStage(record);
        case 6:
        case 7:
        case 8: return DenseStage(stage, record);
        default: return 0;
    }
}

}  // namespace

// The limits below (all but each row's count range where it is not a limit,
// and the base and step that name its results) are fp_derive_limits' output
// over the records of set-a in testdata (tools/fp_limits/derive.sh): no
// impostor of set-a, clean or at half or double contrast, passes them.
const DecisionLimits kDecisionLimits = {
    254, 10,
    {{6, 7, 172, 163, kAny, 2001, 10},
     {6, 7, kAny, 193, 229, 2001, 10},
     {8, 9, 135, 0, kAny, 2001, 10},
     {8, 9, kAny, 193, 229, 2001, 10},
     {10, 15, 135, 0, kAny, 2001, 10},
     {10, 15, kAny, 193, 229, 2001, 10}},
    {{3, 4, 180, kAny, kAny, 3001, 10},
     {5, kMaxImpressions, 263, kAny, kAny, 3001, 10}},
    {{3, kMaxImpressions, kAny, 197, 195, 4001, 10}},
    {{7, 9, 135, 0, kAny, 5001, 10},
     {10, kMaxDensePairs, kAny, 211, kAny, 5001, 10}},
    {{11, 13, kAny, 211, 0, 7001, 10},
     {14, 19, kAny, 193, 0, 7001, 10},
     {20, kMaxDensePairs, kAny, 193, kAny, 7001, 10}},
    {{16, kMaxDensePairs, kAny, kAny, 150, 8001, 10}},
    {{5, 22, 143, 207, kAny, 900, 1},
     {5, 22, kAny, 211, 0, 900, 1}},
};

void UseDecisionLimits(const DecisionLimits* limits) { g_limits = limits != nullptr ? limits : &kDecisionLimits; }

void ObserveDecisions(DecisionObserver observer, void* context) {
    g_observer = observer;
    g_observerContext = context;
}

int32_t VerifyDecisionFinal(const DecisionRecord& record, int32_t probeQuality) {
    const int32_t n = record.word[kDecisionInliers];
    const int32_t result = n < 5 || n > 22 || probeQuality < kFinalMinQuality
                               ? 0
                               : FirstRow(g_limits->final, n, Word(record, kDecisionScore),
                                          Word(record, kDecisionAgreement), Word(record, kDecisionOverlap),
                                          Word(record, kDecisionOffset));
    if (g_observer != nullptr) g_observer(g_observerContext, 0, kFinalStage, record, result);
    return result;
}

void ResetDecisionRecord(DecisionRecord* record) {
    for (int32_t& w : record->word) w = kNotMeasured;
}

int32_t VerifyDecision(int32_t chipType, int32_t stage, const DecisionRecord& record) {
    const int32_t result = Decide(chipType, stage, record);
    if (g_observer != nullptr) g_observer(g_observerContext, chipType, stage, record, result);
    return result;
}

}  // namespace fpm
