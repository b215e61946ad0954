/*
 * Builds the two rectifying homographies of a calibrated stereo pair and warps both 8-bit planes
 * with them. The caller's parameter block is viewed in place and its camera matrices are scaled
 * there. The rotation vector is turned into a matrix, and OpenCV's stereoRectify gives each side a
 * rotation and a projection. HomographyOf folds these with the inverse intrinsics into one 3 x 3
 * map per side, leaving lens distortion out. One work area, sized for the shared plane size,
 * serves both warps in turn and is freed by WorkArea on every exit.
 */
#include "calibrated_rectify.h"

#include <cstring>

#include <opencv2/calib3d.hpp>

#include "exception_guard.h"
#include "kitbase.h"
#include "perspective_warp.h"
#include "plane_view.h"

namespace {

constexpr int32_t kWarpThreads = 2;
constexpr int32_t kBilinear = 2;

// P (3 x 4) x R, first three columns, times the inverse of the camera's
// intrinsics (with 1 at (2, 2) whatever the scale), normalised at (2, 2).
cv::Mat HomographyOf(const cv::Mat& p, const cv::Mat& r, const cv::Mat& camera) {
    // Rebuilt from fx, fy, cx and cy alone, so a camera matrix scaled by 0.5 (whose (2, 2) element
    // is then 0.5) still inverts with 1 there.
    cv::Mat k = cv::Mat::eye(3, 3, CV_64F);
    k.at<double>(0, 0) = camera.at<double>(0, 0);
    k.at<double>(0, 2) = camera.at<double>(0, 2);
    k.at<double>(1, 1) = camera.at<double>(1, 1);
    k.at<double>(1, 2) = camera.at<double>(1, 2);
    cv::Mat h = p.colRange(0, 3) * r * k.inv(cv::DECOMP_LU);
    return h / h.at<double>(2, 2);
}

// Clears the output and warps the plane into it.
int32_t WarpPlane(TaskEngine* engine, const cv::Mat& in, cv::Mat& out, const cv::Mat& h, const WarpBuffer& buffer) {
    const OSIM_OFFSCREEN src = DescribePlane(in, OSIM_FMT_GRAY8);
    OSIM_OFFSCREEN dst = DescribePlane(out, OSIM_FMT_GRAY8);
    // The whole buffer, row padding included, is zeroed so that pixels the warp does not reach
    // stay 0.
    std::memset(out.data, 0, out.step[0] * static_cast<size_t>(out.rows));
    return WarpByHomography(nullptr, engine, kWarpThreads, &src, &dst, h, kBilinear, &buffer, nullptr);
}

// The warps' work area, released however the call ends.
struct WorkArea {
    WarpBuffer buffer;
    // A failed allocation leaves data null, which the caller tests before either warp.
    explicit WorkArea(int32_t bytes) : buffer{MMemAlloc(nullptr, static_cast<size_t>(bytes)), bytes} {}
    ~WorkArea() { MMemFree(nullptr, buffer.data); }
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
};

bool IsPlane(const cv::Mat& m, const cv::Size& size) {
    // The row step must also fit in a signed 32-bit value.
    return m.type() == CV_8UC1 && m.dims == 2 && m.size() == size && !m.empty() && m.step[0] <= INT32_MAX;
}

}  // namespace

int32_t RectifyFromCalibration(TaskEngine* engine, const cv::Mat& first, const cv::Mat& second, float scale1,
                               float scale2, cv::Mat& firstOut, cv::Mat& secondOut, StereoRectifyParams* params,
                               cv::Mat* homographies) {
    if (params == nullptr || homographies == nullptr) return OSP_ERR_INVALID_ARG;
    const cv::Size size = first.size();
    // All four sizes are compared with the first plane's; any mismatch returns before the
    // parameter block is touched.
    if (!IsPlane(first, size) || !IsPlane(second, size) || !IsPlane(firstOut, size) || !IsPlane(secondOut, size)) {
        return OSP_ERR_INVALID_ARG;
    }
    return Guarded([&]() -> int32_t {
        // Matrix headers on the caller's block, so that the scaling stays in it.
        cv::Mat k1(3, 3, CV_64F, params->cameraMatrix1), k2(3, 3, CV_64F, params->cameraMatrix2);
        const cv::Mat d1(1, 5, CV_64F, params->distortion1), d2(1, 5, CV_64F, params->distortion2);
        const cv::Mat rvec(3, 1, CV_64F, params->rotation), t(3, 1, CV_64F, params->translation);
        k1 *= static_cast<double>(scale1);
        k2 *= static_cast<double>(scale2);
        cv::Mat r, r1, r2, p1, p2, q;
        cv::Rodrigues(rvec, r);
        // Zero-disparity alignment gives both rectified views the same principal point, and the
        // new image size equals the input size.
        cv::stereoRectify(k1, d1, k2, d2, size, r, t, r1, r2, p1, p2, q, cv::CALIB_ZERO_DISPARITY, -1, size);
        HomographyOf(p1, r1, k1).copyTo(homographies[0]);
        HomographyOf(p2, r2, k2).copyTo(homographies[1]);

        const int32_t bytes = WarpBufferSize(size.width, size.height);
        const WorkArea area(bytes);
        // By this point the homographies are already in the caller's array, though no plane has
        // been warped.
        if (area.buffer.data == nullptr) return OSP_ERR_NO_MEMORY;
        const int32_t rc = WarpPlane(engine, first, firstOut, homographies[0], area.buffer);
        return rc != OSP_OK ? rc : WarpPlane(engine, second, secondOut, homographies[1], area.buffer);
    });
}
