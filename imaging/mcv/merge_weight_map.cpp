// Merge weights of the verification library's image build.
#include "verify_portable.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "mcv_verify_image.h"
#include "verify_rows_neon.h"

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

// Eight weights in single precision: (v - 256) x r, truncated, held in 0..255.
void BlockPortable(const int32_t* records, uint8_t* weights, float r) {
    for (int32_t k = 0; k < 8; ++k) {
        const int64_t v = int64_t{FirstValue(records, k)} - 256;
        weights[k] = SaturateWeight(static_cast<float>(v) * r);
    }
}

using BlockFn = void (*)(const int32_t*, uint8_t*, float);

void CalcMergeWeightMap(const int32_t* records, uint8_t* weights, int32_t count, int32_t n, BlockFn block) {
    if (records == nullptr || weights == nullptr || count <= 0 || n < 2) {
        return;
    }
    const float r = 1.0f / static_cast<float>(n - 1);
    int32_t i = 0;
    // Blocks of 8 in single precision.
    for (; count - i >= 8; i += 8) {
        block(records + static_cast<size_t>(i) * kRecordWords, weights + i, r);
    }
    // The rest by integer division. Below 0 the quotient is held at 0, as in
    // the blocks.
    for (; i < count; ++i) {
        const int64_t q = (int64_t{FirstValue(records, i)} - 256) / (n - 1);
        weights[i] = static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
    }
}

}  // namespace

void mcvverify::CalcMergeWeightMapPortable(const int32_t* records, uint8_t* weights, int32_t count, int32_t n) {
    CalcMergeWeightMap(records, weights, count, n, BlockPortable);
}

void CalcMergeWeightMap_neon(const int32_t* records, uint8_t* weights, int32_t count, int32_t n) {
    if constexpr (verifyneon::kAvailable) {
        CalcMergeWeightMap(records, weights, count, n, [](const int32_t* block, uint8_t* out, float r) {
            int32_t v[8];
            for (int32_t k = 0; k < 8; ++k) v[k] = FirstValue(block, k);
            verifyneon::MergeWeightBlock(v, out, r);
        });
    } else {
        CalcMergeWeightMap(records, weights, count, n, BlockPortable);
    }
}
