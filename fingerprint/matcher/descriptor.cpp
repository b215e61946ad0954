// The binary descriptor of a point from its 128 gradient-histogram values.
#include "keypoints.h"

#include <algorithm>

#include "fixed_math.h"

namespace fpm {

// Clips each value at IntSqrt64 of the sum of squares times 13107/65536, which is about a fifth,
// then stores IntSqrt64 of the clipped value. For example, a root of 1000 gives a clip of 1000 x
// 13107 >> 16 = 199.
void RootValues(const uint32_t values[kDescriptorValues], uint16_t out[kDescriptorValues]) {
    uint64_t squares = 0;
    for (int32_t i = 0; i < kDescriptorValues; ++i) squares += static_cast<uint64_t>(values[i]) * values[i];
    const uint64_t clip = (static_cast<uint64_t>(IntSqrt64(squares)) * 13107u) >> 16;
    for (int32_t i = 0; i < kDescriptorValues; ++i) {
        out[i] = static_cast<uint16_t>(IntSqrt64(values[i] < clip ? values[i] : clip));
    }
}

void HadamardBits(const uint16_t values[kDescriptorValues], uint32_t words[4]) {
    // In-place butterflies give the natural (Sylvester) order; unsigned 16-bit
    // sums wrap exactly as the matrix product's would, whatever the order.
    uint16_t h[kDescriptorValues];
    std::copy(values, values + kDescriptorValues, h);
    // Runs seven butterfly stages, with lengths 1 to 64, of the Walsh-Hadamard transform over the
    // 128 values.
    for (int32_t length = 1; length < kDescriptorValues; length *= 2) {
        for (int32_t i = 0; i < kDescriptorValues; i += 2 * length) {
            for (int32_t j = i; j < i + length; ++j) {
                const uint16_t a = h[j];
                const uint16_t b = h[j + length];
                h[j] = static_cast<uint16_t>(a + b);
                h[j + length] = static_cast<uint16_t>(a - b);
            }
        }
    }
    for (int32_t w = 0; w < 4; ++w) {
        uint32_t word = 0;
        for (int32_t u = 0; u < 32; ++u) {
            // Sets bit u of word w when coefficient 32w + u is positive read as signed 16-bit, so
            // the 128 coefficients fill four words.
            if (static_cast<int16_t>(h[32 * w + u]) > 0) word |= 1u << u;
        }
        words[w] = word;
    }
}

void MedianBits(const uint16_t values[kDescriptorValues], int32_t count, int32_t stride, uint32_t* words) {
    uint16_t sorted[kDescriptorValues];
    std::copy(values, values + kDescriptorValues, sorted);
    // Index 63 of 128 is the lower median. nth_element only partly orders the copy, which is
    // enough to fix that one slot.
    std::nth_element(sorted, sorted + 63, sorted + kDescriptorValues);
    const uint16_t median = sorted[63];
    for (int32_t w = 0; w < (count + 31) / 32; ++w) words[w] = 0;
    // Reads values[k x stride + 1], so (count - 1) x stride + 1 must stay below 128, and words
    // must hold (count + 31) / 32 entries.
    for (int32_t k = 0; k < count; ++k) {
        if (values[k * stride + 1] > median) words[k / 32] |= 1u << (k % 32);
    }
}

void DescriptorFromValues(const uint16_t values[kDescriptorValues], int32_t medianBits, int32_t medianStride,
                          uint8_t descriptor[kDescriptorBytes]) {
    // Zeroed so that median words MedianBits never reaches stay 0. Passing words + 4 leaves it two
    // words, so medianBits is at most 64.
    uint32_t words[6] = {};
    HadamardBits(values, words);
    MedianBits(values, medianBits, medianStride, words + 4);
    // Each word is written low byte first.
    for (int32_t i = 0; i < 6; ++i) {
        for (int32_t b = 0; b < 4; ++b) descriptor[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
}

}  // namespace fpm
