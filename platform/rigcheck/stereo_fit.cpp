/*
 * Performs the OpenCV work of the calibration library: chessboard detection in image pairs,
 * per-camera calibration, the joint stereo fit, conversion of a fit to and from the record of
 * doubles, and verification of a pair by the vertical offsets left after rectification.
 * CollectViews feeds CalibrateCameras, whose per-camera fits seed FitStereo; ToRecord and
 * WriteRecord serialise a fit, and ReadRecord feeds MeasureVerticalOffsets. Results are the
 * library's codes, and OpenCV exceptions pass through to the caller.
 */
#include "stereo_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "rigcheck.h"

namespace rigcheck {
namespace {

// Fewer views leave the distortion of a single camera underdetermined.
constexpr size_t kMinViews = 3;

bool FindBoard(const cv::Mat& gray, cv::Size corners, std::vector<cv::Point2f>* found) {
    // Cleared first, so a failed search leaves the list empty; a success means all corners.width ×
    // corners.height points were found.
    found->clear();
    if (!cv::findChessboardCorners(gray, corners, *found,
                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
        return false;
    }
    // 11 x 11 search window and stop rule of the usual chessboard refinement.
    cv::cornerSubPix(gray, *found, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01));
    return true;
}

// The detector may start a symmetric board at either end; corresponding
// corners must share an index, so the right list follows the left one.
void MatchCornerOrder(const std::vector<cv::Point2f>& left, std::vector<cv::Point2f>* right) {
    // Left running (100,100) to (300,200) gives (200,100); right running (280,190) to (90,95)
    // gives (-190,-95); the dot product is negative, so the right list is reversed.
    const cv::Point2f l = left.back() - left.front();
    const cv::Point2f r = right->back() - right->front();
    if (l.dot(r) < 0) {
        std::reverse(right->begin(), right->end());
    }
}

bool FindBoardPair(const cv::Mat& left, const cv::Mat& right, cv::Size corners,
                   std::vector<cv::Point2f>* l, std::vector<cv::Point2f>* r) {
    // The right image is not searched when the left one fails.
    if (!FindBoard(left, corners, l) || !FindBoard(right, corners, r)) {
        return false;
    }
    MatchCornerOrder(*l, r);
    return true;
}

bool AllFinite(const double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) {
            return false;
        }
    }
    return true;
}

cv::Matx33d CameraMatrix(const RecordValues& v, size_t at) {
    // fx, fy, cx, cy, skew at offsets 0..4 from at become [fx skew cx; 0 fy cy; 0 0 1].
    return cv::Matx33d(v[at], v[at + 4], v[at + 2], 0, v[at + 1], v[at + 3], 0, 0, 1);
}

cv::Matx<double, 5, 1> Distortion(const RecordValues& v, size_t at) {
    return cv::Matx<double, 5, 1>(v[at], v[at + 1], v[at + 2], v[at + 3], v[at + 4]);
}

}  // namespace

int32_t CollectViews(const ImagePairs& pairs, const Board& board, StereoViews* views) {
    *views = StereoViews();
    if (pairs.empty()) {
        return RGCK_ERR_VIEWS;
    }
    views->imageSize = pairs.front().first.size();
    std::vector<cv::Point3f> grid;
    // Row by row with x fastest, matching the detector's corner order; 9 by 6 corners with 25 mm
    // squares give 54 points, the last at (200, 125, 0).
    for (int y = 0; y < board.corners.height; ++y) {
        for (int x = 0; x < board.corners.width; ++x) {
            grid.emplace_back(static_cast<float>(x * board.squareMm),
                              static_cast<float>(y * board.squareMm), 0.0f);
        }
    }
    for (const auto& pair : pairs) {
        std::vector<cv::Point2f> l;
        std::vector<cv::Point2f> r;
        // A pair counts only if the whole board is found in both images; each kept view gets the
        // same grid.
        if (FindBoardPair(pair.first, pair.second, board.corners, &l, &r)) {
            views->object.push_back(grid);
            views->left.push_back(std::move(l));
            views->right.push_back(std::move(r));
        }
    }
    // Only kept views count: ten pairs of which two show the board give RGCK_ERR_VIEWS.
    return views->object.size() < kMinViews ? RGCK_ERR_VIEWS : RGCK_OK;
}

int32_t CalibrateCameras(const StereoViews& views, StereoModel* model) {
    CameraModel* cameras[2] = {&model->left, &model->right};
    const std::vector<std::vector<cv::Point2f>>* points[2] = {&views.left, &views.right};
    for (int i = 0; i < 2; ++i) {
        cv::Mat matrix;
        cv::Mat distortion;
        std::vector<cv::Mat> rvecs;
        std::vector<cv::Mat> tvecs;
        // Each camera is fitted alone from the shared grid; the returned value is its RMS
        // reprojection error in pixels.
        const double error = cv::calibrateCamera(views.object, *points[i], views.imageSize, matrix,
                                                 distortion, rvecs, tvecs);
        // The left camera may already be written when the right one fails;
        // RGCK_StereoCameraCalibration stores the model only on success.
        if (!std::isfinite(error) || matrix.rows != 3 || distortion.total() < 5) {
            return RGCK_ERR_SOLVE;
        }
        cameras[i]->matrix = cv::Matx33d(matrix);
        for (int k = 0; k < 5; ++k) {
            cameras[i]->distortion(k) = distortion.at<double>(k);
        }
        cameras[i]->error = error;
    }
    model->views = static_cast<int32_t>(views.object.size());
    model->imageSize = views.imageSize;
    return RGCK_OK;
}

int32_t FitStereo(const StereoViews& views, StereoModel* model) {
    // Building Mats from the fixed-size matrices copies them, so stereoCalibrate cannot alter the
    // model before the result is accepted.
    cv::Mat m1(model->left.matrix);
    cv::Mat d1(model->left.distortion);
    cv::Mat m2(model->right.matrix);
    cv::Mat d2(model->right.distortion);
    cv::Mat rotation;
    cv::Mat translation;
    cv::Mat essential;
    cv::Mat fundamental;
    // Each camera's own fit is the starting point; the joint fit refines the
    // intrinsics together with the pose.
    const double error = cv::stereoCalibrate(
        views.object, views.left, views.right, m1, d1, m2, d2, views.imageSize, rotation,
        translation, essential, fundamental, cv::CALIB_USE_INTRINSIC_GUESS,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-6));
    if (!std::isfinite(error)) {
        return RGCK_ERR_SOLVE;
    }
    // Built in a copy and checked finite value by value before *model is replaced, so a failed fit
    // leaves the model as it was.
    StereoModel fitted = *model;
    fitted.left.matrix = cv::Matx33d(m1);
    fitted.right.matrix = cv::Matx33d(m2);
    for (int k = 0; k < 5; ++k) {
        fitted.left.distortion(k) = d1.at<double>(k);
        fitted.right.distortion(k) = d2.at<double>(k);
    }
    cv::Mat rvec;
    // Converts the 3 x 3 rotation into the axis-times-angle vector the record stores.
    cv::Rodrigues(rotation, rvec);
    fitted.rotation = cv::Vec3d(rvec.at<double>(0), rvec.at<double>(1), rvec.at<double>(2));
    fitted.translation =
        cv::Vec3d(translation.at<double>(0), translation.at<double>(1), translation.at<double>(2));
    fitted.error = error;
    const RecordValues values = ToRecord(fitted);
    if (!AllFinite(values.data(), values.size())) {
        return RGCK_ERR_SOLVE;
    }
    *model = fitted;
    return RGCK_OK;
}

RecordValues ToRecord(const StereoModel& model) {
    RecordValues v{};
    const CameraModel* cameras[2] = {&model.left, &model.right};
    for (size_t i = 0; i < 2; ++i) {
        const cv::Matx33d& m = cameras[i]->matrix;
        // Each camera takes ten doubles, so the right camera starts at 10 and its distortion at
        // 15.
        double* camera = &v[i * 10];
        camera[0] = m(0, 0);
        camera[1] = m(1, 1);
        camera[2] = m(0, 2);
        camera[3] = m(1, 2);
        camera[4] = m(0, 1);
        for (size_t k = 0; k < 5; ++k) {
            camera[5 + k] = cameras[i]->distortion(static_cast<int>(k));
        }
    }
    v[20] = model.left.error;
    v[21] = model.right.error;
    v[22] = model.views;
    for (int k = 0; k < 3; ++k) {
        v[23 + k] = model.rotation[k];
        v[26 + k] = model.translation[k];
    }
    v[29] = model.error;
    v[30] = model.imageSize.width;
    v[31] = model.imageSize.height;
    return v;
}

void WriteRecord(const RecordValues& values, uint8_t* record) {
    for (size_t i = 0; i < values.size(); ++i) {
        uint64_t bits;
        // Bytes go out least significant first whatever the host's byte order, so the record is
        // little-endian; double 3 occupies bytes 24..31.
        std::memcpy(&bits, &values[i], sizeof bits);
        for (size_t b = 0; b < 8; ++b) {
            record[i * 8 + b] = static_cast<uint8_t>(bits >> (8 * b));
        }
    }
}

RecordValues ReadRecord(const uint8_t* record) {
    RecordValues values{};
    for (size_t i = 0; i < values.size(); ++i) {
        uint64_t bits = 0;
        for (size_t b = 0; b < 8; ++b) {
            bits |= static_cast<uint64_t>(record[i * 8 + b]) << (8 * b);
        }
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return values;
}

int32_t MeasureVerticalOffsets(const cv::Mat& left, const cv::Mat& right, cv::Size corners,
                               const RecordValues& record, double* result) {
    // Cameras (record doubles 0..19), rotation and translation (23..28).
    if (!AllFinite(record.data(), 20) || !AllFinite(record.data() + 23, 6) || record[0] <= 0 ||
        record[1] <= 0 || record[10] <= 0 || record[11] <= 0) {
        return RGCK_ERR_PARAM;
    }
    std::vector<cv::Point2f> l;
    std::vector<cv::Point2f> r;
    if (!FindBoardPair(left, right, corners, &l, &r)) {
        return RGCK_ERR_PATTERN;
    }
    const cv::Matx33d m1 = CameraMatrix(record, 0);
    const cv::Matx33d m2 = CameraMatrix(record, 10);
    const cv::Matx<double, 5, 1> d1 = Distortion(record, 5);
    const cv::Matx<double, 5, 1> d2 = Distortion(record, 15);
    cv::Matx33d rotation;
    cv::Rodrigues(cv::Vec3d(record[23], record[24], record[25]), rotation);
    const cv::Vec3d translation(record[26], record[27], record[28]);
    cv::Mat r1;
    cv::Mat r2;
    cv::Mat p1;
    cv::Mat p2;
    cv::Mat q;
    cv::stereoRectify(m1, d1, m2, d2, left.size(), rotation, translation, r1, r2, p1, p2, q,
                      cv::CALIB_ZERO_DISPARITY, -1);
    std::vector<cv::Point2f> rl;
    std::vector<cv::Point2f> rr;
    // Passing the rectification rotation and projection maps each corner into rectified pixel
    // coordinates, so the offsets are in pixels.
    cv::undistortPoints(l, rl, m1, d1, r1, p1);
    cv::undistortPoints(r, rr, m2, d2, r2, p2);

    const size_t n = rl.size();
    std::vector<double> offsets(n);
    std::vector<double> magnitudes(n);
    double sum = 0;
    double sumAbs = 0;
    double sumSquares = 0;
    for (size_t i = 0; i < n; ++i) {
        offsets[i] = static_cast<double>(rl[i].y) - static_cast<double>(rr[i].y);
        magnitudes[i] = std::fabs(offsets[i]);
        sum += offsets[i];
        sumAbs += magnitudes[i];
        sumSquares += offsets[i] * offsets[i];
    }
    const double count = static_cast<double>(n);
    const double mean = sum / count;
    double variance = 0;
    // Population variance: the sum is divided by n, not n - 1.
    for (double o : offsets) {
        variance += (o - mean) * (o - mean);
    }
    std::vector<double> sorted = magnitudes;
    std::sort(sorted.begin(), sorted.end());
    // Median of the absolute offsets: sorted {0.1, 0.2, 0.4, 0.9} gives 0.3.
    const double median =
        n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    const double values[RGCK_RESULT_COUNT] = {
        count,
        mean,
        std::sqrt(variance / count),
        *std::min_element(offsets.begin(), offsets.end()),
        *std::max_element(offsets.begin(), offsets.end()),
        sumAbs / count,
        sorted.back(),
        std::sqrt(sumSquares / count),
        median,
    };
    // result is written only after every statistic is finite, so a failure leaves it untouched.
    if (!AllFinite(values, RGCK_RESULT_COUNT)) {
        return RGCK_ERR_SOLVE;
    }
    std::copy(values, values + RGCK_RESULT_COUNT, result);
    return RGCK_OK;
}

}  // namespace rigcheck
