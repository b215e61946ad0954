// The flat-input consistency check on frames made in the test. Deviations are
// placed in patterns whose row and column sums are zero, so that flattening
// leaves them as they are and each expected value has a closed form: a
// deviation d from an even difference D0 gives its pixel round(100 d / D0).
#include <gtest/gtest.h>

#include <vector>

#include "pixel_consistency.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pq77_sensor.h"

namespace {

constexpr int32_t kRows = 60;
constexpr int32_t kCols = 128;
constexpr size_t kPixels = kRows * kCols;

// One base frame at `base_level` and five raw frames whose difference from
// it is D0 plus the deviation map.
struct Case {
    std::vector<uint16_t> base = std::vector<uint16_t>(kPixels, 2500);
    std::vector<int32_t> deviation = std::vector<int32_t>(kPixels, 0);
    uint16_t d0 = 1000;
    std::vector<uint8_t> map = std::vector<uint8_t>(kPixels, 0);
    PixelConsistencyResult result{};
    int32_t verdict = -2;

    void Add(int32_t r, int32_t c, int32_t d) { deviation[static_cast<size_t>(r * kCols + c)] += d; }
    // +d, -d / -d, +d at the corners of a k x k square.
    void Quad(int32_t r, int32_t c, int32_t k, int32_t d) {
        Add(r, c, d);
        Add(r, c + k, -d);
        Add(r + k, c, -d);
        Add(r + k, c + k, d);
    }
    int32_t Run() {
        std::vector<uint16_t> raw(kPixels);
        for (size_t i = 0; i < kPixels; ++i) raw[i] = static_cast<uint16_t>(base[i] - d0 - deviation[i]);
        std::vector<const uint16_t*> bases = {base.data()};
        std::vector<const uint16_t*> raws(5, raw.data());
        PixelConsistencyInput in{kRows, kCols, 8, bases.data(), raws.data(), 1, 5};
        result.work_map = map.data();
        verdict = Pixel_GetConsistency(&in, &result);
        return verdict;
    }
    int32_t Flagged() const {
        int32_t n = 0;
        for (uint8_t b : map) n += b;
        return n;
    }
};

TEST(PixelConsistency, EvenInputPasses) {
    Case c;
    EXPECT_EQ(c.Run(), 1);
    EXPECT_EQ(c.result.total, 0);
    EXPECT_EQ(c.result.local, 0);
    EXPECT_EQ(c.result.localworst, 0);
    EXPECT_EQ(c.result.sigular, 0u);
    EXPECT_EQ(c.result.line, 0);
    // 7,680 pixels of 1,000 over the 126 x 58 of the record's divisor.
    EXPECT_EQ(c.result.avgDiffVal, 7680000 / (126 * 58));
    EXPECT_EQ(c.Flagged(), 0);
}

// 15 % of the window mean: flagged (above 10), not strongly (not above 20),
// 15 to sigular for each of the four pixels.
TEST(PixelConsistency, FifteenPerCentIsFlaggedNotStrongly) {
    Case c;
    c.Quad(10, 20, 6, 150);
    EXPECT_EQ(c.Run(), 1);
    EXPECT_EQ(c.result.total, 4);
    EXPECT_EQ(c.result.sigular, 4u * 15u);
    EXPECT_EQ(c.result.localworst, 0);
    EXPECT_EQ(c.result.local, 1);
    EXPECT_EQ(c.map[10 * kCols + 20], 1);
    EXPECT_EQ(c.map[16 * kCols + 26], 1);
    EXPECT_EQ(c.map[10 * kCols + 21], 0);  // the neighbour at the mean
}

// A 2 x 2 checkerboard of +-2000 over D0 = 2040: neighbours differ by 4000,
// and 100 x N x 4000 (N about 5,700) does not fit 32 bits. A tie goes to the
// right or lower pixel, so three of the four take round(400000 / 2040) = 196
// and the top-left one round(200000 / 2040) = 98 from its outer neighbours.
TEST(PixelConsistency, LargeDifferencesTakeThe64BitProduct) {
    Case c;
    c.base.assign(kPixels, 4095);
    c.d0 = 2040;
    c.Quad(12, 30, 1, 2000);
    EXPECT_EQ(c.Run(), 1);
    EXPECT_EQ(c.result.sigular, 98u + 3u * 196u);
    EXPECT_EQ(c.result.total, 4);
    EXPECT_EQ(c.result.localworst, 4);
}

// A column of alternating +-150 in rows 10 .. 9 + n of column 20, balanced
// in each row at column 3 (outside the line search) and, for odd n, at row 5.
Case ColumnRun(int32_t n) {
    Case c;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = i % 2 == 0 ? 150 : -150;
        c.Add(10 + i, 20, d);
        c.Add(10 + i, 3, -d);
    }
    if (n % 2 != 0) {
        c.Add(5, 20, -150);
        c.Add(5, 3, 150);
    }
    return c;
}

TEST(PixelConsistency, TwentyOneInAColumnIsALine) {
    Case twenty = ColumnRun(20);
    EXPECT_EQ(twenty.Run(), 1);
    EXPECT_EQ(twenty.result.line, 0);
    Case line = ColumnRun(21);
    EXPECT_EQ(line.Run(), 0);
    EXPECT_EQ(line.result.line, 1);
    EXPECT_LE(line.result.total, 45);
    EXPECT_LE(line.result.local, 15);
    EXPECT_LE(line.result.localworst, 8);
}

TEST(PixelConsistency, FortySixFlaggedFailByTotalAlone) {
    // Ten squares of four and one 2 x 3 pattern (+d +d -2d / -d -d +2d): 46 pixels.
    Case c;
    for (int32_t q = 0; q < 10; ++q) c.Quad(7 + 8 * (q % 5), q < 5 ? 8 : 90, 4, 150);
    c.Add(40, 40, 150);
    c.Add(40, 44, 150);
    c.Add(40, 48, -300);
    c.Add(46, 40, -150);
    c.Add(46, 44, -150);
    c.Add(46, 48, 300);
    EXPECT_EQ(c.Run(), 0);
    EXPECT_EQ(c.result.total, 46);
    EXPECT_LE(c.result.local, 15);
    EXPECT_LE(c.result.localworst, 8);
    EXPECT_EQ(c.result.line, 0);
    // Without the last pattern: 40 flagged, a pass.
    Case fewer;
    for (int32_t q = 0; q < 10; ++q) fewer.Quad(7 + 8 * (q % 5), q < 5 ? 8 : 90, 4, 150);
    EXPECT_EQ(fewer.Run(), 1);
    EXPECT_EQ(fewer.result.total, 40);
}

TEST(PixelConsistency, CentreDiscIsNeverFlagged) {
    Case c;
    c.Quad(30, 64, 1, 900);
    c.Quad(25, 60, 3, 700);
    EXPECT_EQ(c.Run(), 1);
    EXPECT_EQ(c.result.total, 0);
    EXPECT_EQ(c.result.sigular, 0u);
    EXPECT_EQ(c.Flagged(), 0);
}

TEST(PixelConsistency, RefusedInputsWriteNothing) {
    std::vector<uint16_t> frame(kPixels, 100);
    std::vector<const uint16_t*> list = {frame.data()};
    std::vector<uint8_t> map(kPixels, 0);
    PixelConsistencyResult r{};
    r.total = 77;
    r.work_map = map.data();
    PixelConsistencyInput in{kRows, kCols, 8, list.data(), list.data(), 1, 1};
    EXPECT_EQ(Pixel_GetConsistency(nullptr, &r), -1);
    EXPECT_EQ(Pixel_GetConsistency(&in, nullptr), -1);
    PixelConsistencyResult no_map = r;
    no_map.work_map = nullptr;
    EXPECT_EQ(Pixel_GetConsistency(&in, &no_map), -1);
    for (auto counts : {std::pair<int32_t, int32_t>{0, 1}, {1, 0}, {-1, 5}}) {
        PixelConsistencyInput bad = in;
        bad.base_count = counts.first;
        bad.raw_count = counts.second;
        EXPECT_EQ(Pixel_GetConsistency(&bad, &r), -1);
    }
    // A working buffer that cannot be allocated gives no verdict.
    for (int64_t n = 1; n <= 6; ++n) {
        qsee_test::FailAllocation(n);
        EXPECT_EQ(Pixel_GetConsistency(&in, &r), -1) << n;
        qsee_test::FailAllocation(0);
    }
    EXPECT_EQ(r.total, 77);
    // Without frame lists the record is judged as it stands.
    PixelConsistencyInput none{kRows, kCols, 8, nullptr, nullptr, 0, 0};
    EXPECT_EQ(Pixel_GetConsistency(&none, &r), 0);
    r.total = 45;
    EXPECT_EQ(Pixel_GetConsistency(&none, &r), 1);
}

// Frames from the simulated sensor: a base with no finger, then the flat
// object; a 5 x 5 patch where the object reads 300 levels off fails by
// `local` (its 16 edge pixels stand out from their neighbours).
TEST(PixelConsistency, SimulatedFlatInputPassesAndACluster5x5Fails) {
    for (bool cluster : {false, true}) {
        sensor_sim::Pq77Sensor sensor;
        const std::vector<uint16_t> base = sensor.MakeFrame(nullptr);
        sensor.SetFlat(1200);
        std::vector<std::vector<uint16_t>> raws;
        for (int32_t k = 0; k < 5; ++k) {
            raws.push_back(sensor.MakeFrame(nullptr));
            for (int32_t r = 15; r < 20 && cluster; ++r) {
                for (int32_t c = 100; c < 105; ++c) raws.back()[static_cast<size_t>(r * kCols + c)] += 300;
            }
        }
        std::vector<const uint16_t*> bases = {base.data()};
        std::vector<const uint16_t*> raw_list;
        for (const auto& f : raws) raw_list.push_back(f.data());
        std::vector<uint8_t> map(kPixels, 0);
        PixelConsistencyResult r{};
        r.work_map = map.data();
        PixelConsistencyInput in{kRows, kCols, 8, bases.data(), raw_list.data(), 1, 5};
        const int32_t verdict = Pixel_GetConsistency(&in, &r);
        if (!cluster) {
            EXPECT_EQ(verdict, 1);
            EXPECT_EQ(r.total, 0);
        } else {
            EXPECT_EQ(verdict, 0);
            EXPECT_GT(r.local, 15);
            EXPECT_LE(r.total, 45);
            EXPECT_EQ(r.line, 0);
        }
    }
}

}  // namespace
