// Flat-field pixel statistics: the edge cases of the routine, and random frame
// sets against a reference built here on OpenCV (per-pixel mean and
// deviation, Sobel with replicated border, cross-shaped dilate and erode,
// box filters for the window counts, planes by cv::solve).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "flat_field_stats.h"
#include "qsee/qsee_test.h"

namespace {

using Frames = std::vector<cv::Mat>;  // CV_16U, H x W

// The input holds pointers into the Mats' own pixel data, so the frames must outlive the call. The
// size is taken from base[0], so base must not be empty. The result code is reported only when rc
// is given.
PiexlTestOutput Measure(const Frames& base, const Frames& flat, int32_t* rc = nullptr) {
    std::vector<const uint16_t*> b, f;
    for (const auto& m : base) b.push_back(m.ptr<uint16_t>());
    for (const auto& m : flat) f.push_back(m.ptr<uint16_t>());
    const PiexlTestInput in{b.data(), f.data(), static_cast<int32_t>(b.size()), static_cast<int32_t>(f.size())};
    const PiexlTestSize size{base[0].rows, base[0].cols};
    PiexlTestOutput out{};
    const int32_t result = PiexlTest(&in, &out, &size);
    if (rc != nullptr) *rc = result;
    return out;
}

// Truncation towards zero of a non-negative value, NaN giving 0.
double TruncRef(double v) { return v > 0 ? std::floor(v) : 0.0; }

// Each element goes through TruncRef: 2.7 becomes 2, while -1.5 and NaN become 0.
cv::Mat FloorMat(const cv::Mat& m) {  // CV_64F in and out
    cv::Mat out = m.clone();
    out.forEach<double>([](double& v, const int*) { v = TruncRef(v); });
    return out;
}

// Cluster detection on `image` (CV_64F, its centre pixel changed in place).
cv::Mat ClustersRef(cv::Mat& image, double t) {
    const int h = image.rows, w = image.cols;
    // The pixel just above and left of the centre is the one used, (33, 58) for a 68 x 118 image.
    // It is replaced by the floored mean of its four neighbours before any gradient is taken.
    const int cr = h / 2 - 1, cc = w / 2 - 1;
    image.at<double>(cr, cc) = std::floor((image.at<double>(cr - 1, cc) + image.at<double>(cr + 1, cc) +
                                           image.at<double>(cr, cc - 1) + image.at<double>(cr, cc + 1)) / 4);
    cv::Mat dx, dy, mag;
    cv::Sobel(image, dx, CV_64F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(image, dy, CV_64F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::magnitude(dx, dy, mag);
    mag = FloorMat(mag);
    const double total = cv::sum(mag)[0];
    // Edges are pixels whose floored gradient exceeds three times the image's mean gradient;
    // multiplying by h * w avoids a division.
    cv::Mat edges = mag * static_cast<double>(h * w) > 3 * total;  // 255 where set
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    cv::Mat region;
    cv::dilate(edges, region, cross, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    // One dilation followed by two erosions with the 3 x 3 cross, so the region ends up thinner
    // than the edge set.
    cv::erode(region, region, cross, cv::Point(-1, -1), 2, cv::BORDER_REPLICATE);
    // Dividing the 0/255 mask gives 0/1, so the unnormalised 5 x 5 box sum below counts region
    // pixels, with zeros beyond the border.
    cv::Mat ones = region / 255;
    cv::Mat counts;
    cv::boxFilter(ones, counts, CV_32S, cv::Size(5, 5), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    cv::Mat marks = cv::Mat::zeros(h, w, CV_8U);
    double largest = 0;
    // When the region is empty, largest stays 0. Fewer than 5 region pixels in every window means
    // no marks at all.
    if (cv::countNonZero(region) > 0) cv::minMaxLoc(counts, nullptr, &largest, nullptr, nullptr, region);
    if (largest < 5) return marks;
    const int inside = cv::countNonZero(region);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty side gives NaN, and any comparison with NaN is false, so that side marks nothing.
    const double fg = inside > 0 ? cv::mean(image, region)[0] : nan;
    const double bg = inside < h * w ? cv::mean(image, ~region)[0] : nan;
    // Only centres at least 2 from every edge, inside the region and with more than 3 region
    // pixels in their window, mark their 5 x 5 neighbours. For example, with bg 100, fg 130 and t
    // 0.1, v = 130 gives a/bg = 0.3 ≥ 0.15 and b/fg = 0 < 0.025, so it is marked.
    for (int r = 2; r <= h - 3; ++r) {
        for (int c = 2; c <= w - 3; ++c) {
            if (region.at<uint8_t>(r, c) == 0 || counts.at<int>(r, c) <= 3) continue;
            for (int rr = r - 2; rr <= r + 2; ++rr) {
                for (int c2 = c - 2; c2 <= c + 2; ++c2) {
                    const double v = image.at<double>(rr, c2);
                    const double a = TruncRef(std::fabs(v - bg)), b = TruncRef(std::fabs(v - fg));
                    if (a / bg >= t + 0.05 && b / fg < 0.025) marks.at<uint8_t>(rr, c2) = 1;
                }
            }
        }
    }
    return marks;
}

double LargestTopLeftWindow(const cv::Mat& flags) {
    cv::Mat counts;
    // Anchor (0, 0) makes entry (r, c) the sum of rows r..r+4 and columns c..c+4. Windows running
    // past the bottom or right edge count zeros there.
    cv::boxFilter(flags, counts, CV_32S, cv::Size(5, 5), cv::Point(0, 0), false, cv::BORDER_CONSTANT);
    double largest = 0;
    cv::minMaxLoc(counts, nullptr, &largest);
    return largest;
}

// Fits z = p0 + p1·(i+1) + p2·(j+1) with 1-based rows and columns by SVD least squares, and
// returns the plane's angle to the horizontal in degrees. For example, p1 = 1 and p2 = 0 give
// acos(1/√2) = 45. z must be CV_32F.
double TiltRef(const cv::Mat& z) {
    cv::Mat a(z.rows * z.cols, 3, CV_64F), v(z.rows * z.cols, 1, CV_64F), p;
    for (int i = 0; i < z.rows; ++i) {
        for (int j = 0; j < z.cols; ++j) {
            const int k = i * z.cols + j;
            a.at<double>(k, 0) = 1;
            a.at<double>(k, 1) = i + 1;
            a.at<double>(k, 2) = j + 1;
            v.at<double>(k) = z.at<float>(i, j);
        }
    }
    cv::solve(a, v, p, cv::DECOMP_SVD);
    const double p1 = p.at<double>(1), p2 = p.at<double>(2);
    return std::acos(1 / std::sqrt(p1 * p1 + 1 + p2 * p2)) * 180 / 3.14159265359;
}

PiexlTestOutput Reference(const Frames& base, const Frames& flat) {
    const int h = base[0].rows, w = base[0].cols;
    const double n = static_cast<double>(h) * w;
    cv::Mat base_sum = cv::Mat::zeros(h, w, CV_64F);
    for (const auto& f : base) cv::accumulate(f, base_sum);
    // The base is the per-pixel mean of the base frames, truncated. The flat differences are taken
    // against that truncated value, and their mean and population deviation are kept per pixel.
    // Variance is clamped at 0 against rounding.
    const cv::Mat base_trunc = FloorMat(base_sum / static_cast<double>(base.size()));
    cv::Mat d_sum = cv::Mat::zeros(h, w, CV_64F), d2_sum = cv::Mat::zeros(h, w, CV_64F);
    for (const auto& f : flat) {
        cv::Mat f64, d;
        f.convertTo(f64, CV_64F);
        cv::absdiff(f64, base_trunc, d);
        cv::accumulate(d, d_sum);
        cv::accumulateSquare(d, d2_sum);
    }
    const double k = static_cast<double>(flat.size());
    const cv::Mat mean = d_sum / k;
    cv::Mat variance = d2_sum / k - mean.mul(mean), sigma;
    cv::sqrt(cv::max(variance, 0.0), sigma);
    const cv::Mat diff = FloorMat(mean);

    PiexlTestOutput out{};
    const double diff_total = cv::sum(diff)[0];
    // The average difference is the summed truncated means divided by the pixel count in integer
    // arithmetic. Noise is the mean of 6σ.
    out.m_avgDiffVal = static_cast<uint16_t>(static_cast<uint64_t>(diff_total) / static_cast<uint64_t>(n));
    out.m_noise = cv::sum(sigma * 6.0)[0] / n;

    // Steps, as the definition gives them (single-precision difference).
    const double m = diff_total / n;
    cv::Mat steps = cv::Mat::zeros(h, w, CV_64F);
    // Each horizontal and vertical neighbour pair charges trunc(100·|a−b| / m), capped at 65535,
    // to whichever of the two lies farther from the mean m. Each pixel keeps its largest charge.
    auto charge = [&](int ra, int ca, int rb, int cb) {
        const double a = diff.at<double>(ra, ca), b = diff.at<double>(rb, cb);
        const float delta = static_cast<float>(std::fabs(a - b));
        const double step = std::min(TruncRef(static_cast<double>(delta * 100.0f) / m), 65535.0);
        double& at = std::fabs(a - m) > std::fabs(b - m) ? steps.at<double>(ra, ca) : steps.at<double>(rb, cb);
        at = std::max(at, step);
    };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c + 1 < w; ++c) charge(r, c, r, c + 1);
    for (int r = 0; r + 1 < h; ++r)
        for (int c = 0; c < w; ++c) charge(r, c, r + 1, c);
    // Comparisons give 0/255, so dividing yields 0/1 flags. Steps above 10 are bad and small,
    // steps above 20 are big, and cluster marks are ORed in at threshold 0.1 for bad and small and
    // 0.2 for big.
    cv::Mat bad = (steps > 10) / 255, small = bad.clone(), big = (steps > 20) / 255;
    cv::Mat copy = diff.clone();
    // ClustersRef rewrites the centre pixel of copy each time, but from unchanged neighbours, so
    // the later calls see the same value.
    bad |= ClustersRef(copy, 0.1);
    small |= ClustersRef(copy, 0.1);
    big |= ClustersRef(copy, 0.2);
    out.m_badPixelNum = static_cast<uint32_t>(cv::countNonZero(bad));
    out.m_localsmallbadpixelNum = static_cast<uint32_t>(LargestTopLeftWindow(small));
    out.m_localbigbadpixelNum = static_cast<uint32_t>(LargestTopLeftWindow(big));

    // A column from 2 to w−3, or a row from 1 to h−2, is a bad line when more than a third of its
    // length has steps above 6. For h = 68, that means 23 or more pixels in a column.
    cv::Mat over = (steps > 6) / 255, per_column, per_row;
    cv::reduce(over, per_column, 0, cv::REDUCE_SUM, CV_32S);
    cv::reduce(over, per_row, 1, cv::REDUCE_SUM, CV_32S);
    bool bad_line = false;
    for (int c = 2; c <= w - 3; ++c) bad_line |= per_column.at<int>(0, c) > h / 3;
    for (int r = 1; r <= h - 2; ++r) bad_line |= per_row.at<int>(r, 0) > w / 3;
    out.m_isBadLine = bad_line ? 1 : 0;

    cv::Mat window_sum, window_count;
    cv::boxFilter(diff, window_sum, CV_64F, cv::Size(11, 11), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    // Dividing by the windowed count of ones makes wm the mean over in-image pixels only. A corner
    // window, for example, holds 6 × 6 = 36 pixels.
    cv::boxFilter(cv::Mat::ones(h, w, CV_64F), window_count, CV_64F, cv::Size(11, 11), cv::Point(-1, -1), false,
                  cv::BORDER_CONSTANT);
    cv::Mat smooth = diff.clone();
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const float wm = static_cast<float>(window_sum.at<double>(r, c)) / static_cast<float>(window_count.at<double>(r, c));
            const float v = static_cast<float>(diff.at<double>(r, c));
            // A pixel is kept unless it differs from its window mean by more than 10%, written
            // with ! so that a NaN mean also keeps it. A replaced pixel takes the truncated mean
            // of the window pixels within 10%, or the truncated window mean when there are none.
            if (!(std::fabs(wm - v) > 0.1f * wm)) continue;
            double kept = 0, count = 0;
            for (int rr = std::max(0, r - 5); rr <= std::min(h - 1, r + 5); ++rr) {
                for (int c2 = std::max(0, c - 5); c2 <= std::min(w - 1, c + 5); ++c2) {
                    const double p = diff.at<double>(rr, c2);
                    if (std::fabs(wm - static_cast<float>(p)) < 0.1f * wm) {
                        kept += p;
                        ++count;
                    }
                }
            }
            smooth.at<double>(r, c) = count > 0 ? TruncRef(kept / count) : TruncRef(wm);
        }
    }
    cv::Mat z;
    smooth.convertTo(z, CV_32F);
    const float smooth_mean = static_cast<float>(cv::sum(smooth)[0]) / static_cast<float>(n);
    // Heights are divided by the smoothed mean, computed in float, before the global tilt is
    // fitted.
    z /= smooth_mean;
    out.m_allTiltAngle = static_cast<float>(TiltRef(z));
    double largest = 0;
    for (int u = 0; u < 3; ++u)
        for (int v = 0; v < 3; ++v)
            largest = std::max(largest, TiltRef(z(cv::Rect(v * (w / 3), u * (h / 3), w / 3, h / 3))));
    out.m_blockTiltAngleMax = static_cast<float>(largest);
    return out;
}

Frames Constant(int h, int w, int k, uint16_t value) {
    Frames f;
    for (int i = 0; i < k; ++i) f.push_back(cv::Mat(h, w, CV_16U, cv::Scalar(value)));
    return f;
}

// Base frames at 1000 and flat frames at 1000 + D: the mean difference is D.
void FromDifference(const cv::Mat& d, Frames* base, Frames* flat) {
    *base = Constant(d.rows, d.cols, 3, 1000);
    cv::Mat f;
    // Alpha 1 and beta 1000 make each flat pixel d + 1000, saturating at the uint16 maximum.
    d.convertTo(f, CV_16U, 1, 1000);
    *flat = Frames{f, f.clone(), f.clone()};
}

// Base and flat frames are the same integer frames, so the truncated base equals each flat frame
// and every difference and deviation is zero.
TEST(FlatField, IdenticalFramesGiveNothing) {
    cv::Mat frame(68, 118, CV_16U);
    cv::randu(frame, 1900, 2100);
    const Frames frames(4, frame);
    const PiexlTestOutput out = Measure(frames, frames);
    EXPECT_EQ(out.m_avgDiffVal, 0);
    EXPECT_EQ(out.m_noise, 0.0);
    EXPECT_EQ(out.m_badPixelNum, 0u);
    EXPECT_EQ(out.m_localsmallbadpixelNum, 0u);
    EXPECT_EQ(out.m_localbigbadpixelNum, 0u);
    EXPECT_EQ(out.m_isBadLine, 0);
}

// With one 120 among 8024 pixels of 100, m is about 100.0025. Each neighbour charges trunc(2000 /
// 100.0025) = 19 to the raised pixel, which is above 10 but not above 20. A pixel in the last
// column has three neighbours and is still counted once.
TEST(FlatField, OneRaisedPixelIsBadAndSmallButNotBig) {
    for (cv::Point at : {cv::Point(50, 30), cv::Point(117, 30)}) {  // interior, and in the last column
        cv::Mat d(68, 118, CV_16U, cv::Scalar(100));
        d.at<uint16_t>(at) = 120;
        Frames base, flat;
        FromDifference(d, &base, &flat);
        const PiexlTestOutput out = Measure(base, flat);
        EXPECT_EQ(out.m_avgDiffVal, 100);
        EXPECT_EQ(out.m_badPixelNum, 1u) << at;
        EXPECT_EQ(out.m_localsmallbadpixelNum, 1u) << at;
        EXPECT_EQ(out.m_localbigbadpixelNum, 0u) << at;
        EXPECT_EQ(out.m_isBadLine, 0);
    }
}

// Raising only the last two rows and the last column tilts the whole-image plane but leaves every
// block flat.
TEST(FlatField, BlocksLeaveTheLastRowsAndColumnOut) {
    cv::Mat d(68, 118, CV_16U, cv::Scalar(100));
    d.rowRange(66, 68).setTo(105);
    d.col(117).setTo(105);
    Frames base, flat;
    FromDifference(d, &base, &flat);
    const PiexlTestOutput out = Measure(base, flat);
    EXPECT_LT(out.m_blockTiltAngleMax, 1e-4f);
    EXPECT_GT(out.m_allTiltAngle, 1e-3f);
}

// A zero base count, a null output, a null size and a null frame list are each refused. Failing
// the nth allocation for n from 1 to 13 also fails the call, with no heap block left live, and the
// failure is logged.
TEST(FlatField, RefusedInputs) {
    const Frames base = Constant(68, 118, 2, 1000);
    const uint16_t* frames[2] = {base[0].ptr<uint16_t>(), base[1].ptr<uint16_t>()};
    const PiexlTestSize size{68, 118};
    PiexlTestOutput out{};
    const PiexlTestInput none{frames, frames, 0, 2};
    EXPECT_EQ(PiexlTest(&none, &out, &size), -1);
    const PiexlTestInput ok{frames, frames, 2, 2};
    EXPECT_EQ(PiexlTest(&ok, nullptr, &size), -1);
    EXPECT_EQ(PiexlTest(&ok, &out, nullptr), -1);
    const PiexlTestInput no_list{nullptr, frames, 2, 2};
    EXPECT_EQ(PiexlTest(&no_list, &out, &size), -1);
    for (int64_t n = 1; n <= 13; ++n) {
        qsee_test::FailAllocation(n);
        EXPECT_EQ(PiexlTest(&ok, &out, &size), -1) << n;
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0) << n;
    }
    EXPECT_TRUE(qsee_test::Logged("\"pz_Malloc failed.\""));
    qsee_test::FailAllocation(0);
    EXPECT_EQ(PiexlTest(&ok, &out, &size), 0);
}

// Odd trials are 96 x 96 and the others 68 x 118, with 3 to 6 frames each. The flat object is a
// tilted level plus six raised pixels, one lowered 4 x 4 square and, on trials 0, 3 and 6, a
// raised column, all under Gaussian noise with σ 4. Counts must match exactly, noise to 1e-9
// relative, and angles to 1e-3 degrees.
TEST(FlatField, RandomFrameSetsAgreeWithTheReference) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 8; ++trial) {
        const bool square = trial % 2 == 1;
        const int h = square ? 96 : 68, w = square ? 96 : 118;
        const int k = 3 + trial % 4;
        cv::Mat pattern(h, w, CV_32F);
        cv::randu(pattern, 1900, 2300);
        // The flat object: a tilted level with defects.
        cv::Mat object(h, w, CV_32F);
        const float gx = static_cast<float>(rng() % 5), gy = static_cast<float>(rng() % 5);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) object.at<float>(r, c) = 300 + gx * c + gy * r;
        for (int i = 0; i < 6; ++i) object.at<float>(static_cast<int>(rng() % h), static_cast<int>(rng() % w)) += 90;
        object(cv::Rect(static_cast<int>(10 + rng() % (w - 20)), static_cast<int>(10 + rng() % (h - 20)), 4, 4)) -= 120;
        if (trial % 3 == 0) object.col(static_cast<int>(5 + rng() % (w - 10))) += 40;
        Frames base, flat;
        for (int i = 0; i < k; ++i) {
            cv::Mat noise(h, w, CV_32F), b, f;
            cv::randn(noise, 0, 4);
            cv::Mat(pattern + noise).convertTo(b, CV_16U);
            cv::randn(noise, 0, 4);
            cv::Mat(pattern + object + noise).convertTo(f, CV_16U);
            base.push_back(b);
            flat.push_back(f);
        }
        int32_t rc = -1;
        const PiexlTestOutput mine = Measure(base, flat, &rc);
        ASSERT_EQ(rc, 0);
        const PiexlTestOutput ref = Reference(base, flat);
        EXPECT_EQ(mine.m_avgDiffVal, ref.m_avgDiffVal) << trial;
        EXPECT_NEAR(mine.m_noise, ref.m_noise, 1e-9 * ref.m_noise) << trial;
        EXPECT_EQ(mine.m_badPixelNum, ref.m_badPixelNum) << trial;
        EXPECT_EQ(mine.m_localsmallbadpixelNum, ref.m_localsmallbadpixelNum) << trial;
        EXPECT_EQ(mine.m_localbigbadpixelNum, ref.m_localbigbadpixelNum) << trial;
        EXPECT_EQ(mine.m_isBadLine, ref.m_isBadLine) << trial;
        EXPECT_NEAR(mine.m_allTiltAngle, ref.m_allTiltAngle, 1e-3) << trial;
        EXPECT_NEAR(mine.m_blockTiltAngleMax, ref.m_blockTiltAngleMax, 1e-3) << trial;
        EXPECT_GT(mine.m_badPixelNum, 0u) << trial;  // the defects are found
    }
}

}  // namespace
