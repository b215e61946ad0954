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

// True once mcvParallelUninit has begun on the engine.
bool IsShuttingDown(TaskEngine* engine);

// Sets the id counter, so that tests can reach the wrap-around.
void SetNextTaskId(TaskEngine* engine, uint32_t next);

}  // namespace mcv

#endif
