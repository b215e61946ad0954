// pellorapp's file layer and its rotating protected files.
//
// The layer sends every call to one backend chosen by the compiled-in
// FileType: 1 sealed normal-world files (sec_seal.h, shared with pellorfp),
// 3 the secure file system, 4 a path-mapped stub backend that this build never
// selects and does not carry (every call answers -1), any other value plain
// normal-world files. Flags are the POSIX values (0, 2, 0x42, 0x242).
//
// Protected files keep three generations of a file in a set directory, copies
// "<dir>/<name>0", 1 and 2, written in the cycle 0 -> 1 -> 2 -> 0 so that an
// interrupted write never destroys the last good copy. The set of present
// copies is four bits per type in g_file_active_index_table.
#ifndef PELLORAPP_PA_FILE_H
#define PELLORAPP_PA_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PA_FILE_SEALED 1
#define PA_FILE_SFS 3
#define PA_FILE_STUB 4

// The backend of this build.
extern const int32_t FileType;

// Descriptor (> 0), or <= 0; counted in pzfile_open_count.
int32_t pzfile_open(const char* path, int32_t flags);
// Bytes moved, or < 0 (sealed files: the whole plaintext at once, 0 on failure).
int32_t pzfile_read(int32_t fd, uint8_t* buffer, int32_t length);
// Bytes written and flushed to the disk, or < 0.
int32_t pzfile_write(int32_t fd, const uint8_t* buffer, int32_t length);
// Uncounts the descriptor, then closes it: 0 or -1.
int32_t pzfile_close(int32_t fd);
// 0 or -1.
int32_t pzfile_mkdir(const char* path);
int32_t pzfile_remove(const char* path);
// Sealed files: the plaintext length (0 when it cannot be had); otherwise the
// end offset, the file rewound to its start.
int32_t pzfile_getsize(int32_t fd);
// Opens less closes since start.
int32_t pzfile_open_count(void);

// Formats into `buffer` of `size` bytes; 0, or -1 (nothing usable) when the
// text would be cut.
int32_t pa_format_path(char* buffer, uint32_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// ---- Protected files ----
#define PZ_FPROTECT_TYPE_TABLE 0
#define PZ_FPROTECT_TYPES 2
#define PZ_FPROTECT_COPIES 3
#define PZ_FPROTECT_DIR_MAX 255

extern uint64_t g_file_active_index_table;
extern int32_t g_active_index_after_write;

// The protected directory (stored without a trailing slash): 0, or -ENOENT
// for a path longer than 255 characters.
int32_t pz_fprotect_set_dir(const char* path);
// The newest present copy of `type` (-1 when none).
int32_t pz_fprotect_get_index_by_type(int32_t type);
// The path of copy `index` of `type`: 0 or -1.
int32_t pz_fprotect_copy_path(int32_t type, int32_t index, char* buffer, uint32_t size);
// Flags with 0x40: opens the next copy for writing (committed by
// pz_fprotect_write_and_close); otherwise opens the newest copy.
int32_t pz_fprotect_open(int32_t type, int32_t flags);
// Writes and closes the copy opened for writing and makes it the newest: 0 or -1.
int32_t pz_fprotect_write_and_close(int32_t fd, const uint8_t* buffer, int32_t length, int32_t type);
// Reads `length` bytes and closes fd, retrying once from the newest copy: 0 or -1.
int32_t pz_fprotect_read(int32_t fd, uint8_t* buffer, int32_t length, int32_t type);
// Reads copy `index` whole into buffer: 0, or -1 when it is missing or short.
int32_t pz_fprotect_read_copy(int32_t type, int32_t index, uint8_t* buffer, int32_t length);

// Whether `length` bytes hold a valid record of the caller's (1) or not (0).
typedef int32_t (*PzFprotectCheck)(const uint8_t* buffer, int32_t length);
// The newest copy failed its caller's check: reads the older generations,
// newest first, and writes the first one that reads whole and passes `check`
// (null: any whole one) over the newest copy. 0 with that copy in buffer, or
// -1 with every copy left as it was.
int32_t pz_fprotect_restore_from_bak(int32_t type, uint8_t* buffer, int32_t length, PzFprotectCheck check);
// Removes the three copies of `type` and clears its set: 0, or -1 when one
// could not be removed.
int32_t pz_fprotect_reset(int32_t type);
// Rebuilds the set of `type` from the copies present.
void pz_fprotect_scan(int32_t type);
int32_t pz_fprotect_remove(int32_t type, int32_t index);

#ifdef __cplusplus
}
#endif

#endif
