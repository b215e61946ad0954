/*
 * Tests the box mean, the octagonal 9 x 9 and 7 x 7 maximum and minimum, the 3 x 3 dilate, the row
 * helpers under them, and the mask kernels. Results are compared with integer models or with
 * OpenCV using replicated borders, both with a null engine and with each engine and band count.
 * Destinations come from MarkedPlane, so a pixel that is never written shows. The error tests
 * check that refused arguments and failed allocations return their codes, leave the destination as
 * it was, and leave no block live.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "box_filter.h"
#include "kernel_test_util.h"
#include "kitbase_test.h"
#include "mask_threshold.h"
#include "minmax_filter.h"
#include "osim_types.h"

namespace {

// ---- box mean ----------------------------------------------------------

// Integer model: the exact replicated-border window sum, normalised by the
// truncated 22-bit weight and rounded half up.
cv::Mat BoxModel(const cv::Mat& src, int32_t r) {
    // Side of the square window: 1 for r = 0, 31 for r = 15.
    const uint32_t side = 2 * r + 1;
    // Truncated reciprocal: for r = 2, k = 4194304 / 25 = 167772.
    const uint32_t k = (1u << 22) / (side * side);
    cv::Mat out(src.size(), CV_8UC1);
    for (int32_t y = 0; y < src.rows; ++y) {
        for (int32_t x = 0; x < src.cols; ++x) {
            uint32_t s = 0;
            for (int32_t dy = -r; dy <= r; ++dy) {
                for (int32_t dx = -r; dx <= r; ++dx) {
                    // Clamped coordinates repeat the edge pixels, as a replicated border does.
                    s += src.at<uint8_t>(std::clamp(y + dy, 0, src.rows - 1), std::clamp(x + dx, 0, src.cols - 1));
                }
            }
            // s is at most 255 * side * side and k at most 2^22 / (side * side), so s * k stays
            // below 255 * 2^22 and fits in 32 bits.
            out.at<uint8_t>(y, x) = static_cast<uint8_t>((s * k + (1u << 21)) >> 22);
        }
    }
    return out;
}

class BoxFilterTest : public EngineSuite {};

TEST_F(BoxFilterTest, MatchesIntegerModelAndOpenCvBlur) {
    struct Case {
        int32_t rows, cols, radius;
    };
    // 15 rows: bands 0 to 14 are empty and the last band takes every row.
    for (const Case c : {Case{37, 29, 0}, Case{37, 29, 1}, Case{15, 40, 2}, Case{33, 17, 5},
                         Case{4, 3, 7}, Case{1, 1, 3}, Case{70, 23, 15}}) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " r=" << c.radius);
        const cv::Mat src = RandomPlane(c.rows, c.cols, 17 + c.radius);
        const cv::Mat model = BoxModel(src, c.radius);
        cv::Mat blurred;
        cv::blur(src.clone(), blurred, cv::Size(2 * c.radius + 1, 2 * c.radius + 1), cv::Point(-1, -1),
                 cv::BORDER_REPLICATE);
        // The model stays within 1 of OpenCV's blur; the kernel must match the model exactly.
        EXPECT_LE(cv::norm(model, blurred, cv::NORM_INF), 1.0);
        // Null runs inline; the engine runs the banded path.
        for (TaskEngine* engine : {static_cast<TaskEngine*>(nullptr), engine_}) {
            cv::Mat dst = MarkedPlane(c.rows, c.cols);
            ASSERT_EQ(BoxMeanFilter(engine, src.data, Pitch(src), dst.data, Pitch(dst), c.cols, c.rows, c.radius), OSP_OK);
            EXPECT_TRUE(SamePixels(model, dst));
        }
    }
}

// Windows up to 15 x 15 take the 16-bit path and larger ones the 32-bit path:
// both give the model's bytes, up to the largest sums (all 255).
TEST_F(BoxFilterTest, SixteenAndThirtyTwoBitSumsAgreeWithTheModel) {
    const cv::Mat bright(12, 21, CV_8UC1, cv::Scalar(255));
    cv::Mat mixed = RandomPlane(12, 21, 40).clone();
    // Ten columns of 255 next to random bytes give the largest sums at one edge.
    mixed.colRange(0, 10).setTo(255);
    // r 0 to 9 covers windows of 1 to 19 pixels a side; 225 * 255 = 57375 fits in 16 bits, while
    // 289 * 255 = 73695 for 17 x 17 does not.
    for (int32_t r = 0; r <= 9; ++r) {
        for (const cv::Mat& src : {bright, mixed}) {
            cv::Mat dst = MarkedPlane(12, 21);
            ASSERT_EQ(BoxMeanFilter(engine_, src.data, Pitch(src), dst.data, Pitch(dst), 21, 12, r), OSP_OK);
            EXPECT_TRUE(SamePixels(BoxModel(src, r), dst)) << "r=" << r;
        }
    }
}

// A band's rows from the rows it has at hand (its halo of an intermediate
// plane) equal the same rows of the whole-plane filter, also where the band
// meets the plane's top or bottom edge.
TEST_F(BoxFilterTest, BandRowsFromTheirHaloEqualTheWholePlane) {
    const cv::Mat src = RandomPlane(41, 27, 9);
    for (int32_t r : {1, 2, 5, 9}) {
        cv::Mat whole = MarkedPlane(41, 27);
        ASSERT_EQ(BoxMeanFilter(engine_, src.data, Pitch(src), whole.data, Pitch(whole), 27, 41, r), OSP_OK);
        for (const auto& [first, end] : {std::pair{0, 7}, std::pair{12, 30}, std::pair{35, 41}, std::pair{0, 41}}) {
            SCOPED_TRACE(::testing::Message() << "r=" << r << " rows " << first << ".." << end);
            // Only the rows the windows reach, copied out of the plane.
            const int32_t top = std::max(0, first - r), bottom = std::min(41, end + r);
            const cv::Mat held = src.rowRange(top, bottom).clone();
            // Scratch as large as BoxMeanRowsScratch asks, plus 16 bytes of room to round the
            // start up to a 16-byte boundary.
            std::vector<uint8_t> scratch(BoxMeanRowsScratch(27, r) + 16);
            auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(scratch.data()) + 15) & ~uintptr_t{15});
            cv::Mat rows = MarkedPlane(end - first, 27);
            // The descriptor says the held rows begin at plane row top; the full height of 41 lets
            // the band tell where the plane's own edges are.
            BoxMeanRows({held.data, Pitch(held), top}, rows.data, Pitch(rows), 27, 41, first, end, r, aligned);
            EXPECT_TRUE(SamePixels(whole.rowRange(first, end), rows));
        }
    }
}

TEST_F(BoxFilterTest, WorkedExamples) {
    // A constant plane stays constant, borders included.
    cv::Mat flat(9, 11, CV_8UC1, cv::Scalar(77)), out(9, 11, CV_8UC1, cv::Scalar(0));
    // Window sums of 9 * 77 scale back to 77.
    ASSERT_EQ(BoxMeanFilter(engine_, flat.data, 11, out.data, 11, 11, 9, 1), OSP_OK);
    EXPECT_EQ(cv::countNonZero(out != 77), 0);
    // A lone 255 in a corner counts 9 times in the corner's 25-pixel window.
    cv::Mat corner(6, 6, CV_8UC1, cv::Scalar(0));
    corner.at<uint8_t>(0, 0) = 255;
    ASSERT_EQ(BoxMeanFilter(engine_, corner.data, 6, out.data, 6, 6, 6, 2), OSP_OK);
    // Traced through the model: s = 9 * 255 = 2295, k = 167772, and (2295 * 167772 + 2^21) >> 22 =
    // 387133892 >> 22 = 92.
    EXPECT_EQ(out.at<uint8_t>(0, 0), 92);
}

TEST_F(BoxFilterTest, RejectsBadArgumentsAndRunsOutOfMemoryCleanly) {
    const cv::Mat src = RandomPlane(20, 20, 3);
    cv::Mat dst = MarkedPlane(20, 20);
    const cv::Mat before = dst.clone();
    EXPECT_EQ(BoxMeanFilter(engine_, src.data, Pitch(src), dst.data, Pitch(dst), 20, 20, -1), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(BoxMeanFilter(engine_, src.data, Pitch(src), dst.data, Pitch(dst), 20, 20, kBoxMaxRadius + 1), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(BoxMeanFilter(engine_, src.data, Pitch(src), dst.data, Pitch(dst), 0, 20, 1), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(BoxMeanFilter(engine_, nullptr, Pitch(src), dst.data, Pitch(dst), 20, 20, 1), OSP_ERR_INVALID_ARG);
    // Source and destination may not be the same plane.
    EXPECT_EQ(BoxMeanFilter(engine_, src.data, Pitch(src), src.data, Pitch(src), 20, 20, 1), OSP_ERR_INVALID_ARG);
    const int64_t live = KitbaseLiveBlocks();
    KitbaseFailAllocation(1);
    EXPECT_EQ(BoxMeanFilter(engine_, src.data, Pitch(src), dst.data, Pitch(dst), 20, 20, 1), OSP_ERR_NO_MEMORY);
    KitbaseFailAllocation(0);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
    // None of the rejected or failed calls wrote to the destination.
    EXPECT_TRUE(SamePixels(before, dst));
}

// ---- maximum and minimum -------------------------------------------------

cv::Mat Octagon(int32_t radius) {
    // Half-width of the run by |dy|: 9 x 9 {4, 4, 3, 3, 0}, 7 x 7 {3, 3, 2, 0}.
    const int32_t halves9[] = {4, 4, 3, 3, 0};
    const int32_t halves7[] = {3, 3, 2, 0};
    // Only radius 4 selects the 9 x 9 table; every other radius uses the 7 x 7 one.
    const int32_t* halves = radius == 4 ? halves9 : halves7;
    cv::Mat element(2 * radius + 1, 2 * radius + 1, CV_8UC1, cv::Scalar(0));
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        const int32_t h = halves[std::abs(dy)];
        for (int32_t dx = -h; dx <= h; ++dx) element.at<uint8_t>(dy + radius, dx + radius) = 1;
    }
    return element;
}

using MatFilter = int32_t (*)(BandEngines, int32_t, const cv::Mat&, cv::Mat&);

class MinMaxFilterTest : public EngineSuite {};

TEST_F(MinMaxFilterTest, OctagonsMatchOpenCvMorphologyAtEverySize) {
    // 9 + 2 * 9 + 2 * 7 + 2 * 7 + 2 * 1 = 57, and 7 + 2 * 7 + 2 * 5 + 2 * 1 = 33.
    ASSERT_EQ(cv::countNonZero(Octagon(4)), 57);
    ASSERT_EQ(cv::countNonZero(Octagon(3)), 33);
    struct Filter {
        MatFilter fn;
        int32_t radius;
        bool maximum;
    };
    const Filter filters[] = {{MaxFilter9x9, 4, true}, {MinFilter9x9, 4, false},
                              {MaxFilter7x7, 3, true}, {MinFilter7x7, 3, false}};
    // Several sizes are smaller than the element, so the replicated border stands in for most of
    // the window.
    const cv::Size sizes[] = {{1, 1}, {3, 2}, {5, 7}, {8, 13}, {37, 29}, {61, 3}};
    for (const Filter& f : filters) {
        for (const cv::Size size : sizes) {
            const cv::Mat src = RandomPlane(size.height, size.width, size.area() + f.radius);
            cv::Mat expected;
            if (f.maximum) {
                // OpenCV's dilate and erode with the same octagon and a replicated border give the
                // expected maximum and minimum.
                cv::dilate(src.clone(), expected, Octagon(f.radius), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
            } else {
                cv::erode(src.clone(), expected, Octagon(f.radius), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
            }
            for (const KernelRun& run : AllRuns(engine_)) {
                SCOPED_TRACE(::testing::Message() << "r=" << f.radius << " max=" << f.maximum << " "
                                                  << size << " " << run.Name());
                cv::Mat dst = MarkedPlane(size.height, size.width);
                ASSERT_EQ(f.fn(run.engine, run.bands, src, dst), OSP_OK);
                EXPECT_TRUE(SamePixels(expected, dst));
            }
        }
    }
}

TEST_F(MinMaxFilterTest, WorkedExamples) {
    // A lone 255 spreads to exactly the 57 pixels of the element around it.
    cv::Mat dot(20, 20, CV_8UC1, cv::Scalar(0)), out(20, 20, CV_8UC1);
    dot.at<uint8_t>(10, 9) = 255;
    ASSERT_EQ(MaxFilter9x9(engine_, 8, dot, out), OSP_OK);
    cv::Mat expected(20, 20, CV_8UC1, cv::Scalar(0));
    // The 9 x 9 element at column 5, row 6 is centred on the dot at column 9, row 10.
    Octagon(4).copyTo(expected(cv::Rect(5, 6, 9, 9)));
    EXPECT_TRUE(SamePixels(expected * 255, out));
    // A bright row 9 rows above the bottom reaches output rows h - 13 .. h - 5
    // and none of the last four rows.
    const int32_t h = 16;
    cv::Mat line(h, 12, CV_8UC1, cv::Scalar(0)), closed(h, 12, CV_8UC1);
    // With h = 16 the bright row is 7, which lights rows 3 to 11 across all 12 columns, since each
    // reach of the element covers at least its own column.
    line.row(h - 9).setTo(255);
    ASSERT_EQ(MaxFilter9x9(engine_, 8, line, closed), OSP_OK);
    for (int32_t y = 0; y < h; ++y) {
        const bool lit = y >= h - 13 && y <= h - 5;
        EXPECT_EQ(cv::countNonZero(closed.row(y)), lit ? 12 : 0) << "row " << y;
    }
}

TEST_F(MinMaxFilterTest, RejectsMismatchedPlanesAndRunsOutOfMemoryCleanly) {
    const cv::Mat src = RandomPlane(30, 30, 5);
    cv::Mat small(29, 30, CV_8UC1), wrongType(30, 30, CV_16UC1), empty;
    cv::Mat self = src;
    EXPECT_EQ(MaxFilter9x9(engine_, 8, src, small), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(MinFilter7x7(engine_, 8, src, wrongType), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(MaxFilter7x7(nullptr, 8, empty, small), OSP_ERR_INVALID_ARG);
    // An in-place call is refused.
    EXPECT_EQ(MinFilter9x9(engine_, 8, src, self), OSP_ERR_INVALID_ARG);
    cv::Mat dst = MarkedPlane(30, 30);
    const cv::Mat before = dst.clone();
    const int64_t live = KitbaseLiveBlocks();
    for (TaskEngine* engine : {static_cast<TaskEngine*>(nullptr), engine_}) {
        // Failure is set again before each call.
        KitbaseFailAllocation(1);
        EXPECT_EQ(MaxFilter9x9(engine, 8, src, dst), OSP_ERR_NO_MEMORY);
        KitbaseFailAllocation(1);
        EXPECT_EQ(Dilate3x3(engine, 8, src.data, Pitch(src), dst.data, Pitch(dst), 30, 30), OSP_ERR_NO_MEMORY);
    }
    KitbaseFailAllocation(0);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
    // The destination is unchanged after the failed calls.
    EXPECT_TRUE(SamePixels(before, dst));
}

TEST_F(MinMaxFilterTest, Dilate3x3MatchesOpenCvAtEverySize) {
    // A full 3 x 3 square.
    const cv::Mat rect = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(1, 9), cv::Size(9, 1),
                                cv::Size(17, 5), cv::Size(45, 31)}) {
        const cv::Mat src = RandomPlane(size.height, size.width, 99 + size.area());
        cv::Mat expected;
        cv::dilate(src.clone(), expected, rect, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        for (const KernelRun& run : AllRuns(engine_)) {
            SCOPED_TRACE(::testing::Message() << size << " " << run.Name());
            cv::Mat dst = MarkedPlane(size.height, size.width);
            ASSERT_EQ(Dilate3x3(run.engine, run.bands, src.data, Pitch(src), dst.data, Pitch(dst), size.width,
                                size.height),
                      OSP_OK);
            EXPECT_TRUE(SamePixels(expected, dst));
        }
    }
    // In place, zero width and null destination are each refused.
    uint8_t plane[4] = {1, 2, 3, 4}, out[4] = {};
    EXPECT_EQ(Dilate3x3(engine_, 8, plane, 2, plane, 2, 2, 2), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(Dilate3x3(engine_, 8, plane, 2, out, 2, 0, 2), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(Dilate3x3(engine_, 8, plane, 2, nullptr, 2, 2, 2), OSP_ERR_INVALID_ARG);
}

// The 16-pixel blocks give the same bytes as the scalar reference at every
// width and alignment.
TEST(MinMaxRows, VectorBlocksEqualScalarReference) {
    const cv::Mat rows = RandomPlane(3, 90, 7);
    // Start offsets of 0 to 2 put the rows at different alignments for the vector loads.
    for (int32_t offset = 0; offset < 3; ++offset) {
        for (int32_t width = 1; width <= 80; ++width) {
            for (bool maximum : {true, false}) {
                for (int32_t half : {1, 2, 3, 4, 5}) {
                    uint8_t scalar[90], simd[90];
                    // The last argument picks the vector path; both paths must agree over the
                    // first width bytes.
                    HorizontalRun(rows.ptr<uint8_t>(0) + offset, scalar, width, half, maximum, false);
                    HorizontalRun(rows.ptr<uint8_t>(0) + offset, simd, width, half, maximum, true);
                    ASSERT_TRUE(std::equal(scalar, scalar + width, simd)) << width << " " << half;
                    // Widening equals the wider run itself.
                    uint8_t wideScalar[90], wideSimd[90];
                    WidenHorizontalRun(scalar, wideScalar, width, maximum, false);
                    WidenHorizontalRun(scalar, wideSimd, width, maximum, true);
                    // The simd buffer is reused for the scalar run of half + 1, which widening the
                    // run of half must reproduce.
                    HorizontalRun(rows.ptr<uint8_t>(0) + offset, simd, width, half + 1, maximum, false);
                    ASSERT_TRUE(std::equal(wideScalar, wideScalar + width, wideSimd)) << width << " " << half;
                    ASSERT_TRUE(std::equal(simd, simd + width, wideScalar)) << width << " " << half;
                }
                const uint8_t* three[3] = {rows.ptr<uint8_t>(0) + offset, rows.ptr<uint8_t>(1),
                                           rows.ptr<uint8_t>(2) + 2 * offset};
                uint8_t scalar[90], simd[90];
                CombineRows(three, 3, scalar, width, maximum, false);
                CombineRows(three, 3, simd, width, maximum, true);
                ASSERT_TRUE(std::equal(scalar, scalar + width, simd)) << width;
                // The eleven rows of the composition's 11 x 11 maximum.
                const uint8_t* eleven[11];
                // Eleven rows cycling over the three source rows, with every second one shifted by
                // offset.
                for (int32_t k = 0; k < 11; ++k) eleven[k] = rows.ptr<uint8_t>(k % 3) + (k % 2) * offset;
                CombineRows(eleven, 11, scalar, width, maximum, false);
                CombineRows(eleven, 11, simd, width, maximum, true);
                ASSERT_TRUE(std::equal(scalar, scalar + width, simd)) << width;
            }
        }
    }
}

// ---- masks -------------------------------------------------------------

TEST_F(MinMaxFilterTest, BinarizeAndThresholdMasks) {
    // Only four levels, so about a quarter of the pixels are zero.
    const cv::Mat src = RandomPlane(23, 31, 8, 4);  // levels 0..3: many zeros
    for (const KernelRun& run : AllRuns(engine_)) {
        SCOPED_TRACE(run.Name());
        cv::Mat plane = src.clone();
        ASSERT_EQ(BinarizeMask(run.engine, run.bands, plane.data, Pitch(plane), plane.cols, plane.rows), OSP_OK);
        // Binarizing in place must give 255 where the source was nonzero and 0 elsewhere, as the
        // OpenCV comparison does.
        EXPECT_TRUE(SamePixels((src != 0), plane));
        // -5 and 0 must give an empty mask and 256 a full one; 255 leaves out only pixels of 255.
        for (int32_t threshold : {-5, 0, 2, 255, 256}) {
            const cv::Mat wide = RandomPlane(23, 31, 9);
            cv::Mat dst = MarkedPlane(23, 31);
            ASSERT_EQ(ThresholdBelowMask(run.engine, run.bands, wide, dst, threshold), OSP_OK);
            EXPECT_TRUE(SamePixels(wide < threshold, dst)) << threshold;
        }
    }
    cv::Mat other(22, 31, CV_8UC1);
    // A destination of another size is refused.
    EXPECT_EQ(ThresholdBelowMask(engine_, 8, src, other, 3), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(BinarizeMask(engine_, 8, nullptr, 3, 3, 3), OSP_ERR_INVALID_ARG);
}

}  // namespace
