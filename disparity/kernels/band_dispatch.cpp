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

// The bands spread over several engines, each taking runs of as many bands
// as it has workers in turn; as FanOut, a band an engine refuses runs here,
// and every queued band is waited for, also when one run here throws.
void FanOutOver(const BandEngines& engines, BandTask* tasks, int32_t count) {
    TaskEngine* engineOf[kMaxBands];
    int32_t ids[kMaxBands];
    SpreadOverEngines(engines, count, engineOf);
    std::fill(ids, ids + count, -1);
    auto waitQueued = [&] {
        for (int32_t i = 0; i < count; ++i) {
            if (ids[i] >= 0) mcvWaitTask(engineOf[i], ids[i]);
        }
    };
    try {
        for (int32_t i = 0; i < count; ++i) {
            ids[i] = mcvAddTask(engineOf[i], RunBandTask, &tasks[i]);
            if (ids[i] < 0) RunBandTask(&tasks[i]);
        }
    } catch (...) {
        waitQueued();
        throw;
    }
    waitQueued();
}

BandPlan Split(int32_t count, int32_t rows) {
    return {count, count > 0 ? rows / count : rows};
}

}  // namespace

void SpreadOverEngines(const BandEngines& engines, int32_t count, TaskEngine** engineOf) {
    int32_t workers[BandEngines::kMaxEngines] = {};
    int32_t total = 0;
    for (int32_t e = 0; e < engines.Count(); ++e) {
        workers[e] = std::max<int32_t>(1, static_cast<int32_t>(mcvParallelEngineCores(engines[e])));
        total += workers[e];
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t slot = i % total, e = 0;
        while (slot >= workers[e]) slot -= workers[e++];
        engineOf[i] = engines[e];
    }
}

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

BandEngines::BandEngines(TaskEngine* const* engines, int32_t count) : engines_{}, count_(0) {
    for (int32_t i = 0; i < count && count_ < kMaxEngines; ++i) {
        if (engines[i] != nullptr) engines_[count_++] = engines[i];
    }
}

int32_t LargestBand(const BandEngines& engines, BandPlan plan, int32_t rows) {
    rows = std::max(rows, 0);
    if (engines.Count() == 0) return rows;
    const int32_t count = std::clamp(plan.count, 1, kMaxBands);
    // Every band but the last has q rows; the last takes the remainder.
    return std::max(std::min(plan.rowsPerBand, rows), std::max(0, rows - (count - 1) * plan.rowsPerBand));
}

int32_t RunBandsImpl(const BandEngines& engines, BandPlan plan, int32_t rows, size_t scratchPerBand,
                     BandFunc fn, const void* kernel) {
    rows = std::max(rows, 0);
    const bool serial = engines.Count() == 0;
    const int32_t count = serial ? 1 : std::clamp(plan.count, 1, kMaxBands);
    const int32_t q = serial ? rows : plan.rowsPerBand;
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

    if (engines.Count() <= 1) {
        FanOut(engines.First(), RunBandTask, tasks, count);
    } else {
        FanOutOver(engines, tasks, count);
    }
    MMemFree(nullptr, block);
    return OSP_OK;
}
