// The file layer's backends as a template over the FileType number, so that a
// build picks one with a constant and the tests can try each.
#ifndef PELLORAPP_PA_FILE_BACKEND_H
#define PELLORAPP_PA_FILE_BACKEND_H

#include <stdint.h>

#include "pa_file.h"
#include "pa_log.h"
#include "qsee/qsee_files.h"
#include "sec_seal.h"

namespace pa_file {

template <int32_t kType>
struct Backend {
    static constexpr bool kStub = kType == PA_FILE_STUB;
    static constexpr bool kSfs = kType == PA_FILE_SFS;
    static constexpr bool kSealed = kType == PA_FILE_SEALED;

    static int32_t Open(const char* path, int32_t flags) {
        if (path == nullptr || kStub) return -1;
        if constexpr (kSfs) return qsee_sfs_open(path, flags);
        return qsee_file_open(path, flags);
    }

    static int32_t Read(int32_t fd, uint8_t* buffer, int32_t length) {
        if (kStub || length < 0 || buffer == nullptr) return -1;
        if constexpr (kSealed) return sec_read(fd, buffer, length);
        if constexpr (kSfs) return qsee_sfs_read(fd, buffer, static_cast<uint32_t>(length));
        return qsee_file_read(fd, buffer, static_cast<uint32_t>(length));
    }

    static int32_t Write(int32_t fd, const uint8_t* buffer, int32_t length) {
        if (kStub || length < 0 || buffer == nullptr) return -1;
        int32_t written;
        if constexpr (kSfs) {
            return qsee_sfs_write(fd, buffer, static_cast<uint32_t>(length));
        } else if constexpr (kSealed) {
            written = sec_write(fd, buffer, length);
        } else {
            written = qsee_file_write(fd, buffer, static_cast<uint32_t>(length));
        }
        // A write counts only once it is on the disk.
        return qsee_file_fsync(fd) == 0 ? written : -1;
    }

    static int32_t Close(int32_t fd) {
        if constexpr (kStub) return -1;
        if constexpr (kSfs) return qsee_sfs_close(fd);
        return qsee_file_close(fd);
    }

    static int32_t Remove(const char* path) {
        if (path == nullptr || kStub) return -1;
        if constexpr (kSfs) return qsee_sfs_rm(path);
        return qsee_file_remove(path);
    }

    static int32_t MakeDirectory(const char* path) {
        if (path == nullptr || kStub) return -1;
        if constexpr (kSfs) return 0;  // the secure file system has no folders to make
        return qsee_file_mkdir(path);
    }

    static int32_t GetSize(int32_t fd) {
        if constexpr (kStub) return -1;
        if constexpr (kSealed) {
            const int32_t length = sec_read(fd, nullptr, 0);
            return length > 0 ? length : 0;
        }
        if constexpr (kSfs) {
            uint32_t size = 0;
            return qsee_sfs_getSize(fd, &size) == 0 && size <= 0x7FFFFFFFu ? static_cast<int32_t>(size) : -1;
        }
        const int32_t end = qsee_file_lseek(fd, 0, 2);
        qsee_file_lseek(fd, 0, 0);
        return end;
    }
};

}  // namespace pa_file

#endif
