#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "sysfs_test.h"

namespace {

// Paths of one area of the device (the sysfs files, the data folders), rooted
// under a folder that a test control or an environment setting names.
struct RootedArea {
    const char* setting;
    std::mutex mutex;
    std::string root;  // set by the test control; empty: the setting decides
};

RootedArea g_sysfs{"OSP_SYSFS_ROOT", {}, {}};
RootedArea g_device{"OSP_DEVICE_ROOT", {}, {}};

// A root that is missing, or that resolves to "/" (however it is written:
// "/", "/.", "/tmp/..", a link to "/"), would reach the machine's own files.
bool UsableRoot(const std::string& root) {
    if (root.empty()) return false;
    char* resolved = realpath(root.c_str(), nullptr);
    if (resolved == nullptr) return false;
    const bool machine = std::string(resolved) == "/";
    std::free(resolved);
    return !machine;
}

// The host path of the device's absolute `path`; false with errno set when
// there is none.
bool HostPath(RootedArea& area, const char* path, std::string* host) {
    if (path == nullptr || path[0] != '/') {
        errno = EINVAL;
        return false;
    }
    std::string root;
    {
        std::lock_guard<std::mutex> lock(area.mutex);
        root = area.root;
    }
    if (root.empty()) {
        const char* setting = std::getenv(area.setting);
        if (setting != nullptr) root = setting;
    }
    if (!UsableRoot(root)) {
        errno = ENOENT;
        return false;
    }
    *host = root + path;
    return true;
}

void SetRoot(RootedArea& area, const char* folder) {
    std::lock_guard<std::mutex> lock(area.mutex);
    area.root = folder != nullptr ? folder : "";
}

}  // namespace

FILE* SysfsOpen(const char* path, const char* mode) {
    std::string host;
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (!HostPath(g_sysfs, path, &host)) return nullptr;
    return std::fopen(host.c_str(), mode);
}

void SysfsSetRoot(const char* folder) { SetRoot(g_sysfs, folder); }

int DeviceFileOpen(const char* path, int flags, mode_t mode) {
    std::string host;
    if (!HostPath(g_device, path, &host)) return -1;
    return open(host.c_str(), flags, mode);
}

int DeviceMkdir(const char* path, mode_t mode) {
    std::string host;
    if (!HostPath(g_device, path, &host)) return -1;
    return mkdir(host.c_str(), mode);
}

void DeviceFilesSetRoot(const char* folder) { SetRoot(g_device, folder); }
