// This application's numbering of the file layer's backends and its rules:
// the protected files are its own, no write is flushed until asked, and every
// open is logged.
#ifndef PELLORFP_PZ_FILE_BACKENDS_H
#define PELLORFP_PZ_FILE_BACKENDS_H

#include <stdint.h>

#include "fts.h"
#include "ta_file_backend.h"

namespace pzfile {

enum : int32_t { kStub = 1, kSfs = 2, kFts = 3, kSealed = 4 };

struct Policy {
    static constexpr ta_file::Kind KindOf(int32_t type) {
        switch (type) {
            case kStub: return ta_file::Kind::kStub;
            case kSfs: return ta_file::Kind::kSfs;
            case kFts: return ta_file::Kind::kFts;
            case kSealed: return ta_file::Kind::kSealed;
            default: return ta_file::Kind::kPlain;
        }
    }
    static constexpr bool kRefuseNull = false;
    static constexpr bool kSyncEachWrite = false;
    static constexpr bool kLogOpens = true;

    static int32_t FtsOpen(const char* path, int32_t flags) { return fts_open(path, flags); }
    static int32_t FtsRead(int32_t fd, uint8_t* buffer, int32_t length) { return fts_read(fd, buffer, length); }
    static int32_t FtsWrite(int32_t fd, const uint8_t* buffer, int32_t length) { return fts_write(fd, buffer, length); }
    static int32_t FtsClose(int32_t fd) { return fts_close(fd); }
    static int32_t FtsRemove(const char* path) { return fts_remove(path); }
    static int32_t FtsGetLength(int32_t fd) { return fts_getLength(fd); }
    static int32_t FtsSeek(int32_t fd, int32_t offset, int32_t whence) { return fts_seek(fd, offset, whence); }
};

template <int32_t kType>
using Backend = ta_file::Backend<kType, Policy>;

}  // namespace pzfile

#endif
