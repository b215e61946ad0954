// Sensor library plug-in of the main camera: the host resolves
// `sensor_open_lib` and drives the sensor from the returned record.
#ifndef CAMERA_MODULES_SENSOR_MAIN_H
#define CAMERA_MODULES_SENSOR_MAIN_H

#include <camera_host/sensor.h>

#include "camera_modules_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Returns the sensor configuration record (data of the library).
CAMERA_MODULE_EXPORT void* sensor_open_lib(void);

// Splits a real gain into the sensor's register gain (analogue steps of 1/16
// from 1.0 to 16.0) and the digital gain that makes up the rest. 0, or -1 for
// a null output.
CAMERA_MODULE_EXPORT int32_t sensor_gain_to_exposure(float real_gain, uint32_t line_count,
                                                     struct sensor_exposure_info* exp_info);

// Writes the exposure registers (frame length, coarse integration time,
// gain) between the record's group-hold lists into the host's entry array.
// 0, or -1 for a null output or entry array.
CAMERA_MODULE_EXPORT int32_t sensor_exposure_reg_list(uint32_t reg_gain, uint32_t unused_2, uint32_t line_count,
                                                      uint32_t frame_length_lines, uint32_t unused_5,
                                                      uint32_t unused_6, struct camera_reg_setting* reg_setting);

#ifdef __cplusplus
}
#endif

#endif
