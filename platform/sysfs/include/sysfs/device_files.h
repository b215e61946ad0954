// Access to the device's writable data folders at their fixed paths (such as
// the camera dumps under "/data/misc/camera"). Callers keep the system's
// paths and call these as they would open(2) and mkdir(2); this host build
// roots every path under the folder named by the environment variable
// OSP_DEVICE_ROOT (or by DeviceFilesSetRoot, sysfs_test.h), and opens and
// creates nothing when neither is set or the folder resolves to "/": no test
// touches the machine's own files.
#ifndef PLATFORM_SYSFS_DEVICE_FILES_H
#define PLATFORM_SYSFS_DEVICE_FILES_H

#include <sys/types.h>

#include <sysfs/sysfs.h>

#ifdef __cplusplus
extern "C" {
#endif

// As open(path, flags, mode) on the device: a descriptor, or -1 with errno
// set (ENOENT when no root is set, EINVAL for a path not starting with "/").
SYSFS_PLATFORM_API int DeviceFileOpen(const char* path, int flags, mode_t mode);
// As mkdir(path, mode) on the device: 0, or -1 with errno set.
SYSFS_PLATFORM_API int DeviceMkdir(const char* path, mode_t mode);

#ifdef __cplusplus
}
#endif

#endif
