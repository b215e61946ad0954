// The file layer: every file the service touches goes through one of these
// calls, which the compiled-in FileType sends to one backend:
//   1 a stub that refuses everything     2 the secure file system
//   3 protected files (fts.h)            4 sealed normal-world files (sec_seal.h)
//   any other value (0 here): plain normal-world files through the file listener.
// Descriptors are the backend's own; flags are the POSIX values (0, 2, 0x42, 0x242).
#ifndef PELLORFP_PZ_FILE_H
#define PELLORFP_PZ_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The backend of this build.
extern const int32_t FileType;

int32_t pzfile_open(const char* path, int32_t flags);
int32_t pzfile_read(int32_t fd, uint8_t* buffer, int32_t length);
int32_t pzfile_write(int32_t fd, const uint8_t* buffer, int32_t length);
int32_t pzfile_close(int32_t fd);
int32_t pzfile_remove(const char* path);
int32_t pzfile_getsize(int32_t fd);
int32_t pzfile_lseek(int32_t fd, int32_t offset, int32_t whence);
int32_t pzfile_fsync(int32_t fd);
int32_t pzfile_mkdir(const char* path);
int32_t pzfile_dircheck(const char* path);
// Copies source to destination (created or truncated): 0, or -1 with no
// partial destination left behind.
int32_t pzfile_copy(const char* source, const char* destination);

#ifdef __cplusplus
}
#endif

#endif
