// The DispMapBlob as the fuzz targets see it, written from the format alone
// (not from the library's reader) so that it can serve as their oracle.
#ifndef DISPARITY_ENGINE_TESTS_FUZZ_MAP_BLOB_FUZZ_UTIL_H
#define DISPARITY_ENGINE_TESTS_FUZZ_MAP_BLOB_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <vector>

inline int32_t BlobField(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

inline void SetBlobField(uint8_t* p, int32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// Non-negative fields, a pitch of at least the width of a map with pixels,
// and 16 + 20n + height x pitch bytes.
inline bool HeaderFits(const std::vector<uint8_t>& blob) {
    if (blob.size() < 16) return false;
    const int64_t width = BlobField(&blob[0]), height = BlobField(&blob[4]), pitch = BlobField(&blob[8]);
    const int64_t faces = BlobField(&blob[12]);
    if (width < 0 || height < 0 || pitch < 0 || faces < 0) return false;
    if (width > 0 && height > 0 && pitch < width) return false;
    return 16 + 20 * faces + height * pitch == static_cast<int64_t>(blob.size());
}

// A blob around a valid header taken from the next 4 input bytes (width and
// height below `sides`, padding below `pads`, up to 19 faces), its faces and
// rows filled from the rest of the input. Consumes the 4 bytes.
inline std::vector<uint8_t> BuiltBlob(const uint8_t*& data, size_t& size, int32_t sides, int32_t pads) {
    const int32_t width = data[0] % sides, height = data[1] % sides, pitch = width + data[2] % pads;
    const int32_t faces = data[3] % 20;
    data += 4;
    size -= 4;
    std::vector<uint8_t> blob(static_cast<size_t>(16 + 20 * faces + height * pitch));
    for (size_t i = 16; i < blob.size(); ++i) blob[i] = size > 0 ? data[i % size] : static_cast<uint8_t>(i * 37);
    SetBlobField(&blob[0], width);
    SetBlobField(&blob[4], height);
    SetBlobField(&blob[8], pitch);
    SetBlobField(&blob[12], faces);
    return blob;
}

#endif
