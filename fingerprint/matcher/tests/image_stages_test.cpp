// The image stages, each against an independent reference: OpenCV's filters,
// histograms and integral images, the standard library's arctangent and
// selection, and a Hadamard matrix built in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core_mat.h"
#include "image_stages.h"
#include "keypoints.h"
#include "qsee/qsee_test.h"

namespace {

using namespace fpm;

// A CoreMat and its release, for tests.
struct Mat {
    // Owned matrix. The destructor releases it, so FromCv hands the pointer on by exchanging it
    // with null before its local wrapper is destroyed.
    CoreMat* m;
    explicit Mat(CoreMat* made) : m(made) {}
    Mat(int32_t cols, int32_t rows, int32_t code) : m(MatCreatNew(cols, rows, code)) {}
    ~Mat() { MatRelease(m); }
    // Copies are deleted so that two wrappers never release the same matrix.
    Mat(const Mat&) = delete;
    Mat& operator=(const Mat&) = delete;
    // This and the conversion below let a Mat be passed straight to the stage functions that take
    // a CoreMat*.
    CoreMat* operator->() const { return m; }
    operator CoreMat*() const { return m; }
};

// Expects an 8-bit single-channel image. It makes an 8-bit matrix (code 1) of the same size and
// copies image.cols bytes of each row through Row8.
Mat FromCv(const cv::Mat& image) {
    Mat out(image.cols, image.rows, 1);
    for (int y = 0; y < image.rows; ++y) std::copy_n(image.ptr<uint8_t>(y), image.cols, Row8(out.m, y));
    // Mat has no copy or move constructor, so `out` cannot be returned directly. A new prvalue Mat
    // is built in the caller instead, and the exchange leaves `out` holding null when its
    // destructor runs.
    return Mat(std::exchange(out.m, nullptr));
}

// Chooses 16-bit depth when elemCode is 2 and 8-bit otherwise. It copies `step` bytes per row,
// which fills one OpenCV row exactly when step equals the row's width in bytes.
cv::Mat ToCv(const CoreMat* m) {
    cv::Mat out(m->rows, m->cols, m->elemCode == 2 ? CV_16UC1 : CV_8UC1);
    for (int y = 0; y < m->rows; ++y) std::copy_n(m->data + y * m->step, m->step, out.ptr<uint8_t>(y));
    return out;
}

// The upper bound of a uniform fill is exclusive, so 256 or 65536 covers every value of the chosen
// depth. The seed makes every run draw the same image.
cv::Mat RandomImage(int cols, int rows, uint32_t seed, int depth = CV_8UC1) {
    cv::Mat image(rows, cols, depth);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, depth == CV_8UC1 ? 256 : 65536);
    return image;
}

// Ridges of period 9 at an angle, contrast 40 to 220.
cv::Mat Ridges(int cols, int rows, double degrees, double period = 9.0) {
    cv::Mat image(rows, cols, CV_8UC1);
    const double a = degrees * CV_PI / 180.0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // u is the distance along the normal (-sin a, cos a), so the grey level is constant
            // along lines at angle a. At 0 degrees u = y, so whole rows are flat and repeat every
            // 9 rows.
            const double u = -x * std::sin(a) + y * std::cos(a);
            image.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(130 + 90 * std::sin(2 * CV_PI * u / period));
        }
    }
    return image;
}

// The coefficients are fixed point with 65536 as one. OpenCV, fed the same taps scaled to doubles,
// gives an unrounded separable convolution with replicated borders to compare against.
TEST(GaussianBlur, EveryTableKernelAgreesWithSepFilter2D) {
    for (int32_t k = 0; k < kGaussianKernelCount; ++k) {
        const GaussianKernel& kernel = kGaussianKernels[k];
        int32_t sum = 0;
        for (int32_t t = 0; t < kernel.taps; ++t) sum += kernel.coefficients[t];
        // Kernels 6 and 8 are expected to sum one unit short of 65536.
        EXPECT_EQ(sum, (k == 6 || k == 8) ? 65535 : 65536) << "kernel " << k;

        // A different seed for each kernel, and odd sizes, so rows and columns are not symmetric.
        const cv::Mat source = RandomImage(37, 23, 100 + k, CV_16UC1);
        cv::Mat taps(1, kernel.taps, CV_64F);
        for (int32_t t = 0; t < kernel.taps; ++t) taps.at<double>(t) = kernel.coefficients[t] / 65536.0;
        cv::Mat reference;
        cv::sepFilter2D(source, reference, CV_64F, taps, taps, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);

        Mat ours(source.cols, source.rows, 2);
        for (int y = 0; y < source.rows; ++y) std::copy_n(source.ptr<uint16_t>(y), source.cols, Row16(ours, y));
        Mat out(source.cols, source.rows, 2);
        ASSERT_EQ(GaussianBlur(ours, out, k), kOk);
        // The in-place run overwrites `ours` only after `out` has been computed from it, so the
        // loop below can compare the two pixel by pixel.
        ASSERT_EQ(GaussianBlur(ours, ours, k), kOk);  // in place gives the same
        double worst = 0;
        for (int y = 0; y < source.rows; ++y) {
            for (int x = 0; x < source.cols; ++x) {
                ASSERT_EQ(Row16(ours, y)[x], Row16(out, y)[x]);
                worst = std::max(worst, std::abs(Row16(out, y)[x] - reference.at<double>(y, x)));
            }
        }
        // Each of the two passes rounds once.
        EXPECT_LE(worst, 1.0) << "kernel " << k;
    }
    // A destination one column wider, and a kernel index of 11, must both be refused with
    // kErrNull.
    Mat a(4, 4, 2);
    Mat b(5, 4, 2);
    EXPECT_EQ(GaussianBlur(a, b, 0), kErrNull);
    EXPECT_EQ(GaussianBlur(a, a, 11), kErrNull);
}

// The left half holds ridges and the right half is a flat 170. The checks stop 12 pixels either
// side of column 64, beyond the 9-pixel spread of the energy.
TEST(SegmentFinger, RidgesAreForegroundAndAFlatHalfIsNot) {
    cv::Mat image = Ridges(128, 60, 30);
    image(cv::Rect(64, 0, 64, 60)).setTo(170);
    const Mat source = FromCv(image);
    Mat mask(128, 60, 1);
    const int32_t count = SegmentFinger(source, mask, true, 110, 1);
    int32_t ones = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 128; ++x) {
            const uint8_t m = Row8(mask, y)[x];
            ASSERT_TRUE(m == 0 || m == 1);
            ones += m;
            // The energy spreads 2 + 7 pixels (kernels 7 and 8) past the edge of the ridges.
            if (x < 52) {
                EXPECT_EQ(m, 1) << x << "," << y;
            }
            if (x >= 76) {
                EXPECT_EQ(m, 0) << x << "," << y;
            }
        }
    }
    // The return value is the number of foreground pixels written.
    EXPECT_EQ(count, ones);
    // With a null mask and false, the same count is still returned.
    EXPECT_EQ(SegmentFinger(source, nullptr, false, 110, 1), count);
    // For n of 1 and 2, an injected allocation failure must give kErrNoMemory and leave the live
    // block count as it was.
    const int64_t before = qsee_test::Heap().live_blocks;
    for (int64_t n : {1, 2}) {
        qsee_test::FailAllocation(n);
        EXPECT_EQ(SegmentFinger(source, mask, true, 110, 1), kErrNoMemory);
        EXPECT_EQ(qsee_test::Heap().live_blocks, before);
    }
}

// The reference map is a masked cumulative histogram scaled by k = round(65280 / n), shifted right
// by 8 and capped at 255, with level 0 fixed at 0.
TEST(EqualiseForeground, MapsTheMaskedHistogramAsStated) {
    const cv::Mat image = RandomImage(50, 40, 7) / 2 + 40;  // levels 40 to 167
    cv::Mat mask(40, 50, CV_8UC1, cv::Scalar(0));
    cv::circle(mask, {25, 20}, 15, cv::Scalar(1), -1);
    cv::Mat histogram;
    const int size = 256;
    const float range[] = {0, 256};
    const float* ranges = range;
    cv::calcHist(&image, 1, nullptr, mask, histogram, 1, &size, &ranges);
    const double n = cv::countNonZero(mask);
    const Mat source = FromCv(image);
    const Mat maskMat = FromCv(mask);
    Mat out(50, 40, 1);
    ASSERT_EQ(EqualiseForeground(source, out, maskMat), kOk);
    // Rounded division. For example, with n = 700, k = (65280 + 350) / 700 = 93. The full count
    // then maps to 700 × 93 >> 8 = 254, which is why the check below accepts 254.
    const auto k = static_cast<int64_t>((65280 + n / 2) / n);
    std::vector<int> map(256);
    double cumulative = 0;
    for (int v = 0; v < 256; ++v) {
        cumulative += histogram.at<float>(v);
        map[v] = v == 0 ? 0 : static_cast<int>(std::min<int64_t>(255, (static_cast<int64_t>(cumulative) * k) >> 8));
    }
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 50; ++x) ASSERT_EQ(Row8(out, y)[x], map[image.at<uint8_t>(y, x)]);
    }
    // The brightest masked level maps to about 255.
    double brightest = 0;
    // Only masked pixels are searched, so `brightest` is the top level inside the circle.
    cv::minMaxLoc(image, nullptr, &brightest, nullptr, nullptr, mask);
    EXPECT_GE(map[static_cast<int>(brightest)], 254);

    // An empty mask maps everything to 0.
    const Mat empty = FromCv(cv::Mat(40, 50, CV_8UC1, cv::Scalar(0)));
    // With no masked pixel, n is 0, and every output is expected to be 0.
    ASSERT_EQ(EqualiseForeground(source, out, empty), kOk);
    EXPECT_EQ(cv::countNonZero(ToCv(out)), 0);
}

// A masked histogram with `counts` pixels at the given levels.
cv::Mat HistogramImage(const std::vector<std::pair<int, int>>& counts) {
    std::vector<uint8_t> pixels;
    for (const auto& [level, count] : counts) pixels.insert(pixels.end(), count, static_cast<uint8_t>(level));
    // The vector constructor gives a single column. Reshaping to one row keeps one channel and
    // lays the pixels out along x.
    return cv::Mat(pixels, true).reshape(1, 1);
}

TEST(Binarise, FixedAndAdaptiveLevels) {
    // Uniform 200 with the fixed level: no pixel is above it.
    const Mat flat = FromCv(cv::Mat(10, 13, CV_8UC1, cv::Scalar(200)));
    CoreMat* bits = nullptr;
    // A null mask with the fixed level.
    ASSERT_EQ(Binarise(flat, nullptr, &bits, false), kOk);
    EXPECT_EQ(bits->elemCode, kBitElements);
    // One bit per pixel, rounded up to whole bytes: 130 pixels take 17 bytes.
    EXPECT_EQ(bits->size, (13 * 10 + 7) / 8);
    for (int i = 0; i < bits->size; ++i) EXPECT_EQ(bits->data[i], 0);

    // An empty mask: the target is 0, reached at level 0.
    const Mat ramp = FromCv(HistogramImage({{0, 3}, {5, 4}, {201, 6}}));
    const Mat none = FromCv(cv::Mat(1, 13, CV_8UC1, cv::Scalar(0)));
    EXPECT_EQ(BinariseThreshold(ramp, none, true), 0);
    ASSERT_EQ(Binarise(ramp, none, &bits, true), kOk);
    // Only pixels above level 0 are set, which here means from x = 3 onward.
    for (int x = 0; x < 13; ++x) EXPECT_EQ(GetBit(bits, x, 0), x >= 3) << x;
    MatFree(&bits);

    struct Case {
        std::vector<std::pair<int, int>> histogram;
        int32_t level;
    };
    // 100 masked pixels: the target is (100 x 205 + 128) >> 8 = 80 pixels.
    const Case cases[] = {
        {{{10, 50}, {20, 29}, {30, 21}}, 29},  // reached at 30 (100); 79 below: 1 vs 20, lowered
        {{{10, 50}, {20, 25}, {30, 25}}, 29},  // 75 below: 5 vs 20, lowered
        {{{10, 50}, {29, 10}, {30, 40}}, 30},  // 60 below: 20 vs 20 is not strictly nearer
        {{{10, 50}, {30, 10}, {31, 40}}, 31},  // the same one level up
        {{{10, 50}, {30, 11}, {31, 39}}, 30},  // 61 below: 19 vs 20, lowered
        {{{10, 70}, {30, 30}}, 29},            // lowered to a level that holds no pixel
        {{{10, 80}, {90, 20}}, 10},            // reached exactly
        {{{0, 90}, {90, 10}}, 0},              // reached at level 0: nothing below it
    };
    for (const Case& c : cases) {
        const cv::Mat image = HistogramImage(c.histogram);
        const Mat m = FromCv(image);
        // An all-ones mask, so each case counts all 100 pixels.
        const Mat all = FromCv(cv::Mat(image.size(), CV_8UC1, cv::Scalar(1)));
        EXPECT_EQ(BinariseThreshold(m, all, true), c.level) << "second level " << c.histogram[1].first;
    }
}

TEST(BlockMask, HalfOfABlockIsForegroundAndExpansionInvertsIt) {
    // A 4 x 4 block with 8 set pixels is foreground; with 7 it is not.
    for (const auto& [set, expected] : {std::pair{8, true}, std::pair{7, false}, std::pair{16, true}}) {
        cv::Mat mask(4, 8, CV_8UC1, cv::Scalar(0));
        for (int i = 0; i < set; ++i) mask.at<uint8_t>(i / 4, i % 4) = 1;
        uint8_t blocks[kBlockMaskBytes];
        ASSERT_EQ(BlockMaskFromPixels(FromCv(mask), blocks), kOk);
        EXPECT_EQ(blocks[0] & 1, expected ? 1 : 0) << set;
        // The second block in the image has no pixel set.
        EXPECT_EQ(blocks[0] & 2, 0);
        EXPECT_EQ(blocks[0] & 0xFC, 0xFC);  // past the image: left set
        // Bytes past the first are expected to be fully set, like the unused bits of byte 0.
        for (int i = 1; i < kBlockMaskBytes; ++i) ASSERT_EQ(blocks[i], 0xFF);
    }
    // Narrow last blocks: widths 108 (27 blocks) and 102 (25 blocks and one 2 wide).
    for (int cols : {108, 102}) {
        cv::Mat mask(88, cols, CV_8UC1, cv::Scalar(0));
        // The block count rounds up to cover a partial last column.
        const int across = (cols + 3) / 4;
        // The last block column: half of its pixels set, then one fewer.
        const int lastWidth = cols - (across - 1) * 4;
        mask(cv::Rect(cols - lastWidth, 0, lastWidth, 2)).setTo(1);      // block row 0: exactly half
        mask(cv::Rect(cols - lastWidth, 4, lastWidth, 2)).setTo(1);      // block row 1: half less one
        mask.at<uint8_t>(5, cols - 1) = 0;
        uint8_t blocks[kBlockMaskBytes];
        ASSERT_EQ(BlockMaskFromPixels(FromCv(mask), blocks), kOk);
        // Blocks are numbered row by row, `across` per row, with bit b stored least significant
        // first in byte b >> 3.
        auto bit = [&](int b) { return (blocks[b >> 3] >> (b & 7)) & 1; };
        EXPECT_EQ(bit(across - 1), 1) << cols;
        // The second block row has lost one pixel, so it falls below half.
        EXPECT_EQ(bit(2 * across - 1), 0) << cols;
        // The block before the last has nothing set.
        EXPECT_EQ(bit(across - 2), 0) << cols;
    }
    // Random block patterns on block-aligned sizes come back whole, at both resolutions.
    std::mt19937 rng(5);
    // Sizes divisible by 4, so every block is whole and the round trip can be exact. For example,
    // 128 by 60 uses 32 × 15 = 480 bits.
    for (const auto& [cols, rows] : {std::pair{128, 60}, std::pair{104, 88}, std::pair{120, 64}}) {
        uint8_t blocks[kBlockMaskBytes];
        for (uint8_t& b : blocks) b = static_cast<uint8_t>(rng());
        const int used = (cols / 4) * (rows / 4);
        // Bits past the used blocks are set, because that is what BlockMaskFromPixels writes
        // there, so memcmp can compare every byte.
        for (int i = used; i < kBlockMaskBytes * 8; ++i) {
            blocks[i >> 3] = static_cast<uint8_t>(blocks[i >> 3] | (1 << (i & 7)));
        }
        Mat full(ExpandBlockMask(blocks, false, rows, cols));
        ASSERT_NE(full.m, nullptr);
        EXPECT_EQ(full->cols, cols);
        uint8_t again[kBlockMaskBytes];
        ASSERT_EQ(BlockMaskFromPixels(full, again), kOk);
        EXPECT_EQ(std::memcmp(blocks, again, kBlockMaskBytes), 0) << cols;
        Mat half(ExpandBlockMask(blocks, true, rows, cols));
        ASSERT_NE(half.m, nullptr);
        EXPECT_EQ(half->cols, cols / 2);
        EXPECT_EQ(half->rows, rows / 2);
        for (int y = 0; y < half->rows; ++y) {
            // The half-resolution mask must equal the full one sampled at even rows and columns.
            for (int x = 0; x < half->cols; ++x) ASSERT_EQ(Row8(half, y)[x], Row8(full, 2 * y)[2 * x]);
        }
    }
}

// The direction bin of every pixel by OpenCV's Sobel and integral image and
// the standard arctangent; `edge` marks pixels within 0.2 degree of a bin edge.
void ReferenceBins(const cv::Mat& image, cv::Mat* bins, cv::Mat* edge) {
    cv::Mat sx;
    cv::Mat sy;
    cv::Sobel(image, sx, CV_64F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(image, sy, CV_64F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Mat sumXY;
    cv::Mat sumXX;
    // The integral images have one more row and column than the image, so the window below uses
    // exclusive corners y1 and x1. The window is 13 by 13 around the pixel and is clipped at the
    // borders.
    cv::integral(2 * sx.mul(sy), sumXY, CV_64F);
    cv::integral(sx.mul(sx) - sy.mul(sy), sumXX, CV_64F);
    *bins = cv::Mat(image.size(), CV_8UC1);
    *edge = cv::Mat(image.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const int x0 = std::max(0, x - 6), x1 = std::min(image.cols, x + 7);
            const int y0 = std::max(0, y - 6), y1 = std::min(image.rows, y + 7);
            auto window = [&](const cv::Mat& s) {
                return s.at<double>(y1, x1) - s.at<double>(y0, x1) - s.at<double>(y1, x0) + s.at<double>(y0, x0);
            };
            // atan2 gives an angle in [-π, π]. Folding negatives up to [0, 2π) and halving with
            // the 90/π factor puts g in degrees from 0 to 180.
            double angle = std::atan2(window(sumXX), window(sumXY));
            if (angle < 0) angle += 2 * CV_PI;
            const double g = angle * 90.0 / CV_PI;  // 0 to 180
            double direction = g > 135 ? 315 - g : 135 - g;
            // The bin uses floor(g), while `direction` stays continuous and is used only for the
            // edge test.
            const int d = static_cast<int>(std::floor(g)) > 135 ? 315 - static_cast<int>(std::floor(g))
                                                                : 135 - static_cast<int>(std::floor(g));
            // Directions from 8 to 172 fall into bins of 15 numbered from 1; the rest go to bin 0.
            // For example, g = 90 gives d = 45 and bin (45 − 8) / 15 + 1 = 3.
            bins->at<uint8_t>(y, x) = static_cast<uint8_t>(d >= 8 && d <= 172 ? (d - 8) / 15 + 1 : 0);
            // Edges of g's integer steps and of the bins (multiples of 15 from 8).
            const double frac = g - std::floor(g);
            // toBin is how far `direction` lies past the last edge of the form 8 + 15k. Values
            // under 1 or over 14 are flagged, as is g within 0.02 of an integer.
            const double toBin = std::fmod(std::abs(direction - 8.0) + 15.0, 15.0);
            if (frac < 0.02 || frac > 0.98 || toBin < 1.0 || toBin > 14.0) edge->at<uint8_t>(y, x) = 1;
        }
    }
}

TEST(EnhanceImage, DirectionBinsAgreeWithOpenCvAndTheStandardArctangent) {
    std::vector<cv::Mat> images;
    for (double degrees : {0.0, 20.0, 47.0, 95.0, 133.0, 170.0}) images.push_back(Ridges(128, 60, degrees));
    images.push_back(RandomImage(108, 88, 3));
    cv::Mat curved(88, 108, CV_8UC1);
    for (int y = 0; y < 88; ++y) {
        for (int x = 0; x < 108; ++x) {
            const double r = std::hypot(x - 40, y - 30);
            curved.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(128 + 100 * std::sin(r * 0.7));
        }
    }
    images.push_back(curved);
    // The largest image at full contrast: its summed-area tables pass 32 bits.
    cv::Mat stripes(76, 255, CV_8UC1);
    for (int x = 0; x < 255; ++x) stripes.col(x).setTo(x % 4 < 2 ? 0 : 255);
    images.push_back(stripes);
    // Each image must agree with the reference except at flagged pixels, and on at most 1% of its
    // pixels: 76 for a 128 by 60 image.
    for (const cv::Mat& image : images) {
        cv::Mat expected;
        cv::Mat edge;
        ReferenceBins(image, &expected, &edge);
        const Mat source = FromCv(image);
        std::vector<uint8_t> bins(static_cast<size_t>(image.total()));
        ASSERT_EQ(RidgeDirectionBins(source, bins.data()), kOk);
        int differ = 0;
        for (int y = 0; y < image.rows; ++y) {
            for (int x = 0; x < image.cols; ++x) {
                if (bins[y * image.cols + x] == expected.at<uint8_t>(y, x)) continue;
                ++differ;
                EXPECT_EQ(edge.at<uint8_t>(y, x), 1) << "away from a bin edge at " << x << "," << y;
            }
        }
        EXPECT_LE(differ, static_cast<int>(image.total() / 100));

        // The output: the weighted mean of the seven taps of each pixel's line.
        Mat enhanced(EnhanceImage(source));
        ASSERT_NE(enhanced.m, nullptr);
        const int weights[7] = {1, 2, 4, 8, 4, 2, 1};
        for (int y = 0; y < image.rows; ++y) {
            for (int x = 0; x < image.cols; ++x) {
                // The line comes from the stage's own bin, not the reference. Taps off the image
                // are skipped and the weights renormalised: losing the taps weighted 1, 2 and 4
                // leaves 22 − 7 = 15 as the divisor, and integer division floors.
                const LineTap* line = kEnhanceLines[bins[y * image.cols + x]];
                int sum = 0, weight = 0;
                for (int t = 0; t < 7; ++t) {
                    const cv::Point p(x + line[t].dx, y + line[t].dy);
                    if (!cv::Rect(0, 0, image.cols, image.rows).contains(p)) continue;
                    sum += weights[t] * image.at<uint8_t>(p);
                    weight += weights[t];
                }
                ASSERT_EQ(Row8(enhanced, y)[x], sum / weight);
            }
        }
    }
    // Ridges running at 47 degrees from the x axis towards increasing rows
    // (the gradient at 137): bin 3, which holds 38 to 52 degrees.
    cv::Mat expected;
    cv::Mat edge;
    // images[2] holds the 47-degree ridges, and (64, 30) lies well inside the image.
    ReferenceBins(images[2], &expected, &edge);
    EXPECT_EQ(expected.at<uint8_t>(30, 64), 3);
}

TEST(EnhanceImage, EveryFailedAllocationGivesNullAndLeavesNothing) {
    const Mat source = FromCv(Ridges(60, 40, 10));
    const int64_t before = qsee_test::Heap().live_blocks;
    // Failing each of the first three allocations in turn must give null and leave no block
    // behind.
    for (int64_t n = 1; n <= 3; ++n) {
        qsee_test::FailAllocation(n);
        EXPECT_EQ(EnhanceImage(source), nullptr);
        EXPECT_EQ(qsee_test::Heap().live_blocks, before);
    }
}

// The Sylvester matrix by doubling: H(r + n, c) = H(r, c + n) = H(r, c),
// H(r + n, c + n) = -H(r, c).
std::vector<std::vector<int>> Sylvester(int size) {
    // size must be a power of two; otherwise r + n runs past the end. Size 2 gives [[1, 1], [1,
    // −1]].
    std::vector<std::vector<int>> h(size, std::vector<int>(size));
    h[0][0] = 1;
    for (int n = 1; n < size; n *= 2) {
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                h[r + n][c] = h[r][c];
                h[r][c + n] = h[r][c];
                h[r + n][c + n] = -h[r][c];
            }
        }
    }
    return h;
}

TEST(Descriptor, ValuesAreClippedAtAFifthOfTheirNormAndRooted) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 100; ++trial) {
        // Up to the largest values the gathering gives: their squares pass 32
        // bits one by one, and 64 bits never.
        const uint32_t top = trial % 2 == 0 ? 5000u : kValueLimit;
        uint32_t values[kDescriptorValues];
        for (uint32_t& v : values) v = rng() % (top + 1);
        // The second trial puts every value at the limit, the largest sum of squares.
        if (trial == 1) std::fill(values, values + kDescriptorValues, kValueLimit);
        long double squares = 0;
        for (uint32_t v : values) squares += static_cast<long double>(v) * v;
        const auto norm = static_cast<uint64_t>(std::floor(std::sqrt(squares)));
        // 13107 / 65536 is just under 1/5. A norm of 1000 clips at 13107000 >> 16 = 199, not 200.
        const uint64_t clip = (norm * 13107u) >> 16;
        uint16_t out[kDescriptorValues];
        RootValues(values, out);
        for (int i = 0; i < kDescriptorValues; ++i) {
            // Each value is clipped to the bound, then its floor square root is taken.
            const uint64_t clipped = std::min<uint64_t>(values[i], clip);
            ASSERT_EQ(out[i], static_cast<uint16_t>(std::floor(std::sqrt(static_cast<long double>(clipped)))))
                << trial << " value " << i;
        }
    }
}

TEST(Descriptor, HadamardBitsAgreeWithASylvesterMatrixAndMedianBitsWithSelection) {
    const auto h = Sylvester(kDescriptorValues);
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        // Small values, and values large enough for the sums to wrap in 16 bits.
        const int top = trial < 100 ? 200 : 2000;
        uint16_t values[kDescriptorValues];
        // Values up to 2000 can make row sums pass 32767, so the check follows the wrapped 16-bit
        // sum.
        for (uint16_t& v : values) v = static_cast<uint16_t>(rng() % top);
        uint32_t words[4];
        HadamardBits(values, words);
        for (int r = 0; r < kDescriptorValues; ++r) {
            int64_t sum = 0;
            for (int c = 0; c < kDescriptorValues; ++c) sum += h[r][c] * values[c];
            const auto wrapped = static_cast<int16_t>(static_cast<uint16_t>(sum & 0xFFFF));
            // Bit r lives in words[r / 32] at position r % 32. It is set only when the wrapped sum
            // is strictly positive, so zero gives 0.
            ASSERT_EQ((words[r / 32] >> (r % 32)) & 1u, wrapped > 0 ? 1u : 0u) << trial << " row " << r;
        }

        std::vector<uint16_t> sorted(values, values + kDescriptorValues);
        // nth_element places the value of rank 64 at index 63, which serves as the median for both
        // bit counts.
        std::nth_element(sorted.begin(), sorted.begin() + 63, sorted.end());
        for (const auto& [count, stride] : {std::pair{64, 2}, std::pair{32, 4}}) {
            uint32_t median[2] = {};
            MedianBits(values, count, stride, median);
            for (int k = 0; k < count; ++k) {
                // Bit k compares values[k × stride + 1]. With 32 bits and stride 4 that reads
                // indices 1, 5 and on up to 125. Ties give 0.
                ASSERT_EQ((median[k / 32] >> (k % 32)) & 1u, values[k * stride + 1] > sorted[63] ? 1u : 0u);
            }
        }
        uint8_t descriptor[kDescriptorBytes];
        DescriptorFromValues(values, 32, 4, descriptor);
        // The descriptor starts with the Hadamard words, least significant byte first, so byte 15
        // is the top byte of words[3].
        EXPECT_EQ(descriptor[0], words[0] & 0xFF);
        EXPECT_EQ(descriptor[15], words[3] >> 24);
        // With 32 median bits, bytes 20 to 23 are expected to be zero.
        for (int i = 20; i < 24; ++i) EXPECT_EQ(descriptor[i], 0);
    }
}

}  // namespace
