// White maps, colour-temperature tables, map range and the core's filters:
// the edge cases as tables, over small maps and tables made in the test
// (exact-size heap copies, so that a read past them stops the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "awb_engine_fixture.h"

namespace {

using awbtest::EngineAreas;
using awbtest::Fix;

constexpr int kCells = kZtAwbMapRows * kZtAwbMapColumns;

// Chromaticity at the centre of map cell (row, column).
int32_t CellP(int column) { return 0x4000 + ((2 * column + 1) * 65536) / 800; }

struct SmallTuning {
    std::vector<uint8_t> white = std::vector<uint8_t>(kCells, 0);
    std::vector<uint8_t> extend = std::vector<uint8_t>(kCells, 0);
    // Long table: entry i of line L stores (L * 16 + 1, i), i.e. x = 0.25 +
    // (16 L + 1) / 1024 and y = 0.25 + i / 1024.
    std::vector<uint16_t> table = std::vector<uint16_t>(2 * kZtAwbLongTableEntries, 0);

    SmallTuning() {
        // Ascending, so that a shared entry holds the next line's first.
        for (int line = 0; line < 4; ++line) {
            for (int i = 0; i < 264 && line * 263 + i < kZtAwbLongTableEntries; ++i) {
                table[2 * (line * 263 + i)] = static_cast<uint16_t>(16 * line + 1);
                table[2 * (line * 263 + i) + 1] = static_cast<uint16_t>(i);
            }
        }
    }
    void Bind(EngineAreas& e) {
        ZtAwbSetWhiteMap(e.get(), white.data());
        ZtAwbSetExtendMap(e.get(), extend.data());
        ZtAwbSetExtendWhiteMapMode(e.get(), 1);
        ZtAwbSetCTempTblEx(e.get(), table.data());
    }
};

TEST(ZtAwbMapRange, HysteresisBetweenT3AndT4AndTheMapRatio) {
    EngineAreas e;
    const int32_t t3 = Fix(4.0), t4 = Fix(5.5);
    ZtAwbSetBvThreshold(e.get(), Fix(-9999.0), Fix(3.8), t3, t4);
    ZtAwbSetBvLpfMode(e.get(), 0);
    const struct {
        int32_t bv;
        int32_t range;   // after this BV, from the previous row's range
        int32_t ratio;
    } rows[] = {{t3 - 1, 0, 0},      {t4 - 1, 0, ZtFixDiv(t4 - 1 - t3, t4 - t3)},
                {t4, 1, 65536},      {t3, 1, 0},
                {t3 - 1, 0, 0},      {t3 + 1, 0, ZtFixDiv(1, t4 - t3)},
                {Fix(9.0), 1, 65536}, {t4 - 1, 1, ZtFixDiv(t4 - 1 - t3, t4 - t3)}};
    for (const auto& r : rows) {
        ZtAwbSetBv(e.get(), r.bv);
        EXPECT_EQ(ZtAwbGetBv(e.get()), r.bv);
        EXPECT_EQ(ZtAwbGetMapRange(e.get()), r.range) << r.bv;
        EXPECT_EQ(ZtAwbGetMapRatio(e.get()), r.ratio) << r.bv;
    }
    // Thresholds whose difference leaves 32 bits.
    ZtAwbSetBvThreshold(e.get(), 0, 0, Fix(-20000.0), Fix(20000.0));
    ZtAwbSetBv(e.get(), 0);
    EXPECT_EQ(ZtAwbGetMapRatio(e.get()), 32768);
    // Equal thresholds: the ratio is the range.
    ZtAwbSetBvThreshold(e.get(), 0, 0, t4, t4);
    ZtAwbSetMapRange(e.get(), 1);
    EXPECT_EQ(ZtAwbGetMapRatio(e.get()), 65536);
    ZtAwbSetMapRange(e.get(), 0);
    EXPECT_EQ(ZtAwbGetMapRatio(e.get()), 0);
}

TEST(ZtAwbMapRange, FirstThresholdsPresetTheFilteredBv) {
    EngineAreas e;
    EXPECT_EQ(ZtAwbGetBv(e.get()), Fix(6.5));
    ZtAwbSetBvThreshold(e.get(), 0, Fix(1.0), Fix(4.0), Fix(5.0));
    EXPECT_EQ(ZtAwbGetBv(e.get()), Fix(4.5));
    // Only the first time; a steady input keeps the preset output.
    ZtAwbSetBvThreshold(e.get(), 0, Fix(1.0), Fix(2.0), Fix(3.0));
    EXPECT_EQ(ZtAwbGetBv(e.get()), Fix(4.5));
    ZtAwbSetBv(e.get(), Fix(4.5));
    EXPECT_EQ(ZtAwbGetBv(e.get()), Fix(4.5));
}

TEST(ZtAwbTable, RingCoreAndLimitProjections) {
    EngineAreas e;
    SmallTuning t;
    // Column 40 (x = 0.35) in rows 40 to 43, plane D classes 3, 1, 2, 0 and
    // plane B classes 1, 2, 3, 0.
    const int column = 40;
    const uint8_t cells[4] = {0x13, 0x21, 0x32, 0x00};
    for (int r = 0; r < 4; ++r) t.white[(40 + r) * kZtAwbMapColumns + column] = cells[r];
    t.Bind(e);
    const int32_t x = CellP(column);
    auto project = [&](int range, int row, int32_t* ox, int32_t* oy) {
        return ZtAwbReferCTempTblFunc_Ex(e.get(), range, x, CellP(row), ox, oy);
    };
    const int32_t t_index = (ZtAwbCalcCTemp(x, CellP(41)) / 65536 - 1900) / 50;
    const struct {
        int range, row, ok;
        int32_t x, y;  // expected output; -1: the input point
    } cases[] = {
        {0, 40, 1, -1, -1},                                    // core stays
        {0, 41, 1, 0x4000 + 1 * 64, 0x4000 + t_index * 64},    // "192" ring -> line 0
        {0, 43, 0, 0, 0},                                      // outside
        {1, 40, 1, 0x4000 + 33 * 64, -2},                      // ring 1 in range 1 -> line 2
        {1, 41, 1, 0x4000 + 49 * 64, -2},                      // ring 2 -> line 3
        {1, 42, 1, -1, -1},                                    // core of range 1
    };
    for (const auto& c : cases) {
        int32_t ox = 7, oy = 7;
        SCOPED_TRACE(testing::Message() << c.range << " row " << c.row);
        ASSERT_EQ(project(c.range, c.row, &ox, &oy), c.ok);
        if (c.ok == 0) continue;
        EXPECT_EQ(ox, c.x == -1 ? x : c.x);
        const int32_t on_line = 0x4000 + ((ZtAwbCalcCTemp(x, CellP(c.row)) / 65536 - 1900) / 50) * 64;
        EXPECT_EQ(oy, c.y == -1 ? CellP(c.row) : c.y == -2 ? on_line : c.y);
    }
    // Beyond a limit any class goes to the range's end point: the high end is
    // entry 262 (15000 K) of line 0, what 15000 K itself reaches on the line.
    ZtAwbSetTrackingCTemp(e.get(), 0, 0x4000, 0x4000, Fix(5000), 0x4000 + 1 * 64, 0x4000 + 262 * 64, Fix(5001));
    int32_t ox = 0, oy = 0;
    ASSERT_EQ(project(0, 40, &ox, &oy), 1);
    const int32_t cct = ZtAwbCalcCTemp(x, CellP(40));
    EXPECT_EQ(ox, cct > Fix(5001) ? 0x4000 + 64 : 0x4000);
    // The long table's own limits: above 15000 K the end point, entry 262.
    e.engine.work->map_record->locus[0] = {};
    ZtAwbSetCTempTblEx(e.get(), t.table.data());
    EXPECT_EQ(e->work->map_record->locus[0].high_y, 0x4000 + 262 * 64);
    EXPECT_EQ(e->work->map_record->locus[0].high_limit, Fix(15000));
    int32_t ex = 0, ey = 0;
    ztAwbCTempTableEntry(e.get(), 0, (15000 - 1900) / 50, &ex, &ey);
    EXPECT_EQ(ey, e->work->map_record->locus[0].high_y);
}

TEST(ZtAwbTable, EveryIndexIsClampedToTheEntriesItsLineHas) {
    EngineAreas e;
    SmallTuning t;
    t.Bind(e);
    // Lines 0 to 2 have 264 entries; the last line of 1,052 entries has 263.
    const struct {
        int line;
        int64_t index;
        int32_t y_entry;
    } cases[] = {{0, -5, 0}, {0, 263, 2}, {1, 263, 2}, {2, 1000, 2}, {3, 262, 262}, {3, 263, 262}, {3, 1 << 20, 262}};
    for (const auto& c : cases) {
        int32_t x = 0, y = 0;
        ASSERT_EQ(ztAwbCTempTableEntry(e.get(), c.line, c.index, &x, &y), 1);
        // Entry 263 of lines 0 to 2 is the next line's first (stored last).
        const int line = (c.line < 3 && c.index >= 263) ? c.line + 1 : c.line;
        const int entry = (c.line < 3 && c.index >= 263) ? 0 : static_cast<int>(c.y_entry);
        EXPECT_EQ(x, 0x4000 + (16 * line + 1) * 64) << c.line << " " << c.index;
        EXPECT_EQ(y, 0x4000 + entry * 64) << c.line << " " << c.index;
    }
}

TEST(ZtAwbTable, ShortTableLinesEndsAndLimits) {
    EngineAreas e;
    // Four lines of 128 entries 127 apart: 509 entries of two bytes. Entry i
    // of line L stores (L, i).
    std::vector<uint8_t> table(2 * kZtAwbShortTableEntries);
    for (int line = 0; line < 4; ++line) {
        for (int i = 0; i < 128; ++i) {
            table[2 * (line * 127 + i)] = static_cast<uint8_t>(line);
            table[2 * (line * 127 + i) + 1] = static_cast<uint8_t>(i);
        }
    }
    ZtAwbSetCTempTbl(e.get(), table.data());
    const ZtAwbLocusEnds* ends = e->work->map_record->locus;
    EXPECT_EQ(ends[0].high_y, 0x4000 + 126 * 64);
    EXPECT_EQ(ends[0].low_limit, Fix(2700));
    EXPECT_EQ(ends[0].high_limit, Fix(9000));
    EXPECT_EQ(ends[1].low_x, 0x4000 + 2 * 64);
    EXPECT_EQ(ends[1].low_limit, Fix(4000));
    for (int64_t index : {int64_t{127}, int64_t{500}}) {
        int32_t x = 0, y = 0;
        ASSERT_EQ(ztAwbCTempTableEntry(e.get(), 3, index, &x, &y), 1);
        EXPECT_EQ(x, 0x4000 + 3 * 64);
        EXPECT_EQ(y, 0x4000 + 127 * 64);
    }
    // The locus is the mean of lines 0 and 1, from 2700 K in 50 K steps.
    int32_t x = 0, y = 0;
    ZtAwbCalcXyFromCTemp(e.get(), Fix(2700 + 50 * 10 + 49), &x, &y);
    EXPECT_EQ(x, 0x4000 + 32);
    EXPECT_EQ(y, 0x4000 + 10 * 64);
    ZtAwbCalcXyFromCTemp(e.get(), Fix(9500), &x, &y);
    EXPECT_EQ(y, ends[0].high_y);
}

TEST(ZtAwbTable, BvColorCorrectionClampsItsIndex) {
    EngineAreas e;
    e.BindTuning(0);
    std::vector<uint16_t> table(guiZtAwbCTempTblLong, guiZtAwbCTempTblLong + 2 * kZtAwbLongTableEntries);
    ZtAwbSetCTempTblEx(e.get(), table.data());
    ZtAwbSetBvThreshold(e.get(), 0, Fix(2.0), Fix(4.0), Fix(6.0));
    ZtAwbSetMapRange(e.get(), 0);
    // Current points far beyond the table's temperatures: about 29,700 K,
    // whose index runs past the end of the table, and one whose cubic has no
    // meaning.
    const double points[][2] = {{0.24, 0.24}, {0.60, 0.20}};
    for (const auto& p : points) {
        const double x = p[0];
        e->work->current_x = Fix(p[0]);
        e->work->current_y = Fix(p[1]);
        int32_t g[3], m[9];
        EXPECT_EQ(ZtAwbBvColorCorrection(e.get(), g, m, Fix(4.0)), Fix(0.5));
        int32_t mx = 0, my = 0;
        ZtAwbGetLightMixXy(e.get(), &mx, &my);
        EXPECT_NE(mx, Fix(x));
    }
    int32_t g[3], m[9];
    EXPECT_EQ(ZtAwbBvColorCorrection(e.get(), g, m, Fix(6.0)), 0);
    EXPECT_EQ(ZtAwbBvColorCorrection(e.get(), g, m, Fix(2.0)), 0);
    ZtAwbSetMapRange(e.get(), 1);
    EXPECT_EQ(ZtAwbBvColorCorrection(e.get(), g, m, Fix(4.0)), 0);
}

TEST(ZtAwbMap, WhiteMapModeZeroCallsEveryBlockWhite) {
    EngineAreas e;
    SmallTuning t;
    t.Bind(e);
    const int32_t x = CellP(10), y = CellP(10);
    EXPECT_EQ(ZtAwbReferWhiteMap_Ex(e.get(), 0, x, y), 0);
    EXPECT_EQ(ZtAwbReferAllMap(e.get(), x, y), 0u);
    ZtAwbSetWhiteMapMode(e.get(), 0);
    for (int range : {0, 1}) EXPECT_EQ(ZtAwbReferWhiteMap_Ex(e.get(), range, x, y), 3);
    EXPECT_EQ(ZtAwbReferAllMap(e.get(), x, y), 0xFFu);
    EXPECT_EQ(ZtAwbReferAllMap(e.get(), 0, 0), 0xFFu);
    ZtAwbSetWhiteMapMode(e.get(), 1);
    EXPECT_EQ(ZtAwbReferWhiteMap_Ex(e.get(), 0, x, y), 0);
    // Outside the map: nothing, whatever the cells.
    std::fill(t.white.begin(), t.white.end(), 0xFF);
    for (int32_t p : {0x3FFF, 35390}) EXPECT_EQ(ZtAwbReferAllMap(e.get(), p, 0x5000), 0u) << p;
    for (int32_t q : {0x3FFF, 32113}) EXPECT_EQ(ZtAwbReferAllMap(e.get(), 0x5000, q), 0u) << q;
    EXPECT_EQ(ZtAwbReferAllMap(e.get(), 35389, 32112), 0xFFu);
    EXPECT_EQ(ZtAwbLookupWhiteMap(e.get(), 0x5000, 0x5000), 0x33u);
}

TEST(ZtAwbMap, XCoordinateWeights) {
    EngineAreas e;
    SmallTuning t;
    t.Bind(e);
    std::vector<int32_t> weights(40);
    for (int i = 0; i < 40; ++i) weights[i] = 1000 + i;
    EXPECT_EQ(ZtAwbReferXCdtWeiTable(e.get(), 0x5000), 65536);  // no table yet
    ZtAwbSetXCoordinateTbl(e.get(), weights.data());
    const struct {
        int32_t x, want;
    } cases[] = {{0x3FFF, 1000}, {INT32_MIN, 1000}, {0x4000, 1000}, {0x4000 + 512, 1001},
                 {0x8DFF, 1038}, {0x8E00, 1039}, {INT32_MAX, 1039}};
    for (const auto& c : cases) EXPECT_EQ(ZtAwbReferXCdtWeiTable(e.get(), c.x), c.want) << c.x;
    ZtAwbSetWhiteMapMode(e.get(), 0);
    EXPECT_EQ(ZtAwbReferXCdtWeiTable(e.get(), 0x8E00), 65536);
}

TEST(ZtAwbOffsets, RegionAndScaledOffsets) {
    EngineAreas e;
    for (int k = 0; k < 16; ++k) ZtAwbSetColorOffset(e.get(), k, 100 * k, -100 * k, 65536 / 2);
    // Slots 16 and beyond are not slots: nothing after the tables is written.
    int32_t* const pair = e->work->detect_pair_x;
    ZtAwbSetColorOffset(e.get(), 16, 1, 1, 1);
    ZtAwbSetExtendColorOffset(e.get(), 16, 1, 1, 1);
    ZtAwbSetExtendColorOffset(e.get(), -1, 1, 1, 1);
    EXPECT_EQ(e->work->extend_color_offset[0].x, 0);
    EXPECT_EQ(e->work->detect_pair_x, pair);
    // Region offset: plane C's slot when set, else plane A's 4, 8 or 12.
    const struct {
        int32_t index, slot;
    } region[] = {{0, -1}, {1, 1}, {3, 3}, {4, 4}, {8, 8}, {12, 12}, {13, 1}, {15, 3}};
    for (const auto& c : region) {
        int32_t x = Fix(0.3), y = Fix(0.3), w = Fix(1.0);
        e->work->offset_func(e.get(), c.index, &x, &y, &w);
        EXPECT_EQ(x, Fix(0.3) + (c.slot < 0 ? 0 : 100 * c.slot)) << c.index;
        EXPECT_EQ(w, c.slot < 0 ? Fix(1.0) : Fix(0.5)) << c.index;
    }
    // Scaled offset: range 1 moves only index 12, by scale[(x - 0.25) >> 9].
    std::vector<int32_t> scale(16);
    for (int i = 0; i < 16; ++i) scale[i] = Fix(2.0);
    ZtAwbSetEx1MapOffsetScaleTbl(e.get(), scale.data());
    ZtAwbSetEx1MapMode(e.get(), 1);
    ZtAwbSetMapRange(e.get(), 1);
    const struct {
        int32_t index, x;
        bool moved;
    } scaled[] = {{12, 0x4000, true},     {12, 0x4000 + 15 * 512 + 511, true}, {12, 0x4000 + 16 * 512, false},
                  {12, 0x3FFF, false},    {12, INT32_MIN, false},              {4, 0x5000, false}};
    for (const auto& c : scaled) {
        int32_t x = c.x, y = Fix(0.3), w = Fix(1.0);
        e->work->offset_func(e.get(), c.index, &x, &y, &w);
        EXPECT_EQ(x, c.moved ? c.x + 2400 : c.x) << c.x;
        EXPECT_EQ(y, c.moved ? Fix(0.3) - 2400 : Fix(0.3)) << c.x;
    }
    ZtAwbSetMapRange(e.get(), 0);
    for (int32_t index : {1, 4, 8, 12}) {
        int32_t x = 0x5000, y = 0, w = Fix(1.0);
        e->work->offset_func(e.get(), index, &x, &y, &w);
        EXPECT_EQ(x, index == 12 ? 0x5000 : 0x5000 + 100 * index) << index;
    }
}

TEST(ZtAwbFilters, GainSlewLimiter) {
    EngineAreas e;
    ZtAwbWbGainLpf_Init(e.get());
    const int32_t step = Fix(0.05);
    int32_t out[3];
    const int32_t first[3] = {Fix(2.0), Fix(1.0), Fix(1.5)};
    ZtAwbWbGainLpf_Get(e.get(), out, first, step);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], first[i]);
    // Red moves by exactly the step and passes whole; blue moves further
    // down and is cut to the step; green stays.
    const int32_t next[3] = {Fix(2.0) + step, Fix(1.0), Fix(1.0)};
    ZtAwbWbGainLpf_Get(e.get(), out, next, step);
    EXPECT_EQ(out[0], next[0]);
    EXPECT_EQ(out[1], next[1]);
    EXPECT_EQ(out[2], Fix(1.5) - step);
    ZtAwbWbGainLpf_Get(e.get(), out, next, step);
    EXPECT_EQ(out[2], Fix(1.5) - 2 * step);
    ZtAwbWbGainLpf_Init(e.get());
    ZtAwbWbGainLpf_Get(e.get(), out, first, step);
    EXPECT_EQ(out[2], first[2]);
}

TEST(ZtAwbFilters, XyFilterSwitchesWithoutAStep) {
    EngineAreas e;
    const int32_t x0 = e->work->current_x;
    // Filtering: a step in the input moves the output only part of the way.
    ZtAwbExecXyLpf(e.get(), Fix(0.40), Fix(0.40));
    EXPECT_GT(e->work->current_x, x0);
    EXPECT_LT(e->work->current_x, Fix(0.40));
    // Pass-through lands at once; switching back on continues from there.
    ZtAwbSetXyLpfMode(e.get(), 0);
    ZtAwbExecXyLpf(e.get(), Fix(0.45), Fix(0.41));
    EXPECT_EQ(e->work->current_x, Fix(0.45));
    ZtAwbSetXyLpfMode(e.get(), 1);
    for (int i = 0; i < 5; ++i) {
        ZtAwbExecXyLpf(e.get(), Fix(0.45), Fix(0.41));
        EXPECT_NEAR(e->work->current_x, Fix(0.45), 2);
        EXPECT_NEAR(e->work->current_y, Fix(0.41), 2);
    }
    // A new speed presets both sections for the current pair as well.
    ZtAwbSetXyLpfSpeed(e.get(), Fix(20.0), Fix(1.2));
    ZtAwbExecXyLpf(e.get(), Fix(0.45), Fix(0.41));
    EXPECT_NEAR(e->work->current_x, Fix(0.45), 1);
}

TEST(ZtAwbFilters, BvFilterSwitchesWithoutAStep) {
    EngineAreas e;
    ZtAwbSetBvLpfMode(e.get(), 0);
    ZtAwbExecBvLpf(e.get(), Fix(2.0));
    EXPECT_EQ(ZtAwbGetBv(e.get()), Fix(2.0));
    ZtAwbSetBvLpfMode(e.get(), 1);
    ZtAwbExecBvLpf(e.get(), Fix(2.0));
    EXPECT_NEAR(ZtAwbGetBv(e.get()), Fix(2.0), 1);
    ZtAwbExecBvLpf(e.get(), Fix(8.0));
    EXPECT_GT(ZtAwbGetBv(e.get()), Fix(2.0));
    EXPECT_LT(ZtAwbGetBv(e.get()), Fix(3.0));
    ZtAwbSetBvLpfSpeed(e.get(), Fix(20.0), Fix(1.0));
    const int32_t held = ZtAwbGetBv(e.get());
    ZtAwbExecBvLpf(e.get(), held);
    EXPECT_NEAR(ZtAwbGetBv(e.get()), held, 2);
}

}  // namespace
