// Images, maps and an engine for the refocus tests.
#ifndef DISPARITY_REFOCUS_TESTS_REFOCUS_TEST_UTIL_H
#define DISPARITY_REFOCUS_TESTS_REFOCUS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "../../kernels/tests/kernel_test_util.h"
#include "mcv_parallel.h"
#include "osim_types.h"

// An image with its own pixels; rows are padded past the width.
struct TestImage {
    std::vector<uint8_t> bytes;
    OSIM_OFFSCREEN desc{};

    TestImage(PixelFormat format, int32_t width, int32_t height, uint32_t seed = 1) {
        const bool yuv = format == OSIM_FMT_NV12 || format == OSIM_FMT_NV21;
        const int32_t pitch0 = yuv ? width + 5 : 3 * width + 7;
        const int32_t pitch1 = yuv ? 2 * ((width + 1) / 2) + 6 : 0;
        const size_t lumaBytes = static_cast<size_t>(pitch0) * height;
        bytes.resize(lumaBytes + static_cast<size_t>(pitch1) * ((height + 1) / 2));
        std::mt19937 rng(seed);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.plane[0] = bytes.data();
        desc.pitch[0] = pitch0;
        if (yuv) {
            desc.plane[1] = bytes.data() + lumaBytes;
            desc.pitch[1] = pitch1;
        }
    }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    bool yuv() const { return desc.format == OSIM_FMT_NV12 || desc.format == OSIM_FMT_NV21; }
    cv::Mat Luma() const { return cv::Mat(desc.height, desc.width, CV_8UC1, desc.plane[0], desc.pitch[0]); }
    cv::Mat Chroma() const {
        return cv::Mat((desc.height + 1) / 2, (desc.width + 1) / 2, CV_8UC2, desc.plane[1], desc.pitch[1]);
    }
    cv::Mat Packed() const { return cv::Mat(desc.height, desc.width, CV_8UC3, desc.plane[0], desc.pitch[0]); }
    // Every pixel of the image (not the row padding).
    std::vector<uint8_t> Pixels() const {
        std::vector<uint8_t> out;
        auto add = [&](const cv::Mat& m) {
            for (int32_t y = 0; y < m.rows; ++y) {
                out.insert(out.end(), m.ptr<uint8_t>(y), m.ptr<uint8_t>(y) + m.cols * m.elemSize());
            }
        };
        if (yuv()) {
            add(Luma());
            add(Chroma());
        } else {
            add(Packed());
        }
        return out;
    }
    void Fill(uint8_t value) {
        std::fill(bytes.begin(), bytes.end(), value);
    }
};

// Equal pixel lists, or the first difference.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            return ::testing::AssertionFailure() << "byte " << i << " of " << expected.size() << ": expected "
                                                 << int(expected[i]) << ", got " << int(actual[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// A map with a near region (value `near`) on the left `split` columns and a
// far region (`far`) elsewhere.
inline cv::Mat StepMap(int32_t rows, int32_t cols, int32_t split, uint8_t near, uint8_t far) {
    cv::Mat map(rows, cols, CV_8UC1, cv::Scalar(far));
    map.colRange(0, split).setTo(near);
    return map;
}

// A map falling smoothly from 200 at the top to 40 at the bottom, with a
// rectangle of 220 in the upper middle.
inline cv::Mat RampMap(int32_t rows, int32_t cols) {
    cv::Mat map(rows, cols, CV_8UC1);
    for (int32_t y = 0; y < rows; ++y) map.row(y).setTo(200 - 160 * y / std::max(1, rows - 1));
    map(cv::Rect(cols / 4, rows / 8, cols / 2, rows / 3)).setTo(220);
    return map;
}

// OpenCV's own pool (TBB here) is not instrumented for ThreadSanitizer: the
// OpenCV calls of the renderer and of the tests run on the calling thread.
class RefocusSuite : public EngineSuite {
protected:
    void SetUp() override { cv::setNumThreads(0); }
};

#endif
