/*
 * Checks the pixel model's free functions. BaseFrame must give a repeatable pattern inside
 * baseMean ± baseSpread for two frame sizes. RawFrame must follow its formula with noise of the
 * model's spread that repeats for a given seed, and clamp at zero. NoFingerFrame and FrameBytes
 * are also covered by a few fixed cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sensor_sim/pixel_model.h"

namespace {

using sensor_sim::PixelModel;

// This returns NaN for an empty vector, which the tests avoid by asserting the size first.
double Mean(const std::vector<uint16_t>& v) {
    double s = 0;
    for (uint16_t x : v) s += x;
    return s / static_cast<double>(v.size());
}

TEST(PixelModel, BaseFrameIsAFixedPatternInTheSensorsRange) {
    const PixelModel model;
    for (auto size : {std::pair<int32_t, int32_t>{60, 128}, {88, 108}}) {
        const std::vector<uint16_t> base = sensor_sim::BaseFrame(model, size.first, size.second);
        ASSERT_EQ(base.size(), static_cast<size_t>(size.first * size.second));
        EXPECT_GE(Mean(base), 2000.0);
        EXPECT_LE(Mean(base), 2900.0);
        // Two calls with the same model and size must give identical frames.
        EXPECT_EQ(base, sensor_sim::BaseFrame(model, size.first, size.second));
        uint16_t lo = 4095, hi = 0;
        for (uint16_t v : base) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_GE(lo, model.baseMean - model.baseSpread);
        EXPECT_LE(hi, model.baseMean + model.baseSpread);
        EXPECT_GT(hi - lo, model.baseSpread);  // a pattern, not a flat field
    }
}

// raw = base - k (255 - pixel) + noise, clamped to 12 bits; noise of the stated
// spread, repeatable from its seed.
TEST(PixelModel, RawFrameFollowsTheModel) {
    PixelModel model;
    const int32_t rows = 60, cols = 128;
    const std::vector<uint16_t> base = sensor_sim::BaseFrame(model, rows, cols);
    std::vector<uint8_t> image(base.size());
    // i * 7 wraps modulo 256, so the image spans every pixel level.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint16_t> raw = sensor_sim::RawFrame(model, base, image.data(), rows, cols, 3);
    ASSERT_EQ(raw.size(), base.size());
    double sum = 0, sum2 = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const double d = raw[i] - (static_cast<double>(base[i]) - model.k * (255 - image[i]));
        sum += d;
        sum2 += d * d;
    }
    const double n = static_cast<double>(raw.size());
    // The residual after the model's linear part should average near 0, with an RMS near
    // noiseSigma. Both are allowed 0.5 of slack.
    EXPECT_NEAR(sum / n, 0.0, 0.5);
    EXPECT_NEAR(std::sqrt(sum2 / n), model.noiseSigma, 0.5);
    EXPECT_EQ(raw, sensor_sim::RawFrame(model, base, image.data(), rows, cols, 3));
    // A different seed must change at least one pixel.
    EXPECT_NE(raw, sensor_sim::RawFrame(model, base, image.data(), rows, cols, 4));

    model.noiseSigma = 0;
    model.k = 20;  // dark pixels clamp at 0
    const std::vector<uint16_t> exact = sensor_sim::RawFrame(model, base, image.data(), rows, cols, 3);
    for (size_t i = 0; i < exact.size(); ++i) {
        const int32_t want = std::max(0, base[i] - 20 * (255 - image[i]));
        ASSERT_EQ(exact[i], want) << i;
    }
    // With no noise, the no-finger frame equals the base.
    EXPECT_EQ(sensor_sim::NoFingerFrame(model, base, 9), base);
    // An image whose column count disagrees with the base size gives an empty frame.
    EXPECT_TRUE(sensor_sim::RawFrame(model, base, image.data(), rows, cols + 1, 3).empty());
    // Each 16-bit value is written low byte first.
    EXPECT_EQ(sensor_sim::FrameBytes({0x0102, 0x0FFF}), (std::vector<uint8_t>{0x02, 0x01, 0xFF, 0x0F}));
}

}  // namespace
