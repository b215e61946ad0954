/*
 * Unit tests of the night-scene detector. Each test calls the exported C functions and then reads
 * the global results they leave, since the detector keeps all its state in those globals. Frames
 * are mostly 30 x 30 with 10 x 10 grid cells, built so a test sets exactly how many pixels of each
 * cell sit at a chosen luma. That fixes the dark-cell counts and the frame mean that the decision
 * rules read. Most tests unset the logging property first so detections stay silent. Tests share
 * the globals, so each check runs straight after its own detection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "android_test.h"
#include "duskview.h"

namespace {

// A 30 x 30 frame whose grid cells are 10 x 10: cell k starts with counts[k]
// pixels of `value`; the rest of the cell is `rest`.
std::vector<uint8_t> CellFrame(const std::array<int, 9>& counts, uint8_t value, uint8_t rest) {
    // 900 bytes make a 30 x 30 plane, so 30 / 3 gives the 10 x 10 cells the index arithmetic below
    // assumes.
    std::vector<uint8_t> frame(900);
    for (int cell = 0; cell < 9; ++cell) {
        for (int k = 0; k < 100; ++k) {
            // k walks the cell row by row: cell 5 at k = 23 lands at x = 20 + 3 = 23, y = 10 + 2 =
            // 12.
            const int x = 10 * (cell % 3) + k % 10;
            const int y = 10 * (cell / 3) + k / 10;
            // The first counts[cell] pixels in that scan order take `value`, so the count, not the
            // pixel positions, is what a test controls.
            frame[30 * y + x] = k < counts[cell] ? value : rest;
        }
    }
    return frame;
}

// A CellFrame whose cell k starts with zeros[k] black pixels; the rest take
// bright values (80 or more, outside the mid-grey band) that make the frame's
// luma sum average * 900.
std::vector<uint8_t> GridFrame(const std::array<int, 9>& zeros, int average) {
    // Only the non-black pixels carry the luma sum. The target total is spread over them as a base
    // value plus 1 on the first `extra` of them.
    int bright = 900;
    for (int z : zeros) bright -= z;
    const int sum = average * 900;
    // Example, two_dark at average 65: bright = 700, sum = 58500, base = 83, extra = 400. That
    // gives 400 pixels at 84 and 300 at 83, which sum to 58500 exactly.
    const int base = sum / bright;
    int extra = sum % bright;
    // The base must stay at 80 or more so no bright pixel falls in the mid-grey band. It must stay
    // at most 254 so the +1 below still fits in a byte.
    EXPECT_GE(base, 80);
    EXPECT_LE(base, 254);
    std::vector<uint8_t> frame = CellFrame(zeros, 0, static_cast<uint8_t>(base));
    for (uint8_t& v : frame) {
        // Black pixels are skipped, so the dark-cell counts set through `zeros` stay exact.
        if (v != 0 && extra-- > 0) ++v;
    }
    return frame;
}

// Gives the same pixel count in all nine cells.
std::array<int, 9> Each(int count) {
    std::array<int, 9> counts;
    counts.fill(count);
    return counts;
}

int32_t Detect(const std::vector<uint8_t>& frame, int iso, int exposure_us, int width, int height) {
    return DuskViewDetection(frame.data(), iso, exposure_us, width, height);
}

// The ISO and exposure echo the input rather than the chosen row, while rate and grey must match
// the nearest tuning row.
TEST(DuskView, NearestTuningRow) {
    const struct {
        int iso, exposure_us;
        float rate;
        int grey;
    } cases[] = {
        {100, 10000, 0.2f, 10},    // row 0, distance 0
        {800, 40000, 0.34f, 50},   // rows 4 and 5 at 100 and 324: row 4
        {400, 30000, 0.3f, 40},    // 0.03 s is key 30, like 0.0303 s
        {800, 58800, 0.38f, 60},   // row 5
        {2400, 100000, 0.4f, 80},  // rows 6 and 7 both at 400: the sort takes row 7
        {100000, 5000000, 0.5f, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iso);
        Interpolate(c.iso, c.exposure_us);
        EXPECT_EQ(result_t.iso, c.iso);
        // The exposure is compared as microseconds over 1,000,000 in float, the same conversion
        // the detector is expected to make.
        EXPECT_EQ(result_t.exposure, static_cast<float>(c.exposure_us) / 1000000.0f);
        EXPECT_EQ(result_t.rate, c.rate);
        EXPECT_EQ(result_t.grey, c.grey);
    }

    // Keys far apart saturate instead of overflowing; the sort still orders.
    Interpolate(2147483647, 2147483647);
    // Eighteen values hold the nine {distance, row} pairs, so distances sit at even indexes.
    int32_t pairs[18];
    CalculateDistance(pairs);
    // The first distance is clamped to INT32_MAX rather than wrapping negative.
    EXPECT_EQ(pairs[0], 2147483647);
    // Sorts pair indexes 0 to 8, inclusive at both ends.
    QuickSort(pairs, 0, 8);
    // Only the distances, at even indexes, are checked for order; ties such as rows 6 and 7 may
    // come out either way.
    for (int i = 1; i < 9; ++i) EXPECT_LE(pairs[2 * (i - 1)], pairs[2 * i]);
    // InitResult must zero all 18 values, rows as well as distances.
    InitResult(pairs);
    for (int32_t p : pairs) EXPECT_EQ(p, 0);
}

TEST(DuskView, GridHistogramsCountOnlyWholeCells) {
    // 8 x 7: cells of 2 x 2; columns 6, 7 and row 6 are not counted.
    std::vector<uint8_t> frame(56);
    // Multiplying by 7 spreads the values over many luma bins, so a pixel counted in the wrong
    // cell or bin changes the comparison.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 % 256);
    // With the property unset, detections write no log lines.
    AndroidSetProperty("persist.sys.log.ctrl_kwd", nullptr);
    // At 8 x 7 the cells are 8 / 3 = 2 wide and 7 / 3 = 2 high, so the grid covers only the
    // top-left 6 x 6.
    Detect(frame, 400, 30000, 8, 7);
    int32_t expected[9][256] = {};
    for (int y = 0; y < 6; ++y) {
        // The expected cell index is 3 * (y / 2) + x / 2, using the row width of 8 to find each
        // pixel.
        for (int x = 0; x < 6; ++x) ++expected[3 * (y / 2) + x / 2][frame[8 * y + x]];
    }
    // This compares the whole 9 x 256 array, so a stray count in any bin of any cell fails.
    EXPECT_EQ(std::memcmp(expected, PartImageHistogram, sizeof expected), 0);
    for (int v = 0; v < 256; ++v) {
        int sum = 0;
        for (const auto& cell : expected) sum += cell[v];
        // The whole-frame histogram must equal the bin-by-bin sum of the nine cell histograms.
        ASSERT_EQ(WholeImageHistogram[v], sum) << v;
    }

    // A 2 x 2 frame has no whole cell: nothing is counted, and a cell without
    // pixels is not dark.
    const std::vector<uint8_t> tiny = {200, 200, 200, 200};
    Detect(tiny, 400, 30000, 2, 2);
    EXPECT_EQ(statistic_number_part, 0);
    EXPECT_EQ(statistic_number_around, 0);
    for (int32_t count : WholeImageHistogram) ASSERT_EQ(count, 0);
}

TEST(DuskView, FrameTooSmallForTheGridIsNoNightScene) {
    AndroidSetProperty("persist.sys.log.ctrl_kwd", nullptr);
    // ISO 3200 and 0.1 s make any frame with a grid a night scene; under 3
    // pixels a side there is no grid cell and nothing to judge.
    const struct {
        int width, height;
        uint8_t luma;
        int iso;
        int32_t night;
    } cases[] = {
        {1, 1, 255, 3200, 0},   {2, 2, 255, 3200, 0}, {1, 640, 255, 3200, 0}, {640, 2, 255, 3200, 0},
        {2, 640, 0, 400, 0},    {640, 1, 0, 400, 0},  {2, 3, 0, 3200, 0},     {3, 2, 0, 3200, 0},
        {3, 3, 255, 3200, 1},   {3, 3, 255, 400, 0},  {3, 3, 0, 400, 1},      {640, 3, 0, 400, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " of " + std::to_string(c.luma));
        // Each case first runs a black 30 x 30 detection that is a night scene. A 0 afterwards
        // then shows the small frame replaced that answer rather than inheriting it.
        ASSERT_EQ(Detect(std::vector<uint8_t>(900, 0), 3200, 100000, 30, 30), 1);  // no stale answer survives
        // The plane is exactly width * height bytes of one luma.
        const std::vector<uint8_t> frame(static_cast<size_t>(c.width) * c.height, c.luma);
        EXPECT_EQ(Detect(frame, c.iso, 100000, c.width, c.height), c.night);
        EXPECT_EQ(is_or_not_night_scene, c.night);
        // Per the note, the rows chosen here have grey 70 or 80, which the level mapping turns
        // into 5.
        EXPECT_EQ(ConfirmDuskViewLevel(), c.night != 0 ? 5 : 0);  // grey 70 or 80
    }
}

TEST(DuskView, MeanIsOverTheCountedPixels) {
    AndroidSetProperty("persist.sys.log.ctrl_kwd", nullptr);
    // A 32 x 32 frame counts its top-left 30 x 30; its last two rows and
    // columns are black but not counted, so they do not darken the mean.
    auto padded = [](const std::vector<uint8_t>& inner) {
        // Black 32 x 32 canvas. 32 / 3 = 10, so only the top-left 30 x 30 copied in below is
        // counted.
        std::vector<uint8_t> frame(32 * 32, 0);
        for (int y = 0; y < 30; ++y) std::copy_n(inner.begin() + 30 * y, 30, frame.begin() + 32 * y);
        return frame;
    };
    // Cells 0 and 1 fully black, the rest bright: two dark cells for the mean-65 rule.
    const std::array<int, 9> two_dark = {100, 100, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        int side;
        int32_t night;
    } cases[] = {
        {"5 x 5 of 150", std::vector<uint8_t>(25, 150), 5, 0},
        {"5 x 5 of 30", std::vector<uint8_t>(25, 30), 5, 1},
        {"32 x 32, two dark cells, counted mean 66", padded(GridFrame(two_dark, 66)), 32, 0},
        {"32 x 32, two dark cells, counted mean 65", padded(GridFrame(two_dark, 65)), 32, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Detect(c.frame, 400, 30000, c.side, c.side), c.night);
    }
}

TEST(DuskView, DecisionRules) {
    AndroidSetProperty("persist.sys.log.ctrl_kwd", nullptr);
    const std::array<int, 9> none = {};
    const std::array<int, 9> two_dark = {100, 100, 0, 0, 0, 0, 0, 0, 0};
    // Cell 0 is fully black, and cells 1 to 3 hold 29 black pixels, one short of trunc(100 * 0.3)
    // = 30. That leaves one dark cell, which is also a corner.
    const std::array<int, 9> one_dark = {100, 29, 29, 29, 0, 0, 0, 0, 0};
    const std::array<int, 9> under_rate = {30, 30, 30, 30, 30, 30, 30, 30, 30};
    // Corners are cells 0, 2, 6 and 8 (index 3 * row + column). The centre and edge cells stay
    // bright.
    const std::array<int, 9> corners = {100, 0, 100, 0, 0, 0, 100, 0, 100};
    const std::array<int, 9> three_corners = {100, 0, 100, 0, 0, 0, 100, 0, 0};
    // 34 is trunc(100 * 0.34), enough for a dark cell at ISO 1000. Cells 0 to 6 are dark, giving
    // corners 0, 2 and 6 but not 8.
    const std::array<int, 9> seven_three_corners = {34, 34, 34, 34, 34, 34, 34, 0, 0};
    // Cell 6 is swapped for cell 7, so seven cells stay dark but only corners 0 and 2 remain.
    const std::array<int, 9> seven_two_corners = {34, 34, 34, 34, 34, 34, 0, 34, 0};
    // Cells 5, 7 and 8 are bright, giving six dark cells with corners 0, 2 and 6.
    const std::array<int, 9> six_three_corners = {34, 34, 34, 34, 34, 0, 34, 0, 0};
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        int iso, exposure_us;
        int32_t night;
        // These are the expected statistic_number_around and statistic_number_part after each
        // case.
        int32_t around, part;
    } cases[] = {
        // Rule 1: mean 65 or less with two dark cells.
        {"two dark cells, mean 65", GridFrame(two_dark, 65), 400, 30000, 1, 1, 2},
        {"two dark cells, mean 66", GridFrame(two_dark, 66), 400, 30000, 0, 1, 2},
        {"one dark cell, mean 65", GridFrame(one_dark, 65), 400, 30000, 0, 1, 1},
        // A dark cell has at least trunc(100 * rate) pixels at or below the
        // row's grey (ISO 400: grey 40, rate 0.3; ISO 1000: grey 50, rate 0.34).
        {"30 a cell at grey 40", CellFrame(Each(30), 40, 80), 400, 30000, 1, 4, 9},
        {"30 a cell at grey + 1", CellFrame(Each(30), 41, 80), 400, 30000, 0, 0, 0},
        {"29 a cell at grey 40", CellFrame(Each(29), 40, 80), 400, 30000, 0, 0, 0},
        {"33 black a cell, ISO 1000", GridFrame(Each(33), 75), 1000, 30000, 0, 0, 0},
        // Rule 3: mean 70 or less at ISO 1000 or 0.1 s.
        {"ISO 1000, mean 70", GridFrame(under_rate, 70), 1000, 30000, 1, 0, 0},
        {"ISO 1000, mean 71", GridFrame(under_rate, 71), 1000, 30000, 0, 0, 0},
        {"ISO 999, mean 70", GridFrame(under_rate, 70), 999, 30000, 0, 0, 0},
        {"0.1 s, mean 70", GridFrame(under_rate, 70), 400, 100000, 1, 0, 0},
        {"99,999 us, mean 70", GridFrame(under_rate, 70), 400, 99999, 0, 0, 0},
        // Rule 7: four dark corners and mean 70 or less.
        {"four dark corners, mean 68", GridFrame(corners, 68), 400, 30000, 1, 4, 4},
        {"four dark corners, mean 70", GridFrame(corners, 70), 400, 30000, 1, 4, 4},
        {"four dark corners, mean 71", GridFrame(corners, 71), 400, 30000, 0, 4, 4},
        {"three dark corners, mean 68", GridFrame(three_corners, 68), 400, 30000, 0, 3, 3},
        // Rule 6: ISO 1000, three dark corners, seven dark cells, mean 75 or less.
        {"seven dark cells, mean 75", GridFrame(seven_three_corners, 75), 1000, 30000, 1, 3, 7},
        {"seven dark cells, mean 76", GridFrame(seven_three_corners, 76), 1000, 30000, 0, 3, 7},
        {"seven dark cells, mean 75, ISO 999", GridFrame(seven_three_corners, 75), 999, 30000, 0, 3, 7},
        {"six dark cells, mean 75", GridFrame(six_three_corners, 75), 1000, 30000, 0, 3, 6},
        {"two dark corners, mean 75", GridFrame(seven_two_corners, 75), 1000, 30000, 0, 2, 7},
        // Rule 10: half the counted pixels mid-grey (40 to 79) or more.
        {"all 50", std::vector<uint8_t>(900, 50), 1600, 100000, 0, 4, 9},
        {"449 of 900 at 40", CellFrame({50, 50, 50, 50, 50, 50, 50, 50, 49}, 40, 100), 1000, 30000, 1, 4, 9},
        {"450 of 900 at 40", CellFrame(Each(50), 40, 100), 1000, 30000, 0, 4, 9},
        {"451 of 900 at 40", CellFrame({51, 50, 50, 50, 50, 50, 50, 50, 50}, 40, 100), 1000, 30000, 0, 4, 9},
        {"450 of 900 at 39", CellFrame(Each(50), 39, 100), 1000, 30000, 1, 4, 9},
        {"450 of 900 at 79", CellFrame(Each(50), 0, 79), 1000, 30000, 0, 4, 9},
        {"450 of 900 at 80", CellFrame(Each(50), 0, 80), 1000, 30000, 1, 4, 9},
        // Rule 11: ISO 100 at 0.0099 s or less.
        {"black, ISO 100 and 9 ms", std::vector<uint8_t>(900, 0), 100, 9000, 0, 4, 9},
        {"black, ISO 100 and 9,900 us", std::vector<uint8_t>(900, 0), 100, 9900, 0, 4, 9},
        {"black, ISO 100 and 9,901 us", std::vector<uint8_t>(900, 0), 100, 9901, 1, 4, 9},
        {"black, ISO 99 and 9 ms", std::vector<uint8_t>(900, 0), 99, 9000, 1, 4, 9},
        {"black, ISO 101 and 9 ms", std::vector<uint8_t>(900, 0), 101, 9000, 1, 4, 9},
        // Rule 8, last: ISO 2000 and 0.1 s, whatever the frame.
        {"bright, ISO 2000 and 0.1 s", GridFrame(none, 200), 2000, 100000, 1, 0, 0},
        {"bright, ISO 1999 and 0.1 s", GridFrame(none, 200), 1999, 100000, 0, 0, 0},
        {"bright, ISO 2000 and 99,999 us", GridFrame(none, 200), 2000, 99999, 0, 0, 0},
        {"all 50, ISO 2000 and 0.1 s", std::vector<uint8_t>(900, 50), 2000, 100000, 1, 4, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Detect(c.frame, c.iso, c.exposure_us, 30, 30), c.night);
        EXPECT_EQ(is_or_not_night_scene, c.night);
        EXPECT_EQ(statistic_number_around, c.around);
        EXPECT_EQ(statistic_number_part, c.part);
        // After every detection CurrentValue must copy the chosen row's rate and grey.
        EXPECT_EQ(CurrentValue.rate, result_t.rate);
        EXPECT_EQ(CurrentValue.grey, result_t.grey);
    }
}

TEST(DuskView, RateQuantile) {
    AndroidSetProperty("persist.sys.log.ctrl_kwd", nullptr);
    // 900 pixels, rate 0.3: the quantile is where more than 270 lie at or below.
    std::vector<uint8_t> frame(900, 200);
    for (int i = 0; i < 270; ++i) frame[i] = 10;
    Detect(frame, 400, 30000, 30, 30);
    // Exactly 270 pixels at 10 is not more than 270, so the quantile moves up to the next
    // populated luma, 200.
    EXPECT_EQ(RealValue.quantile, 200);
    frame[270] = 10;
    Detect(frame, 400, 30000, 30, 30);
    // The 271st dark pixel tips the count past 270 at luma 10.
    EXPECT_EQ(RealValue.quantile, 10);
    EXPECT_EQ(RealValue.ratio, 0.0f);
    // Nothing counted: the last quantile stays.
    Detect(std::vector<uint8_t>(4, 0), 400, 30000, 2, 2);
    EXPECT_EQ(RealValue.quantile, 10);
}

TEST(DuskView, Levels) {
    const struct {
        int32_t night, grey, level;
    } cases[] = {
        {0, 30, 0}, {1, -1, 0}, {1, 0, 1},  {1, 30, 1}, {1, 31, 2},  {1, 40, 2}, {1, 41, 3},
        {1, 50, 3}, {1, 51, 4}, {1, 60, 4}, {1, 61, 5}, {1, 80, 5}, {1, 81, 6}, {2, 81, 0},
    };
    for (const auto& c : cases) {
        // Setting the two globals directly checks the level mapping without a detection. Grey 30
        // or less gives 1, then each band of 10 up to 60 adds one, 61 to 80 gives 5, and above 80
        // gives 6.
        is_or_not_night_scene = c.night;
        result_t.grey = c.grey;
        EXPECT_EQ(ConfirmDuskViewLevel(), c.level) << c.night << " " << c.grey;
    }
    // Through a detection: a black frame at ISO 200 and 30 ms has grey 30.
    EXPECT_EQ(Detect(std::vector<uint8_t>(900, 0), 200, 30000, 30, 30), 1);
    EXPECT_EQ(ConfirmDuskViewLevel(), 1);
}

TEST(DuskView, BadFrameGivesZeroAndClearsResults) {
    const std::vector<uint8_t> black(900, 0);
    const struct {
        const char* name;
        const uint8_t* luma;
        int width, height;
    } cases[] = {
        {"null plane", nullptr, 30, 30},
        {"width 0", black.data(), 0, 30},
        {"height 0", black.data(), 30, 0},
        {"negative width", black.data(), -30, 30},
        {"negative height", black.data(), 30, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A night detection first fills every global, so the clearing checked below is visible.
        ASSERT_EQ(Detect(black, 3200, 100000, 30, 30), 1);
        ASSERT_NE(statistic_number_part, 0);
        // The bad plane or size is passed directly, bypassing Detect, so a null pointer can be
        // used.
        EXPECT_EQ(DuskViewDetection(c.luma, 3200, 100000, c.width, c.height), 0);
        EXPECT_EQ(is_or_not_night_scene, 0);
        EXPECT_EQ(ConfirmDuskViewLevel(), 0);
        EXPECT_EQ(result_t.iso, 0);
        EXPECT_EQ(result_t.grey, 0);
        EXPECT_EQ(CurrentValue.grey, 0);
        EXPECT_EQ(RealValue.quantile, 0);
        EXPECT_EQ(statistic_number_part, 0);
        EXPECT_EQ(statistic_number_around, 0);
        for (int32_t count : WholeImageHistogram) ASSERT_EQ(count, 0);
        for (const auto& cell : PartImageHistogram) {
            for (int32_t count : cell) ASSERT_EQ(count, 0);
        }
    }
    // A width of 0 must also give 0 when the whole-image judgement is called on its own.
    EXPECT_EQ(JudgementWholeImage(0, 30), 0);
}

TEST(DuskView, LogsOnlyWhenSwitchedOn) {
    const std::vector<uint8_t> black(900, 0);
    // Only the exact value "yes" switches logging on. Upper case, a trailing space, "no" or an
    // unset property all stay silent.
    for (const char* value : {static_cast<const char*>(nullptr), "no", "YES", "yes "}) {
        AndroidSetProperty("persist.sys.log.ctrl_kwd", value);
        // The captured log is cleared per value, so each check sees only its own detection.
        AndroidLogClear();
        Detect(black, 400, 30000, 30, 30);
        EXPECT_TRUE(AndroidLogLines().empty()) << (value != nullptr ? value : "unset");
    }

    AndroidSetProperty("persist.sys.log.ctrl_kwd", "yes");
    AndroidLogClear();
    ASSERT_EQ(Detect(black, 400, 30000, 30, 30), 1);
    // The property is unset again at once, so later detections do not log.
    AndroidSetProperty("persist.sys.log.ctrl_kwd", nullptr);
    // The text is compared exactly, so changing any logged string or its order breaks this test.
    const std::vector<std::string> expected = {
        "Total,Calculate,Gain_t=400,LineCount_t=30",
        "infomationI,result_t.Gain=400,result_t.LineCount=0.030000,result_t.rate=0.300000,result_t.GrayValue=40",
        "quillfarrow,statistic_number_around=4,statistic_number_part=9",
        "Check,TheImageISO=400,TheImageExposureTime=0.030000",
        "AverageMiddle=0.000000.",
        "infomation,TotalBelowGayrValue=900,total=900",
        "My,RatioBelowGrayValue=0.000000,TotalBelowGayrValue=900,total=900",
        "My,RatioBelowHundred=0.000000,TotalBelowHundred=0,total=900",
        "infomation,1",
        "infomation,average_all=0",
        "infomation,statistic_number_around=4,statistic_number_part=9",
        "infomation,7",
        "infomation,9",
        "quillfarrow,is_or_not_night_scene=1",
        "infomation,RatioBelowGrayValue=0.000000,result_t.rate=0.300000,result_t.GrayValue=40,AverageRatio=0.000000,"
        "TheImageISO=400,TheImageExposureTime=0.030000,statistic_number_around=4,statistic_number_part=9,"
        "is_or_not_night_scene=1",
    };
    const std::vector<AndroidLogLine> lines = AndroidLogLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Every line must be written at debug priority under the same tag.
        EXPECT_EQ(lines[i].priority, ANDROID_LOG_DEBUG);
        EXPECT_EQ(lines[i].tag, "DuskViewDectectionAlgorithm");
        EXPECT_EQ(lines[i].text, expected[i]);
    }
}

}  // namespace
