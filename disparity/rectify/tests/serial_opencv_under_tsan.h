// OpenCV's thread pool (oneTBB in Debian's build) is not instrumented for the
// thread sanitiser, which then reports races inside it. In that build the
// OpenCV calls of a test program run on their calling thread; our own tasks
// still run on the task engine's workers.
#ifndef DISPARITY_RECTIFY_TESTS_SERIAL_OPENCV_UNDER_TSAN_H
#define DISPARITY_RECTIFY_TESTS_SERIAL_OPENCV_UNDER_TSAN_H

#include <opencv2/core.hpp>

#if defined(__SANITIZE_THREAD__)
namespace {
const bool kOpenCvSerial = (cv::setNumThreads(1), true);
}  // namespace
#endif

#endif
