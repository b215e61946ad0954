/*
 * Rectifies a luma pair in place. SelfRectify finds the rectifying homographies, each is composed
 * with its pretransform, and each plane is warped from a reflect-bordered copy of its source.
 * RectifyBorder sizes that border, and one work buffer serves both warps and is freed after them.
 */
#include "rectify_pair.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "kitbase.h"
#include "perspective_warp.h"
#include "plane_view.h"
#include "self_rectify.h"

namespace {

constexpr int32_t kWarpThreads = 2;
constexpr int32_t kWarpBilinear = 2;

}  // namespace

int32_t RectifyBorder(const cv::Mat& homography, int32_t width, int32_t height, int32_t* margin) {
    ImageRect box{};
    const int32_t result = WarpedBoundingBox(homography, width, height, &box);
    if (result != OSP_OK) return result;
    *margin = std::min(WarpBorderMargin(width, height, box), std::max(width, height));
    return OSP_OK;
}

int32_t RectifyPair(TaskEngine* engine, cv::Mat& leftLuma, cv::Mat& rightLuma, const cv::Mat& leftCopy,
                    const cv::Mat& rightCopy, float focal, int32_t maxShift, int32_t* lowerBound,
                    int32_t* upperBound, cv::Mat rectifying[2], const cv::Mat pretransforms[2]) {
    // SelfRectify takes a single pitch for both planes, so equal row steps are required along with
    // the equal sizes.
    if (engine == nullptr || leftLuma.size() != rightLuma.size() || leftCopy.size() != leftLuma.size() ||
        rightCopy.size() != rightLuma.size() || leftLuma.step[0] != rightLuma.step[0]) {
        return OSP_ERR_INVALID_ARG;
    }
    const int32_t width = leftLuma.cols, height = leftLuma.rows;
    int32_t result = SelfRectify(engine, leftLuma.data, rightLuma.data, width, height,
                                 static_cast<int32_t>(leftLuma.step[0]), focal, maxShift, lowerBound, upperBound,
                                 rectifying[0], rectifying[1]);
    if (result != OSP_OK) return result;

    cv::Mat* planes[2] = {&leftLuma, &rightLuma};
    const cv::Mat* copies[2] = {&leftCopy, &rightCopy};
    cv::Mat homographies[2], bordered[2];
    int32_t margins[2] = {};
    for (int32_t i = 0; i < 2; ++i) {
        // The pretransform acts first: a source point goes through pretransforms[i], then
        // rectifying[i].
        homographies[i] = rectifying[i] * pretransforms[i];
        result = RectifyBorder(homographies[i], width, height, &margins[i]);
        if (result != OSP_OK) return result;
        cv::copyMakeBorder(*copies[i], bordered[i], margins[i], margins[i], margins[i], margins[i],
                           cv::BORDER_REFLECT_101);
    }

    const int32_t bytes = WarpBufferSize(width, height);
    WarpBuffer buffer{MMemAlloc(nullptr, static_cast<size_t>(bytes)), bytes};
    if (buffer.data == nullptr) return OSP_ERR_NO_MEMORY;
    // The loop stops at the first warp error, and the buffer is freed below either way.
    for (int32_t i = 0; i < 2 && result == OSP_OK; ++i) {
        const int32_t m = margins[i];
        // The source is the bordered copy's interior, so the warp may read up to m pixels beyond
        // each edge through the margin passed with it.
        const OSIM_OFFSCREEN source = DescribePlane(bordered[i](cv::Rect(m, m, width, height)), OSIM_FMT_GRAY8);
        OSIM_OFFSCREEN destination = DescribePlane(*planes[i], OSIM_FMT_GRAY8);
        const WarpMargin margin{m, m, m, m};
        result = WarpByHomography(nullptr, engine, kWarpThreads, &source, &destination, homographies[i],
                                  kWarpBilinear, &buffer, &margin);
    }
    MMemFree(nullptr, buffer.data);
    return result;
}
