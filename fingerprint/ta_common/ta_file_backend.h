// The file layer's backends as a template over the backend number, so that a
// build picks one with a constant and the tests can try each. The two
// applications number the backends differently and differ in a few rules;
// each passes those as a policy:
//   KindOf(type)     which backend a number selects (any unknown number
//                    selects plain normal-world files)
//   kRefuseNull      a null path or buffer answers -1
//   kSyncEachWrite   a write counts only once flushed to the disk
//   kLogOpens        every open is logged with its number
//   Fts*             the protected-file calls, for a policy that has them
#ifndef FP_TA_COMMON_TA_FILE_BACKEND_H
#define FP_TA_COMMON_TA_FILE_BACKEND_H

#include <stdint.h>

#include "qsee/qsee_files.h"
#include "sec_seal.h"
#include "ta_util.h"

namespace ta_file {

enum class Kind { kPlain, kStub, kSfs, kFts, kSealed };

template <int32_t kType, class Policy>
struct Backend {
    static constexpr Kind kKind = Policy::KindOf(kType);
    static constexpr bool kStub = kKind == Kind::kStub;
    static constexpr bool kSfs = kKind == Kind::kSfs;
    static constexpr bool kFts = kKind == Kind::kFts;
    static constexpr bool kSealed = kKind == Kind::kSealed;

    static int32_t Open(const char* path, int32_t flags) {
        if constexpr (Policy::kLogOpens) {
            TA_INFO("pzfile_open", "[%-20s]pzfile_open:%s FileType : %d", path, static_cast<int>(kType));
        }
        if (kStub || (Policy::kRefuseNull && path == nullptr)) return -1;
        if constexpr (kSfs) return qsee_sfs_open(path, flags);
        if constexpr (kFts) {
            TA_INFO("pzfile_open", "[%-20s]FS_FTS");
            return Policy::FtsOpen(path, flags);
        }
        return qsee_file_open(path, flags);
    }

    static int32_t Read(int32_t fd, uint8_t* buffer, int32_t length) {
        if (kStub || length < 0 || (Policy::kRefuseNull && buffer == nullptr)) return -1;
        if constexpr (kSfs) return qsee_sfs_read(fd, buffer, static_cast<uint32_t>(length));
        if constexpr (kFts) return Policy::FtsRead(fd, buffer, length);
        if constexpr (kSealed) return sec_read(fd, buffer, length);
        return qsee_file_read(fd, buffer, static_cast<uint32_t>(length));
    }

    static int32_t Write(int32_t fd, const uint8_t* buffer, int32_t length) {
        if (kStub || length < 0 || (Policy::kRefuseNull && buffer == nullptr)) return -1;
        int32_t written;
        if constexpr (kSfs) {
            // The secure file system is durable once written.
            return qsee_sfs_write(fd, buffer, static_cast<uint32_t>(length));
        } else if constexpr (kFts) {
            written = Policy::FtsWrite(fd, buffer, length);
        } else if constexpr (kSealed) {
            written = sec_write(fd, buffer, length);
        } else {
            written = qsee_file_write(fd, buffer, static_cast<uint32_t>(length));
        }
        if constexpr (Policy::kSyncEachWrite) return qsee_file_fsync(fd) == 0 ? written : -1;
        return written;
    }

    static int32_t Close(int32_t fd) {
        if constexpr (kStub) return -1;
        if constexpr (kSfs) return qsee_sfs_close(fd);
        if constexpr (kFts) return Policy::FtsClose(fd);
        return qsee_file_close(fd);
    }

    static int32_t Remove(const char* path) {
        if (kStub || (Policy::kRefuseNull && path == nullptr)) return -1;
        if constexpr (kSfs) return qsee_sfs_rm(path);
        if constexpr (kFts) return Policy::FtsRemove(path);
        return qsee_file_remove(path);
    }

    static int32_t GetSize(int32_t fd) {
        if constexpr (kStub) return -1;
        if constexpr (kSfs) {
            uint32_t size = 0;
            return qsee_sfs_getSize(fd, &size) == 0 && size <= 0x7FFFFFFFu ? static_cast<int32_t>(size) : -1;
        }
        if constexpr (kFts) return Policy::FtsGetLength(fd);
        if constexpr (kSealed) {
            const int32_t length = sec_read(fd, nullptr, 0);
            return length > 0 ? length : 0;
        }
        const int32_t end = qsee_file_lseek(fd, 0, 2);
        qsee_file_lseek(fd, 0, 0);
        return end;
    }

    static int32_t Seek(int32_t fd, int32_t offset, int32_t whence) {
        if constexpr (kStub) return -1;
        if constexpr (kSfs) return qsee_sfs_seek(fd, offset, whence);
        if constexpr (kFts) return Policy::FtsSeek(fd, offset, whence);
        return qsee_file_lseek(fd, offset, whence);
    }

    static int32_t Fsync(int32_t fd) {
        if constexpr (kStub || kSfs) {
            TA_INFO("pzfile_fsync", "[%-20s]FS_SFS file system not support fsync().");
            return 0;
        }
        if constexpr (kFts) {
            TA_INFO("pzfile_fsync", "[%-20s]FS_FTS file system not support fsync().");
            return 0;
        }
        return qsee_file_fsync(fd);
    }

    static int32_t MakeDirectory(const char* path) {
        if (kStub || (Policy::kRefuseNull && path == nullptr)) return -1;
        if constexpr (kSfs) return 0;  // the secure file system has no folders to make
        return qsee_file_mkdir(path);
    }

    static int32_t CheckDirectory(const char* path) {
        if constexpr (kStub) return -1;
        if constexpr (kSfs) return 0;
        return qsee_file_dir_exists(path);
    }

    static int32_t Copy(const char* source, const char* destination);
};

// Blocks of up to this many bytes move from source to destination.
constexpr int32_t kCopyBlock = 10240;

template <int32_t kType, class Policy>
int32_t Backend<kType, Policy>::Copy(const char* source, const char* destination) {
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
        const int32_t n = kSealed ? qsee_file_read(in, block, kCopyBlock) : Read(in, block, kCopyBlock);
        if (n == 0) break;
        // A failed read or write loses data: the copy fails as a whole.
        if (n < 0 || (kSealed ? qsee_file_write(out, block, static_cast<uint32_t>(n)) : Write(out, block, n)) != n) {
            result = -1;
        }
    }
    pz_free(block);
    Close(in);
    Close(out);
    if (result != 0) Remove(destination);
    return result;
}

}  // namespace ta_file

#endif
