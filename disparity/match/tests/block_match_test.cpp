#include "block_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "disparity_levels.h"
#include "kitbase_test.h"
#include "textured_pair.h"

namespace {

TEST(BlockMatch, RangeAndLevelsOfTheWorkedExamples) {
    struct Range {
        int lower, upper, shift, n;
    };
    const Range ranges[] = {
        {0, 40, 15, 64}, {50, 100, 30, 128}, {-5, 80, 15, 96}, {16, 1000, 16, 128},
        // The shift is clamped to 15..30.
        {14, 0, 15, 32}, {15, 0, 15, 32}, {29, 0, 29, 32}, {30, 0, 30, 32}, {31, 0, 30, 32},
        // upper + shift at each step of the disparity count and one past it.
        {20, 11, 20, 32}, {20, 12, 20, 64}, {15, 48, 15, 64}, {15, 49, 15, 96}, {15, 80, 15, 96},
        {15, 81, 15, 128},
    };
    for (const Range& c : ranges) {
        const MatchRange r = MatchRangeFor(c.lower, c.upper);
        EXPECT_EQ(r.shift, c.shift) << c.lower << " " << c.upper;
        EXPECT_EQ(r.numDisparities, c.n) << c.lower << " " << c.upper;
    }
    // level = (d16 x 255 + 8 n) / (16 n) + 1 - shift, at least 1; 0 for no match.
    struct Level {
        int32_t disparity16, n, shift;
        int expected;
    };
    const Level levels[] = {
        {16 * 20, 64, 15, 66},    // (81600 + 512) / 1024 = 80
        {195, 64, 15, 35},        // (49725 + 512) / 1024 = 49, 61 above the step
        {512, 64, 15, 114},       // 130560 + 512 = 128 x 1024 exactly: the half rounds up
        {511, 64, 15, 113},       // (130305 + 512) / 1024 = 127
        {0, 64, 15, 1},           // a match never becomes a hole
        {-1, 64, 15, 0},
        {-16, 64, 15, 0},
        {127 * 16 + 15, 128, 15, 241},  // the top of the range stays below 256
    };
    for (const Level& c : levels) {
        EXPECT_EQ(DisparityLevel(c.disparity16, c.n, c.shift), c.expected) << c.disparity16 << " " << c.n;
    }
}

// A scene seen 10 pixels apart: after the shift of 15 the matcher sees 25
// pixels with 32 disparities, level (400 x 255 + 256) / 512 + 1 - 15 = 185,
// turned round to 70 (sub-pixel noise moves it by a level or two).
TEST(BlockMatch, TexturedPlaneComesOutAtItsLevel) {
    cv::Mat left, right;
    TexturedPlanePair(21, &left, &right);
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    cv::Mat out, confidence;
    int32_t border = 0;
    MatchWork work;
    ASSERT_EQ(BlockMatch(engine, left, right, out, confidence, 0, 10, &border, work), 0);
    mcvParallelUninit(engine);
    EXPECT_EQ(border, 32 + 7);
    ASSERT_EQ(out.type(), CV_8UC1);
    ASSERT_EQ(confidence.type(), CV_32SC1);
    const cv::Mat inner = out(cv::Rect(60, 20, 240, 200));
    EXPECT_GT(cv::countNonZero((inner >= 68) & (inner <= 72)), 0.95 * inner.total());
    EXPECT_GT(cv::countNonZero(inner == 70), 0.4 * inner.total());
    EXPECT_EQ(cv::countNonZero(confidence(cv::Rect(60, 20, 240, 200)) == 16384), cv::countNonZero(inner));
    // Holes carry no confidence.
    EXPECT_EQ(cv::countNonZero((out == 0) & (confidence != 0)), 0);
    EXPECT_GT(cv::countNonZero(out.colRange(0, 30) == 0), 0);
}

// Work memory kept from call to call: calls of other sizes and ranges in turn
// give what fresh memory gives, on other engines (none, or two together).
TEST(BlockMatch, KeptWorkGivesWhatFreshWorkGives) {
    cv::Mat left, right;
    TexturedPlanePair(22, &left, &right);
    TaskEngine* engine = mcvParallelInit(nullptr, 4);
    TaskEngine* other = mcvParallelInit(nullptr, 2);
    TaskEngine* const both[2] = {engine, other};
    const BandEngines freshEngines[2] = {BandEngines(), BandEngines(both, 2)};
    int32_t call = 0;
    struct Case {
        cv::Rect area;
        int32_t upper;
    };
    const Case cases[] = {{cv::Rect(0, 0, 320, 240), 10}, {cv::Rect(10, 7, 200, 151), 70},
                          {cv::Rect(0, 0, 320, 240), 10}, {cv::Rect(0, 0, 151, 200), 40}};
    MatchWork kept;
    for (const Case& c : cases) {
        cv::Mat out, confidence, freshOut, freshConfidence;
        int32_t border = 0, freshBorder = 0;
        ASSERT_EQ(BlockMatch(engine, left(c.area), right(c.area), out, confidence, 0, c.upper, &border, kept), 0);
        MatchWork fresh;
        ASSERT_EQ(BlockMatch(freshEngines[call++ % 2], left(c.area), right(c.area), freshOut, freshConfidence, 0,
                             c.upper, &freshBorder, fresh),
                  0);
        EXPECT_EQ(border, freshBorder);
        EXPECT_EQ(cv::countNonZero(out != freshOut), 0) << c.area;
        EXPECT_EQ(cv::countNonZero(confidence != freshConfidence), 0) << c.area;
        EXPECT_GT(cv::countNonZero(out), 0) << c.area;
    }
    mcvParallelUninit(other);
    mcvParallelUninit(engine);
}

// Levels 100 (the scene) and a patch at 150 of `pixels` pixels (rows of 20 in
// raster order): n = 40000, runs below 80 pixels are removed, runs below 400
// suspect (they join the most common level around them). A patch that stays
// makes two levels, and the scale is turned round.
TEST(CleanDisparityLevels, RareLevelsGoAndSuspectOnesJoinTheirSurroundings) {
    struct Case {
        int pixels;
        int patch, scene;  // levels afterwards
    };
    const Case cases[] = {
        {25, 0, 100},  {79, 0, 100},    {80, 100, 100},  {81, 100, 100},
        {225, 100, 100}, {399, 100, 100}, {400, 105, 155}, {401, 105, 155},
    };
    for (const Case& c : cases) {
        cv::Mat map(200, 200, CV_8UC1, cv::Scalar(100)), confidence(200, 200, CV_32SC1, cv::Scalar(16384));
        cv::Mat patch = cv::Mat::zeros(200, 200, CV_8UC1);
        for (int i = 0; i < c.pixels; ++i) patch.at<uint8_t>(100 + i / 20, 100 + i % 20) = 255;
        map.setTo(150, patch);
        CleanDisparityLevels(map, confidence);
        EXPECT_EQ(cv::countNonZero((map != c.patch) & patch), 0) << c.pixels;
        EXPECT_EQ(cv::countNonZero((map != c.scene) & ~patch), 0) << c.pixels;
        // Only removed pixels lose their confidence.
        EXPECT_EQ(cv::countNonZero(confidence != 16384), c.patch == 0 ? c.pixels : 0) << c.pixels;
        EXPECT_EQ(cv::countNonZero(confidence), cv::countNonZero(map)) << c.pixels;
    }
}

TEST(CleanDisparityLevels, ScaleIsTurnedRoundUnlessTheMassSitsAtOneLevel) {
    struct Case {
        int first, second;  // levels of the two halves
        int expectFirst, expectSecond;
    };
    const Case cases[] = {
        {120, 120, 120, 120},  // one level between 4 and 252: kept
        {2, 2, 253, 253},      // lo is 255 (nothing from 4 up), hi is 2
        {80, 160, 175, 95},    // two levels: turned round
    };
    for (const auto& c : cases) {
        cv::Mat map(100, 100, CV_8UC1), confidence(100, 100, CV_32SC1, cv::Scalar(5));
        map.colRange(0, 50) = c.first;
        map.colRange(50, 100) = c.second;
        map(cv::Rect(0, 0, 3, 3)) = 0;  // holes stay holes
        CleanDisparityLevels(map, confidence);
        EXPECT_EQ(map.at<uint8_t>(50, 10), c.expectFirst) << c.first << " " << c.second;
        EXPECT_EQ(map.at<uint8_t>(50, 90), c.expectSecond) << c.first << " " << c.second;
        EXPECT_EQ(map.at<uint8_t>(1, 1), 0);
    }
    cv::Mat empty(0, 0, CV_8UC1), emptyConfidence(0, 0, CV_32SC1);
    CleanDisparityLevels(empty, emptyConfidence);
}

// Half the map at lo, half at hi, one column at 100. The target spread is
// 176 - lo, or the span itself once hi passes 175 (the two agree at 176).
TEST(StretchInvertMap, StretchesTowardsTheTargetAndTurnsRound) {
    struct Case {
        int lo, hi;
        int outLo, outHi, outMid;
    };
    const Case cases[] = {
        {40, 160, 255 - 40, 255 - (40 + 120 * 136 / 120), 255 - (40 + 60 * 136 / 120)},
        {30, 175, 255 - 30, 255 - (30 + 146), 255 - (30 + 70 * 146 / 145)},  // target 146, span 145
        {30, 176, 255 - 30, 255 - (30 + 146), 255 - (30 + 70)},
        {30, 177, 255 - 30, 255 - (30 + 147), 255 - (30 + 70)},  // target = span = 147
    };
    for (const Case& c : cases) {
        cv::Mat map(200, 200, CV_8UC1);
        map.colRange(0, 100) = c.lo;
        map.colRange(100, 200) = c.hi;
        map.col(101) = 100;
        StretchInvertMap(map);
        EXPECT_EQ(map.at<uint8_t>(7, 5), c.outLo) << c.lo << " " << c.hi;
        EXPECT_EQ(map.at<uint8_t>(7, 150), c.outHi) << c.lo << " " << c.hi;
        EXPECT_EQ(map.at<uint8_t>(7, 101), c.outMid) << c.lo << " " << c.hi;
    }
    // A flat map large enough for a cut of 4 samples stays as it is.
    cv::Mat flat(400, 400, CV_8UC1, cv::Scalar(77));
    StretchInvertMap(flat);
    EXPECT_EQ(cv::countNonZero(flat != 77), 0);
}

// The guide has two colours; the map holds levels right of the border.
struct BorderFixture {
    cv::Mat guide, map, confidence;
    BorderFixture(int width, int height, int border) {
        guide.create(height, width, CV_8UC3);
        guide.setTo(cv::Scalar(200, 40, 40));                                  // colour A
        guide(cv::Rect(0, 0, width, height / 2)).setTo(cv::Scalar(40, 200, 40)); // colour B on top
        map = cv::Mat::zeros(height, width, CV_8UC1);
        map.colRange(border, width) = 83;  // bin 10: mode 80
        confidence = cv::Mat(height, width, CV_32SC1, cv::Scalar(16384));
        confidence.colRange(0, border) = 0;
    }
};

TEST(FillBorderByColour, HolesOfTheBorderTakeTheirColoursMode) {
    BorderFixture f(400, 64, 40);
    f.map(cv::Rect(40, 0, 360, 32)) = 0;                // colour B has no level right of the border...
    f.map(cv::Rect(40, 0, 200, 2)) = 19;                // ...but 400 pixels at 19 (mode 16)
    FillBorderByColour(nullptr, f.guide, 40, f.map, f.confidence);
    EXPECT_EQ(cv::countNonZero(f.map(cv::Rect(0, 32, 40, 32)) != 80), 0);
    EXPECT_EQ(cv::countNonZero(f.confidence(cv::Rect(0, 32, 40, 32)) != 1024), 0);
    EXPECT_EQ(cv::countNonZero(f.map(cv::Rect(0, 0, 40, 32)) != 16), 0);

    // Too few pixels of a colour (255 at most) leave its border holes alone.
    for (int count : {255, 256}) {
        BorderFixture g(400, 64, 40);
        g.map(cv::Rect(40, 0, 360, 32)) = 0;
        g.map(cv::Rect(40, 0, count, 1)) = 19;
        FillBorderByColour(nullptr, g.guide, 40, g.map, g.confidence);
        const int filled = count > 255 ? 40 * 32 : 0;
        EXPECT_EQ(cv::countNonZero(g.map(cv::Rect(0, 0, 40, 32)) == 16), filled) << count;
        EXPECT_EQ(cv::countNonZero(g.confidence(cv::Rect(0, 0, 40, 32)) == 1024), filled) << count;
    }
}

// A band of one colour with more pixels than a signed 16-bit count holds
// (620 x 64 = 39680): the count must not wrap and lose the fill.
TEST(FillBorderByColour, FullBandsOfOneColourAreCountedInFull) {
    BorderFixture f(640, 64, 20);
    f.guide.setTo(cv::Scalar(200, 40, 40));
    FillBorderByColour(nullptr, f.guide, 20, f.map, f.confidence);
    EXPECT_EQ(cv::countNonZero(f.map.colRange(0, 20) != 80), 0);
}

// Bands of 64 rows, each with its own statistics: a plain count per colour
// key and band, on a guide of a few colours that recur from band to band
// with other levels, and a last band of fewer rows.
TEST(FillBorderByColour, EveryBandKeepsItsOwnStatistics) {
    cv::RNG rng(5);
    const cv::Size size(300, 64 * 5 + 21);
    const int border = 50;
    cv::Mat guide(size, CV_8UC3), map(size, CV_8UC1), confidence(size, CV_32SC1, cv::Scalar(7));
    const cv::Vec3b colours[] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {90, 90, 90}};
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            guide.at<cv::Vec3b>(y, x) = colours[(x / 7 + y / 5 + rng.uniform(0, 2)) % 4];
            map.at<uint8_t>(y, x) =
                x < border || rng.uniform(0, 8) == 0 ? 0 : static_cast<uint8_t>(rng.uniform(0, 256) / (1 + y / 64));
        }
    }
    cv::Mat expected = map.clone(), expectedConfidence = confidence.clone();
    auto key = [](const cv::Vec3b& c) { return ((c[2] >> 4) << 8) | (c[1] & 0xF0) | (c[0] >> 4); };
    for (int top = 0; top < size.height; top += 64) {
        const int end = std::min(top + 64, size.height);
        std::map<int, std::vector<int>> bins;  // key: count per level bin
        for (int y = top; y < end; ++y) {
            for (int x = border; x < size.width; ++x) {
                const uint8_t m = map.at<uint8_t>(y, x);
                if (m == 0) continue;
                std::vector<int>& b = bins[key(guide.at<cv::Vec3b>(y, x))];
                b.resize(32);
                ++b[m >> 3];
            }
        }
        for (int y = top; y < end; ++y) {
            for (int x = 0; x < border; ++x) {
                const auto found = bins.find(key(guide.at<cv::Vec3b>(y, x)));
                if (expected.at<uint8_t>(y, x) != 0 || found == bins.end()) continue;
                const std::vector<int>& b = found->second;
                int count = 0;
                for (int v : b) count += v;
                const int mode = 8 * static_cast<int>(std::max_element(b.begin(), b.end()) - b.begin());
                if (count > 255 && mode > 0) {
                    expected.at<uint8_t>(y, x) = static_cast<uint8_t>(mode);
                    expectedConfidence.at<int32_t>(y, x) = 1024;
                }
            }
        }
    }
    EXPECT_GT(cv::countNonZero(expectedConfidence == 1024), 4 * border);
    // Bands run side by side on one engine or two give the same fill.
    TaskEngine* four = mcvParallelInit(nullptr, 4);
    TaskEngine* two = mcvParallelInit(nullptr, 2);
    TaskEngine* const both[2] = {four, two};
    for (const BandEngines& engines : {BandEngines(), BandEngines(four), BandEngines(both, 2)}) {
        cv::Mat filled = map.clone(), filledConfidence = confidence.clone();
        FillBorderByColour(engines, guide, border, filled, filledConfidence);
        EXPECT_EQ(cv::countNonZero(filled != expected), 0) << engines.Count();
        EXPECT_EQ(cv::countNonZero(filledConfidence != expectedConfidence), 0) << engines.Count();
    }
    mcvParallelUninit(two);
    mcvParallelUninit(four);
}

TEST(FillBorderByColour, RunsOnlyForAPlausibleBorderAndSkipsWithoutMemory) {
    // A border of 4 up to a quarter of the width (100 of 400) is filled.
    for (int border : {3, 4, 100, 101}) {
        BorderFixture f(400, 64, border);
        FillBorderByColour(nullptr, f.guide, border, f.map, f.confidence);
        const bool fills = border > 3 && border <= 100;
        EXPECT_EQ(cv::countNonZero(f.map.colRange(0, border) == 80), fills ? border * 64 : 0) << border;
    }
    BorderFixture f(400, 64, 40);
    const int64_t live = KitbaseLiveBlocks();
    KitbaseFailAllocation(1);
    FillBorderByColour(nullptr, f.guide, 40, f.map, f.confidence);
    EXPECT_EQ(cv::countNonZero(f.map.colRange(0, 40)), 0);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

}  // namespace
