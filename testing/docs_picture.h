// The README's pictures are the main job's outputs made small: this is the one
// place that says how, for the program that writes them and the test that
// keeps them current.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace osp_docs {

// Width of every picture under docs/; the height keeps the output's aspect.
constexpr int kPictureWidth = 360;

inline cv::Mat DocsPicture(const cv::Mat& output) {
    if (output.empty() || output.cols <= kPictureWidth) return output.clone();
    const int height = (output.rows * kPictureWidth + output.cols / 2) / output.cols;
    cv::Mat small;
    cv::resize(output, small, cv::Size(kPictureWidth, height), 0, 0, cv::INTER_AREA);
    return small;
}

// The main job's outputs (paths under its output folder) and the pictures
// made of them (names under docs/).
struct MainJobPicture {
    const char* output;
    const char* picture;
};
constexpr MainJobPicture kMainJobPictures[] = {
    {"disparity_map.png", "aloe_disparity_map.png"},
    {"refocused.png", "aloe_refocused_front.png"},
    {"from_blob/refocused.png", "aloe_refocused_back.png"},
};

// The evaluation pictures, made by docs_pictures itself (names under docs/):
// the white balance of a photograph under a warm light, and the fingerprint
// matcher's decisions over the test data's fingers.
constexpr const char* kEvaluationPictures[] = {"awb_photo_light_a.png", "fp_decisions.png"};

}  // namespace osp_docs
