// The wrap layer through a harness that plays the interface: set-up, the
// per-frame update (modes, BV handling, X tables, tracking) and the per-frame
// decision (manual and automatic branches, mixing, scene corrections, the
// BV/CCT matrix, gain slew, post-preferred colour, the result log).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "android_test.h"
#include "awb_wrap_harness.h"

namespace {

using awbtest::Fix;
using awbtest::GoldenNormalised;
using awbtest::Real;
using awbtest::WrapHarness;
namespace model = zt_awb_model;

// D65 stands in for daylight and illuminant A for tungsten in the cases below.
constexpr model::Xy kD65 = model::kIlluminantD65;
constexpr model::Xy kA = model::kIlluminantA;

// Frames until the filters have settled.
void Settle(WrapHarness& h, model::Xy c, double bv, int frames = 120, uint8_t mode = 0, uint8_t action = 0) {
    // mode and action are passed through to every frame, so a preset can be held throughout.
    for (int i = 0; i < frames; ++i) h.Frame(c, bv, mode, action);
}

// The frame's neutral gains (the preferred cast taken out) against the golden
// gains of c.
void ExpectGolden(const WrapHarness& h, model::Xy c, double tolerance) {
    double want[3], got[3];
    GoldenNormalised(c, want);
    awbtest::UncastGains(h, got);
    // The ratio to the golden gain makes the tolerance relative, so 0.01 means 1% per channel.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k] / want[k], 1.0, tolerance) << "gain " << k;
}

// --- set-up ---

TEST(ZtAwbWrapInit, BindsTheStartRangeAndForcesTheStartPoint) {
    WrapHarness h;
    ZtAwbEngine* e = h.engine();
    const ZtAwbWrapTuning& t = gttZtAwbWrapTuning0;
    EXPECT_EQ(h->setup, &gttZtAwbSetupProduct0);
    EXPECT_EQ(ZtAwbGetMapRange(e), 1);
    EXPECT_EQ(e->work->white_map, guiZtAwbWhiteMap1);
    EXPECT_EQ(e->work->extend_map, guiZtAwbExtendMap1);
    EXPECT_EQ(e->work->ctemp_long, guiZtAwbCTempTblLong);
    EXPECT_EQ(e->work->map_record->long_table, 1);
    EXPECT_EQ(e->param->color_source_count, 15u);
    int32_t x = 0, y = 0;
    ZtAwbGetCurrentXy(e, &x, &y);
    // The start point is the tuning's point for range 1, forced into the engine, the last point
    // and the cast point alike.
    EXPECT_EQ(x, t.start_xy[1][0]);
    EXPECT_EQ(y, t.start_xy[1][1]);
    EXPECT_EQ(h->last_x, x);
    EXPECT_EQ(h->cast_x, x);
    EXPECT_EQ(ZtAwbGetAutoMode(e), 1);
    EXPECT_EQ(ZtAwbGetIdealWbGainMode(e), 1);
    // 0xFF is the post-preferred mode that changes nothing.
    EXPECT_EQ(h->post_preferred_mode, 0xFF);
    EXPECT_EQ(h->xy_lpf_mode, 1);
    EXPECT_EQ(h->bv_lpf_mode, 1);
    EXPECT_EQ(h->indoor_x_index, t.initial_indoor_index);
    EXPECT_EQ(e->work->map_record->bv_threshold[3], t.t4);
    // The range's tuned offsets are in their slots, but for the one the
    // scene rules rewrite: with no blocks counted yet, the outdoor "white"
    // slot 3 is neutral.
    EXPECT_EQ(e->work->color_offset[2].x, Fix(-0.037));
    EXPECT_EQ(e->work->extend_color_offset[15].weight, Fix(0.30));
    EXPECT_EQ(e->work->color_offset[3].x, 0);
    // A neutral slot has x 0 and weight 1.0.
    EXPECT_EQ(e->work->color_offset[3].weight, 65536);
    EXPECT_EQ(h->flash_x, t.default_flash_xy[0]);
}


// --- per-frame update ---

TEST(ZtAwbWrapUpdate, PresetTableTwoActionThreeRunsIlluminantAWithSourcesA) {
    WrapHarness h;
    WrapHarness reference;
    // This is a reference wrap holding source table A, to compare the preset's sources against.
    ZtAwbSetColorSource(reference.engine(), gtZtAwbColorSourceA, 15);
    // Three frames with mode 2 and action 3 select entry 3 of table 2.
    Settle(h, kD65, 7.0, 3, 2, 3);
    ZtAwbEngine* e = h.engine();
    EXPECT_EQ(h->mode_entry, &gttZtAwbWrapTuning0.preset2[3]);
    EXPECT_EQ(h->manual_ran, 1);
    EXPECT_EQ(ZtAwbGetMapRange(e), 1);  // outdoors, yet table A's sources
    EXPECT_EQ(std::memcmp(e->param->color_source, reference.engine()->param->color_source,
                          sizeof e->param->color_source),
              0);
    int32_t x = 0, y = 0;
    ZtAwbGetCurrentXy(e, &x, &y);
    // 0.445 × 65536 = 29163.5, which rounds to 29164.
    EXPECT_EQ(x, 29164);  // 0.445 and 0.408 as 16-bit fractions
    EXPECT_EQ(y, 26739);
    ExpectGolden(h, {0.445, 0.408}, 0.01);
}

TEST(ZtAwbWrapUpdate, ManualPresetsGiveTheGoldenGainsOfTheirPoints) {
    const struct {
        uint8_t action;
        model::Xy c;
    } presets[] = {{2, {0.382, 0.393}}, {3, {0.445, 0.408}}, {5, {0.348, 0.359}}, {6, {0.311, 0.334}}};
    for (const auto& p : presets) {
        // BV 1 and BV 7 put the wrap in ranges 0 and 1, so each preset must not depend on the
        // range.
        for (double bv : {1.0, 7.0}) {
            WrapHarness h;
            Settle(h, kD65, bv, 2, 2, p.action);
            SCOPED_TRACE(testing::Message() << "action " << int{p.action} << ", BV " << bv);
            ExpectGolden(h, p.c, 0.01);
        }
    }
}

TEST(ZtAwbWrapUpdate, ModeFiveTakesTheCurrentPointAndRunsAutomatic) {
    WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) { t.preset1[7] = {5, 0, 0, 0, 0}; });
    // The wrap settles under daylight so the current point is daylight when mode 5 takes it.
    Settle(h, kD65, 1.0, 100);
    // The point is read before the mode-5 frame, since that frame copies it into the wrap's own
    // entry.
    int32_t x = 0, y = 0;
    ZtAwbGetCurrentXy(h.engine(), &x, &y);
    h.Frame(kA, 1.0, 0, 7);
    EXPECT_EQ(h->own_entry.manual_x, static_cast<uint16_t>(x));
    EXPECT_EQ(h->own_entry.manual_y, static_cast<uint16_t>(y));
    EXPECT_EQ(h->own_entry.mode, 4);
    EXPECT_EQ(h->active_mode, 4);       // the thresholds of the wrap's own entry
    EXPECT_EQ(h->manual_ran, 0);        // yet the frame ran automatic:
    int32_t dx = 0, dy = 0;
    ZtAwbGetDetectXy(h.engine(), &dx, &dy);
    EXPECT_NEAR(Real(dx), kA.x, 0.001);  // it detected the new light
}

TEST(ZtAwbWrapUpdate, OutdoorHoldSelectsRangeOneAtTheNextBv) {
    WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) { t.preset1[7] = {2, 0, 0, 0, 0}; });
    // A hundred frames under A at BV 0 settle the wrap indoors first.
    Settle(h, kA, 0.0, 100);
    ASSERT_EQ(ZtAwbGetMapRange(h.engine()), 0);
    // A BV far below t3 still gives range 1 because entry 7 holds outdoors.
    h.Frame(kA, -3.0, 0, 7);
    EXPECT_EQ(ZtAwbGetMapRange(h.engine()), 1);
    // The BV threshold moves to -100 in 16.16, below any BV the wrap is given.
    EXPECT_EQ(h.engine()->work->map_record->bv_threshold[2], -100 * 65536);
    // Indoor hold (mode 3 of table 1, entry 6) brings range 0 back at once.
    h.Frame(kA, 12.0, 0, 6);
    EXPECT_EQ(ZtAwbGetMapRange(h.engine()), 0);
}

TEST(ZtAwbWrapUpdate, BvModeTwoHoldsTheBvOutsideTheOutdoorMap) {
    const ZtAwbWrapTuning& t = gttZtAwbWrapTuning0;
    const double t4 = Real(t.t4);
    // Warmer than the outdoor map's warm end (2800 K).
    const model::Xy kWarm = model::Planck(2400);
    const struct {
        model::Xy light;
        double bv, held;
    } cases[] = {
        {kWarm, t4, t4 - 0.5},          // warmer than the outdoor map
        {kWarm, t4 - 0.3, t4 - 0.5},
        {kWarm, t4 + 1.0, t4 - 0.5},   // below t4 - 0.5 + o1 (o1 = 1.5)
        {kWarm, t4 + 2.0, t4 + 0.5},   // from t4 - 0.5 + o1 on: b - o1
        {kWarm, 3.9, 3.9},             // below t3
        {kD65, t4 + 0.2, t4 + 0.2},  // daylight passes the outdoor test
    };
    for (const auto& c : cases) {
        WrapHarness h;
        // Settling at BV 1 starts every case in range 0.
        Settle(h, c.light, 1.0, 100);
        ASSERT_EQ(ZtAwbGetMapRange(h.engine()), 0);
        // With the BV filter off, the held value is compared with the frame's BV directly.
        ZtAwbWrapSetBvLpfMode(h.wrap.get(), 0);  // read the BV as set
        h.Frame(c.light, c.bv);
        // For example, at t4 + 2.0 the hold gives b - o1 = t4 + 2.0 - 1.5 = t4 + 0.5.
        EXPECT_NEAR(Real(ZtAwbGetBv(h.engine())), c.held, 1.0 / 65536) << c.bv;
    }
    // Range 1: below t4 and outside the map, b - o2.
    WrapHarness h;
    ZtAwbWrapSetBvLpfMode(h.wrap.get(), 0);
    // With the BV filter off, a single frame at BV 8 is enough for range 1.
    h.Frame(kD65, 8.0);
    ASSERT_EQ(ZtAwbGetMapRange(h.engine()), 1);
    h.Frame(kWarm, 5.0);  // the detection of the daylight frame passes
    EXPECT_NEAR(Real(ZtAwbGetBv(h.engine())), 5.0, 1.0 / 65536);
    h.Frame(kWarm, 5.0);  // warm light found no outdoor white
    // By these numbers, 5.0 - 1.5 = 3.5, so o2 is also 1.5.
    EXPECT_NEAR(Real(ZtAwbGetBv(h.engine())), 3.5, 1.0 / 65536);
    EXPECT_EQ(ZtAwbGetMapRange(h.engine()), 0);
}

TEST(ZtAwbWrapUpdate, IndoorXTableFollowsTheTransitionTable) {
    // The indoor tables are stored back to back, 40 entries each, so table i starts at tables +
    // 40i.
    const int32_t* tables = gtZtAwbXCoordinateIndoor;
    const struct {
        int from;
        double kelvin, bv;
        int to;
    } cases[] = {
        {0, 4400, 2.0, 1}, {2, 4400, 2.0, 2}, {0, 6000, 2.0, 0}, {3, 3000, 2.0, 3},
        {0, 3800, 2.0, 2}, {2, 3400, 2.0, 3}, {2, 3400, -2.0, 2}, {3, 3400, -2.0, 3}, {0, 6000, -2.0, 1},
    };
    for (const auto& c : cases) {
        WrapHarness h;
        const model::Xy light = model::Planck(c.kelvin);
        Settle(h, light, c.bv, 100);
        ASSERT_EQ(ZtAwbGetMapRange(h.engine()), 0);
        // Mode 2 is set with `from` as the starting index, and the next frame applies the
        // transition.
        ZtAwbWrapSetXCTblMode(h.wrap.get(), 2, c.from);
        h.Frame(light, c.bv);
        SCOPED_TRACE(testing::Message() << c.kelvin << " K at BV " << c.bv << " from " << c.from);
        EXPECT_EQ(h->indoor_x_index, c.to);
        EXPECT_EQ(std::memcmp(h->x_table.current, tables + 40 * c.to, 40 * sizeof(int32_t)), 0);
        EXPECT_EQ(h.engine()->work->x_coordinate_table, h->x_table.current);
    }
    // An index that names no table takes the tuning's start index instead of
    // reading past the tables.
    WrapHarness h;
    Settle(h, model::Planck(4400), 2.0, 100);
    // 200 is past the last table, and the expected fallback is the start index 1.
    ZtAwbWrapSetXCTblMode(h.wrap.get(), 2, 200);
    h.Frame(model::Planck(4400), 2.0);
    EXPECT_EQ(h->indoor_x_index, 1);
}

TEST(ZtAwbWrapUpdate, OutdoorXTableSwitchesWithHysteresisAndBlends) {
    // Mode 2: above 7.0 table 0, below 6.6 table 1, between: kept.
    WrapHarness h([](ZtAwbWrapTuning&, ZtAwbSetupProduct& p) { p.outdoor_x_mode = 2; });
    ZtAwbWrapSetBvLpfMode(h.wrap.get(), 0);
    // Between 6.6 and 7.0 the index is kept. For example, 6.6 keeps 0 and 6.5 gives 1, then 7.0
    // keeps 1 and 7.01 gives 0. The first 6.8 keeps the start index 2.
    const double steps[][2] = {{6.8, 2}, {7.1, 0}, {6.8, 0}, {6.6, 0}, {6.5, 1}, {6.8, 1}, {7.0, 1}, {7.01, 0}};
    for (const auto& s : steps) {
        h.Frame(kD65, s[0]);
        EXPECT_EQ(h->outdoor_x_index, static_cast<int>(s[1])) << s[0];
        EXPECT_EQ(std::memcmp(h->x_table.current, gtZtAwbXCoordinateOutdoor + 40 * h->outdoor_x_index,
                              40 * sizeof(int32_t)),
                  0);
    }
    // Mode 3 (the product's): blends between the thresholds.
    WrapHarness b;
    ZtAwbWrapSetBvLpfMode(b.wrap.get(), 0);
    const struct {
        double bv;
        int a, bi, index;
        double h;
    } blends[] = {{10.0, 0, 0, 1, 1.0}, {9.4, 0, 1, 1, 0.5}, {8.0, 1, 1, 1, 1.0}, {6.8, 1, 2, 2, 0.5}, {6.0, 2, 2, 2, 1.0}};
    for (const auto& c : blends) {
        b.Frame(kD65, c.bv);
        SCOPED_TRACE(c.bv);
        EXPECT_EQ(b->outdoor_x_index, c.index);
        EXPECT_EQ(static_cast<int>(b->x_table.index_a), c.a);
        EXPECT_EQ(static_cast<int>(b->x_table.index_b), c.bi);
        EXPECT_NEAR(Real(b->x_table.weight), c.h, 1e-4);
        // The current table is h × table a + (1 - h) × table b. For example, BV 9.4 is half table
        // 0 and half table 1.
        for (int i = 0; i < 40; ++i) {
            const double want = Real(gtZtAwbXCoordinateOutdoor[40 * c.a + i]) * c.h +
                                Real(gtZtAwbXCoordinateOutdoor[40 * c.bi + i]) * (1.0 - c.h);
            ASSERT_NEAR(Real(b->x_table.current[i]), want, 2e-4) << i;
        }
    }
}

TEST(ZtAwbWrapUpdate, TrackingModeTwoInterpolatesTheTableByBv) {
    const ZtAwbWrapTuning& t = gttZtAwbWrapTuning0;
    for (double bv : {5.0, 5.5, 6.25, 8.0, 10.9, 13.0}) {
        WrapHarness h;
        h.Frame(kD65, bv);
        ASSERT_EQ(ZtAwbGetMapRange(h.engine()), 1);
        // There are four tracking entries, so k from 0 to 2 picks the segment [k, k+1].
        const ZtAwbTrackingEntry* e = t.tracking;
        int k = 0;
        while (k < 3 && Real(e[k + 1].bv) < bv) ++k;
        double w = (bv - Real(e[k].bv)) / (Real(e[k + 1].bv) - Real(e[k].bv));
        // Below the first BV the weight clamps to 0, and above the last it uses k 2 with weight 1,
        // giving entry 3 whole.
        if (bv <= Real(e[0].bv)) w = 0.0;
        if (bv > Real(e[3].bv)) k = 2, w = 1.0;
        auto lerp = [&](int32_t a, int32_t b) { return Real(a) * (1.0 - w) + Real(b) * w; };
        // locus[1] holds the outdoor range's ends.
        const ZtAwbLocusEnds& ends = h.engine()->work->map_record->locus[1];
        SCOPED_TRACE(bv);
        EXPECT_NEAR(Real(ends.high_x), lerp(e[k].high_x, e[k + 1].high_x), 2.0 / 65536);
        EXPECT_NEAR(Real(ends.high_y), lerp(e[k].high_y, e[k + 1].high_y), 2.0 / 65536);
        EXPECT_NEAR(Real(ends.low_x), lerp(e[k].low_x, e[k + 1].low_x), 2.0 / 65536);
        EXPECT_NEAR(Real(ends.low_y), lerp(e[k].low_y, e[k + 1].low_y), 2.0 / 65536);
        // The limits are not interpolated; they are recomputed from the interpolated ends.
        EXPECT_EQ(ends.high_limit, ZtAwbCalcCTemp(ends.high_x, ends.high_y));
        EXPECT_EQ(ends.low_limit, ZtAwbCalcCTemp(ends.low_x, ends.low_y));
    }
    // Indoors the sets of mode 1 by BV.
    WrapHarness h;
    Settle(h, kA, 1.0, 100);
    EXPECT_EQ(h.engine()->work->map_record->locus[0].high_limit, t.indoor_tracking[0].high_limit);
    // BV -6 moves the indoor range to the second set.
    h.Frame(kA, -6.0);
    EXPECT_EQ(h.engine()->work->map_record->locus[0].high_limit, t.indoor_tracking[1].high_limit);
}

// --- physics through the wrap ---

TEST(ZtAwbWrapPhysics, GreyFramesConvergeToTheGoldenGains) {
    const struct {
        int range;
        double bv;
        int t_low, t_high;
    } ranges[] = {{0, 2.0, 2300, 10000}, {1, 7.0, 4000, 10000}};
    for (const auto& r : ranges) {
        // Each range is swept in 700 K steps, for example 2300, 3000 up to 9300 K indoors.
        for (int t = r.t_low; t <= r.t_high; t += 700) {
            WrapHarness h;
            const model::Xy c = model::Planck(t);
            Settle(h, c, r.bv, 150);
            SCOPED_TRACE(testing::Message() << t << " K in range " << r.range);
            ASSERT_EQ(ZtAwbGetMapRange(h.engine()), r.range);
            int32_t x = 0, y = 0;
            ZtAwbGetCurrentXy(h.engine(), &x, &y);
            EXPECT_NEAR(Real(x), c.x, 0.001);
            EXPECT_NEAR(Real(y), c.y, 0.001);
            ExpectGolden(h, c, 0.01);
        }
    }
}

TEST(ZtAwbWrapPhysics, BvRampFlipsTheRangeOnceWithHysteresis) {
    WrapHarness h;
    Settle(h, kD65, 2.0, 100);
    ASSERT_EQ(ZtAwbGetMapRange(h.engine()), 0);
    int flips = 0;
    int32_t last = 0;
    // The BV rises 0.02 per frame while the BV filter stays on, so the filtered value lags the one
    // given.
    for (double bv = 2.0; bv <= 8.0; bv += 0.02) {
        h.Frame(kD65, bv);
        const int32_t range = ZtAwbGetMapRange(h.engine());
        const double filtered = Real(ZtAwbGetBv(h.engine()));
        // The range may flip only as the filtered BV passes t4 (about 5.5), not t3.
        if (range != last) {
            ++flips;
            EXPECT_GE(filtered, 5.5);  // t4, not t3
            EXPECT_LT(filtered, 5.6);
        }
        if (filtered > 4.0 && filtered < 5.5) {
            EXPECT_EQ(range, 0) << filtered;
        }
        last = range;
    }
    // Exactly one flip on the way up shows no chatter about the threshold.
    EXPECT_EQ(flips, 1);
    ZtAwbEngine* e = h.engine();
    EXPECT_EQ(e->work->white_map, guiZtAwbWhiteMap1);
    EXPECT_EQ(e->work->extend_map, guiZtAwbExtendMap1);
    EXPECT_EQ(e->work->x_coordinate_table, h->x_table.current);
    EXPECT_EQ(e->work->color_offset[2].x, Fix(-0.037));  // the outdoor offsets
    // This is a fresh wrap holding source B, the outdoor sources to compare against.
    WrapHarness b;
    ZtAwbSetColorSource(b.engine(), gtZtAwbColorSourceB, 15);
    EXPECT_EQ(std::memcmp(e->param->color_source, b.engine()->param->color_source, sizeof e->param->color_source), 0);
    // On the way down the range holds until the filtered BV is below t3.
    for (double bv = 8.0; bv >= 2.0; bv -= 0.02) {
        h.Frame(kD65, bv);
        const double filtered = Real(ZtAwbGetBv(h.engine()));
        // Down to t3 the range holds at 1, and it returns to 0 only below t3.
        if (filtered >= 4.0) {
            EXPECT_EQ(ZtAwbGetMapRange(h.engine()), 1) << filtered;
        }
    }
    EXPECT_EQ(ZtAwbGetMapRange(h.engine()), 0);
}

TEST(ZtAwbWrapPhysics, TwoWrapsInterleavedGiveWhatEachGivesAlone) {
    auto run = [](WrapHarness& h, int frame) {
        // Frames 0 to 39 are daylight at BV 7 and the rest are 3000 K at BV 1. The first three
        // frames of every 25 run the table-2 preset (mode 2, action 3), and the rest run automatic
        // with the action ignored.
        const model::Xy light = frame < 40 ? kD65 : model::Planck(3000);
        h.Frame(light, frame < 40 ? 7.0 : 1.0, frame % 25 < 3 ? 2 : 0, 3);
    };
    std::vector<std::vector<int32_t>> alone[2];
    for (int k = 0; k < 2; ++k) {
        WrapHarness h;
        for (int f = 0; f < 80; ++f) {
            // The second wrap runs the same schedule backwards.
            run(h, k == 0 ? f : 79 - f);
            // Each frame's three gains and nine matrix values are stored as one vector.
            alone[k].push_back({h.gains, h.gains + 3});
            alone[k].back().insert(alone[k].back().end(), h.matrix, h.matrix + 9);
        }
    }
    WrapHarness a, b;
    for (int f = 0; f < 80; ++f) {
        run(a, f);
        // Frames alternate between the two wraps, so any state they shared would make them differ
        // from their solo runs.
        run(b, 79 - f);
        std::vector<int32_t> ra(a.gains, a.gains + 3), rb(b.gains, b.gains + 3);
        ra.insert(ra.end(), a.matrix, a.matrix + 9);
        rb.insert(rb.end(), b.matrix, b.matrix + 9);
        // ASSERT stops at the first frame where they differ, and its number is printed.
        ASSERT_EQ(ra, alone[0][f]) << f;
        ASSERT_EQ(rb, alone[1][f]) << f;
    }
}

}  // namespace
