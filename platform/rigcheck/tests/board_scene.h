// Synthetic stereo chessboard scenes with a known rig: a printed board seen by
// two pinhole cameras without distortion, rendered by warping a flat picture
// of the board. The ground truth is the test's independent reference.
#ifndef RIGCHECK_BOARD_SCENE_H
#define RIGCHECK_BOARD_SCENE_H

#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "osim_image.h"

namespace board_scene {

struct Rig {
    cv::Size imageSize{640, 480};
    cv::Matx33d camera{600, 0, 320, 0, 600, 240, 0, 0, 1};  // both cameras
    cv::Vec3d rotation{0.01, -0.02, 0.005};                  // left to right
    cv::Vec3d translation{-60, 0.5, 1.0};                    // millimetres
};

constexpr int kColumns = 9;   // inner corners along a row
constexpr int kRows = 6;      // inner corners along a column
constexpr double kSquareMm = 25;

// The board's picture: squares of `px` pixels, a white margin of two squares.
inline cv::Mat BoardPicture(int px) {
    cv::Mat picture((kRows + 5) * px, (kColumns + 5) * px, CV_8UC1, cv::Scalar(255));
    for (int y = 0; y <= kRows; ++y) {
        for (int x = 0; x <= kColumns; ++x) {
            if ((x + y) % 2 == 0) {
                cv::rectangle(picture, cv::Rect((x + 1) * px + px, (y + 1) * px + px, px, px),
                              cv::Scalar(0), cv::FILLED);
            }
        }
    }
    return picture;
}

// The view of the board posed at (boardRotation, boardTranslation) in the
// left camera's frame; `right` selects the second camera of the rig. The view
// is rendered at 4 times the size and averaged down, as a sensor integrates
// light over its pixels, so that the corners stay sharp to a small fraction of
// a pixel.
inline cv::Mat RenderView(const Rig& rig, cv::Vec3d boardRotation, cv::Vec3d boardTranslation,
                          bool right) {
    constexpr int px = 64;
    constexpr int kOversample = 4;
    static const cv::Mat picture = BoardPicture(px);
    cv::Matx33d r;
    cv::Rodrigues(boardRotation, r);
    cv::Vec3d t = boardTranslation;
    if (right) {
        cv::Matx33d rr;
        cv::Rodrigues(rig.rotation, rr);
        r = rr * r;
        t = rr * t + rig.translation;
    }
    // Picture pixel to board millimetres: inner corner (0, 0) is where the
    // first two squares meet, between picture pixels 3 px - 1 and 3 px (pixel
    // centres at whole coordinates).
    const double s = kSquareMm / px;
    const double origin = 3 * px - 0.5;
    const cv::Matx33d toBoard(s, 0, -origin * s, 0, s, -origin * s, 0, 0, 1);
    const cv::Matx33d pose(r(0, 0), r(0, 1), t[0], r(1, 0), r(1, 1), t[1], r(2, 0), r(2, 1), t[2]);
    // Pixel x of the view is the mean of the large pixels 4x .. 4x + 3, whose
    // centre is 4x + 1.5.
    const double k = kOversample;
    const double c = (kOversample - 1) / 2.0;
    const cv::Matx33d large(k, 0, c, 0, k, c, 0, 0, 1);
    const cv::Matx33d h = large * rig.camera * pose * toBoard;
    cv::Mat view;
    cv::warpPerspective(picture, view, cv::Mat(h), rig.imageSize * kOversample, cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(150));
    cv::Mat small;
    cv::resize(view, small, rig.imageSize, 0, 0, cv::INTER_AREA);
    return small;
}

struct Pose {
    cv::Vec3d rotation;
    cv::Vec3d translation;
};

// Board poses spread over tilts and positions, as a calibration needs.
inline std::vector<Pose> CalibrationPoses() {
    const double cx = -(kColumns - 1) * kSquareMm / 2;
    const double cy = -(kRows - 1) * kSquareMm / 2;
    return {
        {{0.0, 0.0, 0.0}, {cx, cy, 550}},
        {{0.35, 0.0, 0.05}, {cx - 40, cy + 20, 600}},
        {{-0.3, 0.2, -0.05}, {cx + 50, cy - 10, 520}},
        {{0.1, -0.4, 0.1}, {cx - 20, cy - 30, 650}},
        {{-0.2, -0.3, 0.3}, {cx + 30, cy + 40, 580}},
        {{0.25, 0.35, -0.2}, {cx, cy + 10, 700}},
        {{0.0, 0.45, 0.0}, {cx - 50, cy, 560}},
    };
}

// A descriptor over an 8-bit grey picture; the picture keeps the pixels.
inline OSIM_OFFSCREEN GreyImage(const cv::Mat& grey) {
    OSIM_OFFSCREEN image{};
    image.format = OSIM_FMT_GRAY8;
    image.width = grey.cols;
    image.height = grey.rows;
    image.plane[0] = grey.data;
    image.pitch[0] = static_cast<int32_t>(grey.step[0]);
    return image;
}

}  // namespace board_scene

#endif
