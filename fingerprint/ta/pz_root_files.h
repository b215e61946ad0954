// Whole files under the storage root "/persist/data/", and the two dump
// formats the calibration and the factory tests write there.
//
// Ownership: the caller owns every buffer; each call opens and closes its own
// descriptor, so a failing call leaves no descriptor open.
// Guarantees: write_to_file and write_calidata_to_file open without
// truncation, so a shorter write replaces the front of the file and keeps the
// rest (the calibration file's trailer relies on it). read_from_file removes a
// file it could not read in full. The dumps replace the whole file.
#ifndef PELLORFP_PZ_ROOT_FILES_H
#define PELLORFP_PZ_ROOT_FILES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PZ_ROOT_DIR "/persist/data/"
#define PZ_PATH_MAX 256

// root + name into out (PZ_PATH_MAX bytes): 0, or -1 when it does not fit.
int32_t pz_root_path(char* out, const char* name);

// Exactly `length` bytes of root + "calibration_data": 0 or -1.
int32_t read_calidata_from_file(uint8_t* buffer, int32_t length);
int32_t write_calidata_to_file(const uint8_t* buffer, int32_t length);
// Exactly `length` bytes of root + name: 0 or -1.
int32_t read_from_file(const char* name, uint8_t* buffer, int32_t length);
int32_t write_to_file(const char* name, const uint8_t* buffer, int32_t length);
int32_t remove_file(const char* name);
int32_t copy_file(const char* source, const char* destination);

// height x width values as decimal text, "%d," each and "%d,\n" at the end
// of a row, into a new file at `path`: 0, or -1 (no file) for a null pointer,
// a bad size or a failed open.
int32_t pz_write_csv(const char* path, const uint16_t* data, int32_t height, int32_t width);
// An 8-bit grey picture (rows of `width` bytes) as a BMP file at `path`: 0 or -1.
int32_t pz_write_bmp(const char* path, const uint8_t* data, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
