// This application's numbering of the file layer's backends and its rules:
// null arguments are refused, every write is flushed to the disk before it
// counts, and it has no protected-file backend of its own.
#ifndef PELLORAPP_PA_FILE_BACKEND_H
#define PELLORAPP_PA_FILE_BACKEND_H

#include <stdint.h>

#include "pa_file.h"
#include "ta_file_backend.h"

namespace pa_file {

struct Policy {
    static constexpr ta_file::Kind KindOf(int32_t type) {
        switch (type) {
            case PA_FILE_STUB: return ta_file::Kind::kStub;
            case PA_FILE_SFS: return ta_file::Kind::kSfs;
            case PA_FILE_SEALED: return ta_file::Kind::kSealed;
            default: return ta_file::Kind::kPlain;
        }
    }
    static constexpr bool kRefuseNull = true;
    static constexpr bool kSyncEachWrite = true;
    static constexpr bool kLogOpens = false;
};

template <int32_t kType>
using Backend = ta_file::Backend<kType, Policy>;

}  // namespace pa_file

#endif
