#include "block_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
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

// A scene at level 100, `holes` holes in raster order and a patch of
// `pixels` pixels at `level` (rows of 20 from the map's centre). Of the n
// levelled pixels, runs below minRun = max(4, n x 0.002) are removed and runs
// below maxKeep = max(200, n x 0.01) are suspect (they join the most common
// level around them). A patch that stays makes two levels, and the scale is
// turned round.
TEST(CleanDisparityLevels, RareLevelsGoAndSuspectOnesJoinTheirSurroundings) {
    struct Case {
        int rows, cols, holes;
        int level, pixels;
        int patch, scene;  // levels afterwards
    };
    const Case cases[] = {
        // n = 40000: minRun 80, maxKeep 400.
        {200, 200, 0, 150, 25, 0, 100},
        {200, 200, 0, 150, 79, 0, 100},
        {200, 200, 0, 150, 80, 100, 100},
        {200, 200, 0, 150, 81, 100, 100},
        {200, 200, 0, 150, 225, 100, 100},
        {200, 200, 0, 150, 399, 100, 100},
        {200, 200, 0, 150, 400, 105, 155},
        {200, 200, 0, 150, 401, 105, 155},
        // n = 1600: the floors, minRun 4 and maxKeep 200.
        {40, 40, 0, 150, 3, 0, 100},
        {40, 40, 0, 150, 4, 100, 100},
        {40, 40, 0, 150, 5, 100, 100},
        {40, 40, 0, 150, 199, 100, 100},
        {40, 40, 0, 150, 200, 105, 155},
        {40, 40, 0, 150, 201, 105, 155},
        // minRun steps from 4 to 5 at n = 2500.
        {50, 51, 51, 150, 4, 100, 100},
        {50, 51, 50, 150, 4, 0, 100},
        {50, 51, 49, 150, 4, 0, 100},
        // maxKeep steps from 200 to 201 at n = 20100.
        {100, 202, 101, 150, 200, 105, 155},
        {100, 202, 100, 150, 200, 100, 100},
        {100, 202, 99, 150, 200, 100, 100},
        // Runs are met starting at most at 127 going up and ending above 128
        // going down: a run of level 128 alone is never judged.
        {200, 200, 0, 127, 25, 0, 100},
        {200, 200, 0, 128, 25, 128, 100},
        {200, 200, 0, 129, 25, 0, 100},
        // The first and last levels are met too.
        {200, 200, 0, 1, 25, 0, 100},
        {200, 200, 0, 255, 25, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " holes " << c.holes << " level " << c.level
                                        << " pixels " << c.pixels);
        cv::Mat map(c.rows, c.cols, CV_8UC1, cv::Scalar(100)), confidence(c.rows, c.cols, CV_32SC1, cv::Scalar(16384));
        cv::Mat patch = cv::Mat::zeros(c.rows, c.cols, CV_8UC1), hole = cv::Mat::zeros(c.rows, c.cols, CV_8UC1);
        for (int i = 0; i < c.pixels; ++i) patch.at<uint8_t>(c.rows / 2 + i / 20, c.cols / 2 + i % 20) = 255;
        for (int i = 0; i < c.holes; ++i) hole.at<uint8_t>(i / c.cols, i % c.cols) = 255;
        map.setTo(c.level, patch);
        map.setTo(0, hole);
        confidence.setTo(0, hole);
        CleanDisparityLevels(map, confidence);
        EXPECT_EQ(cv::countNonZero((map != c.patch) & patch), 0);
        EXPECT_EQ(cv::countNonZero((map != c.scene) & ~patch & ~hole), 0);
        EXPECT_EQ(cv::countNonZero((map != 0) & hole), 0);
        // Only removed pixels lose their confidence.
        EXPECT_EQ(cv::countNonZero(confidence != 16384), c.holes + (c.patch == 0 ? c.pixels : 0));
        EXPECT_EQ(cv::countNonZero(confidence), cv::countNonZero(map));
    }
}

// Runs are whole ranges of present levels, met going up from levels 1 to 127
// and going down from 255 to 129; only a run met going down may reach level
// 0, and its holes are then judged with it. Segments of levels are laid out in
// raster order from row 10 of a 48 x 48 map, the rest at `rest` (n < 2000:
// minRun 4, maxKeep 200).
TEST(CleanDisparityLevels, RunsAreJudgedWhole) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> segments;  // level, pixels
        int rest;
        std::vector<std::pair<int, int>> after;  // level, what its pixels become
    };
    std::vector<std::pair<int, int>> upTo129 = {{0, 10}}, upTo255;
    for (int level = 1; level <= 129; ++level) upTo129.push_back({level, 1});
    for (int level = 127; level <= 254; ++level) upTo255.push_back({level, 1});
    upTo255.push_back({255, 500});
    const Case cases[] = {
        {"holes under a suspect run met going down", upTo129, 200, {{0, 200}, {1, 200}, {129, 200}, {200, 200}}},
        {"holes beside a suspect run met going up", {{0, 10}, {1, 2}, {2, 2}, {3, 2}}, 200,
         {{0, 0}, {2, 200}, {200, 200}}},
        // 628 pixels from 127 to 255: kept, and the scale turned round.
        {"a run from 127 to 255", upTo255, 0, {{130, 125}, {255, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        cv::Mat map(48, 48, CV_8UC1, cv::Scalar(c.rest)), confidence(48, 48, CV_32SC1, cv::Scalar(16384));
        int at = 10 * 48;
        for (const auto& [level, pixels] : c.segments) {
            for (int i = 0; i < pixels; ++i, ++at) map.at<uint8_t>(at / 48, at % 48) = static_cast<uint8_t>(level);
        }
        const cv::Mat before = map.clone();
        CleanDisparityLevels(map, confidence);
        for (const auto& [level, becomes] : c.after) {
            EXPECT_EQ(cv::countNonZero((map != becomes) & (before == level)), 0) << c.what << ": " << level;
            EXPECT_GT(cv::countNonZero(before == level), 0) << c.what << ": " << level;
        }
        EXPECT_EQ(cv::countNonZero(confidence != 16384), 0) << c.what;
    }
}

// A suspect pixel (level 200, with three more right of it) looks in windows
// [y - r, y + r) x [x - r, x + r) for r up to 60: a strip of a trustworthy
// level (50) joins it at 60 pixels up or left and 59 down or right, and no
// further. A far level 230 keeps the scale turned round.
TEST(CleanDisparityLevels, SuspectPixelsLookNoFurtherThanTheLastWindow) {
    struct Case {
        const char* side;
        int distance;
        bool joins;
    };
    const Case cases[] = {
        {"left", 60, true},  {"left", 61, false}, {"right", 59, true}, {"right", 60, false},
        {"up", 60, true},    {"up", 61, false},   {"down", 59, true},  {"down", 60, false},
    };
    const int y = 100, x = 100;
    for (const Case& c : cases) {
        cv::Mat map = cv::Mat::zeros(200, 260, CV_8UC1), confidence(200, 260, CV_32SC1, cv::Scalar(9));
        map(cv::Rect(x, y, 4, 1)) = 200;
        map(cv::Rect(0, 190, 24, 10)) = 230;
        const std::string side = c.side;
        const int d = c.distance;
        cv::Rect strip = side == "left"    ? cv::Rect(x - d - 4, y - 24, 5, 48)
                         : side == "right" ? cv::Rect(x + d, y - 24, 5, 48)
                         : side == "up"    ? cv::Rect(x - 24, y - d - 4, 48, 5)
                                           : cv::Rect(x - 24, y + d, 48, 5);
        map(strip) = 50;
        CleanDisparityLevels(map, confidence);
        EXPECT_EQ(map.at<uint8_t>(y, x), c.joins ? 255 - 50 : 255 - 200) << c.side << " " << c.distance;
    }
    // The first window reaches 31 rows down, and only the next one 32: of
    // 5 pixels at 60 five rows up, 10 at 90 on row y + 31 and 20 at 120 on
    // row y + 32, the 90s win.
    {
        cv::Mat map = cv::Mat::zeros(200, 260, CV_8UC1), confidence(200, 260, CV_32SC1, cv::Scalar(9));
        map(cv::Rect(x, y, 4, 1)) = 200;
        map(cv::Rect(x - 2, y - 5, 5, 1)) = 60;
        map(cv::Rect(x - 5, y + 31, 10, 1)) = 90;
        map(cv::Rect(x - 10, y + 32, 20, 1)) = 120;
        map(cv::Rect(0, 190, 24, 10)) = 60;
        map(cv::Rect(236, 190, 24, 10)) = 90;
        map(cv::Rect(236, 0, 24, 10)) = 120;
        CleanDisparityLevels(map, confidence);
        EXPECT_EQ(map.at<uint8_t>(y, x), 255 - 90);
    }
    // Windows clipped at the map's edges read nothing outside it (the map
    // fills its buffer exactly): pixels in the top-left and bottom-right
    // corners with the strip 20 pixels away.
    for (const auto& [at, strip] : {std::make_pair(cv::Point(0, 0), cv::Rect(20, 0, 5, 48)),
                                    std::make_pair(cv::Point(256, 199), cv::Rect(231, 152, 5, 48))}) {
        std::vector<uint8_t> bytes(200 * 260, 0);
        cv::Mat map(200, 260, CV_8UC1, bytes.data()), confidence(200, 260, CV_32SC1, cv::Scalar(9));
        map(cv::Rect(at.x, at.y, 4, 1)) = 200;
        map(cv::Rect(0, 190, 24, 10)) = 230;
        map(strip) = 50;
        CleanDisparityLevels(map, confidence);
        EXPECT_EQ(map.at<uint8_t>(at), 255 - 50) << at;
    }
}

// Ties among level counts go to the lowest level, both for the most frequent
// level of a window and for the most frequent one below a suspect best. The
// suspect pixel at 200 sees, in its first window, kLow pixels at `low` and
// kHigh at 90 and, with itself, `suspects` pixels at 200 (with 20, more than
// the others: the best is suspect, so the level below decides). Both
// trustworthy levels have their bulk far away; the scale is turned round
// unless only 90 is left from level 4 up.
TEST(CleanDisparityLevels, TiesAmongLevelCountsGoToTheLowestLevel) {
    struct Case {
        int suspects, low, kLow, kHigh;
        int out;  // the pixel afterwards
    };
    const Case cases[] = {
        {4, 60, 10, 9, 255 - 60},   {4, 60, 10, 10, 255 - 60},  {4, 60, 10, 11, 255 - 90},
        {20, 60, 10, 9, 255 - 60},  {20, 60, 10, 10, 255 - 60}, {20, 60, 10, 11, 255 - 90},
        {4, 60, 1, 0, 255 - 60},    // one pixel is a count
        {4, 60, 0, 0, 255 - 200},   // none: the pixel stays
        {4, 1, 10, 10, 1},          // level 1 counts as well
    };
    const int y = 100, x = 100;
    for (const Case& c : cases) {
        cv::Mat map = cv::Mat::zeros(200, 260, CV_8UC1), confidence(200, 260, CV_32SC1, cv::Scalar(9));
        map(cv::Rect(x, y, c.suspects, 1)) = 200;
        if (c.kLow > 0) map(cv::Rect(70, 70, c.kLow, 1)) = c.low;
        if (c.kHigh > 0) map(cv::Rect(70, 130, c.kHigh, 1)) = 90;
        map(cv::Rect(0, 190, 24, 10)) = c.low;
        map(cv::Rect(236, 190, 24, 10)) = 90;
        const cv::Mat holes = map == 0;
        CleanDisparityLevels(map, confidence);
        EXPECT_EQ(map.at<uint8_t>(y, x), c.out) << c.suspects << " " << c.low << " " << c.kLow << " " << c.kHigh;
        EXPECT_EQ(cv::countNonZero(map & holes), 0);  // holes stay holes when the scale turns
    }
}

TEST(CleanDisparityLevels, ScaleIsTurnedRoundUnlessTheMassSitsAtOneLevel) {
    // n = 9991: minRun 19.
    struct Case {
        int first, second;  // levels of the two halves
        int extraLevel, extraPixels;  // a few pixels of the first half at another level
        int expectFirst, expectSecond;
    };
    const Case cases[] = {
        {120, 120, 0, 0, 120, 120},  // one level between 4 and 252: kept
        {2, 2, 0, 0, 253, 253},      // lo is 255 (nothing from 4 up), hi is 2
        {80, 160, 0, 0, 175, 95},    // two levels: turned round
        // lo is counted from 4 up, hi from 252 down.
        {3, 3, 0, 0, 252, 252},
        {4, 4, 0, 0, 4, 4},
        {5, 5, 0, 0, 5, 5},
        {251, 251, 0, 0, 251, 251},
        {252, 252, 0, 0, 252, 252},
        {253, 253, 0, 0, 2, 2},
        // lo and hi are the first levels at which the count reaches minRun.
        {120, 120, 119, 18, 120, 120},
        {120, 120, 119, 19, 135, 135},
        {120, 120, 119, 20, 135, 135},
        {120, 120, 121, 18, 120, 120},
        {120, 120, 121, 19, 135, 135},
        {120, 120, 121, 20, 135, 135},
    };
    for (const auto& c : cases) {
        cv::Mat map(100, 100, CV_8UC1), confidence(100, 100, CV_32SC1, cv::Scalar(5));
        map.colRange(0, 50) = c.first;
        map.colRange(50, 100) = c.second;
        if (c.extraPixels > 0) map(cv::Rect(0, 99, c.extraPixels, 1)) = c.extraLevel;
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
        {100, 101, 255 - 100, 255 - 176, 255 - 100},             // a span of 1 is stretched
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

// lo and hi are the first levels from each end whose sampled count reaches
// the cut (4 of the 40000 samples of a 400 x 400 map): halves at 60 and 160,
// and a few sampled pixels at 0 and at 255.
TEST(StretchInvertMap, EndsAreWhereTheCountReachesTheCut) {
    struct Case {
        int at0, at255;    // sampled pixels at those levels
        int out0, out255;  // what they become
    };
    const Case cases[] = {
        {3, 4, 255 - 60, 0},   // lo 60, hi 255: target = span
        {4, 4, 255, 0},        // lo 0
        {5, 4, 255, 0},
        {4, 3, 255, 255 - 176},  // hi 160: target 176 over a span of 160
        {4, 5, 255, 0},
    };
    for (const Case& c : cases) {
        cv::Mat map(400, 400, CV_8UC1);
        map.colRange(0, 200) = 60;
        map.colRange(200, 400) = 160;
        for (int i = 0; i < c.at0; ++i) map.at<uint8_t>(0, 2 * i) = 0;
        for (int i = 0; i < c.at255; ++i) map.at<uint8_t>(2, 2 * i) = 255;
        StretchInvertMap(map);
        EXPECT_EQ(map.at<uint8_t>(0, 0), c.out0) << c.at0 << " " << c.at255;
        EXPECT_EQ(map.at<uint8_t>(2, 0), c.out255) << c.at0 << " " << c.at255;
    }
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
    for (int count : {254, 255, 256}) {
        BorderFixture g(400, 64, 40);
        g.map(cv::Rect(40, 0, 360, 32)) = 0;
        g.map(cv::Rect(40, 0, count, 1)) = 19;
        FillBorderByColour(nullptr, g.guide, 40, g.map, g.confidence);
        const int filled = count > 255 ? 40 * 32 : 0;
        EXPECT_EQ(cv::countNonZero(g.map(cv::Rect(0, 0, 40, 32)) == 16), filled) << count;
        EXPECT_EQ(cv::countNonZero(g.confidence(cv::Rect(0, 0, 40, 32)) == 1024), filled) << count;
    }
}

// The mode is the fullest bin, the lowest on ties, and a mode of 0 (levels
// 1 to 7) fills nothing. The bottom colour's 11520 pixels right of the
// border: the first `lowPixels` at `low`, the rest at `high`.
TEST(FillBorderByColour, ModeIsTheFullestBinAndLowestOnTies) {
    struct Case {
        int lowPixels, low, high;
        int fill;  // level of the bottom colour's border holes afterwards (0: not filled)
    };
    const Case cases[] = {
        {5759, 19, 43, 40}, {5760, 19, 43, 16}, {5761, 19, 43, 16},  // bins 2 and 5
        {11520, 7, 7, 0},   {11520, 8, 8, 8},     {11520, 250, 250, 248},
    };
    for (const Case& c : cases) {
        BorderFixture f(400, 64, 40);
        cv::Mat bottom = f.map(cv::Rect(40, 32, 360, 32));
        bottom = c.high;
        for (int i = 0; i < c.lowPixels; ++i) bottom.at<uint8_t>(i / 360, i % 360) = static_cast<uint8_t>(c.low);
        FillBorderByColour(nullptr, f.guide, 40, f.map, f.confidence);
        const cv::Rect holes(0, 32, 40, 32);
        EXPECT_EQ(cv::countNonZero(f.map(holes) != c.fill), 0) << c.lowPixels << " " << c.low << " " << c.high;
        EXPECT_EQ(cv::countNonZero(f.confidence(holes) != (c.fill > 0 ? 1024 : 0)), 0) << c.lowPixels;
    }
}

// Which pixels count and which holes are filled: bands end at the guide's
// last row, only columns from the border on are counted, every hole of the
// border looks up its own colour, and a band's work area has an entry for
// each pixel of its border.
TEST(FillBorderByColour, EachBandCountsRightOfTheBorderAndFillsEveryHoleOfIt) {
    struct Case {
        const char* what;
        int width, height, border;
        void (*prepare)(BorderFixture&);
        cv::Rect holes;
        int fill;
    };
    const Case cases[] = {
        {"a last band of one row", 400, 65, 40, [](BorderFixture&) {}, {0, 64, 40, 1}, 80},
        {"a colour only in the border's last column", 400, 64, 40,
         [](BorderFixture& f) {
             f.guide.col(39).setTo(cv::Scalar(40, 40, 200));
             f.guide(cv::Rect(300, 0, 10, 64)).setTo(cv::Scalar(40, 40, 200));
             f.map(cv::Rect(300, 0, 10, 64)) = 120;
         },
         {39, 0, 1, 64}, 120},
        {"levels inside the border", 400, 64, 40,
         [](BorderFixture& f) {
             // The bottom colour ties bins 2 and 5 right of the border;
             // the border's own last column would tip it.
             cv::Mat bottom = f.map(cv::Rect(40, 32, 360, 32));
             bottom = 43;
             bottom.rowRange(0, 16) = 19;
             f.map(cv::Rect(39, 32, 1, 32)) = 43;
         },
         {0, 32, 39, 32}, 16},
        {"a band whose border holes all differ in colour", 16, 64, 4,
         [](BorderFixture& f) {
             for (int i = 0; i < 256; ++i) {
                 f.guide.at<cv::Vec3b>(i / 4, i % 4) =
                     cv::Vec3b(static_cast<uint8_t>((i & 15) << 4), static_cast<uint8_t>((i >> 4) << 4), 0);
             }
             f.guide.colRange(4, 16).setTo(cv::Scalar(0, 0, 0));
         },
         {0, 0, 1, 1}, 80},
    };
    for (const Case& c : cases) {
        BorderFixture f(c.width, c.height, c.border);
        c.prepare(f);
        FillBorderByColour(nullptr, f.guide, c.border, f.map, f.confidence);
        EXPECT_EQ(cv::countNonZero(f.map(c.holes) != c.fill), 0) << c.what;
        EXPECT_EQ(cv::countNonZero(f.confidence(c.holes) != 1024), 0) << c.what;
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
    for (int border : {2, 3, 4, 5, 99, 100, 101}) {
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
