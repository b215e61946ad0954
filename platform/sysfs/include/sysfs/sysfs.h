// Access to the kernel's sysfs files (such as the processor hot-plug files
// "/sys/devices/system/cpu/cpu%d/online"). Callers keep the system's paths;
// this host build opens them under the folder named by the environment
// variable OSP_SYSFS_ROOT (or by SysfsSetRoot, sysfs_test.h), and opens nothing
// when neither is set or the folder resolves to "/": the host's own
// processors are never switched.
#ifndef PLATFORM_SYSFS_H
#define PLATFORM_SYSFS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSFS_PLATFORM_API __attribute__((visibility("default")))

// As fopen(path, mode) on the device; null (errno ENOENT) when no root is set
// or the file cannot be opened.
SYSFS_PLATFORM_API FILE* SysfsOpen(const char* path, const char* mode);

#ifdef __cplusplus
}
#endif

#endif
