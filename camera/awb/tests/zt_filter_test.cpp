// ZtFix filter design and steps against double-precision Butterworth
// sections, and the switchable ZtUtil low-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "zt_fix.h"
#include "zt_lpf_blend.h"

namespace {

constexpr double kOne = 65536.0;

int32_t Fix(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }
double ToDouble(int32_t v) { return v / kOne; }

// Coefficients in the section's form: y adds a1 w[n-1] + a2 w[n-2].
struct Section {
    double a1, a2, b0, b1, b2;
};

enum class Kind { kLowPass, kHighPass, kFirstOrder };

Section Butterworth(Kind kind, double fs, double fc) {
    const double k = std::tan(M_PI * fc / fs);
    if (kind == Kind::kFirstOrder) return {(1 - k) / (1 + k), 0, k / (1 + k), k / (1 + k), 0};
    const double n = 1 / (k * k + std::sqrt(2.0) * k + 1);
    const double a1 = (2 - 2 * k * k) * n, a2 = (std::sqrt(2.0) * k - k * k - 1) * n;
    if (kind == Kind::kLowPass) return {a1, a2, k * k * n, 2 * k * k * n, k * k * n};
    return {a1, a2, n, -2 * n, n};
}

TEST(ZtFixIir, DesignMatchesTheDoubleButterworthSections) {
    // (fs, fc) pairs the white-balance filters use.
    const double designs[][2] = {{30, 0.5}, {20, 1.0}, {20, 1.2}, {30, 3.0}};
    for (Kind kind : {Kind::kLowPass, Kind::kHighPass, Kind::kFirstOrder}) {
        for (const auto& d : designs) {
            ZtFixIir iir{};
            const int32_t gain = 0x12345;
            if (kind == Kind::kLowPass) ZtFixIirLpfSetCoef(&iir, Fix(d[0]), Fix(d[1]), gain);
            if (kind == Kind::kHighPass) ZtFixIirHpfSetCoef(&iir, Fix(d[0]), Fix(d[1]), gain);
            if (kind == Kind::kFirstOrder) ZtFixIir1LpfSetCoef(&iir, Fix(d[0]), Fix(d[1]), gain);
            const Section ref = Butterworth(kind, d[0], d[1]);
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " fs " << d[0] << " fc " << d[1]);
            EXPECT_EQ(iir.gain, gain);
            EXPECT_NEAR(ToDouble(iir.a1), ref.a1, 5e-4);
            EXPECT_NEAR(ToDouble(iir.a2), ref.a2, 5e-4);
            EXPECT_NEAR(ToDouble(iir.b0), ref.b0, 5e-4);
            EXPECT_NEAR(ToDouble(iir.b1), ref.b1, 5e-4);
            EXPECT_NEAR(ToDouble(iir.b2), ref.b2, 5e-4);
        }
    }
    // The low-pass sections of the xy, BV and cast filters, worked out by hand.
    const struct {
        double fs, fc, a1, a2, b0;
    } worked[] = {{30, 0.5, 1.85215, -0.86235, 0.00255}, {20, 1.0, 1.56102, -0.64135, 0.02008},
                  {20, 1.2, 1.47548, -0.58692, 0.02786}};
    for (const auto& w : worked) {
        ZtFixIir iir{};
        ZtFixIirLpfSetCoef(&iir, Fix(w.fs), Fix(w.fc), kOne);
        EXPECT_NEAR(ToDouble(iir.a1), w.a1, 5e-4) << w.fc;
        EXPECT_NEAR(ToDouble(iir.a2), w.a2, 5e-4) << w.fc;
        EXPECT_NEAR(ToDouble(iir.b0), w.b0, 5e-4) << w.fc;
    }
}

TEST(ZtFixIir, StepResponseFollowsTheDoubleFilter) {
    for (const double fc : {0.5, 1.2, 3.0}) {
        ZtFixIir iir{};
        ZtFixIirLpfSetCoef(&iir, Fix(30.0), Fix(fc), kOne);
        // The same coefficients in double direct form II.
        const double a1 = ToDouble(iir.a1), a2 = ToDouble(iir.a2);
        const double b0 = ToDouble(iir.b0), b1 = ToDouble(iir.b1), b2 = ToDouble(iir.b2);
        int32_t z[2] = {0, 0};
        double w1 = 0, w2 = 0;
        for (int n = 0; n < 200; ++n) {
            const double w = 1.0 + a1 * w1 + a2 * w2;
            const double y = b0 * w + b1 * w1 + b2 * w2;
            w2 = w1;
            w1 = w;
            ASSERT_NEAR(ToDouble(ZtFixIirLpf(&iir, z, Fix(1.0))), y, 1e-3) << fc << " step " << n;
        }
    }
}

TEST(ZtFixIir, PresetStateHoldsAConstantInput) {
    // The preset is the rest state of a section whose DC gain is exactly 1
    // (b0 + b1 + b2 = 1 - a1 - a2 in raw units): then a constant input comes
    // out unchanged. Where the rounded design misses that by a raw unit, the
    // first output is still the input and the output then settles at the
    // section's own DC gain.
    const double designs[][2] = {{30, 0.5}, {20, 1.2}, {20, 1.0}};
    for (const auto& d : designs) {
        ZtFixIir iir{};
        ZtFixIirLpfSetCoef(&iir, Fix(d[0]), Fix(d[1]), kOne);
        const bool unity = ZtFixAdd(ZtFixAdd(iir.b0, iir.b1), iir.b2) == kOne - iir.a1 - iir.a2;
        EXPECT_EQ(unity, d[1] != 1.0) << d[1];
        for (const int32_t x : {0x5A1C, 0x10000, 0x6800, -0x20000, 0x70000}) {
            int32_t z[2] = {0, 0};
            const int32_t preset = ZtFixIirLpfSetZreg(&iir, z, x);
            EXPECT_EQ(z[0], preset);
            EXPECT_EQ(z[1], preset);
            EXPECT_NEAR(ZtFixIirLpf(&iir, z, x), x, 2 + std::abs(x) * 5e-5) << d[1] << " " << x;
            for (int n = 0; unity && n < 50; ++n) ASSERT_NEAR(ZtFixIirLpf(&iir, z, x), x, 1) << d[1] << " " << x;
        }
    }
}

TEST(ZtUtilLpf, SwitchesBetweenPassThroughAndFilteringWithoutAStep) {
    ZtUtilLpf f{};
    ZtUtilLpfPrm(&f, Fix(30.0), Fix(0.5), 0x5000);
    EXPECT_EQ(f.mode, 1);
    EXPECT_EQ(f.value, 0x5000);
    EXPECT_NEAR(ZtUtilCalcLpf(&f, 0x5000), 0x5000, 2);  // starts at rest at the initial value

    // Pass-through takes each input whole.
    EXPECT_EQ(ZtUtilSetLpfMode(&f, 0), f.value);
    EXPECT_EQ(ZtUtilCalcLpf(&f, 0x9000), 0x9000);
    EXPECT_EQ(ZtUtilCalcLpf(&f, 0xA000), 0xA000);

    // Switched on, it continues from the last value, then moves slowly.
    EXPECT_EQ(ZtUtilSetLpfMode(&f, 1), 0xA000);
    EXPECT_NEAR(ZtUtilCalcLpf(&f, 0xA000), 0xA000, 2);
    const int32_t first = ZtUtilCalcLpf(&f, 0x10000);
    EXPECT_GT(first, 0xA000);
    EXPECT_LT(first, 0xA000 + 0x200);

    // Setting the mode it already has does not preset it again: the
    // filter's course is the same as an untouched copy's.
    ZtUtilLpf copy = f;
    ZtUtilSetLpfMode(&f, 1);
    for (int n = 0; n < 20; ++n) ASSERT_EQ(ZtUtilCalcLpf(&f, 0x10000), ZtUtilCalcLpf(&copy, 0x10000)) << n;

    // Any mode but 1 passes the input through.
    ZtUtilSetLpfMode(&f, 7);
    EXPECT_EQ(ZtUtilCalcLpf(&f, 0x3000), 0x3000);
}

TEST(ZtUtilLinearCollect, BlendsByTheRatio) {
    EXPECT_EQ(ZtUtilLinearCollect(0x4000, 0x10000, 0x20000), 0x1C000);  // 0.25 * 1 + 0.75 * 2
    EXPECT_EQ(ZtUtilLinearCollect(0x10000, 0x12345, 0x54321), 0x12345);
    EXPECT_EQ(ZtUtilLinearCollect(0, 0x12345, 0x54321), 0x54321);
}

}  // namespace
