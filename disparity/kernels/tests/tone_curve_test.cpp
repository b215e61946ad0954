#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <opencv2/core.hpp>

#include "osim_types.h"
#include "tone_curve.h"

namespace {

TEST(ToneCurve, LogCurveWorkedExamples) {
    std::vector<uint8_t> identity(256);
    std::iota(identity.begin(), identity.end(), 0);
    for (double gain : {1.0, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
        std::vector<uint8_t> c(256, 0);
        BuildLogToneLut(gain, 224, c.data());
        EXPECT_EQ(c, identity) << gain;
    }
    std::vector<uint8_t> c(256);
    BuildLogToneLut(1.6, 224, c.data());
    EXPECT_EQ(c[0], c[1]);
    for (int i = 224; i < 256; ++i) EXPECT_EQ(c[i], 255) << i;
    // ln(1 + 0.6 / 224 * 100) * 255 / ln 1.6 = 128.76, rounded
    EXPECT_EQ(c[100], 129);
    EXPECT_GT(c[10], 10);  // dark levels lifted
}

TEST(ToneCurve, GammaCurveWorkedExamples) {
    std::vector<uint8_t> c(256);
    BuildGammaLut(1.0f, c.data());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(c[i], i);
    BuildGammaLut(2.0f, c.data());
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[128], 64);  // 255 * (128 / 255)^2 = 64.25
    EXPECT_EQ(c[255], 255);
}

TEST(ToneCurve, SampledMeanHistogram) {
    int32_t h[256];
    const uint8_t two[] = {100, 100};
    EXPECT_EQ(SampledMeanHistogram(two, 2, 2, 1, h), 66);  // 200 / 3
    EXPECT_EQ(h[100], 2);
    struct Case {
        int width, height, samples;
    };
    // 641 / 640 = 1: every pixel; 1280: every second row and column.
    for (const Case& c : {Case{641, 3, 641 * 3}, Case{1280, 5, 640 * 3}}) {
        std::vector<uint8_t> plane(size_t(c.width) * c.height, 7);
        SampledMeanHistogram(plane.data(), c.width, c.width, c.height, h);
        EXPECT_EQ(std::accumulate(h, h + 256, 0), c.samples) << c.width;
    }
    EXPECT_EQ(SampledMeanHistogram(two, 2, 2, 0, h), 0);
    EXPECT_EQ(std::accumulate(h, h + 256, 0), 0);
}

TEST(ToneCurve, BrightnessMatchScore) {
    int32_t ref[256] = {}, tgt[256] = {};
    ref[100] = 3;
    ref[110] = 1;  // mean 102
    tgt[50] = 2;
    std::vector<uint8_t> c(256);
    std::iota(c.begin(), c.end(), 0);
    c[50] = 90;
    EXPECT_EQ(BrightnessMatchScore(c.data(), ref, tgt), 100 * 90 / 103);
    const int32_t empty[256] = {};
    EXPECT_EQ(BrightnessMatchScore(c.data(), empty, tgt), 9000);
}

// One row of nine pixels whose sampled mean, sum / 10, is `mean`.
cv::Mat RowWithMean(int mean) {
    cv::Mat m(1, 9, CV_8UC1, cv::Scalar(mean * 10 / 9));
    m.at<uint8_t>(0, 0) = static_cast<uint8_t>(mean * 10 - 8 * (mean * 10 / 9));
    return m;
}

TEST(ToneCurve, MatchBrightnessThresholds) {
    const cv::Mat ref = RowWithMean(100);
    struct Case {
        int targetMean;
        bool changes;
    };
    // 100 > 20 * 4 leaves the target; 100 > 20 * 5 does not.
    for (const Case& c : {Case{96, false}, Case{95, true}, Case{100, false}, Case{104, false}, Case{106, true}}) {
        cv::Mat target = RowWithMean(c.targetMean);
        const cv::Mat before = target.clone();
        EXPECT_EQ(MatchBrightness(ref, target), OSP_OK);
        EXPECT_EQ(cv::norm(target, before, cv::NORM_INF) != 0, c.changes) << c.targetMean;
        if (c.changes) {
            EXPECT_EQ(cv::mean(target)[0] > cv::mean(before)[0], c.targetMean < 100) << c.targetMean;
        }
    }
    cv::Mat wrongType(4, 4, CV_8UC3, cv::Scalar::all(1));
    EXPECT_EQ(MatchBrightness(ref, wrongType), OSP_ERR_INVALID_ARG);
}

TEST(ToneCurve, MatchBrightnessSearchLimits) {
    // A black target never reaches the score: the search stops at the first
    // gain above 30 and the black level maps to that curve's entry 0.
    float gain = 1.2f;
    while (!(gain > 30)) gain += 0.2f;
    std::vector<uint8_t> last(256);
    BuildLogToneLut(gain, 248, last.data());
    const cv::Mat bright(8, 8, CV_8UC1, cv::Scalar(200));
    cv::Mat black(8, 8, CV_8UC1, cv::Scalar(0));
    ASSERT_EQ(MatchBrightness(bright, black), OSP_OK);
    EXPECT_EQ(cv::countNonZero(black != last[0]), 0);

    // A reference mean of 0 takes the gamma search, which darkens.
    const cv::Mat dark(8, 8, CV_8UC1, cv::Scalar(0));
    cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(120));
    ASSERT_EQ(MatchBrightness(dark, grey), OSP_OK);
    EXPECT_LT(cv::mean(grey)[0], 120);
    cv::Mat zeros(8, 8, CV_8UC1, cv::Scalar(0));
    ASSERT_EQ(MatchBrightness(dark, zeros), OSP_OK);  // both 0: gamma keeps 0 at 0
    EXPECT_EQ(cv::countNonZero(zeros), 0);
}

// Each plane is sampled on its own size: a 2x2 reference of level 200 maps
// a 64x64 target of level 50 to (0 + 2 * 200 + 200 + 2) >> 2 = 150.
TEST(ToneCurve, MatchHistogramSamplesEachPlaneOnItsOwnSize) {
    const cv::Mat ref(2, 2, CV_8UC1, cv::Scalar(200));
    cv::Mat target(64, 64, CV_8UC1, cv::Scalar(50));
    MatchHistogram(ref, target);
    EXPECT_EQ(cv::countNonZero(target != 150), 0);
    const cv::Mat bigRef(100, 90, CV_8UC1, cv::Scalar(200));
    cv::Mat small(3, 3, CV_8UC1, cv::Scalar(50));
    MatchHistogram(bigRef, small);
    EXPECT_EQ(cv::countNonZero(small != 150), 0);
}

}  // namespace
