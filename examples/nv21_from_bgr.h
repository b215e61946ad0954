// Camera-like NV21 images made from colour photographs with OpenCV's own
// conversion, independent of the library's converters.
#ifndef EXAMPLES_NV21_FROM_BGR_H
#define EXAMPLES_NV21_FROM_BGR_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "osim_types.h"

// Luma plane and interleaved V,U plane of half height, each owning its pixels.
struct Nv21Image {
    cv::Mat luma;
    cv::Mat chroma;

    OSIM_OFFSCREEN Descriptor() {
        OSIM_OFFSCREEN image{};
        image.format = OSIM_FMT_NV21;
        image.width = luma.cols;
        image.height = luma.rows;
        image.plane[0] = luma.data;
        image.plane[1] = chroma.data;
        image.pitch[0] = static_cast<int32_t>(luma.step[0]);
        image.pitch[1] = static_cast<int32_t>(chroma.step[0]);
        return image;
    }
};

// A 24-bit BGR image cut to even size, converted to NV21.
inline Nv21Image Nv21FromBgr(const cv::Mat& bgr) {
    const cv::Mat even = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1));
    cv::Mat yv12;  // Y, then the V plane, then the U plane, each quarter size
    cv::cvtColor(even, yv12, cv::COLOR_BGR2YUV_YV12);
    const int32_t w = even.cols, h = even.rows;
    Nv21Image out;
    out.luma = yv12.rowRange(0, h).clone();
    const cv::Mat v(h / 2, w / 2, CV_8UC1, yv12.ptr<uint8_t>(h));
    const cv::Mat u(h / 2, w / 2, CV_8UC1, yv12.ptr<uint8_t>(h) + static_cast<size_t>(w / 2) * (h / 2));
    cv::Mat pairs;
    cv::merge(std::vector<cv::Mat>{v, u}, pairs);
    out.chroma = pairs.reshape(1, h / 2);
    return out;
}

#endif
