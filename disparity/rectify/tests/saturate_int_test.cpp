/*
 * Checks two integer helpers. SaturateToInt32 truncates toward zero, pins values beyond the int32
 * range (infinities included) to INT32_MIN or INT32_MAX, and maps NaN of either sign to 0.
 * SaturatingMagnitude returns an absolute value that stops at INT32_MAX.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "saturate_int.h"

namespace {

TEST(SaturateToInt32, TruncatesAndClampsLikeTheTarget) {
    const double inf = std::numeric_limits<double>::infinity();
    // 1.9 gives 1 and -1.9 gives -1, so rounding is toward zero. -2147483648.9 truncates to
    // INT32_MIN itself.
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {2147483646.5, 2147483646},
        {2147483647.0, INT32_MAX},
        {2147483648.0, INT32_MAX},
        {1e20, INT32_MAX},
        {inf, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {-inf, INT32_MIN},
        {std::nan(""), 0},
        {-std::nan(""), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SaturateToInt32(c.in), c.out) << c.in;
    }
    // 3.0e9f lies above the int32 range, so a float argument is clamped in the same way.
    EXPECT_EQ(SaturateToInt32(3.0e9f), INT32_MAX);
    EXPECT_EQ(SaturateToInt32(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(SaturatingMagnitude, ClampsTheOneValueWithoutA32BitMagnitude) {
    EXPECT_EQ(SaturatingMagnitude(0), 0);
    EXPECT_EQ(SaturatingMagnitude(-5), 5);
    EXPECT_EQ(SaturatingMagnitude(7), 7);
    EXPECT_EQ(SaturatingMagnitude(INT32_MAX), INT32_MAX);
    EXPECT_EQ(SaturatingMagnitude(-INT32_MAX), INT32_MAX);
    // INT32_MIN has magnitude 2^31, one more than INT32_MAX, so it is the only input that gets
    // clamped.
    EXPECT_EQ(SaturatingMagnitude(INT32_MIN), INT32_MAX);
}

}  // namespace
