/*
 * Runs a body on its own POSIX thread: StartThread allocates a record holding the body and
 * argument and hands it to the creator, RunBody unpacks it on the new thread, and JoinThread waits
 * for that thread and then frees the record.
 */
#include "worker_thread.h"

#include "kitbase.h"

struct WorkerThread {
    pthread_t id;
    ThreadBody body;
    void* argument;
};

namespace {

dcr::ThreadCreator gCreator = nullptr;

void* RunBody(void* record) {
    auto* thread = static_cast<WorkerThread*>(record);
    // The body's return value is dropped; results travel through its argument.
    thread->body(thread->argument);
    return nullptr;
}

}  // namespace

namespace dcr {

void SetThreadCreator(ThreadCreator creator) { gCreator = creator; }

}  // namespace dcr

ThreadHandle StartThread(ThreadBody body, void* argument) {
    if (body == nullptr) return nullptr;
    auto* thread = static_cast<WorkerThread*>(MMemAlloc(nullptr, sizeof(WorkerThread)));
    if (thread == nullptr) return nullptr;
    thread->body = body;
    thread->argument = argument;
    // The creator is read at each start, so a replacement applies only to later threads.
    const dcr::ThreadCreator create = gCreator != nullptr ? gCreator : pthread_create;
    if (create(&thread->id, nullptr, RunBody, thread) != 0) {
        // The thread never started, so no one else holds the record.
        MMemFree(nullptr, thread);
        return nullptr;
    }
    return thread;
}

int32_t JoinThread(ThreadHandle thread) {
    if (thread == nullptr) return 0;
    pthread_join(thread->id, nullptr);
    MMemFree(nullptr, thread);
    return 0;
}
