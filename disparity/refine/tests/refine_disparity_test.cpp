// The repairs of the refinement, on small maps made in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "colour_disc.h"
#include "kitbase_test.h"
#include "refine_disparity.h"
#include "u8_vector.h"

namespace {

// A 96 x 48 luma plane with a saturated rectangle, over a map of level 60.
struct StreakScene {
    cv::Mat luma = cv::Mat(48, 96, CV_8UC1, cv::Scalar(120));
    cv::Mat map = cv::Mat(48, 96, CV_8UC1, cv::Scalar(60));

    StreakScene(cv::Rect bright) { luma(bright).setTo(255); }
    int32_t Fill() {
        return FillBrightStreaks(nullptr, luma.data, luma.cols, luma.rows, static_cast<int32_t>(luma.step[0]), map.data,
                                 static_cast<int32_t>(map.step[0]), 16, 2000, 4);
    }
};

TEST(FillBrightStreaks, WideFlatStreaksTakeTheNearLevelOfTheirSurroundings) {
    struct Case {
        const char* what;
        cv::Rect bright;
        int32_t nearPixels;  // pixels of level 200 in the row above the region
        int32_t expected;    // level of the region afterwards (0: not filled)
    };
    const Case cases[] = {
        // 40 x 5 (area 200, 39 > 12): 12 x 47 surroundings less 200 = 364, 1 % rounds to 4.
        {"streak, near level too rare", {20, 20, 40, 5}, 4, 60},
        {"streak, near level above 1 %", {20, 20, 40, 5}, 5, 200},
        {"square 20 x 20", {20, 10, 20, 20}, 30, 0},
        {"streak of 16 pixels", {20, 20, 16, 1}, 30, 0},
        {"streak of 17 pixels", {20, 20, 17, 1}, 30, 200},
    };
    for (const Case& c : cases) {
        StreakScene scene(c.bright);
        scene.map(cv::Rect(c.bright.x, c.bright.y - 1, c.nearPixels, 1)).setTo(200);
        // Under the bright region the map is a hole, which the fill replaces.
        scene.map(c.bright).setTo(0);
        ASSERT_EQ(scene.Fill(), 0) << c.what;
        EXPECT_EQ(cv::countNonZero(scene.map(c.bright) != c.expected), 0) << c.what;
    }
}

TEST(FillBrightStreaks, OutOfMemoryLeavesTheMapAndLeaksNothing) {
    for (int32_t n : {1, 2}) {
        StreakScene scene({20, 20, 40, 5});
        scene.map({20, 20, 40, 5}).setTo(0);
        const cv::Mat before = scene.map.clone();
        const int64_t live = KitbaseLiveBlocks();
        KitbaseFailAllocation(n);
        EXPECT_EQ(scene.Fill(), 4) << n;
        KitbaseFailAllocation(0);
        EXPECT_EQ(KitbaseLiveBlocks(), live);
        EXPECT_EQ(cv::norm(scene.map, before, cv::NORM_INF), 0.0);
    }
}

// Patches of index 2 on a background of index 1: only those of 16 to 400
// pixels become holes. Three hundred single pixels before the last patch use
// up the labels, which then start again.
TEST(EraseSmallLevelRegions, ErasesOnlyPatchesWithinTheAreaLimits) {
    cv::Mat levels(120, 200, CV_8UC1, cv::Scalar(1));
    cv::Mat map(120, 200, CV_8UC1, cv::Scalar(77));
    const struct {
        cv::Rect rect;
        bool erased;
    } patches[] = {
        {{2, 2, 5, 3}, false},     // 15
        {{10, 2, 4, 4}, true},     // 16
        {{20, 2, 20, 20}, true},   // 400
        {{50, 2, 20, 20}, false},  // 401 with the pixel below
        {{150, 110, 4, 4}, true},  // after the labels wrapped
    };
    for (const auto& p : patches) levels(p.rect).setTo(2);
    levels.at<uint8_t>(22, 50) = 2;
    for (int32_t i = 0; i < 300; ++i) levels.at<uint8_t>(30 + 2 * (i / 50), 2 + 2 * (i % 50) + (i / 50) % 2) = 3;

    ASSERT_EQ(EraseSmallLevelRegions(nullptr, levels.data, levels.cols, levels.rows,
                                     static_cast<int32_t>(levels.step[0]), map.data,
                                     static_cast<int32_t>(map.step[0]), 9, 16, 400, 8),
              0);
    cv::Mat expected(map.size(), CV_8UC1, cv::Scalar(77));
    for (const auto& p : patches) {
        if (p.erased) expected(p.rect).setTo(0);
    }
    EXPECT_EQ(cv::norm(map, expected, cv::NORM_INF), 0.0);

    EXPECT_EQ(EraseSmallLevelRegions(nullptr, levels.data, 200, 120, 200, map.data, 200, 254, 16, 400, 8), 2);
    KitbaseFailAllocation(1);
    EXPECT_EQ(EraseSmallLevelRegions(nullptr, levels.data, 200, 120, 200, map.data, 200, 9, 16, 400, 8), 4);
    KitbaseFailAllocation(0);
}

// Blocky random levels with thousands of regions, some large and crossing
// many others: the map loses exactly the pixels of the 8- or 4-connected
// regions of 16 to 400 pixels, as OpenCV's connected components of each level
// count them, and those of index 0. Indices above the largest one given are
// no region. The planes are views into wider ones, so that pitch and width
// differ. On the calling thread and in bands on an engine.
TEST(EraseSmallLevelRegions, MatchesConnectedComponentsOverManyLabelRuns) {
    TaskEngine* engine = mcvParallelInit(nullptr, 3);
    ASSERT_NE(engine, nullptr);
    cv::RNG rng(9);
    const struct {
        cv::Size size;
        int32_t connectivity;
        int32_t maxLevel;
    } cases[] = {
        {{211, 157}, 8, 9},
        {{96, 300}, 8, 9},
        {{211, 157}, 4, 9},
        {{203, 131}, 8, 7},
        {{203, 131}, 4, 6},
    };
    for (const auto& c : cases) {
        const cv::Size size = c.size;
        cv::Mat coarse(size.height / 3 + 1, size.width / 3 + 1, CV_8UC1), fine(size, CV_8UC1);
        cv::Mat wideLevels(size.height, size.width + 13, CV_8UC1, cv::Scalar(1));
        cv::Mat levels = wideLevels.colRange(5, 5 + size.width);
        rng.fill(coarse, cv::RNG::UNIFORM, 0, 10);
        cv::resize(coarse, levels, size, 0, 0, cv::INTER_NEAREST);
        rng.fill(fine, cv::RNG::UNIFORM, 0, 10);
        fine.copyTo(levels, fine < 2);  // specks, holes and joins
        levels.rowRange(size.height / 2, size.height / 2 + 3).setTo(4);  // a long region
        cv::Mat wideMap(size.height, size.width + 7, CV_8UC1);
        rng.fill(wideMap, cv::RNG::UNIFORM, 1, 256);
        cv::Mat map = wideMap.colRange(3, 3 + size.width);
        const cv::Mat levelsBefore = levels.clone(), wideBefore = wideMap.clone();

        cv::Mat expected = map.clone(), labels, stats, centroids;
        for (int32_t level = 1; level <= c.maxLevel; ++level) {
            const int32_t count =
                cv::connectedComponentsWithStats(levels == level, labels, stats, centroids, c.connectivity);
            for (int32_t k = 1; k < count; ++k) {
                const int32_t area = stats.at<int32_t>(k, cv::CC_STAT_AREA);
                if (area >= 16 && area <= 400) expected.setTo(0, labels == k);
            }
        }
        expected.setTo(0, levels == 0);  // index 0: a hole of the map
        for (TaskEngine* e : {static_cast<TaskEngine*>(nullptr), engine}) {
            wideBefore.copyTo(wideMap);
            ASSERT_EQ(EraseSmallLevelRegions(nullptr, levels.data, levels.cols, levels.rows,
                                             static_cast<int32_t>(levels.step[0]), map.data,
                                             static_cast<int32_t>(map.step[0]), c.maxLevel, 16, 400, c.connectivity,
                                             e),
                      0);
            EXPECT_EQ(cv::countNonZero(map != expected), 0)
                << size << " " << c.connectivity << " " << c.maxLevel << (e ? " banded" : "");
            EXPECT_EQ(cv::countNonZero(levels != levelsBefore), 0);
            EXPECT_EQ(cv::countNonZero(wideMap.colRange(0, 3) != wideBefore.colRange(0, 3)), 0);
            EXPECT_EQ(cv::countNonZero(wideMap.colRange(3 + size.width, wideMap.cols) !=
                                       wideBefore.colRange(3 + size.width, wideMap.cols)),
                      0);
        }
    }
    mcvParallelUninit(engine);

    // A large region takes the first label of the second run of labels; the
    // run's last label goes to a single pixel, and the first label of the
    // third run to a 16-pixel patch just below the large region: erasing the
    // patch must not reach the region, which the second reset has to cover.
    cv::Mat levels(20, 700, CV_8UC1, cv::Scalar(1));
    for (int32_t i = 0; i < 244; ++i) levels.at<uint8_t>(2, 2 + 2 * i) = 3;  // first run: after the background
    levels(cv::Rect(0, 10, 150, 3)).setTo(2);                                // 450 pixels
    for (int32_t i = 0; i < 244; ++i) levels.at<uint8_t>(10, 152 + 2 * i) = 3;
    levels(cv::Rect(0, 13, 4, 4)).setTo(4);
    cv::Mat map(levels.size(), CV_8UC1, cv::Scalar(50)), expected = map.clone();
    expected(cv::Rect(0, 13, 4, 4)).setTo(0);
    ASSERT_EQ(EraseSmallLevelRegions(nullptr, levels.data, levels.cols, levels.rows,
                                     static_cast<int32_t>(levels.step[0]), map.data,
                                     static_cast<int32_t>(map.step[0]), 9, 16, 400, 8),
              0);
    EXPECT_EQ(cv::countNonZero(map != expected), 0);
}

TEST(EraseSmallLevelRegions, BandsSpanTheMapsRangeInNinths) {
    struct Case {
        std::vector<uint8_t> levels;
        std::vector<uint8_t> bands;
    };
    const Case cases[] = {
        {{80, 80, 80}, {9, 9, 9}},
        {{10, 19, 20, 29, 30, 89, 90, 100}, {1, 1, 2, 2, 3, 8, 9, 9}},
        {{0, 0, 255}, {1, 1, 9}},
    };
    for (const Case& c : cases) {
        const cv::Mat map(1, static_cast<int32_t>(c.levels.size()), CV_8UC1, const_cast<uint8_t*>(c.levels.data()));
        const cv::Mat bands = LevelBands(map);
        EXPECT_EQ(std::vector<uint8_t>(bands.begin<uint8_t>(), bands.end<uint8_t>()), c.bands);
    }
}

// Maps wider than a vector, with rows that end inside one, over wide and
// narrow ranges (coinciding edges, one level): each pixel's ninth as defined
// from the range's edges.
TEST(EraseSmallLevelRegions, WideMapsTakeTheNinthsOfTheirRange) {
    cv::RNG rng(23);
    const struct {
        int32_t low, high, width;
    } cases[] = {{0, 255, 53}, {100, 104, 16}, {7, 7, 40}, {0, 8, 33}, {200, 255, 71}, {3, 30, 17}};
    for (const auto& c : cases) {
        cv::Mat map(9, c.width, CV_8UC1);
        rng.fill(map, cv::RNG::UNIFORM, c.low, c.high + 1);
        map.at<uint8_t>(0, 0) = static_cast<uint8_t>(c.low);
        map.at<uint8_t>(8, c.width - 1) = static_cast<uint8_t>(c.high);
        const cv::Mat bands = LevelBands(map);
        for (int32_t y = 0; y < map.rows; ++y) {
            for (int32_t x = 0; x < map.cols; ++x) {
                const int32_t v = map.at<uint8_t>(y, x);
                int32_t expected = 9;
                while ((9 * c.low + (expected - 1) * (c.high - c.low)) / 9 > v) --expected;
                ASSERT_EQ(bands.at<uint8_t>(y, x), expected) << c.low << "-" << c.high << " at " << x << "," << y;
            }
        }
    }
}

// The vector totals against the plain ones on random bytes, mostly zeros, and
// zeros and ones; then all 255 (the largest lane sums) against the closed
// form, over enough vectors that 16-bit lane sums would have wrapped.
TEST(ByteTotals, MatchThePlainSumsAndCounts) {
    cv::RNG rng(3);
    for (const int32_t kind : {0, 2, 3}) {
        u8vec::Totals totals;
        u8vec::PlainTotals plain;
        for (int32_t n = 0; n < 3000; ++n) {
            uint8_t lanes[u8vec::kLanes];
            for (uint8_t& lane : lanes) {
                const int32_t r = rng.uniform(0, 256);
                lane = static_cast<uint8_t>(kind == 0 ? r : kind == 2 ? (r < 200 ? 0 : r) : r & 1);
            }
            totals.Add(u8vec::Load(lanes));
            plain.Add(lanes);
        }
        EXPECT_EQ(totals.Sum(), plain.Sum()) << kind;
        EXPECT_EQ(totals.Count(), plain.Count()) << kind;
    }
    // Everything 255: 3000 * 16 * 255 in the sum, 48000 in the count.
    u8vec::Totals full;
    uint8_t lanes[u8vec::kLanes];
    std::fill(lanes, lanes + u8vec::kLanes, 255);
    for (int32_t n = 0; n < 3000; ++n) full.Add(u8vec::Load(lanes));
    EXPECT_EQ(full.Sum(), 3000u * 16u * 255u);
    EXPECT_EQ(full.Count(), 48000u);
}

// Bordered planes for the disc sums, a margin in front of the first as the
// fill keeps one, and the disc of radius r over them by rows.
struct DiscPlanes {
    int32_t width;
    size_t plane;
    std::vector<uint8_t> block;
    uint8_t* planes[4];
    std::vector<DiscRun> disc;

    DiscPlanes(int32_t r, int32_t height)
        : width(2 * r + 7), plane(static_cast<size_t>(width) * height), block(32 + 4 * plane) {
        for (int32_t k = 0; k < 4; ++k) planes[k] = block.data() + 32 + k * plane;
        for (int32_t dy = -r; dy <= r; ++dy) {
            int32_t dx = -r;
            while (dx * dx + dy * dy > r * r) ++dx;
            disc.push_back({static_cast<ptrdiff_t>(dy) * width + dx, 0, 2 * -dx + 1});
        }
    }
    DiscCentre Centre(ptrdiff_t at, uint8_t limit) const {
        return {{planes[0] + at, planes[1] + at, planes[2] + at, planes[3] + at},
                {planes[1][at], planes[2][at], planes[3][at]},
                limit};
    }
};

DiscSums PlainDiscSums(const DiscCentre& c, const std::vector<DiscRun>& disc) {
    DiscSums s{{0, 0}, {0, 0}};
    for (const DiscRun& run : disc) {
        for (int32_t i = 0; i < run.length; ++i) {
            const ptrdiff_t o = run.offset + i;
            const uint32_t d = c.planes[0][o];
            if (d == 0) continue;
            s.valid.sum += d;
            ++s.valid.count;
            int32_t distance = 0;
            for (int32_t k = 0; k < 3; ++k) distance = std::max(distance, std::abs(c.planes[k + 1][o] - c.colour[k]));
            if (distance <= c.limit) {
                s.alike.sum += d;
                ++s.alike.count;
            }
        }
    }
    return s;
}

// The colour fill's disc sums in 16 and in 32 lanes against the plain ones:
// radii whose rows are shorter and longer than both vectors and end at every
// lane, random levels (half of them holes) under colours near a few greys,
// centres near black and white (the limits clamped), limits 0 to 255; then
// a disc of more than 255 wide vectors all alike and at level 255, which the
// byte-wide counts of the 32-lane form must carry over.
TEST(DiscSums, SixteenAndThirtyTwoLanesMatchThePlainSums) {
    cv::RNG rng(22);
    for (const int32_t r : {0, 1, 3, 7, 12, 15, 16, 25, 40}) {
        DiscPlanes p(r, 2 * r + 5);
        for (size_t i = 0; i < p.plane; ++i) {
            p.planes[0][i] = rng.uniform(0, 2) == 0 ? 0 : static_cast<uint8_t>(rng.uniform(1, 256));
            const int32_t grey = std::array<int32_t, 4>{3, 90, 130, 250}[rng.uniform(0, 4)];
            for (int32_t k = 1; k < 4; ++k) p.planes[k][i] = cv::saturate_cast<uint8_t>(grey + rng.uniform(-20, 21));
        }
        std::fill(p.block.begin(), p.block.begin() + 32, uint8_t{77});
        for (const int32_t limit : {0, 7, 15, 40, 255}) {
            for (int32_t n = 0; n < 12; ++n) {
                const ptrdiff_t at =
                    static_cast<ptrdiff_t>(r + 2 + rng.uniform(0, 2)) * p.width + r + rng.uniform(0, 7);
                const DiscCentre c = p.Centre(at, static_cast<uint8_t>(limit));
                const DiscSums plain = PlainDiscSums(c, p.disc);
                const DiscTotals narrow = AlikeInDisc(c, p.disc.data(), static_cast<int32_t>(p.disc.size()));
                EXPECT_EQ(narrow.sum, plain.alike.sum) << r << " " << limit;
                EXPECT_EQ(narrow.count, plain.alike.count) << r << " " << limit;
#if defined(COLOUR_DISC_WIDE)
                if (!HasWideColourDisc()) continue;
                const std::vector<DiscBlock> blocks = WideDiscBlocks(p.disc);
                const DiscSums wide = DiscSumsWide(c, blocks.data(), static_cast<int32_t>(blocks.size()));
                EXPECT_EQ(wide.alike.sum, plain.alike.sum) << r << " " << limit;
                EXPECT_EQ(wide.alike.count, plain.alike.count) << r << " " << limit;
                EXPECT_EQ(wide.valid.sum, plain.valid.sum) << r << " " << limit;
                EXPECT_EQ(wide.valid.count, plain.valid.count) << r << " " << limit;
#endif
            }
        }
    }
    DiscPlanes full(70, 145);
    std::fill(full.block.begin(), full.block.end(), uint8_t{255});
    const DiscCentre c = full.Centre(72 * full.width + 72, 0);
    const DiscSums plain = PlainDiscSums(c, full.disc);
    const DiscTotals narrow = AlikeInDisc(c, full.disc.data(), static_cast<int32_t>(full.disc.size()));
    EXPECT_EQ(narrow.count, plain.alike.count);
    EXPECT_EQ(narrow.sum, 255u * plain.alike.count);
#if defined(COLOUR_DISC_WIDE)
    if (HasWideColourDisc()) {
        const std::vector<DiscBlock> blocks = WideDiscBlocks(full.disc);
        ASSERT_GT(blocks.size(), 255u);
        const DiscSums wide = DiscSumsWide(c, blocks.data(), static_cast<int32_t>(blocks.size()));
        EXPECT_EQ(wide.alike.count, plain.alike.count);
        EXPECT_EQ(wide.valid.count, plain.valid.count);
        EXPECT_EQ(wide.alike.sum, 255u * plain.alike.count);
    }
#endif
}

// A hole at (20, 20) of a 41 x 41 map, with samples placed around it.
TEST(FillHolesAlongRows, ZerosTakeTheValueBeforeThemOrTheFirstAfter) {
    const uint8_t rows[3][7] = {{0, 0, 5, 0, 0, 7, 0}, {0, 0, 0, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 0, 1}};
    const uint8_t expected[3][7] = {{5, 5, 5, 5, 5, 7, 7}, {0, 0, 0, 0, 0, 0, 0}, {9, 9, 9, 9, 9, 9, 1}};
    cv::Mat map(3, 7, CV_8UC1);
    std::memcpy(map.data, rows, sizeof rows);
    FillHolesAlongRows(map);
    EXPECT_EQ(std::memcmp(map.data, expected, sizeof expected), 0);
}

TEST(FillHolesByColour, HolesTakeTheMeanOfLikeColouredSamples) {
    struct Sample {
        cv::Point at;
        uint8_t level;
        uint8_t grey;
    };
    struct Case {
        const char* what;
        uint8_t centreGrey;
        std::vector<Sample> samples;
        uint8_t expected;
    };
    std::vector<Sample> threeAlike = {{{18, 20}, 50, 130}, {{22, 20}, 50, 120}, {{20, 5}, 50, 143}};
    std::vector<Sample> twoAlikeTenNot;
    for (int32_t i = 0; i < 2; ++i) twoAlikeTenNot.push_back({{10 + i, 20}, 50, 128});
    for (int32_t i = 0; i < 10; ++i) twoAlikeTenNot.push_back({{10 + i, 30}, 90, 200});
    // Two samples of the centre's grey and ten black ones, for the limits of
    // the brightness that trusts colour (64 to 224).
    auto twoAlikeTenBlack = [](uint8_t grey) {
        std::vector<Sample> samples = {{{10, 20}, 50, grey}, {{11, 20}, 50, grey}};
        for (int32_t i = 0; i < 10; ++i) samples.push_back({{10 + i, 30}, 90, 0});
        return samples;
    };
    const Case cases[] = {
        {"mid grey, three alike", 128, threeAlike, 50},
        // A colour distance of 16 (the threshold) is unlike: two alike are too few.
        {"mid grey, the third at the threshold", 128, {{{18, 20}, 50, 128}, {{22, 20}, 50, 128}, {{20, 5}, 90, 144}}, 90},
        {"grey 63: damped", 63, twoAlikeTenBlack(63), 81},
        {"grey 64: unlike mean", 64, twoAlikeTenBlack(64), 90},
        {"grey 224: unlike mean", 224, twoAlikeTenBlack(224), 90},
        {"grey 225: damped", 225, twoAlikeTenBlack(225), 81},
        {"mid grey, two alike, ten not", 128, twoAlikeTenNot, 90},
        {"mid grey, beyond the disc", 128, {{{0, 0}, 50, 128}, {{40, 40}, 50, 128}}, 0},
        {"dark, no samples", 20, {}, 0},
        // Dark: max(90 * 10 / 11, 50 * 2 / 3) = 81.
        {"dark, damped means", 20, twoAlikeTenNot, 81},
    };
    for (const Case& c : cases) {
        cv::Mat map = cv::Mat::zeros(41, 41, CV_8UC1);
        cv::Mat guide(41, 41, CV_8UC3, cv::Scalar::all(c.centreGrey));
        for (const Sample& s : c.samples) {
            map.at<uint8_t>(s.at) = s.level;
            guide.at<cv::Vec3b>(s.at) = cv::Vec3b(s.grey, s.grey, s.grey);
        }
        // The dark case needs its like samples dark too.
        if (c.centreGrey < 64) {
            for (const Sample& s : c.samples) {
                if (s.grey == 128) guide.at<cv::Vec3b>(s.at) = cv::Vec3b(25, 25, 25);
            }
        }
        FillHolesByColour(nullptr, map, guide, map, cv::Size(51, 51), 16);
        EXPECT_EQ(map.at<uint8_t>(20, 20), c.expected) << c.what;
    }
}

// Filled holes do not feed later holes. On one row (every border row a
// copy of it) the sample at column 0 is seen 7 times or more from columns 1
// to 4, once from column 5, which then keeps its hole.
TEST(FillHolesByColour, SamplesComeFromTheMapAsItWas) {
    cv::Mat map = cv::Mat::zeros(1, 80, CV_8UC1);
    map.at<uint8_t>(0, 0) = 40;
    const cv::Mat guide(1, 80, CV_8UC3, cv::Scalar::all(128));
    cv::Mat out;
    FillHolesByColour(nullptr, map, guide, out, cv::Size(11, 11), 16);
    ASSERT_EQ(out.size(), map.size());
    EXPECT_EQ(out.at<uint8_t>(0, 0), 40);
    for (int32_t x = 1; x < 80; ++x) EXPECT_EQ(out.at<uint8_t>(0, x), x <= 4 ? 40 : 0) << x;
}

// The fill written plainly, sample by sample over interleaved colours: the
// reference for the banded, vectorised one.
cv::Mat ReferenceColourFill(const cv::Mat& source, const cv::Mat& guide, cv::Size window, int32_t threshold) {
    const int32_t hx = window.width / 2, hy = window.height / 2;
    cv::Mat levels, colours, out = source.clone();
    cv::copyMakeBorder(source, levels, hy, hy, hx, hx, cv::BORDER_REFLECT_101);
    cv::copyMakeBorder(guide, colours, hy, hy, hx, hx, cv::BORDER_REFLECT_101);
    for (int32_t y = 0; y < source.rows; ++y) {
        for (int32_t x = 0; x < source.cols; ++x) {
            if (source.at<uint8_t>(y, x) != 0) continue;
            const cv::Vec3b c0 = colours.at<cv::Vec3b>(y + hy, x + hx);
            int32_t alike = 0, alikeSum = 0, unlike = 0, unlikeSum = 0;
            for (int32_t dy = -hy; dy <= hy; ++dy) {
                for (int32_t dx = -hx; dx <= hx; ++dx) {
                    if (std::sqrt(static_cast<double>(dy * dy + dx * dx)) > hx) continue;
                    const int32_t d = levels.at<uint8_t>(y + hy + dy, x + hx + dx);
                    if (d == 0) continue;
                    const cv::Vec3b c = colours.at<cv::Vec3b>(y + hy + dy, x + hx + dx);
                    int32_t distance = 0;
                    for (int32_t k = 0; k < 3; ++k) distance = std::max(distance, std::abs(c[k] - c0[k]));
                    (distance < threshold ? alikeSum : unlikeSum) += d;
                    ++(distance < threshold ? alike : unlike);
                }
            }
            const int32_t brightest = std::max({c0[0], c0[1], c0[2]});
            uint8_t& o = out.at<uint8_t>(y, x);
            if (brightest >= 64 && brightest <= 224) {
                if (alike > 2) {
                    o = static_cast<uint8_t>(alikeSum / alike);
                } else if (unlike > 0) {
                    o = static_cast<uint8_t>(unlikeSum / unlike);
                }
            } else {
                o = static_cast<uint8_t>(std::max(unlikeSum / (unlike + 1), alikeSum / (alike + 1)));
            }
        }
    }
    return out;
}

// Random maps with holes under random colours near a few greys (some dark or
// bright), windows whose disc rows are shorter and longer than a vector, and
// thresholds at and beyond the vector limits: the same bytes as the
// reference, on the calling thread and in bands on an engine.
TEST(FillHolesByColour, MatchesThePlainFillOnRandomScenes) {
    TaskEngine* engine = mcvParallelInit(nullptr, 3);
    ASSERT_NE(engine, nullptr);
    cv::RNG rng(20);
    // 81 x 81: a disc too large for the packed running totals.
    const cv::Size windows[] = {{51, 51}, {11, 11}, {33, 21}, {1, 1}, {40, 40}, {81, 81}, {29, 29}, {31, 9}};
    const int32_t thresholds[] = {16, 1, 0, 255, 256, 300};
    for (const cv::Size window : windows) {
        for (const int32_t threshold : thresholds) {
            const cv::Size size(53 + rng.uniform(0, 40), 17 + rng.uniform(0, 30));
            cv::Mat map(size, CV_8UC1), guide(size, CV_8UC3), noise(size, CV_8UC3);
            rng.fill(map, cv::RNG::UNIFORM, 1, 256);
            cv::Mat holes(size, CV_8UC1);
            rng.fill(holes, cv::RNG::UNIFORM, 0, 3);
            map.setTo(0, holes == 0);
            cv::Mat greys(size.height / 8 + 1, size.width / 8 + 1, CV_8UC3);
            rng.fill(greys, cv::RNG::UNIFORM, 0, 256);
            cv::resize(greys, guide, size, 0, 0, cv::INTER_NEAREST);
            rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
            guide += noise;
            const cv::Mat expected = ReferenceColourFill(map, guide, window, threshold);
            for (TaskEngine* e : {static_cast<TaskEngine*>(nullptr), engine}) {
                cv::Mat inPlace = map.clone();
                FillHolesByColour(e, inPlace, guide, inPlace, window, threshold);
                EXPECT_EQ(cv::countNonZero(inPlace != expected), 0)
                    << window << " threshold " << threshold << (e ? " banded" : " on the caller");
            }
        }
    }
    mcvParallelUninit(engine);
}

// Maps taller than one round of the bands' row chunks, their holes crowded
// into a few rows, on three engines together as the refinement runs it: the
// same bytes as the reference.
TEST(FillHolesByColour, TallMapsOnSeveralEnginesMatchThePlainFill) {
    TaskEngine* engines[3] = {mcvParallelInit(nullptr, 4), mcvParallelInit(nullptr, 2), mcvParallelInit(nullptr, 2)};
    for (TaskEngine* e : engines) ASSERT_NE(e, nullptr);
    cv::RNG rng(21);
    for (const cv::Size size : {cv::Size(37, 150), cv::Size(64, 67), cv::Size(20, 131)}) {
        cv::Mat map(size, CV_8UC1), guide(size, CV_8UC3);
        rng.fill(map, cv::RNG::UNIFORM, 1, 256);
        rng.fill(guide, cv::RNG::UNIFORM, 0, 256);
        cv::Mat holes(size, CV_8UC1);
        rng.fill(holes, cv::RNG::UNIFORM, 0, 4);
        map.rowRange(size.height / 3, size.height / 2).setTo(0, holes.rowRange(size.height / 3, size.height / 2) != 0);
        map.setTo(0, holes == 0);
        const cv::Mat expected = ReferenceColourFill(map, guide, cv::Size(9, 9), 40);
        cv::Mat inPlace = map.clone();
        FillHolesByColour(BandEngines(engines, 3), inPlace, guide, inPlace, cv::Size(9, 9), 40);
        EXPECT_EQ(cv::countNonZero(inPlace != expected), 0) << size;
    }
    for (TaskEngine* e : engines) mcvParallelUninit(e);
}

TEST(RefineDisparity, LeavesNoHoleAndRefusesMismatchedImages) {
    cv::Mat map(60, 80, CV_8UC1);
    cv::randu(map, 40, 60);
    map(cv::Rect(10, 10, 20, 5)).setTo(0);
    map.col(0).setTo(0);
    const cv::Mat luma(60, 80, CV_8UC1, cv::Scalar(100));
    const cv::Mat guide(60, 80, CV_8UC3, cv::Scalar::all(100));
    const cv::Mat confidence(60, 80, CV_32SC1, cv::Scalar(1));
    for (const cv::Mat* g : {&guide, static_cast<const cv::Mat*>(nullptr)}) {
        cv::Mat m = map.clone();
        ASSERT_EQ(RefineDisparity(nullptr, nullptr, luma, g, confidence, m), 0);
        EXPECT_EQ(cv::countNonZero(m == 0), 0);
        double low = 0, high = 0;
        cv::minMaxIdx(m, &low, &high);
        EXPECT_GE(low, 40);
        EXPECT_LT(high, 60);
    }
    cv::Mat m = map.clone();
    const cv::Mat small(59, 80, CV_8UC1, cv::Scalar(100));
    EXPECT_EQ(RefineDisparity(nullptr, nullptr, small, nullptr, confidence, m), 2);
    const cv::Mat grey(60, 80, CV_8UC1, cv::Scalar(100));
    EXPECT_EQ(RefineDisparity(nullptr, nullptr, luma, &grey, confidence, m), 2);
    EXPECT_EQ(cv::norm(m, map, cv::NORM_INF), 0.0);
}

}  // namespace
