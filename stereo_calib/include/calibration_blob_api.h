// The calibration blob's exported functions: 2048 bytes that carry a
// dual-camera module's stereo calibration record between the calibration
// library, the verification library and the disparity computation. Both
// libstereo_calib and libstereo_verify export them.
//
// Plain form: the 256-byte stereo calibration record (32 little-endian
// doubles, written whole by the outside calibration library) eight times, at
// bytes 0, 256, ..., 1792. Stored form, which callers keep: the plain form
// byte-mirrored (byte i exchanged with byte 2047 - i), so the record that is
// read comes from the last 256 stored bytes. Only plain bytes 0 to 255 are
// ever read; the other copies are neither read nor compared.
//
// The functions keep C++ linkage: the libraries that export them export the
// names with their parameter types.
#ifndef STEREO_CALIB_CALIBRATION_BLOB_API_H
#define STEREO_CALIB_CALIBRATION_BLOB_API_H

#include <cstdint>

// A library that exports the blob functions defines STEREO_CALIB_EXPORT_BLOB;
// elsewhere (the disparity library, the libraries' callers) the declarations
// are plain.
#ifdef STEREO_CALIB_EXPORT_BLOB
#define STEREO_CALIB_BLOB_API __attribute__((visibility("default")))
#else
#define STEREO_CALIB_BLOB_API
#endif

constexpr uint32_t kCalibrationBlobSize = 2048;
constexpr uint32_t kCalibrationRecordSize = 256;

// Mirror the buffer in place: byte i exchanged with byte len - 1 - i for
// i = 0 to 1023, one after the other. Its own inverse for every len of at
// least 1024 (with 2048 it reverses the whole buffer). 0, or 2 for a null
// buffer or a len below 1024 (nothing touched).
STEREO_CALIB_BLOB_API int32_t OspEncryptionCalibration(unsigned char* buf, unsigned int len);
// The same mirror, under the name used before reading a blob.
STEREO_CALIB_BLOB_API int32_t OspDecryptionCalibration(unsigned char* buf, unsigned int len);

// Field readers: un-mirror the caller's 2048-byte blob in place (it stays in
// the plain form, so a second read on the same buffer sees the stored form
// again), copy the field's doubles from the record into `out` and store their
// count. 0, or 2 when any pointer is null (nothing touched). The fields, as
// (byte offset in the record, doubles): left camera matrix (0, 5), left
// distortion (40, 5), right camera matrix (80, 5), right distortion (120, 5),
// rotation (184, 3), translation (208, 3), average error (232, 1).
STEREO_CALIB_BLOB_API int32_t OspGetLeftCameraMatrix(unsigned char* blob, double* out, unsigned int* count);
STEREO_CALIB_BLOB_API int32_t OspGetLeftDistortationCoef(unsigned char* blob, double* out, unsigned int* count);
STEREO_CALIB_BLOB_API int32_t OspGetRightCameraMatrix(unsigned char* blob, double* out, unsigned int* count);
STEREO_CALIB_BLOB_API int32_t OspGetRightDistortationCoef(unsigned char* blob, double* out, unsigned int* count);
STEREO_CALIB_BLOB_API int32_t OspGetRotationArray(unsigned char* blob, double* out, unsigned int* count);
STEREO_CALIB_BLOB_API int32_t OspGetTranslationArray(unsigned char* blob, double* out, unsigned int* count);
STEREO_CALIB_BLOB_API int32_t OspGetAverageError(unsigned char* blob, double* out, unsigned int* count);

#endif
