// Keypoints with binary descriptors: a scale-space detector in the manner of
// the scale-invariant feature transform, whose 128 gradient-histogram values
// per point become Walsh-Hadamard sign bits and median bits.
#ifndef FPM_KEYPOINTS_H
#define FPM_KEYPOINTS_H

#include <cstdint>

#include "records.h"

namespace fpm {

struct ExtractParams {
    int32_t cap;             // most points kept
    int32_t curvatureLimit;  // trace^2 < limit * determinant of the 2 x 2 curvature
    int32_t medianBits;      // 64 or 32
    int32_t medianStride;    // 2 or 4
    int32_t emissionLimit;   // most points produced before the final selection
};

constexpr int32_t kDescriptorValues = 128;
// Points beyond this many are ranked before the cap is applied.
constexpr int32_t kRankFrom = 160;

// Points of `smooth` (8-bit) with directions and descriptors taken from
// `detail` (8-bit, the same size) into `points` (room for params.cap), the
// strongest first; *count gets their number.
int32_t ExtractPoints(const CoreMat* detail, const CoreMat* smooth, FeaturePoint* points, int32_t* count,
                      const ExtractParams& params);

// Each value clipped at a fifth of the vector's norm (the integer root N of
// its sum of squares, times 13,107 >> 16), then its integer square root. The
// values are below 2^28, so the 64-bit sum of squares is exact.
constexpr uint32_t kValueLimit = (1u << 28) - 1;
void RootValues(const uint32_t values[kDescriptorValues], uint16_t out[kDescriptorValues]);
// Bit w * 32 + u of `words` is 1 when coefficient 32 w + u of the values'
// Walsh-Hadamard transform (natural order, sums wrapping in 16 bits) is positive.
void HadamardBits(const uint16_t values[kDescriptorValues], uint32_t words[4]);
// Bit k is 1 when value k * stride + 1 exceeds the median (rank 63) of the values.
void MedianBits(const uint16_t values[kDescriptorValues], int32_t count, int32_t stride, uint32_t* words);
// The descriptor bytes of a point from its 128 values: the Hadamard words, then
// the median words, little-endian; a 20-byte descriptor is followed by a zero word.
void DescriptorFromValues(const uint16_t values[kDescriptorValues], int32_t medianBits, int32_t medianStride,
                          uint8_t descriptor[kDescriptorBytes]);

}  // namespace fpm

#endif
