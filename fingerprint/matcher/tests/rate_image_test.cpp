// rateImage on pellorapp's sensor: an image rated after the fact gets the
// very quality and coverage the preprocessor gave it when it made it, and
// refused images and a failed allocation write nothing.
#include <gtest/gtest.h>

#include <vector>

#include "library_state.h"
#include "qsee/qsee_test.h"
#include "raw_frames.h"
#include "sensor_sim/pixel_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

class RateImageTest : public testing::Test {
protected:
    void SetUp() override {
        // Resetting first keeps a state left by an earlier test from changing the base frame that
        // preprocessor_init records for this one.
        fpm::ResetLibraryState();
        std::vector<uint16_t> base = frames.NoFinger(1);
        const BaseFrameRecord record = frames.Record(base);
        ASSERT_EQ(preprocessor_init(&record), FP_MATCHER_OK);
    }
    void TearDown() override { preprocessor_exit(); }

    const fpm_test::RawFrames frames{fpm_test::kRawSensorType63};
    // One byte per pixel: the size of the image the preprocessor writes, used for `made` and for
    // the grey image of the refusal test.
    const size_t pixels = static_cast<size_t>(frames.Rows() * frames.Cols());
};

// The independent reference is the preprocessor's own rating of the image it
// made, from weak partial crops to whole impressions and a bare sensor.
TEST_F(RateImageTest, AgreesWithThePreprocessorsRating) {
    struct Case {
        int finger;
        int impression;
        fptest::Place place;
    };
    const Case cases[] = {{103, 1, fptest::Place::Centre}, {104, 5, fptest::Place::Left}, {105, 2, fptest::Place::Up},
                          {106, 7, fptest::Place::Right},  {101, 3, fptest::Place::Down}, {0, 0, fptest::Place::Centre}};
    int rated_well = 0;
    int compared = 0;
    for (const Case& c : cases) {
        std::vector<uint16_t> frame;
        // Finger 0 stands for a bare sensor: a no-finger frame taken with another argument than
        // the base frame's.
        if (c.finger == 0) {
            frame = frames.NoFinger(9);
        } else {
            fptest::WindowSpec spec;
            spec.size = fptest::kWindowType63;
            spec.place = c.place;
            frame = frames.Of(fptest::CutWindow(fptest::LoadFinger(c.finger, c.impression), spec).pixels, 7);
        }
        Bytes raw = sensor_sim::FrameBytes(frame);
        Bytes made(pixels, 0);
        SensorImage in = frames.Raw(raw);
        SensorImage out = frames.Image(made);
        ImageResult expected{};
        // A frame the preprocessor refuses is skipped, not failed; `compared` counts only accepted
        // frames, and at least 5 of the 6 must be accepted.
        if (preprocessor(&in, &out, &expected) != FP_MATCHER_OK) continue;

        ++compared;
        Bytes copy = made;  // exact size: a read past it is caught
        SensorImage image = frames.Image(copy);
        // Both fields start at -1, so a field rateImage leaves unwritten cannot match the
        // preprocessor's value by accident.
        ImageResult rated{-1, -1};
        ASSERT_EQ(rateImage(&image, &rated), FP_MATCHER_OK) << c.finger;
        EXPECT_EQ(rated.coverage, expected.coverage) << c.finger;
        EXPECT_EQ(rated.quality, expected.quality) << c.finger;
        // rateImage also stores coverage and quality in the SensorImage it was given, not only in
        // the result.
        EXPECT_EQ(image.coverage, expected.coverage);
        EXPECT_EQ(image.quality, expected.quality);
        EXPECT_EQ(copy, made);  // the image is only read
        // An image counts as rated well at coverage 65 or more and quality 15 or more.
        rated_well += expected.coverage >= 65 && expected.quality >= 15 ? 1 : 0;
    }
    EXPECT_GE(compared, 5);
    EXPECT_GE(rated_well, 2);  // the cases reach both sides of the enrolment limits
}

TEST_F(RateImageTest, RefusedImagesAndNoMemoryWriteNothing) {
    Bytes grey(pixels, 0x80);
    const SensorImage good = frames.Image(grey);
    struct Case {
        const char* what;
        void (*spoil)(SensorImage&);
    };
    // Each case spoils one field of an otherwise valid grey image; 255 x 80 gives 20400 pixels,
    // which must be more than rateImage allows.
    const Case cases[] = {
        {"16 bits", [](SensorImage& i) { i.bits_per_pixels = 16; }},
        {"two channels", [](SensorImage& i) { i.channels = 2; }},
        {"no frame", [](SensorImage& i) { i.frame_count = 0; }},
        {"no buffer", [](SensorImage& i) { i.buffer = nullptr; }},
        {"zero width", [](SensorImage& i) { i.width = 0; }},
        {"wider than 255", [](SensorImage& i) { i.width = 256; }},
        {"too many pixels", [](SensorImage& i) { i.width = 255, i.height = 80; }},
        {"buffer short by one", [](SensorImage& i) { --i.capacity; }},
    };
    for (const Case& c : cases) {
        SensorImage image = good;
        c.spoil(image);
        // Preset to -1 so that any write before the refusal shows up.
        ImageResult result{-1, -1};
        EXPECT_EQ(rateImage(&image, &result), FP_MATCHER_BAD_PARAM) << c.what;
        EXPECT_EQ(result.coverage, -1) << c.what;
        EXPECT_EQ(result.quality, -1) << c.what;
    }
    SensorImage image = good;
    ImageResult result{-1, -1};
    EXPECT_EQ(rateImage(nullptr, &result), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(rateImage(&image, nullptr), FP_MATCHER_BAD_PARAM);
    // FailAllocation(n) makes the n-th allocation fail; both n = 1 and n = 2 give
    // FP_MATCHER_NO_MEMORY, so rateImage makes at least two allocations and checks each one.
    // Passing 0 switches the failure off before the checks and the final call.
    for (int64_t n = 1; n <= 2; ++n) {
        qsee_test::FailAllocation(n);
        EXPECT_EQ(rateImage(&image, &result), FP_MATCHER_NO_MEMORY) << n;
        qsee_test::FailAllocation(0);
        EXPECT_EQ(result.coverage, -1);
        // A failed rating also leaves the image's own quality field unwritten.
        EXPECT_EQ(image.quality, 0);
    }
    // After the failed allocations the same image still rates, so a failure leaves nothing behind
    // that breaks the next call.
    ASSERT_EQ(rateImage(&image, &result), FP_MATCHER_OK);
    EXPECT_LE(result.coverage, 100);
}

}  // namespace
