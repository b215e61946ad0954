#include <gtest/gtest.h>

#include <vector>

#include <opencv2/calib3d.hpp>

#include "calibrated_rectify.h"
#include "kitbase_test.h"
#include "perspective_warp.h"

namespace {

// A synthetic pair at 640 x 480: two slightly different pinhole cameras, the
// second rotated a little and shifted mostly sideways.
StereoRectifyParams Pair() {
    StereoRectifyParams p{};
    const double k1[9] = {520, 0, 318, 0, 515, 242, 0, 0, 1};
    const double k2[9] = {530, 0, 325, 0, 528, 236, 0, 0, 1};
    std::copy(k1, k1 + 9, p.cameraMatrix1);
    std::copy(k2, k2 + 9, p.cameraMatrix2);
    const double r[3] = {0.01, -0.03, 0.004}, t[3] = {-0.1, 0.003, 0.002};
    std::copy(r, r + 3, p.rotation);
    std::copy(t, t + 3, p.translation);
    return p;
}

cv::Mat Plane(int32_t w, int32_t h, uint32_t seed) {
    cv::Mat m(h, w, CV_8UC1);
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

cv::Point2d Map(const cv::Mat& h, const cv::Point2d& p) {
    const double x = h.at<double>(0, 0) * p.x + h.at<double>(0, 1) * p.y + h.at<double>(0, 2);
    const double y = h.at<double>(1, 0) * p.x + h.at<double>(1, 1) * p.y + h.at<double>(1, 2);
    const double d = h.at<double>(2, 0) * p.x + h.at<double>(2, 1) * p.y + h.at<double>(2, 2);
    return {x / d, y / d};
}

// Points seen by both cameras land on the same rectified row, and the
// homographies are OpenCV's rectification composed as P R K^-1.
TEST(CalibratedRectify, ProjectedPointsShareRectifiedRows) {
    StereoRectifyParams params = Pair();
    const StereoRectifyParams original = params;
    const cv::Mat left = Plane(640, 480, 1), right = Plane(640, 480, 2);
    cv::Mat outL(480, 640, CV_8UC1, cv::Scalar(9)), outR(480, 640, CV_8UC1, cv::Scalar(9));
    cv::Mat h[2];
    ASSERT_EQ(RectifyFromCalibration(nullptr, left, right, 1.0f, 1.0f, outL, outR, &params, h), 0);
    for (const cv::Mat& m : h) {
        ASSERT_EQ(m.type(), CV_64F);
        EXPECT_EQ(m.at<double>(2, 2), 1.0);
    }

    const cv::Mat k1(3, 3, CV_64F, const_cast<double*>(original.cameraMatrix1));
    const cv::Mat k2(3, 3, CV_64F, const_cast<double*>(original.cameraMatrix2));
    const cv::Mat rvec(3, 1, CV_64F, const_cast<double*>(original.rotation));
    const cv::Mat t(3, 1, CV_64F, const_cast<double*>(original.translation));
    std::vector<cv::Point3d> world;
    cv::RNG rng(3);
    for (int32_t i = 0; i < 60; ++i) world.emplace_back(rng.uniform(-1.0, 1.0), rng.uniform(-0.7, 0.7), rng.uniform(2.0, 9.0));
    std::vector<cv::Point2d> p1, p2;
    cv::projectPoints(world, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k1, cv::noArray(), p1);
    cv::projectPoints(world, rvec, t, k2, cv::noArray(), p2);
    for (size_t i = 0; i < world.size(); ++i) {
        const cv::Point2d a = Map(h[0], p1[i]), b = Map(h[1], p2[i]);
        EXPECT_NEAR(a.y, b.y, 1e-6) << i;
        EXPECT_GT(std::abs(a.x - b.x), 1.0) << i;  // the baseline shows as disparity
    }

    cv::Mat r, r1, r2, pp1, pp2, q;
    cv::Rodrigues(rvec, r);
    cv::stereoRectify(k1, cv::Mat::zeros(1, 5, CV_64F), k2, cv::Mat::zeros(1, 5, CV_64F), cv::Size(640, 480), r, t, r1,
                      r2, pp1, pp2, q, cv::CALIB_ZERO_DISPARITY, -1, cv::Size(640, 480));
    cv::Mat expected = pp1.colRange(0, 3) * r1 * k1.inv();
    expected /= expected.at<double>(2, 2);
    EXPECT_LT(cv::norm(expected, h[0], cv::NORM_INF), 1e-9);

    // Both planes are the perspective warp of their input into a cleared plane.
    for (int32_t k = 0; k < 2; ++k) {
        const cv::Mat& in = k == 0 ? left : right;
        cv::Mat want(480, 640, CV_8UC1, cv::Scalar(0));
        OSIM_OFFSCREEN s{OSIM_FMT_GRAY8, 640, 480, {in.data}, {640}}, d{OSIM_FMT_GRAY8, 640, 480, {want.data}, {640}};
        ASSERT_EQ(WarpByHomography(nullptr, nullptr, 2, &s, &d, h[k], 2, nullptr, nullptr), 0);
        EXPECT_EQ(cv::norm(want, k == 0 ? outL : outR, cv::NORM_INF), 0.0) << k;
        EXPECT_GT(cv::countNonZero(want == 0), 0) << k;  // the uncovered part was cleared
    }
}

// The camera matrices are scaled in the caller's block, every element; twice
// scales twice.
TEST(CalibratedRectify, ScalesTheCameraMatricesInPlace) {
    StereoRectifyParams params = Pair();
    const cv::Mat left = Plane(320, 240, 4), right = Plane(320, 240, 5);
    cv::Mat outL(240, 320, CV_8UC1), outR(240, 320, CV_8UC1), h[2];
    ASSERT_EQ(RectifyFromCalibration(nullptr, left, right, 0.5f, 0.5f, outL, outR, &params, h), 0);
    EXPECT_EQ(params.cameraMatrix1[0], 260);
    EXPECT_EQ(params.cameraMatrix1[2], 159);
    EXPECT_EQ(params.cameraMatrix1[4], 257.5);
    EXPECT_EQ(params.cameraMatrix1[5], 121);
    EXPECT_EQ(params.cameraMatrix1[8], 0.5);
    EXPECT_EQ(params.cameraMatrix2[8], 0.5);
    EXPECT_EQ(h[0].at<double>(2, 2), 1.0);
    EXPECT_EQ(h[1].at<double>(2, 2), 1.0);
    ASSERT_EQ(RectifyFromCalibration(nullptr, left, right, 0.5f, 0.5f, outL, outR, &params, h), 0);
    EXPECT_EQ(params.cameraMatrix1[0], 130);
    EXPECT_EQ(params.cameraMatrix2[8], 0.25);
}

TEST(CalibratedRectify, FailuresAreReported) {
    const cv::Mat left = Plane(160, 120, 6), right = Plane(160, 120, 7);
    cv::Mat outL(120, 160, CV_8UC1, cv::Scalar(9)), outR(120, 160, CV_8UC1, cv::Scalar(9)), h[2];

    // Planes that do not fit: refused, nothing changed.
    StereoRectifyParams params = Pair();
    cv::Mat wrongSize(100, 160, CV_8UC1), wrongType(120, 160, CV_16UC1);
    EXPECT_EQ(RectifyFromCalibration(nullptr, left, wrongSize, 1, 1, outL, outR, &params, h), 2);
    EXPECT_EQ(RectifyFromCalibration(nullptr, left, right, 1, 1, wrongType, outR, &params, h), 2);
    EXPECT_EQ(RectifyFromCalibration(nullptr, left, right, 1, 1, outL, outR, nullptr, h), 2);
    EXPECT_EQ(params.cameraMatrix1[0], 520);

    // No work area: 4, the homographies written, no plane touched.
    const int64_t live = KitbaseLiveBlocks();
    KitbaseFailAllocation(1);
    EXPECT_EQ(RectifyFromCalibration(nullptr, left, right, 1, 1, outL, outR, &params, h), 4);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
    EXPECT_EQ(h[0].at<double>(2, 2), 1.0);
    EXPECT_EQ(cv::countNonZero(outL != 9) + cv::countNonZero(outR != 9), 0);

    // A first warp the warp refuses (output over its own input): its code,
    // and the second plane neither cleared nor warped.
    params = Pair();
    cv::Mat shared = left.clone();
    EXPECT_EQ(RectifyFromCalibration(nullptr, shared, right, 1, 1, shared, outR, &params, h), 2);
    EXPECT_EQ(cv::countNonZero(outR != 9), 0);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

}  // namespace
