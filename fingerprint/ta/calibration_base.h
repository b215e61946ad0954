// The calibration base: a frame read with no finger on the sensor, from which
// the matching library computes its calibration. The service captures a new
// base at boot, on request, after a finger leaves and on a temperature change,
// judges it against the stored one, keeps the better, and stores the library's
// calibration with a trailer of base statistics.
//
// Calibration file (78,476 bytes, the same layout for all three files):
//     0      the library's calibration data (78,444 bytes); its b array at
//            39,208 is the stored base frame, already offset by 4,096
//     78,444 base mean (32-bit)          78,448 temperature (16-bit)
//     78,450 chip id (16-bit)            78,452 sensor UID (16 bytes)
//     78,468 adjusted slowly (0 or 1), a zero byte
//     78,470 consistency (16-bit)        78,472 valid flag (16-bit), 2 zero bytes
// all little-endian, under the storage root:
//   "calibration_data"          the base in use
//   "calibration_bk_data"       the last new base judged not valid
//   "calibration_booting_data"  a copy of the first, taken at boot and on
//                               temperature updates
// A file is rewritten whole (78,476 bytes) each time; an unreadable file reads
// as zeros in the statistics and as no stored base in an update.
//
// Single-threaded; all state below is process-wide and lives until unload.
#ifndef PELLORFP_CALIBRATION_BASE_H
#define PELLORFP_CALIBRATION_BASE_H

#include <stdint.h>

#include "fp_matcher.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PZ_BASE_ROWS 60
#define PZ_BASE_COLS 128
#define PZ_BASE_PIXELS (PZ_BASE_ROWS * PZ_BASE_COLS)
#define PZ_CALI_FILE_LEN 78476u
#define PZ_CALI_MEAN 0x1326Cu
#define PZ_CALI_TEMPERATURE 0x13270u
#define PZ_CALI_CHIP_ID 0x13272u
#define PZ_CALI_UID 0x13274u
#define PZ_CALI_ADJUSTED_SLOWLY 0x13284u
#define PZ_CALI_CONSISTENCY 0x13286u
#define PZ_CALI_VALID 0x13288u

enum {
    BASE_IS_VALID = 0,
    BASE_READ_ERROR = 1,
    BASE_NOT_VALID = 2,
    BASE_INIT = 3,
    BASE_COMPARED = 4,
    BASE_FINGER_DOWN = 5,
    BASE_USE_CURRENT = 6,
    BASE_USE_BACKUP = 7,
    BASE_EXCEPTION = 8,
    BASE_AlGO_ERROR = 9
};
enum { BASE_REASON_BOOTING = 0, BASE_REASON_FINGERUP = 1, BASE_REASON_TEMPERATURE = 2, BASE_REASON_SYSCALL = 3 };
enum { BASE_ERR = 0, SEL_BASE = 1, SEL_RAWDATA = 2 };

#define PZ_INFO_LINES 200
#define PZ_INFO_LINE_BYTES 128

typedef struct pz_base_update_record {
    int32_t baseUpdateCount;
    int32_t baseUpdateCountFingerUp;
    int32_t infoCount;
    int32_t restartCount;
    uint16_t oldTemperature, newTemperature, usingTemperature, currentFileTemperature, backupFileTemperature;
    int32_t currentFileMean, backupFileMean;
    int32_t newMean, meanBaseUsing, oldMean;
    const char* betterBase;
    int32_t compareCount;
    uint16_t chipID;
    uint8_t Uid[16];
    uint8_t flagModuleChange;
    uint16_t oldAdjustedSlowly, newAdjustedSlowly;
    uint16_t oldConsistency, newConsistency, usingConsistency, currentFileConsistency, backupFileConsistency;
    uint16_t newValid;
    uint16_t oldValid;
    uint16_t isPassBaseValidUsing;
} pz_base_update_record;

typedef struct pz_calibration_state {
    pz_base_update_record record;
    int32_t baseStatus;
    int32_t baseStatusFingerUp;
    uint16_t gbMicroAdjustDac;
    uint16_t BaseInvalidNumber;
    uint16_t ChooseDefaultBaseCnt;
    uint16_t selectOldCount;
    int32_t whichIsValid;
    uint8_t baseLoaded;
    uint8_t dacCheckPending;
    uint8_t fingerUpCheckedOnce;
    uint8_t updateBNeeded;
    uint8_t fingerUpUpdateNeeded;
    uint8_t compared;
    uint8_t identityRead;  // chipID and Uid hold this sensor's values
    char info[PZ_INFO_LINES][PZ_INFO_LINE_BYTES];
} pz_calibration_state;

extern pz_calibration_state pz_calib;

// Back to the state at load (for shutdown and the tests).
void pz_calibration_reset(void);
// Appends "[%02d]:tag, text" to the update-info lines (dropped past 200).
void pz_calibration_info(const char* tag, const char* text);

// ---- Updates ----
int32_t updateCalibrationB(int32_t reason);
int32_t updateCalibrationBFingerUP(int32_t reason);
int32_t updateCalibrationBIfNeeded(int32_t reason);
int32_t isCalibrationBUpdateNeeded(void);
int32_t pz_util_CompareBase_ByMeanConsistency(void);
void printBaseUpdateLog(void);
void printEveryInfo(void);
const char* pz_base_status_name(int32_t status);
const char* pz_base_reason_name(int32_t reason);

// ---- Judging a new base (records hold 60 x 128 frames) ----
int32_t read_base(BaseFrameRecord* newBase);
int32_t verifyBaseValidity(BaseFrameRecord* oldBase, BaseFrameRecord* newBase, int32_t* status);
int32_t IsBaseValid(const BaseFrameRecord* oldBase, const BaseFrameRecord* newBase);
int32_t ChooseValidBase(const BaseFrameRecord* oldBase, const BaseFrameRecord* newBase);
// newFrame: the offset copy of the new base; oldFrame: the stored base.
int32_t CompareByRawDiff(const uint16_t* newFrame, const uint16_t* oldFrame, int32_t height, int32_t width);

// ---- Frame statistics (60 x 128 frames) ----
// The copy with 4,096 added and the outer rows and columns repeated inward.
void pz_base_offset_copy(const uint16_t* raw, uint16_t* out);
int32_t getRawDataMean(const uint16_t* raw);
// Mean of an offset frame over the interior: 0 when no pixel is usable.
uint16_t pz_offset_frame_mean(const uint16_t* frame);
// Range of the 4 x 4 block means of an offset frame, or 4,095 when a block leaves 4,146..8,139.
uint16_t pz_base_consistency(const uint16_t* frame);
// Mean of A's row ranges of the rows whose ranges differ from B's the 2nd to 6th most.
uint16_t pz_row_consistency(const uint16_t* a, const uint16_t* b);
int32_t getRawDataMeanAndConsistency(const BaseFrameRecord* newBase, uint16_t* mean, uint16_t* consistency);
// Per cent of pixels whose difference is below a fifth of the mean large difference.
int32_t IsValidByReverseWrite(const uint16_t* r, const uint16_t* s, int32_t height, int32_t width);
// 1 pass, 0 fail; the largest and the mean block variance (each held at 65,535) when not null.
int32_t IsValidByVar(const uint16_t* r, const uint16_t* s, int32_t height, int32_t width, uint16_t* varMax,
                     uint16_t* varAvg);

// ---- Files ----
int32_t isModuleChanged(const char* name);
int32_t isBaseInRangeOfDac(void* handle, int32_t mean);
int32_t isBaseInRangeOfDac_When_ProcessInitFailed(void* handle, int32_t mean);
int32_t saveBaseToFile(const BaseFrameRecord* base, const char* name);
int32_t loadBaseFromFile(const char* name);
int32_t calidataTocalibParam(const char* name);
int32_t getCurrentCalibdata(uint8_t* buffer, uint32_t* length);
void getBaseMultiFromFile(const char* name, int32_t* mean, uint16_t* temperature, uint16_t* consistency);
void getBaseMultiFromFile2(const char* name, int32_t* mean, uint16_t* temperature, uint16_t* consistency,
                           uint16_t* valid, uint16_t* adjustedSlowly);
uint16_t getBaseValidFlagFromFile(const char* name);

#ifdef __cplusplus
}
#endif

#endif
