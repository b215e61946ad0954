// Test controls of the fingerprint client stand-in: what connect() gives, the
// results and outputs of the operations, the record of every call, a gate per
// operation, and events sent to a client's listener.
#ifndef PLATFORM_FINGER_LINK_TEST_H
#define PLATFORM_FINGER_LINK_TEST_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <finger_link/Fp.h>

namespace finger_link_test {

using Bytes = std::optional<std::string>;  // nullopt: a null pointer

// One call of a client operation (and of connect).
struct Call {
    std::string op;
    std::vector<int64_t> ints;  // integer arguments in order
    std::vector<Bytes> bytes;   // strings and byte buffers in order
    bool connected = false;     // the client had not been disconnected
    std::thread::id thread;
};

// Back to the defaults: connect() gives a client of status 0, every operation
// returns 0, no info text, no command output, no name bytes, every gate open,
// no calls recorded.
FINGER_LINK_API void Reset();

// What the next connect() calls give: an empty reference, or a client whose
// status word is `status`.
FINGER_LINK_API void ConnectEmpty();
FINGER_LINK_API void ConnectWithStatus(int32_t status);

FINGER_LINK_API void SetResult(const std::string& op, int result);
// The text pz_GetInfo hands out (nullopt: a null pointer).
FINGER_LINK_API void SetInfo(Bytes text);
// pz_SendCmd's output: a heap block holding `block` (nullopt: none) and the
// length it reports, which tests may set apart from the block's size.
FINGER_LINK_API void SetSendCmdOutput(Bytes block, int length);
// The bytes pz_getFpNameById writes (at most 128 are written).
FINGER_LINK_API void SetNameBytes(const std::string& bytes);

FINGER_LINK_API std::vector<Call> Calls();
FINGER_LINK_API std::vector<Call> CallsOf(const std::string& op);

// A closed gate holds every call of `op` until it is opened.
FINGER_LINK_API void CloseGate(const std::string& op);
FINGER_LINK_API void OpenGate(const std::string& op);
// Waits until `count` calls of `op` are held at its gate.
FINGER_LINK_API bool WaitAtGate(const std::string& op, int count, std::chrono::milliseconds timeout);

FINGER_LINK_API int LiveClients();
// Blocks that pz_SendCmd handed out and that were not freed yet; -1 in a build
// whose allocator does not report frees (one without a sanitizer).
FINGER_LINK_API int UnfreedBlocks();

// The client of the last successful connect(), empty when it is gone.
FINGER_LINK_API android::sp<android::Fp> LastClient();
FINGER_LINK_API android::sp<android::FpListener> ListenerOf(const android::sp<android::Fp>& client);

// Queues an event for the client's event thread, which starts at the first
// event, attaches itself to the process's Java VM when there is one, and
// detaches when the client goes. `data` is copied into a buffer of its size.
FINGER_LINK_API void QueueNotify(const android::sp<android::Fp>& client, int msg, int ext1, int ext2);
FINGER_LINK_API void QueueNotifyData(const android::sp<android::Fp>& client, int msg, int len, Bytes data);
// Waits until every queued event of the client was delivered.
FINGER_LINK_API bool WaitEventsDelivered(const android::sp<android::Fp>& client,
                                         std::chrono::milliseconds timeout);
// Calls the listener's notify on a new thread that is not attached to the VM.
FINGER_LINK_API void NotifyOnUnattachedThread(const android::sp<android::Fp>& client, int msg, int ext1,
                                              int ext2);

}  // namespace finger_link_test

#endif
