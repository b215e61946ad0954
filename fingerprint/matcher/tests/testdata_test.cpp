// The test data helpers: the TIFF reader (against OpenCV's codec where the
// build has one) and the window cutter's places, shifts and turns.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <opencv2/imgproc.hpp>
#if FP_HAVE_IMGCODECS
#include <opencv2/imgcodecs.hpp>
#endif

#include "finger_windows.h"
#include "tiff_reader.h"

namespace {

using namespace fptest;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// All 80 impressions must decode as 300 x 300 8-bit images. Where the codec exists, a NORM_INF of
// 0 against OpenCV's decoding means every pixel is equal.
TEST(TiffReader, ReadsEveryTestImage) {
    for (int finger = 101; finger <= 110; ++finger) {
        for (int impression = 1; impression <= 8; ++impression) {
            const cv::Mat image = LoadImpression(finger, impression);
            ASSERT_EQ(image.size(), cv::Size(300, 300)) << finger << "_" << impression;
            ASSERT_EQ(image.type(), CV_8UC1);
#if FP_HAVE_IMGCODECS
            const cv::Mat reference = cv::imread(std::string(FP_TESTDATA_DIR) + "/" + std::to_string(finger) + "_" +
                                                     std::to_string(impression) + ".tif",
                                                 cv::IMREAD_UNCHANGED);
            ASSERT_EQ(cv::norm(image, reference, cv::NORM_INF), 0) << finger << "_" << impression;
#endif
        }
    }
}

TEST(TiffReader, RefusesWhatItCannotRead) {
    const std::vector<uint8_t> good = FileBytes(std::string(FP_TESTDATA_DIR) + "/101_1.tif");
    std::string error;
    ASSERT_FALSE(DecodeTiff8(good, &error).empty());
    // Lengths 0 and 7 fail the header check. Each longer cut must also be refused by one of the
    // later bounds checks.
    for (size_t cut : {size_t{0}, size_t{7}, size_t{100}, good.size() - 1}) {
        const std::vector<uint8_t> shorter(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_TRUE(DecodeTiff8(shorter, &error).empty()) << cut;
    }
    std::vector<uint8_t> bad = good;
    // A wrong first byte spoils the byte-order mark.
    bad[0] = 'X';
    EXPECT_TRUE(DecodeTiff8(bad, &error).empty());
    EXPECT_TRUE(ReadTiff8("/nonexistent.tif", &error).empty());
}

TEST(FingerWindows, PlacesLieInsideTheFingerAndOffsetsShiftTheContent) {
    const cv::Mat image = LoadImpression(103, 2);
    // Every place, at both window sizes, must give a window with at least 99% of its area in the
    // finger mask.
    for (Place place : {Place::Centre, Place::Up, Place::Down, Place::Left, Place::Right}) {
        for (cv::Size size : {kWindowType1, kWindowType8}) {
            WindowSpec spec;
            spec.size = size;
            spec.place = place;
            const Window w = CutWindow(image, spec);
            ASSERT_EQ(w.pixels.size(), size);
            EXPECT_GE(w.foreground, 0.99) << static_cast<int>(place);
        }
    }
    WindowSpec spec;
    const Window a = CutWindow(image, spec);
    // The offset (5, -3) moves the centre 5 right and 3 up. So b's row y + 3 holds a's row y
    // shifted 5 columns, and b's point (10, 10) maps to (15, 7) in a.
    spec.offset = {5, -3};
    const Window b = CutWindow(image, spec);
    EXPECT_EQ(b.centre, a.centre + cv::Point(5, -3));
    // Content at (x, y) of b is at (x + 5, y - 3) of a.
    EXPECT_EQ(cv::norm(b.pixels(cv::Rect(0, 3, 100, 50)), a.pixels(cv::Rect(5, 0, 100, 50)), cv::NORM_INF), 0);
    const cv::Point2d mapped = MapBetween(b, a, {10, 10});
    EXPECT_NEAR(mapped.x, 15, 1e-9);
    EXPECT_NEAR(mapped.y, 7, 1e-9);
}

TEST(FingerWindows, ATurnedWindowMapsBackThroughTheKnownRotation) {
    const cv::Mat image = LoadImpression(105, 1);
    WindowSpec spec;
    spec.size = kWindowType8;
    const Window a = CutWindow(image, spec);
    spec.rotationDegrees = 10;
    // The same spot turned by 10 degrees: b's pixels are compared with a's at the positions
    // MapBetween gives.
    const Window b = CutWindow(image, spec);
    // Pixels of b sampled back from a where a's position is well inside it.
    double error = 0;
    int samples = 0;
    // Samples are taken every 3 pixels, 10 pixels in from b's edge.
    for (int y = 10; y < b.pixels.rows - 10; y += 3) {
        for (int x = 10; x < b.pixels.cols - 10; x += 3) {
            const cv::Point2d p = MapBetween(b, a, {static_cast<double>(x), static_cast<double>(y)});
            // Positions within one pixel of a's edge are skipped, so every bilinear neighbour
            // exists.
            if (p.x < 1 || p.y < 1 || p.x > a.pixels.cols - 2 || p.y > a.pixels.rows - 2) continue;
            cv::Mat patch;
            // getRectSubPix samples one interpolated pixel at the mapped position.
            cv::getRectSubPix(a.pixels, {1, 1}, cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)), patch);
            error += std::abs(patch.at<uint8_t>(0, 0) - b.pixels.at<uint8_t>(y, x));
            ++samples;
        }
    }
    // More than 300 samples must count, so the skipping cannot empty the test; a mean difference
    // below 4 grey levels leaves room for interpolation.
    ASSERT_GT(samples, 300);
    EXPECT_LT(error / samples, 4.0);
    // The centre stays where it was.
    const cv::Point2d centre = MapBetween(b, a, cv::Point2d(b.centre - b.topLeft));
    EXPECT_NEAR(centre.x, a.centre.x - a.topLeft.x, 1e-9);
}

}  // namespace
