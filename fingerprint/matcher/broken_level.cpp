// A pixel is defective when its deviation from the base, after the frame's
// common offset is taken out, exceeds the limit; a defective pixel counts
// when it lies in a cluster: runs of at least 3 defective pixels through it
// both along its row and its column, or else along both diagonals.
#include "broken_level.h"

#include "cpl.h"
#include "library_state.h"
#include "params.h"
#include "records.h"

namespace fpm {
namespace {

constexpr int32_t kNoiseFloor = 50;  // deviations above it feed the noise statistics
constexpr int32_t kMinRun = 3;

inline int32_t Pixel(const uint8_t* p, int32_t i) { return p[2 * i] | p[2 * i + 1] << 8; }

// Length of the run of defective pixels through (x, y) along (dx, dy).
int32_t Run(const uint8_t* defect, int32_t cols, int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy) {
    int32_t length = 1;
    for (int32_t s = 1;; ++s) {
        const int32_t xx = x + s * dx;
        const int32_t yy = y + s * dy;
        if (xx < 0 || yy < 0 || xx >= cols || yy >= rows || defect[yy * cols + xx] != 0) break;
        ++length;
    }
    for (int32_t s = 1;; ++s) {
        const int32_t xx = x - s * dx;
        const int32_t yy = y - s * dy;
        if (xx < 0 || yy < 0 || xx >= cols || yy >= rows || defect[yy * cols + xx] != 0) break;
        ++length;
    }
    return length;
}

}  // namespace

int32_t SensorBrokenLevelCalc(const uint8_t* raw, const uint8_t* base, uint8_t* map, int32_t* level,
                              uint32_t chipInfo, int32_t /*reserved*/) {
    if (raw == nullptr || base == nullptr || map == nullptr || level == nullptr) return kErrNull;
    const ChipInfo chip = DecodeChipInfo(chipInfo);
    const int32_t rows = chip.rows;
    const int32_t cols = chip.cols;
    if (!ImageSizeOk(cols, rows)) return kErrNull;
    const int32_t n = rows * cols;
    // 1 good, 0 defective.
    auto* defect = static_cast<uint8_t*>(FPM_MALLOC(static_cast<uint32_t>(n), 1));
    if (defect == nullptr) return kErrNoMemory;

    const int32_t margin = UsesVariantA(chip.chipType) ? 2 : 1;
    // The frame's common offset against the base (a drift of the whole sensor
    // is no defect).
    int64_t sum = 0;
    int64_t inner = 0;
    for (int32_t y = margin; y < rows - margin; ++y) {
        for (int32_t x = margin; x < cols - margin; ++x) {
            sum += Pixel(raw, y * cols + x) - Pixel(base, y * cols + x);
            ++inner;
        }
    }
    const int64_t offset = inner == 0 ? 0 : sum / inner;
    auto deviation = [&](int32_t i) {
        const int64_t d = static_cast<int64_t>(Pixel(raw, i)) - Pixel(base, i) - offset;
        return d < 0 ? -d : d;
    };

    // Noise statistics: count and sum of the deviations above the floor.
    int64_t noisy = 0;
    int64_t noise = 0;
    for (int32_t y = margin; y < rows - margin; ++y) {
        for (int32_t x = margin; x < cols - margin; ++x) {
            const int64_t d = deviation(y * cols + x);
            if (d > kNoiseFloor) {
                ++noisy;
                noise += d;
            }
        }
    }
    const bool coated = chip.coating != 0;
    int64_t limit = coated ? kBrokenLimitCoated : kBrokenLimitUncoated;
    if (noisy > 0) {
        const int64_t derived = coated ? noise / (5 * noisy) : 23 * noise / (50 * noisy);
        if (derived > limit || noisy > 10 * static_cast<int64_t>(cols)) limit = derived;
    }
    for (int32_t y = margin; y < rows - margin; ++y) {
        for (int32_t x = margin; x < cols - margin; ++x) {
            if (deviation(y * cols + x) > limit) defect[y * cols + x] = 0;
        }
    }

    int32_t counted = 0;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            const int32_t i = y * cols + x;
            bool count = false;
            if (defect[i] == 0) {
                count = (Run(defect, cols, rows, x, y, 1, 0) >= kMinRun && Run(defect, cols, rows, x, y, 0, 1) >= kMinRun) ||
                        (Run(defect, cols, rows, x, y, 1, 1) >= kMinRun && Run(defect, cols, rows, x, y, 1, -1) >= kMinRun);
            }
            map[i] = count ? 0 : 1;
            counted += count ? 1 : 0;
        }
    }
    cpl_free(defect);
    *level = counted;
    return kOk;
}

}  // namespace fpm

extern "C" int32_t pz_sensorCheck(const SensorImage* raw, const SensorImage* lastBase, int32_t* level) {
    using namespace fpm;
    if (raw == nullptr || lastBase == nullptr || level == nullptr) return FP_MATCHER_BAD_PARAM;
    if (raw->bits_per_pixels != 16 || raw->channels != 1 || raw->frame_count == 0 || lastBase->bits_per_pixels != 16 ||
        lastBase->channels != 1 || lastBase->frame_count == 0) {
        FPM_LOGE("!!!BAD PARAM ,bits_per_pixels should be 16, channels should be 1, frame_count should not be zero!\n");
        return FP_MATCHER_BAD_PARAM;
    }
    if (raw->buffer == nullptr || lastBase->buffer == nullptr) {
        FPM_LOGE("BAD PARAM , buffer is NULL!");
        return FP_MATCHER_BAD_PARAM;
    }
    const uint32_t chip = flagChipInfo();
    const ChipInfo info = DecodeChipInfo(chip);
    // Before a sensor is selected there is nothing to measure: a broken sensor must not pass.
    if (!State().paramsInitialised) return FP_MATCHER_FAILED;
    const uint32_t n = static_cast<uint32_t>(info.rows * info.cols);
    if (raw->capacity < 2 * n || lastBase->capacity < 2 * n) {
        FPM_LOGE("BAD PARAM , buffer too small!");
        return FP_MATCHER_BAD_PARAM;
    }
    auto* map = static_cast<uint8_t*>(FPM_MALLOC(n, 0));
    int32_t r = kErrNoMemory;
    if (map != nullptr) {
        r = SensorBrokenLevelCalc(raw->buffer, lastBase->buffer, map, level, chip, 0);
        cpl_free(map);
    }
    if (r != kOk) {
        FPM_LOGE("SensorBrokenLevelCalc ret:%d\n", static_cast<int>(r));
        return FP_MATCHER_FAILED;
    }
    return FP_MATCHER_OK;
}
