// The calibration base: statistics against independent computations on
// random frames, the judging rules on frames made here, and the updates and
// their commands driven through the simulated sensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "calibration_base.h"
#include "inprocess_service.h"
#include "pq_sensor.h"
#include "ta_util.h"
#include "pz_service.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pq77_sensor.h"

namespace {

using Frame = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;
constexpr int kRows = 60;
constexpr int kCols = 128;
constexpr size_t kPixels = kRows * kCols;

Frame RandomFrame(uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    Frame f(kPixels);
    for (auto& v : f) v = static_cast<uint16_t>(d(rng));
    return f;
}

cv::Mat AsMat(const Frame& f) { return cv::Mat(kRows, kCols, CV_16UC1, const_cast<uint16_t*>(f.data())).clone(); }

BaseFrameRecord Record(Frame& f, uint16_t temperature = 25, uint16_t valid = 0, uint16_t slow = 0) {
    BaseFrameRecord r{};
    r.uwTemperature = temperature;
    r.height = kRows;
    r.width = kCols;
    r.puwData = f.data();
    r.uwIsPassBaseValid = valid;
    r.uwIsAdjustedSlowly = slow;
    return r;
}

class Statistics : public testing::Test {
protected:
    void SetUp() override { pz_calibration_reset(); }
};

TEST_F(Statistics, MeansAgreeWithMaskedSums) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Frame raw = RandomFrame(seed, 0, 4095);
        // Some pixels at the ignored ends.
        for (size_t i = 0; i < kPixels; i += 37) raw[i] = seed % 2 ? 0 : 4095;
        const cv::Mat m = AsMat(raw)(cv::Rect(2, 2, 124, 56));
        const cv::Mat usable = (m != 0) & (m != 4095);
        const int32_t count = cv::countNonZero(usable);
        const auto sum = static_cast<int32_t>(std::llround(cv::mean(m, usable)[0] * count));
        EXPECT_EQ(getRawDataMean(raw.data()), sum / count) << seed;
        Frame off(kPixels);
        pz_base_offset_copy(raw.data(), off.data());
        EXPECT_EQ(off[0], off[kCols + 1]);  // row 0 from row 1, then column 0 from column 1
        EXPECT_EQ(off[kCols * 59 + 127], off[kCols * 58 + 126]);
        EXPECT_EQ(off[5 * kCols + 7], raw[5 * kCols + 7] + 4096);
    }
    // No usable pixel: a mean of 0, not a division by zero.
    const Frame zeros(kPixels, 0);
    EXPECT_EQ(getRawDataMean(zeros.data()), 0);
    const Frame offset_zeros(kPixels, 4096);
    EXPECT_EQ(pz_offset_frame_mean(offset_zeros.data()), 0);
}

// Block means with INTER_AREA; row ranges with cv::reduce.
TEST_F(Statistics, ConsistenciesAgreeWithOpenCv) {
    for (uint32_t seed = 10; seed < 16; ++seed) {
        const Frame a = RandomFrame(seed, 4146 + 300, 8139 - 300);
        const Frame b = RandomFrame(seed + 100, 5000, 7000);
        cv::Mat interior;
        AsMat(a)(cv::Rect(2, 2, 124, 56)).convertTo(interior, CV_64F);
        cv::Mat blocks;
        cv::resize(interior, blocks, cv::Size(31, 14), 0, 0, cv::INTER_AREA);
        double lo = 0, hi = 0;
        cv::Mat floored;
        blocks.forEach<double>([](double& v, const int*) { v = std::floor(v + 1e-9); });
        cv::minMaxLoc(blocks, &lo, &hi);
        EXPECT_EQ(pz_base_consistency(a.data()), static_cast<uint16_t>(hi - lo)) << seed;

        auto ranges = [](const Frame& f) {
            cv::Mat in;
            AsMat(f)(cv::Rect(2, 2, 124, 56)).convertTo(in, CV_32F);
            cv::Mat mx, mn;
            cv::reduce(in, mx, 1, cv::REDUCE_MAX);
            cv::reduce(in, mn, 1, cv::REDUCE_MIN);
            std::vector<int> r(kRows, 0);
            for (int y = 0; y < 56; ++y) {
                r[static_cast<size_t>(y + 2)] = static_cast<int>(mx.at<float>(y) - mn.at<float>(y));
            }
            return r;
        };
        const auto ra = ranges(a);
        const auto rb = ranges(b);
        std::vector<int> order(kRows);
        for (int i = 0; i < kRows; ++i) order[static_cast<size_t>(i)] = i;
        auto diff = [&](int y) { return std::abs(rb[static_cast<size_t>(y)] - ra[static_cast<size_t>(y)]); };
        std::stable_sort(order.begin(), order.end(), [&](int l, int r) { return diff(l) < diff(r); });
        int sum = 0;
        for (int k = 54; k <= 58; ++k) sum += ra[static_cast<size_t>(order[static_cast<size_t>(k)])];
        EXPECT_EQ(pz_row_consistency(a.data(), b.data()), sum / 5) << seed;
    }
    // A block outside 4,146..8,139 gives 4,095.
    Frame low(kPixels, 6000);
    low[10 * kCols + 10] = 4000;
    for (int i = 0; i < 16; ++i) low[static_cast<size_t>((14 + i / 4) * kCols + 14 + i % 4)] = 4100;
    EXPECT_EQ(pz_base_consistency(low.data()), 4095);
}

// The smoothed difference in signed arithmetic: filter2D in double with the
// rounding (sum + 8) >> 4, then the averages of the large values.
int32_t ReferenceRawDiff(const Frame& r, const Frame& s) {
    cv::Mat d(kRows, kCols, CV_64F);
    for (size_t i = 0; i < kPixels; ++i) d.at<double>(static_cast<int>(i)) = static_cast<double>(r[i]) - s[i];
    const cv::Mat kernel = (cv::Mat_<double>(3, 3) << 1, 2, 1, 2, 4, 2, 1, 2, 1);
    cv::Mat sum;
    cv::filter2D(d, sum, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    int64_t nb = 0, cb = 0, ns = 0, cs = 0;
    for (int y = 1; y < kRows - 1; ++y) {
        for (int x = 1; x < kCols - 1; ++x) {
            const double v = std::floor((sum.at<double>(y, x) + 8) / 16);
            const int64_t a = static_cast<int64_t>(std::abs(v));
            if (a <= 300) continue;
            const size_t i = static_cast<size_t>(y * kCols + x);
            if (s[i] < r[i]) {
                ns += a;
                ++nb;
            } else {
                cs += a;
                ++cb;
            }
        }
    }
    const int64_t new_avg = nb ? ns / nb : 0;
    const int64_t curr_avg = cb ? cs / cb : 0;
    return new_avg < curr_avg && curr_avg > 10 ? 1 : 2;
}

TEST_F(Statistics, CompareByRawDiffIsSigned) {
    for (uint32_t seed = 20; seed < 26; ++seed) {
        const Frame s = RandomFrame(seed, 5000, 7000);
        Frame r = s;
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> jump(-900, 900);
        for (size_t i = 0; i < kPixels; ++i) r[i] = static_cast<uint16_t>(r[i] + jump(rng));
        EXPECT_EQ(CompareByRawDiff(r.data(), s.data(), kRows, kCols), ReferenceRawDiff(r, s)) << seed;
    }
    // Left half 350 above the stored base, right half 600 below: the large
    // differences where the new base is higher average less than where it is
    // lower, so the stored base is kept (1). The 16-bit unsigned form wraps the
    // negative differences and the sums and decides 2.
    const Frame s(kPixels, 6000);
    Frame r(kPixels);
    for (size_t i = 0; i < kPixels; ++i) r[i] = static_cast<uint16_t>(i % kCols < 64 ? 6350 : 5400);
    EXPECT_EQ(ReferenceRawDiff(r, s), 1);
    EXPECT_EQ(CompareByRawDiff(r.data(), s.data(), kRows, kCols), 1);
}

// R equals S but for whole rows 10-21 raised by 400 (1,536 pixels) and, for
// ValidArea 79, 38 more pixels in row 1 (76 once row 0 repeats it).
Frame WarmerBase(const Frame& stored, bool extra) {
    Frame raw(kPixels);
    for (size_t i = 0; i < kPixels; ++i) {
        const size_t y = i / kCols, x = i % kCols;
        const bool raised = (y >= 10 && y <= 21) || (extra && y <= 1 && x >= 10 && x < 48);
        raw[i] = static_cast<uint16_t>(stored[i] - 4096 + (raised ? 400 : 0));
    }
    return raw;
}

Frame SmoothStored() {
    Frame raw(kPixels);
    for (size_t i = 0; i < kPixels; ++i) raw[i] = static_cast<uint16_t>(2400 + (i % kCols) * 3 + (i / kCols) * 2);
    Frame s(kPixels);
    pz_base_offset_copy(raw.data(), s.data());
    return s;
}

TEST_F(Statistics, OneDegreeWarmerWithValidArea79IsNotValidUnlessDacMoved) {
    Frame stored = SmoothStored();
    Frame area79 = WarmerBase(stored, true);
    Frame area80 = WarmerBase(stored, false);
    Frame r79(kPixels);
    pz_base_offset_copy(area79.data(), r79.data());
    EXPECT_EQ(IsValidByReverseWrite(r79.data(), stored.data(), kRows, kCols), 79);
    uint16_t var_max = 1, var_avg = 1;
    EXPECT_EQ(IsValidByVar(r79.data(), stored.data(), kRows, kCols, &var_max, &var_avg), 1);
    EXPECT_EQ(var_max, 0);
    BaseFrameRecord s = Record(stored, 25);
    BaseFrameRecord n79 = Record(area79, 26);
    BaseFrameRecord n80 = Record(area80, 26);
    EXPECT_EQ(IsBaseValid(&s, &n79), 0);
    EXPECT_EQ(pz_calib.BaseInvalidNumber, 1);
    EXPECT_EQ(IsBaseValid(&s, &n80), 1);
    EXPECT_EQ(pz_calib.BaseInvalidNumber, 0);
    pz_calib.gbMicroAdjustDac = 1;
    EXPECT_EQ(IsBaseValid(&s, &n79), 1);
    EXPECT_TRUE(qsee_test::Logged("Use Var method to justify the base valid"));
    pz_calib.gbMicroAdjustDac = 0;
    // Two degrees apart: the variance test alone.
    n79.uwTemperature = 27;
    EXPECT_EQ(IsBaseValid(&s, &n79), 1);
    // Unusable input.
    EXPECT_EQ(IsBaseValid(nullptr, &n79), 2);
    BaseFrameRecord empty{};
    EXPECT_EQ(IsBaseValid(&empty, &n79), 1);
}

TEST_F(Statistics, BlockVarianceHoldsAt65535) {
    Frame s(kPixels, 5000);
    Frame r = s;
    for (int y = 2; y < 10; ++y) {
        for (int x = 6; x < 10; ++x) r[static_cast<size_t>(y * kCols + x)] = 7000;
    }
    uint16_t var_max = 0, var_avg = 0;
    EXPECT_EQ(IsValidByVar(r.data(), s.data(), kRows, kCols, &var_max, &var_avg), 0);
    EXPECT_EQ(var_max, 65535);
}

// Counters of ChooseValidBase on frames whose rules pick the stored base
// (its mean 200 above the new one) or the new one (200 below).
TEST_F(Statistics, ChooseValidBaseCounters) {
    Frame stored = SmoothStored();
    auto shifted = [&](int by) {
        Frame raw(kPixels);
        for (size_t i = 0; i < kPixels; ++i) raw[i] = static_cast<uint16_t>(stored[i] - 4096 + by);
        return raw;
    };
    Frame lower = shifted(-200);
    Frame higher = shifted(200);
    BaseFrameRecord valid_s = Record(stored, 25, 1);
    BaseFrameRecord n_low = Record(lower, 25);
    BaseFrameRecord n_high = Record(higher, 25);
    // Rules choose the new base: the valid stored one is kept three times only.
    std::vector<int32_t> got;
    for (int i = 0; i < 5; ++i) got.push_back(ChooseValidBase(&valid_s, &n_high));
    EXPECT_EQ(got, (std::vector<int32_t>{1, 1, 1, 2, 1}));
    // Rules choose the stored base: never more than five old results in a row.
    pz_calibration_reset();
    got.clear();
    for (int i = 0; i < 8; ++i) got.push_back(ChooseValidBase(&valid_s, &n_low));
    EXPECT_EQ(got, (std::vector<int32_t>{1, 1, 1, 1, 1, 2, 1, 1}));
    // Sixteen invalid bases in a row force the new frame and reset the count.
    pz_calibration_reset();
    BaseFrameRecord s = Record(stored, 25, 0);
    Frame far = shifted(900);
    BaseFrameRecord n_far = Record(far, 25);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(IsBaseValid(&s, &n_far), 0);
    EXPECT_EQ(ChooseValidBase(&s, &n_low), 1);
    EXPECT_EQ(IsBaseValid(&s, &n_far), 0);
    EXPECT_EQ(pz_calib.BaseInvalidNumber, 16);
    EXPECT_EQ(ChooseValidBase(&s, &n_low), 2);
    EXPECT_EQ(pz_calib.BaseInvalidNumber, 0);
    EXPECT_TRUE(qsee_test::Logged("exceed BASE_INVALID_MAX(15), select RAWDATA"));
    EXPECT_EQ(ChooseValidBase(nullptr, &n_low), 0);
}

// ---- Updates through the simulated sensor ----

class Calibration : public InProcessService {};

TEST_F(Calibration, FirstBootStoresTheBaseWithItsTrailer) {
    sensor->Model().noiseSigma = 0;
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    EXPECT_EQ(pz_calib.baseStatus, BASE_IS_VALID);
    const auto file = File("calibration_data");
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->size(), 78476u);
    const Frame& frame = sensor->IntendedFrame();
    Frame offset(kPixels);
    pz_base_offset_copy(frame.data(), offset.data());
    EXPECT_EQ(Le(*file, 0x1326C, 4), pz_offset_frame_mean(offset.data()));
    EXPECT_EQ(Le(*file, 0x13270, 2), 25u);
    EXPECT_EQ(Le(*file, 0x13272, 2), 0x12B0u);
    const auto otp = sensor_sim::BuildOtp(sensor_sim::Pq77Otp{});
    EXPECT_EQ(Bytes(file->begin() + 0x13274, file->begin() + 0x13284), Bytes(otp.begin(), otp.begin() + 16));
    EXPECT_EQ((*file)[0x13284], 0);
    EXPECT_EQ(Le(*file, 0x13286, 2), pz_base_consistency(offset.data()));
    EXPECT_EQ(Le(*file, 0x13288, 2), 0u);  // the first base is not judged
    // The CSV dump of the new base.
    std::string text;
    for (size_t i = 0; i < kPixels; ++i) text += std::to_string(frame[i]) + (i % kCols == 127 ? ",\n" : ",");
    EXPECT_EQ(File("base_RawData.csv"), Bytes(text.begin(), text.end()));
    // The last-base buffer holds the frame.
    for (size_t i = 0; i < kPixels; i += 97) {
        EXPECT_EQ(pz_state.last_base_frame[2 * i] | pz_state.last_base_frame[2 * i + 1] << 8, frame[i]);
    }
    // A second boot copies the file in use before it updates it.
    EXPECT_FALSE(File("calibration_booting_data").has_value());
    updateCalibrationB(BASE_REASON_BOOTING);
    EXPECT_EQ(File("calibration_booting_data"), file);
    sensor->SetTemperature(27);
    const auto before = File("calibration_data");
    updateCalibrationB(BASE_REASON_TEMPERATURE);
    EXPECT_EQ(File("calibration_booting_data"), before);
}

TEST_F(Calibration, FirstBootWithAFingerStoresNothing) {
    sensor->FingerDown(true);
    EXPECT_EQ(updateCalibrationB(BASE_REASON_BOOTING), -1);
    EXPECT_EQ(pz_calib.baseStatus, BASE_FINGER_DOWN);
    EXPECT_EQ(pz_calib.updateBNeeded, 1);
    EXPECT_FALSE(File("calibration_data").has_value());
    EXPECT_TRUE(qsee_test::Logged("1. Sensor is touched, return"));
}

TEST_F(Calibration, AnotherModuleRemovesBothFilesAFailedOtpReadNone) {
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    const Bytes data = *File("calibration_data");
    qsee_test::WriteHostFile("/persist/data/calibration_bk_data", data);
    EXPECT_EQ(isModuleChanged("calibration_data"), 0);
    // An OTP whose CRC never holds: the module cannot be told, nothing is removed.
    sensor_sim::Pq77Otp other;
    other.uid[3] = 0x99;
    other.good_crc = false;
    sensor->SetOtp(sensor_sim::BuildOtp(other));
    EXPECT_EQ(isModuleChanged("calibration_data"), -1);
    EXPECT_TRUE(File("calibration_data").has_value());
    EXPECT_TRUE(File("calibration_bk_data").has_value());
    other.good_crc = true;
    sensor->SetOtp(sensor_sim::BuildOtp(other));
    EXPECT_EQ(isModuleChanged("calibration_data"), 1);
    EXPECT_FALSE(File("calibration_data").has_value());
    EXPECT_FALSE(File("calibration_bk_data").has_value());
    EXPECT_TRUE(qsee_test::Logged("remove /persist/data/calibration_data successfully!!"));
    // At boot the update records it and starts afresh.
    qsee_test::WriteHostFile("/persist/data/calibration_data", data);
    EXPECT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    EXPECT_EQ(pz_calib.record.flagModuleChange, 1);
}

// A temperature update whose new base is taken (no stored base yet) but
// whose mean left 2,000..2,900: the slow correction moves every DAC word by
// (mean - 2,600) / 152 after the temperature correction wrote -1 (no OTP
// coefficients loaded), and the base is kept as not valid.
TEST_F(Calibration, MeanOf2901StartsTheSlowDacCorrection) {
    for (int32_t mean : {2900, 2901}) {
        pz_calibration_reset();
        for (const char* f : {"calibration_data", "calibration_bk_data"}) {
            std::filesystem::remove(qsee_test::HostPath(std::string("/persist/data/") + f));
        }
        sensor->SetFlat(mean);
        // The next frame shows the new object, not one already waiting.
        pq_clear_status(0);
        pq_start_sampling();
        const int32_t result = updateCalibrationB(BASE_REASON_TEMPERATURE);
        const uint16_t expect = mean == 2901 ? 0 : 0xFFFF;
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(sensor->Word(0x0972 + 2 * i), expect) << mean;
        if (mean == 2901) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(pz_calib.baseStatus, BASE_NOT_VALID);
            EXPECT_EQ(pz_calib.gbMicroAdjustDac, 1);
            EXPECT_FALSE(File("calibration_data").has_value());
            const auto backup = File("calibration_bk_data");
            ASSERT_TRUE(backup.has_value());
            EXPECT_EQ((*backup)[0x13284], 1);
            EXPECT_EQ(Le(*backup, 0x1326C, 4), 2901u);
            EXPECT_TRUE(File("baseBK_RawData.csv").has_value());
            EXPECT_TRUE(qsee_test::Logged("mean is out of Range, mean = 2901"));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(pz_calib.baseStatus, BASE_IS_VALID);
            EXPECT_TRUE(File("calibration_data").has_value());
        }
    }
}

// Finger-up updates: a base read with a finger stops and asks again; one
// read without is judged against the current base and stored (current or backup).
TEST_F(Calibration, FingerUpUpdateStoresTheJudgedBase) {
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    updateCalibrationB(BASE_REASON_BOOTING);  // makes the boot copy
    ASSERT_TRUE(File("calibration_booting_data").has_value());
    sensor->FingerDown(true);
    EXPECT_EQ(updateCalibrationBFingerUP(BASE_REASON_FINGERUP), -1);
    EXPECT_EQ(pz_calib.baseStatusFingerUp, BASE_FINGER_DOWN);
    EXPECT_EQ(pz_calib.fingerUpUpdateNeeded, 1);
    EXPECT_EQ(isCalibrationBUpdateNeeded(), 1);
    sensor->FingerDown(false);
    pq_start_sampling();
    pz_calib.updateBNeeded = 0;
    std::filesystem::remove(qsee_test::HostPath("/persist/data/calibration_bk_data"));
    const auto current = File("calibration_data");
    qsee_test::ClearLog();
    EXPECT_EQ(updateCalibrationBIfNeeded(BASE_REASON_FINGERUP), 0);
    EXPECT_TRUE(qsee_test::Logged("Base is updating when finger up"));
    EXPECT_EQ(pz_calib.record.baseUpdateCountFingerUp, 2);
    const int32_t status = pz_calib.baseStatusFingerUp;
    ASSERT_TRUE(status == BASE_IS_VALID || status == BASE_NOT_VALID) << status;
    if (status == BASE_IS_VALID) {
        EXPECT_TRUE(qsee_test::Logged("---- loadBaseFromFile success! ----"));
        EXPECT_NE(File("calibration_data"), current);
    } else {
        EXPECT_TRUE(qsee_test::Logged("NEW BASE IS NOT VALID (Finger Up)"));
        EXPECT_TRUE(File("calibration_bk_data").has_value());
        EXPECT_EQ(File("calibration_data"), current);
    }
}

// A first update on request (not at boot) still stores this sensor's
// identity, so that the next boot keeps the file.
TEST_F(Calibration, RequestedUpdateStoresTheSensorIdentity) {
    sensor_sim::Pq77Otp fields;
    for (uint8_t i = 0; i < 16; ++i) fields.uid[i] = static_cast<uint8_t>(0xA0 + i);
    sensor->SetOtp(sensor_sim::BuildOtp(fields));
    ASSERT_EQ(updateCalibrationB(BASE_REASON_SYSCALL), 0);
    const auto file = File("calibration_data");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(Le(*file, 0x13272, 2), 0x12B0u);
    EXPECT_EQ((*file)[0x13274], 0xA0);
    EXPECT_EQ((*file)[0x13283], 0xAF);
    updateCalibrationB(BASE_REASON_BOOTING);
    EXPECT_EQ(pz_calib.record.flagModuleChange, 0);
    EXPECT_TRUE(File("calibration_data").has_value());
}

// Start-up could not allocate the last-base buffer: updates still run.
TEST_F(Calibration, MissingLastBaseBufferIsNotUsed) {
    pz_free(pz_state.last_base_frame);
    pz_state.last_base_frame = nullptr;
    EXPECT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    EXPECT_TRUE(File("calibration_data").has_value());
}

TEST_F(Calibration, CommandsArmRunAndReportThePendingUpdate) {
    // Id 20: the first call only arms.
    EXPECT_EQ(Word0(Command({20})), 0);
    EXPECT_FALSE(qsee_test::Logged("Base is updating"));
    Command({20});
    EXPECT_TRUE(qsee_test::Logged("reason => SYSCALL"));
    // Id 41 mode 0 with a finger on the sensor: -1, and an update is pending.
    std::filesystem::remove(qsee_test::HostPath("/persist/data/calibration_data"));
    pz_calibration_reset();
    sensor->FingerDown(true);
    EXPECT_EQ(Word0(Command({41, 0, 0, 0, 0, 0, 0, 0, 0})), -1);
    EXPECT_EQ(pz_state.g_IfUpdateCalibrationBSuccess, 0);
    EXPECT_EQ(Word0(Command({60})), 1);
    // Id 41 mode 1 runs the pending update.
    // The finger events took the place of the image event: sampling again.
    sensor->FingerDown(false);
    pq_start_sampling();
    qsee_test::ClearLog();
    EXPECT_EQ(Word0(Command({41, 1, 0, 0, 0, 0, 0, 0, 0})), 0);
    EXPECT_TRUE(qsee_test::Logged("reason => BOOTING"));
    EXPECT_EQ(pz_state.g_IfUpdateCalibrationBSuccess, 1);
    EXPECT_TRUE(File("calibration_data").has_value());
    // A request too short for its two words is refused.
    EXPECT_EQ(Word0(Command({41, 0, 0, 0, 0})), -1);
}

// A boot that cannot calibrate and has no stored base asks for a second run (130).
TEST_F(Calibration, Mode0RunsAgainAfter130) {
    sensor->SetFlat(4095);
    qsee_test::ClearLog();
    EXPECT_EQ(Word0(Command({41, 0, 0, 0, 0, 0, 0, 0, 0})), 130);
    size_t entries = 0;
    for (const auto& line : qsee_test::LogLines()) entries += line.text.find("Entry, baseUpdateCount = 1") != std::string::npos;
    EXPECT_EQ(entries, 2u);
}

}  // namespace
