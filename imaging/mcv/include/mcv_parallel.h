// The task engine: a pool of worker threads with a 32-slot task queue.
//
// A client creates an engine, adds tasks (a function of one pointer), waits
// for each task by the id mcvAddTask returned, and shuts the engine down. The
// tasks of one engine are added and waited for by one client thread at a time.
// Task arguments stay the client's and must live until their task is waited for.
#ifndef MCV_PARALLEL_H
#define MCV_PARALLEL_H

#include <stddef.h>
#include <stdint.h>

#include "osim_types.h"
#include "osp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TaskEngine TaskEngine;
typedef void (*TaskFunc)(void* arg);

// Allocates through the memory context, or the process heap when it is null.
OSP_EXPORT void* mcvMemAlloc(void* context, size_t size);
OSP_EXPORT void mcvMemFree(void* context, void* block);

// Starts an engine of `workers` threads (0: one per online processor), at most
// the configured processor count and at most 16, at least one. Null on failure.
OSP_EXPORT TaskEngine* mcvParallelInit(void* context, uint32_t workers);
// Queues fn(arg). Returns the task id (0 to 0x7FFFFFFE, wrapping), MCV_ERR_NULL,
// or MCV_ERR_QUEUE_FULL when 32 tasks are pending or 32 are not yet waited for.
OSP_EXPORT int32_t mcvAddTask(TaskEngine* engine, TaskFunc fn, void* arg);
// Blocks until task `id` has finished and claims it: MCV_OK. MCV_ERR_NULL for a
// null engine; MCV_ERR_ARG at once for a negative id, and for an id that is
// neither finished nor can still finish (nothing else of the engine in flight).
OSP_EXPORT int32_t mcvWaitTask(TaskEngine* engine, int32_t id);
// Stops the engine: running tasks complete, pending ones are dropped, the
// workers are joined and the engine is freed. MCV_ERR_SHUTDOWN when a shutdown
// is already under way.
OSP_EXPORT int32_t mcvParallelUninit(TaskEngine* engine);
// Worker count of a live engine (0 for null).
OSP_EXPORT uint32_t mcvParallelEngineCores(TaskEngine* engine);

// Switches the offline processors on through the kernel's hot-plug files
// "/sys/devices/system/cpu/cpu%d/online", after saving the online states of the
// first 16 in the engine. A file that cannot be read changes nothing.
OSP_EXPORT void mcvTryFireCpu(TaskEngine* engine);
// Writes the saved states back when mcvTryFireCpu switched processors on.
OSP_EXPORT void mcvTryRestoreCpu(TaskEngine* engine);

#ifdef __cplusplus
}

namespace cv {
class Range;
class ParallelLoopBody;
}  // namespace cv

namespace ospcv {

// Runs an OpenCV loop body over `range` on `engine`, cut into at most 16
// stripes (nstripes <= 0: one per index), and returns when all are done. A null
// engine, or a single stripe, runs the body on the calling thread. An exception
// thrown by the body is rethrown on the calling thread after every stripe ended.
OSP_EXPORT void parallel_for_mcv_(TaskEngine* engine, const cv::Range& range,
                                  const cv::ParallelLoopBody& body, double nstripes);

}  // namespace ospcv
#endif

#endif
