// The tuning sets of the white-balance library: for each phone variant the
// AWB tuning (ZtAwbSetupProduct with its ZtAwbWrapTuning), the interface
// tuning (AwbIfSetup) and the memory-colour tuning, and the exported table
// fttAwbSpSets that the selection picks them from. All read-only; values in
// 16.16 unless said.
#ifndef CAMERA_AWB_TUNING_ZT_AWB_SETUP_H
#define CAMERA_AWB_TUNING_ZT_AWB_SETUP_H

#include <cstddef>
#include <cstdint>

#include "zt_records.h"
#include "ztawb_export.h"

// One set of tracking ends of a map range (ZtAwbSetTrackingCTemp).
struct ZtAwbTrackingSet {
    int32_t low_x, low_y, low_limit, high_x, high_y, high_limit;
};

// One entry of the tracking table: the outdoor locus ends at a BV.
struct ZtAwbTrackingEntry {
    int32_t bv, high_x, high_y, low_x, low_y;
};

// A colour offset of the tuning: slot index, x, y, weight.
struct ZtAwbOffsetEntry {
    int32_t index, x, y, weight;
};

// Adjust colour matrix by BV: points B0 <= B1 <= B2 <= B3, then M0, M1, M2.
struct ZtAwbAdjustCcTable {
    int32_t bv[4];
    int32_t matrix[3][9];
};
static_assert(sizeof(ZtAwbAdjustCcTable) == 31 * 4, "ZtAwbAdjustCcTable");

// BV/CCT colour-matrix table: per entry a BV, then ten rows of
// {key = 10000 / CCT, nine matrix values} with keys falling row to row.
constexpr int kZtAwbBvCctRows = 10;
struct ZtAwbBvCctEntry {
    int32_t bv;
    int32_t row[kZtAwbBvCctRows][10];
};
static_assert(sizeof(ZtAwbBvCctEntry) == 101 * 4, "ZtAwbBvCctEntry");

// Post-preferred colour: a matrix and red, green, blue gain factors.
struct ZtAwbPostPreferredEntry {
    int32_t matrix[9];
    int32_t factor[3];
};

// One preferred-cast entry of the setup product: the two tables (count rows
// of {key, red, green, blue}) and their BV range.
struct ZtAwbPreferredCastEntry {
    uint32_t count;
    const int32_t* dark;
    const int32_t* bright;
    int32_t low_bv;
    int32_t high_bv;
};

constexpr int kZtAwbPresetTable1 = 19;
constexpr int kZtAwbPresetTable2 = 8;
constexpr int kZtAwbTrackingTableMax = 8;

// The wrap layer's tuning of one set. The identifier sits at byte 2 (its high
// byte is the set number); the rest in the order the wrap reads it.
struct ZtAwbWrapTuning {
    uint16_t format;
    uint16_t identifier;
    int32_t reference_rg, reference_bg;  // the set's reference calibration point
    uint8_t ideal_gain[2];               // per map range: 1 ideal gains
    uint8_t preferred_cast_mode[2];
    uint32_t ctemp_table_size;           // 4208: the long table kind
    int32_t bv_mode;
    int32_t manual_keeps_detection;
    int32_t normalize_after_cast;
    int32_t tracking_mode;
    int32_t map_ratio_mixing;
    int32_t bv_cct_matrix;
    int32_t start_range;
    int32_t t4, t3, t2, t1;
    int32_t start_xy[2][2];              // per map range: x, y
    int32_t bv_speed[2];
    int32_t xy_speed[2];
    int32_t cast_xy_speed[2];
    int32_t cast_gain_speed[2];
    int32_t host_xy_speed;
    int32_t outdoor_switch_high, outdoor_switch_low;
    int32_t outdoor_blend_high, outdoor_blend_low;
    int32_t indoor_cct[6];               // c1 .. c6, kelvin
    int32_t indoor_bv_split;
    ZtAwbTrackingSet outdoor_tracking[3];
    int32_t outdoor_tracking_bv[2];
    ZtAwbTrackingSet indoor_tracking[2];
    int32_t indoor_tracking_bv;
    ZtAwbWbModeEntry preset1[kZtAwbPresetTable1];
    ZtAwbWbModeEntry preset2[kZtAwbPresetTable2];
    // Per map range: six-entry set A, twelve-entry set A, six B, twelve B and
    // a pair nothing reads.
    const ZtAwbOffsetEntry* offsets[2][6];
    int32_t initial_indoor_index;
    int32_t dual_led_x_table;
    int32_t led_x_blend;
    uint32_t tracking_count;
    ZtAwbTrackingEntry tracking[kZtAwbTrackingTableMax];
    int32_t bv_hold[2];                  // o1, o2 of BV mode 2
    // The per-frame decision.
    uint8_t cast_hold;
    int32_t cast_hold_cct;               // kelvin
    int32_t gain_slew;
    uint32_t bv_cct_count;
    const ZtAwbBvCctEntry* bv_cct_table;
    const int32_t* led_matrix;
    uint32_t post_preferred_count;
    const ZtAwbPostPreferredEntry* post_preferred_table;
    // Adjust colour matrices: normal, normal in camera mode 2, LED, LED in
    // camera mode 2; per dual-LED index (none in these sets).
    const ZtAwbAdjustCcTable* adjust_cc[4];
    const ZtAwbAdjustCcTable* const* adjust_cc_dual_led;
    // Golden module's white points as r/g, b/g: daylight and illuminant A.
    int32_t reference_daylight[2];
    int32_t reference_a[2];
    int32_t default_flash_xy[2];
    int32_t flash_offset[2];
    int32_t flash_clamp;
    // Flash correction: run method (0 to 4), the preferred-cast entry of
    // methods 1 to 3, the BV and mix-ratio thresholds of methods 2 and 3.
    uint8_t led_run_method;
    uint32_t led_cast_entry;
    int32_t led_th_bv;
    int32_t led_th_ratio;
    // Dual LED: entries of nine words (colour-temperature key first, ascending;
    // the main LED's temperature sixth) and their count, the dark BV and the
    // index taken below it; the count of per-index adjust matrices.
    const int32_t* dual_led_table;
    uint32_t dual_led_count;
    int32_t dual_led_dark_bv;
    int32_t dual_led_dark_index;
    uint32_t adjust_cc_dual_led_count;
    // Face correction: ramps {low, high} and limits.
    int32_t face_white_fraction[2];      // white blocks as a share of the valid blocks
    int32_t face_base[2];                // per map range: weight at w1 = 0
    int32_t face_slope[2];               // per map range: weight added at w1 = 1
    int32_t face_detect_offset[2];       // detected x beyond the face x
    int32_t face_background_distance[2]; // squared, scaled distances (x 256 per value)
    int32_t face_white_distance[2];
    int32_t face_ctemp[2];               // kelvin
    int32_t face_ctemp_factor[2];
    int32_t face_max_mix;
    const int32_t* face_parameters;      // k1, c1, k2, c2
    uint8_t scene_rules[12];
};
static_assert(offsetof(ZtAwbWrapTuning, identifier) == 2, "the identifier sits at byte 2");

// The AWB tuning of one set (125 words on the 32-bit target).
struct ZtAwbSetupProduct {
    const int32_t* rgb_to_xyz;
    uint32_t indoor_x_count;             // 4; 5 with a single-LED table, 9 with dual-LED tables
    const int32_t* indoor_x_tables;      // 40 weights each
    int32_t outdoor_x_mode;              // 2 switch, 3 blend
    const int32_t* outdoor_x_tables;
    const void* ctemp_table[2];          // uint16_t pairs of the long kind, else uint8_t pairs
    const uint8_t* white_map[2];
    const uint8_t* extend_map[2];
    const int32_t* source_a;
    uint32_t source_a_count;
    const int32_t* source_b;
    uint32_t source_b_count;
    int32_t unread[4];
    ZtAwbPreferredCastEntry preferred_cast[9];
    int32_t zero[60];
    const ZtAwbWrapTuning* tuning;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZtAwbSetupProduct) == 500 && offsetof(ZtAwbSetupProduct, preferred_cast) == 76 &&
                  offsetof(ZtAwbSetupProduct, tuning) == 496,
              "ZtAwbSetupProduct on the 32-bit target");
#endif

// Colour-temperature correction of the published temperature (kelvin).
using ZtAwbCTempCorrectFunc = uint32_t (*)(double kelvin);

// The interface tuning of one set (136 bytes on the 32-bit target).
struct AwbIfSetup {
    ZtAwbCTempCorrectFunc ctemp_correct;
    uint32_t skip_frames;
    uint8_t bright_level;
    uint8_t startup_frames;
    uint8_t startup_level;
    uint8_t initial_gate;
    uint8_t gate_floor;
    int32_t dark_bv;
    int32_t valid_block_ratio;
    int32_t dark_start_x, dark_start_y;
    uint16_t startup_filter;
    uint8_t startup_filter_begin, startup_filter_end;
    int32_t dark_start_bv;
    uint32_t dark_start_frames;
    int32_t flash_mix_min, flash_mix_max;
    uint32_t block_averaging;
    int32_t super_high_ctemp;
    int32_t super_high_map_in;
    int32_t super_high_x;
    int32_t super_high_target_x, super_high_target_y;
    uint32_t block_decimation;
    uint32_t led_log_clear_frame;
    int32_t unread[3];
    int32_t line_adjust_mode;
    const int32_t* light_ratio;          // null: the sensitivity ratio
    uint8_t luma_weighting;
    const int32_t* luma_weights;         // rows of {BV, 15 x {threshold, weight}}
    uint32_t luma_weight_rows;
    uint8_t startup_softening;
    uint8_t shade_green;
    int32_t face_switch;
    uint32_t face_min_blocks;
    uint16_t face_establish_frames, face_clear_frames;
    uint16_t face_on_frames, face_off_frames;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(AwbIfSetup) == 136 && offsetof(AwbIfSetup, dark_bv) == 16 &&
                  offsetof(AwbIfSetup, line_adjust_mode) == 96 && offsetof(AwbIfSetup, face_switch) == 120,
              "AwbIfSetup on the 32-bit target");
#endif

// The memory-colour tuning's brightness points (seven 32-bit words).
struct ZtMcasBvRecord {
    int32_t identifier;
    int32_t unread;
    int32_t interpolate;  // 1: blend blocks 0 and 1 between BV0 and BV1
    int32_t bv[4];        // BV0 <= BV1 <= BV2 <= BV3
};
static_assert(sizeof(ZtMcasBvRecord) == 28, "ZtMcasBvRecord");

// The memory-colour tuning of one set: its BV record and four parameter
// blocks (dark, middle, bright, face).
constexpr uint32_t kZtMcasBlocks = 4;
struct ZtMcasSetup {
    const ZtMcasBvRecord* bv;
    uint32_t block_count;
    const ZtMcasParams* blocks;
};

// One candidate of the tuning-set table.
struct ZtAwbSpSet {
    const ZtAwbSetupProduct* awb;
    const AwbIfSetup* interface;
    const ZtMcasSetup* mcas;
};

// 4 product rows x 2 camera modes (preview, movie) x 3 candidates.
constexpr int kZtAwbSpProducts = 4;
constexpr int kZtAwbSpCandidates = 3;
extern "C" ZTAWB_EXPORT const ZtAwbSpSet fttAwbSpSets[kZtAwbSpProducts][2][kZtAwbSpCandidates];
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(fttAwbSpSets) == 288, "fttAwbSpSets on the 32-bit target");
#endif

// Tuning sets 0 and 5.
extern const ZtAwbSetupProduct gttZtAwbSetupProduct0;
extern const ZtAwbSetupProduct gttZtAwbSetupProduct5;
extern const AwbIfSetup gttAwbIfSetupProduct0;
extern const AwbIfSetup gttAwbIfSetupProduct5;
extern const ZtAwbWrapTuning gttZtAwbWrapTuning0;
extern const ZtAwbWrapTuning gttZtAwbWrapTuning5;
extern const ZtMcasSetup gttZtMcasSetup0;
extern const ZtMcasSetup gttZtMcasSetup5;

// The colour-temperature corrections of sets 0 and 5 (the same polynomial).
uint32_t ZtAwbCTempCorrect0(double kelvin);
uint32_t ZtAwbCTempCorrect5(double kelvin);

#endif
