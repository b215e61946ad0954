// The task engine: worker threads taking tasks from a 32-slot FIFO ring and
// reporting their ids into a 32-slot ring of finished, not yet claimed ids.
//
// Locks: the queue mutex guards the task ring, the shutdown flag and the id
// counter; the done mutex guards the done ring. No path holds both.
//
// Idle workers and waiters spin briefly before they sleep: a task or a
// finished id usually arrives within microseconds, and waking a sleeping
// thread costs far more than that.
//
// Every task that was added and not yet waited for is counted as outstanding.
// mcvAddTask refuses a task once 32 are outstanding, so the done ring can never
// overflow and no finished id is ever lost; mcvWaitTask uses the same count to
// tell an id that can still finish from one that never will.
#include "task_engine_internal.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "cpu_relax.h"
#include "kitbase.h"

namespace {

constexpr uint32_t kRingSize = 32;  // task ring and done ring
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr uint32_t kMaxWorkers = 16;
constexpr uint32_t kMaxTaskId = 0x7FFFFFFF;  // never handed out
constexpr int kSpinIterations = 4000;       // tens of microseconds at most

std::atomic<mcv::ProcessorCountFn> g_processorCount{nullptr};

struct TaskSlot {
    TaskFunc fn;
    void* arg;
    int32_t id;
};

struct TaskWorkerArg {
    int32_t index;
    TaskEngine* engine;
};

}  // namespace

struct TaskEngine {
    pthread_mutex_t queueMutex;
    pthread_mutex_t doneMutex;
    pthread_cond_t queueCond;
    pthread_cond_t doneCond;
    TaskSlot tasks[kRingSize];
    uint32_t taskHead;
    uint32_t taskCount;
    TaskSlot done[kRingSize];  // only id is used
    uint32_t doneHead;
    uint32_t doneCount;
    int32_t shutdown;
    pthread_t* threads;
    uint32_t workerCount;
    TaskWorkerArg* workerArgs[kMaxWorkers];
    void* memContext;
    int32_t onlineProcessors;
    mcv::ProcessorStates processors;
    uint32_t nextId;
    // Bumped under the queue mutex on every add and at shutdown, and under the
    // done mutex on every finished task: what a spinning thread watches.
    std::atomic<uint32_t> queueEvents;
    std::atomic<uint32_t> doneEvents;
    // Added and not yet claimed by mcvWaitTask; incremented under the queue
    // mutex before the task becomes visible, decremented under the done mutex.
    std::atomic<uint32_t> outstanding;
};

namespace mcv {

void SetProcessorCountSource(ProcessorCountFn fn) { g_processorCount.store(fn); }

long ProcessorCount(int name) {
    const ProcessorCountFn fn = g_processorCount.load();
    return fn != nullptr ? fn(name) : sysconf(name);
}

ProcessorStates* ProcessorStatesOf(TaskEngine* engine) { return engine != nullptr ? &engine->processors : nullptr; }

bool IsShuttingDown(TaskEngine* engine) {
    pthread_mutex_lock(&engine->queueMutex);
    const bool shuttingDown = engine->shutdown != 0;
    pthread_mutex_unlock(&engine->queueMutex);
    return shuttingDown;
}

void SetNextTaskId(TaskEngine* engine, uint32_t next) {
    pthread_mutex_lock(&engine->queueMutex);
    engine->nextId = next;
    pthread_mutex_unlock(&engine->queueMutex);
}

}  // namespace mcv

namespace {

// Waits on `cond` unless `events` moves away from `seen` during a short spin.
// Called and returns with `mutex` held; the events counter only changes under
// that mutex, so nothing that happens before the wait can be missed.
void SpinThenWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const std::atomic<uint32_t>& events) {
    const uint32_t seen = events.load(std::memory_order_relaxed);
    pthread_mutex_unlock(mutex);
    for (int i = 0; i < kSpinIterations && events.load(std::memory_order_relaxed) == seen; ++i) {
        CpuRelax();
    }
    pthread_mutex_lock(mutex);
    if (events.load(std::memory_order_relaxed) == seen) {
        pthread_cond_wait(cond, mutex);
    }
}

void* TaskWorkerMain(void* p) {
    TaskEngine* engine = static_cast<TaskWorkerArg*>(p)->engine;
    for (;;) {
        pthread_mutex_lock(&engine->queueMutex);
        while (engine->taskCount == 0 && engine->shutdown == 0) {
            SpinThenWait(&engine->queueCond, &engine->queueMutex, engine->queueEvents);
        }
        // Once shutdown has begun, pending tasks are dropped.
        if (engine->shutdown != 0) {
            pthread_mutex_unlock(&engine->queueMutex);
            return nullptr;
        }
        const TaskSlot task = engine->tasks[engine->taskHead];
        engine->taskHead = (engine->taskHead + 1) & kRingMask;
        engine->taskCount--;
        pthread_mutex_unlock(&engine->queueMutex);

        task.fn(task.arg);

        pthread_mutex_lock(&engine->doneMutex);
        engine->done[(engine->doneHead + engine->doneCount) & kRingMask].id = task.id;
        engine->doneCount++;
        engine->doneEvents.fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_unlock(&engine->doneMutex);
        pthread_cond_signal(&engine->doneCond);
    }
}

// Tells the first `started` workers to stop (the shutdown flag is already set),
// joins them, then releases everything the engine holds and the engine itself.
void DestroyEngine(TaskEngine* engine, uint32_t started) {
    pthread_cond_broadcast(&engine->queueCond);
    for (uint32_t i = 0; i < started; ++i) {
        pthread_join(engine->threads[i], nullptr);
    }
    void* context = engine->memContext;
    mcvMemFree(context, engine->threads);
    pthread_mutex_destroy(&engine->queueMutex);
    pthread_mutex_destroy(&engine->doneMutex);
    pthread_cond_destroy(&engine->queueCond);
    pthread_cond_destroy(&engine->doneCond);
    for (TaskWorkerArg* arg : engine->workerArgs) {
        mcvMemFree(context, arg);
    }
    engine->~TaskEngine();
    mcvMemFree(context, engine);
}

// A failed creation stops the workers already started and releases it all.
TaskEngine* AbandonEngine(TaskEngine* engine, uint32_t started) {
    pthread_mutex_lock(&engine->queueMutex);
    engine->shutdown = 1;
    engine->queueEvents.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&engine->queueMutex);
    DestroyEngine(engine, started);
    return nullptr;
}

// A count the platform could not give (0 or an error) still yields one worker.
uint32_t WorkerCount(uint32_t requested, long configured, long online) {
    long n = requested == 0 ? online : std::min<long>(requested, configured);
    if (n > static_cast<long>(kMaxWorkers)) n = kMaxWorkers;
    return n < 1 ? 1u : static_cast<uint32_t>(n);
}

}  // namespace

void* mcvMemAlloc(void* context, size_t size) {
    return context != nullptr ? MMemAlloc(context, size) : std::malloc(size);
}

void mcvMemFree(void* context, void* block) {
    if (context != nullptr) {
        MMemFree(context, block);
    } else {
        std::free(block);
    }
}

TaskEngine* mcvParallelInit(void* context, uint32_t workers) {
    void* memory = mcvMemAlloc(context, sizeof(TaskEngine));
    if (memory == nullptr) return nullptr;
    TaskEngine* engine = new (memory) TaskEngine();  // zeroes every field
    engine->memContext = context;

    const long configured = mcv::ProcessorCount(_SC_NPROCESSORS_CONF);
    const long online = mcv::ProcessorCount(_SC_NPROCESSORS_ONLN);
    // An error (-1) compares as a huge unsigned count: all 16 states are kept.
    engine->processors.remembered = std::min(static_cast<uint32_t>(configured), mcv::kMaxRememberedProcessors);
    engine->onlineProcessors = static_cast<int32_t>(online);

    engine->workerCount = WorkerCount(workers, configured, online);
    // The locks are held only to move a slot: a short spin beats sleeping on them.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&engine->queueMutex, &attr);
    pthread_mutex_init(&engine->doneMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_cond_init(&engine->queueCond, nullptr);
    pthread_cond_init(&engine->doneCond, nullptr);

    engine->threads = static_cast<pthread_t*>(
        mcvMemAlloc(context, sizeof(pthread_t) * engine->workerCount));
    if (engine->threads == nullptr) return AbandonEngine(engine, 0);
    for (uint32_t i = 0; i < engine->workerCount; ++i) {
        auto* arg = static_cast<TaskWorkerArg*>(mcvMemAlloc(context, sizeof(TaskWorkerArg)));
        if (arg == nullptr) return AbandonEngine(engine, i);
        *arg = {static_cast<int32_t>(i), engine};
        engine->workerArgs[i] = arg;
        if (pthread_create(&engine->threads[i], nullptr, TaskWorkerMain, arg) != 0) {
            return AbandonEngine(engine, i);
        }
    }
    return engine;
}

int32_t mcvAddTask(TaskEngine* engine, TaskFunc fn, void* arg) {
    if (engine == nullptr) return MCV_ERR_NULL;
    pthread_mutex_lock(&engine->queueMutex);
    if (engine->taskCount == kRingSize || engine->outstanding.load() == kRingSize) {
        pthread_mutex_unlock(&engine->queueMutex);
        return MCV_ERR_QUEUE_FULL;
    }
    int32_t id;
    if (engine->nextId >= kMaxTaskId) {
        id = 0;
        engine->nextId = 1;
    } else {
        id = static_cast<int32_t>(engine->nextId++);
    }
    engine->outstanding.fetch_add(1);
    engine->tasks[(engine->taskHead + engine->taskCount) & kRingMask] = {fn, arg, id};
    engine->taskCount++;
    engine->queueEvents.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&engine->queueMutex);
    pthread_cond_signal(&engine->queueCond);
    return id;
}

int32_t mcvWaitTask(TaskEngine* engine, int32_t id) {
    if (engine == nullptr) return MCV_ERR_NULL;
    if (id < 0) return MCV_ERR_ARG;
    pthread_mutex_lock(&engine->doneMutex);
    for (;;) {
        // Rotate through the unclaimed ids, oldest first, keeping their cyclic order.
        for (uint32_t seen = 0; seen < engine->doneCount; ++seen) {
            const uint32_t head = engine->doneHead;
            if (engine->done[head].id == id) {
                engine->doneHead = (head + 1) & kRingMask;
                engine->doneCount--;
                engine->outstanding.fetch_sub(1);
                pthread_mutex_unlock(&engine->doneMutex);
                return MCV_OK;
            }
            engine->done[(head + engine->doneCount) & kRingMask].id = engine->done[head].id;
            engine->doneHead = (head + 1) & kRingMask;
        }
        // Every outstanding task has finished and none is this id: it never will.
        if (engine->outstanding.load() == engine->doneCount) {
            pthread_mutex_unlock(&engine->doneMutex);
            return MCV_ERR_ARG;
        }
        SpinThenWait(&engine->doneCond, &engine->doneMutex, engine->doneEvents);
    }
}

int32_t mcvParallelUninit(TaskEngine* engine) {
    if (engine == nullptr) return MCV_ERR_NULL;
    pthread_mutex_lock(&engine->queueMutex);
    if (engine->shutdown != 0) {
        pthread_mutex_unlock(&engine->queueMutex);
        return MCV_ERR_SHUTDOWN;
    }
    engine->shutdown = 1;
    engine->queueEvents.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&engine->queueMutex);
    DestroyEngine(engine, engine->workerCount);
    return MCV_OK;
}

uint32_t mcvParallelEngineCores(TaskEngine* engine) {
    return engine != nullptr ? engine->workerCount : 0;
}
