// The file layer's dispatch as a template over the backend number, so that the
// build picks one backend with a constant and the tests can try all five.
#ifndef PELLORFP_PZ_FILE_BACKENDS_H
#define PELLORFP_PZ_FILE_BACKENDS_H

#include <stdint.h>

#include "fts.h"
#include "qsee/qsee_files.h"
#include "sec_seal.h"
#include "ta_util.h"

namespace pzfile {

enum : int32_t { kStub = 1, kSfs = 2, kFts = 3, kSealed = 4 };

template <int32_t kType>
struct Backend {
    static int32_t Open(const char* path, int32_t flags) {
        TA_INFO("pzfile_open", "[%-20s]pzfile_open:%s FileType : %d", path, static_cast<int>(kType));
        if constexpr (kType == kStub) return -1;
        if constexpr (kType == kSfs) return qsee_sfs_open(path, flags);
        if constexpr (kType == kFts) {
            TA_INFO("pzfile_open", "[%-20s]FS_FTS");
            return fts_open(path, flags);
        }
        return qsee_file_open(path, flags);
    }

    static int32_t Read(int32_t fd, uint8_t* buffer, int32_t length) {
        if constexpr (kType == kStub) return -1;
        if (length < 0) return -1;
        if constexpr (kType == kSfs) return qsee_sfs_read(fd, buffer, static_cast<uint32_t>(length));
        if constexpr (kType == kFts) return fts_read(fd, buffer, length);
        if constexpr (kType == kSealed) return sec_read(fd, buffer, length);
        return qsee_file_read(fd, buffer, static_cast<uint32_t>(length));
    }

    static int32_t Write(int32_t fd, const uint8_t* buffer, int32_t length) {
        if constexpr (kType == kStub) return -1;
        if (length < 0) return -1;
        if constexpr (kType == kSfs) return qsee_sfs_write(fd, buffer, static_cast<uint32_t>(length));
        if constexpr (kType == kFts) return fts_write(fd, buffer, length);
        if constexpr (kType == kSealed) return sec_write(fd, buffer, length);
        return qsee_file_write(fd, buffer, static_cast<uint32_t>(length));
    }

    static int32_t Close(int32_t fd) {
        if constexpr (kType == kStub) return -1;
        if constexpr (kType == kSfs) return qsee_sfs_close(fd);
        if constexpr (kType == kFts) return fts_close(fd);
        return qsee_file_close(fd);
    }

    static int32_t Remove(const char* path) {
        if constexpr (kType == kStub) return -1;
        if constexpr (kType == kSfs) return qsee_sfs_rm(path);
        if constexpr (kType == kFts) return fts_remove(path);
        return qsee_file_remove(path);
    }

    static int32_t GetSize(int32_t fd) {
        if constexpr (kType == kStub) return -1;
        if constexpr (kType == kSfs) {
            uint32_t size = 0;
            return qsee_sfs_getSize(fd, &size) == 0 && size <= 0x7FFFFFFFu ? static_cast<int32_t>(size) : -1;
        }
        if constexpr (kType == kFts) return fts_getLength(fd);
        if constexpr (kType == kSealed) {
            const int32_t length = sec_read(fd, nullptr, 0);
            return length > 0 ? length : 0;
        }
        const int32_t end = qsee_file_lseek(fd, 0, 2);
        qsee_file_lseek(fd, 0, 0);
        return end;
    }

    static int32_t Seek(int32_t fd, int32_t offset, int32_t whence) {
        if constexpr (kType == kStub) return -1;
        if constexpr (kType == kSfs) return qsee_sfs_seek(fd, offset, whence);
        if constexpr (kType == kFts) return fts_seek(fd, offset, whence);
        return qsee_file_lseek(fd, offset, whence);
    }

    static int32_t Fsync(int32_t fd) {
        if constexpr (kType == kStub || kType == kSfs) {
            TA_INFO("pzfile_fsync", "[%-20s]FS_SFS file system not support fsync().");
            return 0;
        }
        if constexpr (kType == kFts) {
            TA_INFO("pzfile_fsync", "[%-20s]FS_FTS file system not support fsync().");
            return 0;
        }
        return qsee_file_fsync(fd);
    }

    static int32_t MakeDirectory(const char* path) {
        if constexpr (kType == kStub) return -1;
        if constexpr (kType == kSfs) return 0;
        return qsee_file_mkdir(path);
    }

    static int32_t CheckDirectory(const char* path) {
        if constexpr (kType == kStub) return -1;
        if constexpr (kType == kSfs) return 0;
        return qsee_file_dir_exists(path);
    }

    static int32_t Copy(const char* source, const char* destination);
};

// Blocks of up to this many bytes move from source to destination.
constexpr int32_t kCopyBlock = 10240;

template <int32_t kType>
int32_t Backend<kType>::Copy(const char* source, const char* destination) {
    const int32_t in = Open(source, QSEE_O_RDONLY);
    if (in < 1) {
        TA_INFO("pzfile_copy", "[%-20s]can't open %s", source);
        return -1;
    }
    const int32_t out = Open(destination, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    if (out < 1) {
        TA_INFO("pzfile_copy", "[%-20s]can't open %s", destination);
        Close(in);
        return -1;
    }
    auto* block = static_cast<uint8_t*>(pz_malloc(kCopyBlock));
    int32_t result = block != nullptr ? 0 : -1;
    while (result == 0) {
        // A sealed file moves as it lies on the disk: unsealing gives the
        // whole plaintext at every read, never a stream of blocks.
        const int32_t n = kType == kSealed ? qsee_file_read(in, block, kCopyBlock) : Read(in, block, kCopyBlock);
        if (n == 0) break;
        // A failed read or write loses data: the copy fails as a whole.
        if (n < 0 || (kType == kSealed ? qsee_file_write(out, block, static_cast<uint32_t>(n)) : Write(out, block, n)) != n) {
            result = -1;
        }
    }
    pz_free(block);
    Close(in);
    Close(out);
    if (result != 0) Remove(destination);
    return result;
}

}  // namespace pzfile

#endif
