// The engine behind libstereo_verify's opaque pointer: prepares a pair, hands
// it with the blob's record to the stereo calibration library and returns
// three of its results.
#ifndef VERIFICATION_ENGINE_H
#define VERIFICATION_ENGINE_H

#include <stdint.h>

#include "mc_api.h"
#include "stereo_record.h"

class CDorUraCorrectEngine {
public:
    CDorUraCorrectEngine() = default;
    virtual ~CDorUraCorrectEngine() = default;
    CDorUraCorrectEngine(const CDorUraCorrectEngine&) = delete;
    CDorUraCorrectEngine& operator=(const CDorUraCorrectEngine&) = delete;

    OSP_EXPORT ResultCode Init();
    OSP_EXPORT ResultCode UnInit();
    OSP_EXPORT ResultCode ModeVerification(_OspStereoImageData* images, unsigned char* blob,
                                           double* first, double* second, double* third,
                                           char* reserved);
    // Copies the rotation x, y, z of the last verified blob into out[0..2];
    // 2 when n (the room in out) is below 3.
    OSP_EXPORT ResultCode ModuleGetRotationParams(double* out, int n);

private:
    // The record of the blob given to the last verification that passed the
    // argument checks; zero before the first.
    uint8_t record_[kCalibrationRecordSize] = {};
};

#endif
