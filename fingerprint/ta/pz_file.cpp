/*
 * Each pzfile_ call is forwarded unchanged to the file backend that PZ_FILE_TYPE selects when this
 * file is compiled. Here that value is 0, which selects plain normal-world files. FileType exports
 * the same number, so other code can tell which backend this build uses.
 */
#include "pz_file.h"

#include "pz_file_backends.h"

// Plain normal-world files in this application.
#define PZ_FILE_TYPE 0

extern "C" {

// Takes its value from the same macro as the Selected alias, so the exported number always names
// the backend the calls below use.
const int32_t FileType = PZ_FILE_TYPE;

namespace {
using Selected = pzfile::Backend<PZ_FILE_TYPE>;
}

// Each wrapper passes its arguments straight through and returns the backend's result untouched,
// descriptors and error codes included.
int32_t pzfile_open(const char* path, int32_t flags) { return Selected::Open(path, flags); }
int32_t pzfile_read(int32_t fd, uint8_t* buffer, int32_t length) { return Selected::Read(fd, buffer, length); }
int32_t pzfile_write(int32_t fd, const uint8_t* buffer, int32_t length) { return Selected::Write(fd, buffer, length); }
int32_t pzfile_close(int32_t fd) { return Selected::Close(fd); }
int32_t pzfile_remove(const char* path) { return Selected::Remove(path); }
int32_t pzfile_getsize(int32_t fd) { return Selected::GetSize(fd); }
int32_t pzfile_lseek(int32_t fd, int32_t offset, int32_t whence) { return Selected::Seek(fd, offset, whence); }
int32_t pzfile_fsync(int32_t fd) { return Selected::Fsync(fd); }
int32_t pzfile_mkdir(const char* path) { return Selected::MakeDirectory(path); }
int32_t pzfile_dircheck(const char* path) { return Selected::CheckDirectory(path); }
int32_t pzfile_copy(const char* source, const char* destination) { return Selected::Copy(source, destination); }

}  // extern "C"
