// System properties as the white-balance library reads them: a missing or
// empty property takes the caller's default text.
#ifndef CAMERA_AWB_ZT_PROP_H
#define CAMERA_AWB_ZT_PROP_H

#include <cstdint>

// The decimal value of the property, masked to 8 bits ("257" reads as 1).
uint8_t ZtPropGetUI08(const char* key, const char* default_value);
// The value as a 16.16 number, truncated ("1.5" reads as 0x18000); out of
// range saturates, text that is no number reads as 0.
int32_t ZtPropGetFloat(const char* key, const char* default_value);

// The text-dump switches "persist.camera.zt.file.en", ".xy" and ".led" (each
// "0" by default), in that order.
void ZtPropInit(uint8_t* switches);

#endif
