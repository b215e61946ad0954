// The map of a DispMapBlob (layout in ospdcr.h) as an OpenCV image.
#ifndef EXAMPLES_DISP_MAP_IMAGE_H
#define EXAMPLES_DISP_MAP_IMAGE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "ospdcr.h"

// Little-endian int32 at byte `offset` of the blob.
inline int32_t BlobField(const std::vector<uint8_t>& blob, size_t offset) {
    const uint8_t* p = blob.data() + offset;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The blob of the map a handle holds; empty when the library refuses.
inline std::vector<uint8_t> HeldDispMapBlob(DcrHandle* handle) {
    int32_t size = 0;
    if (OSPDCR_GetDispMapSize(handle, &size) != 0 || size < 16) return {};
    std::vector<uint8_t> blob(static_cast<size_t>(size));
    if (OSPDCR_GetDisparityMap(handle, blob.data()) != 0) return {};
    return blob;
}

// A copy of the blob's map: width at byte 0, height at 4, pitch at 8, face
// count at 12, rows after the 20-byte face records.
inline cv::Mat DispMapImage(const std::vector<uint8_t>& blob) {
    if (blob.size() < 16) return cv::Mat();
    const int32_t width = BlobField(blob, 0), height = BlobField(blob, 4), pitch = BlobField(blob, 8);
    const size_t offset = 16 + 20 * static_cast<size_t>(BlobField(blob, 12));
    return cv::Mat(height, width, CV_8UC1, const_cast<uint8_t*>(blob.data()) + offset, static_cast<size_t>(pitch))
        .clone();
}

#endif
