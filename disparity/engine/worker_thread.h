// The one extra thread of a disparity call: started with default attributes,
// always joined by the call that started it.
#ifndef DISPARITY_ENGINE_WORKER_THREAD_H
#define DISPARITY_ENGINE_WORKER_THREAD_H

#include <pthread.h>

#include <cstdint>

// A body reports through its argument; its return value is not read.
using ThreadBody = int32_t (*)(void* argument);

struct WorkerThread;
// What StartThread returns; null stands for no thread.
using ThreadHandle = WorkerThread*;

// Starts body(argument) on a new POSIX thread. Null when body is null or the
// thread (or its record) cannot be had; the body has then not run.
ThreadHandle StartThread(ThreadBody body, void* argument);
// Waits for the thread to end and releases its record; null is accepted.
// Always 0.
int32_t JoinThread(ThreadHandle thread);

namespace dcr {

// How StartThread creates a thread: pthread_create unless a test replaces it
// (null restores it), so that a thread that cannot start can be tested.
using ThreadCreator = int (*)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument);
void SetThreadCreator(ThreadCreator creator);

}  // namespace dcr

#endif
