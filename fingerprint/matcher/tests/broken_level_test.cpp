// The sensor's broken level through pz_sensorCheck and SensorBrokenLevelCalc:
// clusters counted, isolated defects and lines not, the coating's limit, the
// refusals.
#include <gtest/gtest.h>

#include <vector>

#include "broken_level.h"
#include "library_state.h"
#include "params.h"
#include "qsee/qsee_test.h"
#include "sensor_image.h"
#include "sensor_sim/pixel_model.h"

namespace {

using namespace fpm;

class BrokenLevel : public testing::Test {
protected:
    void SetUp() override { ResetLibraryState(); }
    void TearDown() override { EXPECT_EQ(qsee_test::Heap().live_blocks, 0); }

    // A no-finger frame pair of the selected set: base and a second reading.
    void Frames(int32_t set) {
        ASSERT_EQ(preprocessor_select_sensor(set), FP_MATCHER_OK);
        rows_ = kParamSets[set].sensorRow;
        cols_ = kParamSets[set].sensorCol;
        const std::vector<uint16_t> pattern = sensor_sim::BaseFrame({}, rows_, cols_);
        base_ = sensor_sim::NoFingerFrame({}, pattern, 1);
        raw_ = sensor_sim::NoFingerFrame({}, pattern, 2);
    }
    void Shift(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t by) {
        for (int32_t y = y0; y < y0 + h; ++y) {
            for (int32_t x = x0; x < x0 + w; ++x) {
                uint16_t& p = raw_[static_cast<size_t>(y * cols_ + x)];
                p = static_cast<uint16_t>(p + by);
            }
        }
    }
    SensorImage Image(std::vector<uint8_t>& bytes) const {
        return fpm_test::MakeSensorImage(bytes.data(), bytes.size(), rows_, cols_, 16);
    }
    // The level through pz_sensorCheck (-1 when it refuses).
    int32_t Level() {
        std::vector<uint8_t> raw = sensor_sim::FrameBytes(raw_);
        std::vector<uint8_t> base = sensor_sim::FrameBytes(base_);
        const SensorImage r = Image(raw);
        const SensorImage b = Image(base);
        int32_t level = -1;
        EXPECT_EQ(pz_sensorCheck(&r, &b, &level), FP_MATCHER_OK);
        return level;
    }
    std::vector<uint8_t> Map() {
        const std::vector<uint8_t> raw = sensor_sim::FrameBytes(raw_);
        const std::vector<uint8_t> base = sensor_sim::FrameBytes(base_);
        std::vector<uint8_t> map(static_cast<size_t>(rows_ * cols_), 0xEE);
        int32_t level = -1;
        EXPECT_EQ(SensorBrokenLevelCalc(raw.data(), base.data(), map.data(), &level, flagChipInfo(), 0), kOk);
        return map;
    }
    int32_t rows_ = 0;
    int32_t cols_ = 0;
    std::vector<uint16_t> base_;
    std::vector<uint16_t> raw_;
};

TEST_F(BrokenLevel, IdenticalOrDriftedFramesGiveZero) {
    for (int32_t set : {4, 5, 0, 7}) {
        Frames(set);
        raw_ = base_;
        EXPECT_EQ(Level(), 0) << set;
        Shift(0, 0, cols_, rows_, 900);  // the whole sensor drifted
        EXPECT_EQ(Level(), 0) << set;
    }
}

// Single pixels, 2 x 2 blocks and lines are no clusters.
TEST_F(BrokenLevel, IsolatedDefectsAndLinesAreNotCounted) {
    Frames(4);
    Shift(10, 10, 1, 1, 2000);
    Shift(30, 20, 1, 1, 2000);
    Shift(50, 30, 2, 2, 2000);
    Shift(70, 5, 20, 1, 2000);   // a row
    Shift(100, 5, 1, 30, 2000);  // a column
    for (int32_t i = 0; i < 10; ++i) Shift(20 + i, 40 + i, 1, 1, 2000);  // a diagonal
    EXPECT_EQ(Level(), 0);
}

// An 8 x 8 cluster: 64, and the map marks exactly its pixels.
TEST_F(BrokenLevel, ClusterIsCountedOnlyInsideIt) {
    for (int32_t set : {4, 5}) {
        Frames(set);
        Shift(40, 20, 8, 8, 1500);
        Shift(5, 5, 1, 1, 1500);  // and an isolated one
        EXPECT_EQ(Level(), 64) << set;
        const std::vector<uint8_t> map = Map();
        for (int32_t y = 0; y < rows_; ++y) {
            for (int32_t x = 0; x < cols_; ++x) {
                const bool inside = x >= 40 && x < 48 && y >= 20 && y < 28;
                ASSERT_EQ(map[static_cast<size_t>(y * cols_ + x)], inside ? 0 : 1) << x << ", " << y;
            }
        }
    }
}

// A 3 x 3 cluster is the smallest counted; the border of 2 pixels (chip type 1)
// is left out of the test.
TEST_F(BrokenLevel, SmallestClusterAndTheBorder) {
    Frames(4);
    Shift(40, 20, 3, 3, 1500);
    EXPECT_EQ(Level(), 9);
    Shift(0, 0, 8, 2, 1500);  // inside the border rows
    EXPECT_EQ(Level(), 9);
}

// A deviation of 500: over the coated sensor's limit (300), under the
// uncoated one's (700).
TEST_F(BrokenLevel, CoatingSetsTheLimit) {
    Frames(0);  // coated (chip type 0)
    Shift(40, 20, 8, 8, 500);
    EXPECT_EQ(Level(), 64);
    Frames(4);  // uncoated (chip type 1)
    Shift(40, 20, 8, 8, 500);
    EXPECT_EQ(Level(), 0);
    Shift(40, 20, 8, 8, 250);  // 750
    EXPECT_EQ(Level(), 64);
}

// Half the sensor at full scale, half at zero: every inner pixel deviates by
// 32,767, the noise sum passes 32 bits in 23 x S, and the limit derived from
// it (more noisy pixels than ten times the columns) leaves all of them defective.
TEST_F(BrokenLevel, ExtremeFrameCountsEveryInnerPixel) {
    Frames(4);
    for (size_t i = 0; i < raw_.size(); ++i) {
        base_[i] = 0;
        raw_[i] = (i / static_cast<size_t>(cols_)) % 2 == 0 ? 65535 : 0;
    }
    EXPECT_EQ(Level(), (rows_ - 4) * (cols_ - 4));
}

TEST_F(BrokenLevel, Refusals) {
    Frames(4);
    std::vector<uint8_t> raw = sensor_sim::FrameBytes(raw_);
    std::vector<uint8_t> base = sensor_sim::FrameBytes(base_);
    int32_t level = 7;
    struct Case {
        const char* name;
        void (*spoil)(SensorImage& r, SensorImage& b);
        const char* line;
    };
    const Case cases[] = {
        {"8-bit raw", [](SensorImage& r, SensorImage&) { r.bits_per_pixels = 8; },
         "!!!BAD PARAM ,bits_per_pixels should be 16, channels should be 1, frame_count should not be zero!\n"},
        {"base of two channels", [](SensorImage&, SensorImage& b) { b.channels = 2; }, "!!!BAD PARAM"},
        {"no frame", [](SensorImage& r, SensorImage&) { r.frame_count = 0; }, "!!!BAD PARAM"},
        {"null raw buffer", [](SensorImage& r, SensorImage&) { r.buffer = nullptr; }, "BAD PARAM , buffer is NULL!"},
        {"null base buffer", [](SensorImage&, SensorImage& b) { b.buffer = nullptr; }, "BAD PARAM , buffer is NULL!"},
        {"raw one byte short", [](SensorImage& r, SensorImage&) { r.capacity -= 1; }, "buffer too small"},
        {"base one byte short", [](SensorImage&, SensorImage& b) { b.capacity -= 1; }, "buffer too small"},
    };
    for (const Case& c : cases) {
        SensorImage r = Image(raw);
        SensorImage b = Image(base);
        c.spoil(r, b);
        qsee_test::ClearLog();
        EXPECT_EQ(pz_sensorCheck(&r, &b, &level), FP_MATCHER_BAD_PARAM) << c.name;
        EXPECT_TRUE(qsee_test::Logged(c.line)) << c.name;
        EXPECT_EQ(level, 7) << c.name;
    }
    SensorImage r = Image(raw);
    SensorImage b = Image(base);
    EXPECT_EQ(pz_sensorCheck(nullptr, &b, &level), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(pz_sensorCheck(&r, nullptr, &level), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(pz_sensorCheck(&r, &b, nullptr), FP_MATCHER_BAD_PARAM);

    // Each allocation failed in turn: 128 with its line, the level untouched, no block left.
    for (int64_t k = 1; k <= 2; ++k) {
        qsee_test::FailAllocation(k);
        qsee_test::ClearLog();
        EXPECT_EQ(pz_sensorCheck(&r, &b, &level), FP_MATCHER_FAILED) << k;
        EXPECT_TRUE(qsee_test::Logged("SensorBrokenLevelCalc ret:")) << k;
        EXPECT_EQ(level, 7);
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }
    qsee_test::FailAllocation(0);

    // Before a sensor is selected a check cannot pass.
    ResetLibraryState();
    EXPECT_EQ(pz_sensorCheck(&r, &b, &level), FP_MATCHER_FAILED);
    EXPECT_EQ(level, 7);
}

}  // namespace
