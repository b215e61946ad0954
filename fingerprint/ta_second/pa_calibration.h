// pellorapp's calibration data: the matching library's calibration record
// (32,140 bytes, carrying the library version that wrote it) kept in the
// sealed calibration file R/pzfp/calibration_data. A file written by another
// version of the library, or one whose checksums fail, is never loaded: the
// preprocessor then starts from its initial values.
#ifndef PELLORAPP_PA_CALIBRATION_H
#define PELLORAPP_PA_CALIBRATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the preprocessor's calibration record to the calibration file: 0,
// or -1 (nothing of the file's earlier contents lost but by the write itself).
int32_t pa_save_calibration(void);

// Loads the calibration file into the preprocessor unless it was loaded
// before: 0 once loaded; -1 when the file is missing, short, of another
// version or fails its checksums, the preprocessor then holding its initial
// values.
int32_t pa_load_calibration(void);

// When the preprocessor's calibration from a base frame failed: has it run on
// the calibration loaded from the file ("use base in file"): 0, or -1 when no
// file's calibration was loaded.
int32_t pa_use_base_in_file(void);

// Forgets that the file was loaded (shutdown).
void pa_calibration_reset(void);

#ifdef __cplusplus
}
#endif

#endif
