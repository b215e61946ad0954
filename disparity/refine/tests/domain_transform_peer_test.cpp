// The domain-transform filter beside OpenCV's extra-module domain-transform
// filter (normalised convolution, one iteration, same sigmas) on a real
// disparity map. The two differ in arithmetic (16-bit integer means against
// float, a rounded radius) and must agree within a few levels.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "domain_transform.h"
#include "mcv_parallel.h"
#include "osim_types.h"

namespace {

TEST(DomainTransformPeer, AgreesWithinAFewLevels) {
    const cv::Mat truth = cv::imread(OSP_SAMPLE_DATA_DIR "/aloeGT.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(truth.empty()) << "sample disparity map missing";
    cv::Mat map;
    cv::resize(truth, map, cv::Size(504, 378), 0, 0, cv::INTER_NEAREST);
    cv::Mat peer;
    cv::ximgproc::dtFilter(map, map, peer, 16.0, 8.0, cv::ximgproc::DTF_NC, 1);

    TaskEngine* engine = mcvParallelInit(nullptr, 4);
    cv::Mat ours = map.clone();
    ASSERT_EQ(DomainTransformFilter(engine, ours, 16.0f, 8.0f, 1), OSP_OK);
    mcvParallelUninit(engine);

    cv::Mat difference;
    cv::absdiff(ours, peer, difference);
    double worst = 0;
    cv::minMaxLoc(difference, nullptr, &worst);
    const double mean = cv::mean(difference)[0];
    const double within3 = cv::countNonZero(difference <= 3) / static_cast<double>(difference.total());
    // The truncating table means leave ours about a level lower on average.
    EXPECT_LE(worst, 6.0);
    EXPECT_LT(mean, 2.0);
    EXPECT_GT(within3, 0.99);
}

}  // namespace
