// The whole disparity call on a real photograph pair with ground truth: the
// aloe pair of Debian's opencv-doc samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "disp_map_image.h"
#include "nv21_from_bgr.h"
#include "ospdcr.h"
#include "stereo_quality.h"

namespace {

const std::string kSamples = "/usr/share/doc/opencv-doc/examples/data/";

// Measured on this pair: rank correlation -0.924 (nearer is a lower level),
// out-of-order share 0.131, every pixel mapped. The bounds sit just beyond.
TEST(DisparitySample, AloeMapOrdersDepthsLikeTheGroundTruth) {
    const cv::Mat leftBgr = cv::imread(kSamples + "aloeL.jpg"), rightBgr = cv::imread(kSamples + "aloeR.jpg");
    const cv::Mat truthFull = cv::imread(kSamples + "aloeGT.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(leftBgr.empty() || rightBgr.empty() || truthFull.empty())
        << "the aloe pair of the opencv-doc package is missing";
    Nv21Image left = Nv21FromBgr(leftBgr), right = Nv21FromBgr(rightBgr);
    OSIM_OFFSCREEN leftImage = left.Descriptor(), rightImage = right.Descriptor();

    DcrHandle* handle = nullptr;
    ASSERT_EQ(OSPDCR_Init(&handle, DCR_MODE_COMPUTE), 0);
    DcrParam param;
    OSPDCR_GetDefaultParam(&param);
    ASSERT_EQ(OSPDCR_CalcDisparityMap(handle, &leftImage, &rightImage, &param), 0);
    const std::vector<uint8_t> blob = HeldDispMapBlob(handle);
    OSPDCR_Uninit(&handle);

    // 1282 x 1110 halved to 641 x 555, each side made even.
    ASSERT_EQ(blob.size(), 16u + 640u * 554u);
    EXPECT_EQ(BlobField(blob, 12), 0);
    const cv::Mat map = DispMapImage(blob);
    ASSERT_EQ(map.size(), cv::Size(640, 554));
    cv::Mat truth;
    cv::resize(truthFull(cv::Rect(0, 0, 1282, 1110)), truth, map.size(), 0, 0, cv::INTER_NEAREST);

    const DisparityQuality q = MeasureDisparity(map, cv::Mat(), truth);
    EXPECT_LT(q.rankCorrelation, -0.91);
    EXPECT_LT(q.outOfOrder, 0.145);
    EXPECT_EQ(q.coverage, 1.0);
}

// The measure itself, on a map that is an exact decreasing function of the
// truth but for a block of wrong values.
TEST(DisparitySample, QualityMeasureOnAKnownMap) {
    cv::Mat truth(40, 50, CV_8UC1), map(40, 50, CV_8UC1);
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 50; ++x) {
            truth.at<uint8_t>(y, x) = static_cast<uint8_t>(10 + x * 4);
            map.at<uint8_t>(y, x) = static_cast<uint8_t>(240 - 3 * x - (x * x) / 40);
        }
    }
    DisparityQuality q = MeasureDisparity(map, cv::Mat(), truth);
    EXPECT_NEAR(q.rankCorrelation, -1.0, 1e-9);
    EXPECT_EQ(q.outOfOrder, 0.0);
    // A tenth of the pixels, the farthest, given the nearest level: the fit
    // follows the other nine tenths (a mean-pooled fit would be dragged
    // along and count a third of the map out of order).
    map(cv::Rect(0, 0, 5, 40)).setTo(0);
    q = MeasureDisparity(map, cv::Mat(), truth);
    EXPECT_GE(q.outOfOrder, 0.1);
    EXPECT_LT(q.outOfOrder, 0.13);
    // Pixels without a map value count as out of order; unknown truth is left out.
    truth.row(0).setTo(0);
    const cv::Mat known = map != 0;
    q = MeasureDisparity(map, known, truth);
    EXPECT_NEAR(q.coverage, 0.9, 1e-9);
    EXPECT_NEAR(q.outOfOrder, 0.1, 1e-9);
    EXPECT_NEAR(q.rankCorrelation, -1.0, 1e-9);
}

}  // namespace
