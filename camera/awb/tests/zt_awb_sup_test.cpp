// The support layer and the tuning-set selection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "android_test.h"
#include "awb_wrap_harness.h"
#include "zt_awb_sup.h"

namespace {

using awbtest::Fix;
using awbtest::Real;

// Each pass overwrites led_mode, so the loop checks each flash value on its own: 1 and 2 pass
// through and 0, 3 and 255 give 0.
TEST(ZtAwbSup, CorrectStatusKeepsOnlyLedModesOneAndTwo) {
    awbtest::EngineAreas e;
    ZtAwbSup sup{};
    ZtAwbSupInit(&sup, e.get(), nullptr);
    ZtAwbWrapInput in{};
    in.mix_ratio = 0x4000;
    in.default_x = 0x55C2;
    in.default_y = 0x60C4;
    in.color_mode = 2;
    in.face_mode = 1;
    in.spare_word = 7;
    for (const int flash : {0, 1, 2, 3, 255}) {
        in.flash = static_cast<uint8_t>(flash);
        ZtAwbSupSetCorrectStatus(&sup, &in);
        EXPECT_EQ(sup.led_mode, flash == 1 || flash == 2 ? flash : 0) << flash;
    }
    // These fields are read after the last pass, with flash 255, so they are copied whatever the
    // flash value is.
    EXPECT_EQ(sup.mix_ratio, 0x4000);
    EXPECT_EQ(sup.default_x, 0x55C2);
    EXPECT_EQ(sup.default_y, 0x60C4);
    EXPECT_EQ(sup.color_mode, 2);
    EXPECT_EQ(sup.spare_byte, 1);
    EXPECT_EQ(sup.spare_word, 7);
}

TEST(ZtAwbSup, FaceToWhiteAndLocalXyFollowTheirClosedForms) {
    ZtAwbSup sup{};
    // A null parameter array is accepted; afterwards face_k1 reads 0.
    ZtAwbSupSetFaceParameter(&sup, nullptr);
    EXPECT_EQ(sup.face_k1, 0);
    const double p[4] = {0.9, 0.02, -0.3, 0.015};
    const int32_t fp[4] = {Fix(p[0]), Fix(p[1]), Fix(p[2]), Fix(p[3])};
    ZtAwbSupSetFaceParameter(&sup, fp);
    EXPECT_EQ(sup.face_c2, fp[3]);
    // The closed form is white x = face x * k1 + c1 and white y = face y + k2 * white x + c2, and
    // the return value is that y without c2. For (0.40, 0.38): x = 0.36 + 0.02 = 0.38, y = 0.38 -
    // 0.114 + 0.015 = 0.281, and the return value is 0.266.
    for (const auto& f : {std::pair<double, double>{0.40, 0.38}, {0.45, 0.41}, {0.33, 0.35}}) {
        int32_t wx = 0, wy = 0;
        const int32_t r = ZtAwbSupCalcFaceXy2WhiteXy(&sup, Fix(f.first), Fix(f.second), &wx, &wy);
        const double x = f.first * p[0] + p[1];
        EXPECT_NEAR(Real(wx), x, 2e-5);
        EXPECT_NEAR(Real(wy), f.second + p[2] * x + p[3], 3e-5);
        EXPECT_NEAR(Real(r), f.second + p[2] * x, 3e-5);
    }
    // x, y of RGB through a matrix: X/(X+Y+Z), Y/(X+Y+Z).
    const double m[9] = {0.49, 0.31, 0.20, 0.177, 0.812, 0.011, 0.0, 0.01, 0.99};
    int32_t fm[9];
    for (int i = 0; i < 9; ++i) fm[i] = Fix(m[i]);
    // Every row of m sums to 1.0, so RGB (1, 1, 1) gives X = Y = Z = 1.0 and x = y = 1/3.
    for (const auto& rgb : {std::vector<double>{1.0, 1.0, 1.0}, {0.5, 0.8, 0.2}, {2.0, 1.0, 0.4}}) {
        const double X = m[0] * rgb[0] + m[1] * rgb[1] + m[2] * rgb[2];
        const double Y = m[3] * rgb[0] + m[4] * rgb[1] + m[5] * rgb[2];
        const double Z = m[6] * rgb[0] + m[7] * rgb[1] + m[8] * rgb[2];
        int32_t x = 0, y = 0;
        // The return value must equal the y written out.
        EXPECT_EQ(ZtAwbCalcXy_local(fm, Fix(rgb[0]), Fix(rgb[1]), Fix(rgb[2]), &x, &y), y);
        EXPECT_NEAR(Real(x), X / (X + Y + Z), 5e-5);
        EXPECT_NEAR(Real(y), Y / (X + Y + Z), 5e-5);
    }
}

TEST(ZtAwbSup, CorrectLedReturnsTheTemperatureForASmallMix) {
    awbtest::WrapHarness h;
    // Sixty D65 frames at BV 7 let the detection settle before the detected point is read.
    for (int i = 0; i < 60; ++i) h.Frame(zt_awb_model::kIlluminantD65, 7.0);
    ZtAwbSup& sup = h->sup;
    int32_t dx = 0, dy = 0;
    ZtAwbGetDetectXy(h.engine(), &dx, &dy);
    // Fix(0.05) is 3276.8, so 3275 lies just under the limit. Each ratio returns the temperature
    // of the detected point, not of the (0.40, 0.39) passed in.
    for (const int32_t ratio : {0, 1000, 3275}) {
        sup.mix_ratio = ratio;
        int32_t g[3] = {1, 2, 3}, m[9] = {};
        EXPECT_EQ(ZtAwbSupCorrectLed(&sup, g, m, Fix(0.40), Fix(0.39)), ZtAwbCalcCTemp(dx, dy)) << ratio;
        EXPECT_EQ(g[0], 1);  // nothing corrected
    }
    // Beyond 0.05 the gains move toward the flash point.
    sup.mix_ratio = Fix(0.5);
    sup.led_x = Fix(0.335);
    sup.led_y = Fix(0.378);
    int32_t g[3] = {0, 0, 0}, m[9] = {};
    ZtAwbSupCorrectLed(&sup, g, m, dx, dy);
    int32_t lx = 0, ly = 0;
    ZtAwbGetLightMixXy(h.engine(), &lx, &ly);
    // The mixed point moves from the detected x toward the flash x without passing it.
    EXPECT_GT(lx, dx);
    EXPECT_LE(lx, sup.led_x);
    EXPECT_GT(g[0], 0);
    uint32_t log[kZtAwbSupLogWords];
    ZtAwbSupGetLog(&sup, log);
    EXPECT_EQ(log[0], kZtAwbSupLogMagic);
    // Word 1 packs the detected x into its high half and the low 16 bits of y into its low half.
    // Word 8 holds the mix ratio as it was set.
    EXPECT_EQ(log[1], (static_cast<uint32_t>(dx) << 16) | static_cast<uint32_t>(dy & 0xFFFF));
    EXPECT_EQ(log[8], static_cast<uint32_t>(Fix(0.5)));
    EXPECT_EQ(log[4] >> 24, 1u);              // automatic
    EXPECT_EQ((log[4] >> 16) & 0xFF, 1u);     // outdoors
}

// --- tuning-set selection ---

struct Selection : testing::Test {
    void SetUp() override { AndroidLogClear(); }
    // Tearing down restores product 0, so a test that runs later starts from set 0 and not from
    // whatever this test selected.
    void TearDown() override { ZtAis_InitSetupProduct(0, 0, 0); AndroidLogClear(); }
    // Only AwbSp lines are returned, but every captured line, whatever its tag, is expected at
    // priority 3, the Android debug level.
    static std::vector<std::string> SpLines() {
        std::vector<std::string> out;
        for (const AndroidLogLine& l : AndroidLogLines()) {
            if (l.tag == "AwbSp") out.push_back(l.text);
            EXPECT_EQ(l.priority, 3);
        }
        return out;
    }
};

// Product 3 picks set 5 for both the preview (0) and movie (1) columns, and each choice prints one
// AwbSp line.
TEST_F(Selection, ProductThreeSelectsSetFiveUngated) {
    AndroidClearProperties();  // no log switch at all: the choice still prints
    ZtAis_InitSetupProduct(3, 0, 0);
    EXPECT_EQ(ZtAis_GetAwbSetupProduct(0), &gttZtAwbSetupProduct5);
    EXPECT_EQ(ZtAis_GetAwbSetupProduct(1), &gttZtAwbSetupProduct5);
    EXPECT_EQ(ZtAwbGetAwbIfSetupProduct(1), &gttAwbIfSetupProduct5);
    EXPECT_EQ(SpLines(), (std::vector<std::string>{"AwbSp[3]:Prv=5", "AwbSp[3]:Mov=5"}));
    EXPECT_EQ(gttZtAwbWrapTuning5.identifier, 0x05B2);
    EXPECT_EQ(gttAwbIfSetupProduct5.ctemp_correct, ZtAwbCTempCorrect5);
    ZtAis_InitSetupProduct(0, 0, 0);
    // Selecting product 0 again prints a new line, and the last of them names the movie column.
    EXPECT_EQ(SpLines().back(), "AwbSp[0]:Mov=0");
    EXPECT_EQ(ZtAis_GetAwbSetupProduct(1), &gttZtAwbSetupProduct0);
    EXPECT_EQ(gttZtAwbWrapTuning0.identifier, 178);
}

// With product 3, every calibration point, including INT32_MAX with INT32_MIN, leaves set 5 in
// both columns.
TEST_F(Selection, CalibrationPointsKeepCandidateZeroHere) {
    // A point near the reference, and one so far that every distance is at
    // least 9999.0 (and one that wraps): candidate 0 of the preview column.
    for (const auto& p : {std::pair<int32_t, int32_t>{Fix(0.53), Fix(0.69)}, {Fix(200.0), Fix(200.0)},
                          {INT32_MAX, INT32_MIN}}) {
        ZtAis_InitSetupProduct(3, p.first, p.second);
        EXPECT_EQ(ZtAis_GetAwbSetupProduct(0), &gttZtAwbSetupProduct5);
        EXPECT_EQ(ZtAis_GetAwbSetupProduct(1), &gttZtAwbSetupProduct5);
    }
    // Rows without a tuning set, and indices outside the table, take row 0.
    for (const int32_t product : {1, 2, 4, -1}) {
        ZtAis_InitSetupProduct(product, 0, 0);
        EXPECT_EQ(ZtAis_GetAwbSetupProduct(0), &gttZtAwbSetupProduct0) << product;
    }
}

// A mode of 5 and a mode of -3 both resolve to the preview entry of the selected product.
TEST_F(Selection, ModesAboveOneReadThePreviewEntry) {
    ZtAis_InitSetupProduct(3, 0, 0);
    EXPECT_EQ(ZtAwbGetAwbIfSetupProduct(5), &gttAwbIfSetupProduct5);
    EXPECT_EQ(ZtAis_GetAwbSetupProduct(-3), &gttZtAwbSetupProduct5);
    EXPECT_EQ(ZtAis_GetMcasSetupProduct(5), &gttZtMcasSetup5);
}

// Sets 0 and 5 must agree on every input. 7301 and 12000.9 come back as their whole part, while
// 7300, 5000 and 2000 are moved and 0 gives 2009.
TEST(ZtAwbTuningSets, CorrectionPolynomial) {
    const struct {
        double in;
        uint32_t out;
    } cases[] = {{7300, 7307}, {5000, 5295}, {2000, 1933}, {7301, 7301}, {12000.9, 12000}, {0.0, 2009}};
    for (const auto& c : cases) {
        EXPECT_EQ(ZtAwbCTempCorrect0(c.in), c.out) << c.in;
        EXPECT_EQ(ZtAwbCTempCorrect5(c.in), c.out) << c.in;
    }
    // NaN gives 0 and 1e12 saturates at UINT32_MAX, so out-of-range inputs are expected to clamp.
    EXPECT_EQ(ZtAwbCTempCorrect0(std::nan("")), 0u);
    EXPECT_EQ(ZtAwbCTempCorrect0(1e12), UINT32_MAX);
}

TEST(ZtAwbTuningSets, SetsHoldTheProductsValues) {
    const ZtAwbWrapTuning& t = gttZtAwbWrapTuning0;
    EXPECT_EQ(t.preset1[5].mode, 4);
    EXPECT_EQ(t.preset1[6].mode, 3);
    EXPECT_EQ(t.preset2[3].color_source, 1);
    int manual = 0;
    for (const ZtAwbWbModeEntry& e : t.preset2) manual += e.mode == 4;
    EXPECT_EQ(manual, 4);
    const AwbIfSetup& ifs = gttAwbIfSetupProduct0;
    // luma_weights is read as 4 rows of 31 words. Index 31 + 1 + 2 * 14 = 60 falls in row 1, and 3
    // * 31 + 2 + 2 * 6 = 107 falls in row 3.
    ASSERT_EQ(ifs.luma_weight_rows, 4u);
    EXPECT_EQ(ifs.luma_weights[0], Fix(-5.0));
    EXPECT_EQ(ifs.luma_weights[31 + 1 + 2 * 14], 192);   // row 1's last threshold
    EXPECT_EQ(ifs.luma_weights[3 * 31 + 2 + 2 * 6], Fix(0.8));
    EXPECT_EQ(ifs.dark_start_x, 0x55C2);
    EXPECT_EQ(ifs.face_off_frames, 30);
    EXPECT_EQ(ifs.light_ratio, gtZtAwbLightRatio);
    // Flash: the fifth indoor X table, the correction's defaults, no dual LED.
    EXPECT_EQ(gttZtAwbSetupProduct0.indoor_x_count, 5u);
    EXPECT_EQ(t.led_run_method, 4);
    EXPECT_EQ(t.led_cast_entry, 6u);
    EXPECT_EQ(t.led_th_bv, Fix(0.5));
    EXPECT_EQ(t.led_th_ratio, Fix(0.2));
    EXPECT_EQ(t.dual_led_table, nullptr);
    EXPECT_EQ(t.dual_led_count, 0u);
    EXPECT_EQ(t.dual_led_dark_bv, Fix(-7.0));
    EXPECT_EQ(t.dual_led_dark_index, 4);
    EXPECT_EQ(t.default_flash_xy[0], Fix(0.335));
    EXPECT_EQ(t.default_flash_xy[1], Fix(0.378));
    // The two interface sets are compared byte for byte from skip_frames to the end of the struct.
    // The bytes before skip_frames are not compared.
    EXPECT_EQ(std::memcmp(&gttAwbIfSetupProduct5.skip_frames, &ifs.skip_frames,
                          sizeof ifs - offsetof(AwbIfSetup, skip_frames)),
              0);
    // Set 5 is set 0 but for its identifier.
    ZtAwbWrapTuning five = gttZtAwbWrapTuning5;
    // Only the identifier is copied over, so any other difference between the sets fails the
    // memcmp.
    five.identifier = t.identifier;
    EXPECT_EQ(std::memcmp(&five, &t, sizeof t), 0);
    // The tracking ends are locus points of the model at their temperatures.
    for (const ZtAwbTrackingSet& s : t.outdoor_tracking) {
        // Integer division turns the 16.16 limits into whole kelvin before they go to the model.
        const zt_awb_model::Xy lo = zt_awb_model::Planck(s.low_limit / 65536);
        const zt_awb_model::Xy hi = zt_awb_model::Planck(s.high_limit / 65536);
        EXPECT_NEAR(Real(s.low_x), lo.x, 1e-5);
        EXPECT_NEAR(Real(s.low_y), lo.y, 1e-5);
        EXPECT_NEAR(Real(s.high_x), hi.x, 1e-5);
        EXPECT_NEAR(Real(s.high_y), hi.y, 1e-5);
    }
    // Only the first tracking_count entries of the table are checked.
    for (uint32_t i = 0; i < t.tracking_count; ++i) {
        const ZtAwbTrackingEntry& e = t.tracking[i];
        // Every end lies on the locus (its x gives its y).
        EXPECT_NEAR(Real(e.high_y), zt_awb_model::PlanckY(Real(e.high_x)), 2e-5);
        EXPECT_NEAR(Real(e.low_y), zt_awb_model::PlanckY(Real(e.low_x)), 2e-5);
        // No end cuts into the outdoor core (4000 to 10000 K), or a white
        // the map accepts would be moved onto the end.
        EXPECT_GE(Real(e.low_x), zt_awb_model::Planck(4000).x - 1e-5) << i;
        EXPECT_LE(Real(e.high_x), zt_awb_model::Planck(10000).x + 1e-5) << i;
    }
}

}  // namespace
