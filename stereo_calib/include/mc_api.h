// libstereo_verify: verification of a dual-camera module's image pair against
// its stored calibration blob, through the stereo calibration library.
#ifndef MC_API_H
#define MC_API_H

#include <stdint.h>

#include "osim_types.h"
#include "osp_export.h"

// The pair to verify. The two words go unchanged to the calibration library.
typedef struct _OspStereoImageData {
    OSIM_OFFSCREEN* left;
    OSIM_OFFSCREEN* right;
    int32_t word0;
    int32_t word1;
} _OspStereoImageData;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(_OspStereoImageData) == 16, "two pointers and two words on the target");
#endif

extern "C" {

// A new engine, or null. The caller destroys it with MC_DestroyEngine.
OSP_EXPORT void* MC_CreateEngine(void);
// Null is ignored.
OSP_EXPORT void MC_DestroyEngine(void* engine);
// Verifies the pair against the blob (stored form, 2048 bytes; not changed)
// and writes three of the calibration library's results. 1 null engine, 2 a
// null or unusable argument, 4 no memory for a work image; otherwise the
// calibration library's own result. `reserved` is not read.
OSP_EXPORT ResultCode MC_ModuleVerification(void* engine, _OspStereoImageData* images,
                                            unsigned char* blob, double* first, double* second,
                                            double* third, char* reserved);
// The rotation of the blob given to the engine's last verification (zeros
// before the first); a null output is skipped. 1 null engine.
OSP_EXPORT ResultCode MC_GetRotationParam(void* engine, double* rx, double* ry, double* rz);
// A version record that is never filled: all zero.
OSP_EXPORT const DcrVersion* MC_GetVersion(void);

}

#endif
