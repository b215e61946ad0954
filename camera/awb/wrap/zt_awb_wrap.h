// The wrap layer: binds the core engine to one tuning set, turns the host's
// per-frame record into engine settings (ZtAwbWrapUpdate) and makes the
// frame's decision (ZtAwbWrapMain): manual or automatic white point, range
// mixing, scene corrections, the brightness/temperature colour matrix, gain
// slew and post-preferred colour. One ZtAwbWrapState per handle; nothing here
// is shared between handles but the tuning-set selection.
#ifndef CAMERA_AWB_ZT_AWB_WRAP_H
#define CAMERA_AWB_ZT_AWB_WRAP_H

#include <cstdint>

#include "zt_awb_setup.h"
#include "zt_records.h"
#include "zt_awb_engine.h"
#include "zt_awb_sup.h"
#include "zt_lpf_blend.h"

constexpr int kZtAwbXTableWeights = 40;
constexpr int kZtAwbOutdoorXTables = 3;
constexpr int kZtAwbNormalIndoorXTables = 4;
constexpr int kZtAwbDualLedHistory = 3;

// The X-coordinate weights in force: the two tables of a blend and its
// weight, the weights themselves and the normal copy kept for LED blending.
struct ZtAwbXTableRecord {
    uint32_t index_a;
    uint32_t index_b;
    int32_t weight;
    int32_t current[kZtAwbXTableWeights];
    int32_t normal[kZtAwbXTableWeights];
};

struct ZtAwbWrapState {
    int32_t instance;
    const ZtAwbWbModeEntry* mode_entry;
    int32_t active_mode;
    int32_t outdoor_x_index;
    int32_t indoor_x_index;
    int32_t last_x, last_y;
    int32_t cast_x, cast_y;
    int32_t bv_lpf_mode;
    int32_t xy_lpf_mode;
    ZtAwbWbModeEntry own_entry;
    // Line adjustment and the flash colour (set by the module calibration).
    int32_t line_mode;
    int32_t reference_daylight[2];  // rg, bg
    int32_t reference_a[2];
    int32_t module_daylight[2];
    int32_t module_a[2];
    int32_t led_calibration_mode;
    int32_t led_rg, led_bg;
    int32_t flash_x, flash_y;
    // The line adjustment's work record and results: pre-gains, forward and
    // inverse line matrices (identity unless a two-point adjustment
    // succeeded), and whether the last one succeeded.
    ZtLineAdjWork line_work;
    int32_t line_gains[3];
    int32_t line_forward[9];
    int32_t line_inverse[9];
    int32_t line_ok;
    ZtAwbEngine* engine;
    const ZtAwbSetupProduct* setup;
    ZtAwbSup sup;
    int32_t special_flash;          // 0, 1 or 2
    ZtUtilLpf cast_x_lpf;
    ZtUtilLpf cast_y_lpf;
    ZtUtilLpf cast_gain_lpf;
    int32_t camera_mode;
    int32_t led_ctrl;
    uint8_t post_preferred_mode;    // 0xFF none
    ZtAwbXTableRecord x_table;
    int32_t backup[4];              // current x, y and cast x, y at backup
    int32_t cast_ratio[3];
    // The last flash correction, for the log.
    int32_t flash_bv;
    int32_t flash_ratio;
    int32_t flash_factor[3];
    int32_t flash_method;
    int32_t flash_gains[3];
    int32_t flash_matrix[9];
    int32_t flash_detect_x, flash_detect_y;
    int32_t flash_current_x, flash_current_y;
    int32_t manual_ran;
    int32_t lpf_all_mode;
    int32_t flash_frame;
    // Dual LED.
    uint8_t dual_active;
    uint8_t dual_forced;
    int32_t dual_forced_index;
    int32_t dual_saved_index;
    int32_t dual_index;
    int32_t dual_saved_x, dual_saved_y;
    int32_t dual_entry[9];
    int32_t dual_bv_history[kZtAwbDualLedHistory];   // newest first
    uint32_t dual_xy_history[kZtAwbDualLedHistory];  // x << 16 | y
    uint8_t dual_index_history[kZtAwbDualLedHistory];
    int32_t dual_bv_log[4];                          // the histories' log copies
    uint32_t dual_xy_log[4];
    uint8_t dual_index_log[4];
    // Statistics geometry and the frame's valid blocks (Part of the driver).
    uint16_t block_columns, block_rows, block_width, block_height;
    uint32_t valid_blocks;
    // Faces.
    int32_t face_established;
    int32_t face_count;
    int32_t face_x, face_y;
    int32_t background_x, background_y;
    int32_t face_white_x, face_white_y;
    int32_t face_white_count;
    int32_t face_weight;
    int32_t face_record[5];
    uint8_t system_face_mode;
    int32_t correction_matrix[9];
    // The previous frame, written by the driver before each update.
    int32_t average_x, average_y;
    uint32_t shade_count;
    int32_t shade_ratio;
    int32_t shade_distance;
    int32_t saved_start_x, saved_start_y;
};

void ZtAwbWrapInit(ZtAwbWrapState* wrap, ZtAwbEngine* engine, int32_t instance, int32_t product_flag,
                   ZtAwbPrinter printer);
void ZtAwbWrapUpdate(ZtAwbWrapState* wrap, const ZtAwbWrapInput* frame);
void ZtAwbWrapMain(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix);

void ZtAwbWrapSetCamMode(ZtAwbWrapState* wrap, int32_t mode);
void ZtAwbWrapSetLedCtrl(ZtAwbWrapState* wrap, int32_t ctrl);
void ZtAwbWrapSetPostPreferredColorMode(ZtAwbWrapState* wrap, uint8_t mode);
void ZtAwbWrapSetManuXy(ZtAwbWrapState* wrap, int32_t x, int32_t y);
void ZtAwbWrapSetXCTblMode(ZtAwbWrapState* wrap, int32_t outdoor, int32_t indoor);
void ZtAwbWrapGetXCTblMode(ZtAwbWrapState* wrap, uint8_t* outdoor, uint8_t* indoor);
uint32_t ZtAwbWrapGetActPrmNum(ZtAwbWrapState* wrap, int32_t kind);
void ZtAwbWrapGetRGB2XYZMatrix(ZtAwbWrapState* wrap, int32_t* out);
void ZtAwbWrapExecManualXy(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix, int32_t x, int32_t y);
void ZtAwbSetDefaultXy(ZtAwbWrapState* wrap);
void ZtAwbWrapUpdateAdjustCC(ZtAwbWrapState* wrap);

// The scene rules of the colour offsets of map range `range` (0 indoor, 1
// outdoor), run right after the range's tuned offsets were loaded
// (zt_awb_scene_offset.cpp).
void ZtAwbWrapSceneOffset(ZtAwbWrapState* wrap, int32_t range, int32_t led);

// Faces and the preferred cast (zt_awb_wrap_face.cpp).
void ZtAwbWrapFaceDetectionInit(ZtAwbWrapState* wrap);
void ZtAwbWrapFaceDetection(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix);
void ZtAwbWrapPrefWBCast(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix, int32_t on);
// The preferred-cast entry of the engine's BV (entries 7 and 8 with the
// special-flash indicator 1) into the engine.
void ZtAwbWrapSetPreferredCastParam(ZtAwbWrapState* wrap, int32_t special_flash);
// Feeds the preferred-cast chromaticity filters (x and y both non-zero).
void ZtAwbWrapCastFilterStep(ZtAwbWrapState* wrap, int32_t x, int32_t y);
// The engine's light mix at (x, y) blended into the frame's gains and matrix
// by w.
void ZtAwbWrapMixToward(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix, int32_t x, int32_t y, int32_t w);

// Flash frames and the module calibration (zt_awb_wrap_led.cpp).
// The flash correction of a flash frame's gains and matrix by the tuning's
// run method; the flash-log fields keep what it did.
void ZtAwbWrapCorrectLed(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix);
// The dual-LED entry of the frame (forced, dark, or by colour temperature)
// and the histories; without a dual-LED table dual LED is off.
void ZtAwbWrapCalcDualLedCurrent(ZtAwbWrapState* wrap);
void ZtAwbWrapSaveForLogDualLedStack(ZtAwbWrapState* wrap);
void ZtAwbWrapClearLedLog(ZtAwbWrapState* wrap);
// The ambient white point before a flash sequence, and the engine restarted
// from it afterwards (nothing without a backup).
void ZtAwbWrapBackupStatus(ZtAwbWrapState* wrap);
void ZtAwbWrapClearBackupStatus(ZtAwbWrapState* wrap);
void ZtAwbWrapRestoreStatus(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix);
// The engine's pre-gains, RGB-to-XYZ and line matrices by the line mode from
// the module's white points, and the flash colour from the LED calibration
// (the tuning's default without one, else clamped around it).
void ZtAwbWrapLineAdjust(ZtAwbWrapState* wrap);
void ZtAwbWrapLineAdjustLed(ZtAwbWrapState* wrap);

// Filters of the wrap: a mode equal to the current one does nothing.
void ZtAwbWrapSetXyLpfMode(ZtAwbWrapState* wrap, int32_t mode);
void ZtAwbWrapSetBvLpfMode(ZtAwbWrapState* wrap, int32_t mode);
void ZtAwbWrapSetPrefCastXyLpfMode(ZtAwbWrapState* wrap, int32_t mode);
void ZtAwbWrapSetPrefCastGainLpfMode(ZtAwbWrapState* wrap, int32_t mode);
void ZtAwbWrapSetLpfModeAll(ZtAwbWrapState* wrap, int32_t mode);
// The host's filter speed (with the tuning's switch on) or the tuning's pair.
void ZtAwbWrapUpdateXyLpfSpeed(ZtAwbWrapState* wrap, int32_t speed);

// The 460-byte wrap log, written field by field (little-endian).
constexpr uint32_t kZtAwbWrapLogSize = 460;
void ZtAwbWrapGetLog(ZtAwbWrapState* wrap, uint8_t* record);

#endif
