// The one fan-out loop of the libraries: a few independent records handed to a
// task engine, the rest run on the calling thread, every record run exactly
// once and all of them finished before the call returns.
//
// Order: the first count - onCaller records are queued in order (a record the
// engine refuses, its queue being full, runs at once on the calling thread),
// then the last onCaller records run on the calling thread, then the queued
// ones are waited for in order. With a null engine every record runs on the
// calling thread, in order. Records must not depend on one another: the
// results are then the same whatever ran where.
#ifndef IMAGING_MCV_SHARED_FAN_OUT_H
#define IMAGING_MCV_SHARED_FAN_OUT_H

#include <algorithm>
#include <cstdint>

#include "mcv_parallel.h"

// Task ids a call keeps on its own stack: the engine's queue holds 32.
constexpr int32_t kFanOutLocalIds = 32;

// `ids` holds room for count - onCaller ids (callers with more records than
// kFanOutLocalIds pass their own). If a record run here throws, the queued
// ones are still waited for (they may use the caller's stack) before the
// exception goes on.
template <class Record>
void FanOut(TaskEngine* engine, TaskFunc fn, Record* records, int32_t count, int32_t onCaller, int32_t* ids) {
    count = std::max(count, 0);
    const int32_t queued = engine == nullptr ? 0 : count - std::clamp(onCaller, 0, count);
    for (int32_t i = 0; i < queued; ++i) ids[i] = -1;
    auto waitQueued = [&] {
        for (int32_t i = 0; i < queued; ++i) {
            if (ids[i] >= 0) mcvWaitTask(engine, ids[i]);
        }
    };
    try {
        for (int32_t i = 0; i < queued; ++i) {
            ids[i] = mcvAddTask(engine, fn, &records[i]);
            if (ids[i] < 0) fn(&records[i]);
        }
        for (int32_t i = queued; i < count; ++i) fn(&records[i]);
    } catch (...) {
        waitQueued();
        throw;
    }
    waitQueued();
}

// The same with the ids on this call's stack: at most kFanOutLocalIds records
// are queued, any further ones run on the calling thread.
template <class Record>
void FanOut(TaskEngine* engine, TaskFunc fn, Record* records, int32_t count, int32_t onCaller = 0) {
    int32_t ids[kFanOutLocalIds];
    count = std::max(count, 0);
    onCaller = std::max(std::clamp(onCaller, 0, count), count - kFanOutLocalIds);
    FanOut(engine, fn, records, count, onCaller, ids);
}

#endif
