// Merge weights of the verification library's image build.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "mcv_verify_image.h"

namespace {

// Records are 80 bytes apart; only their first value is read.
constexpr size_t kRecordWords = 80 / sizeof(int32_t);

int32_t FirstValue(const int32_t* records, int32_t i) {
    return records[static_cast<size_t>(i) * kRecordWords];
}

uint8_t SaturateWeight(float w) {
    // Truncation toward zero, then held in 0..255 (NaN cannot occur: the
    // operands are finite).
    const float t = std::trunc(w);
    return static_cast<uint8_t>(t <= 0.0f ? 0.0f : t >= 255.0f ? 255.0f : t);
}

}  // namespace

void CalcMergeWeightMap_neon(const int32_t* records, uint8_t* weights, int32_t count, int32_t n) {
    if (records == nullptr || weights == nullptr || count <= 0 || n < 2) {
        return;
    }
    const float r = 1.0f / static_cast<float>(n - 1);
    int32_t i = 0;
    // Blocks of 8 in single precision.
    for (; count - i >= 8; i += 8) {
        for (int32_t k = i; k < i + 8; ++k) {
            const int64_t v = int64_t{FirstValue(records, k)} - 256;
            weights[k] = SaturateWeight(static_cast<float>(v) * r);
        }
    }
    // The rest by integer division. Below 0 the quotient is held at 0, as in
    // the blocks.
    for (; i < count; ++i) {
        const int64_t q = (int64_t{FirstValue(records, i)} - 256) / (n - 1);
        weights[i] = static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
    }
}
