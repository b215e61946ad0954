// Self-rectification of an uncalibrated pair of luma planes: corners of the
// first plane (per quadrant, as tasks), pyramidal Lucas-Kanade tracking into
// the second, match filters, ORSA on normalised coordinates, and
// Levenberg-Marquardt fits of the shared-focal rotation model with a short
// search over the initial scale between the views.
#ifndef DISPARITY_RECTIFY_SELF_RECTIFY_H
#define DISPARITY_RECTIFY_SELF_RECTIFY_H

#include <cstdint>
#include <exception>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "mcv_parallel.h"
#include "numerics_matrix.h"

// Computes the homographies that map the first and the second plane (8-bit,
// `width` x `height`, `pitch` bytes a row, equal for both) into one rectified
// frame, into firstH and secondH (3 x 3 doubles; the identity when no
// rectification is found), and, when the fit runs, the range of horizontal
// disparities of the inliers into *minDisparity and *maxDisparity (left
// untouched otherwise). `focal` is the focal length in pixels; matches whose
// points lie more than maxShift * sqrt(2) apart are dropped. `engine` takes
// the corner tasks of three quadrants, while the calling thread does the
// fourth and then builds the tracker's pyramids, the ORSA trials evaluated
// ahead, and the scale trials fitted ahead (null: the corners run on the
// calling thread, and each trial when it is needed).
// Returns 0; 2 for null planes or outputs, a size below 1 or a pitch below
// the width (outputs untouched). Allocation failures and the numerics'
// exceptions pass to the caller; none is left inside a task.
int32_t SelfRectify(TaskEngine* engine, const uint8_t* first, const uint8_t* second,
                    int32_t width, int32_t height, int32_t pitch, float focal, int32_t maxShift,
                    int32_t* minDisparity, int32_t* maxDisparity, cv::Mat& firstH,
                    cv::Mat& secondH);

// The initial scale between the views: the mean over inliers of their mean
// ratio |y1i - y1j| / |y2i - y2j| over partners j 15 to 31 rows away (and
// rows apart in the second view too), at most 1.08; 1 when no inlier has a
// partner.
float InitialScale(const std::vector<PointMatch>& inliers);

// From the fitted matrices: firstH = left / left(2, 2) and secondH =
// right / right(2, 2) S T, with S the scaling by `scale` about (ccx, ccy) and
// T the shift by -shift rows, so that secondH maps a second-plane point
// where the fit maps its pre-transformed position. False, outputs untouched,
// when either result is not finite.
bool RectifyingHomographies(const ospNumerics::Matrix& left, const ospNumerics::Matrix& right,
                            float scale, float shift, float ccx, float ccy, cv::Mat& firstH,
                            cv::Mat& secondH);

// What one corner-detection task receives: two quadrants of the first plane.
struct CornerTask {
    cv::Mat plane;               // header over the caller's first plane
    int32_t originX;             // the quadrant's origin
    int32_t originY;
    int32_t width;               // of the plane; a quadrant is width/2 x height/2
    int32_t height;
    std::vector<cv::KeyPoint>* keypoints;  // appended to
    cv::GFTTDetector* detector;            // shared: detection does not change it
    std::exception_ptr error;              // what the task threw, for the caller
};

// Task body: detects the corners of one quadrant, shifted to plane positions.
void DetectQuadrantCorners(void* task);

// The pyramids the corner tracker works on, of two planes of one size.
struct TrackPyramids {
    cv::Mat first;   // header over the caller's first plane
    cv::Mat second;  // and the second
    std::vector<cv::Mat> firstLevels;   // built: with the Scharr derivatives of each level
    std::vector<cv::Mat> secondLevels;  // built: the levels alone
    std::exception_ptr error;           // what the build threw, for the caller
};

// Task body: builds both pyramids for the tracker's 21 x 21 window, 3
// levels above the plane (fewer for a small plane).
void BuildTrackPyramids(void* pyramids);

// Pyramidal Lucas-Kanade tracking of corners of the first plane into the
// second on built pyramids (21 x 21 window, 3 levels, 30 iterations or
// 0.01 pixel, eigenvalue threshold 1e-4): the very points and status that
// cv::calcOpticalFlowPyrLK gives on the planes themselves.
void TrackCorners(const TrackPyramids& pyramids, const std::vector<cv::Point2f>& corners,
                  std::vector<cv::Point2f>& tracked, std::vector<uint8_t>& status);

// Keeps, in order, the matches whose tracked point lies in the plane on a
// non-zero pixel of the second plane, whose vertical offset is below twice
// the mean one, and whose corner has no zero pixel in its 5 x 5 window of
// the first plane (clipped to the plane).
void FilterMatches(const uint8_t* first, const uint8_t* second, int32_t width, int32_t height,
                   int32_t pitch, std::vector<PointMatch>& matches);

// Keeps, in order, the keypoints whose rounded position lies in
// [border, width - border] x [border, height - border].
void FilterKeypointsByBorder(int32_t width, int32_t height, std::vector<cv::KeyPoint>& keypoints,
                             int32_t border);

// Drops keypoints within 10 pixels of the border, then sets each one's
// response to the Harris measure of its blockSize x blockSize window
// (Sobel-like gradients, normalised by (4 blockSize 255)^2). A block size
// outside 1..17, whose window would not fit that border, changes nothing.
void ScoreKeypointsHarris(const uint8_t* plane, int32_t width, int32_t height, int32_t pitch,
                          std::vector<cv::KeyPoint>& keypoints, int32_t blockSize, float k);

// Cuts the plane into grid x grid cells and keeps at most `cap` keypoints per
// cell, the strongest by the Harris measure where a cell holds more; the
// result lists the cells row by row. A grid below 1 changes nothing.
void RetainKeypointsPerCell(const uint8_t* plane, int32_t width, int32_t height, int32_t pitch,
                            std::vector<cv::KeyPoint>& keypoints, int32_t grid, int32_t cap);

#endif
