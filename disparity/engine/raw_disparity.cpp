#include "raw_disparity.h"

#include <algorithm>
#include <cstring>

#include "disparity_levels.h"
#include "kitbase.h"
#include "perspective_warp.h"
#include "plane_view.h"

int32_t UnrectifyDisparity(TaskEngine* engine, const cv::Mat& rectifiedMap, cv::Mat& confidence, cv::Mat& dispMap,
                           const cv::Mat& homography, cv::Mat& scratch, int32_t emptyConfidence) {
    const cv::Mat inverse = homography.inv(cv::DECOMP_LU);
    scratch.create(confidence.size(), confidence.type());
    const int32_t bytes = WarpBufferSize(rectifiedMap.cols, rectifiedMap.rows);
    WarpBuffer buffer{MMemAlloc(nullptr, static_cast<size_t>(bytes)), bytes};
    if (buffer.data == nullptr) return OSP_ERR_NO_MEMORY;

    // The engine's workers and the calling thread (no engine: two of the warp's own).
    const int32_t threads = engine != nullptr ? static_cast<int32_t>(mcvParallelEngineCores(engine)) + 1 : 2;
    // Empty grades are replaced in the copy: the warp only moves them. The
    // warps leave what no source pixel maps to as it is: empty.
    RunBandsWithCaller(engine, std::max(dispMap.rows, confidence.rows), [&](const BandRows& band) {
        for (int y = band.first; y < band.end; ++y) {
            if (y < dispMap.rows) std::memset(dispMap.ptr<uint8_t>(y), 0, dispMap.cols * dispMap.elemSize());
            if (y >= confidence.rows) continue;
            int32_t* c = confidence.ptr<int32_t>(y);
            int32_t* s = scratch.ptr<int32_t>(y);
            for (int x = 0; x < confidence.cols; ++x) {
                s[x] = c[x] == 0 ? emptyConfidence : c[x];
                c[x] = emptyConfidence;
            }
        }
    });
    cv::Mat source = rectifiedMap;  // the descriptor's plane pointer is not const; the warp only reads it
    OSIM_OFFSCREEN from = DescribePlane(source, OSIM_FMT_GRAY8), to = DescribePlane(dispMap, OSIM_FMT_GRAY8);
    int32_t result =
        WarpByHomography(nullptr, engine, threads, &from, &to, inverse, kWarpNearest, &buffer, nullptr);
    if (result == OSP_OK) {
        from = DescribePlane(scratch, OSIM_FMT_PLANE32);
        to = DescribePlane(confidence, OSIM_FMT_PLANE32);
        result = WarpByHomography(nullptr, engine, threads, &from, &to, inverse, kWarpNearest, &buffer, nullptr);
    }
    MMemFree(nullptr, buffer.data);
    return result;
}

int32_t ComputeDisparity(const BandEngines& engines, const cv::Mat& leftLuma,
                         const cv::Mat& rightLuma, const cv::Mat& guideImage, int32_t lowerBound, int32_t upperBound,
                         const cv::Mat rectifying[2], const cv::Mat pretransforms[2], cv::Mat& dispMap,
                         cv::Mat& confidence, MatchWork& work) {
    cv::Mat& rectified = work.rectified;
    rectified.create(dispMap.size(), dispMap.type());
    // The homography the rectification applied to the left plane.
    const cv::Mat homography =
        rectifying[0].empty() ? pretransforms[0].clone() : cv::Mat(rectifying[0] * pretransforms[0]);
    int32_t borderWidth = 0;
    BlockMatch(engines, leftLuma, rightLuma, rectified, confidence, lowerBound, upperBound, &borderWidth, work);
    const int32_t result =
        UnrectifyDisparity(engines.First(), rectified, confidence, dispMap, homography, work.scratch, 1);
    if (result != OSP_OK) return result;
    FillBorderByColour(engines, guideImage, borderWidth, dispMap, confidence);
    return OSP_OK;
}
