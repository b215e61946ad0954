// Block statistics: weights, limits, map lookups, region counts and zones,
// on rows fed as exact-size arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "awb_engine_fixture.h"

namespace {

using awbtest::EngineAreas;
using awbtest::Fix;

constexpr int kCells = kZtAwbMapRows * kZtAwbMapColumns;
constexpr int32_t kIdentity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};

// One row of blocks, each its own exact-size array.
struct Row {
    std::vector<uint32_t> r, g, b, counts;
    std::vector<ZtAwbBlockEntry> entries;
    explicit Row(int n) : r(n), g(n), b(n), counts(n), entries(n) {}
    void Feed(ZtAwbEngine* e) {
        const uint32_t* sums[3] = {r.data(), g.data(), b.data()};
        ZtAwbSetBlockLineStatistics(e, sums, counts.data(), entries.data());
    }
};

// An engine whose statistics matrix is the identity, so that a block's x is
// R / (R + G + B) and y is G / (R + G + B), and whose blocks of 65,536 pixels
// have the weight of their count (scale 2^18, shift 2).
struct StatEngine : EngineAreas {
    std::vector<uint8_t> white = std::vector<uint8_t>(kCells, 0);
    std::vector<uint8_t> extend = std::vector<uint8_t>(kCells, 0);
    StatEngine(int columns, int rows) {
        ZtAwbSetRGB2XYZMatrix(get(), kIdentity);
        ZtAwbSetWhiteMap(get(), white.data());
        ZtAwbSetExtendMap(get(), extend.data());
        ZtAwbSetStatisticsBlockInfo(get(), 65536, 255, columns, rows);
        ZtAwbResetStatisticsData(get());
        ZtAwbSetStatPattern(get(), 0, 0);
    }
};

// Sums with R + G + B = 1.0, so that x = R and y = G exactly.
void Block(Row& row, int i, int32_t x, int32_t y, uint32_t count) {
    row.r[i] = static_cast<uint32_t>(x);
    row.g[i] = static_cast<uint32_t>(y);
    row.b[i] = static_cast<uint32_t>(65536 - x - y);
    row.counts[i] = count;
}

TEST(ZtAwbStatistics, BlockWeightScaleAndShift) {
    EngineAreas e;
    const struct {
        uint32_t pixels;
        int32_t shift;
    } cases[] = {{1000, 0}, {16448, 0}, {16449, 1}, {65536, 2}, {1u << 24, 10}, {1u << 30, 16}, {0xFFFFFFFFu, 18}};
    for (const auto& c : cases) {
        ZtAwbSetStatisticsBlockInfo(e.get(), c.pixels, 255, 2, 1);
        SCOPED_TRACE(c.pixels);
        EXPECT_EQ(e->param->block_shift, c.shift);
        EXPECT_LE(static_cast<int64_t>(c.pixels) * 255 >> c.shift, 0x3FFFFF);
        // A block whose every pixel counted weighs 1.0 (to the scale's
        // precision), a block with half of them 0.5.
        ZtAwbSetRGB2XYZMatrix(e.get(), kIdentity);
        const std::vector<uint32_t> r = {21000, 21000}, g = {22000, 22000}, b = {22536, 22536};
        const std::vector<uint32_t> counts = {c.pixels, c.pixels / 2};
        std::vector<ZtAwbBlockEntry> entries(2);
        const uint32_t* sums[3] = {r.data(), g.data(), b.data()};
        ztAwbPreBlockLineStatistics(e.get(), sums, counts.data(), entries.data());
        EXPECT_NEAR(entries[0].v[2], 65536, 65536 / 512);
        EXPECT_NEAR(entries[1].v[2], 32768, 65536 / 512);
    }
    // Any 32-bit size and top: the scale holds at its largest where 2^shift /
    // pixels leaves 32 bits.
    const struct {
        uint32_t pixels, top;
        int32_t shift, scale;
    } extremes[] = {{0xFFFFFFFFu, 0xFFFFFFFFu, 42, INT32_MAX}, {0, 255, 0, INT32_MAX}, {2, 255, 0, INT32_MAX},
                    {3, 255, 0, static_cast<int32_t>((int64_t{1} << 32) / 3)}};
    for (const auto& c : extremes) {
        ZtAwbSetStatisticsBlockInfo(e.get(), c.pixels, c.top, 2, 1);
        EXPECT_EQ(e->param->block_shift, c.shift) << c.pixels;
        EXPECT_EQ(e->param->block_scale, c.scale) << c.pixels;
    }
}

TEST(ZtAwbStatistics, WeightAndChromaticityLimits) {
    StatEngine e(6, 1);
    std::fill(e.white.begin(), e.white.end(), 0x03);  // every cell indoor white
    Row row(6);
    // Weight 655 kept, 654 dropped; x 35979 kept, 35980 dropped; y 32702
    // kept, 32703 dropped.
    Block(row, 0, Fix(0.33), Fix(0.34), 655);
    Block(row, 1, Fix(0.33), Fix(0.34), 654);
    Block(row, 2, 35979, Fix(0.30), 10000);
    Block(row, 3, 35980, Fix(0.30), 10000);
    Block(row, 4, Fix(0.20), 32702, 10000);
    Block(row, 5, Fix(0.20), 32703, 10000);
    row.Feed(e.get());
    const bool kept[6] = {true, false, true, false, true, false};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(row.entries[i].v[2] != 0, kept[i]);
    }
    ZtAwbCopyStatisticsData(e.get());
    // Only block 0 lies in the map as well.
    EXPECT_EQ(e->stat->count_indoor, 1);
    // The all-block sums count every block, dropped or not; the light block's
    // x is already 0 from the pre-pass.
    EXPECT_EQ(e->stat->count_all, 6);
    EXPECT_EQ(e->stat->all[1], Fix(0.33) + 35979 + 35980 + 2 * Fix(0.20));
}

TEST(ZtAwbStatistics, CellFFCountsEveryWhitePlaneAndSkipsTheExtendedMap) {
    StatEngine e(1, 1);
    std::fill(e.white.begin(), e.white.end(), 0xFF);
    std::fill(e.extend.begin(), e.extend.end(), 0xFF);
    ZtAwbSetColorOffset(e.get(), 3, 100, -200, Fix(0.5));
    ZtAwbSetColorOffset(e.get(), 15, 1000, 1000, Fix(0.25));
    Row row(1);
    Block(row, 0, Fix(0.35), Fix(0.36), 65536);
    row.Feed(e.get());
    // Slot 3 moved the block; its weight is halved.
    EXPECT_EQ(row.entries[0].v[2], Fix(0.35) + 100);
    EXPECT_EQ(row.entries[0].v[3], Fix(0.36) - 200);
    ZtAwbCopyStatisticsData(e.get());
    for (int set = 0; set < 2; ++set) {
        uint32_t c128, c192, white;
        ZtAwbGetBlockCountEx(e.get(), set, &c128, &c192, &white);
        EXPECT_EQ(white, 1u);
        EXPECT_EQ(c128 + c192, 0u);
    }
    int32_t in, out, c, d;
    ZtAwbGetDetectBlockCount(e.get(), &in, &out, &c, &d);
    EXPECT_EQ(in + out + c + d, 4);
    for (int set = 2; set < 6; ++set) {
        uint32_t c128, c192, white;
        ZtAwbGetBlockCountEx(e.get(), set, &c128, &c192, &white);
        EXPECT_EQ(c128 + c192 + white, 0u) << set;
    }
    uint32_t c128 = 9, c192 = 9, white = 9;
    ZtAwbGetBlockCountEx(e.get(), 6, &c128, &c192, &white);
    EXPECT_EQ(c128 + c192 + white, 0u);
    // Both white means: the moved point with half the weight.
    EXPECT_EQ(e->stat->indoor[0], Fix(0.5));
    EXPECT_NEAR(e->stat->indoor_mean_x, Fix(0.35) + 100, 1);
    EXPECT_NEAR(e->stat->outdoor_mean_y, Fix(0.36) - 200, 1);
}

TEST(ZtAwbStatistics, ExtendedOffsetIndexByPlane) {
    // The extended slot: plane D's value, else B + 4, else A + 8, else C + 12.
    const struct {
        uint8_t cell;
        int slot;
    } cases[] = {{0x01, 1}, {0x23, 3}, {0x20, 6}, {0x4C, 9}, {0x08, 14}, {0x00, -1}};
    for (const auto& c : cases) {
        StatEngine e(1, 1);
        std::fill(e.extend.begin(), e.extend.end(), c.cell);
        for (int k = 0; k < 16; ++k) ZtAwbSetExtendColorOffset(e.get(), k, 10 * k, 0, Fix(1.0));
        int32_t cx = Fix(0.3), cy = Fix(0.3), w = Fix(1.0);
        EXPECT_EQ(ZtAwbProcessExtendOffsetColor(e.get(), 0, &cx, &cy, &w), c.cell);
        EXPECT_EQ(cx, Fix(0.3) + (c.slot < 0 ? 0 : 10 * c.slot)) << int{c.cell};
    }
}

TEST(ZtAwbStatistics, NoWhiteBlockGivesZeroMeans) {
    StatEngine e(4, 2);
    for (int r = 0; r < 2; ++r) {
        Row row(4);
        for (int i = 0; i < 4; ++i) Block(row, i, Fix(0.33), Fix(0.34), 65536);
        row.Feed(e.get());
    }
    ZtAwbCopyStatisticsData(e.get());
    int32_t x = 1, y = 1;
    EXPECT_EQ(ZtAwbGetTotalStatisticsXy_Ex(e.get(), 0, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ZtAwbGetTotalStatisticsXy_Ex(e.get(), 1, &x, &y);
    EXPECT_EQ(x + y, 0);
    EXPECT_EQ(e->stat->count_all, 8);
    EXPECT_EQ(e->stat->all_mean_x, ZtFixDiv(8 * Fix(0.33), 8 * 65536));
    // The engine keeps the current point: no projection of (0, 0) succeeds.
    const int32_t cx = e->work->current_x;
    int32_t g[3], m[9];
    ZtAwbMain(e.get(), g, m);
    EXPECT_EQ(e->work->current_x, cx);
}

TEST(ZtAwbStatistics, AuxZonesFollowTheEdgeRowsAndColumns) {
    const struct {
        int edge_columns, edge_rows;
        int cells[3][3];  // zone of (row, column) for 3 rows of 3 blocks
    } cases[] = {{0, 0, {{4, 4, 4}, {4, 4, 4}, {4, 4, 4}}},
                 {1, 1, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}},
                 {2, 2, {{0, 0, 2}, {0, 0, 2}, {6, 6, 8}}}};
    for (const auto& c : cases) {
        StatEngine e(3, 3);
        std::fill(e.white.begin(), e.white.end(), 0x03);
        ZtAwbSetStatPattern(e.get(), c.edge_columns, c.edge_rows);
        for (int r = 0; r < 3; ++r) {
            Row row(3);
            for (int i = 0; i < 3; ++i) Block(row, i, Fix(0.30) + 100 * (3 * r + i), Fix(0.34), 65536);
            row.Feed(e.get());
        }
        int counts[9] = {};
        for (int r = 0; r < 3; ++r) {
            for (int i = 0; i < 3; ++i) ++counts[c.cells[r][i]];
        }
        for (int cell = 0; cell < 9; ++cell) {
            EXPECT_EQ(e->stat->aux[0][cell].count, counts[cell]) << c.edge_rows << " cell " << cell;
            EXPECT_EQ(e->stat->aux[1][cell].count, 0);
        }
    }
}

TEST(ZtAwbStatistics, BlockWeightMapScalesByRowAndColumn) {
    StatEngine e(2, 2);
    std::fill(e.white.begin(), e.white.end(), 0x03);
    std::vector<uint8_t> weights(256, 128);
    weights[0] = 64;        // top-left sixteenth
    weights[8 * 16 + 8] = 0;  // bottom-right: dropped
    ZtAwbSetStatisticsBlockWeight(e.get(), weights.data());
    for (int r = 0; r < 2; ++r) {
        Row row(2);
        for (int i = 0; i < 2; ++i) Block(row, i, Fix(0.33), Fix(0.34), 65536);
        row.Feed(e.get());
    }
    ZtAwbCopyStatisticsData(e.get());
    EXPECT_EQ(e->stat->count_indoor, 3);
    EXPECT_EQ(e->stat->indoor[0], Fix(0.5) + 2 * Fix(1.0));
}

TEST(ZtAwbStatistics, RowsBeyondTheGridAndAnEmptyGridStayInTheWeightMap) {
    // No rows declared, then more rows fed than declared: the weight map's
    // row index stays 0 to 15 (an index from 16 / 0 would be undefined).
    for (int declared : {0, 1}) {
        StatEngine e(2, declared);
        std::fill(e.white.begin(), e.white.end(), 0x03);
        for (int r = 0; r < 4; ++r) {
            Row row(2);
            for (int i = 0; i < 2; ++i) Block(row, i, Fix(0.33), Fix(0.34), 65536);
            row.Feed(e.get());
        }
        ZtAwbCopyStatisticsData(e.get());
        EXPECT_EQ(e->stat->count_indoor, 8);
        EXPECT_EQ(e->stat->row, 4u);
    }
}

TEST(ZtAwbStatistics, RowXyCopiesAndDetectPairs) {
    StatEngine e(2, 1);
    Row row(2);
    Block(row, 0, Fix(0.31), Fix(0.32), 65536);
    Block(row, 1, Fix(0.41), Fix(0.42), 100);
    row.Feed(e.get());
    std::vector<int16_t> xy(4), processed(4);
    ZtAwbGetBlockLineXy(e.get(), xy.data(), row.entries.data());
    ZtAwbGetBlockLineProcessedXy(e.get(), processed.data(), row.entries.data());
    EXPECT_EQ(xy[0], static_cast<int16_t>(Fix(0.31)));
    EXPECT_EQ(xy[1], static_cast<int16_t>(Fix(0.32)));
    EXPECT_EQ(xy[2], 0);  // dropped for its weight
    EXPECT_EQ(processed[0], static_cast<int16_t>(Fix(0.31)));
    EXPECT_EQ(processed[3], 0);
    ZtAwbSetDetectXy(e.get(), Fix(0.4), Fix(0.41), 0);
    int32_t x = 0, y = 0;
    for (int range : {0, 1}) {
        ZtAwbGetTotalStatisticsXy_Ex(e.get(), range, &x, &y);
        EXPECT_EQ(x, Fix(0.4));
        EXPECT_EQ(y, Fix(0.41));
    }
    int32_t a, b, c, d;
    ZtAwbGetXyRange(e.get(), &a, &b, &c, &d);
    EXPECT_EQ(a, 0x54FD);
    EXPECT_EQ(d, 0x58D4);
}

}  // namespace
