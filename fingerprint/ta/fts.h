// Protected files (FTS) kept through the persistent-object library.
//
// File (little-endian):
//   0       4   data length n
//   4       16  IV, fresh at every write
//   20      n   AES ciphertext of the data (the library's cipher and key)
//   20 + n  32  the library's tag over bytes 0 .. 19 + n
//
// A file is written in one shot, whole, through the library: a torn write
// leaves a file whose tag or length does not verify, and such a file cannot be
// opened for reading. A file can be replayed by an older copy of itself; the
// tag binds no version.
//
// Up to ten files are open at once (descriptors 1 to 10); a file opened for
// reading is held decrypted in memory from its first read.
#ifndef FP_FTS_H
#define FP_FTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FTS_HEADER_SIZE 20
#define FTS_TAG_SIZE 32
#define FTS_MAX_OPEN 10

int32_t fts_open(const char* path, int32_t flags);
int32_t fts_read(int32_t fd, uint8_t* buffer, int32_t length);
int32_t fts_write(int32_t fd, const uint8_t* buffer, int32_t length);
int32_t fts_close(int32_t fd);
int32_t fts_getLength(int32_t fd);
int32_t fts_remove(const char* path);
int32_t fts_seek(int32_t fd, int32_t offset, int32_t whence);

#ifdef __cplusplus
}
#endif

#endif
