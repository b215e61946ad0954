// A textured scene seen by two cameras 10 pixels apart.
#ifndef DISPARITY_MATCH_TESTS_TEXTURED_PAIR_H
#define DISPARITY_MATCH_TESTS_TEXTURED_PAIR_H

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Blurred uniform noise makes a scene, and two 320-column views are cut from it ten columns apart,
// so each left pixel x shows what right pixel x - 10 shows: disparity 10.
inline void TexturedPlanePair(uint64_t seed, cv::Mat* left, cv::Mat* right) {
    cv::RNG rng(seed);
    cv::Mat scene(240, 400, CV_8UC1);
    rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(scene, scene, cv::Size(3, 3), 0.8);
    *left = scene.colRange(40, 360).clone();
    *right = scene.colRange(50, 370).clone();
}

#endif
