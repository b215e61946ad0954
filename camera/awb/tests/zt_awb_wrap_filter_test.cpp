// The wrap's filter switches and speeds, and X-table indices that name no
// table.
#include <gtest/gtest.h>

#include <cstring>

#include "awb_wrap_harness.h"

namespace {

using awbtest::Fix;
using awbtest::WrapHarness;

TEST(ZtAwbWrapFilters, AnUnchangedModeDoesNotPresetAgain) {
    WrapHarness h;
    for (int i = 0; i < 3; ++i) h.Frame(zt_awb_model::kIlluminantA, 7.0);
    ZtAwbWork* w = h.engine()->work;
    // A filter state that a preset would overwrite.
    w->xy_z[0][0] = w->xy_z[0][1] = 12345;
    w->bv_z[0] = w->bv_z[1] = 54321;
    ZtAwbWrapSetXyLpfMode(h.wrap.get(), 1);
    ZtAwbWrapSetBvLpfMode(h.wrap.get(), 1);
    ZtAwbWrapSetLpfModeAll(h.wrap.get(), 1);
    EXPECT_EQ(w->xy_z[0][0], 12345);
    EXPECT_EQ(w->bv_z[0], 54321);
    // A change of mode does act: off, then on presets for the current values.
    ZtAwbWrapSetXyLpfMode(h.wrap.get(), 0);
    EXPECT_EQ(h->xy_lpf_mode, 0);
    ZtAwbWrapSetXyLpfMode(h.wrap.get(), 1);
    EXPECT_NE(w->xy_z[0][0], 12345);
    // The cast filters switch x and y together; the cast gain on its own.
    ZtAwbWrapSetPrefCastXyLpfMode(h.wrap.get(), 0);
    EXPECT_EQ(h->cast_x_lpf.mode, 0);
    EXPECT_EQ(h->cast_y_lpf.mode, 0);
    EXPECT_EQ(h->cast_gain_lpf.mode, 1);
    // All off also restarts the gain slew limiter.
    w->gain_lpf_started = 1;
    ZtAwbWrapSetLpfModeAll(h.wrap.get(), 0);
    EXPECT_EQ(w->gain_lpf_started, 0);
    EXPECT_EQ(h->lpf_all_mode, 0);
    EXPECT_EQ(h->cast_gain_lpf.mode, 0);
}

TEST(ZtAwbWrapFilters, HostSpeedOnlyWhereTheSectionStaysBelowNyquist) {
    const ZtAwbWrapTuning& t = gttZtAwbWrapTuning0;
    const struct {
        int32_t host_switch, speed;
        int32_t fs, fc;
    } cases[] = {
        {0, 30, t.xy_speed[0], t.xy_speed[1]},   // switch off: the tuning's pair
        {1, 30, 30 * 65536, 2 * 65536},           // switch on: speed and 2.0
        {1, 5, 5 * 65536, 2 * 65536},
        {1, 4, t.xy_speed[0], t.xy_speed[1]},     // fs 4: at Nyquist, the tuning's pair
        {1, 0, t.xy_speed[0], t.xy_speed[1]},
        {1, 255, 255 * 65536, 2 * 65536},
    };
    for (const auto& c : cases) {
        WrapHarness h([&](ZtAwbWrapTuning& tt, ZtAwbSetupProduct&) { tt.host_xy_speed = c.host_switch; });
        ZtAwbWrapUpdateXyLpfSpeed(h.wrap.get(), c.speed);
        ZtFixIir want{};
        ZtFixIirLpfSetCoef(&want, c.fs, c.fc, 65536);
        EXPECT_EQ(std::memcmp(&h.engine()->work->xy_iir, &want, sizeof want), 0) << c.speed;
        // A stable section: a constant input stays put.
        int32_t x = 0, y = 0;
        ZtAwbGetCurrentXy(h.engine(), &x, &y);
        for (int i = 0; i < 50; ++i) ZtAwbExecXyLpf(h.engine(), x, y);
        int32_t nx = 0, ny = 0;
        ZtAwbGetCurrentXy(h.engine(), &nx, &ny);
        EXPECT_NEAR(nx, x, 2) << c.speed;
    }
}

TEST(ZtAwbWrapFilters, OutdoorIndexThatNamesNoTableTakesTheSetUpIndex) {
    WrapHarness h([](ZtAwbWrapTuning&, ZtAwbSetupProduct& p) { p.outdoor_x_mode = 2; });
    ZtAwbWrapSetBvLpfMode(h.wrap.get(), 0);
    for (const int32_t index : {3, 200, -1}) {
        ZtAwbWrapSetXCTblMode(h.wrap.get(), index, 1);
        h.Frame(zt_awb_model::kIlluminantD65, 6.8);  // between the thresholds: kept
        EXPECT_EQ(h->outdoor_x_index, 2) << index;
        EXPECT_EQ(std::memcmp(h->x_table.current, gtZtAwbXCoordinateOutdoor + 80, 40 * sizeof(int32_t)), 0);
    }
    uint8_t outdoor = 0, indoor = 0;
    ZtAwbWrapGetXCTblMode(h.wrap.get(), &outdoor, &indoor);
    EXPECT_EQ(outdoor, 2);
    EXPECT_EQ(indoor, 1);
}

TEST(ZtAwbWrapFilters, AdjustMatrixByBv) {
    // A table of three different matrices at BV -3, -2.5, 7.5, 8.
    static ZtAwbAdjustCcTable table = gttZtAwbWrapTuning0.adjust_cc[0][0];
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 9; ++i) table.matrix[k][i] = (i % 4 == 0 ? 65536 : 0) + 1000 * (k + 1) * (i + 1);
    }
    WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) {
        for (auto& a : t.adjust_cc) a = &table;
    });
    const struct {
        double bv;
        int from, to;
        double w;
    } cases[] = {{-5.0, 0, 1, 0.0}, {-3.0, 0, 1, 0.0}, {-2.75, 0, 1, 0.5}, {-2.5, 1, 1, 0.0},
                 {3.0, 1, 1, 0.0},  {7.5, 1, 2, 0.0}, {7.75, 1, 2, 0.5},   {9.0, 1, 2, 1.0}};
    for (const auto& c : cases) {
        h.engine()->work->bv = Fix(c.bv);
        ZtAwbWrapUpdateAdjustCC(h.wrap.get());
        for (int i = 0; i < 9; ++i) {
            const double want = table.matrix[c.from][i] * (1.0 - c.w) + table.matrix[c.to][i] * c.w;
            EXPECT_NEAR(h->sup.adjust_matrix[i], want, 1.0) << c.bv << " " << i;
            EXPECT_EQ(h.engine()->param->adjust_color_matrix[i], h->sup.adjust_matrix[i]);
        }
    }
}

TEST(ZtAwbWrapFilters, SensorMatrixAndDefaultPoint) {
    WrapHarness h;
    const int32_t gains[3] = {Fix(1.5), Fix(1.0), Fix(2.0)};
    ZtAwbSetSoftwarePreGain(h.engine(), gains);
    int32_t m[9];
    ZtAwbWrapGetRGB2XYZMatrix(h.wrap.get(), m);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(m[3 * r + c], gtZtAwbRgb2XyzMatrix[3 * r + c] * awbtest::Real(gains[c]), 1.0);
        }
    }
    // The start point of the current range: detected always, current only in
    // manual mode.
    const int32_t* start = gttZtAwbWrapTuning0.start_xy[1];
    ZtAwbSetDefaultXy(h.wrap.get());
    EXPECT_EQ(h.engine()->stat->indoor_mean_x, start[0]);
    EXPECT_EQ(h.engine()->stat->outdoor_mean_y, start[1]);
    h.Frame(zt_awb_model::kIlluminantA, 7.0, 2, 3);
    ZtAwbSetAutoMode(h.engine(), 0);
    ZtAwbSetDefaultXy(h.wrap.get());
    int32_t x = 0, y = 0;
    ZtAwbGetCurrentXy(h.engine(), &x, &y);
    EXPECT_EQ(x, start[0]);
    EXPECT_EQ(y, start[1]);
}

}  // namespace
