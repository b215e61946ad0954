/*
 * Checks the median kernels against brute-force references: MedianFilter, the fixed 3 × 3, 5 × 5,
 * 7 × 7 and interleaved 3 × 3 UV filters, their row functions, Median25 and MedianFilterChannels,
 * then the three masked kernels. BruteMedian takes the middle of the full window, clamping
 * coordinates to the edge, and is itself checked against cv::medianBlur. MaskedModel builds on it
 * to predict which pixels a masked kernel replaces or blends. Band-parallel kernels run through
 * each KernelRun from AllRuns on the suite's shared engine. Their destinations are regions
 * prefilled with a marker, so stray writes and writes from refused calls show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kernel_test_util.h"
#include "masked_median.h"
#include "median_filter.h"
#include "osim_types.h"

namespace {

// Median of the window of side w around (y, x), taking rows and columns past
// the plane as the nearest edge (one channel of an interleaved plane).
uint8_t BruteMedian(const cv::Mat& src, int32_t y, int32_t x, int32_t w, int32_t channel = 0) {
    // For odd w the w × w samples have one middle, index w²/2 (4 of 9 for w = 3), which
    // nth_element moves into its sorted place.
    const int32_t r = w / 2;
    const int32_t cn = src.channels();
    std::vector<uint8_t> v;
    for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
            // Clamping repeats the edge row or column: row -1 reads row 0.
            const int32_t yy = std::clamp(y + dy, 0, src.rows - 1);
            const int32_t xx = std::clamp(x + dx, 0, src.cols - 1);
            v.push_back(src.ptr<uint8_t>(yy)[xx * cn + channel]);
        }
    }
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Applies BruteMedian to every pixel and channel. The output is continuous, and SamePixels
// compares it row by row with padded planes.
cv::Mat BruteMedianPlane(const cv::Mat& src, int32_t w) {
    cv::Mat out(src.size(), src.type());
    for (int32_t y = 0; y < src.rows; ++y) {
        for (int32_t x = 0; x < src.cols; ++x) {
            for (int32_t c = 0; c < src.channels(); ++c) out.ptr<uint8_t>(y)[x * src.channels() + c] = BruteMedian(src, y, x, w, c);
        }
    }
    return out;
}

// Shares the suite's four-worker engine across all tests of the fixture.
class MedianFilterTest : public EngineSuite {};

TEST_F(MedianFilterTest, MatchesOpenCvMedianBlurForEveryWindowAndBandCount) {
    const cv::Size sizes[] = {{41, 27}, {5, 9}, {17, 3}, {2, 6}};
    for (const cv::Size size : sizes) {
        // Few levels make ties, which the median must count exactly.
        const cv::Mat src = RandomPlane(size.height, size.width, 31 + size.area(), size.area() % 2 ? 256 : 5);
        for (int32_t window : {3, 5, 7, 9, 13}) {
            // Windows whose radius exceeds the shorter side are skipped, as MedianFilter refuses
            // them. For 2 × 6, windows 3 and 5 run but 7 does not (radius 3 > 2).
            if (window / 2 > std::min(size.width, size.height)) continue;
            cv::Mat expected;
            cv::medianBlur(src.clone(), expected, window);
            // The reference is checked first, so a later mismatch points at the kernel rather than
            // at BruteMedian's border.
            ASSERT_TRUE(SamePixels(BruteMedianPlane(src, window), expected));
            for (const KernelRun& run : AllRuns(engine_)) {
                SCOPED_TRACE(::testing::Message() << size << " w=" << window << " " << run.Name());
                cv::Mat dst = MarkedPlane(size.height, size.width);
                ASSERT_EQ(MedianFilter(run.engine, run.bands, src.data, Pitch(src), dst.data, Pitch(dst),
                                       size.width, size.height, window),
                          OSP_OK);
                EXPECT_TRUE(SamePixels(expected, dst));
            }
        }
    }
}

// The last two arguments of HistogramMedianBand are a column range [start, end). Splitting at 1 or
// 3, inside the 3-column reach of window 7, must give the same pixels as one band over all 23
// columns.
TEST_F(MedianFilterTest, BandsStartingInsideTheBorderMatchTheWholeWidth) {
    const cv::Mat src = RandomPlane(19, 23, 4);
    cv::Mat whole = MarkedPlane(19, 23), parts = MarkedPlane(19, 23);
    ASSERT_EQ(HistogramMedianBand(src.data, Pitch(src), whole.data, Pitch(whole), 23, 19, 7, 0, 23), OSP_OK);
    for (const int32_t split : {1, 3}) {
        ASSERT_EQ(HistogramMedianBand(src.data, Pitch(src), parts.data, Pitch(parts), 23, 19, 7, 0, split), OSP_OK);
        ASSERT_EQ(HistogramMedianBand(src.data, Pitch(src), parts.data, Pitch(parts), 23, 19, 7, split, 23), OSP_OK);
        EXPECT_TRUE(SamePixels(whole, parts)) << split;
    }
}

TEST_F(MedianFilterTest, RejectsBadArgumentsWithOrWithoutEngine) {
    const cv::Mat src = RandomPlane(8, 8, 6);
    struct Case {
        int32_t width, height, window;
    };
    // Even, zero or negative windows, an empty plane, a plane below the radius.
    for (const Case c : {Case{8, 8, 4}, Case{8, 8, 0}, Case{8, 8, -3}, Case{0, 8, 5},
                         Case{8, 2, 7}, Case{2, 8, 7}}) {
        for (TaskEngine* engine : {static_cast<TaskEngine*>(nullptr), engine_}) {
            cv::Mat dst = MarkedPlane(8, 8);
            EXPECT_EQ(MedianFilter(engine, 8, src.data, Pitch(src), dst.data, Pitch(dst), c.width,
                                   c.height, c.window),
                      OSP_ERR_INVALID_ARG)
                << c.width << "x" << c.height << " w=" << c.window;
            // A refused call must leave the marked destination untouched.
            EXPECT_EQ(cv::countNonZero(dst != 0xA5), 0);
        }
    }
    cv::Mat dst = MarkedPlane(8, 8);
    for (TaskEngine* engine : {static_cast<TaskEngine*>(nullptr), engine_}) {
        for (auto* filter : {MedianFilter3x3, MedianFilter3x3UV, MedianFilter5x5, MedianFilter7x7}) {
            EXPECT_EQ(filter(engine, 4, src.data, Pitch(src), dst.data, Pitch(dst), 0, 8), OSP_ERR_INVALID_ARG);
            EXPECT_EQ(filter(engine, 4, src.data, Pitch(src), dst.data, Pitch(dst), 8, 0), OSP_ERR_INVALID_ARG);
            // Every fixed filter refuses a destination that is the source buffer itself.
            EXPECT_EQ(filter(engine, 4, src.data, Pitch(src), src.data, Pitch(src), 8, 8), OSP_ERR_INVALID_ARG);
        }
    }
    EXPECT_EQ(cv::countNonZero(dst != 0xA5), 0);
}

TEST_F(MedianFilterTest, WindowOneCopiesRowByRowWithEachPitch) {
    const cv::Mat src = RandomPlane(6, 10, 12, 256, 9);
    cv::Mat dst = MarkedPlane(6, 10);  // pitch 15 against the source's 19
    ASSERT_EQ(MedianFilter(engine_, 8, src.data, Pitch(src), dst.data, Pitch(dst), 10, 6, 1), OSP_OK);
    EXPECT_TRUE(SamePixels(src, dst));
    // A header over bytes 10-14 of each destination row checks that the padding after the width
    // still holds its marker.
    EXPECT_EQ(cv::countNonZero(cv::Mat(dst.rows, 5, CV_8UC1, dst.data + 10, dst.step) != 0xA5), 0);
}

TEST_F(MedianFilterTest, FixedWindowFiltersMatchBruteForce) {
    // Widths on both sides of the 16-pixel blocks: 17 is all scalar, 18 one
    // block, 40 two blocks and a scalar tail, 50 three blocks.
    for (int32_t width : {1, 2, 3, 17, 18, 19, 40, 50}) {
        // Heights 1 and 2 are below the 5 × 5 and 7 × 7 radii. The fixed filters still accept them
        // and must match the clamped border.
        for (int32_t height : {1, 2, 7}) {
            const cv::Mat src = RandomPlane(height, width, width * 7 + height);
            // Width interleaved byte pairs; MedianFilter3x3UV filters each channel separately.
            const cv::Mat uv = RandomPlane(height, width, width * 5 + height, 256, 4, CV_8UC2);
            const cv::Mat expected3 = BruteMedianPlane(src, 3);
            const cv::Mat expected5 = BruteMedianPlane(src, 5);
            const cv::Mat expected7 = BruteMedianPlane(src, 7);
            const cv::Mat expectedUV = BruteMedianPlane(uv, 3);
            for (const KernelRun& run : AllRuns(engine_)) {
                SCOPED_TRACE(::testing::Message() << width << "x" << height << " " << run.Name());
                cv::Mat d3 = MarkedPlane(height, width), d5 = MarkedPlane(height, width), d7 = MarkedPlane(height, width);
                cv::Mat duv = MarkedPlane(height, width, 0xA5, CV_8UC2);
                ASSERT_EQ(MedianFilter3x3(run.engine, run.bands, src.data, Pitch(src), d3.data, Pitch(d3), width, height), OSP_OK);
                ASSERT_EQ(MedianFilter5x5(run.engine, run.bands, src.data, Pitch(src), d5.data, Pitch(d5), width, height), OSP_OK);
                ASSERT_EQ(MedianFilter7x7(run.engine, run.bands, src.data, Pitch(src), d7.data, Pitch(d7), width, height), OSP_OK);
                ASSERT_EQ(MedianFilter3x3UV(run.engine, run.bands, uv.data, Pitch(uv), duv.data, Pitch(duv), width, height), OSP_OK);
                EXPECT_TRUE(SamePixels(expected3, d3));
                EXPECT_TRUE(SamePixels(expected5, d5));
                EXPECT_TRUE(SamePixels(expected7, d7));
                EXPECT_TRUE(SamePixels(expectedUV, duv));
            }
        }
    }
}

TEST(MedianRows, VectorBlocksEqualScalarReference) {
    using RowsFunc = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, bool);
    struct Form {
        RowsFunc rows;
        int32_t bytesPerPixel;
    };
    std::vector<int32_t> widths;
    for (int32_t width = 1; width <= 70; ++width) widths.push_back(width);
    // The 7 x 7 form sorts its columns in chunks of at most 256 outputs.
    for (int32_t width : {255, 256, 257, 300, 513, 777}) widths.push_back(width);
    for (const Form form : {Form{Median3x3Rows, 1}, Form{Median3x3UVRows, 2}, Form{Median5x5Rows, 1},
                            Form{Median7x7Rows, 1}}) {
        for (int32_t width : widths) {
            // Widths past 70 run only for the 7 × 7 form, to cross its 256-output chunks.
            if (width > 70 && form.rows != Median7x7Rows) continue;
            // Widths divisible by 3 draw from 3 levels, which makes ties. The UV form is given 2
            // bytes a pixel.
            const cv::Mat src = RandomPlane(5, width * form.bytesPerPixel, width, width % 3 ? 256 : 3);
            cv::Mat scalar = MarkedPlane(5, width * form.bytesPerPixel);
            cv::Mat simd = MarkedPlane(5, width * form.bytesPerPixel);
            form.rows(src.data, Pitch(src), scalar.data, Pitch(scalar), width, 5, 0, 5, false);
            form.rows(src.data, Pitch(src), simd.data, Pitch(simd), width, 5, 0, 5, true);
            ASSERT_TRUE(SamePixels(scalar, simd)) << "width " << width;
        }
    }
}

TEST(Median25, MatchesNthElement) {
    std::mt19937 rng(25);
    for (int32_t trial = 0; trial < 20000; ++trial) {
        const int32_t levels = trial % 2 ? 256 : 3;  // ties as well as distinct values
        std::vector<uint8_t> v(25);
        for (uint8_t& b : v) b = static_cast<uint8_t>(rng() % levels);
        std::vector<uint8_t> sorted = v;
        // Element 12 of 25 after nth_element is the 13th smallest, that is, the median.
        std::nth_element(sorted.begin(), sorted.begin() + 12, sorted.end());
        ASSERT_EQ(Median25(v.data()), sorted[12]);
        // Median25 must also leave the median at v[12], so it reorders its input in place.
        ASSERT_EQ(v[12], sorted[12]);
    }
}

TEST(MedianFilterChannelsTest, MatchesOpenCvPerChannel) {
    for (int32_t channels : {1, 3, 4}) {
        for (int32_t window : {1, 3, 5, 7}) {
            const cv::Mat src = RandomPlane(13, 11, channels * 10 + window, 256, 3, CV_MAKETYPE(CV_8U, channels));
            // Window 1 must reproduce the source exactly.
            cv::Mat expected = window == 1 ? src.clone() : BruteMedianPlane(src, window);
            cv::Mat dst = MarkedPlane(13, 11, 0xA5, src.type());
            ASSERT_EQ(MedianFilterChannels(src.data, Pitch(src), dst.data, Pitch(dst), 11, 13, window, channels), OSP_OK);
            EXPECT_TRUE(SamePixels(expected, dst)) << channels << " channels, w=" << window;
        }
    }
    const cv::Mat src = RandomPlane(5, 5, 1, 256, 0, CV_8UC2);
    cv::Mat dst(5, 5, CV_8UC2);
    // A channel count of 2 is refused here, and so is an even window.
    EXPECT_EQ(MedianFilterChannels(src.data, Pitch(src), dst.data, Pitch(dst), 5, 5, 5, 2), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(MedianFilterChannels(src.data, Pitch(src), dst.data, Pitch(dst), 5, 5, 4, 1), OSP_ERR_INVALID_ARG);
}

// ---- masked medians ----------------------------------------------------------

class MaskedMedianTest : public EngineSuite {};

// Brute-force reference of the three masked kernels: the pixels a kernel
// processes, each replaced (or blended) where its mask sample is set.
cv::Mat MaskedModel(const cv::Mat& src, const cv::Mat& dst, const cv::Mat& mask, int32_t radius,
                    bool halfMask, bool blend) {
    // Starts from the destination, so pixels the kernel does not process keep their old values.
    cv::Mat out = dst.clone();
    std::vector<int32_t> columns;
    if (blend) {
        // Blend columns go in pairs, starting from the radius rounded up to even (radius 3 gives d
        // = 4). A pair's second pixel counts only if its window ends inside the plane: with width
        // 29 and radius 2 the last pair is x = 26, and 27 is skipped because 27 + 2 is not below
        // 29.
        const int32_t d = (radius + 1) & ~1;
        for (int32_t x = d; x < src.cols - d; x += 2) {
            columns.push_back(x);
            if (x + 1 + radius < src.cols) columns.push_back(x + 1);
        }
    } else {
        for (int32_t x = radius; x < src.cols - radius; ++x) columns.push_back(x);
    }
    // Rows, like unblended columns, must keep the whole window inside the plane: radius through
    // size − radius − 1.
    for (int32_t y = radius; y < src.rows - radius; ++y) {
        for (const int32_t x : columns) {
            // A half mask holds one sample per 2 × 2 block, read at (y / 2, x / 2).
            const uint8_t g = halfMask ? mask.at<uint8_t>(y >> 1, x >> 1) : mask.at<uint8_t>(y, x);
            if (g == 0) continue;
            const uint8_t m = BruteMedian(src, y, x, 2 * radius + 1);
            const uint8_t old = dst.at<uint8_t>(y, x);
            // Weighs the median by g out of 256 with rounding: g 128, median 200, old 100 gives
            // (25600 + 12700 + 128) >> 8 = 150.
            out.at<uint8_t>(y, x) = blend ? static_cast<uint8_t>((m * g + old * (255 - g) + 128) >> 8) : m;
        }
    }
    return out;
}

TEST_F(MaskedMedianTest, MatchBruteForceOnTheirMask) {
    struct Case {
        int32_t rows, cols, radius;
    };
    // Odd widths with an even radius: the last pair's second pixel is left alone.
    for (const Case c : {Case{31, 29, 2}, Case{31, 30, 3}, Case{20, 21, 6}, Case{9, 9, 0}, Case{12, 15, 4}}) {
        const cv::Mat src = RandomPlane(c.rows, c.cols, c.rows * c.cols);
        // Masks with runs of set pixels, so that windows slide and rebuild.
        const cv::Mat full = RandomPlane(c.rows, c.cols, c.radius + 1, 3, 0) != 0;
        // Half-size weights are random levels ANDed with a random 0-or-255 plane, so some samples
        // are zero and the rest keep their full 0-255 weight.
        const cv::Mat weights = RandomPlane((c.rows + 1) / 2, (c.cols + 1) / 2, c.radius + 2, 256, 0) & (RandomPlane((c.rows + 1) / 2, (c.cols + 1) / 2, 77, 2, 0) * 255);
        const cv::Mat half = weights != 0;
        // The destination holds other values than the source, so that keeping
        // and blending show.
        const cv::Mat initial = RandomPlane(c.rows, c.cols, 5);
        const cv::Mat expectFull = MaskedModel(src, initial, full, c.radius, false, false);
        const cv::Mat expectBlend = MaskedModel(src, initial, weights, c.radius, true, true);
        // MaskedMedian5x5 is modelled with radius 2 on the half mask, without blending, whatever
        // c.radius is.
        const cv::Mat expect5 = MaskedModel(src, initial, half, 2, true, false);
        std::vector<KernelRun> runs = AllRuns(engine_);
        runs.push_back({engine_, 16});
        runs.push_back({engine_, 40});  // counts as 16
        for (const KernelRun& run : runs) {
            SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " R=" << c.radius << " " << run.Name());
            // Exactly sized matrices: a read past the last row's end is caught.
            cv::Mat tight = src.clone();
            cv::Mat d1 = initial.clone(), d2 = initial.clone(), d3 = initial.clone();
            ASSERT_EQ(MaskedMedian(run.engine, run.bands, tight, full, d1, c.radius), OSP_OK);
            ASSERT_EQ(MaskedMedianBlendUV(run.engine, run.bands, tight, weights, d2, c.radius), OSP_OK);
            ASSERT_EQ(MaskedMedian5x5(run.engine, run.bands, tight, half, d3), OSP_OK);
            EXPECT_TRUE(SamePixels(expectFull, d1));
            EXPECT_TRUE(SamePixels(expectBlend, d2));
            EXPECT_TRUE(SamePixels(expect5, d3));
        }
    }
}

TEST_F(MaskedMedianTest, WorkedExamples) {
    const cv::Mat src = RandomPlane(16, 18, 3);
    // A full mask equals the plain median inside and keeps the outer R rows
    // and columns.
    const int32_t radius = 2;
    cv::Mat dst = src.clone(), plain = MarkedPlane(16, 18);
    // A mask of ones with radius 2 is compared with window 5 of MedianFilter.
    ASSERT_EQ(MaskedMedian(engine_, 16, src, cv::Mat(16, 18, CV_8UC1, cv::Scalar(1)), dst, radius), OSP_OK);
    ASSERT_EQ(MedianFilter(engine_, 8, src.data, Pitch(src), plain.data, Pitch(plain), 18, 16, 5), OSP_OK);
    const cv::Rect inner(radius, radius, 18 - 2 * radius, 16 - 2 * radius);
    EXPECT_TRUE(SamePixels(plain(inner), dst(inner)));
    // dst began as src. After the inner part of the difference is zeroed, any change left in the
    // outer rows or columns shows.
    cv::Mat outer = dst != src;
    outer(inner).setTo(0);
    EXPECT_EQ(cv::countNonZero(outer), 0);

    // Radius 1 and only mask sample (1, 1): exactly the 2 x 2 block at (2, 2).
    cv::Mat mask(8, 9, CV_8UC1, cv::Scalar(0));
    mask.at<uint8_t>(1, 1) = 200;
    cv::Mat blended = MarkedPlane(16, 18, 7);
    ASSERT_EQ(MaskedMedianBlendUV(engine_, 16, src, mask, blended, 1), OSP_OK);
    cv::Mat changed = blended != 7;
    // With d = (1 + 1) & ~1 = 2, pixels 2 and 3 of rows 2 and 3 are exactly what mask sample (1,
    // 1) covers. Any change outside that block makes the two counts differ.
    EXPECT_EQ(cv::countNonZero(changed), cv::countNonZero(changed(cv::Rect(2, 2, 2, 2))));

    // g = 1, old 100, median 200: (200 + 25400 + 128) >> 8 = 100. g = 255 on a
    // median of 200 gives 199.
    const cv::Mat bright(5, 6, CV_8UC1, cv::Scalar(200));
    for (const auto& [g, expected] : {std::pair<int, int>{1, 100}, {255, 199}}) {
        cv::Mat out(5, 6, CV_8UC1, cv::Scalar(100));
        // The 3 × 3 mask is half of 5 × 6 rounded up. Pixel (2, 2) lies in the first pair column
        // and in rows 1-3.
        ASSERT_EQ(MaskedMedianBlendUV(nullptr, 1, bright, cv::Mat(3, 3, CV_8UC1, cv::Scalar(g)), out, 1), OSP_OK);
        EXPECT_EQ(out.at<uint8_t>(2, 2), expected) << g;
    }

    // Planes too small for the window are left unchanged.
    const cv::Mat four = RandomPlane(4, 9, 1);
    cv::Mat same = four.clone() + 1;
    const cv::Mat before = same.clone();
    // Four rows are fewer than window 5 needs, so no row lies in [2, 2). The 2 × 5 mask is half of
    // 4 × 9 rounded up.
    ASSERT_EQ(MaskedMedian5x5(engine_, 16, four, cv::Mat(2, 5, CV_8UC1, cv::Scalar(1)), same), OSP_OK);
    EXPECT_TRUE(SamePixels(before, same));
}

TEST_F(MaskedMedianTest, RejectsInconsistentPlanes) {
    const cv::Mat src = RandomPlane(10, 10, 2);
    cv::Mat dst = src.clone() + 1;
    const cv::Mat before = dst.clone();
    cv::Mat self = src;
    const cv::Mat fullMask(10, 10, CV_8UC1, cv::Scalar(1)), halfMask(5, 5, CV_8UC1, cv::Scalar(1));
    // MaskedMedian needs a full-size mask, so a half-size one is refused.
    EXPECT_EQ(MaskedMedian(engine_, 16, src, halfMask, dst, 1), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(MaskedMedian(engine_, 16, src, fullMask, dst, -1), OSP_ERR_INVALID_ARG);
    // self shares src's buffer, making this an in-place call, which is refused.
    EXPECT_EQ(MaskedMedian(engine_, 16, src, fullMask, self, 1), OSP_ERR_INVALID_ARG);
    // For a 10 × 10 plane the blend kernel needs a 5 × 5 mask, so 4 × 5 is refused.
    EXPECT_EQ(MaskedMedianBlendUV(engine_, 16, src, cv::Mat(4, 5, CV_8UC1, cv::Scalar(1)), dst, 1), OSP_ERR_INVALID_ARG);
    cv::Mat small(9, 10, CV_8UC1);
    // A 9-row destination does not match the 10-row source.
    EXPECT_EQ(MaskedMedian5x5(engine_, 16, src, halfMask, small), OSP_ERR_INVALID_ARG);
    // None of the refused calls changed dst.
    EXPECT_TRUE(SamePixels(before, dst));
}

}  // namespace
