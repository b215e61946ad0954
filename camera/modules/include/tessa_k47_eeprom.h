// EEPROM formatter plug-in of the dual-camera module: the host resolves
// `tessa_k47_eeprom_open_lib` and works from the returned library record.
#ifndef CAMERA_MODULES_TESSA_K47_EEPROM_H
#define CAMERA_MODULES_TESSA_K47_EEPROM_H

#include <camera_host/eeprom.h>

#include "camera_modules_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes the module's EEPROM holds; the host reads them in one go.
#define TESSA_K47_OTP_SIZE 3094
#define TESSA_K47_CHECKSUM_BLOCKS 6

CAMERA_MODULE_EXPORT extern const struct eeprom_checksum_block tessa_k47_checksum_block[TESSA_K47_CHECKSUM_BLOCKS];
CAMERA_MODULE_EXPORT extern const struct eeprom_checksum_table tessa_k47_checksum_table;

// Returns the library record (data of the library; the host reads it).
CAMERA_MODULE_EXPORT void* tessa_k47_eeprom_open_lib(void);

// Checks the image in `e` (status written to the record), then formats the
// module information, white balance, lens shading, autofocus and
// phase-detection data into the record's calibration fields. An image that is
// missing or shorter than TESSA_K47_OTP_SIZE is refused: nothing is formatted
// and no calibration item stays valid.
CAMERA_MODULE_EXPORT void tessa_k47_eeprom_format_calibration_data(struct eeprom_data_record* e);

// Reports which calibrations the last formatting found valid.
CAMERA_MODULE_EXPORT void tessa_k47_eeprom_get_calibration_items(struct eeprom_data_record* e);

// The lens-shading step of the formatting.
CAMERA_MODULE_EXPORT void tessa_k47_eeprom_format_lensshading(struct eeprom_data_record* e);

#ifdef __cplusplus
}
#endif

#endif
