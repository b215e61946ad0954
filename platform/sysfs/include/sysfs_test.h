// Test control of the sysfs stand-in.
#ifndef PLATFORM_SYSFS_TEST_H
#define PLATFORM_SYSFS_TEST_H

#include <sysfs/sysfs.h>

#ifdef __cplusplus
extern "C" {
#endif

// Roots every sysfs path under `folder` (an existing folder other than "/";
// any other opens nothing); null goes back to the OSP_SYSFS_ROOT setting.
SYSFS_PLATFORM_API void SysfsSetRoot(const char* folder);

#ifdef __cplusplus
}
#endif

#endif
