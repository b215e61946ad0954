// Shared pieces of the kernel tests: random planes with padded rows, and the
// runs every band-parallel kernel is checked with (a null engine, then 1, 4, 8
// and 20 bands on a four-worker engine).
#ifndef DISPARITY_KERNELS_TESTS_KERNEL_TEST_UTIL_H
#define DISPARITY_KERNELS_TESTS_KERNEL_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "mcv_parallel.h"

// An engine shared by the tests of one suite.
class EngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine_ = mcvParallelInit(nullptr, 4); }
    static void TearDownTestSuite() {
        mcvParallelUninit(engine_);
        engine_ = nullptr;
    }
    static inline TaskEngine* engine_ = nullptr;
};

struct KernelRun {
    TaskEngine* engine;
    int32_t bands;
    std::string Name() const {
        return engine == nullptr ? "null engine" : std::to_string(bands) + " bands";
    }
};

inline std::vector<KernelRun> AllRuns(TaskEngine* engine) {
    return {{nullptr, 0}, {engine, 1}, {engine, 4}, {engine, 8}, {engine, 20}};
}

// A rows x cols plane of random levels below `levels`, whose rows are `pad`
// bytes longer than its width (a region of a wider matrix).
inline cv::Mat RandomPlane(int32_t rows, int32_t cols, uint32_t seed, int32_t levels = 256,
                           int32_t pad = 7, int type = CV_8UC1) {
    const int32_t channels = CV_MAT_CN(type);
    cv::Mat wide(rows, cols + pad, type);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> level(0, levels - 1);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < (cols + pad) * channels; ++x) wide.ptr<uint8_t>(y)[x] = static_cast<uint8_t>(level(rng));
    }
    return wide(cv::Rect(0, 0, cols, rows));
}

// A destination region of a wider matrix, filled with a marker byte.
inline cv::Mat MarkedPlane(int32_t rows, int32_t cols, uint8_t marker = 0xA5, int type = CV_8UC1) {
    cv::Mat wide(rows, cols + 5, type, cv::Scalar::all(marker));
    return wide(cv::Rect(0, 0, cols, rows));
}

inline int32_t Pitch(const cv::Mat& m) { return static_cast<int32_t>(m.step[0]); }

// True when the two matrices hold the same pixels.
inline ::testing::AssertionResult SamePixels(const cv::Mat& expected, const cv::Mat& actual) {
    if (expected.size() != actual.size() || expected.type() != actual.type()) {
        return ::testing::AssertionFailure() << "size or type differs";
    }
    for (int32_t y = 0; y < expected.rows; ++y) {
        const size_t bytes = expected.cols * expected.elemSize();
        for (size_t x = 0; x < bytes; ++x) {
            const uint8_t e = expected.ptr<uint8_t>(y)[x];
            const uint8_t a = actual.ptr<uint8_t>(y)[x];
            if (e != a) {
                return ::testing::AssertionFailure() << "at row " << y << " byte " << x << ": expected "
                                                     << int(e) << ", got " << int(a);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

#endif
