/*
 * Tests flood fill, map percentiles, weighted blend and the BGR-to-Y/VU split against OpenCV or
 * explicit models. FloodFillRegion fills from a seed into a caller-supplied ring of FillSegment
 * and reports area and an inclusive bounding box; the tests also check that a too-small ring grows
 * through the allocator and is released, and that bad arguments leave plane and region untouched.
 * The percentile tests build maps in which only the first floor(n / 2) even rows and columns are
 * sampled, and compare the results with hand-built PercentileHistogram values. BlendByWeight runs
 * over every engine and band combination from AllRuns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "blend.h"
#include "flood_fill.h"
#include "kernel_test_util.h"
#include "kitbase_test.h"
#include "osim_types.h"
#include "percentiles.h"

namespace {

// ---- flood fill ----------------------------------------------------------

TEST(FloodFill, MatchesOpenCvFloodFillOnRandomRegions) {
    for (int32_t connectivity : {4, 8}) {
        for (uint32_t seed = 0; seed < 12; ++seed) {
            // Three levels give large, ragged regions with holes.
            const cv::Mat plane = RandomPlane(37, 43, seed, 3);
            // The seed is kept inside the plane: x modulo the 43 columns, y modulo the 37 rows.
            const int32_t sx = static_cast<int32_t>(seed * 7 % 43), sy = static_cast<int32_t>(seed * 5 % 37);
            cv::Mat expected = plane.clone();
            cv::Rect rect;
            // With zero lower and upper differences, OpenCV fills exactly the connected pixels
            // equal to the seed's value, returns their count and sets rect to their bounding box.
            const int area = cv::floodFill(expected, cv::Point(sx, sy), cv::Scalar(9), &rect, cv::Scalar(0),
                                           cv::Scalar(0), connectivity);
            cv::Mat actual = plane.clone();
            // Arguments: plane, pitch, width 43, height 37, seed, new value 9, region out, ring
            // and its capacity, connectivity.
            std::vector<FillSegment> ring(2 * 43);
            FillRegion region{};
            ASSERT_EQ(FloodFillRegion(actual.data, Pitch(actual), 43, 37, sx, sy, 9, &region, ring.data(),
                                      static_cast<int32_t>(ring.size()), connectivity),
                      OSP_OK);
            SCOPED_TRACE(::testing::Message() << "connectivity " << connectivity << " seed " << seed);
            EXPECT_TRUE(SamePixels(expected, actual));
            EXPECT_EQ(region.area, area);
            EXPECT_EQ(region.left, rect.x);
            EXPECT_EQ(region.top, rect.y);
            // The region's right and bottom are inclusive, hence the width and height minus 1.
            EXPECT_EQ(region.right, rect.x + rect.width - 1);
            EXPECT_EQ(region.bottom, rect.y + rect.height - 1);
        }
    }
}

TEST(FloodFill, WorkedExamples) {
    FillSegment ring[16];
    FillRegion region{};
    // A ring of zeros round a centre 1, 4-connected from the corner.
    uint8_t square[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    // The seed is the corner 0, and its eight 4-connected zeros all become 5; the centre 1 is not
    // equal to the seed value and stays.
    ASSERT_EQ(FloodFillRegion(square, 3, 3, 3, 0, 0, 5, &region, ring, 16, 4), OSP_OK);
    EXPECT_EQ(std::vector<uint8_t>(square, square + 9), (std::vector<uint8_t>{5, 5, 5, 5, 1, 5, 5, 5, 5}));
    EXPECT_EQ(region.area, 8);
    EXPECT_EQ(region.left, 0);
    EXPECT_EQ(region.top, 0);
    EXPECT_EQ(region.right, 2);
    EXPECT_EQ(region.bottom, 2);
    // A diagonal: all of it 8-connected, only the seed 4-connected.
    for (const auto& [connectivity, area] : {std::pair<int32_t, int32_t>{8, 6}, {4, 1}}) {
        // Ones on the diagonal, zeros elsewhere: the seed (0, 0) is a 1, and only diagonal steps
        // reach the other five ones.
        cv::Mat diagonal = cv::Mat::eye(6, 6, CV_8UC1);
        ASSERT_EQ(FloodFillRegion(diagonal.data, 6, 6, 6, 0, 0, 3, &region, ring, 16, connectivity), OSP_OK);
        EXPECT_EQ(region.area, area);
        EXPECT_EQ(cv::countNonZero(diagonal == 3), area);
    }
}

TEST(FloodFill, SmallRingGrowsInsteadOfDroppingSegments) {
    // A comb: many teeth pending at once.
    cv::Mat comb(30, 41, CV_8UC1, cv::Scalar(0));
    // Odd columns are 1 from row 1 down, so the 21 even columns of zeros hang from row 0 like
    // teeth, each of them a pending segment.
    for (int32_t x = 1; x < 41; x += 2) comb.col(x).rowRange(1, 30).setTo(1);
    cv::Mat expected = comb.clone();
    const int area = cv::floodFill(expected, cv::Point(0, 0), cv::Scalar(7), nullptr, 0, 0, 4);
    const int64_t live = KitbaseLiveBlocks();
    // All three capacities are far below the number of teeth, so the ring must grow for the fill
    // to finish.
    for (int32_t capacity : {1, 2, 5}) {
        cv::Mat plane = comb.clone();
        std::vector<FillSegment> ring(capacity);
        FillRegion region{};
        ASSERT_EQ(FloodFillRegion(plane.data, 41, 41, 30, 0, 0, 7, &region, ring.data(), capacity, 4), OSP_OK);
        EXPECT_TRUE(SamePixels(expected, plane)) << capacity;
        EXPECT_EQ(region.area, area);
        // The grown ring is freed before the call returns.
        EXPECT_EQ(KitbaseLiveBlocks(), live);
    }
    // When the larger ring cannot be had the fill says so and keeps nothing.
    cv::Mat plane = comb.clone();
    FillSegment one[1];
    KitbaseFailAllocation(1);
    // One segment with allocation failing cannot hold the comb, so the fill reports no memory.
    EXPECT_EQ(FloodFillRegion(plane.data, 41, 41, 30, 0, 0, 7, nullptr, one, 1, 4), OSP_ERR_NO_MEMORY);
    KitbaseFailAllocation(0);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

TEST(FloodFill, RejectsBadSeedsAndSizes) {
    cv::Mat plane(4, 5, CV_8UC1, cv::Scalar(2));
    FillSegment ring[8];
    // Preset to -1 so that any write to the region by a rejected call shows.
    FillRegion region{-1, -1, -1, -1, -1};
    struct Case {
        int32_t width, height, x, y, value, capacity;
    };
    // Cases: the seed past each of the four edges, a value equal to the seed's own 2, a value
    // above 255, zero capacity, width or height of 65536, and zero width.
    for (const Case c : {Case{5, 4, -1, 0, 1, 8}, Case{5, 4, 0, -1, 1, 8}, Case{5, 4, 5, 0, 1, 8},
                         Case{5, 4, 0, 4, 1, 8}, Case{5, 4, 1, 1, 2, 8}, Case{5, 4, 1, 1, 0x102, 8},
                         Case{5, 4, 1, 1, 1, 0}, Case{65536, 4, 1, 1, 1, 8}, Case{5, 65536, 1, 1, 1, 8},
                         Case{0, 4, 0, 0, 1, 8}}) {
        EXPECT_EQ(FloodFillRegion(plane.data, 5, c.width, c.height, c.x, c.y, c.value, &region, ring, c.capacity, 4),
                  OSP_ERR_INVALID_ARG)
            << c.width << "x" << c.height << " (" << c.x << ", " << c.y << ") value " << c.value;
    }
    // Every rejected call left the plane all 2.
    EXPECT_EQ(cv::countNonZero(plane != 2), 0);
    EXPECT_EQ(region.area, -1);
}

// ---- percentiles -----------------------------------------------------------

// A map whose sampled pixels (even rows and columns) are `levels` in order;
// the other pixels hold 99, which must never count.
cv::Mat SampledMap(const std::vector<uint8_t>& levels, int32_t sampledCols) {
    const int32_t sampledRows = static_cast<int32_t>(levels.size()) / sampledCols;
    // The size 2n + 1 adds a trailing row and column; only the first floor(rows / 2) and
    // floor(cols / 2) even positions are sampled, so row and column 2n hold 99 and must be
    // skipped.
    cv::Mat map(2 * sampledRows + 1, 2 * sampledCols + 1, CV_8UC1, cv::Scalar(99));
    for (size_t i = 0; i < levels.size(); ++i) {
        map.at<uint8_t>(2 * (static_cast<int32_t>(i) / sampledCols), 2 * (static_cast<int32_t>(i) % sampledCols)) = levels[i];
    }
    return map;
}

std::vector<uint8_t> Levels(std::initializer_list<std::pair<int32_t, uint8_t>> runs) {
    std::vector<uint8_t> v;
    for (const auto& [count, level] : runs) v.insert(v.end(), count, level);
    return v;
}

TEST(MapPercentilesTest, WorkedExamples) {
    struct Case {
        std::vector<uint8_t> levels;
        int32_t permille, low, high;
    };
    std::vector<uint8_t> ramp(1000);
    // 1000 samples over levels 0 to 249.
    for (int32_t i = 0; i < 1000; ++i) ramp[i] = static_cast<uint8_t>(i / 4);  // 4 samples per level
    // 100 of 1000 samples at 0 is 10 percent, above the 5 percent asked, so low is 0; 40 of 1000
    // is 4 percent, so low moves up to 100. In the ramp, 104 samples lie at or below 25 and 104 at
    // or above 224.
    const Case cases[] = {
        {Levels({{40, 7}}), 50, 7, 7},
        {Levels({{100, 0}, {900, 200}}), 50, 0, 200},
        {Levels({{40, 0}, {960, 100}}), 50, 100, 100},
        // 300 counts as 100: T = 100, so the 10th and 90th percentiles.
        {ramp, 300, 25, 224},
        {ramp, 100, 25, 224},
        {ramp, -20, 0, 249},
    };
    for (const Case& c : cases) {
        int32_t low = -1, high = -1;
        // Every case has a multiple of 40 samples, so all rows are full.
        MapPercentiles(SampledMap(c.levels, 40), &low, &high, c.permille);
        EXPECT_EQ(low, c.low) << c.permille;
        EXPECT_EQ(high, c.high) << c.permille;
    }
    // Nothing sampled, or not an 8-bit map: both outputs are still written.
    for (const cv::Mat& empty : {cv::Mat(1, 9, CV_8UC1, cv::Scalar(5)), cv::Mat(), cv::Mat(4, 4, CV_16UC1)}) {
        int32_t low = -1, high = -1;
        MapPercentiles(empty, &low, &high, 50);
        EXPECT_EQ(low, 255);
        EXPECT_EQ(high, 0);
    }
}

// Histograms of two levels, 10 and 20. With 5 million samples 500 times the
// count exceeds 32 bits. With half the samples at each level, up to the median
// the percentile counts from below (the first level with more than half at or
// below it: 20), past it from above (the last with more than half at or above
// it: 10).
TEST(MapPercentilesTest, TwoLevelHistograms) {
    struct Case {
        int32_t at10, at20, permille, level;
    };
    const Case cases[] = {
        {2400000, 2600000, 500, 20}, {2400000, 2600000, 470, 10},
        {50, 50, 499, 20},           {50, 50, 500, 20},           {50, 50, 501, 10},
    };
    for (const Case& c : cases) {
        PercentileHistogram h{};
        h.bins = 256;
        h.counts[10] = c.at10;
        h.counts[20] = c.at20;
        // total is set by hand to the sum of the two filled bins; every other bin stays 0.
        h.total = c.at10 + c.at20;
        EXPECT_EQ(HistPercentile(h, c.permille), c.level) << c.at10 << " " << c.permille;
    }
}

// Maps of every width from 1 to 19 (sampled columns in whole groups of four
// and not), with a few values in long runs: the percentiles of a plain
// histogram of the even rows and columns.
TEST(MapPercentilesTest, EqualPlainHistogramAtEveryWidth) {
    for (int32_t cols = 1; cols <= 19; ++cols) {
        for (int32_t rows : {1, 2, 7}) {
            cv::Mat map(rows, cols, CV_8UC1);
            for (int32_t y = 0; y < rows; ++y) {
                // Five levels, multiples of 50, in runs that shift from row to row.
                for (int32_t x = 0; x < cols; ++x) map.at<uint8_t>(y, x) = static_cast<uint8_t>((x * 37 + y * 11) % 5 * 50);
            }
            PercentileHistogram plain{};
            plain.bins = 256;
            // Only floor(rows / 2) and floor(cols / 2) even positions are counted; with 1 row or 1
            // column nothing is.
            for (int32_t y = 0; y < rows / 2; ++y) {
                for (int32_t x = 0; x < cols / 2; ++x) ++plain.counts[map.at<uint8_t>(2 * y, 2 * x)];
            }
            plain.total = (rows / 2) * (cols / 2);
            for (int32_t permille : {0, 50, 100}) {
                int32_t low = -1, high = -1;
                MapPercentiles(map, &low, &high, permille);
                EXPECT_EQ(low, HistPercentile(plain, permille)) << rows << "x" << cols;
                // The high output must equal the percentile taken at 1000 - permille.
                EXPECT_EQ(high, HistPercentile(plain, 1000 - permille)) << rows << "x" << cols;
            }
        }
    }
}

// ---- blend and split --------------------------------------------------------

class BlendTest : public EngineSuite {};

TEST_F(BlendTest, BlendsEveryRowWithEveryBandCount) {
    const cv::Mat a = RandomPlane(23, 35, 1), b = RandomPlane(23, 35, 2), w = RandomPlane(23, 35, 3);
    cv::Mat expected(23, 35, CV_8UC1);
    for (int32_t y = 0; y < 23; ++y) {
        for (int32_t x = 0; x < 35; ++x) {
            // The reference: (b * g + a * (255 - g) + 128) >> 8.
            const int32_t g = w.at<uint8_t>(y, x);
            expected.at<uint8_t>(y, x) = static_cast<uint8_t>((b.at<uint8_t>(y, x) * g + a.at<uint8_t>(y, x) * (255 - g) + 128) >> 8);
        }
    }
    std::vector<KernelRun> runs = AllRuns(engine_);
    // Added to AllRuns: a null engine with 0 bands and an engine with 3 bands.
    runs.push_back({nullptr, 0});
    runs.push_back({engine_, 3});
    for (const KernelRun& run : runs) {
        // The marked destination shows any pixel that no band wrote.
        cv::Mat dst = MarkedPlane(23, 35);
        ASSERT_EQ(BlendByWeight(run.engine, run.bands, a, b, w, dst), OSP_OK);
        EXPECT_TRUE(SamePixels(expected, dst)) << run.Name();
    }
    // Weight 0 and 255: a byte 255 becomes 254, 128 stays; A = 0, B = 255, w = 128 gives 128.
    const uint8_t av[] = {255, 0, 0}, bv[] = {0, 128, 255}, wv[] = {0, 255, 128}, want[] = {254, 128, 128};
    cv::Mat out(1, 3, CV_8UC1);
    // Traced: (255 * 255 + 128) >> 8 = 65153 >> 8 = 254; (128 * 255 + 128) >> 8 = 32768 >> 8 =
    // 128; (255 * 128 + 128) >> 8 = 128.
    ASSERT_EQ(BlendByWeight(engine_, 8, cv::Mat(1, 3, CV_8UC1, const_cast<uint8_t*>(av)),
                            cv::Mat(1, 3, CV_8UC1, const_cast<uint8_t*>(bv)),
                            cv::Mat(1, 3, CV_8UC1, const_cast<uint8_t*>(wv)), out),
              OSP_OK);
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 3), std::vector<uint8_t>(want, want + 3));
    cv::Mat small(22, 35, CV_8UC1);
    // A destination one row short of the inputs is refused.
    EXPECT_EQ(BlendByWeight(engine_, 8, a, b, w, small), OSP_ERR_INVALID_ARG);
}

TEST(SplitBGR888toYVUTest, MatchesOpenCvYCrCb) {
    cv::Mat bgr = RandomPlane(17, 29, 4, 256, 3, CV_8UC3);
    // A grey pixel and a pure red one (B and G are 0, R is 255), for the fixed values checked at
    // the end.
    bgr.at<cv::Vec3b>(0, 0) = {100, 100, 100};
    bgr.at<cv::Vec3b>(0, 1) = {0, 0, 255};
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    // The chroma plane holds two interleaved bytes per pixel, V first and then U.
    cv::Mat y = MarkedPlane(17, 29), vu = MarkedPlane(17, 29, 0xA5, CV_8UC2);
    SplitBGR888toYVU(bgr.data, Pitch(bgr), y.data, Pitch(y), vu.data, Pitch(vu), 29, 17);
    cv::Mat expectedY, expectedVU;
    cv::extractChannel(ycrcb, expectedY, 0);
    // Channel 1 of YCrCb (Cr) goes to 0 and channel 2 (Cb) to 1, which is the V, U order.
    cv::mixChannels(std::vector<cv::Mat>{ycrcb}, std::vector<cv::Mat>{expectedVU = cv::Mat(17, 29, CV_8UC2)}, {1, 0, 2, 1});
    EXPECT_TRUE(SamePixels(expectedY, y));
    EXPECT_TRUE(SamePixels(expectedVU, vu));
    EXPECT_EQ(y.at<uint8_t>(0, 0), 100);
    EXPECT_EQ(vu.at<cv::Vec2b>(0, 0), cv::Vec2b(128, 128));
    EXPECT_EQ(y.at<uint8_t>(0, 1), 76);
    // Red gives Y 76, V 255 and U 85; grey gives Y equal to its level and both chroma bytes 128.
    EXPECT_EQ(vu.at<cv::Vec2b>(0, 1), cv::Vec2b(255, 85));
}

}  // namespace
