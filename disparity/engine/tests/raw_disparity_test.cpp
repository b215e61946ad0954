#include "raw_disparity.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "kitbase_test.h"
#include "textured_pair.h"

namespace {

cv::Mat Translation(double tx, double ty) { return (cv::Mat_<double>(3, 3) << 1, 0, tx, 0, 1, ty, 0, 0, 1); }

struct UnrectifyFixture {
    cv::Mat rectified, confidence, map;
    UnrectifyFixture() {
        cv::RNG rng(31);
        rectified.create(120, 160, CV_8UC1);
        rng.fill(rectified, cv::RNG::UNIFORM, 1, 256);
        confidence.create(120, 160, CV_32SC1);
        rng.fill(confidence, cv::RNG::UNIFORM, 1, 16385);
        map = cv::Mat(120, 160, CV_8UC1, cv::Scalar(99));  // overwritten in full
    }
};

// The rectifying homography moves unrectified positions by (tx, ty); the map
// comes back moved by (-tx, -ty), and what nothing maps to is 0.
TEST(UnrectifyDisparity, IdentityAndTranslationsPassMapsThroughUnchanged) {
    struct Case {
        int tx, ty;
    };
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    for (const Case c : {Case{0, 0}, Case{7, 0}, Case{-5, 3}, Case{0, -11}}) {
        UnrectifyFixture f;
        const cv::Mat rectified = f.rectified.clone(), confidence = f.confidence.clone();
        cv::Mat scratch;
        ASSERT_EQ(UnrectifyDisparity(engine, f.rectified, f.confidence, f.map, Translation(c.tx, c.ty), scratch), 0);
        // Unrectified p shows rectified p + t.
        const cv::Rect inside = cv::Rect(0, 0, 160, 120) & (cv::Rect(0, 0, 160, 120) - cv::Point(c.tx, c.ty));
        const cv::Rect from = inside + cv::Point(c.tx, c.ty);
        EXPECT_EQ(cv::countNonZero(f.map(inside) != rectified(from)), 0) << c.tx << "," << c.ty;
        EXPECT_EQ(cv::countNonZero(f.confidence(inside) != confidence(from)), 0) << c.tx << "," << c.ty;
        EXPECT_EQ(cv::countNonZero(f.map), inside.area());
        EXPECT_EQ(cv::countNonZero(f.confidence), inside.area());
    }
    mcvParallelUninit(engine);
}

// An empty confidence other than 0 is what the grades of 0 and the pixels
// nothing maps to get: the map of 0 with every 0 replaced afterwards.
TEST(UnrectifyDisparity, EmptyConfidenceReplacesZeroGradesAndUnmappedPixels) {
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    for (const cv::Point t : {cv::Point(0, 0), cv::Point(7, -3)}) {
        UnrectifyFixture f, g;
        f.confidence(cv::Rect(20, 30, 50, 40)).setTo(0);
        f.confidence.copyTo(g.confidence);
        cv::Mat scratch;
        ASSERT_EQ(UnrectifyDisparity(engine, f.rectified, f.confidence, f.map, Translation(t.x, t.y), scratch), 0);
        ASSERT_EQ(UnrectifyDisparity(engine, g.rectified, g.confidence, g.map, Translation(t.x, t.y), scratch, 1), 0);
        f.confidence.setTo(1, f.confidence == 0);
        EXPECT_EQ(cv::countNonZero(g.confidence != f.confidence), 0) << t;
        EXPECT_EQ(cv::countNonZero(g.map != f.map), 0) << t;
    }
    mcvParallelUninit(engine);
}

TEST(UnrectifyDisparity, NoWorkAreaGivesNoMemoryAndLeavesNothingBehind) {
    UnrectifyFixture f;
    const int64_t live = KitbaseLiveBlocks();
    KitbaseFailAllocation(1);
    cv::Mat scratch;
    EXPECT_EQ(UnrectifyDisparity(nullptr, f.rectified, f.confidence, f.map, Translation(0, 0), scratch), 4);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

// With identity homographies the raw map is the block matcher's, its left
// border filled by colour, and no pixel without confidence.
TEST(ComputeDisparity, IdentityRectificationGivesTheMatchedMapWithItsBorderFilled) {
    cv::Mat left, right;
    TexturedPlanePair(41, &left, &right);
    cv::Mat guide(left.size(), CV_8UC3, cv::Scalar(10, 200, 30));  // one colour: the border takes the mode
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    const cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
    const cv::Mat rectifying[2] = {identity, identity}, pretransforms[2] = {identity, identity};
    cv::Mat map(left.size(), CV_8UC1), confidence;
    MatchWork work, matchWork;
    ASSERT_EQ(ComputeDisparity(engine, left, right, guide, 0, 10, rectifying, pretransforms, map, confidence,
                               work),
              0);
    cv::Mat matched, matchedConfidence;
    int32_t border = 0;
    BlockMatch(engine, left, right, matched, matchedConfidence, 0, 10, &border, matchWork);
    mcvParallelUninit(engine);
    ASSERT_EQ(border, 39);
    const cv::Rect right_part(border, 0, 320 - border, 240);
    EXPECT_EQ(cv::countNonZero(map(right_part) != matched(right_part)), 0);
    EXPECT_EQ(cv::countNonZero(confidence == 0), 0);
    // The border's holes took the mode of the level bins (8 x the bin of 70).
    const cv::Mat borderStrip = map.colRange(0, border);
    EXPECT_GT(cv::countNonZero(borderStrip == 64), 0.5 * borderStrip.total());
}

}  // namespace
