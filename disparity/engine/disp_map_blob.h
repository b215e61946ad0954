// DispMapBlob: the serialised disparity map (layout in ospdcr.h), read and
// written field by field in little-endian. Every reader of a caller's blob
// checks the header against the blob's size in 64 bits before it touches
// anything.
#ifndef DISPARITY_ENGINE_DISP_MAP_BLOB_H
#define DISPARITY_ENGINE_DISP_MAP_BLOB_H

#include <cstdint>

#include "ospdcr.h"

namespace cv {
class Mat;
}

constexpr int64_t kDispMapHeaderSize = 16;
constexpr int64_t kFaceRecordSize = 20;

struct DispMapHeader {
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t faceCount;
};

int32_t LoadLE32(const uint8_t* p);
void StoreLE32(uint8_t* p, int32_t value);

// Reads the header of a caller's blob of `size` bytes. 0, or 5 when the blob
// is shorter than a header, a field is negative, the pitch is below the width
// of a map that has pixels (pitch 0 only for an empty map), or the size is not
// exactly 16 + 20n + height x pitch.
int32_t ReadDispMapHeader(const uint8_t* blob, int64_t size, DispMapHeader* header);

// Face record i of a blob whose header has been checked.
void ReadFaceRecord(const uint8_t* blob, int32_t i, int32_t* orientation, FaceRect* rect);
void WriteFaceRecord(uint8_t* blob, int32_t i, int32_t orientation, const FaceRect& rect);
// Offset of the map rows in a blob with n faces.
int64_t MapBytesOffset(int32_t faceCount);

// Size of the blob of an 8-bit map with `faceCount` faces (none counted below 1).
int64_t DispMapBlobSize(const cv::Mat& map, int32_t faceCount);
// Writes the blob of `map` (pitch = its row step) and the faces.
void WriteDispMapBlob(const cv::Mat& map, int32_t faceCount, const int32_t* orientations,
                      const FaceRect* rects, uint8_t* blob);

// Mirrors a caller's blob in place, faces and map: direction 1 horizontally,
// 0 vertically. 0, or 5 with the blob untouched when its header does not fit
// `size` (see ReadDispMapHeader).
int32_t FlipDispMapBlob(uint8_t* blob, int64_t size, int32_t direction);

#endif
