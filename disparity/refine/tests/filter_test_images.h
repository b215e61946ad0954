// Test images for the refinement filters: a reference-like luma with smooth
// regions and edges, its interleaved chroma, and noise.
#ifndef DISPARITY_REFINE_TESTS_FILTER_TEST_IMAGES_H
#define DISPARITY_REFINE_TESTS_FILTER_TEST_IMAGES_H

#include <cstdint>

#include <opencv2/core.hpp>

// A scene of a few flat and graded regions with some noise: luma CV_8UC1.
inline cv::Mat SceneLuma(int32_t rows, int32_t cols, uint64_t seed = 1) {
    cv::Mat luma(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            int32_t v = (c * 3 + r) % 200;
            if ((r - rows / 2) * (r - rows / 2) + (c - cols / 3) * (c - cols / 3) < rows * rows / 9) v = 230;
            if (c > 2 * cols / 3) v = 40 + r % 17;
            luma.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(v + rng.uniform(-3, 4));
        }
    }
    return luma;
}

// Interleaved two-channel chroma of the given size, varying smoothly with
// noise.
inline cv::Mat SceneChroma(int32_t rows, int32_t cols, uint64_t seed = 2) {
    cv::Mat chroma(rows, cols, CV_8UC2);
    cv::RNG rng(seed);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            chroma.at<cv::Vec2b>(r, c) = cv::Vec2b(cv::saturate_cast<uint8_t>(100 + c / 3 + rng.uniform(-4, 5)),
                                                   cv::saturate_cast<uint8_t>(150 - r / 2 + rng.uniform(-4, 5)));
        }
    }
    return chroma;
}

inline cv::Mat Noise(int32_t rows, int32_t cols, int32_t type, uint64_t seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

#endif
