/*
 * Implements the Fp client API over one process-wide script that tests set through the
 * finger_link_test functions. Every operation goes through Enter, which appends a Call to the
 * shared record, holds the caller while that operation's gate is closed, and then returns the
 * scripted result. pz_GetInfo, pz_getFpNameById and pz_SendCmd also copy scripted output back to
 * the caller. Each client owns an EventQueue, also registered in Script::liveClients, so the Queue
 * functions can find it by client pointer and feed a thread, started at the first event, that
 * calls the client's listener. Blocks from pz_SendCmd are tracked in a lock-free slot table that a
 * sanitizer free hook clears.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <android_runtime/AndroidRuntime.h>

#include "finger_link_test.h"

// The sanitizers' allocators report every free to an installed hook; without
// one, frees cannot be seen.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace finger_link_test {
namespace {

using android::Fp;
using android::FpListener;
using android::sp;

// Size of the caller's name buffer; pz_getFpNameById never copies more than this many bytes.
constexpr int kNameCapacity = 128;

struct EventQueue;

// The script and the record, shared by every client. Never destroyed: client
// event threads may still run while the process exits.
struct Script {
    // Guards every field below; Enter, connect, the destructor and every test control take it.
    std::mutex mutex;
    // Signalled when a call arrives at a gate, when a gate opens and on Reset, so WaitAtGate and
    // calls held in Enter both re-check their conditions.
    std::condition_variable changed;
    bool connectEmpty = false;
    int32_t connectStatus = 0;
    // Scripted return value per operation name; an operation absent here returns 0.
    std::map<std::string, int> results;
    Bytes info;
    Bytes sendCmdBlock;
    // Reported through *outLen independently of sendCmdBlock's size, so a length that disagrees
    // with the block can be scripted.
    int sendCmdLength = 0;
    std::string nameBytes;
    std::vector<Call> calls;
    // closedGates names the operations whose calls wait in Enter; heldAtGate counts, per name, the
    // calls waiting right now.
    std::set<std::string> closedGates;
    std::map<std::string, int> heldAtGate;
    // Keyed by raw pointer, so the map holds no reference and never keeps a client alive.
    std::map<const Fp*, std::shared_ptr<EventQueue>> liveClients;
    // Also a raw pointer without a reference; the destructor clears it when it names the dying
    // client.
    const Fp* lastClient = nullptr;
};

Script& TheScript() {
    static Script* script = new Script;
    return *script;
}

// Blocks handed out by pz_SendCmd, cleared by the allocator's free hook
// without locks or allocation.
constexpr int kBlockSlots = 256;
// A slot holds a block that was handed out and not yet seen freed; null marks an empty slot.
std::atomic<const volatile void*> g_blocks[kBlockSlots];
// Blocks that found no free slot among the 256; nothing decreases this, so they stay counted as
// unfreed.
std::atomic<int> g_untrackedBlocks{0};
std::once_flag g_hooksOnce;
// True only when the hook install call existed and reported success.
bool g_seesFrees = false;

// The install call takes both hooks; allocations need no tracking.
void OnMalloc(const volatile void*, size_t) {}

void OnFree(const volatile void* pointer) {
    if (pointer == nullptr) return;
    for (auto& slot : g_blocks) {
        const volatile void* expected = pointer;
        // The relaxed load skips a compare-exchange on slots that cannot match, and the exchange
        // lets only one free clear a slot; untracked pointers fall through with no effect.
        if (slot.load(std::memory_order_relaxed) == pointer &&
            slot.compare_exchange_strong(expected, nullptr)) {
            return;
        }
    }
}

void TrackBlock(const void* block) {
    // Hooks go in once, at the first tracked block; the weak declaration leaves the function
    // address null when no sanitizer runtime provides it.
    std::call_once(g_hooksOnce, [] {
        g_seesFrees = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                      __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    });
    for (auto& slot : g_blocks) {
        const volatile void* expected = nullptr;
        // Claims the first empty slot atomically, so concurrent calls never share one.
        if (slot.compare_exchange_strong(expected, block)) return;
    }
    g_untrackedBlocks.fetch_add(1);
}

// withData selects notifyData(msg, ext1, data) over notify(msg, ext1, ext2); for data events ext2
// stays 0.
struct Event {
    bool withData = false;
    int msg = 0;
    int ext1 = 0;  // the length of notifyData
    int ext2 = 0;
    Bytes data;
};

// The event queue of one client, shared with its thread, which may outlive
// the client when the client's last reference goes on that thread.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Event> events;
    // queued counts events Queue accepted, delivered those the thread has finished with;
    // WaitEventsDelivered waits for the two to match.
    uint64_t queued = 0;
    uint64_t delivered = 0;
    // Set by the client's destructor; Queue refuses events afterwards, and the thread exits once
    // the deque is empty.
    bool stop = false;
    sp<FpListener> listener;
    // Started by Queue at the first event, so a client that never receives one has no thread.
    std::thread thread;
};

void RunEvents(std::shared_ptr<EventQueue> queue) {
    // The platform attaches its threads before they call into Java.
    JNIEnv* env = android::AndroidRuntime::attachCurrentThread("FpEventThread");
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        // Stop ends the loop only when no events remain, so events queued earlier are still popped
        // and counted, but the destructor has cleared the listener by then, so they reach no one.
        queue->changed.wait(lock, [&] { return queue->stop || !queue->events.empty(); });
        if (queue->events.empty()) break;
        Event event = std::move(queue->events.front());
        queue->events.pop_front();
        // Copied under the lock and called with it released, so a callback may call ListenerOf or
        // drop the client without blocking on this mutex.
        sp<FpListener> listener = queue->listener;
        lock.unlock();
        if (listener != nullptr) {
            if (!event.withData) {
                listener->notify(event.msg, event.ext1, event.ext2);
            } else {
                // An exact-size copy, so that reading past it is caught.
                std::unique_ptr<char[]> data;
                if (event.data) {
                    // An empty payload still gets one byte, so the pointer is non-null while zero
                    // bytes are copied; a nullopt payload passes null, and "abc" gives a 3-byte
                    // buffer.
                    data.reset(new char[std::max<size_t>(event.data->size(), 1)]);
                    std::memcpy(data.get(), event.data->data(), event.data->size());
                }
                listener->notifyData(event.msg, event.ext1, data.get());
            }
        }
        // Dropping the reference before relocking lets any listener destruction it causes run
        // without the lock.
        listener.clear();
        lock.lock();
        // Counted only after the callback returned, so a WaitEventsDelivered caller sees the
        // listener's work complete.
        ++queue->delivered;
        queue->changed.notify_all();
    }
    lock.unlock();
    // Detaches only when the attach gave an env.
    if (env != nullptr) android::AndroidRuntime::detachCurrentThread();
}

}  // namespace
}  // namespace finger_link_test

namespace android {

using namespace finger_link_test;

// status is fixed at construction; connected is atomic because Enter reads it while disconnect and
// reconnect write it under no shared lock; info keeps pz_GetInfo's last text under infoMutex.
struct Fp::State {
    int32_t status = 0;
    std::atomic<bool> connected{true};
    std::mutex infoMutex;
    std::string info;
    // Shared with the event thread and with Script::liveClients.
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
};

namespace {

// Records the call, holds it at a closed gate, and returns its scripted result.
int Enter(const Fp::State& state, const char* op, std::vector<int64_t> ints, std::vector<Bytes> bytes = {}) {
    Script& script = TheScript();
    std::unique_lock<std::mutex> lock(script.mutex);
    // Recorded before the gate, so a held call already shows in Calls() with its connected flag
    // and thread.
    script.calls.push_back({op, std::move(ints), std::move(bytes), state.connected.load(),
                            std::this_thread::get_id()});
    if (script.closedGates.count(op) != 0) {
        // The count and notify let WaitAtGate see the arrival; the wait ends when OpenGate or
        // Reset removes the name.
        ++script.heldAtGate[op];
        script.changed.notify_all();
        script.changed.wait(lock, [&] { return script.closedGates.count(op) == 0; });
        --script.heldAtGate[op];
    }
    // Looked up after the gate, so a SetResult made while a call is held decides what that call
    // returns.
    const auto it = script.results.find(op);
    return it != script.results.end() ? it->second : 0;
}

Bytes Text(const char* text) {
    return text != nullptr ? Bytes(text) : std::nullopt;
}

Bytes Buffer(const char* data, int length) {
    if (data == nullptr) return std::nullopt;
    // A null pointer records as nullopt and a negative length as zero bytes; for example (data,
    // -1) records an empty string.
    return std::string(data, static_cast<size_t>(std::max(length, 0)));
}

}  // namespace

Fp::Fp(int32_t status) : mState(new State) {
    mState->status = status;
}

Fp::~Fp() {
    Script& script = TheScript();
    {
        std::lock_guard<std::mutex> lock(script.mutex);
        // Unregistered first, so QueueOf stops finding this client before its queue is stopped.
        script.liveClients.erase(this);
        if (script.lastClient == this) script.lastClient = nullptr;
    }
    std::shared_ptr<EventQueue> queue = mState->events;
    sp<FpListener> listener;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->stop = true;
        // The listener moves into a local released only as the destructor returns, after the lock
        // and any join, and remaining queued events reach nobody.
        listener.swap(queue->listener);
        queue->changed.notify_all();
    }
    if (queue->thread.joinable()) {
        // When the last reference goes on the event thread itself, joining would wait on that same
        // thread.
        if (queue->thread.get_id() == std::this_thread::get_id()) {
            queue->thread.detach();  // the thread holds the queue and ends by itself
        } else {
            queue->thread.join();
        }
    }
}

sp<Fp> Fp::connect(FpClientType type) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    // Recorded even when connect then returns empty, with connected true and the type as its one
    // integer.
    script.calls.push_back({"connect", {type}, {}, true, std::this_thread::get_id()});
    if (script.connectEmpty) return nullptr;
    sp<Fp> client = new Fp(script.connectStatus);
    // Registration makes the client visible to LiveClients, LastClient and the event functions.
    script.liveClients[client.get()] = client->mState->events;
    script.lastClient = client.get();
    return client;
}

int32_t Fp::getStatus() const {
    return mState->status;
}

void Fp::setListener(const sp<FpListener>& listener) {
    Enter(*mState, "setListener", {}, {});
    std::lock_guard<std::mutex> lock(mState->events->mutex);
    mState->events->listener = listener;
}

void Fp::disconnect() {
    Enter(*mState, "disconnect", {});
    // Only the flag changes; later calls record connected as false but still run and return their
    // results.
    mState->connected = false;
}

void Fp::reconnect() {
    Enter(*mState, "reconnect", {});
    mState->connected = true;
}

// Operations without output return exactly what Enter returns; integer arguments are recorded in
// parameter order.
int Fp::pz_query() { return Enter(*mState, "pz_query", {}); }
int Fp::pz_Register() { return Enter(*mState, "pz_Register", {}); }
int Fp::pz_RegisterCancel() { return Enter(*mState, "pz_RegisterCancel", {}); }
int Fp::pz_ResetRegister() { return Enter(*mState, "pz_ResetRegister", {}); }
int Fp::pz_RegisterSave(int index) { return Enter(*mState, "pz_RegisterSave", {index}); }
int Fp::pz_EngTest(int mode) { return Enter(*mState, "pz_EngTest", {mode}); }
int Fp::pz_Match() { return Enter(*mState, "pz_Match", {}); }
int Fp::pz_MatchCancel() { return Enter(*mState, "pz_MatchCancel", {}); }
int Fp::pz_UnRegister(int index) { return Enter(*mState, "pz_UnRegister", {index}); }
int Fp::pz_sendScreenState(int state) { return Enter(*mState, "pz_sendScreenState", {state}); }

int Fp::pz_CheckPWD(const char* password) {
    return Enter(*mState, "pz_CheckPWD", {}, {Text(password)});
}

int Fp::pz_getPermission(const char* token) {
    return Enter(*mState, "pz_getPermission", {}, {Text(token)});
}

int Fp::pz_SetPWD(const char* oldPassword, const char* newPassword) {
    return Enter(*mState, "pz_SetPWD", {}, {Text(oldPassword), Text(newPassword)});
}

const char* Fp::pz_GetInfo() {
    Enter(*mState, "pz_GetInfo", {});
    Bytes text;
    {
        Script& script = TheScript();
        std::lock_guard<std::mutex> lock(script.mutex);
        // Copied under the script lock, then kept in the client's own string so the pointer does
        // not follow later SetInfo calls; the next pz_GetInfo on this client replaces that text,
        // and a null result leaves it untouched.
        text = script.info;
    }
    if (!text) return nullptr;
    std::lock_guard<std::mutex> lock(mState->infoMutex);
    mState->info = *text;
    return mState->info.c_str();
}

int Fp::pz_recognizeFido(char* first, int firstLength, char* second, int secondLength) {
    return Enter(*mState, "pz_recognizeFido", {firstLength, secondLength},
                 {Buffer(first, firstLength), Buffer(second, secondLength)});
}

int Fp::pz_getFpNameById(int id, char* name) {
    const int result = Enter(*mState, "pz_getFpNameById", {id});
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    if (name != nullptr) {
        // Copies min(size, 128) bytes with no terminator: 200 scripted bytes write 128, while 5
        // write only 5 and leave the rest of the buffer as it was.
        std::memcpy(name, script.nameBytes.data(), std::min<size_t>(script.nameBytes.size(), kNameCapacity));
    }
    return result;
}

int Fp::pz_SendCmd(int cmd, char* in, int len, char** out, int* outLen) {
    // Read before *out is written; the recorded integers are {cmd, len, *out was null, outLen
    // given}, e.g. {5, 2, 1, 1}.
    const bool outCleared = out != nullptr && *out == nullptr;
    const int result = Enter(*mState, "pz_SendCmd", {cmd, len, outCleared ? 1 : 0, outLen != nullptr ? 1 : 0},
                             {Buffer(in, len)});
    Bytes block;
    int length = 0;
    {
        Script& script = TheScript();
        std::lock_guard<std::mutex> lock(script.mutex);
        block = script.sendCmdBlock;
        length = script.sendCmdLength;
    }
    // *outLen always gets the scripted length, even when there is no block, e.g. 4 with nullopt.
    if (outLen != nullptr) *outLen = length;
    if (out != nullptr && block) {
        // Exactly the block's size, so that reading past it is caught.
        char* copy = static_cast<char*>(std::malloc(std::max<size_t>(block->size(), 1)));
        // A failed malloc leaves *out null and tracks nothing.
        if (copy != nullptr) {
            std::memcpy(copy, block->data(), block->size());
            TrackBlock(copy);
        }
        *out = copy;
    }
    return result;
}

}  // namespace android

namespace finger_link_test {

void Reset() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.connectEmpty = false;
    script.connectStatus = 0;
    script.results.clear();
    script.info.reset();
    script.sendCmdBlock.reset();
    script.sendCmdLength = 0;
    script.nameBytes.clear();
    script.calls.clear();
    script.closedGates.clear();
    // liveClients, lastClient and heldAtGate are left alone; clearing the gates and notifying
    // releases any call held in Enter.
    script.changed.notify_all();
}

void ConnectEmpty() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    // connectStatus is kept, so a later ConnectWithStatus sets both fields.
    script.connectEmpty = true;
}

void ConnectWithStatus(int32_t status) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.connectEmpty = false;
    script.connectStatus = status;
}

void SetResult(const std::string& op, int result) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.results[op] = result;
}

void SetInfo(Bytes text) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.info = std::move(text);
}

void SetSendCmdOutput(Bytes block, int length) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.sendCmdBlock = std::move(block);
    script.sendCmdLength = length;
}

void SetNameBytes(const std::string& bytes) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.nameBytes = bytes;
}

std::vector<Call> Calls() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    return script.calls;
}

std::vector<Call> CallsOf(const std::string& op) {
    // Filters a copy taken under the lock, keeping the record's order.
    std::vector<Call> calls = Calls();
    calls.erase(std::remove_if(calls.begin(), calls.end(), [&](const Call& call) { return call.op != op; }),
                calls.end());
    return calls;
}

void CloseGate(const std::string& op) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.closedGates.insert(op);
}

void OpenGate(const std::string& op) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.closedGates.erase(op);
    script.changed.notify_all();
}

bool WaitAtGate(const std::string& op, int count, std::chrono::milliseconds timeout) {
    Script& script = TheScript();
    std::unique_lock<std::mutex> lock(script.mutex);
    // operator[] adds a zero entry for names never held; false means the timeout passed first.
    return script.changed.wait_for(lock, timeout, [&] { return script.heldAtGate[op] >= count; });
}

int LiveClients() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    return static_cast<int>(script.liveClients.size());
}

int UnfreedBlocks() {
    // Frees are invisible without installed hooks: 0 when the sanitizer symbol exists, -1 when it
    // does not.
    if (!g_seesFrees) return __sanitizer_install_malloc_and_free_hooks != nullptr ? 0 : -1;
    int count = g_untrackedBlocks.load();
    for (const auto& slot : g_blocks) {
        if (slot.load() != nullptr) ++count;
    }
    return count;
}

android::sp<android::Fp> LastClient() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    // A client whose count reached 0 is being destroyed: it is gone.
    if (script.lastClient == nullptr || script.lastClient->getStrongCount() <= 0) return nullptr;
    // Building an sp from the raw pointer adds a strong reference; holding the script lock keeps
    // the destructor from clearing lastClient meanwhile.
    return const_cast<android::Fp*>(script.lastClient);
}

}  // namespace finger_link_test

namespace finger_link_test {
namespace {

// Destroyed or unregistered clients give null, so the event functions do nothing for them.
std::shared_ptr<EventQueue> QueueOf(const android::sp<android::Fp>& client) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    const auto it = script.liveClients.find(client.get());
    return it != script.liveClients.end() ? it->second : nullptr;
}

void Queue(const android::sp<android::Fp>& client, Event event) {
    std::shared_ptr<EventQueue> queue = QueueOf(client);
    if (queue == nullptr) return;
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->stop) return;
    // Starting the thread under the queue lock means two first events cannot both start one.
    if (!queue->thread.joinable()) queue->thread = std::thread(RunEvents, queue);
    queue->events.push_back(std::move(event));
    ++queue->queued;
    queue->changed.notify_all();
}

}  // namespace

android::sp<android::FpListener> ListenerOf(const android::sp<android::Fp>& client) {
    std::shared_ptr<EventQueue> queue = QueueOf(client);
    if (queue == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(queue->mutex);
    return queue->listener;
}

void QueueNotify(const android::sp<android::Fp>& client, int msg, int ext1, int ext2) {
    Queue(client, {false, msg, ext1, ext2, std::nullopt});
}

void QueueNotifyData(const android::sp<android::Fp>& client, int msg, int len, Bytes data) {
    Queue(client, {true, msg, len, 0, std::move(data)});
}

bool WaitEventsDelivered(const android::sp<android::Fp>& client, std::chrono::milliseconds timeout) {
    std::shared_ptr<EventQueue> queue = QueueOf(client);
    if (queue == nullptr) return false;
    std::unique_lock<std::mutex> lock(queue->mutex);
    // Returns true at once when nothing is queued; false on timeout or for an unknown client.
    return queue->changed.wait_for(lock, timeout, [&] { return queue->delivered == queue->queued; });
}

void NotifyOnUnattachedThread(const android::sp<android::Fp>& client, int msg, int ext1, int ext2) {
    android::sp<android::FpListener> listener = ListenerOf(client);
    if (listener == nullptr) return;
    // Joined before returning, so the by-reference captures stay valid; a thread made by
    // std::thread is not attached to the VM.
    std::thread([&] { listener->notify(msg, ext1, ext2); }).join();
}

}  // namespace finger_link_test
