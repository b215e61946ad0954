/*
 * Un-mirrors a stack copy of the 2048 bytes, so the caller's stored blob stays unchanged.
 */
#include "stereo_record.h"

#include <cstring>

void RecordFromStoredBlob(const unsigned char* blob, uint8_t* record) {
    unsigned char plain[kCalibrationBlobSize];
    std::memcpy(plain, blob, sizeof plain);
    OspDecryptionCalibration(plain, sizeof plain);
    std::memcpy(record, plain, kCalibrationRecordSize);
}
