#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "sysfs_test.h"

namespace {

constexpr char kRootSetting[] = "OSP_SYSFS_ROOT";

std::mutex g_mutex;
std::string g_root;  // set by SysfsSetRoot; empty: the setting decides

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

}  // namespace

FILE* SysfsOpen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        root = g_root;
    }
    if (root.empty()) {
        const char* setting = std::getenv(kRootSetting);
        if (setting != nullptr) root = setting;
    }
    if (!UsableRoot(root)) {
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen((root + path).c_str(), mode);
}

void SysfsSetRoot(const char* folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root = folder != nullptr ? folder : "";
}
