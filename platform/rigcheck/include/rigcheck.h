// Stand-in for the phone's stereo calibration library: calibrates a stereo
// camera pair from chessboard views and checks a pair against a stored
// calibration record. Everything runs on the calling thread; the sessions and
// image sets are process-wide and guarded by one lock.
//
// Calibration words w0..w7 (32-bit each, passed unchanged by the caller's
// calibration engine):
//   w0  image set id from RGCK_CreateImageSet, holding the chessboard pairs
//   w1  inner corners along a chessboard row (at least 2)
//   w2  inner corners along a chessboard column (at least 2)
//   w3  side of one chessboard square in micrometres; the translation of the
//       record is in millimetres
//   w4..w7  reserved, not read
//
// Stereo calibration record (256 bytes, 32 little-endian doubles):
//   doubles  0..4   left camera: fx, fy, cx, cy, skew (always 0)
//            5..9   left distortion: k1, k2, p1, p2, k3
//           10..14  right camera, as the left
//           15..19  right distortion, as the left
//           20..22  reprojection error of each camera alone (left, right)
//                   and the number of views used
//           23..25  rotation from the left to the right camera as a rotation
//                   vector (x, y, z) in radians
//           26..28  translation from the left to the right camera (mm)
//           29      reprojection error of the stereo fit in pixels
//           30..31  width and height of the calibration images
//
// Verification: the two pass-through words are the chessboard's inner corners
// along a row and along a column; the images are 8-bit grey (0x701) or NV12 /
// NV21 (0x801 / 0x802, luma plane used) of equal size. The chessboard corners
// found in each image are undistorted and rectified with the record, and the
// vertical offsets left minus right of corresponding rectified corners (in
// pixels of the rectified images) fill the nine result slots:
//   0 number of corners   1 mean offset          2 standard deviation
//   3 smallest offset     4 largest offset       5 mean absolute offset
//   6 largest absolute    7 root mean square     8 median absolute offset
#ifndef RIGCHECK_H
#define RIGCHECK_H

#include <stdint.h>

#include "osim_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RGCK_API __attribute__((visibility("default")))

// The library's own result codes; 0 is success. They lie apart from the
// calibration libraries' codes 1..5, which the caller passes them through with.
enum {
    RGCK_OK = 0,
    RGCK_ERR_PARAM = 0x4101,      // null pointer, bad word or bad record
    RGCK_ERR_HANDLE = 0x4102,     // unknown session or image set
    RGCK_ERR_VIEWS = 0x4103,      // fewer than 3 pairs with the whole chessboard
    RGCK_ERR_SOLVE = 0x4104,      // the fit failed or gave no usable result
    RGCK_ERR_FORMAT = 0x4105,     // image format not read, or sizes differ
    RGCK_ERR_PATTERN = 0x4106,    // verification: chessboard not found
    RGCK_ERR_STATE = 0x4107,      // steps called out of order
    RGCK_ERR_MEMORY = 0x4108,     // no memory
};

enum { RGCK_RECORD_BYTES = 256, RGCK_RESULT_COUNT = 9 };

// Image sets: the chessboard pairs a calibration reads. The pixels are copied,
// so the caller may release its images once a pair is added.
RGCK_API int32_t RGCK_CreateImageSet(uint32_t* setId);
RGCK_API int32_t RGCK_AddImagePair(uint32_t setId, const OSIM_OFFSCREEN* left,
                                   const OSIM_OFFSCREEN* right);
RGCK_API int32_t RGCK_DestroyImageSet(uint32_t setId);

// Creates a session and stores its handle (never 0) in *handle; leaves 0 there
// when no session can be had.
RGCK_API int32_t RGCK_StereoLocateMemory(int32_t w0, int32_t w1, int32_t w2, int32_t w3,
                                         int32_t w4, int32_t w5, int32_t w6, int32_t w7,
                                         uint32_t* handle);
// Finds the chessboard in every pair of the image set (sub-pixel corners) and
// calibrates each camera alone.
RGCK_API int32_t RGCK_StereoCameraCalibration(int32_t w0, int32_t w1, int32_t w2, int32_t w3,
                                              int32_t w4, int32_t w5, int32_t w6, int32_t w7,
                                              uint32_t handle);
// Fits both cameras and their relative pose together.
RGCK_API int32_t RGCK_StereoOptimization(uint32_t handle);
// Writes the record of an optimised session; all zero otherwise.
RGCK_API int32_t RGCK_getParams(uint32_t handle, uint8_t* record);
RGCK_API int32_t RGCK_StereoReleaseMemory(uint32_t handle);

// Verifies a pair against a record. `recordCount` is the number of records at
// `record` and must be 1. The nine results are written only on success.
RGCK_API int32_t RGCK_ModeVerification(const OSIM_OFFSCREEN* left, const OSIM_OFFSCREEN* right,
                                       int32_t word0, int32_t word1, const uint8_t* record,
                                       int32_t recordCount, double* result);

#ifdef __cplusplus
}
#endif

#endif
