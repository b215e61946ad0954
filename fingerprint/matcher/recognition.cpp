// Recognition of a probe against one enrolled template: each impression in
// search order is paired, fitted, compared and decided on; what matched is
// kept for the study that follows.
#include <algorithm>

#include "cpl.h"
#include "records.h"
#include "recognition.h"
#include "params.h"
#include "registration.h"
#include "stitch.h"
#include "variant.h"

namespace fpm {
namespace {

// With fewer correspondences than this, CompareImpression does not fit at all: the comparison
// stays empty, with 0 inliers and nothing compared.
constexpr int32_t kMinPairs = 5;
// A fit with fewer inliers than this is recorded but never compared, so it reaches no
// per-impression decision.
constexpr int32_t kMinInliers = 5;
// An impression gives evidence with this score or this many inliers.
constexpr int32_t kEvidenceScore = 210;
constexpr int32_t kEvidenceInliers = 8;
// The dense comparison runs from this many inliers on.
constexpr int32_t kDenseInliers = 10;
// Without a match, this much evidence lets the combined stages decide.
constexpr int32_t kCombinedEvidence = 3;
// Added to a positive final decision value before MatchResult turns it into the result.
constexpr int32_t kFinalBonus = 30;
// MatchResult gives the score as a percentage of this. For example, score 5000 at level 1 gives 25
// + 256 = 281.
constexpr int32_t kScoreScale = 20000;
// A probe of exactly this quality was refused by the preprocessor's rating.
constexpr int32_t kRefusedQuality = 6;
// What a probe needs to be learnt.
constexpr int32_t kStudyCoverage = 65;
constexpr int32_t kStudyQuality = 15;

// The guided search keeps pairs whose descriptors differ in fewer than two
// sevenths of the bits they carry (20-byte descriptors carry 160 bits, 24-byte
// ones 192); with a looser limit, chance pairs near a chance fit join the fits
// of impostors.
int32_t GuidedDistanceLimit(int32_t chipType) { return (UsesVariantA(chipType) ? 192 : 160) * 2 / 7; }

// The fit of the first `count` (at most 22) of the index pairs {probe point,
// impression point}; `pairs` gets the directed pairs. Gives the inlier count.
int32_t FitIndexPairs(const FingerFeature& probe, const FingerFeature& impression, const int32_t (*index)[2],
                      int32_t count, DirectedPair pairs[kMaxPairs], Transform* fit, uint8_t flags[kMaxPairs]) {
    // Each index row is {probe point, impression point}. The pair takes both points' coordinates,
    // probe first, and both directions.
    for (int32_t k = 0; k < count; ++k) {
        const FeaturePoint& p = probe.points[index[k][0]];
        const FeaturePoint& q = impression.points[index[k][1]];
        pairs[k] = {{p.coordA, p.coordB, q.coordA, q.coordB}, p.direction, q.direction};
    }
    // The fit's error is computed but not passed on. Only the inlier count returns, and flags
    // marks each inlier pair.
    int32_t error = 0;
    return RecognitionFit(pairs, count, fit, &error, flags);
}

// Compares under `fit` with the fit's inlier pairs (at most 22 of them).
int32_t CompareUnder(const FingerFeature& probe, const FingerFeature& impression, const FingerTemplate& t,
                     const Transform& fit, const InlierPairs& inliers, int32_t inlierCount, Comparison* out) {
    // The statistics start at zero, with only the inlier count seeded for the comparison to read.
    RecognitionStats stats{};
    stats.word[kStatsInliers] = inlierCount;
    const ScoreParams params = {t.familyFlagA, ScoreBorder(t.chipType), 0};
    int32_t score = 0;
    const int32_t compared = RecognitionCompare(probe.bitImage1, impression.bitImage1, fit, probe, inliers,
                                                probe.quality, &stats, params, &score);
    // On failure, out->compared stays false, so the caller gives this impression no decision.
    if (compared != kOk) return compared;
    out->inliers = inlierCount;
    out->fit = fit;
    out->compared = true;
    out->score = score;
    out->agreement = stats.word[kStatsAgreement];
    out->overlap = stats.word[kStatsOverlap];
    // N from the overlap: the probe-only count per 256 compared pixels.
    const int64_t compared256 = int64_t{stats.word[kStatsOverlap]} * probe.bitImage1->cols * probe.bitImage1->rows;
    out->probeOnly = compared256 > 0 ? static_cast<int32_t>(int64_t{stats.word[kStatsProbeOnly]} * 65536 / compared256)
                                     : 0;
    return kOk;
}

// Packs the flagged pairs in their original order: the impression point index and the pair's sx,
// sy.
void InlierPairsOf(const DirectedPair* pairs, const int32_t (*index)[2], const uint8_t* flags, int32_t count,
                   InlierPairs* out) {
    // Unused entries keep -1, so readers can tell where the packed pairs end.
    for (int32_t k = 0; k < kMaxPairs; ++k) out->flag[k] = -1;
    int32_t used = 0;
    for (int32_t k = 0; k < count && used < kMaxPairs; ++k) {
        if (flags[k] == 0) continue;
        out->flag[used] = index[k][1];
        out->coord[used][0] = pairs[k].at.sx;
        out->coord[used][1] = pairs[k].at.sy;
        ++used;
    }
}

}  // namespace

int32_t CompareImpression(const FingerFeature& probe, const FingerFeature& impression, const FingerTemplate& t,
                          Comparison* out) {
    *out = Comparison{};
    Correspondences c;
    int32_t used = RecognitionCorrespondences(probe, impression, &c);
    // Returns kOk with out->inliers at 0 and compared false, which the caller counts as neither
    // evidence nor a decision.
    if (used < kMinPairs) return kOk;
    DirectedPair pairs[kMaxPairs];
    Transform fit;
    uint8_t flags[kMaxPairs];
    int32_t n = FitIndexPairs(probe, impression, c.pair, used, pairs, &fit, flags);
    // Ridges repeat, so a point's nearest descriptor often lies across the
    // print; once a fit has placed the probe, each point looks again for its
    // partner where the fit puts it, and the better fit stands.
    if (n > 0) {
        Correspondences guided;
        const int32_t limit = GuidedDistanceLimit(t.chipType);
        // The guided search accepts descriptor distances below GuidedDistanceLimit: 54 bits for
        // variant-A chip types and 45 otherwise, after integer division.
        const int32_t usedGuided = GuidedCorrespondences(probe, impression, fit, limit, &guided);
        DirectedPair pairsGuided[kMaxPairs];
        Transform fitGuided;
        uint8_t flagsGuided[kMaxPairs];
        // Fewer than kMinPairs guided pairs count as a fit with 0 inliers, so the first fit
        // stands.
        const int32_t m = usedGuided < kMinPairs
                              ? 0
                              : FitIndexPairs(probe, impression, guided.pair, usedGuided, pairsGuided, &fitGuided,
                                              flagsGuided);
        // The guided fit must have strictly more inliers, so a tie keeps the first fit.
        if (m > n) {
            n = m;
            used = usedGuided;
            fit = fitGuided;
            c = guided;
            // Pairs, flags, index rows and count are replaced together so that InlierPairsOf reads
            // a consistent set.
            std::copy(pairsGuided, pairsGuided + kMaxPairs, pairs);
            std::copy(flagsGuided, flagsGuided + kMaxPairs, flags);
        }
    }
    // The count is recorded even when below kMinInliers, because the evidence rule in
    // fingerFeatureRecognition reads it.
    out->inliers = n;
    if (n < kMinInliers) return kOk;
    InlierPairs inliers;
    InlierPairsOf(pairs, c.pair, flags, used, &inliers);
    return CompareUnder(probe, impression, t, fit, inliers, n, out);
}

// Fits on at most the first 22 dense pairs, then counts inliers under that fit over every pair. It
// compares using the first 22 inliers found but reports the full count.
int32_t CompareDense(const FingerFeature& probe, const FingerFeature& impression, const FingerTemplate& t,
                     DenseComparison* out) {
    *out = DenseComparison{};
    DensePairs dense;
    DenseCorrespondences(probe, impression, &dense);
    out->pairs = dense.count;
    const int32_t head = dense.count < kMaxPairs ? dense.count : kMaxPairs;
    // With fewer than 3 pairs, only the pair count is reported.
    if (head < 3) return kOk;
    DirectedPair pairs[kMaxPairs];
    Transform fit;
    uint8_t flags[kMaxPairs];
    // A fit with no inliers ends here, leaving inliers, score, agreement and overlap at their
    // reset values.
    if (FitIndexPairs(probe, impression, dense.pair, head, pairs, &fit, flags) == 0) return kOk;
    // Inliers over every pair, 22 at a time; the comparison spreads the first 22.
    int32_t inliers = 0;
    InlierPairs spread;
    for (int32_t k = 0; k < kMaxPairs; ++k) spread.flag[k] = -1;
    int32_t spreadCount = 0;
    // The pairs are taken in chunks of kMaxPairs. For example, 50 pairs run as 22, 22 and 6.
    for (int32_t from = 0; from < dense.count; from += kMaxPairs) {
        const int32_t chunk = dense.count - from < kMaxPairs ? dense.count - from : kMaxPairs;
        PointPair at[kMaxPairs];
        for (int32_t k = 0; k < chunk; ++k) {
            const FeaturePoint& p = probe.points[dense.pair[from + k][0]];
            const FeaturePoint& q = impression.points[dense.pair[from + k][1]];
            at[k] = {p.coordA, p.coordB, q.coordA, q.coordB};
        }
        uint8_t in[kMaxPairs];
        int64_t sum = 0;
        inliers += CountInliers(fit, at, chunk, in, &sum);
        for (int32_t k = 0; k < chunk && spreadCount < kMaxPairs; ++k) {
            if (in[k] == 0) continue;
            spread.flag[spreadCount] = dense.pair[from + k][1];
            spread.coord[spreadCount][0] = at[k].sx;
            spread.coord[spreadCount][1] = at[k].sy;
            ++spreadCount;
        }
    }
    out->inliers = inliers;
    Comparison compared;
    // The inlier count passed here is the total over all chunks and may exceed the 22 pairs in
    // spread.
    const int32_t result = CompareUnder(probe, impression, t, fit, spread, inliers, &compared);
    if (result != kOk) return result;
    out->score = compared.score;
    out->agreement = compared.agreement;
    out->overlap = compared.overlap;
    return kOk;
}

namespace {

void PutComparison(const Comparison& c, DecisionRecord* r) {
    r->word[kDecisionInliers] = c.inliers;
    // An uncompared impression gets kNotMeasured rather than 0, so the decision stages see that no
    // score exists.
    r->word[kDecisionScore] = c.compared ? c.score : kNotMeasured;
    r->word[kDecisionAgreement] = c.agreement;
    r->word[kDecisionOverlap] = c.overlap;
    r->word[kDecisionProbeOnly] = c.probeOnly;
}

void PutDense(const DenseComparison& d, DecisionRecord* r) {
    r->word[kDecisionDensePairs] = d.pairs;
    r->word[kDecisionDenseInliers] = d.inliers;
    r->word[kDecisionDenseScore] = d.score;
    r->word[kDecisionDenseAgreement] = d.agreement;
    r->word[kDecisionDenseOverlap] = d.overlap;
}

void ClearDense(DecisionRecord* r) {
    // Marks every word from kDecisionDenseInliers to kDecisionDensePairs as not measured.
    for (int32_t w = kDecisionDenseInliers; w <= kDecisionDensePairs; ++w) r->word[w] = kNotMeasured;
}

// The per-impression decision: stage 1 may reject first; stage 2; with no
// score and enough inliers, the dense comparison's stages 6 to 8.
int32_t DecideImpression(const FingerFeature& probe, const FingerFeature& impression, const FingerTemplate& t,
                         const Comparison& c, DecisionRecord* record, DenseComparison* dense, bool* denseRan,
                         int32_t* score) {
    // The record is shared across impressions. Rewriting the comparison words and clearing the
    // dense ones keeps an earlier impression's values out of this decision.
    PutComparison(c, record);
    ClearDense(record);
    *score = VerifyDecision(t.chipType, 1, *record);
    // A negative stage-1 value is a rejection. It is returned as the score, and the caller treats
    // it as no match.
    if (*score < 0) return kOk;
    *score = VerifyDecision(t.chipType, 2, *record);
    // Stage 2 gave no score (a rejection included): enough inliers still earn the dense look.
    if (*score > 0 || c.inliers < kDenseInliers) return kOk;
    *score = 0;
    // The score was reset to 0 so that the stage loop below starts.
    const int32_t result = CompareDense(probe, impression, t, dense);
    if (result != kOk) return result;
    *denseRan = true;
    PutDense(*dense, record);
    // Stages 6, 7 and 8 run in order and stop at the first nonzero value, negative ones included.
    for (int32_t stage = 6; stage <= 8 && *score == 0; ++stage) *score = VerifyDecision(t.chipType, stage, *record);
    return kOk;
}

uint32_t RaisedCount(int32_t count) { return static_cast<uint32_t>(count) + 1u; }

// Yields null for a search-order entry outside the array or beyond the impressions held.
const FingerFeature* HeldImpression(const FingerTemplate& t, int32_t slot) {
    if (slot < 0 || slot >= kMaxImpressions || slot >= t.curTempNum) return nullptr;
    return t.pFeature[slot];
}

int32_t MatchResult(int32_t score, int32_t level) {
    return static_cast<int32_t>(int64_t{score} * 100 / kScoreScale) + level * 256;
}

// Step d: a match with impression `slot` under `fit`.
void RecordMatch(FingerTemplate* t, int32_t slot, const Comparison& c, int32_t collect, int32_t level,
                 const FingerFeature& probe, StudyRecord* study) {
    // An impression counts as stitched only when its flag is set and the template has an anchor.
    FingerFeature* f = t->pFeature[slot];
    const bool stitched = f->stitched != 0 && HasAnchor(t);
    // Stitched impressions get no link. The link list stops growing at kMaxImpressions.
    if (!stitched && study->linkCount < kMaxImpressions) {
        study->links[study->linkCount++] = {slot, c.fit};
    }
    study->matched = 1;
    if (stitched) study->anchorLinked = 1;
    // The first match is always taken, and later ones replace it only with a strictly larger
    // overlap.
    if (study->matchedSlot < 0 || c.overlap > study->bestOverlap) {
        study->bestOverlap = c.overlap;
        study->bestTransform = c.fit;
        study->matchedSlot = slot;
    }
    if (stitched && (study->anchorOverlap == kNotMeasured || c.overlap > study->anchorOverlap)) {
        study->anchorOverlap = c.overlap;
        // Composes the slot's transform to the anchor with this fit, placing the probe in the
        // anchor's frame.
        ComposeTransform(TransformToAnchor(t, slot), c.fit, &study->anchorTransform);
    }
    // Both bounds are strict, so a coverage of exactly 65 does not qualify. Level 0 never allows
    // study.
    if (collect == 1 && level != 0 && probe.coverage > kStudyCoverage && probe.quality > kStudyQuality) {
        study->studyAllowed = 1;
    }
    // Each match raises both this impression's hit count and the template's tail word.
    f->hitCount = static_cast<int32_t>(RaisedCount(f->hitCount));
    t->tailWord0 = static_cast<int32_t>(RaisedCount(t->tailWord0));
}

}  // namespace

// kNotMeasured serves as the empty overlap, so the first match or stitched match always replaces
// it.
void ResetStudyRecord(StudyRecord* study) {
    *study = StudyRecord{};
    for (StudyLink& link : study->links) link = {-1, kIdentity};
    study->matchedSlot = -1;
    study->bestOverlap = kNotMeasured;
    study->bestTransform = kIdentity;
    study->anchorOverlap = kNotMeasured;
    study->anchorTransform = kIdentity;
}

// Modes 0, 1, 2, 3 and 256 have their own settings. Any other value takes mode 0's settings except
// for the last field, which is 4.
RecognitionMode ModeOf(int32_t mode) {
    switch (mode) {
        case 0: return {true, true, true, 45, 5, 0};
        case 1: return {true, false, false, 49, 9, -2};
        case 2: return {false, false, false, 49, 13, -4};
        case 3: return {false, false, false, 49, 17, -4};
        case 256: return {true, true, true, 45, 5, 2};
        default: return {true, true, true, 45, 5, 4};
    }
}

// Any flag of 1 or more turns collection on; zero and negative values turn it off.
int32_t CollectSwitch(int32_t studyFlag) { return studyFlag >= 1 ? 1 : 0; }

int32_t fingerFeatureRecognition(int32_t* result, const FingerFeature* probe, FingerTemplate* t, int32_t mode,
                                 int32_t studyFlag, StudyRecord* study, const int32_t* liveValue) {
    if (result == nullptr || probe == nullptr || t == nullptr || study == nullptr) return kErrNull;
    const int32_t gate = LiveValueGate(t, liveValue);
    if (gate != kOk) return gate;
    // An unrecognised chip type returns kOk here, before the study record is reset or *result is
    // written.
    if (!RecognisesChipType(t->chipType)) return kOk;
    ResetStudyRecord(study);
    const RecognitionMode m = ModeOf(mode);
    const int32_t collect = CollectSwitch(studyFlag);
    const int32_t level = LivenessLevel(*t, probe->gscValue);
    // A refused probe gives -(level x 256 + 7); at level 1 that is -263.
    if (probe->quality == kRefusedQuality) {
        *result = -(level * 256 + 7);
        return kOk;
    }
    if (probe->pointCount <= 0 || probe->points == nullptr) {
        *result = -(level * 256);
        return kErrNoPoint;
    }

    DecisionRecord record;
    ResetDecisionRecord(&record);
    // These words are written once, while DecideImpression rewrites the per-impression words for
    // each candidate.
    record.word[kDecisionLimitA] = m.limitA;
    record.word[kDecisionLimitB] = m.limitB;
    record.word[kDecisionOffset] = m.offset;
    record.word[kDecisionCoverage] = probe->coverage;
    record.word[kDecisionQuality] = probe->quality;

    bool evidence[kMaxImpressions] = {};
    int32_t evidenceCount = 0;
    int64_t inlierSum = 0;
    int64_t combined = kNotMeasured;
    int32_t bestScore = 0;
    Comparison best;  // the candidate with most inliers, then the larger score
    DenseComparison bestDense;
    bool denseRan = false;
    int32_t r = 0;
    const int32_t held = t->curTempNum < kMaxImpressions ? t->curTempNum : kMaxImpressions;
    for (int32_t p = 0; p < held; ++p) {
        const int32_t slot = t->searchOrder[p];
        const FingerFeature* f = HeldImpression(*t, slot);
        if (f == nullptr || f->pointCount <= 0 || f->points == nullptr) continue;
        // The study record was reset above, so anchorLinked can only have been set by a match
        // earlier in this loop.
        if (study->anchorLinked == 1 && f->stitched != 0 &&
            (t->curTempNum >= t->maxTempNum || study->studyAllowed == 1)) {
            continue;
        }
        Comparison c;
        int32_t outcome = CompareImpression(*probe, *f, *t, &c);
        if (outcome != kOk) return outcome;
        // Evidence is counted independently of the decision. For example, 3 impressions, 30
        // inliers and best score 200 give (900 + 27) x 256 / 10000 + 200 = 223.
        if (c.score >= kEvidenceScore || c.inliers >= kEvidenceInliers) {
            ++evidenceCount;
            inlierSum += c.inliers;
            evidence[slot] = true;
            if (c.score > bestScore) bestScore = c.score;
            combined = (inlierSum * inlierSum + int64_t{evidenceCount} * evidenceCount * evidenceCount) * 256 / 10000 +
                       bestScore;
            if (c.inliers > best.inliers || (c.inliers == best.inliers && c.score > best.score)) best = c;
        }
        // Impressions that were never compared, for lack of pairs or inliers, reach no decision.
        if (!c.compared) continue;
        int32_t s = 0;
        DenseComparison dense;
        bool ranHere = false;
        outcome = DecideImpression(*probe, *f, *t, c, &record, &dense, &ranHere, &s);
        if (outcome != kOk) return outcome;
        if (ranHere) {
            denseRan = true;
            // The dense comparison with strictly the most inliers is kept for the combined stages.
            if (dense.inliers > bestDense.inliers) bestDense = dense;
        }
        if (s <= 0) continue;
        // When collecting, later matches overwrite r, so the last matching impression's score is
        // returned.
        RecordMatch(t, slot, c, collect, level, *probe, study);
        r = MatchResult(s, level);
        // Without collection, the first match ends the search.
        if (collect == 0) break;
    }
    if (study->matched == 1) {
        // A match stands: the combined stages only weigh evidence that matched nowhere.
        *result = r;
        return kOk;
    }
    // With fewer than kCombinedEvidence evidence impressions there is no match; the result is
    // -(level x 256), for example -256 at level 1.
    if (evidenceCount < kCombinedEvidence) {
        *result = -(level * 256);
        return kOk;
    }
    record.word[kDecisionEvidence] = evidenceCount;
    record.word[kDecisionInlierSum] = static_cast<int32_t>(inlierSum);
    record.word[kDecisionCombined] = static_cast<int32_t>(combined);
    // The combined stages see the best candidate's comparison, and its dense words only when some
    // dense comparison ran.
    PutComparison(best, &record);
    if (denseRan) {
        PutDense(bestDense, &record);
    } else {
        ClearDense(&record);
    }
    int32_t s = 0;
    if (m.stage3) s = VerifyDecision(t->chipType, 3, record);
    // Stage 4 applies only to an 88 x 104 sensor.
    if (s == 0 && m.stage4 && t->sensorRows == 88 && t->sensorCols == 104) s = VerifyDecision(t->chipType, 4, record);
    if (s == 0 && m.stage5 && denseRan) s = VerifyDecision(t->chipType, 5, record);
    // The final rule runs last, and its positive value gains kFinalBonus.
    if (s == 0 && m.stage5) {
        const int32_t last = VerifyDecisionFinal(record, probe->quality);
        if (last > 0) s = last + kFinalBonus;
    }
    // Hit counts rise for every evidence impression, whether or not the combined stages matched,
    // and the search order is then rebuilt.
    for (int32_t slot = 0; slot < held; ++slot) {
        if (evidence[slot]) t->pFeature[slot]->hitCount = static_cast<int32_t>(RaisedCount(t->pFeature[slot]->hitCount));
    }
    ReorderSearchOrder(t);
    *result = s > 0 ? MatchResult(s, level) : -(level * 256) - 6;
    return kOk;
}

}  // namespace fpm
