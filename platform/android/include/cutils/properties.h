// System properties, as the components read them. This host build keeps them
// in memory; tests set them through android_test.h.
#ifndef PLATFORM_CUTILS_PROPERTIES_H
#define PLATFORM_CUTILS_PROPERTIES_H

#include <android/log.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` (or `default_value`, or "" when that is null) into
// `value`, which holds PROPERTY_VALUE_MAX bytes; returns the length copied.
ANDROID_PLATFORM_API int property_get(const char* key, char* value, const char* default_value);
// Copies the value of `name` into `value` (PROPERTY_VALUE_MAX bytes); returns
// its length, 0 when the property is not set.
ANDROID_PLATFORM_API int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif

#endif
