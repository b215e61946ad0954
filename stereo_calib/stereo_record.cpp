#include "stereo_record.h"

#include <cstring>

#include "engine_lifecycle.h"

void RecordFromStoredBlob(const unsigned char* blob, uint8_t* record) {
    unsigned char plain[kCalibrationBlobSize];
    std::memcpy(plain, blob, sizeof plain);
    OspDecryptionCalibration(plain, sizeof plain);
    std::memcpy(record, plain, kCalibrationRecordSize);
}

const DcrVersion* UnfilledVersion() {
    static const DcrVersion kVersion{};
    return &kVersion;
}
