// The calibration blob inside the libraries: the exported functions
// (include/calibration_blob_api.h) and the record reader they share.
#ifndef STEREO_CALIB_CALIBRATION_BLOB_H
#define STEREO_CALIB_CALIBRATION_BLOB_H

#include <cstdint>

#include "include/calibration_blob_api.h"

// Little-endian double at `offset` of a plain-form record.
double ReadRecordDouble(const unsigned char* record, uint32_t offset);

#endif
