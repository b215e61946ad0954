// The records the camera 3A host exchanges with libawbcore2. Each has the
// same bytes on every target (fixed-width fields, no pointers; the library's
// build asserts their sizes and offsets); floats are IEEE single precision.
#ifndef CAMERA_AWB_ZTAWB_ALGO_H
#define CAMERA_AWB_ZTAWB_ALGO_H

#include <stdint.h>

#include "ztawb_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZTAWB_STATS_BLOCKS 3888  // 72 columns x 54 rows at most
#define ZTAWB_MAX_FACES 10

// Block statistics of one frame (62,216 bytes). Each plane holds one value
// per statistics block, row after row.
typedef struct ZtAwbStats {
    uint32_t red[ZTAWB_STATS_BLOCKS];    // red sums
    uint32_t green[ZTAWB_STATS_BLOCKS];  // green sums
    uint32_t blue[ZTAWB_STATS_BLOCKS];   // blue sums
    uint32_t count[ZTAWB_STATS_BLOCKS];  // pixels counted per block
    uint16_t columns;                    // at most 72
    uint16_t rows;                       // at most 54
    uint16_t region_width;               // pixels per block side
    uint16_t region_height;
} ZtAwbStats;

// Module calibration (56 bytes, fourteen 32-bit words).
typedef struct ZtAwbCalibRecord {
    float ref_hi_rg;      // word 0: first calibration point r/g ("Ref Hi")
    float ref_hi_bg;      // word 1: and b/g
    float type2_rg;       // words 2, 3: second point for calibration type 2
    float type2_bg;
    float type3_rg;       // words 4, 5: second point for calibration type 3
    float type3_bg;
    int32_t awb_type;     // word 6: 0 or less none, 1 one point, 2 or 3 two points
    float led_rg;         // words 7, 8: LED calibration ("OTP")
    float led_bg;
    float led_rsv1_rg;    // words 9, 10: first reserved LED pair, logged only
    float led_rsv1_bg;
    float led_rsv2_rg;    // words 11, 12: second reserved LED pair, logged only
    float led_rsv2_bg;
    int32_t led_valid;    // word 13: LED calibration valid when above 0
} ZtAwbCalibRecord;

// Exposure record (60 bytes, fifteen 32-bit words); the library reads words
// 4 to 12.
typedef struct ZtAwbAecRecord {
    uint32_t reserved0[4];
    float bv;                 // word 4: scene brightness value
    int32_t led_status;       // word 5: 1 pre-flash, 2 or 4 main flash
    int32_t led_estimation;   // word 6: 0 none, 1 estimation running
    float flash_sensitivity_off;   // words 7, 8, 9
    float flash_sensitivity_low;
    float flash_sensitivity_high;
    int32_t led_mode;         // word 10: 3 selects the special flash states
    int32_t exposure_factor1; // words 11, 12: their product enters the exposure offsets
    int32_t exposure_factor2;
    uint32_t reserved13[2];
} ZtAwbAecRecord;

// White-balance result (52 bytes).
typedef struct ZtAwbGains {
    float red_gain;
    float green_gain;
    float blue_gain;
    uint32_t color_temperature;  // kelvin
    float ccm[9];                // colour matrix, row by row
} ZtAwbGains;

typedef struct ZtAwbFaceRect {
    uint16_t left;
    uint16_t top;
    uint16_t width;
    uint16_t height;
} ZtAwbFaceRect;

// Faces of one frame (144 bytes), in the frame of the crop record.
typedef struct ZtAwbFaceRecord {
    uint32_t reserved0[3];
    uint32_t face_count;
    ZtAwbFaceRect faces[ZTAWB_MAX_FACES];
    uint32_t reserved96[12];
} ZtAwbFaceRecord;

// Crop information (40 bytes, ten 32-bit words); words 8 and 9 give the frame
// in which the face rectangles are given.
typedef struct ZtAwbCropRecord {
    uint32_t reserved0[8];
    uint32_t frame_width;
    uint32_t frame_height;
} ZtAwbCropRecord;

#define ZTAWB_MCAS_SECTORS 20
#define ZTAWB_MCAS_MATRICES 12

// Memory-colour parameter block (412 bytes, little-endian), read after a
// statistics frame and handed back with an image.
typedef struct ZtMcasParams {
    int16_t boundaries[16];                   // four sector boundaries per chroma quadrant
    uint8_t sector_map[ZTAWB_MCAS_SECTORS];   // matrix index 0 to 11 of each sector
    int16_t matrices[ZTAWB_MCAS_MATRICES][15];  // three rows of five; 1024 = 1.0
} ZtMcasParams;

// An NV21 image for the memory-colour pass (424 bytes on the 32-bit target):
// the luma plane followed by the interleaved V/U plane, both `width` bytes a
// row, and the parameter block as ztawb_algo_get_mcas_data gave it.
typedef struct ZtMcasImage {
    uint8_t* image;
    int32_t width;
    int32_t height;
    ZtMcasParams params;
} ZtMcasImage;

// Result of one statistics frame (60 bytes on the 32-bit target): the gains,
// then the 20,160-byte log record the host stores with the picture.
typedef struct ZtAwbResult {
    ZtAwbGains gains;
    const uint8_t* log_address;
    int32_t log_size;
} ZtAwbResult;

// One white-balance instance; the host keeps only the pointer.
typedef struct ZtAwbHandle ZtAwbHandle;

// 1 success, 0 refused (a null handle or record changes nothing), except
// where said.
ZTAWB_EXPORT int ztawb_algo_init_front(void);  // always 0: the front camera is not served
ZTAWB_EXPORT int ztawb_algo_checkProduct(void);  // the tuning-set index, 0 or 3
ZTAWB_EXPORT int ztawb_algo_init_rear(ZtAwbHandle** out);
ZTAWB_EXPORT int ztawb_algo_deinit(ZtAwbHandle* handle);  // always 1
ZTAWB_EXPORT int ztawb_algo_set_parm_init_chromatix(ZtAwbHandle* handle, const ZtAwbCalibRecord* record);
ZTAWB_EXPORT int ztawb_algo_set_parm_aec_parm(ZtAwbHandle* handle, const ZtAwbAecRecord* record);
ZTAWB_EXPORT int ztawb_algo_set_parm_whitebalance(ZtAwbHandle* handle, const int32_t* preset);
ZTAWB_EXPORT int ztawb_algo_set_parm_bestshot(ZtAwbHandle* handle, const int32_t* scene);
ZTAWB_EXPORT int ztawb_algo_set_parm_opmode(ZtAwbHandle* handle, const int32_t* mode);
ZTAWB_EXPORT int ztawb_algo_set_parm_lock(ZtAwbHandle* handle, const int32_t* lock);
ZTAWB_EXPORT int ztawb_algo_set_parm_wblevel(ZtAwbHandle* handle, const int32_t* level);
ZTAWB_EXPORT int ztawb_algo_set_parm_foodmode(ZtAwbHandle* handle, const int32_t* level);
ZTAWB_EXPORT int ztawb_algo_get_parm_awb_gains(ZtAwbHandle* handle, ZtAwbGains* out);
ZTAWB_EXPORT int ztawb_algo_get_parm_awb_parms(ZtAwbHandle* handle, ZtAwbGains* out);
ZTAWB_EXPORT int ztawb_algo_get_parm_led_gains(ZtAwbHandle* handle, ZtAwbGains* out);
ZTAWB_EXPORT int ztawb_algo_get_parm_pre_led_gains(ZtAwbHandle* handle, ZtAwbGains* out);
ZTAWB_EXPORT int ztawb_algo_get_version(const char** out);  // three texts
// 0 (output untouched) when the gains give no temperature.
ZTAWB_EXPORT int ztawb_algo_get_estimate_cct(ZtAwbHandle* handle, float red, float green, float blue, float* out);
// The colour matrix for `kelvin`. Beyond the indoor tracking range that the
// frames set it is the matrix of the range's end point, so there it belongs to
// another temperature than ztawb_algo_get_estimate_gains answers for.
ZTAWB_EXPORT int ztawb_algo_get_estimate_ccm(ZtAwbHandle* handle, float kelvin, float* ccm);
// The neutral gains of the colour-temperature table for `kelvin`, through the
// module calibration. The gains published for a grey under that light differ
// by the preferred cast and, outdoors, by the tracking. 0 (outputs untouched,
// nothing changed) when the table does not cover `kelvin`. The temperature's
// number goes to the interface as a preset, but every covered temperature's
// lies beyond the presets: the host's preset or scene stays in force.
ZTAWB_EXPORT int ztawb_algo_get_estimate_gains(ZtAwbHandle* handle, float* red, float* green, float* blue,
                                               float kelvin);
ZTAWB_EXPORT void ztawb_algo_convert_face_info(ZtAwbHandle* handle);
// 0 for a grid wider than 72 or taller than 54 blocks.
ZTAWB_EXPORT int ztawb_algo_process(ZtAwbHandle* handle, const ZtAwbStats* stats, ZtAwbResult* out);
ZTAWB_EXPORT int ztawb_algo_set_fd_roi(ZtAwbHandle* handle, const ZtAwbFaceRecord* record);
ZTAWB_EXPORT int ztawb_algo_set_crop_info(ZtAwbHandle* handle, const ZtAwbCropRecord* record);
ZTAWB_EXPORT int ztawb_algo_set_ui_frame_dim(ZtAwbHandle* handle, uint32_t width, uint32_t height);
// The memory-colour block of the last frame (412 bytes).
ZTAWB_EXPORT int ztawb_algo_get_mcas_data(ZtAwbHandle* handle, ZtMcasParams* out);
// The memory-colour pass over the image in place; 0 (image unchanged) for a
// null record or image, a width or height that is odd or not positive, an
// image larger than the address space or a sector map entry above 11. Uses no
// handle: it may run beside any other call.
ZTAWB_EXPORT int ztawb_algo_image_process(ZtMcasImage* image);

// The version-record functions of the modules (engine, interface, tuning set,
// an empty slot, fixed point, utilities, line adjustment).
ZTAWB_EXPORT extern void (*const gfnZtGetInternalVer[7])(uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif
