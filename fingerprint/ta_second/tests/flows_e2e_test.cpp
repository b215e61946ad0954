// pellorapp end to end on the simulated sensor: the start-up calibration
// (command 41), finger 103 of set-a enrolled from crops of its impressions 1
// to 4 (command 5) until progress 100 and saved (7), the application
// restarted with its files, then crops of impressions 5 to 8 recognised as
// slot 1 (10) and crops of the other nine fingers rejected, at the safety
// level of start-up.
#include <cstdio>

#include "flows_fixture.h"

namespace {

using namespace pa_test;

constexpr int kFinger = 103;

TEST_F(PellorappFlows, EnrolSaveRestartRecognise) {
    const int steps = Enrol(kFinger);
    ASSERT_GT(steps, 0);
    int32_t feature_id = 0;
    ASSERT_EQ(Save(&feature_id), 1);
    EXPECT_NE(feature_id, 0);

    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
    ASSERT_TRUE(runner.Boot());
    Calibrate(0);
    ASSERT_EQ(Listed(), std::vector<int32_t>{1});

    qsee_test::ClearLog();
    const size_t reports_before = qsee_test::BioReports().size();
    int genuine = 0, genuine_tries = 0;
    for (int impression = 5; impression <= 8; ++impression) {
        for (fptest::Place place : kPlaces) {
            const Bytes r = Recognise(Crop(kFinger, impression, place));
            ++genuine_tries;
            if (ResponseWord(r, 0) == 1) {
                ++genuine;
                EXPECT_EQ(ResponseWord(r, 4), feature_id);
            }
        }
    }
    int impostor = 0, impostor_tries = 0;
    for (int finger = 101; finger <= 110; ++finger) {
        if (finger == kFinger) continue;
        for (int impression = 5; impression <= 8; ++impression) {
            const Bytes r = Recognise(Crop(finger, impression));
            ++impostor_tries;
            if (ResponseWord(r, 0) != 0) ++impostor;
        }
    }
    std::printf("enrolled in %d steps; safety level 2: %d of %d genuine recognised, %d of %d impostors accepted\n",
                steps, genuine, genuine_tries, impostor, impostor_tries);
    // Just below the measured figures.
    EXPECT_GE(genuine, 10);
    EXPECT_EQ(impostor, 0);
    // Every recognition was reported to the biometric library.
    EXPECT_EQ(qsee_test::BioReports().size() - reports_before, static_cast<size_t>(genuine_tries + impostor_tries));
}

}  // namespace
