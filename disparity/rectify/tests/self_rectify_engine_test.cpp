// The self-rectification's use of the task engine: corner and pyramid tasks
// run on it and hand back what they throw, and the result does not depend on it.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "mcv_parallel.h"
#include "self_rectify.h"
#include "serial_opencv_under_tsan.h"
#include "engine_test_util.h"

namespace {

// Runs fn(arg) as a task on an engine of one worker and waits for it.
void RunOnOneWorker(TaskFunc fn, void* arg) {
    TaskEngine* engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(engine, nullptr);
    const int32_t id = mcvAddTask(engine, fn, arg);
    EXPECT_GE(id, 0);
    if (id >= 0) {
        EXPECT_EQ(mcvWaitTask(engine, id), MCV_OK);
    }
    mcvParallelUninit(engine);
}

TEST(DetectQuadrantCorners, ExceptionIsHandedBackFromTheEngine) {
    const cv::Mat plane(64, 64, CV_8UC1, cv::Scalar(0));
    const cv::Ptr<cv::GFTTDetector> detector = cv::GFTTDetector::create();
    std::vector<cv::KeyPoint> found;
    // A 32 x 32 quadrant at (60, 60) leaves the plane.
    CornerTask task = {plane, 60, 60, 64, 64, &found, detector.get(), nullptr};
    RunOnOneWorker(DetectQuadrantCorners, &task);
    ASSERT_TRUE(task.error);
    EXPECT_THROW(std::rethrow_exception(task.error), cv::Exception);
}

TEST(BuildTrackPyramids, ExceptionIsHandedBackFromTheEngine) {
    // The tracker takes 8-bit planes only.
    const cv::Mat plane(64, 64, CV_32FC1, cv::Scalar(0));
    TrackPyramids pyramids{plane, plane, {}, {}, nullptr};
    RunOnOneWorker(BuildTrackPyramids, &pyramids);
    ASSERT_TRUE(pyramids.error);
    EXPECT_THROW(std::rethrow_exception(pyramids.error), cv::Exception);
}

// A textured scene and a second view with depth-dependent horizontal shifts,
// turned slightly, moved down and scaled by `zoom` about the centre.
void SyntheticPair(cv::Mat& first, cv::Mat& second, double zoom = 1.0) {
    const int32_t w = 480, h = 360;
    cv::Mat coarse(h / 6, w / 6, CV_8UC1);
    cv::randu(coarse, 20, 236);
    cv::resize(coarse, first, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F);
    const double angle = 0.006;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double disparity = 8 + 10 * std::sin(x * 0.01) * std::cos(y * 0.013);
            const double u = x - w / 2.0, v = y - h / 2.0;
            mapX.at<float>(y, x) = float(w / 2.0 + (u - angle * v) / zoom + disparity);
            mapY.at<float>(y, x) = float(h / 2.0 + (v + angle * u) / zoom - 2.5);
        }
    }
    cv::remap(first, second, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT);
}

struct Result {
    cv::Mat h1, h2;
    int32_t lo = -1, hi = -1;
};

Result Rectify(TaskEngine* engine, const cv::Mat& first, const cv::Mat& second) {
    Result r;
    EXPECT_EQ(SelfRectify(engine, first.data, second.data, first.cols, first.rows,
                          int32_t(first.step[0]), 1.2f * first.cols, 128, &r.lo, &r.hi, r.h1, r.h2),
              OSP_OK);
    return r;
}

void ExpectSame(const Result& a, const Result& b) {
    EXPECT_EQ(cv::norm(a.h1, b.h1, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(a.h2, b.h2, cv::NORM_INF), 0);
    EXPECT_EQ(a.lo, b.lo);
    EXPECT_EQ(a.hi, b.hi);
}

TEST(SelfRectify, SameResultOnEveryRunWithOrWithoutEngine) {
    cv::Mat first, second;
    SyntheticPair(first, second);
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    ASSERT_NE(engine, nullptr);
    const Result a = Rectify(engine, first, second);
    const Result b = Rectify(engine, first, second);
    const Result c = Rectify(nullptr, first, second);
    mcvParallelUninit(engine);
    EXPECT_GT(cv::norm(a.h2, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-4);  // it did rectify
    ExpectSame(a, b);
    ExpectSame(a, c);
}

// Views of different scales send the search over the scale up or down for a
// few steps; the trials fitted ahead on the engine change nothing.
TEST(SelfRectify, ScaleSearchGivesTheSameResultWithTrialsFittedAhead) {
    TaskEngine* engine = mcvParallelInit(nullptr, 3);
    ASSERT_NE(engine, nullptr);
    for (double zoom : {0.96, 0.985, 1.0, 1.02, 1.05}) {
        SCOPED_TRACE(zoom);
        cv::Mat first, second;
        SyntheticPair(first, second, zoom);
        const Result alone = Rectify(nullptr, first, second);
        EXPECT_GT(cv::norm(alone.h2, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-4);
        ExpectSame(Rectify(engine, first, second), alone);
    }
    mcvParallelUninit(engine);
}

// With the engine's queue full the corner tasks run on the caller.
TEST(SelfRectify, CornerTaskTheEngineRefusesRunsOnTheCaller) {
    cv::Mat first, second;
    SyntheticPair(first, second);
    const Result want = Rectify(nullptr, first, second);
    TaskEngine* engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(engine, nullptr);
    Gate gate;
    std::vector<int32_t> ids = {mcvAddTask(engine, Gate::Hold, &gate)};
    gate.WaitEntered();
    for (int32_t i = 1; i < 32; ++i) ids.push_back(mcvAddTask(engine, [](void*) {}, nullptr));
    ExpectSame(Rectify(engine, first, second), want);
    gate.Open();
    for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(engine, id), MCV_OK);
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
}

}  // namespace
