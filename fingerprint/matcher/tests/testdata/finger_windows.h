// Sensor-sized windows cut from the real fingerprints of testdata/set-a at
// their own resolution: at a named place inside the finger, moved by an offset
// and optionally turned, so that two windows of one impression differ by a
// known shift or rotation.
#ifndef FP_TESTDATA_FINGER_WINDOWS_H
#define FP_TESTDATA_FINGER_WINDOWS_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace fptest {

// Sensor window sizes: chip type 1 (128 columns x 60 rows), chip type 8
// (108 x 88), chip type 63 (118 x 68).
const cv::Size kWindowType1(128, 60);
const cv::Size kWindowType8(108, 88);
const cv::Size kWindowType63(118, 68);

// Impression 1 to 8 of finger 101 to 110 (an empty Mat and a line on
// standard error when it cannot be read).
cv::Mat LoadImpression(int finger, int impression);

// The finger: where the local grey-level variance is high, closed, then eroded.
cv::Mat ForegroundMask(const cv::Mat& image);

enum class Place { Centre, Up, Down, Left, Right };

struct WindowSpec {
    cv::Size size = kWindowType1;
    Place place = Place::Centre;
    cv::Point offset{0, 0};  // added to the place's centre, in image pixels
    double rotationDegrees = 0;  // the image turned about the window's centre first
};

struct Window {
    cv::Mat pixels;        // 8-bit, size.height x size.width, continuous
    cv::Point centre;      // in the impression's pixels
    cv::Point topLeft;     // of the window in the (turned) impression
    double rotationDegrees = 0;
    double foreground = 0;  // share of the window inside the finger's mask, 0 to 1
};

// The centre of a named place: a point of the finger whose window of `size`
// lies inside the mask, the nearest to the mask's centroid moved a third of
// its extent towards the place.
cv::Point PlaceCentre(const cv::Mat& mask, cv::Size size, Place place);

// An impression with its foreground mask, made once for many windows.
struct Impression {
    cv::Mat image;
    cv::Mat mask;
};
Impression LoadFinger(int finger, int impression);

Window CutWindow(const Impression& impression, const WindowSpec& spec);
Window CutWindow(const cv::Mat& image, const WindowSpec& spec);

// Where a point of window `from` (window pixels) lies in window `to`, both cut
// from the same impression.
cv::Point2d MapBetween(const Window& from, const Window& to, cv::Point2d point);

}  // namespace fptest

#endif
