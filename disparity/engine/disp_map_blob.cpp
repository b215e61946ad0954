/*
 * Serialises the held disparity map and its faces into a little-endian blob, and reads, checks and
 * mirrors such a blob. A blob is a 16-byte header (width, height, pitch, face count), then one
 * 20-byte record per face (orientation, then left, top, right, bottom), then height rows of pitch
 * bytes. ReadDispMapHeader is the gate before any face record or map row of a caller's blob is
 * read, and FlipDispMapBlob goes through it. WriteDispMapBlob fills a buffer of the size
 * DispMapBlobSize gives, using the same offsets.
 */
#include "disp_map_blob.h"

#include <cstring>

#include <opencv2/core.hpp>

#include "face_transform.h"
#include "le_bytes.h"
#include "osim_types.h"

int32_t LoadLE32(const uint8_t* p) { return le::GetI32(p); }

void StoreLE32(uint8_t* p, int32_t value) { le::PutI32(p, value); }

int32_t ReadDispMapHeader(const uint8_t* blob, int64_t size, DispMapHeader* header) {
    if (size < kDispMapHeaderSize) return OSP_ERR_STATE;
    DispMapHeader h{LoadLE32(blob), LoadLE32(blob + 4), LoadLE32(blob + 8), LoadLE32(blob + 12)};
    if (h.width < 0 || h.height < 0 || h.pitch < 0 || h.faceCount < 0) return OSP_ERR_STATE;
    const bool hasPixels = h.width > 0 && h.height > 0;
    // Pitch may be below the width only when width or height is 0, so a 0 x 5 map with pitch 0
    // passes.
    if (hasPixels && h.pitch < h.width) return OSP_ERR_STATE;
    // Each term is below 2^62, so the sum cannot overflow.
    const int64_t expected = kDispMapHeaderSize + kFaceRecordSize * h.faceCount +
                             static_cast<int64_t>(h.height) * h.pitch;
    // For 640 x 480 at pitch 640 with 2 faces, the blob must be exactly 16 + 40 + 307200 = 307256
    // bytes.
    if (expected != size) return OSP_ERR_STATE;
    *header = h;
    return OSP_OK;
}

// A negative count places the rows straight after the header.
int64_t MapBytesOffset(int32_t faceCount) {
    return kDispMapHeaderSize + kFaceRecordSize * (faceCount > 0 ? faceCount : 0);
}

void ReadFaceRecord(const uint8_t* blob, int32_t i, int32_t* orientation, FaceRect* rect) {
    // There is no bounds check here: i must be below a face count that has already been checked.
    const uint8_t* p = blob + kDispMapHeaderSize + kFaceRecordSize * i;
    *orientation = LoadLE32(p);
    *rect = {LoadLE32(p + 4), LoadLE32(p + 8), LoadLE32(p + 12), LoadLE32(p + 16)};
}

void WriteFaceRecord(uint8_t* blob, int32_t i, int32_t orientation, const FaceRect& rect) {
    uint8_t* p = blob + kDispMapHeaderSize + kFaceRecordSize * i;
    StoreLE32(p, orientation);
    StoreLE32(p + 4, rect.left);
    StoreLE32(p + 8, rect.top);
    StoreLE32(p + 12, rect.right);
    StoreLE32(p + 16, rect.bottom);
}

int64_t DispMapBlobSize(const cv::Mat& map, int32_t faceCount) {
    // Uses the row step, the same pitch WriteDispMapBlob writes, so any row padding is counted.
    return MapBytesOffset(faceCount) + static_cast<int64_t>(map.rows) * static_cast<int64_t>(map.step[0]);
}

void WriteDispMapBlob(const cv::Mat& map, int32_t faceCount, const int32_t* orientations,
                      const FaceRect* rects, uint8_t* blob) {
    const int32_t pitch = static_cast<int32_t>(map.step[0]);
    StoreLE32(blob, map.cols);
    StoreLE32(blob + 4, map.rows);
    StoreLE32(blob + 8, pitch);
    StoreLE32(blob + 12, faceCount);
    // The two arrays must hold at least faceCount entries.
    for (int32_t i = 0; i < faceCount; ++i) WriteFaceRecord(blob, i, orientations[i], rects[i]);
    // A map without pixels (rows but no columns, as a loaded blob may have) has
    // no map bytes and no pixel pointer to copy from.
    if (map.empty()) return;
    uint8_t* rows = blob + MapBytesOffset(faceCount);
    for (int32_t r = 0; r < map.rows; ++r) {
        // A held map has no row padding; should one ever have it, the padding is written as zeros.
        std::memcpy(rows + static_cast<int64_t>(r) * pitch, map.ptr(r), static_cast<size_t>(map.cols));
        // For an 8-bit map the step is at least the width, so this count is never negative.
        std::memset(rows + static_cast<int64_t>(r) * pitch + map.cols, 0, static_cast<size_t>(pitch - map.cols));
    }
}

int32_t FlipDispMapBlob(uint8_t* blob, int64_t size, int32_t direction) {
    DispMapHeader h;
    if (ReadDispMapHeader(blob, size, &h) != OSP_OK) return OSP_ERR_STATE;
    // Any direction other than 1 flips vertically.
    const FaceOp op = direction == 1 ? FaceOp::FlipHorizontal : FaceOp::FlipVertical;
    for (int32_t i = 0; i < h.faceCount; ++i) {
        int32_t orientation;
        FaceRect rect;
        ReadFaceRecord(blob, i, &orientation, &rect);
        TransformFace(op, h.width, h.height, &rect, &orientation);
        WriteFaceRecord(blob, i, orientation, rect);
    }
    if (h.width > 0 && h.height > 0) {
        // A header over the blob's own bytes at its pitch, so the flip rewrites the blob in place.
        cv::Mat map(h.height, h.width, CV_8UC1, blob + MapBytesOffset(h.faceCount),
                    static_cast<size_t>(h.pitch));
        cv::flip(map, map, direction);  // 0 reverses the row order, 1 each row
    }
    return OSP_OK;
}
