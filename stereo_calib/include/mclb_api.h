// libstereo_calib: calibration of a dual-camera module into the 2048-byte
// calibration blob, through the stereo calibration library.
#ifndef MCLB_API_H
#define MCLB_API_H

#include <stdint.h>

#include "osim_types.h"
#include "osp_export.h"

// The caller's eight calibration words, passed unchanged, in order, to the
// stereo calibration library; this library never interprets them.
typedef struct _allCalibrationParameters {
    int32_t words[8];
} _allCalibrationParameters;

static_assert(sizeof(_allCalibrationParameters) == 32, "eight 32-bit words");

// Rotation between the cameras, as MCLB_GetCalibrationResultParam ids.
enum {
    MCLB_RESULT_ROTATION_X = 0xB001,
    MCLB_RESULT_ROTATION_Y = 0xB002,
    MCLB_RESULT_ROTATION_Z = 0xB003,
};

extern "C" {

// A new engine, or null. The caller destroys it with MCLB_DestroyEngine.
OSP_EXPORT void* MCLB_CreateEngine(void);
// Null is ignored.
OSP_EXPORT void MCLB_DestroyEngine(void* engine);
// Calibrates with the caller's words and writes the stored form of the blob
// (2048 bytes) and its length. 1 for a null engine, 2 for a null argument, 4
// when the calibration library has no working memory, or that library's own
// code when a step fails (blob and length untouched then). `reserved` is not
// read.
OSP_EXPORT ResultCode MCLB_ModuleCalibration(void* engine, _allCalibrationParameters* params,
                                             unsigned char* blob, unsigned int* blobLen,
                                             char* reserved);
// The rotation x, y or z (ids 0xB001..0xB003) of the engine's last
// calibration (0.0 before the first). 1 null engine, 2 null value or other id.
OSP_EXPORT ResultCode MCLB_GetCalibrationResultParam(void* engine, long id, double* value);
// The rotation stored in a blob (stored form, 2048 bytes; not changed); a null
// output is skipped. 1 null engine, 2 null blob.
OSP_EXPORT ResultCode MCLB_GetCalibrationResultParamfromData(void* engine, unsigned char* blob,
                                                             double* rx, double* ry, double* rz);
// A version record that is never filled: all zero.
OSP_EXPORT const DcrVersion* MCLB_GetVersion(void);

}

#endif
