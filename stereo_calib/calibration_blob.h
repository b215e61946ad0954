// The calibration blob inside the libraries: the exported functions
// (include/calibration_blob_api.h) and the record reader they share.
#ifndef STEREO_CALIB_CALIBRATION_BLOB_H
#define STEREO_CALIB_CALIBRATION_BLOB_H

#include <cstdint>

#include "include/calibration_blob_api.h"

// Where each field sits in the plain-form record (byte offset), and how many
// little-endian doubles it holds: the one table of the record's layout, read
// by the field readers, the calibration engines and the disparity pipeline.
struct RecordField {
    uint32_t offset;
    uint32_t count;
};
constexpr RecordField kLeftCameraMatrix{0, 5};
constexpr RecordField kLeftDistortion{40, 5};
constexpr RecordField kRightCameraMatrix{80, 5};
constexpr RecordField kRightDistortion{120, 5};
constexpr RecordField kRotation{184, 3};
constexpr RecordField kTranslation{208, 3};
constexpr RecordField kAverageError{232, 1};
static_assert(kAverageError.offset + 8 * kAverageError.count <= kCalibrationRecordSize, "fields inside the record");

// The left camera matrix opens with its two focal lengths in pixels.
constexpr uint32_t kLeftFocalXOffset = kLeftCameraMatrix.offset;
constexpr uint32_t kLeftFocalYOffset = kLeftCameraMatrix.offset + 8;

// Little-endian double at `offset` of a plain-form record.
double ReadRecordDouble(const unsigned char* record, uint32_t offset);

#endif
