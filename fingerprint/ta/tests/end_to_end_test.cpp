// pellorfp end to end on real fingerprints: booted in the runner against the
// simulated sensor, finger 101 of set-a enrolled and saved as the client does
// it, then after a reboot its later impressions recognised and two other
// fingers not.
#include <gtest/gtest.h>

#include "fp_client.h"

namespace {

TEST(PellorfpEndToEnd, EnrolSaveRebootRecognise) {
    const fpclient::EndToEnd e = fpclient::RunEndToEnd(PELLORFP_OBJECT, 101, {102, 103});
    EXPECT_EQ(e.start, 0);
    EXPECT_GE(e.enrolled, 8);
    ASSERT_EQ(e.saved.slot, 1);
    EXPECT_NE(e.saved.feature_id, 0);
    EXPECT_EQ(e.listed, std::vector<int32_t>{1});
    ASSERT_EQ(e.genuine.size(), 12u);
    ASSERT_EQ(e.impostor.size(), 8u);
    for (const fpclient::Attempt& a : e.genuine) {
        // A match names the saved finger; a miss names none.
        if (a.result.code == 1) {
            EXPECT_EQ(a.result.slot, 1) << a.impression;
            EXPECT_EQ(a.result.feature_id, e.saved.feature_id) << a.impression;
            EXPECT_GT(a.result.score, 0) << a.impression;
        } else {
            EXPECT_EQ(a.result.slot, 0) << a.impression;
        }
    }
    // Measured 4 of 12 (3 of the 4 centre windows); no impostor ever matched.
    EXPECT_GE(e.genuine_matched, 3);
    EXPECT_EQ(e.impostor_matched, 0);
    EXPECT_EQ(e.blocks_left, 0);
}

}  // namespace
