// Helpers of the calibration and verification tests: records and blobs made
// in the test, and NV21 / BGR images of synthetic chessboard views.
#ifndef STEREO_TEST_UTIL_H
#define STEREO_TEST_UTIL_H

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "osim_types.h"

namespace stereotest {

using Record = std::array<uint8_t, 256>;
using Blob = std::array<uint8_t, 2048>;

inline double DoubleAt(const uint8_t* bytes, size_t offset) {
    uint64_t bits = 0;
    for (size_t b = 0; b < 8; ++b) bits |= uint64_t{bytes[offset + b]} << (8 * b);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void SetDoubleAt(uint8_t* bytes, size_t offset, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    for (size_t b = 0; b < 8; ++b) bytes[offset + b] = static_cast<uint8_t>(bits >> (8 * b));
}

// The stored form of a blob holding `record`, built byte by byte: stored byte
// 2047 - i is plain byte i, and the plain form is the record eight times.
inline Blob StoredBlobOf(const Record& record) {
    Blob blob{};
    for (size_t i = 0; i < blob.size(); ++i) blob[blob.size() - 1 - i] = record[i % record.size()];
    return blob;
}

// An image and the pixels it points at.
struct Image {
    std::vector<uint8_t> pixels;
    OSIM_OFFSCREEN desc{};
};

// NV21 with luma from a grey picture and neutral chroma; pitch = width + pad.
inline Image Nv21Of(const cv::Mat& grey, int32_t pad = 0) {
    Image image;
    const int32_t w = grey.cols, h = grey.rows, pitch = w + pad;
    image.pixels.assign(static_cast<size_t>(pitch) * (h + (h + 1) / 2), 128);
    for (int32_t y = 0; y < h; ++y) std::memcpy(&image.pixels[static_cast<size_t>(y) * pitch], grey.ptr(y), w);
    image.desc.format = OSIM_FMT_NV21;
    image.desc.width = w;
    image.desc.height = h;
    image.desc.plane[0] = image.pixels.data();
    image.desc.plane[1] = image.pixels.data() + static_cast<size_t>(pitch) * h;
    image.desc.pitch[0] = image.desc.pitch[1] = pitch;
    return image;
}

// 24-bit BGR (or, with `format`, another 3-byte layout) of a grey picture.
inline Image Packed24Of(const cv::Mat& grey, PixelFormat format = OSIM_FMT_BGR888) {
    Image image;
    const int32_t w = grey.cols, h = grey.rows, pitch = 3 * w;
    image.pixels.resize(static_cast<size_t>(pitch) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            for (int32_t c = 0; c < 3; ++c) image.pixels[static_cast<size_t>(y) * pitch + 3 * x + c] = grey.at<uint8_t>(y, x);
        }
    }
    image.desc.format = format;
    image.desc.width = w;
    image.desc.height = h;
    image.desc.plane[0] = image.pixels.data();
    image.desc.pitch[0] = pitch;
    return image;
}

}  // namespace stereotest

#endif
