// Two handles' wraps on two threads while both rewrite the process-wide
// tuning-set selection: the ThreadSanitizer build sees no race, and each wrap
// gives what it gives alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "awb_wrap_harness.h"

namespace {

std::vector<int32_t> RunHandle(int product, zt_awb_model::Xy light, double bv) {
    std::vector<int32_t> out;
    for (int round = 0; round < 3; ++round) {
        ZtAis_InitSetupProduct(product, 0, 0);  // as each handle's reset does
        awbtest::WrapHarness h;
        for (int f = 0; f < 20; ++f) h.Frame(light, bv);
        out.insert(out.end(), h.gains, h.gains + 3);
    }
    return out;
}

TEST(ZtAwbWrapConcurrency, TwoHandlesSelectAndRunAtOnce) {
    const std::vector<int32_t> a_alone = RunHandle(0, zt_awb_model::kIlluminantD65, 7.0);
    const std::vector<int32_t> b_alone = RunHandle(3, zt_awb_model::kIlluminantA, 1.0);
    std::vector<int32_t> a, b;
    std::thread ta([&] { a = RunHandle(0, zt_awb_model::kIlluminantD65, 7.0); });
    std::thread tb([&] { b = RunHandle(3, zt_awb_model::kIlluminantA, 1.0); });
    ta.join();
    tb.join();
    // Sets 0 and 5 hold the same values, so either selection gives the same.
    EXPECT_EQ(a, a_alone);
    EXPECT_EQ(b, b_alone);
    ZtAis_InitSetupProduct(0, 0, 0);
}

}  // namespace
