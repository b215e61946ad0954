#include "band_dispatch.h"

#include <algorithm>

#include "fan_out.h"
#include "kitbase.h"
#include "osim_types.h"

namespace {

constexpr int32_t kMaxCappedBands = 8;
constexpr size_t kScratchAlign = 16;

// The record one band task receives.
struct BandTask {
    BandRows rows;
    BandFunc fn;
    const void* kernel;
};

void RunBandTask(void* arg) {
    const BandTask* task = static_cast<const BandTask*>(arg);
    task->fn(task->kernel, task->rows);
}

BandPlan Split(int32_t count, int32_t rows) {
    return {count, count > 0 ? rows / count : rows};
}

}  // namespace

BandPlan CountedBands(int32_t count, int32_t rows) {
    return Split(std::clamp(count, 1, kMaxBands), rows);
}

BandPlan CappedBands(int32_t count, int32_t rows) {
    return Split(std::clamp(count, 1, kMaxCappedBands), rows);
}

BandPlan FixedBands(int32_t count, int32_t rows) { return Split(count, rows); }

BandPlan FixedEvenBands(int32_t count, int32_t rows) {
    return {count, count > 0 ? 2 * (rows / (2 * count)) : rows};
}

int32_t RunBandsImpl(TaskEngine* engine, BandPlan plan, int32_t rows, size_t scratchPerBand,
                     BandFunc fn, const void* kernel) {
    rows = std::max(rows, 0);
    const int32_t count = engine == nullptr ? 1 : std::clamp(plan.count, 1, kMaxBands);
    const int32_t q = engine == nullptr ? rows : plan.rowsPerBand;
    const size_t stride = (scratchPerBand + kScratchAlign - 1) & ~(kScratchAlign - 1);

    // One block for every band's scratch, its start rounded up to the
    // alignment: the allocator only promises what malloc does (8 bytes on the
    // 32-bit target).
    uint8_t* block = nullptr;
    uint8_t* scratch = nullptr;
    if (stride != 0) {
        block = static_cast<uint8_t*>(MMemAlloc(nullptr, stride * static_cast<size_t>(count) + kScratchAlign - 1));
        if (block == nullptr) return OSP_ERR_NO_MEMORY;
        const uintptr_t address = reinterpret_cast<uintptr_t>(block);
        scratch = block + ((kScratchAlign - address % kScratchAlign) % kScratchAlign);
    }

    BandTask tasks[kMaxBands];
    for (int32_t i = 0; i < count; ++i) {
        const int32_t first = std::min(i * q, rows);
        const int32_t end = i + 1 == count ? rows : std::min((i + 1) * q, rows);
        tasks[i] = {{i, first, end, scratch != nullptr ? scratch + stride * i : nullptr}, fn, kernel};
    }

    FanOut(engine, RunBandTask, tasks, count);
    MMemFree(nullptr, block);
    return OSP_OK;
}
