/*
 * Drives the stereo calibration library through one calibration and keeps its result.
 * ModeCalibration gets a handle, calibrates, optimizes, copies the 256-byte record into record_
 * and the caller's blob, mirrors the blob into its stored form and releases the handle. The
 * rotation getters read three doubles either from record_ or from a private un-mirrored copy of a
 * caller's stored blob. The C exports reject a null engine with 1 and otherwise forward to the
 * methods.
 */
#include "calibration_engine.h"

#include <cstring>

#include "calibration_blob.h"
#include "engine_lifecycle.h"
#include "rigcheck.h"

// CreateEngine keeps an engine only when Init returns 1.
ResultCode CCalibrationEngine::Init() { return 1; }

ResultCode CCalibrationEngine::UnInit() { return 1; }

ResultCode CCalibrationEngine::ModeCalibration(_allCalibrationParameters* params, unsigned char* blob,
                                               unsigned int* blobLen, char* /*reserved*/) {
    if (params == nullptr || blob == nullptr || blobLen == nullptr) {
        return OSP_ERR_INVALID_ARG;
    }
    const int32_t* w = params->words;
    uint32_t handle = 0;
    RGCK_StereoLocateMemory(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], &handle);
    // The locate call's return value is not checked; only a zero handle stops here, and then there
    // is nothing to release.
    if (handle == 0) {
        return OSP_ERR_NO_MEMORY;
    }
    ResultCode rc = RGCK_StereoCameraCalibration(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], handle);
    // Optimization runs only after a successful calibration, so the first failing step's code is
    // the one returned.
    if (rc == OSP_OK) {
        rc = RGCK_StereoOptimization(handle);
    }
    if (rc == OSP_OK) {
        uint8_t record[kCalibrationRecordSize] = {};
        RGCK_getParams(handle, record);
        // record_ changes only on success, so a failed calibration leaves the previous result
        // readable.
        std::memcpy(record_, record, sizeof record_);
        // Plain form: the record eight times; then the stored (mirrored) form.
        for (uint32_t at = 0; at < kCalibrationBlobSize; at += kCalibrationRecordSize) {
            std::memcpy(blob + at, record, kCalibrationRecordSize);
        }
        *blobLen = kCalibrationBlobSize;
        // After the mirror the blob is in stored form. On failure neither the blob nor *blobLen is
        // touched.
        OspEncryptionCalibration(blob, kCalibrationBlobSize);
    }
    // Reached on success and on a calibration or optimization failure, so every nonzero handle is
    // released.
    RGCK_StereoReleaseMemory(handle);
    return rc;
}

ResultCode CCalibrationEngine::GetResultParameters(long id, double* value) {
    if (value == nullptr || id < MCLB_RESULT_ROTATION_X || id > MCLB_RESULT_ROTATION_Z) {
        return OSP_ERR_INVALID_ARG;
    }
    *value = ReadRecordDouble(record_, kRotation.offset + 8 * static_cast<uint32_t>(id - MCLB_RESULT_ROTATION_X));
    return OSP_OK;
}

ResultCode CCalibrationEngine::GetRotationformCalData(unsigned char* blob, double* rx, double* ry,
                                                      double* rz) {
    if (blob == nullptr) {
        return OSP_ERR_INVALID_ARG;
    }
    uint8_t record[kCalibrationRecordSize];
    // Works on a copy, so the caller's blob keeps its stored form.
    RecordFromStoredBlob(blob, record);
    double* outputs[3] = {rx, ry, rz};
    for (uint32_t k = 0; k < 3; ++k) {
        if (outputs[k] != nullptr) {
            *outputs[k] = ReadRecordDouble(record, kRotation.offset + 8 * k);
        }
    }
    return OSP_OK;
}

void* MCLB_CreateEngine(void) { return CreateEngine<CCalibrationEngine>(); }

void MCLB_DestroyEngine(void* engine) { DestroyEngine<CCalibrationEngine>(engine); }

ResultCode MCLB_ModuleCalibration(void* engine, _allCalibrationParameters* params, unsigned char* blob,
                                  unsigned int* blobLen, char* reserved) {
    // A null engine gives 1, which keeps it apart from the 2 given for null arguments.
    if (engine == nullptr) {
        return OSP_ERR_FAILED;
    }
    return static_cast<CCalibrationEngine*>(engine)->ModeCalibration(params, blob, blobLen, reserved);
}

ResultCode MCLB_GetCalibrationResultParam(void* engine, long id, double* value) {
    if (engine == nullptr) {
        return OSP_ERR_FAILED;
    }
    return static_cast<CCalibrationEngine*>(engine)->GetResultParameters(id, value);
}

ResultCode MCLB_GetCalibrationResultParamfromData(void* engine, unsigned char* blob, double* rx,
                                                  double* ry, double* rz) {
    if (engine == nullptr) {
        return OSP_ERR_FAILED;
    }
    return static_cast<CCalibrationEngine*>(engine)->GetRotationformCalData(blob, rx, ry, rz);
}

// Every call returns the same static, all-zero record.
const DcrVersion* MCLB_GetVersion(void) { return UnfilledVersion(); }
