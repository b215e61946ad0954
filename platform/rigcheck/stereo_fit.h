// The OpenCV work behind the stereo calibration stand-in: chessboard corners,
// the calibration of each camera and of the pair, the record's byte layout,
// and the vertical offsets that remain after rectification.
#ifndef RIGCHECK_STEREO_FIT_H
#define RIGCHECK_STEREO_FIT_H

#include <stdint.h>

#include <array>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace rigcheck {

// Chessboard pairs as grey images of one size.
using ImagePairs = std::vector<std::pair<cv::Mat, cv::Mat>>;

struct Board {
    cv::Size corners;      // inner corners along a row, along a column
    double squareMm = 0;   // side of a square
};

// Corners of the pairs in which both images show the whole board, in the same
// corner order on both sides.
struct StereoViews {
    cv::Size imageSize;
    std::vector<std::vector<cv::Point3f>> object;
    std::vector<std::vector<cv::Point2f>> left;
    std::vector<std::vector<cv::Point2f>> right;
};

struct CameraModel {
    cv::Matx33d matrix;
    cv::Matx<double, 5, 1> distortion;
    double error = 0;  // RMS reprojection error of its own calibration
};

struct StereoModel {
    CameraModel left;
    CameraModel right;
    cv::Vec3d rotation;     // rotation vector, radians
    cv::Vec3d translation;  // millimetres
    double error = 0;       // RMS reprojection error of the joint fit
    int32_t views = 0;
    cv::Size imageSize;
};

// The 32 doubles of the 256-byte record, in record order.
using RecordValues = std::array<double, 32>;

// Result codes are those of rigcheck.h.
int32_t CollectViews(const ImagePairs& pairs, const Board& board, StereoViews* views);
int32_t CalibrateCameras(const StereoViews& views, StereoModel* model);
int32_t FitStereo(const StereoViews& views, StereoModel* model);

RecordValues ToRecord(const StereoModel& model);
void WriteRecord(const RecordValues& values, uint8_t* record);
RecordValues ReadRecord(const uint8_t* record);

// Offsets left minus right of the rectified corners, as the nine results.
int32_t MeasureVerticalOffsets(const cv::Mat& left, const cv::Mat& right, cv::Size corners,
                               const RecordValues& record, double* result);

}  // namespace rigcheck

#endif
