// Small helpers shared by the refinement filters: work arrays, one task
// beside the calling thread, and float-to-integer conversion without
// undefined results.
#ifndef DISPARITY_ENGINE_FILTERS_FILTER_SUPPORT_H
#define DISPARITY_ENGINE_FILTERS_FILTER_SUPPORT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mcv_parallel.h"

// The allocator of the filters' work arrays. Being a type of this library, it
// keeps the standard containers instantiated over it (vectors of plain
// integers would otherwise be) out of the shared library's exported symbols.
template <class T>
struct WorkAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = WorkAllocator<U>;
    };
    WorkAllocator() = default;
    template <class U>
    WorkAllocator(const WorkAllocator<U>&) noexcept {}
};

template <class T>
using WorkArray = std::vector<T, WorkAllocator<T>>;

// Queues fn(arg) on the engine and returns its id; with no engine, or when the
// engine refuses the task, runs it on the calling thread and returns -1.
inline int32_t QueueOrRun(TaskEngine* engine, TaskFunc fn, void* arg) {
    const int32_t id = engine != nullptr ? mcvAddTask(engine, fn, arg) : -1;
    if (id < 0) fn(arg);
    return id;
}

inline void WaitQueued(TaskEngine* engine, int32_t id) {
    if (id >= 0) mcvWaitTask(engine, id);
}

// Truncates toward zero, saturating to the 32-bit range; NaN gives 0.
inline int32_t SaturateToInt32(float v) {
    if (v != v) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

#endif
