// The recognition's decisions and transform fit, on cases worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core_mat.h"
#include "decision_limits.h"
#include "feature.h"
#include "finger_template.h"
#include "test_support.h"
#include "recognition.h"

namespace {

using namespace fpm;

struct DecisionCase {
    int32_t n, s, a, v, expected;
};

DecisionRecord Record(const DecisionCase& c, int32_t offset = 0) {
    DecisionRecord r;
    ResetDecisionRecord(&r);
    r.word[kDecisionInliers] = c.n;
    r.word[kDecisionScore] = c.s;
    r.word[kDecisionAgreement] = c.a;
    r.word[kDecisionOverlap] = c.v;
    r.word[kDecisionOffset] = offset;
    return r;
}

void ExpectDecisions(int32_t chipType, const std::vector<DecisionCase>& cases, int32_t offset = 0) {
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " s " << c.s << " a " << c.a << " v " << c.v << " o "
                                        << offset);
        EXPECT_EQ(VerifyDecision(chipType, 2, Record(c, offset)), c.expected);
    }
}

// Each row at its limits, then each of its limits one below (what the other
// rows, the fallback and the final adjustment then give, worked out by hand).
TEST(VerifyDecision, ChipType1ImpressionRowsAtTheirLimits) {
    ExpectDecisions(1, {
        {3, 234, 234, 111, 2031}, {3, 233, 234, 111, 0}, {3, 234, 233, 111, 2036}, {3, 234, 234, 110, 0},
        {3, 234, 236, 100, 2031}, {3, 233, 236, 100, 0}, {3, 234, 235, 100, 0}, {3, 234, 236, 99, 0},
        {4, 234, 234, 111, 2031}, {4, 234, 236, 100, 2031},
        {5, 235, 226, 111, 2051}, {5, 234, 226, 111, 0}, {5, 235, 225, 111, 0}, {5, 235, 226, 110, 0},
        {5, 228, 235, 111, 2051}, {5, 227, 235, 111, 0}, {5, 228, 234, 111, 0}, {5, 228, 235, 110, 0},
        {6, 226, 232, 121, 2061}, {6, 226, 232, 120, 0}, {6, 225, 232, 121, 0}, {6, 226, 231, 121, 0},
        {6, 226, 226, 156, 2061}, {6, 225, 226, 156, 0}, {6, 226, 225, 156, 0}, {6, 226, 226, 155, 0},
        {6, 233, 231, 49, 2061}, {6, 232, 231, 49, 0}, {6, 233, 230, 49, 0}, {6, 233, 231, 48, 0},
        {7, 200, 230, 101, 2071}, {7, 200, 229, 101, 0}, {7, 200, 230, 100, 0},
        {7, 231, 228, 111, 2071}, {7, 230, 228, 111, 0}, {7, 231, 227, 111, 0}, {7, 231, 228, 110, 0},
        {7, 225, 228, 141, 2071}, {7, 224, 228, 141, 0}, {7, 225, 227, 141, 0}, {7, 225, 228, 140, 0},
        {8, 200, 230, 111, 2081}, {8, 200, 229, 111, 0}, {8, 200, 230, 110, 0},
        {8, 233, 216, 104, 2081}, {8, 232, 216, 104, 0}, {8, 233, 215, 104, 0}, {8, 233, 216, 103, 0},
        {8, 230, 224, 111, 2081}, {8, 229, 224, 111, 0}, {8, 230, 223, 111, 0}, {8, 230, 224, 110, 0},
        {8, 228, 219, 121, 2081}, {8, 227, 219, 121, 0}, {8, 228, 218, 121, 0}, {8, 228, 219, 120, 0},
        {8, 220, 230, 110, 2082}, {8, 219, 230, 110, 0},
        {9, 228, 221, 111, 2091}, {9, 227, 221, 111, 0}, {9, 228, 220, 111, 0}, {9, 228, 221, 110, 0},
        {9, 231, 226, 104, 2091}, {9, 230, 226, 104, 0}, {9, 231, 225, 104, 0}, {9, 231, 226, 103, 0},
        {10, 218, 219, 141, 2101}, {10, 217, 219, 141, 0}, {10, 218, 218, 141, 0}, {10, 218, 219, 140, 0},
        {10, 219, 213, 183, 2101}, {10, 218, 213, 183, 0}, {10, 219, 212, 183, 0}, {10, 219, 213, 182, 0},
        {10, 221, 226, 111, 2101}, {10, 220, 226, 111, 0}, {10, 221, 225, 111, 0}, {10, 221, 226, 110, 0},
        {11, 216, 220, 111, 2111}, {11, 216, 220, 110, 0}, {11, 216, 219, 111, 0}, {11, 215, 234, 121, 2116},
        {12, 226, 209, 158, 2121}, {12, 225, 209, 158, 0}, {12, 226, 208, 158, 0}, {12, 226, 209, 157, 0},
        {12, 208, 217, 101, 2121}, {12, 207, 217, 101, 0}, {12, 208, 216, 101, 0}, {12, 208, 217, 100, 0},
        {13, 219, 211, 101, 2131}, {13, 219, 211, 100, 0}, {13, 218, 211, 101, 0}, {13, 211, 234, 121, 2136},
        {14, 205, 210, 0, 2141}, {14, 205, 209, 0, 0}, {14, 204, 210, 0, 0}, {14, 204, 234, 121, 0},
        {15, 210, 215, 51, 2151}, {15, 210, 215, 50, 0}, {15, 209, 234, 121, 0}, {16, 210, 215, 51, 2151},
        {17, 181, 150, 0, 2181}, {17, 150, 181, 0, 2181}, {17, 180, 180, 0, 0}, {22, 181, 150, 0, 2181},
        {17, 180, 225, 0, 2181}, {18, 211, 234, 121, 2181},
    });
}

TEST(VerifyDecision, ChipType1FallbackFinalAdjustmentAndRejection) {
    ExpectDecisions(1, {
        // Counts outside the table only have the fallback.
        {2, 234, 233, 111, 2026}, {0, 211, 234, 121, 2006}, {23, 234, 233, 111, 2236}, {2, 211, 234, 120, 0},
        // The final adjustment, also over a row's score and over 0, from n = 6.
        {7, 200, 229, 200, 2077}, {6, 226, 232, 200, 2067}, {5, 200, 229, 200, 0}, {7, 200, 229, 199, 0},
        {23, 200, 229, 200, 2237}, {14, 200, 229, 200, 2147},
        // An agreement more than 45 above the score is rejected whatever else holds.
        {7, 200, 246, 300, -2001}, {14, 205, 251, 0, -2001}, {7, 200, 245, 300, 2077},
    });
    // The mode's offset moves scores and agreements, not the rejection.
    ExpectDecisions(1, {{14, 201, 206, 0, 2141}, {14, 200, 206, 0, 0}}, 4);
    ExpectDecisions(1, {{14, 209, 214, 0, 2141}, {14, 208, 214, 0, 0}, {7, 200, 246, 0, -2001}}, -4);
}

TEST(VerifyDecision, ChipType8GivenRowsAndOtherKeys) {
    ExpectDecisions(8, {
        {3, 232, 232, 0, 2031}, {3, 231, 232, 0, 0}, {3, 232, 231, 0, 0},
        {3, 209, 236, 57, 2031}, {3, 208, 236, 57, 0}, {3, 209, 235, 57, 0}, {3, 209, 236, 56, 0},
        {3, 200, 235, 65, 2031}, {3, 200, 235, 64, 0}, {3, 200, 234, 65, 0},
        {5, 235, 200, 0, 2051}, {5, 234, 200, 0, 0}, {5, 200, 235, 81, 2051}, {5, 200, 234, 81, 0},
        {5, 200, 235, 80, 0},
        {5, 230, 234, 0, 2051}, {5, 229, 234, 0, 0}, {5, 230, 233, 0, 0},
        {5, 200, 231, 101, 2051}, {5, 200, 230, 101, 0}, {5, 200, 231, 100, 0},
        {5, 200, 225, 181, 2051}, {5, 200, 224, 181, 0}, {5, 200, 225, 180, 0},
    });
    const DecisionRecord strong = Record({5, 240, 240, 250, 0});
    for (int32_t chip : {0, 1, 2, 4, 5, 6, 8, 63}) {
        for (int32_t stage : {-1, 0, 9, 1000}) EXPECT_EQ(VerifyDecision(chip, stage, strong), 0) << chip << " " << stage;
    }
    EXPECT_EQ(VerifyDecision(4, 2, strong), 0);
    EXPECT_EQ(VerifyDecision(1, 2, strong), 2051);
    EXPECT_EQ(VerifyDecision(8, 2, strong), 2051);
}

// Words of a record, the rest not measured; limits and offset as mode 0 gives them.
DecisionRecord Words(std::initializer_list<std::pair<int32_t, int32_t>> words, int32_t offset = 0) {
    DecisionRecord r;
    ResetDecisionRecord(&r);
    r.word[kDecisionLimitA] = 45;
    r.word[kDecisionLimitB] = 5;
    r.word[kDecisionOffset] = offset;
    for (const auto& w : words) r.word[w.first] = w.second;
    return r;
}

struct StageCase {
    int32_t stage;
    DecisionRecord record;
    int32_t expected;
};

// The rejection tests of the stages the recognition asks besides stage 2,
// through their keys; chip types 1 and 8 share them.
TEST(VerifyDecision, OtherStagesRejectWhatProvesNothing) {
    constexpr int32_t n = kDecisionInliers, s = kDecisionScore, a = kDecisionAgreement, v = kDecisionOverlap;
    constexpr int32_t m = kDecisionDenseInliers, ds = kDecisionDenseScore, da = kDecisionDenseAgreement,
                      dv = kDecisionDenseOverlap;
    constexpr int32_t e = kDecisionEvidence, sum = kDecisionInlierSum, c = kDecisionCombined;
    const int32_t empty = kDecisionLimits.emptyScore, few = kDecisionLimits.emptyInliers;
    const std::vector<StageCase> cases = {
        // Stage 1 only rejects: an untrusted score below 10 inliers, nothing compared.
        {1, Words({{n, 9}, {s, kUntrustedScore}, {v, 50}}), -1001},
        {1, Words({{n, 10}, {s, kUntrustedScore}, {v, 50}}), 0},
        {1, Words({{n, 11}, {s, kUntrustedScore}, {v, 50}}), 0},
        {1, Words({{n, 5}, {s, 240}, {a, 240}, {v, -1}}), -1002},
        {1, Words({{n, 5}, {s, 240}, {a, 240}, {v, 0}}), -1002},
        {1, Words({{n, 5}, {s, 240}, {a, 240}, {v, 1}}), 0},
        // ... and a score above the empty limit with few inliers: background agreement.
        {1, Words({{n, few - 1}, {s, empty + 1}, {a, 240}, {v, 150}}), -1003},
        {1, Words({{n, few - 1}, {s, empty}, {a, 240}, {v, 150}}), 0},
        {1, Words({{n, few - 1}, {s, empty - 1}, {a, 240}, {v, 150}}), 0},
        {1, Words({{n, few}, {s, empty + 1}, {a, 240}, {v, 150}}), 0},
        {1, Words({{n, few + 1}, {s, empty + 1}, {a, 240}, {v, 150}}), 0},
        // Stage 6: the dense pairing confirms at least the fit's inliers.
        {6, Words({{n, 12}, {m, 11}}), -6001},
        {6, Words({{n, 12}, {m, 12}}), 0},
        {6, Words({{n, 12}, {m, 13}}), 0},
        // Stage 3: evidence of few inliers each (5 each at mode 0); the best
        // evidence score inside the combined value (here 6 + score) above the
        // empty limit; agreement far above a trusted score. What passes them
        // all meets the row for 3 impressions (3031).
        {3, Words({{e, 3}, {sum, 14}, {c, 300}}), -3002},
        {3, Words({{e, 3}, {sum, 15}, {c, 250}}), 3031},
        {3, Words({{e, 3}, {sum, 16}, {c, 250}}), 3031},
        {3, Words({{e, 3}, {sum, 15}, {c, 6 + empty + 1}}), -3004},
        {3, Words({{e, 3}, {sum, 15}, {c, 6 + empty}}), 3031},
        {3, Words({{e, 3}, {sum, 15}, {c, 6 + empty - 1}}), 3031},
        {3, Words({{e, 3}, {sum, 15}, {c, 250}, {s, 200}, {a, 244}}), 3031},
        {3, Words({{e, 3}, {sum, 15}, {c, 250}, {s, 200}, {a, 245}}), 3031},
        {3, Words({{e, 3}, {sum, 15}, {c, 250}, {s, 200}, {a, 246}}), -3003},
        {3, Words({{e, 3}, {sum, 15}, {c, 250}, {s, kUntrustedScore}, {a, kUntrustedScore + 46}}), 3031},
        // Stage 4 and 5: evidence of few inliers; a dense comparison below the
        // fit's inliers. What passes meets the first row (4031; 5111 and 5121).
        {4, Words({{e, 3}, {sum, 14}, {a, 250}, {v, 250}}), -4002},
        {4, Words({{e, 3}, {sum, 15}, {a, 250}, {v, 250}}), 4031},
        {4, Words({{e, 3}, {sum, 16}, {a, 250}, {v, 250}}), 4031},
        {5, Words({{n, 11}, {m, 10}, {ds, 250}, {da, 250}, {dv, 250}}), -5002},
        {5, Words({{n, 11}, {m, 11}, {ds, 250}, {da, 250}, {dv, 250}}), 5111},
        {5, Words({{n, 11}, {m, 12}, {ds, 250}, {da, 250}, {dv, 250}}), 5121},
    };
    for (int32_t chip : {1, 8}) {
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(VerifyDecision(chip, cases[i].stage, cases[i].record), cases[i].expected)
                << "chip type " << chip << " case " << i;
        }
    }
    for (const StageCase& k : cases) EXPECT_EQ(VerifyDecision(4, k.stage, k.record), 0);
    // No trusted row is reached past -3004: with the score in the combined value 6 + the empty limit, it is.
    EXPECT_GE(VerifyDecision(1, 3, Words({{e, 3}, {sum, 15}, {c, 6 + empty}})), 0);
}

// The final table's own gates: inliers from 5 to 22 and a probe of quality 16
// or more, each at its limit and one step to either side; the count gate
// holds also under rows that would answer for any count.
TEST(VerifyDecision, FinalTableGatesAtTheirLimits) {
    struct Case {
        int32_t inliers, quality, expected;
    };
    DecisionLimits wide = kDecisionLimits;
    for (DecisionRow& row : wide.final) {
        row.from = 0;
        row.to = kMaxDensePairs;
    }
    for (const DecisionLimits* limits : {&kDecisionLimits, static_cast<const DecisionLimits*>(&wide)}) {
        UseDecisionLimits(limits);
        for (const Case& k : std::vector<Case>{{4, 60, 0},  {5, 60, 905}, {6, 60, 906}, {21, 60, 921}, {22, 60, 922},
                                               {23, 60, 0}, {5, 15, 0},   {5, 16, 905}, {5, 17, 905}}) {
            const DecisionRecord r = Words({{kDecisionInliers, k.inliers}, {kDecisionScore, 250},
                                            {kDecisionAgreement, 250}, {kDecisionOverlap, 250}});
            EXPECT_EQ(VerifyDecisionFinal(r, k.quality), k.expected)
                << k.inliers << " inliers, quality " << k.quality << (limits == &wide ? ", wide rows" : "");
        }
    }
    UseDecisionLimits(nullptr);
}

// Where a table reads its count, score, agreement and overlap.
struct TableWords {
    int32_t count, score, agreement, overlap;
};

// Each row of a table at its limits gives its result; each tested limit one
// below gives none (the words no row of the table tests are left unmeasured).
// `decide` asks the table; `base` sets the words its rejection tests need.
template <size_t N, typename Decide>
void ExpectRowsAtTheirLimits(const DecisionRow (&rows)[N], TableWords w, const DecisionRecord& base, Decide decide,
                             int32_t countCap) {
    for (size_t i = 0; i < N; ++i) {
        const DecisionRow& row = rows[i];
        for (int32_t count : {row.from, std::min(row.to, row.from + 3)}) {
            DecisionRecord r = base;
            r.word[w.count] = count;
            const int32_t limits[3] = {row.score, row.agreement, row.overlap};
            const int32_t words[3] = {w.score, w.agreement, w.overlap};
            for (int k = 0; k < 3; ++k) {
                if (limits[k] != kAny) r.word[words[k]] = limits[k];
            }
            SCOPED_TRACE(testing::Message() << "row " << i << " count " << count);
            EXPECT_EQ(decide(r), row.base + row.step * std::min(count, countCap));
            for (int k = 0; k < 3; ++k) {
                if (limits[k] == kAny) continue;
                DecisionRecord below = r;
                below.word[words[k]] = limits[k] - 1;
                EXPECT_NE(decide(below), row.base + row.step * std::min(count, countCap)) << "column " << k;
            }
        }
    }
}

// The limits left to this library, whatever the derivation made of them.
TEST(VerifyDecision, DerivedRowsAtTheirLimits) {
    const DecisionLimits& l = kDecisionLimits;
    const TableWords impression{kDecisionInliers, kDecisionScore, kDecisionAgreement, kDecisionOverlap};
    const TableWords dense{kDecisionDenseInliers, kDecisionDenseScore, kDecisionDenseAgreement, kDecisionDenseOverlap};
    const TableWords combined{kDecisionEvidence, kDecisionCombined, kDecisionAgreement, kDecisionOverlap};
    const DecisionRecord none = Words({});
    for (int32_t chip : {1, 8}) {
        SCOPED_TRACE(testing::Message() << "chip type " << chip);
        ExpectRowsAtTheirLimits(l.denseAgreement, dense, none, [&](const DecisionRecord& r) {
            return VerifyDecision(chip, 7, r);
        }, 22);
        ExpectRowsAtTheirLimits(l.denseOverlap, dense, none, [&](const DecisionRecord& r) {
            return VerifyDecision(chip, 8, r);
        }, 22);
        ExpectRowsAtTheirLimits(l.bestDense, dense, none, [&](const DecisionRecord& r) {
            return VerifyDecision(chip, 5, r);
        }, 22);
        // Evidence of 5 inliers each.
        auto evidence = [&](int32_t stage) {
            return [chip, stage](const DecisionRecord& r) {
                DecisionRecord q = r;
                q.word[kDecisionInlierSum] = 5 * q.word[kDecisionEvidence];
                return VerifyDecision(chip, stage, q);
            };
        };
        ExpectRowsAtTheirLimits(l.combined, combined, none, evidence(3), 22);
        ExpectRowsAtTheirLimits(l.combinedOverlap, combined, none, evidence(4), 22);
    }
    ExpectRowsAtTheirLimits(l.type8Impression, impression, none, [](const DecisionRecord& r) {
        return VerifyDecision(8, 2, r);
    }, 22);
    ExpectRowsAtTheirLimits(l.final, impression, none, [](const DecisionRecord& r) {
        return VerifyDecisionFinal(r, 60);
    }, 22);
}

// The mode's offset moves scores and agreements, not overlaps or counts; the
// final table answers only for 5 to 22 inliers and a probe of quality 16 up.
TEST(VerifyDecision, OffsetsCountsAndQualityAroundTheRows) {
    constexpr int32_t n = kDecisionInliers, s = kDecisionScore, a = kDecisionAgreement, v = kDecisionOverlap;
    constexpr int32_t m = kDecisionDenseInliers, da = kDecisionDenseAgreement, dv = kDecisionDenseOverlap;
    const DecisionRow& f = kDecisionLimits.final[0];
    const DecisionRow& dense = kDecisionLimits.denseAgreement[0];
    for (int32_t offset : {-4, -2, 2, 4}) {
        EXPECT_EQ(VerifyDecisionFinal(Words({{n, 5}, {s, f.score - offset}, {a, f.agreement - offset}}, offset), 60), 905);
        EXPECT_EQ(VerifyDecisionFinal(Words({{n, 5}, {s, f.score - offset}, {a, f.agreement - offset - 1}}, offset), 60),
                  0);
        EXPECT_EQ(VerifyDecision(1, 7, Words({{m, dense.from}, {da, dense.agreement - offset}, {dv, dense.overlap}},
                                             offset)),
                  7001 + 10 * dense.from);
    }
    EXPECT_EQ(VerifyDecisionFinal(Words({{n, 22}, {s, f.score}, {a, f.agreement}}), 60), 922);
    for (int32_t count : {-1, 0, 4, 23, 198}) {
        EXPECT_EQ(VerifyDecisionFinal(Words({{n, count}, {s, 250}, {a, 250}, {v, 250}}), 60), 0) << count;
    }
    EXPECT_EQ(VerifyDecisionFinal(Words({{n, 5}, {s, 250}, {a, 250}, {v, 250}}), 15), 0);
    // Dense counts beyond 22 read as 22; chip type 8 reads its inliers as 15 at most.
    EXPECT_EQ(VerifyDecision(1, 7, Words({{m, 198}, {da, 250}, {dv, 250}})), 7221);
    const DecisionRow& top = kDecisionLimits.type8Impression[4];
    EXPECT_EQ(VerifyDecision(8, 2, Words({{n, 40}, {s, top.score}, {a, top.agreement}, {v, 250}})), 2151);
}

// Chip type 8 reads its inlier count as 15 at most: 14, 15 and 16 over the
// derived row for 10 to 15 inliers.
TEST(VerifyDecision, ChipType8CountStopsAt15) {
    const DecisionRow& top = kDecisionLimits.type8Impression[4];
    ASSERT_EQ(top.to, 15);
    for (const auto& c : {std::make_pair(14, 14), std::make_pair(15, 15), std::make_pair(16, 15)}) {
        const DecisionRecord r =
            Words({{kDecisionInliers, c.first}, {kDecisionScore, top.score}, {kDecisionAgreement, top.agreement},
                   {kDecisionOverlap, 250}});
        EXPECT_EQ(VerifyDecision(8, 2, r), top.base + top.step * c.second) << c.first;
    }
}

// Chip type 8's row for 4 inliers (those for 3 and 5 are given): 3's limits.
TEST(VerifyDecision, ChipType8FourInliers) {
    ExpectDecisions(8, {{4, 232, 232, 0, 2041}, {4, 231, 232, 0, 0}, {4, 200, 235, 65, 2041}, {2, 250, 250, 250, 0}});
}

// An untrusted comparison (the probe's ridges missed the impression's)
// passes none of chip type 8's derived rows, however well the images agree;
// a trusted score over the same statistics does.
TEST(VerifyDecision, ChipType8DerivedRowsRefuseUntrustedComparisons) {
    for (int32_t count : {6, 10, 15}) {
        SCOPED_TRACE(count);
        auto record = [count](int32_t score) {
            return Words({{kDecisionInliers, count}, {kDecisionScore, score}, {kDecisionAgreement, 255},
                          {kDecisionOverlap, 255}});
        };
        EXPECT_EQ(VerifyDecision(8, 2, record(kUntrustedScore)), 0);
        EXPECT_GT(VerifyDecision(8, 2, record(250)), 0);
    }
}

TEST(VerifyDecision, ExtremeWordsDoNotOverflow) {
    for (int32_t big : {INT32_MIN, INT32_MAX}) {
        for (int32_t chip : {1, 8}) {
            const DecisionRecord r = Record({big, big, big, big, 0}, big);
            (void)VerifyDecision(chip, 2, r);
            const DecisionRecord q = Record({INT32_MAX, 0, 250, 250, 0}, big);
            EXPECT_LE(VerifyDecision(chip, 2, q), INT32_MAX);
            DecisionRecord all;
            for (int32_t& w : all.word) w = big;
            for (int32_t stage = 1; stage <= 8; ++stage) (void)VerifyDecision(chip, stage, all);
            (void)VerifyDecisionFinal(all, big);
        }
    }
}

// Fit ------------------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

struct Rigid {
    double degrees, scale, tx, ty;  // shift in pixels
    double X(double x, double y) const {
        const double r = degrees * kPi / 180;
        return scale * (std::cos(r) * x - std::sin(r) * y) + tx * 256;
    }
    double Y(double x, double y) const {
        const double r = degrees * kPi / 180;
        return scale * (std::sin(r) * x + std::cos(r) * y) + ty * 256;
    }
};

DirectedPair Pair(const Rigid& m, double x, double y, int32_t turn) {
    DirectedPair p;
    p.at = {int32_t(std::lround(x)), int32_t(std::lround(y)), int32_t(std::lround(m.X(x, y))),
            int32_t(std::lround(m.Y(x, y)))};
    p.probeDirection = 1000 + turn;
    p.impressionDirection = 1000;
    return p;
}

// Points with their descriptors and places, and the pairs the recognition's
// search makes of them.
struct SearchPoint {
    std::vector<uint8_t> descriptor;
    int32_t x, y;  // in 1/256 pixel
};

std::vector<uint8_t> RandomDescriptor(std::mt19937* rng) {
    std::vector<uint8_t> d(kDescriptorBytes);
    for (uint8_t& b : d) b = static_cast<uint8_t>((*rng)() & 0xFF);
    return d;
}

// `bits` bits flipped from byte `from` on.
std::vector<uint8_t> Flipped(std::vector<uint8_t> d, int32_t from, int32_t bits) {
    for (int32_t m = 0; m < bits; ++m) d[static_cast<size_t>(from + m / 8)] ^= static_cast<uint8_t>(1u << (m % 8));
    return d;
}

struct SearchFeature {
    std::vector<FeaturePoint> points;
    FingerFeature f{};
    SearchFeature(const std::vector<SearchPoint>& p, int32_t typeZero) : points(p.size()) {
        for (size_t i = 0; i < p.size(); ++i) {
            FeaturePoint& q = points[i];
            q = FeaturePoint{};
            q.type = static_cast<uint16_t>(static_cast<int32_t>(i) < typeZero ? 0 : 1);
            q.coordA = static_cast<uint16_t>(p[i].x);
            q.coordB = static_cast<uint16_t>(p[i].y);
            std::copy(p[i].descriptor.begin(), p[i].descriptor.end(), q.descriptor);
        }
        f.pointCount = static_cast<int32_t>(points.size());
        f.points = points.data();
        f.typeZeroCount = typeZero;
    }
};

std::vector<std::pair<int32_t, int32_t>> SearchPairs(const SearchFeature& probe, const SearchFeature& impression) {
    Correspondences c;
    const int32_t n = RecognitionCorrespondences(probe.f, impression.f, &c);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t k = 0; k < kMaxPairs; ++k) {
        if (k < n) pairs.emplace_back(c.pair[k][0], c.pair[k][1]);
        else EXPECT_EQ(c.pair[k][0], -1);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Impression: two type-0 points and two type-1 points far apart, random
// descriptors. A single probe point of either type, its descriptor the
// impression point's with bits flipped in the first 8, the next 8 and the
// last 8 bytes: paired only within its type, within 23 bits in the first 8
// bytes, 45 in the first 16 and below 76 in all.
TEST(RecognitionCorrespondences, TypesAndDescriptorLimits) {
    std::mt19937 rng(7);
    std::vector<SearchPoint> im;
    for (int32_t i = 0; i < 4; ++i) im.push_back({RandomDescriptor(&rng), (10 + 20 * i) * 256, 30 * 256});
    const SearchFeature impression(im, 2);
    struct Case {
        int32_t probeType, target, first8, next8, last8;
        bool paired;
    } cases[] = {
        {0, 1, 0, 0, 0, true},    {1, 3, 0, 0, 0, true},    {0, 2, 0, 0, 0, false},  {1, 0, 0, 0, 0, false},
        {1, 2, 23, 0, 0, true},   {1, 2, 24, 0, 0, false},  {0, 0, 22, 23, 0, true}, {0, 0, 22, 24, 0, false},
        {0, 1, 20, 25, 30, true}, {0, 1, 20, 25, 31, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.probeType << " target " << c.target << " bits " << c.first8
                                        << "/" << c.next8 << "/" << c.last8);
        std::vector<uint8_t> d = Flipped(im[static_cast<size_t>(c.target)].descriptor, 0, c.first8);
        d = Flipped(d, 8, c.next8);
        d = Flipped(d, 16, c.last8);
        const SearchFeature probe({{d, 50 * 256, 50 * 256}}, c.probeType == 0 ? 1 : 0);
        const auto pairs = SearchPairs(probe, impression);
        if (c.paired) {
            ASSERT_EQ(pairs.size(), 1u);
            EXPECT_EQ(pairs[0], std::make_pair(0, c.target));
        } else {
            EXPECT_TRUE(pairs.empty());
        }
    }
}

// Two probe points whose nearest impression points share a pixel (though more
// than a pixel apart): the nearer wins whatever the probe order; two in
// neighbouring pixels within a pixel of each other still share a place, as in
// FindCorrespondences.
TEST(RecognitionCorrespondences, PixelCompetition) {
    std::mt19937 rng(11);
    const std::vector<uint8_t> p = RandomDescriptor(&rng), q = RandomDescriptor(&rng), r = RandomDescriptor(&rng);
    for (bool neighbours : {false, true}) {
        // p and q share pixel (10, 10) 1.2 pixels apart, or lie in pixels 10
        // and 11 of a row 0.2 pixel apart.
        const int32_t px = neighbours ? 10 * 256 + 225 : 10 * 256 + 20;
        const int32_t qx = neighbours ? 11 * 256 + 20 : 10 * 256 + 240;
        const int32_t qy = neighbours ? 10 * 256 : 10 * 256 + 240;
        const SearchFeature impression({{p, px, 10 * 256}, {q, qx, qy}, {r, 40 * 256, 40 * 256}}, 3);
        for (bool nearerFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << "neighbours " << neighbours << " nearer first " << nearerFirst);
            const SearchPoint nearToP = {Flipped(p, 16, 5), 0, 0};
            const SearchPoint fartherToQ = {Flipped(q, 16, 10), 256, 0};
            const SearchPoint exactR = {r, 512, 0};
            const SearchFeature probe(nearerFirst ? std::vector<SearchPoint>{nearToP, fartherToQ, exactR}
                                                  : std::vector<SearchPoint>{fartherToQ, nearToP, exactR},
                                      3);
            const int32_t winner = nearerFirst ? 0 : 1;
            EXPECT_EQ(SearchPairs(probe, impression), (std::vector<std::pair<int32_t, int32_t>>{{winner, 0}, {2, 2}}));
        }
    }
}

// Once a fit has placed the probe, a probe point meets only the impression
// points within 3 pixels of where the fit maps it: its true partner, 12 bits
// away, wins over a look-alike across the print 4 bits away, which the
// unguided search pairs it with; the partner stays unpaired at a limit of 12
// or beyond 3 pixels from the fit.
TEST(GuidedCorrespondences, LooksOnlyWhereTheFitPutsThePoint) {
    std::mt19937 rng(17);
    const std::vector<uint8_t> p = RandomDescriptor(&rng);
    const SearchFeature impression({{Flipped(p, 16, 12), 40 * 256, 30 * 256}, {Flipped(p, 16, 4), 90 * 256, 20 * 256},
                                    {RandomDescriptor(&rng), 70 * 256, 50 * 256}},
                                   3);
    const SearchFeature probe({{p, 30 * 256, 20 * 256}}, 1);
    EXPECT_EQ(SearchPairs(probe, impression), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
    struct Case {
        int32_t shiftX;  // the fit's shift in x, 1/256 pixel (10 pixels puts the point on its partner)
        int32_t limit;
        bool paired;
    } cases[] = {{10 * 256, 76, true}, {10 * 256, 13, true}, {10 * 256, 12, false},
                 {13 * 256, 76, true}, {13 * 256 + 16, 76, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shiftX << " limit " << c.limit);
        const Transform fit = {256, 0, c.shiftX, 0, 256, 10 * 256};
        Correspondences out;
        const int32_t n = GuidedCorrespondences(probe.f, impression.f, fit, c.limit, &out);
        ASSERT_EQ(n, c.paired ? 1 : 0);
        if (c.paired) {
            EXPECT_EQ(out.pair[0][1], 0);
        }
    }
}

// Thirty distinct pairs at distances 29 down to 0 keep the 22 nearest; no
// points give no pair; a probe of more points than any extraction refuses.
TEST(RecognitionCorrespondences, KeepsTheNearestTwentyTwo) {
    std::mt19937 rng(13);
    std::vector<SearchPoint> im, pr;
    for (int32_t i = 0; i < 30; ++i) {
        im.push_back({RandomDescriptor(&rng), (4 + 3 * (i % 10)) * 256, (4 + 3 * (i / 10)) * 256});
        pr.push_back({Flipped(im.back().descriptor, 16, 29 - i), 0, 0});
    }
    const SearchFeature impression(im, 30), probe(pr, 30);
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t i = 8; i < 30; ++i) expected.emplace_back(i, i);
    EXPECT_EQ(SearchPairs(probe, impression), expected);

    const SearchFeature none({}, 0);
    EXPECT_TRUE(SearchPairs(none, impression).empty());
    EXPECT_TRUE(SearchPairs(probe, none).empty());

    std::vector<SearchPoint> many(kMaxPointCap + 1, SearchPoint{RandomDescriptor(&rng), 0, 0});
    const SearchFeature tooMany(many, 0);
    Correspondences c;
    EXPECT_EQ(RecognitionCorrespondences(tooMany.f, impression.f, &c), -1);
}

TEST(RecognitionFit, RecoversRotationsAndShifts) {
    std::mt19937 rng(24);
    std::uniform_real_distribution<double> place(8 * 256, 110 * 256), far(0, 120 * 256);
    for (double degrees : {-15.0, -9.0, -3.0, 0.0, 4.0, 10.0, 15.0}) {
        for (const auto& shift : std::vector<std::pair<double, double>>{{0, 0}, {-12.5, 7.25}, {20, -18}}) {
            const Rigid truth{degrees, 1.0, shift.first, shift.second};
            SCOPED_TRACE(testing::Message() << degrees << " deg, " << shift.first << ", " << shift.second);
            std::vector<DirectedPair> pairs;
            for (int i = 0; i < 14; ++i) pairs.push_back(Pair(truth, place(rng), place(rng), 0));
            // Three pairs the truth does not explain, and one that turns the other way.
            for (int i = 0; i < 3; ++i) {
                DirectedPair p = Pair(truth, place(rng), place(rng), 0);
                p.at.tx = int32_t(far(rng));
                p.at.ty = int32_t(far(rng));
                pairs.push_back(p);
            }
            Transform t;
            int32_t error = 0;
            uint8_t flags[kMaxPairs];
            const int32_t n = RecognitionFit(pairs.data(), int32_t(pairs.size()), &t, &error, flags);
            EXPECT_GE(n, 14);
            for (int i = 0; i < 14; ++i) EXPECT_EQ(flags[i], 1) << i;
            for (double x : {0.0, 60.0 * 256, 120.0 * 256}) {
                for (double y : {0.0, 60.0 * 256, 120.0 * 256}) {
                    EXPECT_NEAR(double(MapPointX(t, int64_t(x), int64_t(y))), truth.X(x, y), 256.0);
                    EXPECT_NEAR(double(MapPointY(t, int64_t(x), int64_t(y))), truth.Y(x, y), 256.0);
                }
            }
            EXPECT_LT(error, 409600);
        }
    }
}

int32_t FitThree(const Rigid& m, int32_t turn2, int32_t minInliers = 3, double probeScale = 1.0) {
    std::vector<DirectedPair> pairs = {Pair(m, 10 * 256, 12 * 256, 0), Pair(m, 70 * 256, 20 * 256, 0),
                                       Pair(m, 30 * 256, 80 * 256, turn2)};
    // The probe drawn at another size than the impression.
    for (DirectedPair& p : pairs) {
        p.at.sx = int32_t(std::lround(p.at.sx * probeScale));
        p.at.sy = int32_t(std::lround(p.at.sy * probeScale));
    }
    Transform t;
    int32_t error = 0;
    uint8_t flags[kMaxPairs];
    const int32_t n = RecognitionFit(pairs.data(), 3, &t, &error, flags, minInliers);
    if (n == 0) {
        EXPECT_EQ(error, kNoFitError);
        EXPECT_EQ(t.a | t.b | t.c | t.d | t.tx | t.ty, 0);
    }
    return n;
}

TEST(RecognitionFit, ProposesNothingForImplausibleTriples) {
    const Rigid identity{0, 1.0, 3, -2};
    EXPECT_EQ(FitThree(identity, 0), 3);
    EXPECT_EQ(FitThree(identity, 0, 4), 0);  // fewer inliers than asked for
    // Turns 0, 0, t: the mean is t / 3, so t strays by 2t / 3 from it.
    EXPECT_EQ(FitThree(identity, 3072), 3);
    EXPECT_EQ(FitThree(identity, 3075), 0);
    EXPECT_EQ(FitThree(identity, -3075), 0);
    // A turn past a half turn wraps round to a small one.
    EXPECT_EQ(FitThree(identity, 25736 + 100), 3);
    // Sides 1.09 times as long square to 1.19 (within 6 : 5); 1.1 times to 1.21.
    EXPECT_EQ(FitThree({0, 1.09, 0, 0}, 0), 3);
    EXPECT_EQ(FitThree({0, 1.1, 0, 0}, 0), 0);
    EXPECT_EQ(FitThree({0, 1.0, 0, 0}, 0, 3, 1.1), 0);
    EXPECT_EQ(FitThree({0, 1.0, 0, 0}, 0, 3, 1.09), 3);
    // Scale 1.2 is beyond a near rotation (coefficients of 307).
    EXPECT_EQ(FitThree({0, 1.2, 0, 0}, 0), 0);
    EXPECT_EQ(FitThree({12, 1.0, 5, 5}, 0), 3);
}

TEST(RecognitionFit, ShearIsNotARotation) {
    // Sides kept within 5 : 6 but b + c = 60: a shear.
    std::vector<DirectedPair> pairs;
    const int32_t pts[3][2] = {{10, 12}, {70, 20}, {30, 80}};
    for (const auto& p : pts) {
        DirectedPair d{};
        d.at = {p[0] * 256, p[1] * 256, p[0] * 256 + (60 * p[1] * 256) / 256, p[1] * 256};
        pairs.push_back(d);
    }
    Transform t;
    int32_t error = 0;
    uint8_t flags[kMaxPairs];
    EXPECT_EQ(RecognitionFit(pairs.data(), 3, &t, &error, flags), 0);
}


// Comparison ------------------------------------------------------------------

namespace compare {

// 16 x 16 bit images: the probe's ridge is columns 0-7, the impression's 0-5.
// Under the identity the warp covers the probe's pixels 4-11 each way (corner
// margin and border 4): 64 pixels, of which columns 4, 5 are ridge on both
// (c11 = 16), 6, 7 ridge on the probe only (c10 = 16), 8-11 valley on both
// (c00 = 32). H = (16 / 2) x 16 = 128 >= N = 64, so
// s = (19 x 64 + 64) / 128 + (256 x 32 + 32) / 64 + 19 = 10 + 128 + 19 = 157,
// ridge share t = (256 x 16 + 32) / 64 = 64.
struct Fixture {
    FingerFeature probe{};
    CoreMat* impression = nullptr;
    Fixture(int32_t probeRidge = 8, int32_t impressionRidge = 6) {
        probe.width = 16;
        probe.height = 16;
        for (uint8_t& b : probe.mask) b = 0xFF;
        probe.bitImage1 = Stripes(probeRidge);
        impression = Stripes(impressionRidge);
    }
    ~Fixture() {
        MatRelease(probe.bitImage1);
        MatRelease(impression);
    }
    static CoreMat* Stripes(int32_t ridgeCols) {
        CoreMat* m = MatCreatNew(16, 16, kBitElements);
        for (int32_t y = 0; y < 16; ++y) {
            for (int32_t x = 0; x < 16; ++x) SetBit(m, x, y, x < ridgeCols);
        }
        return m;
    }
    int32_t Compare(const Transform& t, const InlierPairs& pairs, int32_t quality, RecognitionStats* stats) {
        int32_t score = -1;
        EXPECT_EQ(RecognitionCompare(probe.bitImage1, impression, t, probe, pairs, quality, stats, {0, 4, 0}, &score),
                  kOk);
        EXPECT_EQ(stats->word[kStatsScore], score);
        return score;
    }
};

InlierPairs Pairs(std::initializer_list<std::pair<int32_t, int32_t>> pixels) {
    InlierPairs p;
    for (int32_t i = 0; i < kMaxPairs; ++i) p.flag[i] = -1;
    int32_t i = 0;
    for (const auto& px : pixels) {
        p.flag[i] = i;
        p.coord[i][0] = px.first * 256;
        p.coord[i][1] = px.second * 256;
        ++i;
    }
    return p;
}

TEST(RecognitionCompare, WorkedExample) {
    Fixture f;
    RecognitionStats stats{};
    stats.word[kStatsInliers] = 5;
    EXPECT_EQ(f.Compare(kIdentity, Pairs({}), 40, &stats), 157);
    EXPECT_EQ(stats.word[kStatsInliers], 5);
    EXPECT_EQ(stats.word[kStatsAgreement], 256 * 48 / 65 + 1);  // 190
    EXPECT_EQ(stats.word[kStatsOverlap], 64);
    EXPECT_EQ(stats.word[kStatsProbeOnly], 16);
    EXPECT_EQ(stats.word[kStatsWholeAgreement], 48);
    EXPECT_EQ(stats.word[kStatsCompared], 65536);
    // 14 x c10 > N: above quality 40 the probe-only ridge costs 102 x 16 / 65 = 25.
    EXPECT_EQ(f.Compare(kIdentity, Pairs({}), 41, &stats), 132);
}

TEST(RecognitionCompare, InlierSpread) {
    Fixture f;
    RecognitionStats stats{};
    // Five inliers within a pixel of their centroid (8, 8) cost 19.
    EXPECT_EQ(f.Compare(kIdentity, Pairs({{8, 8}, {9, 8}, {8, 9}, {7, 8}, {8, 7}}), 40, &stats), 157 - 19);
    // A sixth 40 pixels away is an outlier (d = 33 >= 3 x 11): the rest still bunch.
    EXPECT_EQ(f.Compare(kIdentity, Pairs({{8, 8}, {9, 8}, {8, 9}, {7, 8}, {8, 7}, {48, 8}}), 40, &stats), 157 - 19);
    // At the corners all are 10.6 pixels from the centre: none near.
    EXPECT_EQ(f.Compare(kIdentity, Pairs({{0, 0}, {15, 0}, {0, 15}, {15, 15}}), 40, &stats), 157);
    // Three of four near the centroid (13.25, 8.25), the fourth kept (d 15 < 3 x 7) but
    // 14.7 pixels out: 19 x 3 / 4 = 14.
    EXPECT_EQ(f.Compare(kIdentity, Pairs({{8, 8}, {9, 8}, {8, 9}, {28, 8}}), 40, &stats), 157 - 14);
    // Two of four within 10 pixels of the centroid (11, 0) is not more than half: no cost.
    EXPECT_EQ(f.Compare(kIdentity, Pairs({{0, 0}, {2, 0}, {20, 0}, {22, 0}}), 40, &stats), 157);
}

TEST(RecognitionCompare, OffTheFrameAndUntrusted) {
    Fixture f;
    RecognitionStats stats{};
    stats.word[kStatsScore] = 77;
    EXPECT_EQ(f.Compare({256, 0, 100 * 256, 0, 256, 0}, Pairs({}), 40, &stats), 0);
    // Without probe ridge t = 0: not trusted.
    Fixture flat(0, 6);
    EXPECT_EQ(flat.Compare(kIdentity, Pairs({}), 40, &stats), kUntrustedScore);
    EXPECT_EQ(stats.word[kStatsProbeOnly], 0);
}

}  // namespace compare

// Liveness and search order ----------------------------------------------------

// A template of `count` impressions that live in the test (the template only
// points at them and lets go of them at the end).
struct HeldTemplate {
    FingerTemplate* t = nullptr;
    std::vector<FingerFeature> features;
    explicit HeldTemplate(int32_t count) : features(static_cast<size_t>(count)) {
        EXPECT_EQ(newTemp(&t, 50, fpm_test::ChipWord(1, 60, 128), 0), kOk);
        for (int32_t i = 0; i < count; ++i) {
            features[i] = FingerFeature{};
            features[i].slotIndex = i;
            t->pFeature[i] = &features[i];
            t->searchOrder[i] = i;
        }
        t->curTempNum = count;
    }
    ~HeldTemplate() {
        for (FingerFeature*& f : t->pFeature) f = nullptr;
        FreeTemplate(t);
    }
};

TEST(LivenessLevel, Table) {
    HeldTemplate none(4);
    struct Case {
        int32_t g, level;
    };
    for (const Case& c : std::vector<Case>{
             {0, 3}, {-2, 0}, {INT32_MIN, 0},
             // Even: high half + low half / 2 above 400.
             {(300 << 16) | 202, 3}, {(300 << 16) | 200, 0}, {401 << 16, 3}, {400 << 16, 0},
             {0x8000 | (300 << 16) | 202, 3},  // bit 15 is cleared first
             // Bit 29 turns the high half into 0x2000 minus it.
             {0x2000 << 16 | 800, 0}, {0x2000 << 16 | 802, 3}, {0x2100 << 16 | 1000, 0},
             // Odd, no impression carrying a value: 2 above 400, one more below the limit.
             {1001, 3}, {803, 3}, {801, 0}, {8191, 3}, {8193, 2}, {0x8000 | 4999, 3}, {0x8000 | 5001, 2},
             {0x8000 | 5003, 2},
         }) {
        EXPECT_EQ(LivenessLevel(*none.t, c.g), c.level) << std::hex << c.g;
    }
    // Three of four impressions enrolled with odd values, mean (1601 & 0x7FFF) / 2 = 800:
    // more than half carry one, so only nearness to that mean adds the third level.
    HeldTemplate carried(4);
    for (int i = 0; i < 3; ++i) carried.features[i].gscValue = i == 0 ? (0x8000 | 1601) : 1601;
    carried.features[3].gscValue = 1000;  // even: not counted
    for (const Case& c : std::vector<Case>{{1001, 3}, {2401, 3}, {2403, 2}, {801, 1}, {799, 0}, {9001, 2}}) {
        EXPECT_EQ(LivenessLevel(*carried.t, c.g), c.level) << c.g;
    }
    // Two of four carrying a value is at most half: the limit test applies too.
    carried.features[2].gscValue = 0;
    EXPECT_EQ(LivenessLevel(*carried.t, 4001), 3);  // 2000: far from 800 but below the limit
    EXPECT_EQ(LivenessLevel(*carried.t, 8195), 2);
}

std::vector<int32_t> Order(const FingerTemplate* t) {
    return std::vector<int32_t>(t->searchOrder, t->searchOrder + t->curTempNum);
}

TEST(SearchOrder, WorkedExamples) {
    // Slots: 0 loose, 3 hits; 1 stitched, 5 hits; 2 loose, 1 hit; 3 stitched, 5 hits.
    // Position 0 (slot 0, loose): slot 1 is stitched, then slot 2 is loose like
    // slot 0 with fewer hits than slot 1, then slot 3 stitched: 3 comes first.
    // Position 1 (slot 1, stitched): no later stitched one has fewer hits.
    // Position 2 (slot 2, loose, 1 hit): slot 0 has more.
    HeldTemplate h(4);
    const int32_t stitched[4] = {0, 1, 0, 1}, hits[4] = {3, 5, 1, 5};
    for (int i = 0; i < 4; ++i) {
        h.features[i].stitched = stitched[i];
        h.features[i].hitCount = hits[i];
    }
    ReorderSearchOrder(h.t);
    EXPECT_EQ(Order(h.t), (std::vector<int32_t>{3, 1, 2, 0}));
    // A tie in hits goes to the lower slot; an entry naming no impression stays put.
    h.t->searchOrder[0] = 3;
    h.t->searchOrder[1] = 1;
    h.t->searchOrder[2] = 0;
    h.t->searchOrder[3] = 17;
    h.features[0].stitched = 1;
    h.features[0].hitCount = 9;
    ReorderSearchOrder(h.t);
    EXPECT_EQ(Order(h.t), (std::vector<int32_t>{1, 3, 0, 17}));
    // Loose ones with fewer hits go first among themselves.
    HeldTemplate loose(3);
    const int32_t looseHits[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) loose.features[i].hitCount = looseHits[i];
    ReorderSearchOrder(loose.t);
    EXPECT_EQ(Order(loose.t), (std::vector<int32_t>{1, 2, 0}));
    // A single impression is left alone, whatever its order says.
    HeldTemplate one(1);
    one.t->searchOrder[0] = 5;
    ReorderSearchOrder(one.t);
    EXPECT_EQ(one.t->searchOrder[0], 5);
}

}  // namespace
