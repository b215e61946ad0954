// The product's tuning sets 0 and 5 and the table they are selected from.
//
// The switches, thresholds, speeds, start points, presets, colour offsets,
// adjust matrices, the flash matrix and interface values are the product's
// own; the light-ratio data are generated. The rest is
// made for this product from the tuning model (zt_awb_tuning_model.h):
// - tracking ends: points of the Planckian locus (the model's cubic) at the
//   temperatures named beside them; outdoors the ends narrow from the outdoor
//   core (2800 to 10000 K) toward daylight as the scene gets brighter, the
//   warm end to 4000 K by BV 12.5;
// - the BV/CCT matrix table: identity from BV 3.5 up, a mild desaturation
//   toward the linear-sRGB luma below (to 0.85 at BV -5), the same at every
//   temperature;
// - the post-preferred table: identity matrices, levels -4 to +4 with red
//   and blue factors 1 + 0.02 level and 1 - 0.02 level (warmer upward);
// - the setup product: four indoor X tables and the flash frame's, three
//   outdoor X tables of the generated tuning, outdoor mode 3 (blend), the generated preferred-cast
//   entries over the model's BV ranges;
// - the face correction: the generated face parameters.
// Set 5 is set 0 with its own identifier and correction function.
#include "zt_awb_setup.h"

#include "zt_awb_tuning.h"
#include "zt_awb_tuning_model.h"
#include "zt_mcas_tuning.h"

namespace {

constexpr int32_t F(double v) { return static_cast<int32_t>(v * 65536.0 + (v >= 0.0 ? 0.5 : -0.5)); }
constexpr uint16_t U(double v) { return static_cast<uint16_t>(v * 65536.0 + 0.5); }
constexpr int32_t K(int32_t kelvin) { return kelvin * 65536; }
constexpr int32_t kOne = 65536;

// Colour offsets {slot, x, y, weight}. Six-entry sets: white-map plane C
// (white, "192", "128"), then plane A; twelve-entry sets: extended planes D,
// B, A, C, each "192", "128", white.
constexpr ZtAwbOffsetEntry kOffsetA6[6] = {
    {3, F(-0.018), F(-0.003), F(0.30)}, {1, F(-0.030), F(0.000), F(0.20)}, {2, F(-0.045), F(0.002), F(0.15)},
    {12, F(-0.013), F(-0.052), F(0.30)}, {4, F(-0.018), F(-0.072), F(0.25)}, {8, F(-0.023), F(-0.092), F(0.15)}};
constexpr ZtAwbOffsetEntry kOffsetB6[6] = {
    {3, F(-0.008), F(-0.001), F(0.50)}, {1, F(-0.030), F(0.000), F(0.30)}, {2, F(-0.045), F(0.002), F(0.25)},
    {12, F(0.003), F(-0.040), F(0.30)}, {4, F(0.003), F(-0.053), F(0.25)}, {8, F(0.003), F(-0.071), F(0.15)}};
constexpr ZtAwbOffsetEntry kOffsetOA6[6] = {
    {3, F(-0.012), F(-0.010), F(0.30)}, {1, F(-0.021), F(-0.015), F(0.25)}, {2, F(-0.037), F(-0.026), F(0.20)},
    {12, F(-0.032), F(-0.077), F(0.30)}, {4, F(-0.041), F(-0.102), F(0.20)}, {8, F(-0.050), F(-0.132), F(0.15)}};
constexpr ZtAwbOffsetEntry kOffsetXA12[12] = {
    {1, F(-0.063), F(-0.009), F(0.15)}, {2, F(-0.014), F(-0.002), F(0.40)}, {3, F(-0.012), F(-0.017), F(0.50)},
    {5, 0, 0, F(0.70)},                 {6, F(-0.008), F(-0.003), F(0.70)}, {7, 0, 0, F(0.70)},
    {9, F(-0.026), F(-0.004), F(0.30)}, {10, F(-0.075), F(-0.033), F(0.15)}, {11, F(-0.039), F(-0.005), F(0.30)},
    {13, F(-0.028), F(-0.018), F(0.25)}, {14, F(-0.045), F(-0.034), F(0.20)}, {15, F(-0.018), F(-0.009), F(0.30)}};
constexpr ZtAwbOffsetEntry kOffsetXB12[12] = {
    {1, 0, 0, kOne},                    {2, 0, 0, kOne},                     {3, F(0.005), F(-0.016), F(0.50)},
    {5, F(-0.018), F(-0.027), F(0.50)}, {6, 0, 0, kOne},                     {7, 0, 0, F(0.50)},
    {9, 0, 0, kOne},                    {10, 0, 0, kOne},                    {11, F(-0.005), F(0.015), F(0.30)},
    {13, F(-0.024), F(-0.008), F(0.25)}, {14, F(-0.028), F(-0.010), F(0.15)}, {15, F(-0.012), F(-0.003), F(0.30)}};
constexpr ZtAwbOffsetEntry kOffsetOXA12[12] = {
    {1, F(0.002), F(0.022), F(0.30)},   {2, F(-0.056), F(-0.010), F(0.20)}, {3, F(-0.018), F(0.014), F(0.30)},
    {5, F(0.024), F(0.023), F(0.25)},   {6, F(-0.058), F(0.007), F(0.25)},  {7, F(0.016), F(0.016), F(0.30)},
    {9, F(0.017), F(-0.008), F(0.30)},  {10, F(-0.043), F(-0.008), F(0.25)}, {11, F(0.003), F(-0.023), F(0.30)},
    {13, F(-0.055), F(-0.092), F(0.20)}, {14, F(-0.067), F(-0.121), F(0.15)}, {15, F(-0.043), F(-0.066), F(0.30)}};

#define ZT_IDENTITY {kOne, 0, 0, 0, kOne, 0, 0, 0, kOne}

// Adjust matrices by BV: identity throughout.
constexpr ZtAwbAdjustCcTable kAdjustCcNormal = {{F(-3.0), F(-2.5), F(7.5), F(8.0)},
                                                {ZT_IDENTITY, ZT_IDENTITY, ZT_IDENTITY}};

// Desaturation toward luma by s: I s + L (1 - s), L's rows the luma weights.
constexpr int32_t Desat(double s, int row, int column) {
    const double luma[3] = {0.2126, 0.7152, 0.0722};
    return F((row == column ? s : 0.0) + luma[column] * (1.0 - s));
}

constexpr int32_t kBvCctKelvin[kZtAwbBvCctRows] = {2600, 3000, 3500, 4000, 4500, 5000, 5500, 6500, 7000, 8000};

// Adjust matrices of flash frames by BV: a mild desaturation toward luma in
// the dark (noisy flash frames), identity from BV -2.5 up.
constexpr ZtAwbAdjustCcTable kAdjustCcLed = {
    {F(-3.0), F(-2.5), F(7.5), F(8.0)},
    {{Desat(0.9, 0, 0), Desat(0.9, 0, 1), Desat(0.9, 0, 2), Desat(0.9, 1, 0), Desat(0.9, 1, 1), Desat(0.9, 1, 2),
      Desat(0.9, 2, 0), Desat(0.9, 2, 1), Desat(0.9, 2, 2)},
     {kOne, 0, 0, 0, kOne, 0, 0, 0, kOne},
     {kOne, 0, 0, 0, kOne, 0, 0, 0, kOne}}};

// The colour matrix of flash light, mixed by the flash share over the
// brightness/temperature matrix: the flash lights the scene brightly, so no
// desaturation.
constexpr int32_t kLedMatrix[9] = {kOne, 0, 0, 0, kOne, 0, 0, 0, kOne};

constexpr ZtAwbBvCctEntry BvCctEntry(double bv, double s) {
    ZtAwbBvCctEntry e{};
    e.bv = F(bv);
    for (int r = 0; r < kZtAwbBvCctRows; ++r) {
        e.row[r][0] = F(10000.0 / kBvCctKelvin[r]);
        for (int i = 0; i < 9; ++i) e.row[r][1 + i] = Desat(s, i / 3, i % 3);
    }
    return e;
}

constexpr ZtAwbBvCctEntry kBvCct[7] = {BvCctEntry(-5.0, 0.85), BvCctEntry(-3.0, 0.90), BvCctEntry(-0.5, 0.95),
                                       BvCctEntry(3.5, 1.0),   BvCctEntry(5.0, 1.0),   BvCctEntry(8.0, 1.0),
                                       BvCctEntry(11.0, 1.0)};

constexpr ZtAwbPostPreferredEntry PostPreferred(int level) {
    return {ZT_IDENTITY, {F(1.0 + 0.02 * level), kOne, F(1.0 - 0.02 * level)}};
}
constexpr ZtAwbPostPreferredEntry kPostPreferred[9] = {PostPreferred(-4), PostPreferred(-3), PostPreferred(-2),
                                                       PostPreferred(-1), PostPreferred(0),  PostPreferred(1),
                                                       PostPreferred(2),  PostPreferred(3),  PostPreferred(4)};

#undef ZT_IDENTITY

// Locus points of the tuning model (x, y in 16.16) at the named temperatures.
constexpr int32_t kLocus2000[2] = {34531, 27084};
constexpr int32_t kLocus2800[2] = {29580, 26785};
constexpr int32_t kLocus3100[2] = {28162, 26325};
constexpr int32_t kLocus3500[2] = {26564, 25615};
constexpr int32_t kLocus3800[2] = {25546, 25059};
constexpr int32_t kLocus4000[2] = {24938, 24690};
constexpr int32_t kLocus10000[2] = {18396, 18894};
constexpr int32_t kLocus10500[2] = {18225, 18691};
constexpr int32_t kLocus11000[2] = {18073, 18507};
constexpr int32_t kLocus12000[2] = {17814, 18190};

constexpr ZtAwbTrackingSet Track(const int32_t* low, int32_t low_k, const int32_t* high, int32_t high_k) {
    return {low[0], low[1], K(low_k), high[0], high[1], K(high_k)};
}

constexpr ZtAwbWbModeEntry Auto() { return {0, 0, 0, 0, 0}; }
constexpr ZtAwbWbModeEntry Manual(int16_t source, double x, double y) { return {4, 0, source, U(x), U(y)}; }

constexpr ZtAwbWrapTuning MakeWrapTuning(uint16_t identifier) {
    ZtAwbWrapTuning t{};
    t.format = 0;
    t.identifier = identifier;
    t.reference_rg = F(0.52730);
    t.reference_bg = F(0.69339);
    t.ideal_gain[0] = t.ideal_gain[1] = 1;
    t.preferred_cast_mode[0] = t.preferred_cast_mode[1] = 2;
    t.ctemp_table_size = 4208;
    t.bv_mode = 2;
    t.manual_keeps_detection = 0;
    t.normalize_after_cast = 1;
    t.tracking_mode = 2;
    t.map_ratio_mixing = 1;
    t.bv_cct_matrix = 1;
    t.start_range = 1;
    t.t4 = F(5.5);
    t.t3 = F(4.0);
    t.t2 = F(3.8);
    t.t1 = F(-9999.0);
    for (auto& xy : t.start_xy) {
        xy[0] = F(0.34);
        xy[1] = F(0.364);
    }
    t.bv_speed[0] = F(20.0);
    t.bv_speed[1] = F(1.0);
    t.xy_speed[0] = F(20.0);
    t.xy_speed[1] = F(1.2);
    t.cast_xy_speed[0] = t.cast_gain_speed[0] = F(30.0);
    t.cast_xy_speed[1] = t.cast_gain_speed[1] = F(0.5);
    t.host_xy_speed = 0;
    t.outdoor_switch_high = F(7.0);
    t.outdoor_switch_low = F(6.6);
    t.outdoor_blend_high = F(9.6);
    t.outdoor_blend_low = F(9.2);
    const int32_t cct[6] = {5800, 5600, 4500, 4350, 3700, 3200};
    for (int i = 0; i < 6; ++i) t.indoor_cct[i] = K(cct[i]);
    t.indoor_bv_split = F(-1.0);
    t.outdoor_tracking[0] = Track(kLocus4000, 4000, kLocus10500, 10500);
    t.outdoor_tracking[1] = Track(kLocus3800, 3800, kLocus11000, 11000);
    t.outdoor_tracking[2] = Track(kLocus3500, 3500, kLocus12000, 12000);
    t.outdoor_tracking_bv[0] = F(6.3);
    t.outdoor_tracking_bv[1] = F(4.8);
    t.indoor_tracking[0] = Track(kLocus2000, 2000, kLocus12000, 12000);
    t.indoor_tracking[1] = Track(kLocus2000, 2000, kLocus10500, 10500);
    t.indoor_tracking_bv = F(-5.0);
    for (auto& e : t.preset1) e = Auto();
    for (auto& e : t.preset2) e = Auto();
    t.preset1[5] = Manual(0, 0.27, 0.293);
    t.preset1[6] = {3, 0, 0, 0, 0};
    t.preset2[2] = Manual(1, 0.382, 0.393);
    t.preset2[3] = Manual(1, 0.445, 0.408);
    t.preset2[5] = Manual(1, 0.348, 0.359);
    t.preset2[6] = Manual(1, 0.311, 0.334);
    t.offsets[0][0] = kOffsetA6;
    t.offsets[0][1] = kOffsetXA12;
    t.offsets[0][2] = kOffsetB6;
    t.offsets[0][3] = kOffsetXB12;
    // Range 1 reads only its A sets.
    t.offsets[1][0] = t.offsets[1][2] = kOffsetOA6;
    t.offsets[1][1] = t.offsets[1][3] = kOffsetOXA12;
    t.initial_indoor_index = 1;
    t.dual_led_x_table = 0;
    t.led_x_blend = 0;
    t.tracking_count = 4;
    // The warm end rises evenly in reciprocal temperature (about 15 mired per
    // BV) from the outdoor core's warm end at the outdoor threshold to 4000 K
    // past the brightest scenes: a warm white moves onto the end gradually as
    // the light gets brighter, never by a jump.
    t.tracking[0] = {F(5.5), kLocus11000[0], kLocus11000[1], kLocus2800[0], kLocus2800[1]};
    t.tracking[1] = {F(7.7), kLocus10500[0], kLocus10500[1], kLocus3100[0], kLocus3100[1]};
    t.tracking[2] = {F(10.1), kLocus10000[0], kLocus10000[1], kLocus3500[0], kLocus3500[1]};
    t.tracking[3] = {F(12.5), kLocus10000[0], kLocus10000[1], kLocus4000[0], kLocus4000[1]};
    t.bv_hold[0] = t.bv_hold[1] = F(1.5);
    t.cast_hold = 1;
    t.cast_hold_cct = K(9000);
    t.gain_slew = 5242;  // 0.08
    t.bv_cct_count = 7;
    t.bv_cct_table = kBvCct;
    t.led_matrix = kLedMatrix;
    t.post_preferred_count = 9;
    t.post_preferred_table = kPostPreferred;
    t.adjust_cc[0] = t.adjust_cc[1] = &kAdjustCcNormal;
    t.adjust_cc[2] = t.adjust_cc[3] = &kAdjustCcLed;
    t.adjust_cc_dual_led = nullptr;
    t.adjust_cc_dual_led_count = 0;
    t.reference_daylight[0] = F(0.5273);
    t.reference_daylight[1] = F(0.6934);
    t.reference_a[0] = F(0.7979);
    t.reference_a[1] = F(0.3701);
    t.default_flash_xy[0] = F(0.335);
    t.default_flash_xy[1] = F(0.378);
    t.flash_offset[0] = F(0.011);
    t.flash_offset[1] = F(0.009);
    t.flash_clamp = F(0.01);
    t.led_run_method = 4;
    t.led_cast_entry = 6;
    t.led_th_bv = F(0.5);
    t.led_th_ratio = F(0.2);
    // No dual LED on this product.
    t.dual_led_table = nullptr;
    t.dual_led_count = 0;
    t.dual_led_dark_bv = F(-7.0);
    t.dual_led_dark_index = 4;
    t.face_white_fraction[0] = F(0.2);
    t.face_white_fraction[1] = F(0.8);
    t.face_base[0] = F(0.3);
    t.face_base[1] = 0;
    t.face_slope[0] = F(0.3);
    t.face_slope[1] = F(0.4);
    t.face_detect_offset[0] = F(0.005);
    t.face_detect_offset[1] = F(0.02);
    t.face_background_distance[0] = F(1.18);
    t.face_background_distance[1] = F(13.1);
    t.face_white_distance[0] = F(52.4);
    t.face_white_distance[1] = F(118.0);
    t.face_ctemp[0] = K(2500);
    t.face_ctemp[1] = K(3000);
    t.face_ctemp_factor[0] = F(0.3);
    t.face_ctemp_factor[1] = kOne;
    t.face_max_mix = kOne / 2;
    t.face_parameters = gtZtAwbFaceParameter;
    const uint8_t rules[12] = {1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0};
    for (int i = 0; i < 12; ++i) t.scene_rules[i] = rules[i];
    return t;
}

constexpr ZtAwbSetupProduct MakeSetupProduct(const ZtAwbWrapTuning* tuning) {
    ZtAwbSetupProduct p{};
    p.rgb_to_xyz = gtZtAwbRgb2XyzMatrix;
    p.indoor_x_count = 5;  // the fifth table for flash frames
    p.indoor_x_tables = gtZtAwbXCoordinateIndoor;
    p.outdoor_x_mode = 3;
    p.outdoor_x_tables = gtZtAwbXCoordinateOutdoor;
    p.ctemp_table[0] = p.ctemp_table[1] = guiZtAwbCTempTblLong;
    p.white_map[0] = guiZtAwbWhiteMap0;
    p.white_map[1] = guiZtAwbWhiteMap1;
    p.extend_map[0] = guiZtAwbExtendMap0;
    p.extend_map[1] = guiZtAwbExtendMap1;
    p.source_a = gtZtAwbColorSourceA;
    p.source_a_count = 15;
    p.source_b = gtZtAwbColorSourceB;
    p.source_b_count = 15;
    for (int e = 0; e < 9; ++e) {
        const double* bv = zt_awb_model::kPreferredCastBv[e];
        p.preferred_cast[e] = {zt_awb_model::kPreferredCastRows, gtZtAwbPreferredCast + 128 * e,
                               gtZtAwbPreferredCast + 128 * e + 64, F(bv[0]), F(bv[1])};
    }
    p.tuning = tuning;
    return p;
}

// Luma weights: per row a BV, then 15 pairs {threshold, weight} over the
// block's level, the same thresholds in every row.
constexpr int kLumaRows = 4;
constexpr int kLumaBands = 15;
constexpr int32_t kLumaThreshold[kLumaBands] = {2, 4, 6, 8, 16, 24, 32, 48, 64, 96, 128, 144, 160, 176, 192};
constexpr double kLumaBv[kLumaRows] = {-5.0, 0.0, 5.0, 10.0};
constexpr double kLumaWeight[kLumaRows][kLumaBands] = {
    {0.05, 0.1, 0.2, 0.5, 0.7, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.9, 0.6, 0.3},
    {0.1, 0.15, 0.4, 0.6, 0.7, 0.9, 1.0, 1.0, 1.0, 1.0, 1.0, 0.8, 0.7, 0.6, 0.3},
    {0.1, 0.2, 0.4, 0.5, 0.6, 0.9, 1.0, 1.0, 1.0, 1.0, 1.0, 0.8, 0.7, 0.6, 0.3},
    {0.1, 0.2, 0.4, 0.5, 0.6, 0.7, 0.8, 1.0, 1.0, 1.0, 1.0, 0.9, 0.8, 0.6, 0.3}};

struct LumaTable {
    int32_t v[kLumaRows][1 + 2 * kLumaBands];
};
constexpr LumaTable MakeLumaTable() {
    LumaTable t{};
    for (int r = 0; r < kLumaRows; ++r) {
        t.v[r][0] = F(kLumaBv[r]);
        for (int b = 0; b < kLumaBands; ++b) {
            t.v[r][1 + 2 * b] = kLumaThreshold[b];
            t.v[r][2 + 2 * b] = F(kLumaWeight[r][b]);
        }
    }
    return t;
}
constexpr LumaTable kLumaTable = MakeLumaTable();

constexpr AwbIfSetup MakeIfSetup(ZtAwbCTempCorrectFunc correct) {
    AwbIfSetup s{};
    s.ctemp_correct = correct;
    s.skip_frames = 0;
    s.bright_level = 1;
    s.startup_frames = 10;
    s.startup_level = 1;
    s.initial_gate = 1;
    s.gate_floor = 1;
    s.dark_bv = F(-0.5);
    s.valid_block_ratio = F(0.2);
    s.dark_start_x = 0x55C2;
    s.dark_start_y = 0x60C4;
    s.startup_filter = 1;
    s.startup_filter_begin = 0;
    s.startup_filter_end = 4;
    s.dark_start_bv = F(-4.0);
    s.dark_start_frames = 0;
    s.flash_mix_min = 0;
    s.flash_mix_max = kOne;
    s.block_averaging = 0;
    s.super_high_ctemp = K(20000);
    s.super_high_map_in = 0x1EB8;
    s.super_high_x = 0x42D0;
    s.super_high_target_x = 0x428F;
    s.super_high_target_y = 0x4A3D;
    s.block_decimation = 0;
    s.led_log_clear_frame = 60;
    s.unread[0] = F(0.3);
    s.unread[1] = F(0.1);
    s.unread[2] = F(5.0);
    s.line_adjust_mode = 1;
    s.light_ratio = gtZtAwbLightRatio;
    s.luma_weighting = 1;
    s.luma_weights = kLumaTable.v[0];
    s.luma_weight_rows = kLumaRows;
    s.startup_softening = 1;
    s.shade_green = 1;
    s.face_switch = 1;
    s.face_min_blocks = 16;
    s.face_establish_frames = 5;
    s.face_clear_frames = 30;
    s.face_on_frames = 5;
    s.face_off_frames = 30;
    return s;
}

// The correction of the published colour temperature: a cubic in T / 100 up
// to 7300 K, the temperature itself above.
// Converted as the 32-bit target's unsigned conversion does: truncation, NaN
// and negative values to 0, values beyond the range to its end.
uint32_t SaturateToUint32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

uint32_t CorrectCTemp(double kelvin) {
    if (kelvin > 7300.0) return SaturateToUint32(kelvin);
    const double t = kelvin / 100.0;
    const double t2 = t * t;
    return SaturateToUint32((((t2 * t) * -0.0381 + t2 * 4.9848) + t * -88.285 + 2009.3) + 0.5);
}

}  // namespace

uint32_t ZtAwbCTempCorrect0(double kelvin) { return CorrectCTemp(kelvin); }
uint32_t ZtAwbCTempCorrect5(double kelvin) { return CorrectCTemp(kelvin); }

constexpr ZtAwbWrapTuning gttZtAwbWrapTuning0 = MakeWrapTuning(178);
constexpr ZtAwbWrapTuning gttZtAwbWrapTuning5 = MakeWrapTuning(0x0500 | 178);
constexpr ZtAwbSetupProduct gttZtAwbSetupProduct0 = MakeSetupProduct(&gttZtAwbWrapTuning0);
constexpr ZtAwbSetupProduct gttZtAwbSetupProduct5 = MakeSetupProduct(&gttZtAwbWrapTuning5);
const AwbIfSetup gttAwbIfSetupProduct0 = MakeIfSetup(ZtAwbCTempCorrect0);
const AwbIfSetup gttAwbIfSetupProduct5 = MakeIfSetup(ZtAwbCTempCorrect5);

// The memory-colour tunings: each set's BV record with the four blocks.
const ZtMcasSetup gttZtMcasSetup0 = {&gttZtMcasBv0, kZtMcasBlocks, gttZtMcasParams};
const ZtMcasSetup gttZtMcasSetup5 = {&gttZtMcasBv5, kZtMcasBlocks, gttZtMcasParams};

// Product 0 and product 3, preview candidate 0.
const ZtAwbSpSet fttAwbSpSets[kZtAwbSpProducts][2][kZtAwbSpCandidates] = {
    {{{&gttZtAwbSetupProduct0, &gttAwbIfSetupProduct0, &gttZtMcasSetup0}, {}, {}}, {}},
    {},
    {},
    {{{&gttZtAwbSetupProduct5, &gttAwbIfSetupProduct5, &gttZtMcasSetup5}, {}, {}}, {}},
};
