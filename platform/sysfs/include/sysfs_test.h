// Test controls of the sysfs and device-file stand-ins.
#ifndef PLATFORM_SYSFS_TEST_H
#define PLATFORM_SYSFS_TEST_H

#include <sysfs/device_files.h>
#include <sysfs/sysfs.h>

#ifdef __cplusplus
extern "C" {
#endif

// Roots every sysfs path under `folder` (an existing folder other than "/";
// any other opens nothing); null goes back to the OSP_SYSFS_ROOT setting.
SYSFS_PLATFORM_API void SysfsSetRoot(const char* folder);
// The same for the device's data folders and the OSP_DEVICE_ROOT setting.
SYSFS_PLATFORM_API void DeviceFilesSetRoot(const char* folder);

#ifdef __cplusplus
}
#endif

#endif
