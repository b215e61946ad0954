// The aloe pair of Debian's opencv-doc samples as grey planes, reduced to a
// size with INTER_AREA.
#ifndef BENCH_ALOE_PAIR_H
#define BENCH_ALOE_PAIR_H

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

struct GreyPair {
    cv::Mat left, right;
};

inline GreyPair AloeGreyPair(cv::Size size) {
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    GreyPair p;
    cv::resize(cv::imread(dir + "aloeL.jpg", cv::IMREAD_GRAYSCALE), p.left, size, 0, 0, cv::INTER_AREA);
    cv::resize(cv::imread(dir + "aloeR.jpg", cv::IMREAD_GRAYSCALE), p.right, size, 0, 0, cv::INTER_AREA);
    return p;
}

#endif  // BENCH_ALOE_PAIR_H
