#include "stereo_record.h"

#include <cstring>

#include "calibration_blob.h"
#include "engine_lifecycle.h"

double RecordDoubleAt(const uint8_t* record, size_t offset) {
    uint64_t bits = 0;
    for (size_t b = 0; b < 8; ++b) {
        bits |= static_cast<uint64_t>(record[offset + b]) << (8 * b);
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void RecordFromStoredBlob(const unsigned char* blob, uint8_t* record) {
    unsigned char plain[kCalibrationBlobBytes];
    std::memcpy(plain, blob, sizeof plain);
    OspDecryptionCalibration(plain, sizeof plain);
    std::memcpy(record, plain, kStereoRecordBytes);
}

const DcrVersion* UnfilledVersion() {
    static const DcrVersion kVersion{};
    return &kVersion;
}
