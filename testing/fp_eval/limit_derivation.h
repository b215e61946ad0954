// The rule that derives the matcher's decision limits from the records of
// impostor attempts, shared by fp_derive_limits and the test that derives the
// committed limits again from the distributions file.
//
// Every row keeps its form (its count range, the columns it tests, its result);
// it must exclude every training impostor that reaches the row's table with at
// least the row's count (those with the most when none has it) by one step plus
// a margin of 2 in some column, scores and agreements at the loosest mode's
// offset. A row of one column takes that limit; a row of two takes, of the
// pairs that do, the one that accepts most training genuine records that the
// rows before leave (the strictest of equals). A row that tests only the
// overlap ("whatever they agree") takes the count as its limit instead: one
// beyond the most the impostors reach over that overlap, plus 1. Chip type 8's
// rows decide no untrusted comparison, so untrusted genuine records do not
// count among those a row accepts. Few impostors reach the combined and dense
// tables, so every impostor comparison of an impression stands in for one that
// might: its inliers, score, agreement and overlap in the table's count, score,
// agreement and overlap (for the combined value, what the row's least evidence
// count of such comparisons would give). The empty-score limit is the lowest
// score of an impostor comparison below the dense comparison's inlier count
// that stage 2 would accept, less one step and the margin, and never above 255,
// where the bit images are nearly empty (255 when none would be accepted).
// Records are taken at mode 0 with every derived row closed, so that they do
// not depend on the limits they give; the decisions add the mode's offset
// outside the limits, so a stricter mode never accepts what a looser one
// refuses.
#ifndef FP_EVAL_LIMIT_DERIVATION_H
#define FP_EVAL_LIMIT_DERIVATION_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decision_limits.h"

namespace fp_derive {

// The record words a sample keeps.
constexpr int32_t kSampleWords[] = {fpm::kDecisionEvidence,       fpm::kDecisionInlierSum,
                                    fpm::kDecisionCombined,       fpm::kDecisionDenseInliers,
                                    fpm::kDecisionDenseScore,     fpm::kDecisionDenseAgreement,
                                    fpm::kDecisionDenseOverlap,   fpm::kDecisionDensePairs,
                                    fpm::kDecisionInliers,        fpm::kDecisionScore,
                                    fpm::kDecisionAgreement,      fpm::kDecisionOverlap,
                                    fpm::kDecisionQuality};
constexpr int kKept = sizeof(kSampleWords) / sizeof(kSampleWords[0]);

// One impostor record at the stage that read it: stage 1 (the impression's
// comparison), 6 (its dense comparison) or 3 (the combined record).
struct Sample {
    std::string window;  // which window and version it came from
    int fold = 0;        // 0: fingers 101-105, 1: 106-110
    bool genuine = false;
    int chipType = 1;    // of the tables: 1 or 8
    int stage = 1;
    int32_t word[kKept] = {};
};

inline fpm::DecisionRecord RecordOf(const Sample& s) {
    fpm::DecisionRecord r;
    fpm::ResetDecisionRecord(&r);
    for (int k = 0; k < kKept; ++k) r.word[kSampleWords[k]] = s.word[k];
    // Mode 0.
    r.word[fpm::kDecisionLimitA] = 45;
    r.word[fpm::kDecisionLimitB] = 5;
    r.word[fpm::kDecisionOffset] = 0;
    return r;
}

inline Sample SampleOf(const std::string& window, int fold, bool genuine, int chipType, int stage,
                       const fpm::DecisionRecord& r) {
    Sample s;
    s.window = window;
    s.fold = fold;
    s.genuine = genuine;
    s.chipType = chipType;
    s.stage = stage;
    for (int k = 0; k < kKept; ++k) s.word[k] = r.word[kSampleWords[k]];
    return s;
}

inline std::string Line(const Sample& s) {
    std::string line = s.window + " " + std::to_string(s.fold) + " " + (s.genuine ? "g" : "i") + " " +
                       std::to_string(s.chipType) + " " + std::to_string(s.stage);
    for (int32_t w : s.word) line += " " + std::to_string(w);
    return line;
}

inline bool ReadSamples(const std::string& path, std::vector<Sample>* out) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    char window[64];
    char kind = 0;
    Sample s;
    while (std::fscanf(f, "%63s %d %c %d %d", window, &s.fold, &kind, &s.chipType, &s.stage) == 5) {
        s.genuine = kind == 'g';
        for (int32_t& w : s.word) {
            if (std::fscanf(f, "%d", &w) != 1) {
                std::fclose(f);
                return false;
            }
        }
        s.window = window;
        out->push_back(s);
    }
    const bool ok = std::feof(f) != 0;
    std::fclose(f);
    return ok;
}

constexpr int32_t kScoreMargin = 2;  // score, agreement and overlap
// Above this score nearly every compared pixel is empty in both bit images;
// the empty-score limit is never looser.
constexpr int32_t kEmptyScore = 255;
constexpr int32_t kCountMargin = 1;  // inlier counts
// The loosest mode's offset: scores and agreements must stay beyond the
// impostors at every mode.
constexpr int32_t kLoosestOffset = 4;

// The words a table's rows read: count, score, agreement, overlap.
struct Columns {
    int32_t count, score, agreement, overlap;
};

// The impostor records that reach a table and the columns it reads in them.
struct Reach {
    std::vector<fpm::DecisionRecord> records;
    Columns columns;
    bool combinedValue = false;  // the score column holds the combined value
    bool evidenceOnly = false;   // counted by evidence: only comparisons that are evidence stand in
};

// The fixed figures of evidence: a score of 210 or 8 inliers.
inline bool Evidence(const fpm::DecisionRecord& c) {
    return c.word[fpm::kDecisionScore] >= 210 || c.word[fpm::kDecisionInliers] >= 8;
}

// An impostor comparison standing in for a record of `reach` with `count`.
inline fpm::DecisionRecord StandIn(const fpm::DecisionRecord& c, const Reach& reach, int32_t count) {
    using namespace fpm;
    DecisionRecord r = c;
    const int64_t n = c.word[kDecisionInliers];
    r.word[reach.columns.count] = reach.evidenceOnly ? count : c.word[kDecisionInliers];
    r.word[reach.columns.agreement] = c.word[kDecisionAgreement];
    r.word[reach.columns.overlap] = c.word[kDecisionOverlap];
    if (reach.combinedValue) {
        const int64_t sum = n * count;
        r.word[reach.columns.score] =
            static_cast<int32_t>((sum * sum + int64_t{count} * count * count) * 256 / 10000 + c.word[kDecisionScore]);
    } else {
        r.word[reach.columns.score] = c.word[kDecisionScore];
    }
    return r;
}

inline int32_t Column(const fpm::DecisionRow& row, int k) { return k == 0 ? row.score : k == 1 ? row.agreement : row.overlap; }
inline int32_t& Column(fpm::DecisionRow& row, int k) { return k == 0 ? row.score : k == 1 ? row.agreement : row.overlap; }
inline int32_t Word(const fpm::DecisionRecord& r, const Columns& c, int k) {
    return r.word[k == 0 ? c.score : k == 1 ? c.agreement : c.overlap];
}

// The rows of a table, in order, fitted to the impostor records that reach it
// and the genuine ones (`genuine`) that the rows before leave undecided.
template <size_t N>
void FitRows(fpm::DecisionRow (&rows)[N], Reach reach, const std::vector<fpm::DecisionRecord>& comparisons,
             std::vector<fpm::DecisionRecord> genuine) {
    const size_t reached = reach.records.size();
    const Columns& col = reach.columns;
    for (fpm::DecisionRow& row : rows) {
        reach.records.resize(reached);
        for (const fpm::DecisionRecord& c : comparisons) {
            if (!reach.evidenceOnly || Evidence(c)) reach.records.push_back(StandIn(c, reach, row.from));
        }
        if (reach.records.empty()) continue;
        int tested[3];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            if (Column(row, k) != fpm::kAny) tested[count++] = k;
        }
        if (count == 1 && tested[0] == 2 && row.score == fpm::kAny) {
            // Overlap only: the count is the limit.
            int32_t most = 0;
            for (const fpm::DecisionRecord& r : reach.records) {
                if (r.word[col.overlap] >= row.overlap) most = std::max(most, r.word[col.count]);
            }
            row.from = most + 1 + kCountMargin;
            continue;
        }
        // The impostors with the row's count, or those with the most when none has it.
        int32_t most = INT32_MIN;
        for (const fpm::DecisionRecord& r : reach.records) most = std::max(most, r.word[col.count]);
        const int32_t least = std::min(row.from, most);
        std::vector<const fpm::DecisionRecord*> scope;
        for (const fpm::DecisionRecord& r : reach.records) {
            if (r.word[col.count] >= least) scope.push_back(&r);
        }
        auto beyond = [](int k, int32_t v) { return v + (k == 2 ? 0 : kLoosestOffset) + 1 + kScoreMargin; };
        auto top = [&](int k, int32_t belowLimit, int other) {
            // The strongest impostor in column k among those that column `other` does not exclude.
            int32_t t = INT32_MIN;
            for (const fpm::DecisionRecord* r : scope) {
                if (other < 0 || beyond(other, Word(*r, col, other)) > belowLimit) t = std::max(t, Word(*r, col, k));
            }
            return t == INT32_MIN ? INT32_MIN : beyond(k, t);
        };
        std::vector<const fpm::DecisionRecord*> mine;
        for (const fpm::DecisionRecord& g : genuine) {
            if (g.word[col.count] >= row.from && g.word[col.count] <= row.to) mine.push_back(&g);
        }
        if (count == 1) {
            Column(row, tested[0]) = top(tested[0], 0, -1);
        } else {
            // Two columns: of the limits that exclude every impostor, those that accept the most
            // genuine records, and of those the strictest.
            const int x = tested[0], y = tested[1];
            std::vector<int32_t> candidates;
            for (const fpm::DecisionRecord* r : scope) candidates.push_back(beyond(x, Word(*r, col, x)));
            // ... or an x limit that no genuine record fails.
            for (const fpm::DecisionRecord* g : mine) {
                if (candidates.size() == scope.size()) candidates.push_back(Word(*g, col, x));
                candidates.back() = std::min(candidates.back(), Word(*g, col, x));
            }
            int best = -1;
            int32_t bestX = 0, bestY = 0;
            for (int32_t lx : candidates) {
                const int32_t ly = top(y, lx, x);
                int accepted = 0;
                for (const fpm::DecisionRecord* g : mine) {
                    accepted += Word(*g, col, x) >= lx && (ly == INT32_MIN || Word(*g, col, y) >= ly) ? 1 : 0;
                }
                const bool stricter = int64_t{lx} + ly > int64_t{bestX} + bestY;
                if (accepted > best || (accepted == best && stricter)) {
                    best = accepted;
                    bestX = lx;
                    bestY = ly == INT32_MIN ? 0 : ly;
                }
            }
            Column(row, x) = bestX;
            Column(row, y) = bestY;
        }
        // The genuine records this row accepts are left to no later row.
        genuine.erase(std::remove_if(genuine.begin(), genuine.end(),
                                     [&](const fpm::DecisionRecord& g) {
                                         if (g.word[col.count] < row.from || g.word[col.count] > row.to) return false;
                                         for (int k = 0; k < 3; ++k) {
                                             if (Column(row, k) != fpm::kAny && Word(g, col, k) < Column(row, k)) {
                                                 return false;
                                             }
                                         }
                                         return true;
                                     }),
                      genuine.end());
    }
}

// Rows that never hold, so that a decision gives only its rejection tests.
template <size_t N>
void Close(fpm::DecisionRow (&rows)[N]) {
    for (fpm::DecisionRow& row : rows) row.from = row.to + 1;
}

// The limits records are collected under: the built ones with every derived row closed.
inline fpm::DecisionLimits CollectionLimits() {
    fpm::DecisionLimits l = fpm::kDecisionLimits;
    Close(l.type8Impression);
    Close(l.combined);
    Close(l.combinedOverlap);
    Close(l.bestDense);
    Close(l.denseAgreement);
    Close(l.denseOverlap);
    Close(l.final);
    return l;
}

// The limits derived from the samples of `fold` (-1: all).
inline fpm::DecisionLimits Derive(const std::vector<Sample>& samples, int fold) {
    using namespace fpm;
    DecisionLimits fit = kDecisionLimits;
    auto inFold = [&](const Sample& s) { return fold < 0 || s.fold == fold; };

    // The empty-score limit, against chip type 1's stage 2 (whose rows are all
    // given), over the impostor comparisons that stage 1's other tests let through.
    std::vector<DecisionRecord> comparisons, type8Genuine;
    for (const Sample& s : samples) {
        if (inFold(s) && s.stage == 1 && !s.genuine) comparisons.push_back(RecordOf(s));
    }
    DecisionLimits open = fit;
    open.emptyScore = INT32_MAX;
    UseDecisionLimits(&open);
    int32_t lowestAccepted = INT32_MAX;
    for (const DecisionRecord& r : comparisons) {
        if (r.word[kDecisionInliers] >= fit.emptyInliers || VerifyDecision(1, 1, r) != 0) continue;
        if (VerifyDecision(1, 2, r) > 0) lowestAccepted = std::min(lowestAccepted, r.word[kDecisionScore]);
    }
    fit.emptyScore = kEmptyScore;
    if (lowestAccepted != INT32_MAX) fit.emptyScore = std::min(fit.emptyScore, lowestAccepted - 1 - kScoreMargin);

    // Only comparisons that stage 1 lets through go further.
    UseDecisionLimits(&fit);
    std::vector<DecisionRecord> further;
    for (const DecisionRecord& c : comparisons) {
        if (VerifyDecision(1, 1, c) == 0) further.push_back(c);
    }
    comparisons.swap(further);

    // Chip type 8's further rows of stage 2, against the genuine comparisons its given rows leave.
    Reach type8{{}, {kDecisionInliers, kDecisionScore, kDecisionAgreement, kDecisionOverlap}};
    for (const Sample& s : samples) {
        if (!inFold(s) || s.stage != 1 || s.chipType != 8) continue;
        const DecisionRecord r = RecordOf(s);
        if (VerifyDecision(8, 1, r) != 0) continue;
        // An untrusted genuine comparison is decided by no row of this table.
        if (!s.genuine) type8.records.push_back(r);
        else if (r.word[kDecisionScore] != kUntrustedScore) type8Genuine.push_back(r);
    }
    FitRows(fit.type8Impression, type8, comparisons, type8Genuine);

    // The other stages, each over the records its rejection tests let through.
    DecisionLimits closed = fit;
    Close(closed.combined);
    Close(closed.combinedOverlap);
    Close(closed.bestDense);
    Close(closed.denseAgreement);
    Close(closed.denseOverlap);
    Close(closed.final);
    UseDecisionLimits(&closed);
    const Columns denseColumns{kDecisionDenseInliers, kDecisionDenseScore, kDecisionDenseAgreement,
                               kDecisionDenseOverlap};
    const Columns combinedColumns{kDecisionEvidence, kDecisionCombined, kDecisionAgreement, kDecisionOverlap};
    Reach dense{{}, denseColumns};
    Reach combined{{}, combinedColumns, true, true};
    Reach combinedOverlap{{}, combinedColumns, false, true};
    Reach bestDense{{}, denseColumns};
    Reach last{{}, {kDecisionInliers, kDecisionScore, kDecisionAgreement, kDecisionOverlap}};
    std::vector<DecisionRecord> denseGenuine, combinedGenuine, combinedOverlapGenuine, bestDenseGenuine, lastGenuine;
    for (const Sample& s : samples) {
        if (!inFold(s)) continue;
        const DecisionRecord r = RecordOf(s);
        auto put = [&](Reach& reach, std::vector<DecisionRecord>& genuine) {
            (s.genuine ? genuine : reach.records).push_back(r);
        };
        if (s.stage == 6 && VerifyDecision(s.chipType, 6, r) == 0) put(dense, denseGenuine);
        if (s.stage != 3) continue;
        if (VerifyDecision(s.chipType, 3, r) == 0) put(combined, combinedGenuine);
        if (VerifyDecision(s.chipType, 4, r) == 0) put(combinedOverlap, combinedOverlapGenuine);
        if (r.word[kDecisionDenseInliers] != kNotMeasured && VerifyDecision(s.chipType, 5, r) == 0) {
            put(bestDense, bestDenseGenuine);
        }
        if (r.word[kDecisionQuality] >= 16) put(last, lastGenuine);
    }
    UseDecisionLimits(nullptr);
    FitRows(fit.denseAgreement, dense, comparisons, denseGenuine);
    FitRows(fit.denseOverlap, dense, comparisons, denseGenuine);
    FitRows(fit.combined, combined, comparisons, combinedGenuine);
    FitRows(fit.combinedOverlap, combinedOverlap, comparisons, combinedOverlapGenuine);
    FitRows(fit.bestDense, bestDense, comparisons, bestDenseGenuine);
    FitRows(fit.final, last, comparisons, lastGenuine);
    return fit;
}

inline std::string Value(int32_t v) { return v == fpm::kAny ? "kAny" : std::to_string(v); }
inline std::string Count(int32_t v) {
    if (v == fpm::kMaxImpressions) return "kMaxImpressions";
    if (v == fpm::kMaxDensePairs) return "kMaxDensePairs";
    return std::to_string(v);
}

template <size_t N>
std::string Rows(const fpm::DecisionRow (&rows)[N]) {
    std::string text = "    {";
    for (size_t i = 0; i < N; ++i) {
        const fpm::DecisionRow& r = rows[i];
        text += (i ? ",\n     {" : "{") + Count(r.from) + ", " + Count(r.to) + ", " + Value(r.score) + ", " +
                Value(r.agreement) + ", " + Value(r.overlap) + ", " + Value(r.base) + ", " + Value(r.step) + "}";
    }
    return text + "},\n";
}

// The limits in the form the library's source holds them.
inline std::string Source(const fpm::DecisionLimits& l) {
    return "    " + std::to_string(l.emptyScore) + ", " + std::to_string(l.emptyInliers) + ",\n" +
           Rows(l.type8Impression) + Rows(l.combined) + Rows(l.combinedOverlap) + Rows(l.bestDense) +
           Rows(l.denseAgreement) + Rows(l.denseOverlap) + Rows(l.final);
}

}  // namespace fp_derive

#endif
