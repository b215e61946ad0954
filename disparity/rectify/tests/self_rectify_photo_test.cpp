// The self-rectification of a real stereo pair from the OpenCV samples, as
// taken and with its second view turned, moved and scaled.
#include "self_rectify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "mcv_parallel.h"
#include "perspective_warp.h"

namespace {

// Directory the sample images are read from; if a file is missing there, LoadHalf returns an empty
// plane and SetUp stops the test.
const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";

// Reads the image as grayscale and halves both sides with area averaging. When the read fails it
// returns an empty Mat rather than resizing nothing.
cv::Mat LoadHalf(const std::string& name) {
    const cv::Mat full = cv::imread(kData + name, cv::IMREAD_GRAYSCALE);
    cv::Mat half;
    if (!full.empty()) cv::resize(full, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    return half;
}

// Median |row difference| of corners of `a` tracked into `b`. Only tracks
// that lead back to their corner count: the leaves of the sample pair repeat
// and mislead the tracker at the larger disparities.
double MedianRowOffset(const cv::Mat& a, const cv::Mat& b) {
    std::vector<cv::Point2f> pa, pb, back;
    cv::goodFeaturesToTrack(a, pa, 500, 0.01, 8);
    std::vector<uint8_t> status, statusBack;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(a, b, pa, pb, status, error);
    cv::calcOpticalFlowPyrLK(b, a, pb, back, statusBack, error);
    std::vector<double> rows;
    for (size_t i = 0; i < pa.size(); ++i) {
        // A corner counts only when both passes report success and tracking it from a to b and
        // back lands within 0.3 pixel of where it started.
        if (status[i] != 0 && statusBack[i] != 0 && cv::norm(back[i] - pa[i]) < 0.3) {
            rows.push_back(std::abs(pa[i].y - pb[i].y));
        }
    }
    // With fewer than 50 surviving tracks this returns a huge offset, so the "below 0.5"
    // expectation fails.
    if (rows.size() < 50) return 1e9;
    // nth_element places the middle value at index size/2. With 51 rows that is index 25; with an
    // even count it is the upper of the two middle values.
    std::nth_element(rows.begin(), rows.begin() + rows.size() / 2, rows.end());
    return rows[rows.size() / 2];
}

// The destination starts at zero and has the source's size.
cv::Mat Warp(const cv::Mat& src, const cv::Mat& h) {
    cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(0));
    // Both views point at the Mat pixel buffers and row pitches, so the warp writes straight into
    // dst. An error code is recorded as a failure, but dst is still returned.
    OSIM_OFFSCREEN s = {OSIM_FMT_GRAY8, src.cols, src.rows, {src.data}, {int32_t(src.step[0])}};
    OSIM_OFFSCREEN d = {OSIM_FMT_GRAY8, dst.cols, dst.rows, {dst.data}, {int32_t(dst.step[0])}};
    EXPECT_EQ(WarpByHomography(nullptr, nullptr, 2, &s, &d, h, 2, nullptr, nullptr), OSP_OK);
    return dst;
}

struct Rectified {
    cv::Mat firstH, secondH;
    // -7777 is a sentinel, so a test can tell whether SelfRectify wrote the disparity range.
    // result stays -1 until the call sets it.
    int32_t minDisparity = -7777, maxDisparity = -7777;
    int32_t result = -1;
};

Rectified Rectify(const cv::Mat& a, const cv::Mat& b, TaskEngine* engine, float focal) {
    Rectified r;
    // The second image is read with the first image's width, height and pitch, so both must share
    // them.
    r.result = SelfRectify(engine, a.data, b.data, a.cols, a.rows, int32_t(a.step[0]), focal, 128,
                           &r.minDisparity, &r.maxDisparity, r.firstH, r.secondH);
    return r;
}

bool IsIdentity(const cv::Mat& h) {
    // The comparison is exact: a float matrix, another size or any nonzero deviation from the
    // identity fails.
    return h.rows == 3 && h.cols == 3 && h.type() == CV_64F &&
           cv::norm(h, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF) == 0;
}

// The second view of a real stereo pair turned about the image centre by
// `degrees`, moved down by `rows` and scaled by `scale`.
cv::Mat Perturb(const cv::Mat& image, double degrees, double rows, double scale) {
    // Turns counter-clockwise for positive degrees and scales about the image centre. Adding rows
    // to the y translation then shifts the result down.
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(image.cols * 0.5f, image.rows * 0.5f), degrees, scale);
    m.at<double>(1, 2) += rows;
    cv::Mat out;
    // Uncovered border areas repeat the edge pixels instead of being filled with a constant.
    cv::warpAffine(image, out, m, image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

class SelfRectifyPairs : public testing::Test {
protected:
    void SetUp() override {
        left_ = LoadHalf("aloeL.jpg");
        right_ = LoadHalf("aloeR.jpg");
        ASSERT_FALSE(left_.empty());
        ASSERT_FALSE(right_.empty());
        engine_ = mcvParallelInit(nullptr, 2);
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override { mcvParallelUninit(engine_); }

    // The focal length is 1.2 times the plane width; for example, a 640-column plane gives 768.
    float Focal() const { return 1.2f * float(left_.cols); }

    cv::Mat left_, right_;
    TaskEngine* engine_ = nullptr;
};

TEST_F(SelfRectifyPairs, RectifiesARealPairAndPerturbedOnes) {
    struct Case {
        double degrees, rows, scale;
    };
    // The first case is the pair as taken; the other two turn, shift and scale the second view in
    // opposite directions.
    for (const Case& c : {Case{0, 0, 1}, Case{0.5, 3, 1.01}, Case{-0.4, -3, 0.99}}) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees, " << c.rows << " rows, scale " << c.scale);
        const cv::Mat second = c.degrees == 0 ? right_ : Perturb(right_, c.degrees, c.rows, c.scale);
        if (c.degrees != 0) {
            // Confirms the perturbation really moved rows by more than 2 pixels, so the later
            // check below 0.5 shows work done by the rectification.
            EXPECT_GT(MedianRowOffset(left_, second), 2.0);
        }
        const Rectified r = Rectify(left_, second, engine_, Focal());
        ASSERT_EQ(r.result, OSP_OK);
        // Once both views are warped by their homographies, matching corners must lie on rows less
        // than half a pixel apart.
        EXPECT_LT(MedianRowOffset(Warp(left_, r.firstH), Warp(second, r.secondH)), 0.5);
        // The aloe pair's disparities run from about 20 to 70 pixels at half size.
        EXPECT_GE(r.minDisparity, 10);
        EXPECT_LE(r.minDisparity, 30);
        EXPECT_GE(r.maxDisparity, 55);
        EXPECT_LE(r.maxDisparity, 90);
    }
}

// The tracker on pyramids built ahead, bit for bit as on the planes
// themselves, on the real pair and on a copy of its second view moved by a
// few rows.
TEST_F(SelfRectifyPairs, TrackingOnBuiltPyramidsIsTheTrackingOfThePlanes) {
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(left_, corners, 1000, 0.01, 5);
    // More than 500 corners make the bit-for-bit comparison cover many tracks.
    ASSERT_GT(corners.size(), 500u);
    for (const cv::Mat& second : {right_, Perturb(right_, 0.3, 4, 1.0)}) {
        std::vector<cv::Point2f> want, got;
        std::vector<uint8_t> wantStatus, status;
        // Reference tracking with every parameter spelled out: a 21x21 window, 3 pyramid levels,
        // at most 30 iterations or a 0.01 step, and a 1e-4 eigenvalue threshold. TrackCorners must
        // match all of them.
        cv::calcOpticalFlowPyrLK(left_, second, corners, want, wantStatus, cv::noArray(), cv::Size(21, 21), 3,
                                 cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01), 0,
                                 1e-4);
        TrackPyramids pyramids{left_, second, {}, {}, nullptr};
        // The pyramids must be built, with no error, before TrackCorners reads them.
        BuildTrackPyramids(&pyramids);
        ASSERT_FALSE(pyramids.error);
        TrackCorners(pyramids, corners, got, status);
        ASSERT_EQ(got.size(), want.size());
        // memcmp compares raw bits, so even an equal-valued float with a different bit pattern
        // fails.
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof got[0]), 0);
        EXPECT_EQ(status, wantStatus);
    }
}

TEST_F(SelfRectifyPairs, NoRectificationGivesIdentityAndLeavesTheRange) {
    // An all-black and an all-grey plane give no corners to match. Rectification must then succeed
    // with identity homographies and leave the range at its sentinel.
    const cv::Mat black(left_.size(), CV_8UC1, cv::Scalar(0));
    const cv::Mat blank(left_.size(), CV_8UC1, cv::Scalar(128));
    for (const cv::Mat* plane : {&black, &blank}) {
        const Rectified r = Rectify(*plane, *plane, engine_, Focal());
        EXPECT_EQ(r.result, OSP_OK);
        EXPECT_TRUE(IsIdentity(r.firstH));
        EXPECT_TRUE(IsIdentity(r.secondH));
        EXPECT_EQ(r.minDisparity, -7777);
        EXPECT_EQ(r.maxDisparity, -7777);
    }
    // A focal length the rotation model cannot use.
    for (float focal : {0.0f, -300.0f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()}) {
        const Rectified r = Rectify(left_, right_, engine_, focal);
        EXPECT_EQ(r.result, OSP_OK);
        EXPECT_TRUE(IsIdentity(r.firstH)) << focal;
        EXPECT_TRUE(IsIdentity(r.secondH)) << focal;
        EXPECT_EQ(r.minDisparity, -7777);
    }
}

TEST_F(SelfRectifyPairs, RefusesBadArguments) {
    // 2x2 float matrices of ones, so any write to them by a refused call would show in their size.
    cv::Mat h1 = cv::Mat::ones(2, 2, CV_32F), h2 = h1.clone();
    int32_t lo = 5, hi = 6;
    const uint8_t* p = left_.data;
    const int32_t w = left_.cols, h = left_.rows, pitch = int32_t(left_.step[0]);
    EXPECT_EQ(SelfRectify(engine_, nullptr, p, w, h, pitch, Focal(), 128, &lo, &hi, h1, h2), 2);
    EXPECT_EQ(SelfRectify(engine_, p, nullptr, w, h, pitch, Focal(), 128, &lo, &hi, h1, h2), 2);
    EXPECT_EQ(SelfRectify(engine_, p, p, w, h, pitch, Focal(), 128, nullptr, &hi, h1, h2), 2);
    EXPECT_EQ(SelfRectify(engine_, p, p, 0, h, pitch, Focal(), 128, &lo, &hi, h1, h2), 2);
    // A pitch smaller than the width is refused like the null pointers and zero width above.
    EXPECT_EQ(SelfRectify(engine_, p, p, w, h, w - 1, Focal(), 128, &lo, &hi, h1, h2), 2);
    // Refused calls leave the outputs and the range as they were.
    EXPECT_EQ(h1.rows, 2);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 6);
}

}  // namespace
