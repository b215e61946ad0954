// The wrap's per-frame decision: each correction against a twin wrap that
// runs the same frames without it, and against its closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "android_test.h"
#include "awb_wrap_harness.h"

namespace {

using awbtest::Fix;
using awbtest::Real;
using awbtest::WrapHarness;
namespace model = zt_awb_model;

constexpr model::Xy kD65 = model::kIlluminantD65;

// A tuning for isolating one step: no BV/CCT matrix, no mixing, a slew that
// lets every gain through.
void Plain(ZtAwbWrapTuning& t, ZtAwbSetupProduct&) {
    t.bv_cct_matrix = 0;
    t.map_ratio_mixing = 0;
    t.gain_slew = 0x7FFFFFFF;
    t.preferred_cast_mode[0] = t.preferred_cast_mode[1] = 0;
}

// result * w + old * (1 - w) in double.
double Mix(int32_t old, int32_t result, double w) { return Real(result) * w + Real(old) * (1.0 - w); }

// Runs `frames` frames of light c at bv on both wraps; before the last Main
// `prepare` sets what the step reads (engine BV, average chromaticity).
template <typename Prepare>
void Twin(WrapHarness& a, WrapHarness& b, model::Xy c, double bv, Prepare prepare, int frames = 100) {
    for (int i = 0; i < frames; ++i) {
        for (WrapHarness* h : {&a, &b}) {
            awbtest::FeedFrame(h->engine(), c);
            h->Update(bv);
            if (i == frames - 1) prepare(*h);
            h->Main();
        }
    }
}

// The zero manual x in entry 7 of table 1 should bypass the cast filter. The engine should still
// receive the pair unchanged, and with a zero chromaticity the BV/CCT step should keep the
// identity matrix.
TEST(ZtAwbWrapMain, ManualWithAZeroValueFeedsNoCastFilter) {
    WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) { t.preset1[7] = {4, 0, 0, 0, 0x6000}; });
    // The cast point is read before the frame so the checks below prove the manual frame left it
    // untouched.
    const int32_t cast_x = h->cast_x;
    const int32_t cast_y = h->cast_y;
    h.Frame(kD65, 7.0, 0, 7);
    EXPECT_EQ(h->cast_x, cast_x);
    EXPECT_EQ(h->cast_y, cast_y);
    // x starts at 1, so reading 0 afterwards shows the getter wrote it rather than leaving the
    // start value.
    int32_t x = 1, y = 0;
    ZtAwbGetCurrentXy(h.engine(), &x, &y);
    EXPECT_EQ(x, 0);  // the engine ran the pair as given
    EXPECT_EQ(y, 0x6000);
    // A zero chromaticity skips the BV/CCT matrix: identity kept.
    const int32_t identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
    // 65536 is 1.0 in the 16.16 format, so this is the identity matrix compared bit for bit.
    EXPECT_EQ(std::memcmp(h->correction_matrix, identity, sizeof identity), 0);
    // A manual pair of two non-zero values passes the filters (off) whole.
    h.Frame(kD65, 7.0, 2, 2);
    EXPECT_EQ(h->cast_x, gttZtAwbWrapTuning0.preset2[2].manual_x);
    EXPECT_EQ(h->cast_y, gttZtAwbWrapTuning0.preset2[2].manual_y);
}

TEST(ZtAwbWrapMain, ManualWithoutSourceChoiceKeepsTheRangesSources) {
    WrapHarness h;
    // This wrap is only a reference: a fresh wrap given source B explicitly, to compare the source
    // table against.
    WrapHarness b;
    ZtAwbSetColorSource(b.engine(), gtZtAwbColorSourceB, 15);
    h.Frame(kD65, 7.0, 0, 5);  // table 1, entry 5: mode 4, source choice 0
    ASSERT_EQ(h->manual_ran, 1);
    // BV 7 keeps the start range 1, so range 1's sources must remain because the entry's source
    // choice of 0 picks none.
    ASSERT_EQ(ZtAwbGetMapRange(h.engine()), 1);
    EXPECT_EQ(std::memcmp(h.engine()->param->color_source, b.engine()->param->color_source,
                          sizeof b.engine()->param->color_source),
              0);
}

TEST(ZtAwbWrapMain, FirstAutomaticFrameAfterManualRestartsTheFilters) {
    WrapHarness h;
    // Five preset frames leave the wrap in its manual state, with gains far from daylight.
    for (int i = 0; i < 5; ++i) h.Frame(kD65, 7.0, 2, 3);  // illuminant A preset
    ASSERT_EQ(h->manual_ran, 1);
    const int32_t manual_red = h.gains[0];
    // This is the first automatic frame after the preset, and the checks below expect every filter
    // to restart rather than slew.
    h.Frame(kD65, 7.0);
    // No slew from the manual gains, no filtering: the daylight result at once.
    double want[3], got[3];
    awbtest::GoldenNormalised(kD65, want);
    awbtest::UncastGains(h, got);
    EXPECT_NEAR(got[0] / want[0], 1.0, 0.01);
    // A jump of more than 0.2 from the manual red gain proves the slew limit was not applied on
    // this frame.
    EXPECT_GT(std::abs(Real(h.gains[0]) - Real(manual_red)), 0.2);
    // The gain filter's output is seeded with the frame's gains, so the next frame filters from
    // here.
    EXPECT_EQ(std::memcmp(h.engine()->work->gain_lpf_out, h.gains, sizeof h.gains), 0);
    EXPECT_EQ(h->manual_ran, 0);
    EXPECT_EQ(h->lpf_all_mode, 1);
    EXPECT_EQ(h->xy_lpf_mode, 1);
    EXPECT_EQ(h->bv_lpf_mode, 1);
    EXPECT_EQ(h->cast_x_lpf.mode, 1);
    EXPECT_EQ(h->cast_gain_lpf.mode, 1);
    // The next automatic frame is slew-limited again.
    const int32_t before = h.gains[0];
    // 2600 K is far from daylight, so the slew limit must bind again on this frame.
    h.Frame(model::Planck(2600), 7.0);
    EXPECT_LE(std::abs(h.gains[0] - before), gttZtAwbWrapTuning0.gain_slew);
}

TEST(ZtAwbWrapMain, GainsSlewByTheTuningsStep) {
    WrapHarness h;
    // A hundred daylight frames settle the filters before the step to 4200 K.
    for (int i = 0; i < 100; ++i) h.Frame(kD65, 7.0);
    // With the xy filter off, the target jumps at once and the gain slew is the only limit left.
    ZtAwbWrapSetXyLpfMode(h.wrap.get(), 0);  // the white point jumps; the gains may not
    std::vector<int32_t> red;
    for (int i = 0; i < 30; ++i) {
        h.Frame(model::Planck(4200), 7.0);
        red.push_back(h.gains[0]);
    }
    // Counting steps that hit the bound exactly shows the limit is reached, not merely that every
    // step happens to be small.
    int full_steps = 0;
    for (size_t i = 1; i < red.size(); ++i) {
        // 5242 is the per-frame step this test expects from the default tuning's gain slew.
        EXPECT_LE(std::abs(red[i] - red[i - 1]), 5242);
        full_steps += std::abs(red[i] - red[i - 1]) == 5242;
    }
    EXPECT_GT(full_steps, 0);
}

TEST(ZtAwbWrapMain, MapRatioMixesTheOtherRangesWhite) {
    const ZtAwbWrapTuning& t = gttZtAwbWrapTuning0;
    // t3 and t4 are the tuning's BV thresholds, and the mixing ratio is placed between them.
    const double t3 = Real(t.t3), t4 = Real(t.t4);
    // `green`: above the locus by that much, beyond the outdoor map's edge.
    const struct {
        int kelvin;
        double ratio, green;
    } cases[] = {{6500, 0.0, 0.0}, {6500, 1.0, 0.0}, {6500, 0.3, 0.0}, {6500, 0.8, 0.0},
                 {4200, 0.5, 0.0}, {4500, 0.5, 0.0}, {3600, 0.5, 0.0}, {4500, 0.5, 0.015}};
    for (const auto& c : cases) {
        // Both wraps use the plain tuning, and only `a` turns mixing back on, so any difference
        // between them is the mix.
        WrapHarness a([](ZtAwbWrapTuning& tt, ZtAwbSetupProduct& p) {
            Plain(tt, p);
            tt.map_ratio_mixing = 1;
        });
        WrapHarness b(Plain);
        // The green offset lifts y above the Planck locus, which takes the light out of the
        // outdoor map.
        const model::Xy light = {model::Planck(c.kelvin).x, model::Planck(c.kelvin).y + c.green};
        Twin(a, b, light, 2.0, [&](WrapHarness& h) {
            // The BV is set only for the last Main. For example, ratio 0.3 puts it 30% of the way
            // from t3 to t4, while the filtered BV of 2.0 keeps range 0.
            h.engine()->work->bv = Fix(t3 + c.ratio * (t4 - t3));
        });
        ASSERT_EQ(ZtAwbGetMapRange(a.engine()), 0);
        SCOPED_TRACE(testing::Message() << c.kelvin << " K, ratio " << c.ratio << ", green " << c.green);
        int32_t cx = 0, cy = 0;
        ZtAwbGetCurrentXy(b.engine(), &cx, &cy);
        // The mixing weight depends on the colour temperature of b's current white point.
        const double cct = Real(ZtAwbCalcCTemp(cx, cy));
        // The weight is the ratio times a ramp clamped to 0..1 from 3500 K to 4500 K. For example,
        // 4200 K at ratio 0.5 gives 0.5 × 0.7 = 0.35, and 6500 K gives the full ratio.
        double m = c.ratio * std::min(1.0, std::max(0.0, (cct - 3500.0) / 1000.0));
        // At the two ends of the ratio, no mixing is expected.
        if (c.ratio == 0.0 || c.ratio == 1.0) m = 0.0;
        int32_t dx = 0, dy = 0;
        // Index 1 asks for the white detected in the other range, the outdoor one.
        ZtAwbGetDetectXy_Ex(b.engine(), 1, &dx, &dy);
        int32_t g[3], mat[9];
        // A zero detected coordinate means no outdoor white was found, so the expected weight
        // drops to 0.
        if (dx != 0 && dy != 0) {
            // Full weight (65536) gives the other range's gains and matrix, which the wrap should
            // blend in by m.
            ZtAwbCalcLightMix(b.engine(), g, mat, dx, dy, 65536);
        } else {
            m = 0.0;
        }
        if (c.green > 0.0) {
            EXPECT_EQ(m, 0.0);  // no white in the outdoor map
        }
        for (int k = 0; k < 3; ++k) {
            // The tolerance is 3 units of the last bit in 16.16.
            EXPECT_NEAR(Real(a.gains[k]), m == 0.0 ? Real(b.gains[k]) : Mix(b.gains[k], g[k], m), 3.0 / 65536) << k;
        }
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(Real(a.matrix[k]), m == 0.0 ? Real(b.matrix[k]) : Mix(b.matrix[k], mat[k], m), 3.0 / 65536);
        }
    }
}

TEST(ZtAwbWrapMain, LowXSceneMixesTowardTheBluePointByBv) {
    const struct {
        int32_t ax;
        double bv, s;
    } cases[] = {
        {0x4000, 2.0, 0.0},           // x 0.25: weight 0
        {0x3AE1, 2.0, 0.5},           // x 0.23: 0.5 times the BV ramp (1 below BV 6)
        {0x3000, 6.5, 0.25},
        {0x3AE1, 7.0, 0.0},           // BV 7 and above: nothing
        {0x3D70, 2.0, 0.5 * (1.0 - (Real(0x3D70) - Real(0x3AE1)) / 0.02)},
        {0x4001, 2.0, 0.0},           // above 0.25: nothing
    };
    // The weight s expected for each case falls linearly to 0 over the 0.02 of x from 0.23 to
    // 0.25, and is scaled by the BV ramp.
    for (const auto& c : cases) {
        WrapHarness a(Plain);
        WrapHarness b(Plain);
        Twin(a, b, kD65, 2.0, [&](WrapHarness& h) {
            // Only `a` sees the low x. `b` gets an average that triggers nothing, so it gives the
            // uncorrected result.
            h->average_x = &h == &b ? 0x5000 : c.ax;
            h->average_y = 0x5000;
            h.engine()->work->bv = Fix(c.bv);
        });
        SCOPED_TRACE(testing::Message() << std::hex << c.ax << std::dec << " at BV " << c.bv);
        int32_t g[3], m[9];
        // These are the light-mix gains and matrix at the fixed blue point with full weight, which
        // `a` should approach by s.
        ZtAwbCalcLightMix(b.engine(), g, m, 0x451E, 0x4A3D, 65536);
        // A zero weight must leave the gains bit-identical, not just close.
        if (c.s == 0.0) {
            EXPECT_EQ(std::memcmp(a.gains, b.gains, sizeof a.gains), 0);
            continue;
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(Real(a.gains[k]), Mix(b.gains[k], g[k], c.s), 4e-4) << k;
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(Real(a.matrix[k]), Mix(b.matrix[k], m[k], c.s), 4e-4) << k;
    }
}

TEST(ZtAwbWrapMain, HighXSceneActsOnlyInTheDark) {
    const struct {
        int32_t ax;
        double bv;
        bool acts;
    } cases[] = {{0x7333, -2.0, false}, {0x8000, 0.0, false}, {0x8000, 0.5, false},
                 {0x8000, -1.0, true},  {0x9000, -0.5, true}};
    for (const auto& c : cases) {
        WrapHarness a(Plain);
        WrapHarness b(Plain);
        auto prepare = [&](WrapHarness& h) {
            // As in the blue case, only `a` is given the scene's x, while `b` keeps a neutral
            // average.
            h->average_x = &h == &b ? 0x6000 : c.ax;
            h->average_y = 0x6000;
            h.engine()->work->bv = Fix(c.bv);
        };
        // A warm 3000 K light is fed through the frames, and the dark BV is set only for the
        // deciding frame.
        Twin(a, b, model::Planck(3000), 2.0, prepare);
        SCOPED_TRACE(testing::Message() << std::hex << c.ax << std::dec << " at BV " << c.bv);
        // A BV of 0 or above gives -bv ≤ 0, so the darkness factor removes any action.
        if (!c.acts) {
            EXPECT_EQ(std::memcmp(a.gains, b.gains, sizeof a.gains), 0);
            continue;
        }
        // Toward (0.485, 0.425) (ay at or below 0.425) by 0.7 u v, no outer blocks.
        const double u = std::min(1.0, (Real(c.ax) - 0.45) / 0.08) * 0.7 * std::min(1.0, -c.bv);
        int32_t g[3], m[9];
        // The target point is given as 16-bit fractions, mixed with full weight so the expected
        // gains can be interpolated by u.
        ZtAwbCalcLightMix(b.engine(), g, m, 0x7C28, 0x6CCC, 65536);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(Real(a.gains[k]), Mix(b.gains[k], g[k], u), 1e-3) << k;
    }
}

// A small BV/CCT table: three BV entries, ten rows, every matrix different.
struct SmallBvCct {
    // Each entry holds a BV and ten rows. Column 0 of a row is the key, and columns 1 to 9 are a
    // 3×3 matrix.
    ZtAwbBvCctEntry e[3];
    SmallBvCct() {
        const double bvs[3] = {-2.0, 1.0, 4.0};
        const int kelvin[10] = {2500, 3000, 3500, 4000, 4500, 5000, 5500, 6000, 7000, 8000};
        for (int i = 0; i < 3; ++i) {
            // The entry BVs are -2, 1 and 4 in 16.16, ascending as the reference's search needs.
            e[i].bv = Fix(bvs[i]);
            for (int r = 0; r < 10; ++r) {
                // The key is 10000/K, so it descends down the rows. For example, 2500 K gives 4.0
                // and 8000 K gives 1.25.
                e[i].row[r][0] = Fix(10000.0 / kelvin[r]);
                // Elements 0, 4 and 8 start at 1 and the others at 0. The offset
                // 0.01(i+1)(r+1)(k-4) makes every entry distinct; for example, i=0, r=0, k=0 gives
                // 0.96.
                for (int k = 0; k < 9; ++k) e[i].row[r][1 + k] = Fix((k % 4 == 0 ? 1.0 : 0.0) + 0.01 * (i + 1) * (r + 1) * (k - 4));
            }
        }
    }
    // The double reference of the step at (key, bv).
    void Reference(double key, double bv, double* m) const {
        // The rows are first interpolated in BV, then searched by key.
        double rows[10][10];
        int k = 0;
        while (k < 3 && Real(e[k].bv) < bv) ++k;
        for (int r = 0; r < 10; ++r) {
            for (int i = 0; i < 10; ++i) {
                // At or below the first BV, the first entry is used unchanged, and past the last
                // BV (k == 3) the last entry is used.
                if (bv <= Real(e[0].bv)) {
                    rows[r][i] = Real(e[0].row[r][i]);
                } else if (k == 3) {
                    rows[r][i] = Real(e[2].row[r][i]);
                } else {
                    // For example, bv 2.5 lies between 1 and 4, so w = 0.5.
                    const double w = (bv - Real(e[k - 1].bv)) / (Real(e[k].bv) - Real(e[k - 1].bv));
                    // The key column is taken from the upper entry rather than blended; every
                    // entry shares the same keys.
                    rows[r][i] = i == 0 ? Real(e[k].row[r][0]) : Real(e[k - 1].row[r][i]) * (1 - w) + Real(e[k].row[r][i]) * w;
                }
            }
        }
        // A key at or above the first row (2500 K or warmer) clamps to the first row, and a key
        // below the last row clamps to the last.
        if (key >= rows[0][0]) {
            for (int i = 0; i < 9; ++i) m[i] = rows[0][1 + i];
            return;
        }
        if (key < rows[9][0]) {
            for (int i = 0; i < 9; ++i) m[i] = rows[9][1 + i];
            return;
        }
        // Because the keys descend, the loop stops at the first row whose key is at or below the
        // wanted key. The loop cannot run past row 9, because a key below row 9 has already
        // returned.
        int r = 1;
        while (rows[r][0] > key) ++r;
        // For example, 4200 K gives a key of about 2.381, between 2.5 (4000 K) and 2.222 (4500 K),
        // so w ≈ 0.43.
        const double w = (rows[r - 1][0] - key) / (rows[r - 1][0] - rows[r][0]);
        for (int i = 0; i < 9; ++i) m[i] = rows[r - 1][1 + i] * (1 - w) + rows[r][1 + i] * w;
    }
};

TEST(ZtAwbWrapMain, BvCctMatrixAgainstADoubleReference) {
    // The table is static, so the capture-free lambda can name it and its entries outlive every
    // wrap that points at them.
    static const SmallBvCct table;
    const struct {
        int kelvin;
        double bv;
    } cases[] = {{4200, -3.0}, {4200, -2.0}, {4200, 0.0}, {4200, 1.0}, {4200, 2.5}, {4200, 4.0}, {4200, 6.0},
                 {2300, 0.0},  {9500, 0.0},  {5200, 3.0}, {3000, -1.0}, {8000, 1.0}};
    for (const auto& c : cases) {
        auto with_table = [](ZtAwbWrapTuning& t, ZtAwbSetupProduct& p) {
            Plain(t, p);
            t.bv_cct_matrix = 1;
            t.bv_cct_count = 3;
            // The tuning only holds a pointer into the static table.
            t.bv_cct_table = table.e;
        };
        WrapHarness a(with_table);
        WrapHarness b(Plain);
        const model::Xy light = model::Planck(c.kelvin);
        Twin(a, b, light, 2.0, [&](WrapHarness& h) {
            // Both wraps get the same average, so the matrices differ only by the correction.
            h->average_x = h->average_y = 0x5000;
            h.engine()->work->bv = Fix(c.bv);
        });
        SCOPED_TRACE(testing::Message() << c.kelvin << " K at BV " << c.bv);
        int32_t cx = 0, cy = 0;
        ZtAwbGetCurrentXy(a.engine(), &cx, &cy);
        // The key from the cubic in double precision.
        const double n = (Real(cx) - 0.3320) / (Real(cy) - 0.1858);
        // The key is 10000 over this cubic in n, the same form as the table's key column.
        const double cct = ((-437.0 * n + 3601.0) * n - 6861.0) * n + 5514.31;
        double m[9];
        table.Reference(10000.0 / cct, c.bv, m);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(Real(a->correction_matrix[i]), m[i], 2e-4) << i;
        // Applied on the right of the frame's matrix.
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                double v = 0;
                // Because `b` has no correction, its matrix is the frame's matrix, and `a`'s
                // should be that times the correction.
                for (int k = 0; k < 3; ++k) v += Real(b.matrix[3 * r + k]) * Real(a->correction_matrix[3 * k + col]);
                EXPECT_NEAR(Real(a.matrix[3 * r + col]), v, 2e-4);
            }
        }
    }
    // An empty table with the switch on gives the identity.
    WrapHarness e([](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) { t.bv_cct_count = 0; });
    e.Frame(kD65, 2.0);
    const int32_t identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
    EXPECT_EQ(std::memcmp(e->correction_matrix, identity, sizeof identity), 0);
}

TEST(ZtAwbWrapMain, PostPreferredColourByItsMode) {
    const ZtAwbWrapTuning& t = gttZtAwbWrapTuning0;
    const struct {
        uint8_t mode;
        uint32_t count;
        bool acts;
    } cases[] = {{0xFF, 9, false}, {0, 0, false}, {9, 9, false}, {200, 9, false}, {0, 9, true}, {8, 9, true}, {4, 9, true}};
    for (const auto& c : cases) {
        // Only the count is tuned. A mode acts only when it is below the count and the count is
        // non-zero, judging by the cases.
        WrapHarness a([&](ZtAwbWrapTuning& tt, ZtAwbSetupProduct&) { tt.post_preferred_count = c.count; });
        WrapHarness b;
        ZtAwbWrapSetPostPreferredColorMode(a.wrap.get(), c.mode);
        for (int i = 0; i < 20; ++i) {
            a.Frame(kD65, 7.0);
            b.Frame(kD65, 7.0);
        }
        SCOPED_TRACE(testing::Message() << int{c.mode} << " of " << c.count);
        // Kind 2 reports the post-preferred count, and kind 1 stays 0 for this tuning.
        EXPECT_EQ(ZtAwbWrapGetActPrmNum(a.wrap.get(), 2), c.count);
        EXPECT_EQ(ZtAwbWrapGetActPrmNum(a.wrap.get(), 1), 0u);
        if (!c.acts) {
            EXPECT_EQ(std::memcmp(a.gains, b.gains, sizeof a.gains), 0);
            EXPECT_EQ(std::memcmp(a.matrix, b.matrix, sizeof a.matrix), 0);
            continue;
        }
        // The slew limiter saw the same gains; the factors come after it.
        const ZtAwbPostPreferredEntry& e = t.post_preferred_table[c.mode];
        double g[3];
        // The factors are applied to b's gains, because both wraps passed the same gains through
        // the slew first.
        for (int k = 0; k < 3; ++k) g[k] = Real(b.gains[k]) * Real(e.factor[k]);
        // The gains are renormalised so the smallest is 1.0. For example, products of 1.2, 0.8 and
        // 1.0 become 1.5, 1.0 and 1.25.
        const double smallest = std::min({g[0], g[1], g[2]});
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(Real(a.gains[k]), g[k] / smallest, 1e-4) << k;
        EXPECT_EQ(std::memcmp(a.matrix, b.matrix, sizeof a.matrix), 0);  // identity matrices
    }
}

TEST(ZtAwbWrapMain, ResultLinesInOrder) {
    AndroidClearProperties();
    // The property turns the printer on, and ztLogPreparePrinter re-reads the properties.
    AndroidSetProperty("camera.zt.log.en", "1");
    ztLogPreparePrinter(0);
    WrapHarness h;
    h.Frame(kD65, 7.0);
    // The log is cleared between frames, so only the second frame's result lines are collected.
    AndroidLogClear();
    h.Frame(kD65, 7.0);
    std::vector<std::string> lines;
    for (const AndroidLogLine& l : AndroidLogLines()) {
        // rfind with position 0 is a prefix test.
        if (l.text.rfind("[AWB_RESULT]", 0) == 0) {
            lines.push_back(l.text);
            EXPECT_EQ(l.tag, "ztPrinter0");
            // Android log priority 3 is the debug level.
            EXPECT_EQ(l.priority, 3);
        }
    }
    // The properties and the printer are reset before asserting, so a failed assert does not leave
    // logging on for later tests.
    AndroidClearProperties();
    ztLogPreparePrinter(0);
    AndroidLogClear();
    ASSERT_EQ(lines.size(), 20u);
    char want[200];
    const int32_t bv = ZtAwbGetBv(h.engine());
    std::snprintf(want, sizeof want, "[AWB_RESULT] In/Out:1 XWeight:%d Bv:0x%08x ( %f )", h->outdoor_x_index,
                  static_cast<uint32_t>(bv), Real(bv));
    EXPECT_EQ(lines[0], want);
    std::snprintf(want, sizeof want, "[AWB_RESULT] WBGain:   0x%08x, 0x%08x, 0x%08x ( %0.3f, %0.3f, %0.3f )",
                  static_cast<uint32_t>(h.gains[0]), static_cast<uint32_t>(h.gains[1]),
                  static_cast<uint32_t>(h.gains[2]), Real(h.gains[0]), Real(h.gains[1]), Real(h.gains[2]));
    EXPECT_EQ(lines[1], want);
    const char* prefixes[] = {"[AWB_RESULT] CCMatrix: ", "[AWB_RESULT]           0x", "[AWB_RESULT]           0x",
                              "[AWB_RESULT] DetectXY: ", "[AWB_RESULT] CurrentXY: ", "[AWB_RESULT] OverallXY: ",
                              "[AWB_RESULT] AverageXY: ", "[AWB_RESULT] Pref Gain: ", "[AWB_RESULT] MapCnt[In,Out]: ",
                              "[AWB_RESULT] MapCnt Ex1[", "[AWB_RESULT] MapCnt Ex2[", "[AWB_RESULT] MapCnt Ex3[",
                              "[AWB_RESULT] MapCnt Ex4[", "[AWB_RESULT] MapCnt Ex5[", "[AWB_RESULT] MapCnt Ex6[",
                              "[AWB_RESULT] Face[Mode]: 0", "[AWB_RESULT] LED[Mode]: 0",
                              "[AWB_RESULT] Block Info[Num,Size]: 0, 0, 0, 0"};
    // After the two exact lines, the other 18 are checked by prefix only, in this order.
    for (size_t i = 0; i < 18; ++i) EXPECT_EQ(lines[2 + i].rfind(prefixes[i], 0), 0u) << lines[2 + i];
    // The white blocks of the daylight frame: in and out counts of all 432.
    EXPECT_EQ(lines[10], "[AWB_RESULT] MapCnt[In,Out]: 0432, 0432");
}

}  // namespace
