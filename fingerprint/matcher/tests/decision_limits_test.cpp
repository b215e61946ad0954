// The decision limits: the committed ones are what the derivation gives from
// the records file, the file is what the library records today, limits fitted
// on one half of the fingers hold on the other, and the observer and the
// installed limits work as the derivation needs them.
#include <gtest/gtest.h>

#include <vector>

#include "decision_records.h"
#include "raw_frames.h"

namespace {

using namespace fpm;

// An impression's comparison at mode 0: n inliers, score s, agreement a, overlap v.
DecisionRecord Comparison(int32_t n, int32_t s, int32_t a, int32_t v) {
    DecisionRecord r;
    ResetDecisionRecord(&r);
    r.word[kDecisionOffset] = 0;
    r.word[kDecisionInliers] = n;
    r.word[kDecisionScore] = s;
    r.word[kDecisionAgreement] = a;
    r.word[kDecisionOverlap] = v;
    return r;
}

std::vector<fp_derive::Sample> RecordsFile() {
    std::vector<fp_derive::Sample> samples;
    EXPECT_TRUE(fp_derive::ReadSamples(FPM_DECISION_RECORDS, &samples)) << FPM_DECISION_RECORDS;
    return samples;
}

TEST(DecisionLimits, CommittedOnesAreDerivedAgainFromTheRecordsFile) {
    const std::vector<fp_derive::Sample> samples = RecordsFile();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(fp_derive::Source(fp_derive::Derive(samples, -1)), fp_derive::Source(kDecisionLimits));
}

// The empty-score limit lies one step and the margin below the lowest
// impostor score that stage 2 would accept with fewer than 10 inliers, and
// never above 255 (nearly empty images); with no such impostor it is 255, so
// that genuine comparisons scoring above every impostor still stand.
TEST(DecisionLimits, EmptyScoreLimitFromTheImpostorsStageTwoAccepts) {
    auto impostor = [](int32_t n, int32_t s, int32_t a, int32_t v) {
        return fp_derive::SampleOf("128x60", 0, false, 1, 1, Comparison(n, s, a, v));
    };
    std::vector<fp_derive::Sample> samples = {impostor(7, 190, 200, 150)};  // no row of stage 2 holds
    EXPECT_EQ(fp_derive::Derive(samples, -1).emptyScore, 255);
    samples.push_back(impostor(12, 180, 235, 150));  // 10 inliers or more: the dense comparison's
    EXPECT_EQ(fp_derive::Derive(samples, -1).emptyScore, 255);
    samples.push_back(impostor(7, 200, 235, 150));  // accepted by a' >= 230 over v > 100
    EXPECT_EQ(fp_derive::Derive(samples, -1).emptyScore, 197);
    samples.push_back(impostor(5, 240, 236, 120));  // accepted too, but not lower
    EXPECT_EQ(fp_derive::Derive(samples, -1).emptyScore, 197);
}

// The file's first records (finger 101's template at 128 x 60, clean: its own
// impressions 5 to 8, then finger 102's) recorded again.
TEST(DecisionLimits, RecordsFileIsCurrent) {
    const fpm_test::RawSensor sensor = fpm_test::kRawSensors[0];
    fp_derive::Collector collector;
    collector.window = fp_derive::WindowName(sensor);
    {
        fp_derive::Variant v(sensor, nullptr, 2);
        ASSERT_TRUE(v.ok());
        v.Attempts(0, 1, &collector, [](bool, const bool (&)[fp_derive::kTries][3]) {}, 1);
    }
    const std::vector<fp_derive::Sample> file = RecordsFile();
    ASSERT_GE(file.size(), collector.samples.size());
    ASSERT_GT(collector.samples.size(), 10u);
    for (size_t i = 0; i < collector.samples.size(); ++i) {
        EXPECT_EQ(fp_derive::Line(collector.samples[i]), fp_derive::Line(file[i])) << "record " << i;
    }
}

// Limits fitted on one half of set-a's fingers, measured on the other at
// 128 x 60 (clean, 3 tries, mode 0; the stricter modes move scores and
// agreements down and skip the combined stages, so they accept no more). As
// fp_derive_limits measured it: FRR 15 % on fingers 101-105 and 20 % on
// 106-110 (20 genuine attempts each), no impostor of 160 accepted.
TEST(DecisionLimits, HeldOutFiguresAt128x60) {
    const std::vector<fp_derive::Sample> samples = RecordsFile();
    ASSERT_FALSE(samples.empty());
    fp_derive::Variant v(fpm_test::kRawSensors[0], nullptr);
    ASSERT_TRUE(v.ok());
    const double measured[2] = {10, 20};
    for (int fold : {0, 1}) {
        const DecisionLimits fit = fp_derive::Derive(samples, 1 - fold);
        UseDecisionLimits(&fit);
        int genuine = 0, rejected = 0, impostors = 0, accepted = 0;
        v.Attempts(fold, 1, nullptr, [&](bool isGenuine, const bool (&matched)[fp_derive::kTries][3]) {
            const bool any = matched[0][0] || matched[1][0] || matched[2][0];
            if (isGenuine) {
                ++genuine;
                rejected += any ? 0 : 1;
            } else {
                ++impostors;
                accepted += any ? 1 : 0;
            }
        });
        UseDecisionLimits(nullptr);
        EXPECT_EQ(genuine, 20);
        EXPECT_EQ(impostors, 160);
        EXPECT_LE(100.0 * rejected / genuine, measured[fold] + 5) << "fold " << fold;
        EXPECT_EQ(accepted, 0) << "fold " << fold;
    }
}

struct Seen {
    int calls = 0;
    int32_t chipType = 0, stage = 0, result = 0, inliers = 0;
};

void Note(void* context, int32_t chipType, int32_t stage, const DecisionRecord& record, int32_t result) {
    Seen* s = static_cast<Seen*>(context);
    ++s->calls;
    s->chipType = chipType;
    s->stage = stage;
    s->result = result;
    s->inliers = record.word[kDecisionInliers];
}

TEST(DecisionLimits, ObserverSeesEachRecordWithItsResultUntilStopped) {
    const DecisionRecord r = Comparison(5, 235, 226, 111);
    Seen seen;
    ObserveDecisions(Note, &seen);
    EXPECT_EQ(VerifyDecision(1, 2, r), 2051);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.chipType, 1);
    EXPECT_EQ(seen.stage, 2);
    EXPECT_EQ(seen.result, 2051);
    EXPECT_EQ(seen.inliers, 5);
    (void)VerifyDecisionFinal(r, 60);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.stage, kFinalStage);
    ObserveDecisions(nullptr, nullptr);
    (void)VerifyDecision(1, 2, r);
    EXPECT_EQ(seen.calls, 2);
}

// Installed limits decide until the built ones are restored.
TEST(DecisionLimits, InstalledLimitsDecideUntilRestored) {
    const DecisionRecord r = Comparison(5, 240, 240, 250);
    const int32_t built = VerifyDecisionFinal(r, 60);
    ASSERT_EQ(built, 905);
    DecisionLimits strict = kDecisionLimits;
    for (DecisionRow& row : strict.final) row.from = row.to + 1;
    UseDecisionLimits(&strict);
    EXPECT_EQ(VerifyDecisionFinal(r, 60), 0);
    UseDecisionLimits(nullptr);
    EXPECT_EQ(VerifyDecisionFinal(r, 60), built);
}

}  // namespace
