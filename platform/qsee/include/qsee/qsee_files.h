// File services of the secure world:
// - normal-world files through the file listener (paths under "/persist/data/"
//   and "/data/pellor/", which the stand-in keeps under a sandbox folder);
// - the secure file system (qsee_sfs_*), in a second sandbox folder;
// - the persistent-object library (gpCrypto_*, gpFileIO_*): AES-128-CTR and a
//   32-byte HMAC-SHA256 tag under keys of its own, and whole-file I/O on
//   normal-world paths.
// Descriptors are 1 or more. A path outside the two prefixes, a relative path,
// one with a ".." component or one that passes through a link is refused (-1).
#ifndef QSEE_FILES_H
#define QSEE_FILES_H

#include "qsee/qsee_core.h"

#ifdef __cplusplus
extern "C" {
#endif

// Open flags: the POSIX values.
#define QSEE_O_RDONLY 0
#define QSEE_O_WRONLY 1
#define QSEE_O_RDWR 2
#define QSEE_O_CREAT 0x40
#define QSEE_O_TRUNC 0x200

// File listener. open: descriptor, QSEE_ERROR_NOT_FOUND (-2) when the file does
// not exist and no create flag was given, -1 for any other failure. read and
// write: bytes moved or -1. lseek (whence 0 start, 1 current, 2 end): the new
// offset or -1. The others: 0 or -1. Every call gives -1 when the runtime
// offers no file service.
QSEE_API int32_t qsee_file_open(const char* path, int32_t flags);
QSEE_API int32_t qsee_file_read(int32_t fd, void* buffer, uint32_t length);
QSEE_API int32_t qsee_file_write(int32_t fd, const void* buffer, uint32_t length);
QSEE_API int32_t qsee_file_close(int32_t fd);
QSEE_API int32_t qsee_file_remove(const char* path);
QSEE_API int32_t qsee_file_lseek(int32_t fd, int32_t offset, int32_t whence);
QSEE_API int32_t qsee_file_fsync(int32_t fd);
QSEE_API int32_t qsee_file_mkdir(const char* path);
// 0 when the path is an existing directory, -1 otherwise.
QSEE_API int32_t qsee_file_dir_exists(const char* path);

// Secure file system: the same arguments and results.
QSEE_API int32_t qsee_sfs_open(const char* path, int32_t flags);
QSEE_API int32_t qsee_sfs_read(int32_t fd, void* buffer, uint32_t length);
QSEE_API int32_t qsee_sfs_write(int32_t fd, const void* buffer, uint32_t length);
QSEE_API int32_t qsee_sfs_close(int32_t fd);
QSEE_API int32_t qsee_sfs_rm(const char* path);
QSEE_API int32_t qsee_sfs_getSize(int32_t fd, uint32_t* size);
QSEE_API int32_t qsee_sfs_seek(int32_t fd, int32_t offset, int32_t whence);

// Persistent-object library. Encrypt draws a fresh IV into `iv` and encrypts
// in place; decrypt reverses it with the IV given; the tag is 32 bytes.
QSEE_API int32_t gpCrypto_Encrypt(uint8_t* data, uint32_t length, uint8_t iv[16]);
QSEE_API int32_t gpCrypto_Decrypt(uint8_t* data, uint32_t length, const uint8_t iv[16]);
QSEE_API int32_t gpCrypto_Integrity_Protect(const uint8_t* data, uint32_t length, uint8_t tag[32]);
// 0 when the tag matches, QSEE_ERROR_AUTHENTICATION otherwise.
QSEE_API int32_t gpCrypto_Integrity_Verify(const uint8_t* data, uint32_t length, const uint8_t tag[32]);
// Reads up to `length` bytes from the start of the file; *bytes_read the count.
QSEE_API int32_t gpFileIO_Read_File(const char* path, uint8_t* buffer, uint32_t length, uint32_t* bytes_read);
// Replaces the file with `length` bytes and makes it durable.
QSEE_API int32_t gpFileIO_Write_File(const char* path, const uint8_t* data, uint32_t length,
                                     uint32_t* bytes_written);
QSEE_API int32_t gpFileIO_Remove_File(const char* path);

#ifdef __cplusplus
}
#endif

#endif
