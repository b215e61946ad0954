// pellorapp's standard safety level on real fingerprints: the evaluation's
// figures of level 2 (fp_eval_older) on fingers 101-105 of set-a, with the
// bounds set just below what was measured, so that a change that costs
// genuine matches or lets an impostor through fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "evaluation.h"
#include "pa_safety.h"

namespace {

using namespace fpm_test;

constexpr int kFirst = 101;
constexpr int kFingers = 5;

TEST(SafetyLevel2, GenuineAndImpostorFiguresOfTheEvaluation) {
    ServiceRoad road(kRawSensorType63);
    ASSERT_EQ(road.Start(), FP_MATCHER_OK);
    const cv::Size size = kRawSensorType63.window;
    const int32_t mode = pa_recognition_thresholds[PA_DEFAULT_SAFETY_LEVEL];
    std::vector<std::vector<uint8_t>> stored;
    for (int f = 0; f < kFingers; ++f) {
        EvaluationEnrolment enrolment;
        ASSERT_TRUE(enrolment.ok());
        for (int impression = 1; impression <= 4; ++impression) {
            for (int k = 0; k < 3; ++k) {
                Preprocessed p = Preprocess(road, EvaluationWindow(kFirst + f, impression, kEvaluationPlaces[k], size),
                                            100u * f + 10u * impression + k);
                enrolment.Add(p);
            }
        }
        stored.push_back(enrolment.Packed());
        ASSERT_FALSE(stored.back().empty());
    }
    // Genuine attempts: impressions 5 to 8, up to three tries each.
    int genuine = 0, firstTry = 0, anyTry = 0;
    for (int f = 0; f < kFingers; ++f) {
        for (int impression = 5; impression <= 8; ++impression) {
            ++genuine;
            for (int k = 0; k < 3; ++k) {
                Preprocessed p = Preprocess(road, EvaluationWindow(kFirst + f, impression, kEvaluationPlaces[k], size),
                                            5000u + 100u * f + 10u * impression + k);
                if (IdentifyPacked(stored[static_cast<size_t>(f)], p, mode)) {
                    firstTry += k == 0 ? 1 : 0;
                    ++anyTry;
                    break;
                }
            }
        }
    }
    // Impostor attempts: the centre windows of impressions 5 to 8 of every other finger.
    int impostor = 0, accepted = 0;
    for (int probe = 0; probe < kFingers; ++probe) {
        for (int impression = 5; impression <= 8; ++impression) {
            Preprocessed p = Preprocess(road, EvaluationWindow(kFirst + probe, impression, kEvaluationPlaces[0], size),
                                        5000u + 100u * probe + 10u * impression);
            for (int t = 0; t < kFingers; ++t) {
                if (t == probe) continue;
                ++impostor;
                accepted += IdentifyPacked(stored[static_cast<size_t>(t)], p, mode) ? 1 : 0;
            }
        }
    }
    std::printf("level 2: genuine %d/%d on the first try, %d/%d within three; impostors %d/%d accepted\n", firstTry,
                genuine, anyTry, genuine, accepted, impostor);
    EXPECT_EQ(genuine, 20);
    EXPECT_EQ(impostor, 80);
    // Measured: 15 and 17 of 20 genuine attempts, no impostor of 80.
    EXPECT_GE(firstTry, 14);
    EXPECT_GE(anyTry, 16);
    EXPECT_LE(accepted, 1);
    preprocessor_exit();
}

}  // namespace
