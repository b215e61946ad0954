// The preprocessor through the wrapper: select, calibrate from a base frame,
// preprocess frames that the sensor stand-in's pixel model makes of real
// windows; its refusals, checks, image selection and quality rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core_mat.h"
#include "library_state.h"
#include "params.h"
#include "preprocess.h"
#include "qsee/qsee_test.h"
#include "raw_frames.h"
#include "test_support.h"

namespace {

using namespace fpm;
using fpm_test::kRawSensors;
using fpm_test::RawFrames;
using fpm_test::RawSensor;

const RawSensor kType1 = kRawSensors[0];      // set 4
const RawSensor kType1Cancel = kRawSensors[1];  // set 8, pixel cancel
const RawSensor kType8 = kRawSensors[2];      // set 5

double Pearson(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat fa;
    cv::Mat fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    cv::Scalar ma, sa, mb, sb;
    cv::meanStdDev(fa, ma, sa);
    cv::meanStdDev(fb, mb, sb);
    return cv::mean((fa - ma[0]).mul(fb - mb[0]))[0] / (sa[0] * sb[0]);
}

cv::Mat Blurred(const cv::Mat& w, double sigma) {
    cv::Mat out;
    cv::GaussianBlur(w, out, cv::Size(0, 0), sigma);
    return out;
}

cv::Mat Noisy(const cv::Mat& w, double sigma, uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat noise(w.size(), CV_16S);
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat wide;
    w.convertTo(wide, CV_16S);
    wide += noise;
    cv::Mat out;
    wide.convertTo(out, CV_8U);
    return out;
}

class Preprocessor : public testing::Test {
protected:
    void SetUp() override { ResetLibraryState(); }
    void TearDown() override {
        preprocessor_exit();
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }

    // Selects the sensor's set and calibrates from a fresh no-finger frame.
    void Calibrate(const RawFrames& frames, const RawSensor& sensor) {
        ASSERT_EQ(preprocessor_select_sensor(sensor.paramSet), FP_MATCHER_OK);
        std::vector<uint16_t> base = frames.NoFinger(1);
        const BaseFrameRecord record = frames.Record(base);
        ASSERT_EQ(preprocessor_init(&record), FP_MATCHER_OK);
    }

    struct Processed {
        int32_t code;
        ImageResult result;
        cv::Mat image;
    };
    // One frame through preprocessor, with exact-size buffers.
    Processed Run(const RawFrames& frames, const std::vector<uint16_t>& raw) {
        std::vector<uint8_t> bytes = sensor_sim::FrameBytes(raw);
        std::vector<uint8_t> pixels(static_cast<size_t>(frames.Rows() * frames.Cols()), 0xEE);
        const SensorImage in = frames.Raw(bytes);
        SensorImage out = frames.Image(pixels);
        Processed p{};
        p.code = preprocessor(&in, &out, &p.result);
        if (p.code == FP_MATCHER_OK) {
            EXPECT_EQ(out.quality, p.result.quality);
            EXPECT_EQ(out.coverage, p.result.coverage);
        }
        p.image = cv::Mat(frames.Rows(), frames.Cols(), CV_8U, pixels.data()).clone();
        return p;
    }
};

TEST_F(Preprocessor, SelectInitAndPreprocessInTheirOrder) {
    const RawFrames frames(kType1);
    std::vector<uint16_t> base = frames.NoFinger(1);
    const BaseFrameRecord record = frames.Record(base);
    const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(101, 1), fptest::WindowSpec{});
    const std::vector<uint16_t> finger = frames.Of(w.pixels, 2);

    EXPECT_EQ(preprocessor_init(nullptr), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(preprocessor_init(&record), FP_MATCHER_FAILED);
    EXPECT_TRUE(qsee_test::Logged("PPLIB param not initialized\n"));
    EXPECT_EQ(Run(frames, finger).code, FP_MATCHER_FAILED);

    ASSERT_EQ(preprocessor_select_sensor(kType1.paramSet), FP_MATCHER_OK);
    qsee_test::ClearLog();
    EXPECT_EQ(Run(frames, finger).code, FP_MATCHER_FAILED);
    EXPECT_TRUE(qsee_test::Logged("preprocessor is not calibrated"));

    qsee_test::ClearLog();
    ASSERT_EQ(preprocessor_init(&record), FP_MATCHER_OK);
    EXPECT_TRUE(State().calibrated);
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);  // the calibration's image is gone
    for (const char* line :
         {"PPLIB : col 128 row 60, buffer 0x", "PPLIB : PELLOR_ISFLOATING 1, PELLOR_PIXEL_CANCEL 0, PELLOR_IS_COATING 0\n",
          "PPLIB : PELLOR_THRESHOLD_SELECT_BMP 600\n", "PPLIB : SENSOR_ROW 60, SENSOR_COL 128\n",
          "preprocessor_init : return value of preProcess is 0", "PPLIB : cali B result 0, framenum=0, kr[256]=0,"}) {
        EXPECT_TRUE(qsee_test::Logged(line)) << line;
    }

    qsee_test::ClearLog();
    const Processed p = Run(frames, finger);
    ASSERT_EQ(p.code, FP_MATCHER_OK);
    EXPECT_GT(p.result.quality, 30);
    EXPECT_EQ(p.result.coverage, 100);
    EXPECT_GT(Pearson(p.image, w.pixels), 0.6);
    EXPECT_EQ(State().calib.frameNumber, 1);
    EXPECT_TRUE(qsee_test::Logged("preprocessor: RetOfpreProcess 0, quality "));
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);

    // A frame the checks refuse: its code, quality and coverage 0, no image.
    const Processed refused = Run(frames, frames.NoFinger(3));
    EXPECT_EQ(refused.code, kFrameRefused);
    EXPECT_EQ(refused.result.quality, 0);
    EXPECT_EQ(refused.result.coverage, 0);
    EXPECT_EQ(cv::countNonZero(refused.image != 0xEE), 0);
    EXPECT_TRUE(qsee_test::Logged("preprocessor failed due to bad raw data\n"));

    EXPECT_EQ(preprocessor_exit(), FP_MATCHER_OK);
    EXPECT_FALSE(State().calibrated);
    const CalibParam zero{};
    EXPECT_EQ(std::memcmp(&State().calib, &zero, sizeof zero), 0);
    EXPECT_EQ(Run(frames, finger).code, FP_MATCHER_FAILED);
}

// Every malformed call is refused with 129 before anything is read or written.
TEST_F(Preprocessor, RefusesMalformedFramesAndShortBuffers) {
    const RawFrames frames(kType1);
    Calibrate(frames, kType1);
    const uint32_t n = static_cast<uint32_t>(frames.Rows() * frames.Cols());
    std::vector<uint8_t> bytes = sensor_sim::FrameBytes(frames.NoFinger(2));
    std::vector<uint8_t> pixels(n, 0xEE);
    struct Case {
        const char* name;
        void (*spoil)(SensorImage& raw, SensorImage& image);
    };
    const Case cases[] = {
        {"8-bit raw", [](SensorImage& r, SensorImage&) { r.bits_per_pixels = 8; }},
        {"two channels", [](SensorImage& r, SensorImage&) { r.channels = 2; }},
        {"no frame", [](SensorImage& r, SensorImage&) { r.frame_count = 0; }},
        {"null raw buffer", [](SensorImage& r, SensorImage&) { r.buffer = nullptr; }},
        {"null image buffer", [](SensorImage&, SensorImage& i) { i.buffer = nullptr; }},
        {"raw one byte short", [](SensorImage& r, SensorImage&) { r.capacity -= 1; }},
        {"image one byte short", [](SensorImage&, SensorImage& i) { i.capacity -= 1; }},
    };
    for (const Case& c : cases) {
        SensorImage raw = frames.Raw(bytes);
        SensorImage image = frames.Image(pixels);
        c.spoil(raw, image);
        ImageResult result{-5, -5};
        EXPECT_EQ(preprocessor(&raw, &image, &result), FP_MATCHER_BAD_PARAM) << c.name;
        EXPECT_EQ(result.quality, -5) << c.name;
    }
    SensorImage raw = frames.Raw(bytes);
    SensorImage image = frames.Image(pixels);
    ImageResult result{};
    qsee_test::ClearLog();
    EXPECT_EQ(preprocessor(nullptr, &image, &result), FP_MATCHER_BAD_PARAM);
    EXPECT_TRUE(qsee_test::Logged("bad parameter , src = 0 , result = "));
    EXPECT_EQ(preprocessor(&raw, nullptr, &result), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(preprocessor(&raw, &image, nullptr), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(cv::countNonZero(cv::Mat(1, static_cast<int>(n), CV_8U, pixels.data()) != 0xEE), 0);
    EXPECT_EQ(State().calib.frameNumber, 0);

    // Buffers larger than the frame: rows x cols pixels read, rows x cols bytes written.
    const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(104, 1), fptest::WindowSpec{});
    bytes = sensor_sim::FrameBytes(frames.Of(w.pixels, 3));
    bytes.resize(bytes.size() + 64, 0);
    pixels.resize(n + 64, 0xEE);
    raw = frames.Raw(bytes);
    image = frames.Image(pixels);
    ASSERT_EQ(preprocessor(&raw, &image, &result), FP_MATCHER_OK);
    for (uint32_t i = n; i < n + 64; ++i) ASSERT_EQ(pixels[i], 0xEE) << i;
}

// preprocessor_init's record: another size is refused (129) and changes
// nothing; no frame leaves the preprocessor uncalibrated with -1.
TEST_F(Preprocessor, BaseFrameRecordOfAnotherSizeOrWithoutFrame) {
    const RawFrames frames(kType1);
    Calibrate(frames, kType1);
    const CalibParam before = State().calib;
    std::vector<uint16_t> base = frames.NoFinger(5);
    for (auto size : {std::pair<uint16_t, uint16_t>{60, 127}, {61, 128}, {128, 60}, {0, 0}}) {
        BaseFrameRecord record = frames.Record(base);
        record.height = size.first;
        record.width = size.second;
        EXPECT_EQ(preprocessor_init(&record), FP_MATCHER_BAD_PARAM) << size.first << " x " << size.second;
        EXPECT_TRUE(State().calibrated);
        EXPECT_EQ(std::memcmp(&State().calib, &before, sizeof before), 0);
    }
    BaseFrameRecord empty = frames.Record(base);
    empty.puwData = nullptr;
    EXPECT_EQ(preprocessor_init(&empty), -1);
    EXPECT_FALSE(State().calibrated);
}

// b from a base frame: base + 4095 (chip types 1, 8), + 4096 (chip type 4),
// base itself (chip type 0), base + 4095 - the inner mean with pixel cancel;
// kr keeps its value.
TEST_F(Preprocessor, BaseFrameSetsBForEachChipType) {
    struct Case {
        int32_t set;
        int32_t offset;  // -1: pixel cancel
    };
    for (const Case c : {Case{4, 4095}, Case{5, 4095}, Case{6, 4096}, Case{0, 0}, Case{9, 0}, Case{8, -1}}) {
        SCOPED_TRACE(testing::Message() << "set " << c.set);
        ResetLibraryState();
        ASSERT_EQ(preprocessor_select_sensor(c.set), FP_MATCHER_OK);
        const int32_t rows = kParamSets[c.set].sensorRow;
        const int32_t cols = kParamSets[c.set].sensorCol;
        ASSERT_EQ(preprocess_load_calidata_init(), FP_MATCHER_OK);
        State().calib.kr[7] = 1234;
        std::vector<uint16_t> base = sensor_sim::NoFingerFrame({}, sensor_sim::BaseFrame({}, rows, cols), 9);
        int32_t offset = c.offset;
        if (offset < 0) {
            int64_t sum = 0;
            for (int32_t y = 2; y < rows - 2; ++y) {
                for (int32_t x = 2; x < cols - 2; ++x) sum += base[static_cast<size_t>(y * cols + x)];
            }
            offset = 4095 - static_cast<int32_t>(sum / ((rows - 4) * (cols - 4)));
        }
        BaseFrameRecord record{};
        record.height = static_cast<uint16_t>(rows);
        record.width = static_cast<uint16_t>(cols);
        record.puwData = base.data();
        ASSERT_EQ(preprocessor_init(&record), FP_MATCHER_OK);
        for (int32_t i = 0; i < rows * cols; ++i) ASSERT_EQ(State().calib.b[i], base[static_cast<size_t>(i)] + offset) << i;
        EXPECT_EQ(State().calib.kr[7], 1234);
        EXPECT_EQ(State().calib.kr[8], 0x2000);
        EXPECT_EQ(State().calib.frameNumber, 0);
    }
}

// In calibration mode preProcess gives no image and quality and coverage 0.
TEST_F(Preprocessor, CalibrationMakesNoImage) {
    const RawFrames frames(kType8);
    ASSERT_EQ(preprocessor_select_sensor(kType8.paramSet), FP_MATCHER_OK);
    const std::vector<uint8_t> base = sensor_sim::FrameBytes(frames.NoFinger(1));
    CoreMat* image = nullptr;
    bool calibrated = false;
    PreprocessResult out;
    out.quality = out.coverage = 77;
    const PreprocessArgs args{flagChipInfo(), 800};
    EXPECT_EQ(preProcess(&image, base.data(), static_cast<uint32_t>(base.size()), &State().calib, args, &calibrated, 30, &out),
              kOk);
    EXPECT_TRUE(calibrated);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(out.quality, 0);
    EXPECT_EQ(out.coverage, 0);
    // A length other than the sensor's frame is refused.
    EXPECT_EQ(preProcess(&image, base.data(), static_cast<uint32_t>(base.size()) - 2, &State().calib, args, &calibrated, 30,
                         &out),
              kErrNull);
}

// Chip types 62 and 63 refuse a saturated base frame and stay uncalibrated;
// preProcess says 0, which preprocessor_init would report as 128.
TEST_F(Preprocessor, ChipTypes62And63RefuseASaturatedBase) {
    for (int32_t chipType : {62, 63}) {
        const uint32_t word = fpm_test::ChipWord(chipType, 20, 20);
        std::vector<uint16_t> base(400, 2400);
        for (size_t i = 0; i < 41; ++i) base[i * 9] = 4095;  // 41 of 400: over a tenth
        std::vector<uint8_t> bytes = sensor_sim::FrameBytes(base);
        CoreMat* image = nullptr;
        bool calibrated = false;
        PreprocessResult out;
        EXPECT_EQ(preProcess(&image, bytes.data(), 800, &State().calib, {word, 800}, &calibrated, 30, &out), kOk);
        EXPECT_FALSE(calibrated) << chipType;
        base[0] = 2400;  // 40 of 400: a tenth is still a base
        bytes = sensor_sim::FrameBytes(base);
        EXPECT_EQ(preProcess(&image, bytes.data(), 800, &State().calib, {word, 800}, &calibrated, 30, &out), kOk);
        EXPECT_TRUE(calibrated) << chipType;
    }
}

// Every allocation of a frame's preprocessing failed in turn: 130, nothing
// left allocated, the calibration untouched; then the frame goes through.
TEST_F(Preprocessor, EveryAllocationFailedInTurn) {
    const RawFrames frames(kType1);
    Calibrate(frames, kType1);
    const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(102, 1), fptest::WindowSpec{});
    const std::vector<uint16_t> finger = frames.Of(w.pixels, 4);
    const CalibParam before = State().calib;
    const int64_t start = qsee_test::Heap().allocations;
    ASSERT_EQ(Run(frames, finger).code, FP_MATCHER_OK);
    const int64_t count = qsee_test::Heap().allocations - start;
    ASSERT_GT(count, 5);
    for (int64_t k = 1; k <= count; ++k) {
        State().calib = before;
        qsee_test::FailAllocation(k);
        EXPECT_EQ(Run(frames, finger).code, FP_MATCHER_NO_MEMORY) << "allocation " << k;
        qsee_test::FailAllocation(0);
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0) << "allocation " << k;
        EXPECT_EQ(std::memcmp(State().calib.b, before.b, sizeof before.b), 0) << "allocation " << k;
        EXPECT_EQ(State().calib.frameNumber, before.frameNumber);
    }
    State().calib = before;
    EXPECT_EQ(Run(frames, finger).code, FP_MATCHER_OK);
}

// Chip types 1 and 8 check the raw range: more than 96 % of the inner pixels
// in 51 ... 4049. The largest failing count and one more.
TEST_F(Preprocessor, RawRangeCheckAtItsBoundary) {
    for (const RawSensor& s : {kType1, kType8}) {
        SCOPED_TRACE(testing::Message() << "chip type " << s.chipType);
        const RawFrames frames(s);
        ASSERT_EQ(preprocessor_select_sensor(s.paramSet), FP_MATCHER_OK);
        const int32_t rows = frames.Rows();
        const int32_t cols = frames.Cols();
        const int64_t inner = static_cast<int64_t>(rows - 4) * (cols - 4);
        const int64_t failing = (96 * inner) / 100;  // count x 100 <= 96 x inner
        std::vector<uint16_t> base = frames.NoFinger(1);
        // Outside pixels alternate below and above the range; the border may hold anything.
        int64_t out = inner - failing;
        int32_t flip = 0;
        for (int32_t y = 2; y < rows - 2 && out > 0; ++y) {
            for (int32_t x = 2; x < cols - 2 && out > 0; ++x, --out) {
                base[static_cast<size_t>(y * cols + x)] = (flip++ & 1) != 0 ? 50 : 4050;
            }
        }
        base[0] = 0;
        base[1] = 4095;
        BaseFrameRecord record = frames.Record(base);
        EXPECT_EQ(preprocessor_init(&record), kRawRangeRefused);
        EXPECT_FALSE(State().calibrated);
        base[static_cast<size_t>(2 * cols + 2)] = 51;  // one more in range
        EXPECT_EQ(preprocessor_init(&record), FP_MATCHER_OK);
        base[static_cast<size_t>(2 * cols + 2)] = 4049;
        EXPECT_EQ(preprocessor_init(&record), FP_MATCHER_OK);
    }
}

// No finger, or a finger pressing too lightly for its ridges to show: 20666.
TEST_F(Preprocessor, NoFingerOrTooLittleContrastIsRefused) {
    for (const RawSensor& s : kRawSensors) {
        SCOPED_TRACE(testing::Message() << "set " << s.paramSet);
        const RawFrames frames(s);
        Calibrate(frames, s);
        fptest::WindowSpec spec;
        spec.size = s.window;
        const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(103, 2), spec);
        EXPECT_EQ(Run(frames, frames.NoFinger(2)).code, kFrameRefused);
        sensor_sim::PixelModel light = frames.Model();
        light.k = 1;  // ridges a few raw units deep
        const RawFrames lightly(s, light);
        EXPECT_EQ(Run(frames, lightly.Of(w.pixels, 3)).code, kFrameRefused);
        EXPECT_EQ(Run(frames, frames.Of(w.pixels, 3)).code, FP_MATCHER_OK);
    }
}

// Real windows: the image follows the print (Pearson above 0.6; measured
// 0.68 to 0.95), and the quality falls with blur and with noise.
TEST_F(Preprocessor, RealWindowsImageAndQuality) {
    for (const RawSensor& s : kRawSensors) {
        const RawFrames frames(s);
        Calibrate(frames, s);
        double sums[5] = {};
        int32_t windows = 0;
        for (int finger = 101; finger <= 110; ++finger) {
            SCOPED_TRACE(testing::Message() << "set " << s.paramSet << " finger " << finger);
            fptest::WindowSpec spec;
            spec.size = s.window;
            const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(finger, 1), spec);
            const Processed clean = Run(frames, frames.Of(w.pixels, 10));
            ASSERT_EQ(clean.code, FP_MATCHER_OK);
            EXPECT_GT(Pearson(clean.image, w.pixels), 0.6);
            if (finger == 110) continue;  // a faint print: its centre window is mostly paper
            const Processed soft = Run(frames, frames.Of(Blurred(w.pixels, 1.5), 11));
            const Processed blurred = Run(frames, frames.Of(Blurred(w.pixels, 3), 12));
            const Processed noisy = Run(frames, frames.Of(Noisy(w.pixels, 25, 13), 13));
            const Processed noisier = Run(frames, frames.Of(Noisy(w.pixels, 50, 14), 14));
            ASSERT_EQ(soft.code, FP_MATCHER_OK);
            ASSERT_EQ(noisy.code, FP_MATCHER_OK);
            ASSERT_EQ(noisier.code, FP_MATCHER_OK);
            EXPECT_EQ(clean.result.coverage, 100);
            EXPECT_GE(clean.result.quality, soft.result.quality);
            EXPECT_GT(soft.result.quality, blurred.result.quality);  // 0 when refused
            EXPECT_GT(clean.result.quality, noisy.result.quality + 20);
            EXPECT_GE(noisy.result.quality, noisier.result.quality);
            sums[0] += clean.result.quality;
            sums[1] += soft.result.quality;
            sums[2] += blurred.result.quality;
            sums[3] += noisy.result.quality;
            sums[4] += noisier.result.quality;
            ++windows;
        }
        // On average each step down is a real fall (measured means: chip type 1
        // 60, 55, 1, 15, 14; chip type 8 50, 39, 1, 5, 4).
        EXPECT_GT(sums[0], sums[1] + 2.0 * windows) << "set " << s.paramSet;
        EXPECT_GT(sums[1], sums[2] + 20.0 * windows) << "set " << s.paramSet;
        EXPECT_GT(sums[0], sums[3] + 30.0 * windows) << "set " << s.paramSet;
    }
}

// Half off the finger (the left half of a window inside the finger turned to
// paper, as the paper around these prints is: 255): coverage 50 +- 10.
TEST_F(Preprocessor, HalfOffTheFingerHalfCovered) {
    for (const RawSensor& s : kRawSensors) {
        const RawFrames frames(s);
        Calibrate(frames, s);
        for (int finger = 101; finger <= 109; ++finger) {
            SCOPED_TRACE(testing::Message() << "set " << s.paramSet << " finger " << finger);
            fptest::WindowSpec spec;
            spec.size = s.window;
            cv::Mat half = fptest::CutWindow(fptest::LoadFinger(finger, 3), spec).pixels.clone();
            half.colRange(0, half.cols / 2).setTo(255);
            const Processed p = Run(frames, frames.Of(half, 20));
            ASSERT_EQ(p.code, FP_MATCHER_OK);
            EXPECT_NEAR(p.result.coverage, 50, 10);
        }
    }
}

// Image B replaces A by the rule's four cases; each boundary from both sides
// (T = 600 and chip type 1's limits 2000 and 4000; chip type 8's 1800 and 3600).
TEST(ImageSelection, RuleAtEachBoundary) {
    struct Case {
        int32_t m, m2, d, chipType;
        bool takeB;
    };
    const Case cases[] = {
        // m below T: A, whatever B is.
        {599, 0, 0, 1, false},
        // m < lo: m2 < 600 * 205 / 256 = 480 and d < 235.
        {600, 479, 234, 1, true}, {600, 480, 0, 1, false}, {1999, 479, 235, 1, false}, {1999, 0, 234, 1, true},
        // lo <= m < hi: m2 < (600 * 205 + 600 (m - 2000) 179 / 2000) / 256.
        {2000, 479, 999, 1, true}, {2000, 480, 0, 1, false},
        {3999, 898, 999, 1, true}, {3999, 899, 0, 1, false},  // (123000 + 107346) / 256 = 899
        // hi <= m < lo + hi: m2 < 600 (m - 4000) 2 / 2000 + 600 * 384 / 256.
        {4000, 899, 0, 1, true}, {4000, 900, 0, 1, false},
        {5999, 2098, 0, 1, true}, {5999, 2099, 0, 1, false},  // 1199 + 900
        // m >= lo + hi: always.
        {6000, 60000, 255, 1, true},
        // Chip type 8: 1800 and 3600.
        {1799, 479, 0, 8, true}, {1799, 479, 235, 8, false}, {1800, 479, 999, 8, true},
        {3600, 900, 0, 8, false}, {3600, 899, 0, 8, true}, {5399, 2098, 0, 8, true}, {5400, 9000, 0, 8, true},
        // Chip type 62: 1600 and 3200.
        {1599, 0, 235, 62, false}, {1600, 479, 300, 62, true}, {4800, 9000, 0, 62, true}, {4799, 9000, 0, 62, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TakeImageB(c.m, c.m2, c.d, 600, c.chipType), c.takeB)
            << "m " << c.m << " m2 " << c.m2 << " d " << c.d << " chip type " << c.chipType;
    }
}

// The selection flag in CalibParam names the image the caller got: image B
// when it is 1, image A when 0. Both occur over clean and noisy real windows.
TEST_F(Preprocessor, SelectionFlagNamesTheImageReturned) {
    int32_t seen[2] = {};
    for (const RawSensor& s : {kType1, kType8}) {
        const RawFrames frames(s);
        Calibrate(frames, s);
        for (int finger = 101; finger <= 110; ++finger) {
            fptest::WindowSpec spec;
            spec.size = s.window;
            const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(finger, 4), spec);
            for (double noise : {0.0, 30.0, 60.0, 90.0}) {
                const cv::Mat pixels = noise > 0 ? Noisy(w.pixels, noise, static_cast<uint64_t>(finger)) : w.pixels;
                const Processed p = Run(frames, frames.Of(pixels, 30));
                if (p.code != FP_MATCHER_OK) continue;
                const CalibParam& c = State().calib;
                const int32_t flag = c.imageSelection;
                ASSERT_TRUE(flag == 0 || flag == 1);
                const uint8_t* expected = flag == 1 ? c.imageB : c.imageA;
                ASSERT_EQ(std::memcmp(p.image.data, expected, p.image.total()), 0) << finger << " noise " << noise;
                ++seen[flag];
            }
        }
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

// Steps after the rating: chip type 8 scales a low contrast statistic and
// marks an artefact 3; a weak frame's middling quality becomes 1.
TEST(QualityRules, WeakFrameAndChipType8) {
    struct Case {
        int32_t chipType, quality, statistic;
        bool artefact, weak;
        int32_t expected;
    };
    const Case cases[] = {
        {8, 60, 5000020, false, false, 60}, {8, 60, 5000019, false, false, 57}, {8, 60, 5000000, false, false, 0},
        {1, 60, 5000000, false, false, 60},  // chip type 1 has no contrast rule
        {8, 60, 5000500, true, false, 3},   {8, 0, 5000500, true, false, 0},    {1, 60, 5000500, true, false, 60},
        {1, 4, 5000500, false, true, 1},    {1, 34, 5000500, false, true, 1},   {1, 35, 5000500, false, true, 35},
        {1, 3, 5000500, false, true, 3},    {8, 24, 5000500, false, true, 1},   {8, 25, 5000500, false, true, 25},
        {8, 4, 5000500, false, true, 1},    {8, 3, 5000500, false, true, 3},    {1, 34, 5000500, false, false, 34},
        {0, 20, 5000500, true, true, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdjustQuality(c.chipType, c.quality, c.statistic, c.artefact, c.weak), c.expected)
            << "chip type " << c.chipType << " quality " << c.quality << " statistic " << c.statistic;
    }
}

// Step 7 on a frame of isolated pixels touched by the finger (a grid every 8
// pixels): the image shows texture all over, the signal only near the touched
// pixels, and with pixel cancel (agreement limit 25) the frame rates 4. The
// quality default decides whether the comparison runs at all: 30 and any
// default above 100 (counted as 30) run it; a default of 100 does not.
TEST_F(Preprocessor, QualityDefaultAbove100CountsAs30) {
    const RawFrames frames(kType1Cancel);
    Calibrate(frames, kType1Cancel);
    std::vector<uint16_t> spikes = frames.NoFinger(2);
    const int32_t cols = frames.Cols();
    for (int32_t y = 0; y < frames.Rows(); y += 8) {
        for (int32_t x = 0; x < cols; x += 8) spikes[static_cast<size_t>(y * cols + x)] -= 1000;
    }
    for (int32_t y = 3; y < frames.Rows(); y += 7) spikes[static_cast<size_t>(y * cols)] -= 1000;
    const std::vector<uint8_t> bytes = sensor_sim::FrameBytes(spikes);
    const CalibParam calibrated = State().calib;
    auto quality = [&](int32_t defaultQuality) {
        State().calib = calibrated;
        CoreMat* image = nullptr;
        bool flag = true;
        PreprocessResult out;
        EXPECT_EQ(preProcess(&image, bytes.data(), static_cast<uint32_t>(bytes.size()), &State().calib,
                             {flagChipInfo(), 600}, &flag, defaultQuality, &out),
                  kOk);
        MatRelease(image);
        return out.quality;
    };
    EXPECT_EQ(quality(30), 4);
    EXPECT_EQ(quality(101), 4);
    EXPECT_EQ(quality(255), 4);
    EXPECT_GT(quality(100), 4);
}

}  // namespace
