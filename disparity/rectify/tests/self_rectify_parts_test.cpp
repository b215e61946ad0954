// Pieces of the self-rectification checked on small fixtures: corner
// tasks, tracking, match filters, keypoint helpers, the initial scale and the final
// homographies.
#include "self_rectify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace {

TEST(DetectQuadrantCorners, CornersAreShiftedToPlanePositions) {
    cv::Mat plane(80, 100, CV_8UC1, cv::Scalar(40));
    cv::rectangle(plane, cv::Rect(60, 8, 30, 25), cv::Scalar(220), cv::FILLED);
    const cv::Ptr<cv::GFTTDetector> detector = cv::GFTTDetector::create(250, 0.01f, 15.0, 3, true, 0.04);
    std::vector<cv::KeyPoint> found;
    CornerTask task = {plane, 50, 0, 100, 80, &found, detector.get(), nullptr};
    DetectQuadrantCorners(&task);
    ASSERT_FALSE(task.error);
    ASSERT_EQ(found.size(), 4u);  // the square's corners, all in the upper-right quadrant
    for (const cv::KeyPoint& k : found) {
        EXPECT_TRUE(std::abs(k.pt.x - 60) < 2 || std::abs(k.pt.x - 89) < 2) << k.pt.x;
        EXPECT_TRUE(std::abs(k.pt.y - 8) < 2 || std::abs(k.pt.y - 32) < 2) << k.pt.y;
    }
}

// Tracking on pyramids built ahead gives, bit for bit, the points and status
// of the tracker run on the planes themselves: on a textured pair with
// depth-dependent shifts, also at sizes too small for all three levels, with
// corners near the border and one off the plane.
TEST(TrackCorners, SameAsTrackingThePlanesThemselves) {
    struct Case {
        int32_t width, height;
        size_t levels;  // levels the small planes leave above the plane itself
    };
    for (const Case& c : {Case{480, 360, 3}, Case{97, 61, 1}, Case{40, 30, 0}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        cv::Mat coarse(c.height / 6 + 2, c.width / 6 + 2, CV_8UC1), first, second;
        cv::randu(coarse, 20, 236);
        cv::resize(coarse, first, cv::Size(c.width, c.height), 0, 0, cv::INTER_CUBIC);
        cv::Mat mapX(c.height, c.width, CV_32F), mapY(c.height, c.width, CV_32F);
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                mapX.at<float>(y, x) = float(x + 4 + 3 * std::sin(x * 0.05) * std::cos(y * 0.07));
                mapY.at<float>(y, x) = float(y - 1.5 + 0.004 * x);
            }
        }
        cv::remap(first, second, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT);
        std::vector<cv::Point2f> corners;
        cv::goodFeaturesToTrack(first, corners, 300, 0.01, 5);
        corners.push_back({1.0f, 1.0f});
        corners.push_back({float(c.width) - 1.5f, float(c.height) - 2.0f});
        corners.push_back({-30.0f, 5.0f});

        std::vector<cv::Point2f> want;
        std::vector<uint8_t> wantStatus;
        cv::calcOpticalFlowPyrLK(first, second, corners, want, wantStatus, cv::noArray(), cv::Size(21, 21), 3,
                                 cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01), 0,
                                 1e-4);
        TrackPyramids pyramids{first, second, {}, {}, nullptr};
        BuildTrackPyramids(&pyramids);
        ASSERT_FALSE(pyramids.error);
        EXPECT_EQ(pyramids.secondLevels.size(), c.levels + 1);
        std::vector<cv::Point2f> got;
        std::vector<uint8_t> status;
        TrackCorners(pyramids, corners, got, status);

        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof got[0]), 0);
        EXPECT_EQ(status, wantStatus);
        EXPECT_GT(std::count(status.begin(), status.end(), 1), std::ptrdiff_t(corners.size() / 2));
    }
}

TEST(FilterMatches, KeepsWhatTheRulesKeep) {
    const int32_t w = 40, h = 30;
    cv::Mat first(h, w, CV_8UC1, cv::Scalar(9)), second(h, w, CV_8UC1, cv::Scalar(9));
    first.at<uint8_t>(12, 22) = 0;   // inside the window of a corner at (20, 10)
    second.at<uint8_t>(5, 5) = 0;    // under a tracked point
    auto run = [&](std::vector<PointMatch> m) {
        FilterMatches(first.data, second.data, w, h, int32_t(first.step[0]), m);
        return m;
    };
    auto same = [](const std::vector<PointMatch>& a, const std::vector<PointMatch>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](const PointMatch& x, const PointMatch& y) {
                   return x.x1 == y.x1 && x.y1 == y.y1 && x.x2 == y.x2 && x.y2 == y.y2;
               });
    };
    // No vertical offset anywhere: the limit is 0 and nothing is below it.
    EXPECT_TRUE(run({{5, 5, 6, 5}, {8, 8, 9, 8}, {30, 20, 31, 20}}).empty());
    EXPECT_TRUE(run({}).empty());
    const PointMatch a = {30, 20, 30, 20.5f};
    const PointMatch b = {30, 20, 30, 22};         // offset 2: above the limit
    const PointMatch c = {10, 15, -0.3f, 15.2f};   // x2 -0.3 counts as column 0
    const PointMatch d = {10, 15, -0.6f, 15.2f};   // so does -0.6 (-0.1 truncates to 0)
    const PointMatch e = {10, 15, -1.6f, 15.2f};   // -1.1 truncates to -1: outside
    const PointMatch f = {20, 10, 25, 10.3f};      // zero pixel in the corner's window
    const PointMatch g = {5, 5.3f, 5.2f, 5.4f};    // tracked onto a zero pixel
    const PointMatch k = {1, 1, 3, 1.2f};          // window clipped at the corner of the plane
    const PointMatch l = {38.7f, 29.2f, 36, 29.4f};  // rounds to (39, 29): clipped the other way
    // Offsets 0.5, 2, 0.2, 0.2, 0.2, 0.3, 0.1, 0.2, 0.2: limit 2 * 3.9 / 9 = 0.867.
    EXPECT_TRUE(same(run({a, b, c, d, e, f, g, k, l}), {a, c, d, k, l}));
}

TEST(KeypointHelpers, BorderFilterHarrisScoreAndCells) {
    std::vector<cv::KeyPoint> keys = {cv::KeyPoint(9.4f, 20, 1), cv::KeyPoint(9.6f, 20, 1),
                                      cv::KeyPoint(90.4f, 20, 1), cv::KeyPoint(90.6f, 20, 1),
                                      cv::KeyPoint(50, 9.5f, 1), cv::KeyPoint(50, 70.4f, 1)};
    FilterKeypointsByBorder(100, 80, keys, 10);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].pt.x, 9.6f);
    EXPECT_EQ(keys[1].pt.x, 90.4f);
    EXPECT_EQ(keys[2].pt.y, 9.5f);
    EXPECT_EQ(keys[3].pt.y, 70.4f);

    // The Harris measure against OpenCV's (whose derivatives carry the
    // normalisation, one factor s^2 more than ours).
    cv::Mat noise(60, 70, CV_8UC1);
    cv::randu(noise, 0, 256);
    cv::Mat plane;
    cv::GaussianBlur(noise, plane, cv::Size(5, 5), 1.2);
    cv::Mat harris;
    cv::cornerHarris(plane, harris, 3, 3, 0.04, cv::BORDER_REFLECT);
    std::vector<cv::KeyPoint> scored;
    for (int32_t y = 10; y <= 50; y += 7) {
        for (int32_t x = 10; x <= 60; x += 9) scored.emplace_back(float(x) + 0.3f, float(y) - 0.2f, 1);
    }
    const size_t count = scored.size();
    ScoreKeypointsHarris(plane.data, 70, 60, int32_t(plane.step[0]), scored, 3, 0.04f);
    ASSERT_EQ(scored.size(), count);
    const double s = 1.0 / (4.0 * 3 * 255.0);
    for (const cv::KeyPoint& k : scored) {
        const float want = harris.at<float>(int32_t(k.pt.y + 0.5f), int32_t(k.pt.x + 0.5f));
        EXPECT_NEAR(k.response * s * s, want, 1e-4 * std::abs(want) + 1e-12) << k.pt;
    }

    // Cells of a 2 x 2 grid, row by row; the crowded one keeps its strongest two.
    std::vector<cv::KeyPoint> cells = {cv::KeyPoint(60, 50, 1), cv::KeyPoint(12, 12, 1),
                                       cv::KeyPoint(20, 15, 1), cv::KeyPoint(25, 22, 1),
                                       cv::KeyPoint(15, 25, 1), cv::KeyPoint(40, 12, 1)};
    std::vector<cv::KeyPoint> upperLeft(cells.begin() + 1, cells.begin() + 5);
    ScoreKeypointsHarris(plane.data, 70, 60, int32_t(plane.step[0]), upperLeft, 3, 0.04f);
    std::stable_sort(upperLeft.begin(), upperLeft.end(),
                     [](const cv::KeyPoint& x, const cv::KeyPoint& y) { return x.response > y.response; });
    RetainKeypointsPerCell(plane.data, 70, 60, int32_t(plane.step[0]), cells, 2, 2);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0].pt, upperLeft[0].pt);
    EXPECT_EQ(cells[1].pt, upperLeft[1].pt);
    EXPECT_EQ(cells[2].pt, cv::Point2f(40, 12));
    EXPECT_EQ(cells[3].pt, cv::Point2f(60, 50));
}


TEST(InitialScale, MeanOfPartnerRatiosCappedAndOneWithoutPartners) {
    // Rows 0, 20 and 40 in the first view; the second view stretched by
    // 1 / 1.02 about row 0: every pair 20 rows apart has ratio 1.02.
    const std::vector<PointMatch> stretched = {{10, 0, 12, 0}, {50, 20, 49, 20 / 1.02f},
                                               {90, 40, 91, 40 / 1.02f}};
    EXPECT_NEAR(InitialScale(stretched), 1.02f, 1e-5);
    const std::vector<PointMatch> strong = {{10, 0, 12, 0}, {50, 20, 49, 10}};
    EXPECT_EQ(InitialScale(strong), 1.08f);
    // No inlier has a partner 15 to 31 rows away (nor one that moved in the
    // second view): the views are taken as equally scaled.
    EXPECT_EQ(InitialScale({{10, 0, 12, 0}, {50, 10, 49, 10}, {90, 60, 91, 60}}), 1.0f);
    EXPECT_EQ(InitialScale({{10, 0, 12, 5}, {50, 20, 49, 5}}), 1.0f);
    // Partners are 15 to 31 rows apart, both ends included.
    for (const auto& [rows, partners] : {std::pair{14, false}, {15, true}, {31, true}, {32, false}}) {
        const float r = static_cast<float>(rows);
        EXPECT_NEAR(InitialScale({{10, 0, 12, 0}, {50, r, 49, r / 1.02f}}), partners ? 1.02f : 1.0f, 1e-5) << rows;
    }
    EXPECT_EQ(InitialScale({}), 1.0f);
}

// The definition as it reads: over every pair, in index order.
float InitialScaleByPairs(const std::vector<PointMatch>& inliers) {
    double total = 0;
    int32_t contributors = 0;
    for (size_t i = 0; i < inliers.size(); ++i) {
        double sum = 0;
        int32_t partners = 0;
        for (size_t j = 0; j < inliers.size(); ++j) {
            const float rows1 = std::fabs(inliers[i].y1 - inliers[j].y1);
            const float rows2 = std::fabs(inliers[i].y2 - inliers[j].y2);
            if (j == i || rows1 < 15.0f || rows1 > 31.0f || rows2 < 0.00001f) continue;
            sum += rows1 / rows2;
            ++partners;
        }
        if (partners > 0) {
            total += sum / partners;
            ++contributors;
        }
    }
    return contributors == 0 ? 1.0f : std::min(static_cast<float>(total / contributors), 1.08f);
}

// Bit for bit the pairwise definition, on rows at whole and fractional
// positions, repeated rows, rows that did not move, and rows that are not
// finite (a pair with a NaN distance counts as partners, as in the definition).
TEST(InitialScale, AgreesBitForBitWithThePairwiseDefinition) {
    cv::RNG rng(77);
    for (int32_t round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const int32_t n = 1 + rng.uniform(0, 400);
        std::vector<PointMatch> inliers(static_cast<size_t>(n));
        for (PointMatch& m : inliers) {
            const float y = round % 3 == 0 ? static_cast<float>(rng.uniform(0, 120)) : rng.uniform(0.0f, 500.0f);
            m = {rng.uniform(0.0f, 640.0f), y, rng.uniform(0.0f, 640.0f), y * rng.uniform(0.95f, 1.05f) + 3.0f};
            if (round % 4 == 1 && rng.uniform(0, 10) == 0) m.y2 = m.y1;
        }
        if (round == 5) inliers[0].y1 = std::numeric_limits<float>::quiet_NaN();
        if (round == 6) inliers[n / 2].y2 = std::numeric_limits<float>::infinity();
        const float want = InitialScaleByPairs(inliers), got = InitialScale(inliers);
        EXPECT_TRUE(std::memcmp(&want, &got, sizeof got) == 0) << want << " " << got;
    }
}

TEST(RectifyingHomographies, SecondMapsLikeTheFitOnPreTransformedPointsAndRefusesNonFinite) {
    ospNumerics::Matrix left(3), right(3);
    const double l[9] = {1.01, 0.002, -3, -0.001, 0.99, 2, 1e-5, -2e-5, 1.1};
    const double r[9] = {0.98, -0.01, 4, 0.012, 1.02, -1.5, -3e-5, 1e-5, 0.9};
    std::copy(l, l + 9, left.data);
    std::copy(r, r + 9, right.data);
    const float scale = 1.03f, shift = 2.5f, ccx = 320, ccy = 240;
    cv::Mat first, second;
    ASSERT_TRUE(RectifyingHomographies(left, right, scale, shift, ccx, ccy, first, second));
    EXPECT_DOUBLE_EQ(first.at<double>(2, 2), 1.0);
    for (const cv::Point2d p : {cv::Point2d(10, 20), cv::Point2d(600, 400), cv::Point2d(300, 5)}) {
        const double qx = ccx + (p.x - ccx) * scale, qy = ccy + (p.y - shift - ccy) * scale;
        const cv::Matx33d fit(r);
        const cv::Vec3d want = fit * cv::Vec3d(qx, qy, 1);
        const cv::Vec3d got = cv::Matx33d(second.ptr<double>()) * cv::Vec3d(p.x, p.y, 1);
        EXPECT_NEAR(got[0] / got[2], want[0] / want[2], 1e-9);
        EXPECT_NEAR(got[1] / got[2], want[1] / want[2], 1e-9);
    }

    cv::Mat keep1 = cv::Mat::eye(3, 3, CV_64F), keep2 = keep1.clone();
    ospNumerics::Matrix broken = left;
    broken(2, 2) = 0;  // division by zero
    EXPECT_FALSE(RectifyingHomographies(broken, right, scale, shift, ccx, ccy, keep1, keep2));
    broken = right;
    broken(0, 1) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(RectifyingHomographies(left, broken, scale, shift, ccx, ccy, keep1, keep2));
    EXPECT_EQ(cv::norm(keep1, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(keep2, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0);
}

}  // namespace
