// The renderer on a real photograph: the left aloe image of OpenCV's sample
// data with its ground-truth disparity as the map.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "plane_view.h"
#include "refocus_driver.h"
#include "refocus_object.h"
#include "refocus_test_util.h"

namespace {

constexpr char kData[] = "/usr/share/doc/opencv-doc/examples/data/";

using RefocusAloe = RefocusSuite;

// Sharpness (variance of the Laplacian of the grey image) of the output over
// that of the input, per band of distance from the focus disparity.
TEST_F(RefocusAloe, SharpnessFallsWithDistanceFromTheFocus) {
    cv::Mat image = cv::imread(std::string(kData) + "aloeL.jpg", cv::IMREAD_COLOR);
    const cv::Mat truth = cv::imread(std::string(kData) + "aloeGT.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(image.empty());
    ASSERT_FALSE(truth.empty());
    // Even sizes, as the camera gives them.
    image = image(cv::Rect(0, 0, image.cols & ~1, image.rows & ~1)).clone();
    const cv::Mat map = truth(cv::Rect(0, 0, image.cols, image.rows)).clone();

    // Focus on the aloe in front: the largest even area of disparities 106
    // to 112 (the background lies around 50).
    cv::Mat near = (map >= 106) & (map <= 112);
    cv::erode(near, near, cv::Mat(), cv::Point(-1, -1), 6);
    std::vector<cv::Point> points;
    cv::findNonZero(near, points);
    ASSERT_FALSE(points.empty());
    const cv::Point focus = points[points.size() / 2];

    cv::Mat out(image.size(), CV_8UC3, cv::Scalar::all(0));
    OSIM_OFFSCREEN src = DescribePlane(image, OSIM_FMT_BGR888), dst = DescribePlane(out, OSIM_FMT_BGR888);
    RefocusEngine* object = nullptr;
    ASSERT_EQ(RenderRefocus(&object, engine_, map, &src, focus.x, focus.y, 50, &dst), 0);
    const int32_t focusValue = map.at<uint8_t>(focus);
    delete object;

    cv::Mat greyIn, greyOut, lapIn, lapOut;
    cv::cvtColor(image, greyIn, cv::COLOR_BGR2GRAY);
    cv::cvtColor(out, greyOut, cv::COLOR_BGR2GRAY);
    cv::Laplacian(greyIn, lapIn, CV_32F);
    cv::Laplacian(greyOut, lapOut, CV_32F);
    // Pixels with a known disparity and away from depth edges, where the
    // smoothing of the blur amounts reaches across the edge by design.
    cv::Mat edges;
    cv::Canny(map, edges, 10, 30);
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), 24);
    const int32_t bands[][2] = {{0, 3}, {4, 9}, {10, 19}, {20, 39}, {40, 59}, {60, 256}};
    std::vector<double> ratios;
    std::printf("focus disparity %d at (%d, %d)\n| distance | pixels | sharpness out / in |\n|---|---|---|\n",
                focusValue, focus.x, focus.y);
    for (const auto& band : bands) {
        cv::Mat mask = (map > 0) & (edges == 0);
        cv::Mat distance;
        cv::absdiff(map, cv::Scalar(focusValue), distance);
        mask &= (distance >= band[0]) & (distance <= band[1]);
        cv::Scalar meanIn, devIn, meanOut, devOut;
        cv::meanStdDev(lapIn, meanIn, devIn, mask);
        cv::meanStdDev(lapOut, meanOut, devOut, mask);
        const double ratio = (devOut[0] * devOut[0]) / (devIn[0] * devIn[0]);
        std::printf("| %d-%d | %d | %.3f |\n", band[0], band[1], cv::countNonZero(mask), ratio);
        ratios.push_back(ratio);
    }
    EXPECT_NEAR(ratios[0], 1.0, 0.05);
    for (size_t i = 1; i < ratios.size(); ++i) EXPECT_LT(ratios[i], ratios[i - 1] + 1e-3) << i;
    EXPECT_LT(ratios.back(), 0.3);
}

}  // namespace
