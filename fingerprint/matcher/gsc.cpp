#include "gsc.h"

namespace fpm {
namespace {
constexpr int32_t kHbdVersion = 0xAA00;
constexpr int32_t kMaxSamples = 5;
}  // namespace

int32_t GscValue(const int32_t* record) {
    if (record == nullptr) return 0;
    const int32_t* w = record;

    // Untouched level against the ADC base: d, and the low flag when it is small.
    const int32_t k = w[0] < kMaxSamples ? w[0] : kMaxSamples;
    int64_t d = 0;
    uint32_t low = 0;
    if (k >= 1) {
        int64_t sum = 0;
        for (int32_t i = 1; i <= k; ++i) sum += w[i];
        const int64_t mean = (sum + k / 2) / k;
        d = mean - w[10];
        low = d < 50 ? 1u : 0u;
    }
    if (w[11] < kMaxSamples) return 0;

    // The record holds five touch samples whatever its count says.
    int64_t touchSum = 0;
    int32_t touchCount = 0;
    for (int32_t i = 12; i < 12 + kMaxSamples; ++i) {
        if (w[i] > 0) {
            touchSum += w[i];
            ++touchCount;
        }
    }
    const int64_t t = touchCount == 0 ? 0 : touchSum / touchCount;

    if (w[9] != kHbdVersion) low = 1;
    const int64_t rise = static_cast<int64_t>(w[17]) - t;
    const uint32_t e = rise < 0 ? 2u : 2u * static_cast<uint32_t>(rise);
    uint32_t value = (e | low) + (w[9] == kHbdVersion ? 0x8000u : 0u);
    if (low == 0) value += static_cast<uint32_t>(d) << 16;
    return static_cast<int32_t>(value);
}

}  // namespace fpm
