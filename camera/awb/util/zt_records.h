// Fixed layouts of the white-balance library's pointer-free records: the
// host's records (include/ztawb_algo.h) and the library's own. Every target
// builds these assertions, so a record has the same bytes everywhere.
#ifndef CAMERA_AWB_ZT_RECORDS_H
#define CAMERA_AWB_ZT_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "ztawb_algo.h"

// The records are written into byte buffers field by field with memcpy, which
// gives their little-endian form only on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record writers assume a little-endian target");

// A command sent to the interface layer (12 bytes): a 16-bit command word and
// eight parameter bytes, some read as little-endian 16- or 32-bit values.
struct ZtAwbCommand {
    uint16_t word;
    uint16_t unused;
    uint8_t param[8];
};

// One white-balance preset (12 bytes).
struct ZtAwbWbModeEntry {
    int32_t mode;           // 4 manual chromaticity, 5 copy the current one, ...
    int16_t spare;
    int16_t color_source;   // 0 none, 2 table B, other table A
    uint16_t manual_x;      // 16.16 fractions
    uint16_t manual_y;
};

// Work record of the module line adjustment (656 bytes, all 16.16).
struct ZtLineAdjWork {
    int32_t pgain_reference[2];
    int32_t pgain_upper[4];
    int32_t pgain_lower[4];
    int32_t rgb_to_xyz[9];
    int32_t reference_pair[4];
    int32_t pre_pair1[4];
    int32_t pre_pair2[4];
    int32_t measured_pair[4];
    int32_t measured_upper[4];
    int32_t measured_lower[4];
    int32_t line_matrix[9];
    int32_t patch_weights[7];
    int32_t patch_reference[21];
    int32_t patch_measurement[21];
    int32_t patch_chroma[21];
    int32_t judge_frames[28];
    int32_t patch_polar[14];
};

static_assert(sizeof(ZtAwbStats) == 62216, "ZtAwbStats");
static_assert(offsetof(ZtAwbStats, green) == 15552 && offsetof(ZtAwbStats, blue) == 31104 &&
                  offsetof(ZtAwbStats, count) == 46656 && offsetof(ZtAwbStats, columns) == 62208 &&
                  offsetof(ZtAwbStats, rows) == 62210 && offsetof(ZtAwbStats, region_width) == 62212 &&
                  offsetof(ZtAwbStats, region_height) == 62214,
              "ZtAwbStats fields");
static_assert(sizeof(ZtAwbCalibRecord) == 56, "ZtAwbCalibRecord");
static_assert(offsetof(ZtAwbCalibRecord, awb_type) == 24 && offsetof(ZtAwbCalibRecord, led_rg) == 28 &&
                  offsetof(ZtAwbCalibRecord, led_valid) == 52,
              "ZtAwbCalibRecord fields");
static_assert(sizeof(ZtAwbAecRecord) == 60, "ZtAwbAecRecord");
static_assert(offsetof(ZtAwbAecRecord, bv) == 16 && offsetof(ZtAwbAecRecord, led_status) == 20 &&
                  offsetof(ZtAwbAecRecord, led_estimation) == 24 &&
                  offsetof(ZtAwbAecRecord, flash_sensitivity_off) == 28 && offsetof(ZtAwbAecRecord, led_mode) == 40 &&
                  offsetof(ZtAwbAecRecord, exposure_factor1) == 44 && offsetof(ZtAwbAecRecord, exposure_factor2) == 48,
              "ZtAwbAecRecord fields");
static_assert(sizeof(ZtAwbGains) == 52, "ZtAwbGains");
static_assert(offsetof(ZtAwbGains, color_temperature) == 12 && offsetof(ZtAwbGains, ccm) == 16, "ZtAwbGains fields");
static_assert(sizeof(ZtAwbFaceRecord) == 144, "ZtAwbFaceRecord");
static_assert(offsetof(ZtAwbFaceRecord, face_count) == 12 && offsetof(ZtAwbFaceRecord, faces) == 16 &&
                  sizeof(ZtAwbFaceRect) == 8,
              "ZtAwbFaceRecord fields");
static_assert(sizeof(ZtAwbCropRecord) == 40, "ZtAwbCropRecord");
static_assert(offsetof(ZtAwbCropRecord, frame_width) == 32 && offsetof(ZtAwbCropRecord, frame_height) == 36,
              "ZtAwbCropRecord fields");
static_assert(sizeof(ZtMcasParams) == 412, "ZtMcasParams");
static_assert(offsetof(ZtMcasParams, sector_map) == 32 && offsetof(ZtMcasParams, matrices) == 52,
              "ZtMcasParams fields");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZtMcasImage) == 424 && offsetof(ZtMcasImage, params) == 12, "ZtMcasImage on the 32-bit target");
#endif
static_assert(sizeof(ZtAwbCommand) == 12 && offsetof(ZtAwbCommand, param) == 4, "ZtAwbCommand");
static_assert(sizeof(ZtAwbWbModeEntry) == 12 && offsetof(ZtAwbWbModeEntry, color_source) == 6 &&
                  offsetof(ZtAwbWbModeEntry, manual_x) == 8,
              "ZtAwbWbModeEntry");
static_assert(sizeof(ZtLineAdjWork) == 656 && offsetof(ZtLineAdjWork, reference_pair) == 76 &&
                  offsetof(ZtLineAdjWork, line_matrix) == 172 && offsetof(ZtLineAdjWork, judge_frames) == 488 &&
                  offsetof(ZtLineAdjWork, patch_polar) == 600,
              "ZtLineAdjWork");

#endif
