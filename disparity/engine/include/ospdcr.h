// The depth-and-refocus API of libdisparity_refocus.
//
// A caller creates a handle with OSPDCR_Init, computes a disparity map from a
// pair of camera images, reads the map out as a DispMapBlob, renders refocused
// images from it and releases the handle with OSPDCR_Uninit. One thread uses a
// handle at a time; different handles are independent. The caller owns every
// image, parameter record and blob it passes; the library reads them only
// during the call that receives them. No function logs, throws or aborts.
//
// DispMapBlob, the serialised map; every number a little-endian int32:
//   byte 0       width of the map in pixels
//   byte 4       height in rows
//   byte 8       pitch: bytes from one map row to the next (at least the width)
//   byte 12      face count n
//   byte 16      n face records of 20 bytes: orientation, left, top, right, bottom
//   16 + 20n     height x pitch map bytes, row r at 16 + 20n + r * pitch
// Its size is 16 + 20n + height * pitch bytes.
#ifndef OSPDCR_H
#define OSPDCR_H

#include <stdint.h>

#include "osim_types.h"
#include "osp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where the top of a face's head points in the image; other values are
// carried along unchanged.
enum {
    DCR_FACE_UP = 1,
    DCR_FACE_LEFT = 2,
    DCR_FACE_RIGHT = 3,
    DCR_FACE_DOWN = 4,
};

// A face in pixels; left < right and top < bottom for a real face.
typedef struct FaceRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} FaceRect;

// Parameters of one disparity call.
typedef struct DcrParam {
    int32_t orientation;             // clockwise degrees: 0, 90, 180 or 270
    float fieldOfView;               // horizontal field of view of the reference camera, degrees
    const uint8_t* calibrationBlob;  // the module's 2048-byte calibration blob, or null
    int32_t calibrationBlobSize;     // used only when the pointer is set and this is above 0
    const FaceRect* faceRects;       // faces in pixels of the reference input image
    const int32_t* faceOrientations; // one DCR_FACE_ code per face
    int32_t faceCount;               // at most 16 are used
} DcrParam;

// Parameters of one render.
typedef struct RefocusParam {
    int32_t focusX;     // focus point in source-image pixels
    int32_t focusY;
    int32_t blurLevel;  // 0 to 100; 0 or less: no blur, above 100 counts as 100
} RefocusParam;

typedef struct DcrHandle DcrHandle;

// Handle modes.
enum {
    DCR_MODE_COMPUTE = 1,  // compute maps and refocus
    DCR_MODE_REFOCUS = 2,  // refocus only, from a map blob the caller supplies
};

// Flip directions of OSPDCR_FlipDisparityMap.
enum {
    DCR_FLIP_VERTICAL = 0,    // top and bottom exchange
    DCR_FLIP_HORIZONTAL = 1,  // left and right exchange
};

// Clears the record, sets the default field of view. 0, or 2 for null.
OSP_EXPORT ResultCode OSPDCR_GetDefaultParam(DcrParam* param);
// Creates a handle of the given mode with its three task engines (4, 2 and 2
// workers). 0; 2 for a null output or a mode other than 1 or 2; 4 when memory
// or an engine cannot be had (nothing is kept, *handleOut unchanged).
OSP_EXPORT ResultCode OSPDCR_Init(DcrHandle** handleOut, int32_t mode);
// Computes the disparity map of a pair of NV21 camera images of one scene
// (`left` the reference) and keeps it, with its faces, in the handle for
// OSPDCR_GetDisparityMap. Both images have the same format; their planes are
// only read. 0; 2 for a null argument, formats that are not NV12/NV21 or
// differ, an image smaller than 2 x 2 or with a pitch below its width, a
// pair too small to match, or a field of view outside (0, 180); 3 for an
// NV12 pair or an orientation other than 0, 90, 180, 270; 5 on a refocus-only handle; 4 when memory runs out;
// 1 when the computation fails otherwise. A failing call keeps the map and
// faces of the last successful one.
// Too small to match: the work image has a side under 16 pixels. A pair of
// one size with longer side L is worked on divided by n = L / 1081 + 1
// (integer division; 1 up to 1080), each side made even: the smallest pair
// is 16 x 16, and any pair needs a shorter side of at least 16n. Of a pair of
// different sizes, the smaller image gives the work size, or the larger one
// divided likewise when the smaller is longer than that.
OSP_EXPORT ResultCode OSPDCR_CalcDisparityMap(DcrHandle* handle, const OSIM_OFFSCREEN* left,
                                              const OSIM_OFFSCREEN* right, const DcrParam* param);
// Frees everything the handle owns and sets *handlePtr to null. Null, or a
// pointer to null, is accepted. Always 0.
OSP_EXPORT ResultCode OSPDCR_Uninit(DcrHandle** handlePtr);
// Size of the DispMapBlob of the held map (16 plus the face records when no
// map is held). 0, or 2 for a null argument.
OSP_EXPORT ResultCode OSPDCR_GetDispMapSize(DcrHandle* handle, int32_t* sizeOut);
// Writes the DispMapBlob of the held map into `blob`, which must hold at
// least the size OSPDCR_GetDispMapSize reports. 0, or 2 for a null argument.
OSP_EXPORT ResultCode OSPDCR_GetDisparityMap(DcrHandle* handle, uint8_t* blob);
// Mirrors a DispMapBlob of `size` bytes in place, map and faces: direction 1
// horizontally, 0 vertically. 0; 2 for a null pointer or another direction;
// 5 (blob untouched) when the blob's header is negative, its pitch is below
// its width, or its size is not exactly `size`.
OSP_EXPORT ResultCode OSPDCR_FlipDisparityMap(DcrHandle* handle, uint8_t* blob, int32_t size,
                                              int32_t direction);
// Renders `source` refocused into `destination` (same size; NV12, NV21,
// BGR888 or RGB888) from the handle's map: mode 1 needs a computed map (5
// otherwise); a mode-2 handle loads the map of the first DispMapBlob it is
// given (blob and blobSize, 5 when they do not agree) and keeps it. A map
// whose 5th and 95th percentiles lie within 11 levels, a level of 0 or less,
// or a map without depth edges copies the source unchanged into the
// destination's format (3 for a pair it cannot copy). The handle serves the
// image size of its first render (5 for another). 0; 2 for null arguments or
// images that do not fit; 3 for other formats; 4 without memory.
OSP_EXPORT ResultCode OSPDCR_DoRefocus(DcrHandle* handle, const uint8_t* blob, int32_t blobSize,
                                       const OSIM_OFFSCREEN* source, const RefocusParam* param,
                                       OSIM_OFFSCREEN* destination);
// Fills the caller's record with the library's version and returns it; null
// for null.
OSP_EXPORT DcrVersion* OSPDCR_GetVersion(DcrVersion* version);

#ifdef __cplusplus
}
#endif

#endif
