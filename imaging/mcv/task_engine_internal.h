// Internal hooks of the task engine, for the library's own code and tests.
#ifndef MCV_TASK_ENGINE_INTERNAL_H
#define MCV_TASK_ENGINE_INTERNAL_H

#include <stdint.h>

#include "mcv_parallel.h"

namespace mcv {

// Where the engine reads the configured and online processor counts
// (sysconf by default). Null restores sysconf.
using ProcessorCountFn = long (*)(int name);
void SetProcessorCountSource(ProcessorCountFn fn);
long ProcessorCount(int name);

// The processor online states an engine keeps for the multi-threaded colour
// conversion (mcvTryFireCpu, mcvTryRestoreCpu).
constexpr uint32_t kMaxRememberedProcessors = 16;
struct ProcessorStates {
    uint32_t remembered;  // configured processors when the engine was made, at most 16
    int32_t switchedOn;   // 1 once processors were switched on, until restored
    int32_t saved[kMaxRememberedProcessors];  // 0 offline, 1 online
};
ProcessorStates* ProcessorStatesOf(TaskEngine* engine);

// True once mcvParallelUninit has begun on the engine.
bool IsShuttingDown(TaskEngine* engine);

// Sets the id counter, so that tests can reach the wrap-around.
void SetNextTaskId(TaskEngine* engine, uint32_t next);

}  // namespace mcv

#endif
