// The interface layer below the host API: the handle the host holds, the
// per-instance work area, the command dispatch, the per-frame driver and the
// result step that publishes gains, matrix, temperature and the log record.
#ifndef CAMERA_AWB_ZT_AWB_IF_H
#define CAMERA_AWB_ZT_AWB_IF_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "zt_awb_setup.h"
#include "zt_awb_engine.h"
#include "zt_awb_wrap.h"
#include "zt_mcas_wrap.h"
#include "zt_awb_if_led_mix.h"
#include "zt_light_ratio.h"
#include "zt_cmd_word.h"
#include "zt_lpf_blend.h"
#include "ztawb_algo.h"

constexpr uint32_t kZtAwbLogRecordSize = 20160;
constexpr int kZtAwbMaxColumns = 72;
constexpr int kZtAwbMaxRows = 54;
constexpr int kZtAwbDecimatedBlocks = 972;
constexpr int32_t kZtAwbGainLimit = 260833;  // 3.98 in 16.16
// The smallest gain published. The gains are normalised so that the smallest
// is 1.0; a quarter lies far below any frame's and far above a blanked channel.
constexpr int32_t kZtAwbGainFloor = 16384;  // 0.25 in 16.16

// The face state: the filtered face and ring chromaticities the wrap's face
// correction reads, their history, the face mask and the system face mode.
constexpr int kZtAwbFaceHistory = 15;
constexpr int kZtAwbFaceMaskRows = 48;
constexpr int kZtAwbFaceMaskColumns = 64;
constexpr int32_t kZtAwbFaceBlock = 0x10000;
constexpr int32_t kZtAwbRingBlock = -1;

struct ZtAwbFaceState {
    uint8_t established;
    uint8_t on_count;
    uint8_t clear_countdown;
    int32_t block_count;              // 16.16
    int32_t face_x, face_y;           // "Last Face"
    int32_t background_x, background_y;
    int32_t last_x, last_y;           // logged only
    int32_t history_face[kZtAwbFaceHistory][2];
    int32_t history_background[kZtAwbFaceHistory][2];
    int32_t history_average[kZtAwbFaceHistory][2];
    uint16_t history_blocks[kZtAwbFaceHistory];
    uint32_t history_index;
    int32_t mask[kZtAwbFaceMaskRows][kZtAwbFaceMaskColumns];
    uint32_t last_rect[4];            // first row, first column, end row, end column
    uint8_t system_face_mode;
    uint8_t mode_counter;
};

struct ZtAwbIfWork {
    int32_t initialised;
    uint16_t last_camera_mode;
    int32_t product_index;
    uint8_t color_mode, action;
    uint8_t recorded_3500;
    uint8_t color_lock;
    uint8_t recorded_3503;
    uint8_t wb_level;
    int32_t skip_counter;
    int32_t manual_x, manual_y;
    int32_t speed_applied;
    uint8_t applied_speed, requested_speed;
    ZtAwbWrapInput input;
    int32_t gains[3];
    int32_t matrix[9];
    int32_t map_range;
    int32_t current_x, current_y, detect_x, detect_y;
    uint16_t ctemp, ctemp_corrected;
    int32_t flash_gains[3];
    int32_t flash_matrix[9];
    uint32_t frame_counter;
    ZtAwbPrinter printer;
    ZtAwbWrapState wrap;
    ZtAwbParam engine_param;
    ZtAwbWork engine_work;
    ZtAwbStat engine_stat;
    ZtAwbBlockEntry line[kZtAwbMaxColumns];
    uint32_t weights[ZTAWB_STATS_BLOCKS];
    uint16_t block_xy[ZTAWB_STATS_BLOCKS * 2];
    ZtAwbEngine engine;
    const AwbIfSetup* setup;
    uint8_t log[kZtAwbLogRecordSize];
    uint32_t saved_stats[4 * ZTAWB_STATS_BLOCKS];
    int32_t calibrated_selection;
    int32_t saved_bv;
    uint8_t file_switches[3];
    int32_t dump_counter;
    ZtAwbFaceState face;
    uint8_t last_flash_state;
    uint8_t low_light_gate;
    int32_t valid_blocks;
    int32_t shade_total, shade_effect, shade_ratio, shade_distance;
    int32_t average_x, average_y;
    int32_t map_in_ratio;
    // The light-ratio calculator of the main-flash frame and its buffers.
    ZtAeUtlLRC lrc;
    int32_t lrc_monitor[ZTAWB_STATS_BLOCKS];
    int32_t lrc_flash[ZTAWB_STATS_BLOCKS];
    int32_t lrc_work[ZTAWB_STATS_BLOCKS];
    int32_t lrc_flags[ZTAWB_STATS_BLOCKS];
    uint16_t lrc_mask[ZTAWB_STATS_BLOCKS];
};

// The handle the host keeps as an opaque pointer (its layout is ours).
struct ZtAwbHandle {
    int32_t product_index;
    int32_t stats_offset;
    int32_t camera_mode;
    const uint32_t* stats;  // the copy below once a frame arrived
    uint16_t columns, rows, half_width, half_height;
    uint8_t face_valid;
    uint16_t face_count;
    uint32_t face_blocks[ZTAWB_MAX_FACES][4];
    float bv;
    int32_t flash_state;
    float flash_sensitivity[3];  // off, low, high
    float exposure_offset[3];    // monitor, pre, capture
    int32_t awb_calib_valid;
    float ref_lo[2];
    float ref_hi[2];
    int32_t led_calib_valid;
    float led_ref[2];
    float led_ref_copy[2];
    float gains[3];
    float matrix[9];
    uint32_t ctemp;
    int32_t map_range;
    const uint8_t* log_address;
    int32_t log_size;
    const uint16_t* block_xy;
    float flash_gains[3];
    float flash_matrix[9];
    uint32_t flash_ctemp;
    int32_t flash_map_range;
    const uint16_t* flash_block_xy;
    ZtAwbIfWork* work;
    uint32_t stats_copy[4 * ZTAWB_STATS_BLOCKS];
    int32_t opmode;
    int32_t wb_preset;
    int32_t scene_mode;
    int32_t lock;
    int32_t wb_level;
    ZtAwbAecRecord aec;
    ZtAwbCalibRecord calib;
    ZtAwbFaceRecord face;
    ZtAwbCropRecord crop;
    uint32_t ui_frame_dim[2];
    int32_t reset_pending;
    ZtMcasWrap mcas;
    pthread_mutex_t mutex;
};

// The one allocation path of the library's instances (zero-filled); a test
// may replace it to make allocations fail. Null restores calloc.
using ZtAwbAllocFunc = void* (*)(size_t size);
void ZtAwbSetAllocFunc(ZtAwbAllocFunc f);
void* ZtAwbAlloc(size_t size);
void ZtAwbFree(void* p);

// 0 when the work area could not be allocated (the handle is unchanged).
int32_t ZtAwbInterfaceInit(ZtAwbHandle* h);
void ZtAwbInterfaceDestroy(ZtAwbHandle* h);
void ZtAwbInterfaceReset(ZtAwbHandle* h);
void ZtAwbInterfaceParamUpdate(ZtAwbHandle* h);
void ZtAwbInterfaceMain(ZtAwbHandle* h);
void ZtAwbInterfaceOutput(ZtAwbHandle* h);
uint16_t ZtAwbInterfaceSendCommand(ZtAwbHandle* h, ZtAwbCommand* cmd);
uint16_t ZtAwbInterfaceCommand_proc(ZtAwbIfWork* work, const ZtAwbCommand* cmd, ZtAwbCommand* out);
uint8_t ZtAwbInterfaceGetSysFaceMode(ZtAwbHandle* h);

// The face step of a frame (zt_awb_if_face.cpp). The measurement reads the
// handle's converted face list and the frame's gated statistics planes
// (`columns` x `rows` blocks).
void ZtAwbIf_CalcFaceInit(ZtAwbHandle* h);
void ZtAwbIf_CalcFaceCrear(ZtAwbHandle* h);
void ZtAwbIf_SysAwbModeCheck(ZtAwbHandle* h);
void ZtAwbIf_CalcFaceXy(ZtAwbHandle* h, int columns, int rows);
// The text dump of a main-flash frame (zt_awb_if_dump.cpp).
void ZtAwbIfTxtDump(ZtAwbHandle* h);
void ZtAwbInterfaceShowVersion();
float ZtAwbInterfaceGetCTempFromWbGain(ZtAwbHandle* h, float r, float g, float b);
// The matrix of the locus point for `kelvin`, held within the indoor tracking
// range the frames set (beyond it, the range's end point). 0 when the work copy
// that keeps the engine's state could not be allocated.
int32_t ZtAwbInterfaceGetCcmFromCTemp(ZtAwbHandle* h, float* ccm, float kelvin);
// The neutral gains of the colour-temperature table's locus point for
// `kelvin`, through the module calibration: without the preferred cast (which
// follows the frame's brightness and filters, not the temperature) and not
// held within the tracking range the frames set. 0, and `gains` untouched,
// when the table does not cover the temperature or the work copy could not be
// allocated. The frame state is left as found.
int32_t ZtAwbInterfaceGetWbGainFromCTemp(ZtAwbHandle* h, float* gains, float kelvin);

void ZtAisWrapGetVersion(uint16_t* out);
void ZtAisWrapGetInternalVer(uint8_t* out);
void ZtAwbSetupProductGetVersion(uint16_t* out);
void ZtAwbSetupProductGetInternalVer(uint8_t* out);

// A host float as 16.16 (or an integer with scale 1): truncated, NaN 0, out of
// range saturated, the same on every target.
int32_t ZtAwbFloatToFix(double v, double scale);

#endif
