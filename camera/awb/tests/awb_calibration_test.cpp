// Module calibration through the host API: a second module (the golden
// sensor perturbed) with and without its calibration record under the
// end-to-end lights, its flash colour from its LED calibration, and when a
// record takes effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <camera_host/awb_host.h>

#include "awb_handle_fixture.h"
#include "zt_awb_if.h"
#include "zt_awb_tuning_model.h"

namespace {

namespace model = zt_awb_model;

camera_host::AwbScene GreyScene() {
    camera_host::AwbScene s;
    s.width = 320;
    s.height = 240;
    s.reflectance.assign(static_cast<size_t>(3) * s.width * s.height, 0.5f);
    return s;
}

// Worst error of the corrected grey's r/g and b/g (gains without the
// preferred cast) over the end-to-end lights after 30 frames at BV 2.
// With `two_points` the handle's wrap takes the record's two points (the
// tuning's line mode 2) after the first frame.
double WorstGreyError(const ZtAwbCalibRecord* record, bool two_points = false) {
    double worst = 0.0;
    const camera_host::AwbScene scene = GreyScene();
    for (const model::NamedLight& light : model::TestIlluminants()) {
        camera_host::AwbRenderSettings r;
        model::WhiteOf(light.xy, r.illuminant);
        model::ModuleCrosstalk(r.sensor);
        r.exposure = 200.0;
        auto stats = std::make_unique<ZtAwbStats>();
        camera_host::RenderAwbStats(scene, r, stats.get());
        awbtest::Handle h = awbtest::NewHandle();
        if (record != nullptr) {
            EXPECT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), record), 1);
        }
        ZtAwbResult result{};
        for (int i = 0; i < 30; ++i) {
            result = awbtest::Frame(h.get(), *stats, 2.0f);
            if (i == 0 && two_points) {
                h->work->wrap.line_mode = 2;
                ZtAwbWrapLineAdjust(&h->work->wrap);
                EXPECT_EQ(h->work->wrap.line_ok, 1);
            }
        }
        const ZtAwbGains g = camera_host::UncastGains(result);
        double resp[3];
        model::ModuleResponseOf(light.xy, resp);
        const double rg = resp[0] * g.red_gain / (resp[1] * g.green_gain);
        const double bg = resp[2] * g.blue_gain / (resp[1] * g.green_gain);
        worst = std::max({worst, std::fabs(rg - 1.0), std::fabs(bg - 1.0)});
    }
    return worst;
}

TEST(AwbCalibration, PerturbedModuleMeetsTheGreyToleranceWithItsRecord) {
    const double without = WorstGreyError(nullptr);
    for (int32_t type : {1, 2, 3}) {
        const ZtAwbCalibRecord record = awbtest::ModuleRecord(type);
        const double with = WorstGreyError(&record);
        EXPECT_LE(with, 0.02) << "type " << type;
        EXPECT_GT(without, 2.0 * with + 0.02) << "type " << type;
        std::printf("calibration type %d: worst %.4f, without the record %.4f\n", type, with, without);
    }
    // Two points: the line matrices take the module's plane onto the golden
    // one.
    for (int32_t type : {2, 3}) {
        const ZtAwbCalibRecord record = awbtest::ModuleRecord(type);
        const double with = WorstGreyError(&record, true);
        EXPECT_LE(with, 0.02) << "type " << type << ", two points";
        std::printf("calibration type %d, two points: worst %.4f\n", type, with);
    }
}

// Records no module can give are refused whole: 0, and the frames keep the
// golden module's gains. The limits lie at half and twice the golden ratios.
TEST(AwbCalibration, ARecordNoModuleCouldGiveIsRefused) {
    const ZtAwbWrapTuning& t = *gttZtAwbSetupProduct0.tuning;
    const float d_rg = t.reference_daylight[0] / 65536.0f, d_bg = t.reference_daylight[1] / 65536.0f;
    const float a_bg = t.reference_a[1] / 65536.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        int32_t type;
        float hi_rg, hi_bg, lo_bg;  // lo_bg: the second point's b/g (types 2 and 3)
        int accepted;
    } cases[] = {
        {1, 99.0f, d_bg, a_bg, 0},   {1, 41.0f, d_bg, a_bg, 0},          {1, 0.0f, d_bg, a_bg, 0},
        {1, d_rg, -0.7f, a_bg, 0},   {1, nan, d_bg, a_bg, 0},            {1, d_rg, inf, a_bg, 0},
        {1, 2.0f * d_rg, d_bg, a_bg, 0}, {1, d_rg, 0.5f * d_bg, a_bg, 0}, {2, d_rg, d_bg, 0.0f, 0},
        {3, d_rg, d_bg, 50.0f, 0},   {1, 1.99f * d_rg, d_bg, a_bg, 1},   {1, d_rg, 0.51f * d_bg, a_bg, 1},
        {3, d_rg, d_bg, 1.9f * a_bg, 1},
    };
    const auto stats = awbtest::GreyStats(model::kIlluminantD65);
    awbtest::Handle golden = awbtest::NewHandle();
    ZtAwbResult want{};
    for (int i = 0; i < 5; ++i) want = awbtest::Frame(golden.get(), *stats, 2.0f);
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << ": " << k.hi_rg << ", " << k.hi_bg << ", " << k.lo_bg);
        ZtAwbCalibRecord c = awbtest::ModuleRecord(k.type);
        c.ref_hi_rg = k.hi_rg;
        c.ref_hi_bg = k.hi_bg;
        c.type2_bg = c.type3_bg = k.lo_bg;
        c.led_valid = 1;
        c.led_rg = c.led_bg = 0.5f;
        awbtest::Handle h = awbtest::NewHandle();
        ASSERT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), &c), k.accepted);
        ZtAwbResult r{};
        for (int i = 0; i < 5; ++i) r = awbtest::Frame(h.get(), *stats, 2.0f);
        if (k.accepted == 1) {
            EXPECT_EQ(h->awb_calib_valid, 1);
            continue;
        }
        // Nothing of the record was taken, not even its LED words.
        EXPECT_EQ(h->awb_calib_valid, 0);
        EXPECT_EQ(h->led_calib_valid, 0);
        EXPECT_EQ(h->calib.awb_type, 0);
        EXPECT_EQ(std::memcmp(&r.gains, &want.gains, sizeof r.gains), 0);
    }
}

// A corrupt module point that reaches the line adjustment anyway (set in the
// handle, past the record's check) wraps the gains; none is published below
// the floor.
TEST(AwbCalibration, NoGainBelowTheFloorIsPublished) {
    const auto stats = awbtest::GreyStats(model::kIlluminantD65);
    for (float rg : {41.0f, 150.0f}) {
        awbtest::Handle h = awbtest::NewHandle();
        h->awb_calib_valid = 1;
        h->ref_hi[0] = h->ref_lo[0] = rg;
        h->ref_hi[1] = h->ref_lo[1] = 0.6934f;
        for (int i = 0; i < 5; ++i) {
            const ZtAwbResult r = awbtest::Frame(h.get(), *stats, 2.0f);
            for (float g : {r.gains.red_gain, r.gains.green_gain, r.gains.blue_gain}) {
                EXPECT_GE(g, 0.25f) << rg;
                EXPECT_LE(g, 3.98f) << rg;
            }
        }
    }
}

// LED words of a flash of chromaticity f on the module: its ratios less the
// tuning's flash offset, as a golden module's words hold the default flash.
ZtAwbCalibRecord WithLed(ZtAwbCalibRecord c, model::Xy f) {
    const ZtAwbWrapTuning& t = *gttZtAwbSetupProduct0.tuning;
    double r[3];
    model::ModuleResponseOf({f.x - t.flash_offset[0] / 65536.0, f.y - t.flash_offset[1] / 65536.0}, r);
    c.led_rg = static_cast<float>(r[0] / r[1]);
    c.led_bg = static_cast<float>(r[2] / r[1]);
    c.led_valid = 1;
    return c;
}

TEST(AwbCalibration, LedCalibrationGivesTheModulesFlashColourClamped) {
    const auto stats = awbtest::GreyStats(model::kIlluminantD65);
    struct Case {
        model::Xy flash;
        double want_x, want_y;
    };
    for (const Case k : {Case{{0.338, 0.372}, 0.338, 0.372}, Case{{0.335, 0.378}, 0.335, 0.378},
                         Case{{0.36, 0.37}, 0.345, 0.37}, Case{{0.32, 0.35}, 0.325, 0.368}}) {
        awbtest::Handle h = awbtest::NewHandle();
        const ZtAwbCalibRecord record = WithLed(awbtest::ModuleRecord(1), k.flash);
        ASSERT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), &record), 1);
        awbtest::Frame(h.get(), *stats, 2.0f);
        EXPECT_NEAR(h->work->wrap.flash_x / 65536.0, k.want_x, 0.0015) << k.flash.x;
        EXPECT_NEAR(h->work->wrap.flash_y / 65536.0, k.want_y, 0.0015) << k.flash.y;
    }
}

// Switches the handle to camera mode `opmode` (3 still, 4 movie, else
// preview) and runs a frame: a reset, and a reconfiguration when the camera
// mode differs from the last reconfiguration's (still captures reconfigure
// nothing).
void Reconfigure(ZtAwbHandle* h, int32_t opmode, const ZtAwbStats& s) {
    ASSERT_EQ(ztawb_algo_set_parm_opmode(h, &opmode), 1);
    awbtest::Frame(h, s, 2.0f);
}

TEST(AwbCalibration, ARecordAfterTheFirstFrameChangesNoAdjustmentDone) {
    const auto stats = awbtest::GreyStats(model::kIlluminantD65);
    awbtest::Handle h = awbtest::NewHandle();
    const ZtAwbCalibRecord first = awbtest::ModuleRecord(1);
    ASSERT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), &first), 1);
    awbtest::Frame(h.get(), *stats, 2.0f);
    int32_t gains[3];
    std::memcpy(gains, h->work->engine_param.pre_gain, sizeof gains);
    EXPECT_NE(gains[0], gains[2]);
    const int32_t selection = h->work->calibrated_selection;
    ZtAwbCalibRecord later = first;
    later.ref_hi_rg *= 1.1f;
    later.ref_hi_bg *= 0.9f;
    ASSERT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), &later), 1);
    // Resets (still capture and back to preview, the camera mode of the last
    // reconfiguration) and frames: the first adjustment stays.
    for (int32_t opmode : {3, 1, 3, 1}) {
        Reconfigure(h.get(), opmode, *stats);
        EXPECT_EQ(h->work->calibrated_selection, selection);
        EXPECT_EQ(h->work->wrap.module_daylight[0], ZtAwbFloatToFix(first.ref_hi_rg, 65536.0));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(h->work->engine_param.pre_gain[k], gains[k]) << k;
    }
}

TEST(AwbCalibration, OnlyAnLedCalibrationGetsModeZeroAtEveryReconfiguration) {
    const auto stats = awbtest::GreyStats(model::kIlluminantD65);
    awbtest::Handle h = awbtest::NewHandle();
    ZtAwbCalibRecord record = WithLed(ZtAwbCalibRecord{}, {0.34, 0.37});
    ASSERT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), &record), 1);
    const ZtAwbWrapTuning& t = *gttZtAwbSetupProduct0.tuning;
    for (int32_t opmode : {1, 4, 1, 4}) {
        Reconfigure(h.get(), opmode, *stats);
        EXPECT_EQ(h->work->input.line_adjust_done, 0);
        EXPECT_EQ(h->work->wrap.led_calibration_mode, 0);
        EXPECT_EQ(h->work->wrap.led_rg, ZtAwbFloatToFix(record.led_rg, 65536.0));
        EXPECT_EQ(h->work->wrap.flash_x, t.default_flash_xy[0]);
        EXPECT_EQ(h->work->wrap.flash_y, t.default_flash_xy[1]);
    }
}

}  // namespace
