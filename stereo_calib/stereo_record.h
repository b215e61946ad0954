// What the calibration engines read of the 256-byte stereo calibration record
// and of the 2048-byte blob that carries it.
#ifndef STEREO_RECORD_H
#define STEREO_RECORD_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t kStereoRecordBytes = 256;
constexpr size_t kCalibrationBlobBytes = 2048;
constexpr size_t kRotationOffset = 184;  // rotation x, y, z: three doubles

// The little-endian double at `offset` of a record.
double RecordDoubleAt(const uint8_t* record, size_t offset);

// Un-mirrors a private copy of a stored blob and copies its record (the first
// 256 bytes of the plain form) into `record`. The blob is not changed.
void RecordFromStoredBlob(const unsigned char* blob, uint8_t* record);

#endif
