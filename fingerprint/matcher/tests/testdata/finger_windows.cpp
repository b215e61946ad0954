/*
 * Cuts sensor-sized windows out of real fingerprint impressions so that tests know the exact shift
 * or turn between two windows. LoadImpression reads one TIFF through ReadTiff8, and ForegroundMask
 * marks the textured finger. PlaceCentre picks a centre whose whole window lies in that mask.
 * CutWindow turns the image and mask about that centre when asked, then copies the rectangle and
 * pads any part outside the image with 255. MapBetween undoes one window's turn and applies
 * another's, so a point can be followed between two windows of one impression; both windows must
 * come from the same image and mask.
 */
#include "finger_windows.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "tiff_reader.h"

namespace fptest {
namespace {

// Local variance over 15 x 15 pixels above 12^2 is ridge texture; the paper
// around a print is flat.
constexpr int kVarianceWindow = 15;
constexpr double kVarianceLimit = 144.0;

// With c = cos and s = sin, this reproduces the 2 x 3 matrix that CutWindow passes to warpAffine,
// so mapped points land on the pixels actually cut. Example: 90 degrees gives c = 0 and s = 1, so
// the point one pixel right of the centre, d = (1, 0), goes to (0, -1): one pixel up.
cv::Point2d Rotate(cv::Point2d p, cv::Point2d centre, double degrees) {
    // As cv::getRotationMatrix2D(centre, degrees, 1) maps a point.
    const double a = degrees * CV_PI / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const cv::Point2d d = p - centre;
    return {c * d.x + s * d.y + centre.x, -s * d.x + c * d.y + centre.y};
}

}  // namespace

cv::Mat LoadImpression(int finger, int impression) {
    char name[32];
    // The leading slash joins the name to FP_TESTDATA_DIR, and the error message prints name + 1
    // to leave it out; 32 characters hold any two ints.
    std::snprintf(name, sizeof name, "/%d_%d.tif", finger, impression);
    std::string error;
    cv::Mat image = ReadTiff8(std::string(FP_TESTDATA_DIR) + name, &error);
    if (image.empty()) std::fprintf(stderr, "test data: %s: %s\n", name + 1, error.c_str());
    return image;
}

cv::Mat ForegroundMask(const cv::Mat& image) {
    cv::Mat f;
    image.convertTo(f, CV_64F);
    cv::Mat mean;
    cv::Mat meanSquare;
    const cv::Size window(kVarianceWindow, kVarianceWindow);
    // A normalised box filter gives the local mean; BORDER_REFLECT mirrors pixels at the frame
    // edge rather than padding with a constant.
    cv::boxFilter(f, mean, CV_64F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    cv::boxFilter(f.mul(f), meanSquare, CV_64F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    // Variance is E[f^2] - E[f]^2 per pixel, worked in doubles so the squares of 8-bit values
    // cannot saturate.
    cv::Mat variance = meanSquare - mean.mul(mean);
    cv::Mat mask = variance > kVarianceLimit;
    const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9));
    // The closing bridges the gaps between ridges; eroding with the same disc then pulls the edge
    // of the mask back inside the finger.
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, disc);
    cv::erode(mask, mask, disc);
    return mask;
}

cv::Point PlaceCentre(const cv::Mat& mask, cv::Size size, Place place) {
    // Centres whose whole window lies in the mask: erode by the window.
    cv::Mat inside;
    // An eroded pixel survives only if every pixel of the size-sized rectangle anchored at its
    // centre is set; the constant zero border also drops centres whose window would run off the
    // image.
    cv::erode(mask, inside, cv::getStructuringElement(cv::MORPH_RECT, size), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Moments m = cv::moments(mask, true);
    cv::Point2d target(m.m10 / m.m00, m.m01 / m.m00);
    const cv::Rect box = cv::boundingRect(mask);
    switch (place) {
        case Place::Centre: break;
        // For example, a finger whose bounding box is 240 rows tall moves the target 80 rows up.
        case Place::Up: target.y -= box.height / 3.0; break;
        case Place::Down: target.y += box.height / 3.0; break;
        case Place::Left: target.x -= box.width / 3.0; break;
        case Place::Right: target.x += box.width / 3.0; break;
    }
    // If no centre survives the erosion, the rounded target itself is returned, and that window
    // may leave the mask.
    cv::Point best(static_cast<int>(std::lround(target.x)), static_cast<int>(std::lround(target.y)));
    double bestDistance = std::numeric_limits<double>::max();
    // This is an exhaustive scan. The strict comparison keeps the first pixel in raster order when
    // two are equally near.
    for (int y = 0; y < inside.rows; ++y) {
        for (int x = 0; x < inside.cols; ++x) {
            if (inside.at<uint8_t>(y, x) == 0) continue;
            const double d = std::hypot(x - target.x, y - target.y);
            if (d < bestDistance) {
                bestDistance = d;
                best = {x, y};
            }
        }
    }
    return best;
}

Impression LoadFinger(int finger, int impression) {
    Impression i;
    i.image = LoadImpression(finger, impression);
    if (!i.image.empty()) i.mask = ForegroundMask(i.image);
    return i;
}

Window CutWindow(const cv::Mat& image, const WindowSpec& spec) {
    // The mask is rebuilt on every call; LoadFinger computes it once when many windows are cut.
    return CutWindow(Impression{image, ForegroundMask(image)}, spec);
}

Window CutWindow(const Impression& impression, const WindowSpec& spec) {
    Window w;
    const cv::Mat& image = impression.image;
    const cv::Mat& mask = impression.mask;
    // The offset is added after placing, so an offset window may reach outside the mask.
    w.centre = PlaceCentre(mask, spec.size, spec.place) + spec.offset;
    w.rotationDegrees = spec.rotationDegrees;
    // Halving is integer: a width of 128 puts topLeft 64 to the left, and a width of 117 puts it
    // 58 to the left.
    w.topLeft = w.centre - cv::Point(spec.size.width / 2, spec.size.height / 2);
    // Headers of the impression's own pixels unless turned into new ones.
    cv::Mat turned = image;
    cv::Mat turnedMask = mask;
    if (spec.rotationDegrees != 0) {
        turned = cv::Mat();
        turnedMask = cv::Mat();
        // The turn is about the window's own centre, so the centre pixel keeps its place and only
        // its surroundings turn.
        const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(w.centre.x),
                                                              static_cast<float>(w.centre.y)),
                                                  spec.rotationDegrees, 1.0);
        cv::warpAffine(image, turned, m, image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        // The image replicates its edge, but the mask uses nearest samples and a zero border, so
        // area brought in from outside counts as background.
        cv::warpAffine(mask, turnedMask, m, image.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    }
    const cv::Rect rect(w.topLeft, spec.size);
    const cv::Rect inImage = rect & cv::Rect(0, 0, image.cols, image.rows);
    w.pixels = cv::Mat(spec.size, CV_8UC1, cv::Scalar(255));
    // The clipped rectangle is moved into window coordinates by subtracting topLeft; pixels
    // outside the image keep 255.
    if (inImage.area() > 0) turned(inImage).copyTo(w.pixels(inImage - w.topLeft));
    // Dividing by the full window area counts any part outside the image as background, so a
    // window half off the image scores at most 0.5.
    w.foreground = inImage.area() > 0 ? cv::countNonZero(turnedMask(inImage)) / static_cast<double>(rect.area()) : 0;
    return w;
}

cv::Point2d MapBetween(const Window& from, const Window& to, cv::Point2d point) {
    // The point goes from window pixels to the turned impression, back to the impression by the
    // inverse turn, and then into the other window's turned frame.
    const cv::Point2d inTurned = point + cv::Point2d(from.topLeft);
    const cv::Point2d inImage = Rotate(inTurned, from.centre, -from.rotationDegrees);
    return Rotate(inImage, to.centre, to.rotationDegrees) - cv::Point2d(to.topLeft);
}

}  // namespace fptest
