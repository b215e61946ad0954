// What the calibration engines read of the stereo calibration record.
#ifndef STEREO_RECORD_H
#define STEREO_RECORD_H

#include <stdint.h>

#include "calibration_blob.h"

// Un-mirrors a private copy of a stored blob and copies its record (the first
// 256 bytes of the plain form) into `record`. The blob is not changed.
void RecordFromStoredBlob(const unsigned char* blob, uint8_t* record);

#endif
