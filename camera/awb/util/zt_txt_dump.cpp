#include "zt_txt_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <sysfs/device_files.h>

#include <cstdarg>
#include <cstdlib>

namespace {

constexpr mode_t kFolderMode = 0775;
constexpr mode_t kFileMode = 0666;  // as fopen creates them, less the umask

// A text file of the device in "rt" or "wt" mode; a link at the path is not
// followed and the descriptor does not outlive an exec.
FILE* OpenText(const char* path, bool write) {
    const int flags = (write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
    const int fd = DeviceFileOpen(path, flags, kFileMode);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, write ? "w" : "r");
    if (file == nullptr) close(fd);
    return file;
}

// The first decimal number of the index file; 0 when there is none or it is
// negative or beyond 32 bits.
int32_t ReadCounter(FILE* index) {
    char text[32];
    if (std::fgets(text, sizeof text, index) == nullptr) return 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || v < 0 || v > INT32_MAX) return 0;
    return static_cast<int32_t>(v);
}

}  // namespace

void ZtInitTxtLogFile(int32_t* counter) {
    FILE* index = OpenText(kZtDumpIndexPath, false);
    DeviceMkdir(kZtDumpFolder, kFolderMode);
    *counter = 0;
    if (index != nullptr) {
        *counter = ReadCounter(index);
        std::fclose(index);
    }
}

FILE* ZtOpenLogFile(int32_t counter) {
    char path[sizeof kZtDumpFileFormat + 16];
    std::snprintf(path, sizeof path, kZtDumpFileFormat, counter);
    return OpenText(path, true);
}

void ZtCloseLogFile(int32_t* counter, FILE* file) {
    if (file != nullptr) std::fclose(file);
    *counter = *counter == INT32_MAX ? 0 : *counter + 1;
    FILE* index = OpenText(kZtDumpIndexPath, true);
    if (index != nullptr) {
        std::fprintf(index, "%d", *counter);
        std::fclose(index);
    }
}

FILE* ZtOpenFallbackLogFile(ZtDumpFallback which) {
    return OpenText(which == ZtDumpFallback::kStatistics ? "/data/awb_wd.txt" : "/data/awb_xy.txt", true);
}

void fprintlog(FILE* file, const char* format, ...) {
    if (file == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
}
