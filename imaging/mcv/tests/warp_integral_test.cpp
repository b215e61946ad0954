/*
 * Checks the affine warps for 8-bit planes, four-channel pixels, NV21 and I420 images, plus the
 * integral-image routines, against hand-made expectations and OpenCV. The warps take the forward
 * 2x3 matrix, as cv::warpAffine does. Each destination pixel is mapped back through the inverse to
 * decide whether it must be zero, is compared with OpenCV, or is skipped near the border.
 * Destinations are prefilled with a marker so unwritten or stray pixels show, and padded pitches
 * check that rows are stepped by pitch, not width. Integral tests compare with cv::integral and
 * check that row padding beyond width + 1 entries stays untouched.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "mcv_warp.h"

namespace {

// A smooth test picture, so that OpenCV's 5-bit bilinear weights and the
// warp's 11-bit ones differ by little.
cv::Mat Smooth(int32_t w, int32_t h, int32_t type, uint32_t seed) {
    cv::Mat noise(h, w, type);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat out;
    cv::GaussianBlur(noise, out, cv::Size(0, 0), 3.0);
    // Blurring narrows the value range, so it is stretched back to 0..255.
    cv::normalize(out, out, 0, 255, cv::NORM_MINMAX);
    return out;
}

TEST(WarpAffine, IdentityCopiesBehindTheFirstRowAndColumn) {
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    cv::Mat src = Smooth(6, 6, CV_8UC1, 1);
    std::vector<uint8_t> vu(6 * 3), u(3 * 3), v(3 * 3);
    for (size_t i = 0; i < vu.size(); ++i) vu[i] = uint8_t(40 + i);
    for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(90 + i), v[i] = uint8_t(150 + i);
    // Outputs start at 7, so the zeros expected in the first row and column are proven to be
    // written.
    cv::Mat y1(6, 6, CV_8UC1, cv::Scalar(7)), y2 = y1.clone(), y3 = y1.clone();
    std::vector<uint8_t> dvu(18, 7), du(9, 7), dv(9, 7);
    ASSERT_EQ(mcvWarpAffineSingleComponentu8(src.data, 6, 6, 6, y1.data, 6, 6, 6, identity), MCV_OK);
    ASSERT_EQ(mcvWarpAffineNV21u8(src.data, 6, vu.data(), 6, 6, 6, y2.data, 6, dvu.data(), 6, 6, 6, identity), MCV_OK);
    ASSERT_EQ(mcvWarpAffineI420u8(src.data, 6, u.data(), 3, v.data(), 3, 6, 6, y3.data, 6, du.data(), 3, dv.data(), 3,
                                  6, 6, identity),
              MCV_OK);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            const uint8_t want = x == 0 || y == 0 ? 0 : src.at<uint8_t>(y, x);
            EXPECT_EQ(y1.at<uint8_t>(y, x), want) << x << "," << y;
            EXPECT_EQ(y2.at<uint8_t>(y, x), want);
            EXPECT_EQ(y3.at<uint8_t>(y, x), want);
        }
    }
    // Chroma is 3 by 3 samples. NV21 stores them as V,U byte pairs, six bytes per row, and its
    // first chroma row and column come out zero like the luma's.
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 3; ++c) {
            const bool zero = r == 0 || c == 0;
            EXPECT_EQ(dvu[r * 6 + 2 * c], zero ? 0 : vu[r * 6 + 2 * c]) << c << "," << r;
            EXPECT_EQ(dvu[r * 6 + 2 * c + 1], zero ? 0 : vu[r * 6 + 2 * c + 1]);
            EXPECT_EQ(du[r * 3 + c], zero ? 0 : u[r * 3 + c]);
            EXPECT_EQ(dv[r * 3 + c], zero ? 0 : v[r * 3 + c]);
        }
    }
}

TEST(WarpAffine, AgreesWithOpenCvAwayFromTheBorder) {
    const float m[6] = {0.9f, -0.25f, 9.5f, 0.2f, 1.1f, -4.25f};
    const cv::Mat mat = (cv::Mat_<double>(2, 3) << m[0], m[1], m[2], m[3], m[4], m[5]);
    cv::Mat inv;
    cv::invertAffineTransform(mat, inv);
    for (int32_t type : {CV_8UC1, CV_8UC4}) {
        const int32_t bpp = CV_MAT_CN(type);
        cv::Mat src = Smooth(64, 48, type, 2);
        // Eight spare bytes per row; srcView copies the picture into them, so the warp must step
        // rows by padded.step.
        cv::Mat padded(48, 64 * bpp + 8, CV_8UC1);  // a pitch beyond the row
        cv::Mat srcView = cv::Mat(48, 64, type, padded.data, padded.step);
        src.copyTo(srcView);
        // Filled with 3 so the zeros expected outside the source are shown to be written.
        cv::Mat got(50, 60, type, cv::Scalar::all(3));
        const int32_t rc = bpp == 1 ? mcvWarpAffineSingleComponentu8(srcView.data, 64, 48, int32_t(padded.step),
                                                                     got.data, 60, 50, int32_t(got.step), m)
                                    : mcvWarpAffineRGBA8888u8(srcView.data, 64, 48, int32_t(padded.step), got.data, 60,
                                                              50, int32_t(got.step), m);
        ASSERT_EQ(rc, MCV_OK);
        cv::Mat ref;
        // Without WARP_INVERSE_MAP, cv::warpAffine takes the same forward matrix and inverts it,
        // which is why both results are indexed through inv.
        cv::warpAffine(src, ref, mat, cv::Size(60, 50), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        int32_t compared = 0, outside = 0;
        for (int32_t y = 0; y < 50; ++y) {
            for (int32_t x = 0; x < 60; ++x) {
                const double sx = inv.at<double>(0, 0) * x + inv.at<double>(0, 1) * y + inv.at<double>(0, 2);
                const double sy = inv.at<double>(1, 0) * x + inv.at<double>(1, 1) * y + inv.at<double>(1, 2);
                const uint8_t* g = got.ptr<uint8_t>(y) + x * bpp;
                // A source point before -1 or beyond 65 and 49 (two past the last column 63 and
                // the last row 47) must give 0.
                if (sx < -1 || sy < -1 || sx > 65 || sy > 49) {
                    for (int32_t k = 0; k < bpp; ++k) EXPECT_EQ(g[k], 0);  // well outside
                    ++outside;
                }
                // Only pixels whose source lies at least two pixels inside every edge (x 2..61, y
                // 2..45) are compared, within 2 levels. The band between that region and the zero
                // region is left unchecked.
                if (sx < 2 || sy < 2 || sx > 61 || sy > 45) continue;
                const uint8_t* r = ref.ptr<uint8_t>(y) + x * bpp;
                for (int32_t k = 0; k < bpp; ++k) EXPECT_NEAR(g[k], r[k], 2) << x << "," << y;
                ++compared;
            }
        }
        // Both counts make sure neither region was empty for this matrix.
        EXPECT_GT(compared, 1500);
        EXPECT_GT(outside, 50);
    }
}

TEST(WarpAffine, SingularExtremeAndRefused) {
    std::vector<uint8_t> src(40 * 30, 200), dst(40 * 30);
    // Each matrix either has no usable inverse or sends every destination pixel far outside the
    // source. The call still returns MCV_OK and writes all zeros.
    const float cases[][6] = {
        {2, 4, 1, 1, 2, 0},          // singular
        {1e30f, 0, 0, 0, 1e30f, 0},  // inverse underflows
        {1, 0, -2e6f, 0, 1, 0},      // origin beyond 32 bits, stepped further
        {1, 0, 1e20f, 0, 1, -1e20f},
        {1e-30f, 0, 0, 0, 1e-30f, 0},
    };
    for (const auto& m : cases) {
        std::fill(dst.begin(), dst.end(), 9);
        ASSERT_EQ(mcvWarpAffineSingleComponentu8(src.data(), 40, 30, 40, dst.data(), 40, 30, 40, m), MCV_OK);
        EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0)) << m[0] << " " << m[2];
    }
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    std::fill(dst.begin(), dst.end(), 9);
    // These size and pitch combinations are refused with MCV_ERR_ARG. The RGBA one has a 39-byte
    // pitch under its 10 * 4 = 40-byte row.
    EXPECT_EQ(mcvWarpAffineSingleComponentu8(src.data(), 4, 100, 40, dst.data(), 40, 30, 40, identity), MCV_ERR_ARG);
    EXPECT_EQ(mcvWarpAffineSingleComponentu8(src.data(), 40, 30, 40, dst.data(), 40, 4, 40, identity), MCV_ERR_ARG);
    EXPECT_EQ(mcvWarpAffineRGBA8888u8(src.data(), 10, 10, 39, dst.data(), 5, 5, 20, identity), MCV_ERR_ARG);
    EXPECT_EQ(mcvWarpAffineSingleComponentu8(nullptr, 40, 30, 40, dst.data(), 40, 30, 40, identity), MCV_ERR_NULL);
    EXPECT_EQ(mcvWarpAffineSingleComponentu8(src.data(), 40, 30, 40, dst.data(), 40, 30, 40, nullptr), MCV_ERR_NULL);
    // None of the refused calls wrote anything.
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 9));
}

// An odd-sized NV21 image warped by a half-pixel shift: luma as the plane
// warp, chroma reads kept inside the half-size plane (AddressSanitizer sees
// the exactly sized buffers).
TEST(WarpAffine, OddNv21AndI420StayInsideTheirPlanes) {
    // The chroma planes are exactly w / 2 by h / 2 = 4 by 3 samples, so the odd last luma column
    // and row have no chroma of their own.
    const float m[6] = {1, 0, -0.5f, 0, 1, -0.5f};
    const int32_t w = 9, h = 7;
    cv::Mat src = Smooth(w, h, CV_8UC1, 3);
    std::vector<uint8_t> vu(size_t(w / 2) * 2 * (h / 2), 77), u(size_t(w / 2) * (h / 2), 66), v = u;
    std::vector<uint8_t> plane(size_t(w) * h), y1(size_t(w) * h), y2(size_t(w) * h);
    std::vector<uint8_t> dvu(vu.size()), du(u.size()), dv(v.size());
    ASSERT_EQ(mcvWarpAffineSingleComponentu8(src.data, w, h, w, plane.data(), w, h, w, m), MCV_OK);
    // The NV21 and I420 luma must match the plain plane warp byte for byte.
    ASSERT_EQ(mcvWarpAffineNV21u8(src.data, w, vu.data(), 8, w, h, y1.data(), w, dvu.data(), 8, w, h, m), MCV_OK);
    ASSERT_EQ(mcvWarpAffineI420u8(src.data, w, u.data(), 4, v.data(), 4, w, h, y2.data(), w, du.data(), 4, dv.data(), 4,
                                  w, h, m),
              MCV_OK);
    EXPECT_EQ(y1, plane);
    EXPECT_EQ(y2, plane);
    EXPECT_EQ(dvu, std::vector<uint8_t>(dvu.size(), 77));  // a constant plane stays constant
    EXPECT_EQ(du, std::vector<uint8_t>(du.size(), 66));
}

// ---- Integral images -------------------------------------------------------

cv::Mat Random(int32_t w, int32_t h, uint32_t seed) {
    cv::Mat m(h, w, CV_8UC1);
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(Integral, EqualsOpenCvAndTheWorkedExample) {
    const cv::Mat src = Random(37, 23, 4);
    cv::Mat ref;
    cv::integral(src, ref, CV_32S);
    // A 158-byte pitch holds 39 whole int32 entries: the 38 of each integral row (width + 1) plus
    // one padding entry, hence the r * 39 indexing.
    const int32_t pitch = 38 * 4 + 6;  // rounded down to 38 * 4 + 4
    std::vector<int32_t> dst(size_t(pitch / 4) * 24 + 1, -7);
    ASSERT_EQ(mcvIntegral(src.data, 37, 23, int32_t(src.step), dst.data(), pitch), MCV_OK);
    for (int32_t r = 0; r <= 23; ++r) {
        for (int32_t c = 0; c <= 37; ++c) ASSERT_EQ(dst[r * 39 + c], ref.at<int32_t>(r, c)) << r << "," << c;
        EXPECT_EQ(dst[r * 39 + 38], -7);  // the row's padding
    }

    const uint8_t small[4] = {1, 2, 3, 4};
    int32_t out[9];
    std::fill_n(out, 9, -1);
    // A 12-byte pitch gives three entries per row. Row 0 and column 0 are zero, the entry above
    // the corner is 1 + 2 = 3, and the corner is 1 + 2 + 3 + 4 = 10.
    ASSERT_EQ(mcvIntegral(small, 2, 2, 2, out, 12), MCV_OK);
    EXPECT_EQ(std::vector<int32_t>(out, out + 9), (std::vector<int32_t>{0, 0, 0, 0, 1, 3, 0, 4, 10}));
    EXPECT_EQ(mcvIntegral(small, 2, 2, 2, out, 11), MCV_ERR_ARG);  // rows of 2 entries
    EXPECT_EQ(mcvIntegral(nullptr, 2, 2, 2, out, 12), MCV_ERR_NULL);
}

// Rectangles clipped to the image; each row cleared within its own pitch.
TEST(Integral, RectanglesAreClippedToTheImage) {
    // Each row has w + 1 = 10 entries plus two padding entries; the pitch is passed as stride * 4
    // bytes.
    const int32_t w = 9, h = 7, stride = w + 1 + 2;  // two entries of padding a row
    const cv::Mat src = Random(w, h, 5);
    struct Case {
        const char* what;
        bool hasRect;
        int32_t rect[4];
    };
    const Case cases[] = {
        {"whole image", false, {}},        {"one pixel", true, {1, 1, 1, 1}},
        {"inside", true, {2, 1, 6, 4}},    {"reaching outside", true, {-5, 3, 100, 100}},
        {"empty", true, {3, 5, 4, 2}},     {"left of the image", true, {-9, 0, -1, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rectangles are left, top, right, bottom, all inclusive. The reference clips them to the
        // image and keeps only the pixels inside.
        const int32_t left = c.hasRect ? std::max(c.rect[0], 0) : 0, top = c.hasRect ? std::max(c.rect[1], 0) : 0;
        const int32_t right = c.hasRect ? std::min(c.rect[2], w - 1) : w - 1;
        const int32_t bottom = c.hasRect ? std::min(c.rect[3], h - 1) : h - 1;
        cv::Mat part = cv::Mat::zeros(h, w, CV_8UC1);
        // An empty or fully outside rectangle leaves part all zero. Examples are {3,5,4,2}, whose
        // bottom is above its top, and {-9,0,-1,6}, whose right edge -1 lies left of column 0.
        if (right >= left && bottom >= top) {
            const cv::Rect roi(left, top, right - left + 1, bottom - top + 1);
            src(roi).copyTo(part(roi));
        }
        cv::Mat ref;
        cv::integral(part, ref, CV_32S);
        std::vector<int32_t> dst(size_t(stride) * (h + 1), -7);
        // nullptr in place of a rectangle covers the whole image.
        ASSERT_EQ(mcvIntegralWithRect(src.data, int32_t(src.step), dst.data(), stride * 4, w, h,
                                      c.hasRect ? c.rect : nullptr),
                  MCV_OK);
        for (int32_t r = 0; r <= h; ++r) {
            for (int32_t col = 0; col <= w; ++col) {
                // Entries outside the rectangle (shifted by the integral's
                // extra row and column) stay 0.
                const bool inside = col > left && col <= right + 1 && r > top && r <= bottom + 1;
                // For {2,1,6,4}, only rows 2..5 and columns 3..7 hold sums; entries below and
                // right of them are 0, not the running totals.
                const int32_t want = inside ? ref.at<int32_t>(r, col) : 0;
                ASSERT_EQ(dst[r * stride + col], want) << r << "," << col;
            }
            // The two padding entries of each row are never written.
            EXPECT_EQ(dst[r * stride + w + 1], -7);
            EXPECT_EQ(dst[r * stride + w + 2], -7);
        }
    }
}

}  // namespace
