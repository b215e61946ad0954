// The engine behind libstereo_calib's opaque pointer: drives the stereo
// calibration library in a fixed order and packs its record into the blob.
#ifndef CALIBRATION_ENGINE_H
#define CALIBRATION_ENGINE_H

#include <stdint.h>

#include "mclb_api.h"
#include "stereo_record.h"

class CCalibrationEngine {
public:
    CCalibrationEngine() = default;
    virtual ~CCalibrationEngine() = default;
    CCalibrationEngine(const CCalibrationEngine&) = delete;
    CCalibrationEngine& operator=(const CCalibrationEngine&) = delete;

    OSP_EXPORT ResultCode Init();
    OSP_EXPORT ResultCode UnInit();
    OSP_EXPORT ResultCode ModeCalibration(_allCalibrationParameters* params, unsigned char* blob,
                                          unsigned int* blobLen, char* reserved);
    OSP_EXPORT ResultCode GetResultParameters(long id, double* value);
    OSP_EXPORT ResultCode GetRotationformCalData(unsigned char* blob, double* rx, double* ry,
                                                 double* rz);

private:
    // The record of the last successful calibration; zero before the first.
    uint8_t record_[kCalibrationRecordSize] = {};
};

#endif
